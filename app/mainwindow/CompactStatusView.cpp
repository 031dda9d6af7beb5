/*
 * Runs a panel with a message field above five status rows and sends the user's choice to the
 * engine. onConnectionOn enables the controls and has syncProfiles load the names, the message and
 * the selected profile; onConnectionLost empties and disables them. A click on a row not yet in
 * force, or Return in the field, leads to saveStatus, which passes a profile type and the field's
 * text to the engine. m_lastFW holds the type in force and decides which row is bold and carries
 * the check mark. Painting queues a delayed check that asks the main view to close the panel once
 * the focus is elsewhere.
 */
#include "app/mainwindow/CompactStatusView.h"

#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/ImageView.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/model/FwProfileManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

using namespace std::chrono_literals;

CompactStatusView::CompactStatusView(QWidget* parent)
    : QWidget(parent),
      m_lbStatus(new FancyLabel(this)),
      m_edStatus(new QLineEdit(this)),
      m_rows{{{1, ".pfws.available", &PhoneEngine::m_imgAvailable24x24},
              {4, ".pfws.available2", &PhoneEngine::m_imgCustom124x24},
              {2, ".pfws.away", &PhoneEngine::m_imgAway24x24},
              {3, ".pre.dnd", &PhoneEngine::m_imgOutofoffice24x24},
              {5, ".pfws.oooffice2", &PhoneEngine::m_imgCustom224x24}}} {
    setObjectName(QStringLiteral("CompactStatusView"));
    setFocusPolicy(Qt::StrongFocus);
    // This runs before the loop below creates the labels, which is why showCurrent has to skip
    // rows without one.
    resetFlags();
    m_lbStatus->applyStyles();
    m_lbStatus->setText(mw::tr(QStringLiteral(".set.fwaway.statusmsg")));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        Row& row = m_rows[size_t(i)];
        row.image = new ImageView(this);
        row.label = new FancyLabel(this);
        row.label->applyStyles();
        // The action captures the row's position, not its profile type: the two differ, as row 1
        // has type 4.
        row.label->setClickAction([this, i] { performProfileClick(i); });
    }
    m_edStatus->setFrame(true);
    m_edStatus->installEventFilter(this);
    connect(m_edStatus, &QLineEdit::returnPressed, this, &CompactStatusView::onStatusDone);
    if (theEngine)
        theEngine->m_compactStatusView.set(static_cast<IHubView*>(this), this);
    // The panel may be built when a session already exists, so it takes its starting state from
    // the engine instead of waiting for the next notification.
    if (theEngine && theEngine->qkHasQKSesssion())
        onConnectionOn();
    else
        onConnectionLost();
}

void CompactStatusView::resizeEvent(QResizeEvent*) {
    const int w = width();
    m_lbStatus->move(8, 6);
    m_edStatus->setGeometry(8, 24, w - 16, 22);
    for (int i = 0; i < int(m_rows.size()); ++i) {
        // Rows start at 52 and are 18 apart. Row 2 starts at 88: its picture sits at 89, and a
        // label 14 high is centred at 88 + (18 - 14) / 2 = 90.
        const int y = 52 + i * 18;
        m_rows[size_t(i)].image->setGeometry(8, y + 1, 16, 16);
        m_rows[size_t(i)].label->move(30, y + (18 - m_rows[size_t(i)].label->height()) / 2);
    }
}

void CompactStatusView::onQKGotFwProfile(const QVariant& profile) {
    // A variant of another type and one holding a null profile pointer both count as being
    // offline.
    if (profile.canConvert<FwProfilePtr>() && profile.value<FwProfilePtr>())
        onConnectionOn();
    else
        onConnectionLost();
}

void CompactStatusView::onConnectionLost() {
    // Sets m_lastFW back to -1, which no row has as its type, so the bold name and the check mark
    // go away.
    resetFlags();
    const QPixmap none = theEngine ? theEngine->m_imgDisconected24x24 : QPixmap();
    for (Row& row : m_rows) {
        row.label->setEnabled(false);
        row.image->changeImage2(none);
        row.image->setEnabled(false);
    }
    m_lbStatus->setEnabled(false);
    m_edStatus->clearFocus();
    m_edStatus->clear();
    m_edStatus->setPlaceholderText(QString());
    // onColorSchemeChanged reads this enabled state to tell online from offline, so it has to
    // change together with the pictures.
    m_edStatus->setEnabled(false);
    clearCheckboxes();
    resetNames();
}

