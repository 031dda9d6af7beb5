/*
 * Shows search matches in a two-column table, a picture and a name per row, backed by the matches
 * held in m_matches. updateSearchMatches moves new matches in, has reload rebuild the table from
 * them and returns the height the widget needs. Table row n then stands for m_matches[n], which is
 * how openSelected turns the selected row into a call. An event filter on the table shares the
 * keys out between the list and the main view, and asks the main view to close the pop-up when the
 * list loses the focus.
 */
#include "app/mainwindow/CompactSearchView.h"

#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/FwProfileManager.h"
#include "app/model/PickedNumber.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QTableWidget>

CompactSearchView::CompactSearchView(QWidget* parent) : QWidget(parent), m_list(new QTableWidget(this)) {
    setObjectName(QStringLiteral("CompactSearchView"));
    m_list->setColumnCount(2);
    m_list->setHorizontalHeaderLabels({QStringLiteral("bullet"), QString()});
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    // The hidden header still governs the row heights. A row cannot be smaller than the header's
    // minimum, which the style may set above kRowHeight, so the minimum is set along with the
    // default.
    m_list->verticalHeader()->setMinimumSectionSize(kRowHeight);
    m_list->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 22);
    m_list->setShowGrid(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(16, 16));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->installEventFilter(this);
    connect(m_list, &QTableWidget::cellClicked, this, [this] { openSelected(); });
    onColorSchemeChanged();
}

double CompactSearchView::updateSearchMatches(std::vector<SearchMatch>* matches) {
    // Moving the focus below delivers FocusOut to the list at once; while this flag is up,
    // eventFilter does not take that for the user leaving the pop-up.
    m_bUpdating = true;
    if (matches)
        focusList();
    else
        m_list->clearFocus();
    m_list->clearSelection();
    m_matches.clear();
    if (matches) {
        for (SearchMatch& m : *matches)
            m_matches.push_back(std::move(m));
        // The loop leaves moved-from elements behind, so the caller's vector is cleared to hand it
        // back empty.
        matches->clear();
    }
    reload();
    if (!m_matches.empty())
        focusList();
    m_bUpdating = false;
    const int rows = std::min<int>(int(m_matches.size()), kVisibleRows);
    // Seven matches give 5 * 18 + 3 = 93, two give 39, none gives 3. The extra 3 is the strip that
    // resizeEvent keeps free below the list.
    return rows * kRowHeight + 3;
}

void CompactSearchView::reload() {
    m_list->setRowCount(int(m_matches.size()));
    QFont font = mw::fontNamed(QStringLiteral("Arial"), 11);
    for (int row = 0; row < int(m_matches.size()); ++row) {
        const SearchMatch& m = m_matches[size_t(row)];
        ImageRef ref;
        if (m.m_pbitem)
            ref = m.m_pbitem->getImageForSearchList(m.m_bIsExtension);
        // Reached for a match without a phonebook item as well as for an item that has neither
        // photo nor picture name.
        if (ref.photo.isNull() && ref.name.isEmpty())
            ref = FwProfileManager::getFwProfileImageForPresence(nullptr, false);
        auto* bullet = new QTableWidgetItem;
        bullet->setData(Qt::DecorationRole, pictureOf(ref));
        // The table owns its items and deletes the one it held in this cell, so a repeated reload
        // does not pile them up.
        m_list->setItem(row, 0, bullet);
        auto* text = new QTableWidgetItem(m.m_displayName);
        text->setFont(font);
        text->setForeground(Qt::black);
        m_list->setItem(row, 1, text);
        m_list->setRowHeight(row, kRowHeight);
    }
}

// The result tells the key handlers whether Return was used up: false lets them pass the key on.
bool CompactSearchView::openSelected() {
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    const int row = rows.first().row();
    // Between the clearing of m_matches and the reload in updateSearchMatches the table still has
    // its old rows, so a row number alone does not prove that a match exists.
    if (row < 0 || row >= int(m_matches.size()))
        return false;
    const SearchMatch& m = m_matches[size_t(row)];
    // A match on the contact's own full extension is called through the contact; any other number,
    // or a match without a contact, is dialled as a picked number.
    if (m.m_pbitem && m.m_number == m.m_pbitem->getFullExtension())
        m.m_pbitem->doCallExtension();
    else
        ModelServices::instance().dial(PickedNumber::fromSearchMatch(m));
    return true;
}

void CompactSearchView::focusList() {
    m_list->setFocus(Qt::OtherFocusReason);
}

QVariant CompactSearchView::pictureOf(const ImageRef& ref) const {
    // A named picture as an icon: a status in its forms for the list's rows and its selection.
    if (ref.photo.isNull())
        return ImageStore::icon(ref.name, m_list->palette());
    // The delegate draws a pixmap at its own size and the row cuts it: fit the photo to the icon box here,
    // up or down, proportions kept, sharp on a high-density screen.
    const qreal dpr = m_list->devicePixelRatioF();
    // With a ratio of 2 the 16 x 16 box becomes 32 x 32 pixels: a 100 x 50 photo is scaled to 32 x
    // 16 pixels and, once the ratio is set on it, drawn as 16 x 8 points.
    QPixmap photo = QPixmap::fromImage(ref.photo).scaled(m_list->iconSize() * dpr, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation);
    photo.setDevicePixelRatio(dpr);
    return photo;
}

void CompactSearchView::onColorSchemeChanged() {
    QPalette p = m_list->palette();
    // The list stays black on white in every scheme, matching the black that reload gives the
    // names.
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    m_list->setPalette(p);
    // The statuses' forms follow the list's selection colour.
    if (!m_matches.empty())
        reload();
    update();
}

void CompactSearchView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theEngine ? theEngine->m_clrSearchBackground : QColor(0x24, 0x24, 0x24));
}

void CompactSearchView::resizeEvent(QResizeEvent*) {
    m_list->setGeometry(rect().adjusted(0, 0, 0, -3));
}

void CompactSearchView::keyPressEvent(QKeyEvent* event) {
    if (tools::getKeyOpFromEvent(event) == tools::kKeyOpReturn && openSelected())
        return;
    // An ignored key travels on to the parent widget.
    event->ignore();
}

bool CompactSearchView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (tools::getKeyOpFromEvent(key) == tools::kKeyOpReturn && openSelected())
                return true;
            switch (key->key()) {
                case Qt::Key_Up:
                case Qt::Key_Down:
                case Qt::Key_PageUp:
                case Qt::Key_PageDown:
                case Qt::Key_Home:
                case Qt::Key_End:
                    // Returning false lets the table handle the key itself and move its selection.
                    return false;
                default:
                    break;
            }
            // Everything else (typing goes on, Return without a selection) belongs to the view under the
            // pop-up, not to the list's own type-ahead search.
            if (m_mainView) {
                QCoreApplication::sendEvent(m_mainView, key);
                // The key has already been delivered to the main view; true keeps the table from
                // handling it a second time.
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && !m_bUpdating && isVisible() && m_mainView) {
            m_mainView->compactSearchWantClose();
        }
    }
    return QWidget::eventFilter(watched, event);
}