void CompactStatusView::onConnectionOn() {
    for (Row& row : m_rows) {
        row.label->setEnabled(true);
        row.image->changeImage2(theEngine ? theEngine->*row.picture : QPixmap());
        row.image->setEnabled(true);
    }
    m_lbStatus->setEnabled(true);
    m_edStatus->setEnabled(true);
    // The field takes the focus only while the panel is open; otherwise a reconnect would pull the
    // focus into a closed panel.
    if (isExpanded())
        m_edStatus->setFocus(Qt::OtherFocusReason);
    clearCheckboxes();
    syncProfiles();
    m_edStatus->setPlaceholderText(QString());
}

void CompactStatusView::resetNames() {
    for (Row& row : m_rows)
        row.label->setText(mw::tr(QString::fromLatin1(row.nameKey)));
}

void CompactStatusView::clearCheckboxes() {
    for (Row& row : m_rows)
        row.chosen = false;
}

void CompactStatusView::resetFlags() {
    m_lastFW = -1;
    m_isOverride = false;
    showCurrent();
}

// Finds the row by type because the rows are not in type order: with m_lastFW at 2 the answer is
// 2, with 4 it is 1, and with -1 no row matches.
int CompactStatusView::markedRow() const {
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (m_rows[size_t(i)].type == m_lastFW)
            return i;
    }
    return -1;
}

void CompactStatusView::showCurrent() {
    const int marked = markedRow();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        FancyLabel* label = m_rows[size_t(i)].label;
        if (!label)
            continue;
        QFont f = label->font();
        // Rows whose weight is already right are left alone; the others need a new size, since
        // bold text takes a different width.
        if (f.bold() == (i == marked))
            continue;
        f.setBold(i == marked);
        label->setFont(f);
        label->adjustSize();
    }
    update();
}

void CompactStatusView::syncProfiles() {
    // The default names go in first, so a row whose profile is not found shows its translated name
    // and not one left from an earlier sync.
    resetNames();
    clearCheckboxes();
    m_isOverride = theEngine && theEngine->m_session && m_services && m_services->currentProfileOverride();
    QString message;
    bool found = false;
    for (Row& row : m_rows) {
        const FwProfilePtr p = m_profiles ? m_profiles->getFwProfileByType(row.type) : nullptr;
        if (!p)
            continue;
        row.label->setText(p->getName());
        // The first selected profile in row order wins. If none is selected, m_lastFW keeps its
        // value and the field is emptied.
        if (!found && m_profiles->isFwProfileSelected(p)) {
            found = true;
            row.chosen = true;
            message = p->m_strMessage;
            m_lastFW = row.type;
        }
    }
    showCurrent();
    setStatus(found ? message : QString());
}

void CompactStatusView::setStatus(const QString& text) {
    m_edStatus->setText(text);
    m_edStatus->setCursorPosition(int(m_edStatus->text().size()));
}

void CompactStatusView::performProfileClick(int index) {
    if (index < 0 || index >= int(m_rows.size()))
        return;
    clearCheckboxes();
    Row& row = m_rows[size_t(index)];
    row.chosen = true;
    // A click on the status already in force stops here, so text typed into the field stays and
    // nothing is sent to the engine.
    if (row.type == m_lastFW)
        return;
    m_isOverride = false;
    const FwProfilePtr p = m_profiles ? m_profiles->getFwProfileByType(row.type) : nullptr;
    // The field has to hold the new profile's own message before saveStatus runs, because
    // saveStatus sends whatever the field contains. With type 1 in force, a click on row 2 loads
    // the message of type 2 and then sends both.
    setStatus(p ? p->m_strMessage : QString());
    saveStatus();
}

void CompactStatusView::saveStatus() {
    // The type in force is the fallback when no row is chosen, so Return can send a changed
    // message for the same status. With neither, the type is -1 and nothing is sent.
    int type = m_lastFW;
    for (const Row& row : m_rows) {
        if (row.chosen) {
            type = row.type;
            break;
        }
    }
    if (type == -1)
        return;
    m_lastFW = type;
    // The row is marked at once, without waiting for an answer from the engine.
    showCurrent();
    if (theEngine)
        theEngine->qkSetFwProfile(type, m_edStatus->text(), m_isOverride);
}

void CompactStatusView::onStatusDone() {
    m_edStatus->clearFocus();
    saveStatus();
    if (m_mainView)
        m_mainView->compactStatusWantClose();
}

void CompactStatusView::becomeFirstResponder() {
    setFocus(Qt::OtherFocusReason);
    m_edStatus->setFocus(Qt::OtherFocusReason);
    // Comes after the focus change because applyColours also replaces a selection in the field
    // with a caret.
    applyColours();
}

void CompactStatusView::checkFirstResponder() {
    // Lowered before the early returns, so that a later paint can queue the next check whatever
    // this one decides.
    m_bCheckPending = false;
    if (!isExpanded() || !m_mainView)
        return;
    QWidget* focus = QApplication::focusWidget();
    // No focused widget (another application is active) leaves the pop-up open.
    if (!focus || focus == this || isAncestorOf(focus))
        return;
    m_mainView->compactStatusWantClose();
}

void CompactStatusView::applyColours() {
    // The scheme's status text colour: the label grey of the light scheme made live rows look disabled.
    const QColor text = theEngine && theEngine->m_nScheme >= 0 ? theEngine->m_clrFieldText : mw::normalText();
    m_lbStatus->setTextColor(text);
    for (Row& row : m_rows)
        row.label->setTextColor(text);
    QPalette p = m_edStatus->palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, theEngine ? theEngine->m_clrDisplayBackground : QColor(0x24, 0x24, 0x24));
    m_edStatus->setPalette(p);
    // After the focus selected the whole text the caret lands at the end.
    const int length = int(m_edStatus->selectedText().size());
    // The length serves as the caret position because the selection starts at 0: four selected
    // characters put the caret at 4, behind the last one.
    if (length > 0)
        m_edStatus->setCursorPosition(length);
    update();
}

void CompactStatusView::onColorSchemeChanged() {
    // The hub's status pictures are the scheme's forms: each row takes its own again, or the offline one.
    const bool on = m_edStatus->isEnabled();
    for (Row& row : m_rows)
        row.image->changeImage2(!theEngine ? QPixmap()
                                : on       ? theEngine->*row.picture
                                           : theEngine->m_imgDisconected24x24);
    applyColours();
}

void CompactStatusView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), theEngine ? theEngine->m_clrDisplayBackground : QColor(0x24, 0x24, 0x24));
    if (const int marked = markedRow(); marked >= 0 && m_rows[size_t(marked)].label->isEnabled()) {
        // A check mark at the right end of the row in force.
        const Row& row = m_rows[size_t(marked)];
        // The mark is centred on the row's picture. In a panel 200 wide it starts at x = 178, dips
        // to 182 and ends at 189, leaving 11 free on the right.
        const double y = row.image->geometry().center().y() + 0.5;
        const double x = width() - 22;
        QPen pen(row.label->textColor(), 2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawPolyline(QPolygonF({QPointF(x, y), QPointF(x + 4, y + 4), QPointF(x + 11, y - 4)}));
    }
    // The flag keeps a single check queued however often the panel repaints. The check reads the
    // focus 100 ms later, not during the paint.
    if (!m_bCheckPending && isExpanded()) {
        m_bCheckPending = true;
        MainLoop& loop = theEngine ? theEngine->loop() : MainLoop::instance();
        loop.postDelayed(100ms, this, [this] { checkFirstResponder(); });
    }
}

void CompactStatusView::mousePressEvent(QMouseEvent* event) {
    // Accepting the event keeps a click between the rows from travelling on to the parent widget;
    // the key and wheel handlers below do the same.
    event->accept();
}

void CompactStatusView::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void CompactStatusView::wheelEvent(QWheelEvent* event) {
    event->accept();
}

bool CompactStatusView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edStatus && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape closes without calling saveStatus, so typed text is not sent. The key is
        // swallowed even when no main view is set.
        if (m_mainView)
            m_mainView->compactStatusWantClose();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
