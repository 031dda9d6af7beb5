#include "app/mainwindow/ContentView.h"

#include "app/core/MainLoop.h"
#include "app/core/ModalWindow.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiAnimation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {
constexpr int kSearchBarMs = 150;
}

// ---- SearchBarView ----

SearchBarView::SearchBarView(ContentView* parent) : QWidget(parent), m_parent(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    m_lbSearch = new QLabel(mw::tr(QStringLiteral(".lb.search")), this);
    m_edSearch = new QLineEdit(this);
    m_edSearch->setClearButtonEnabled(true);
    m_btnDone = new QPushButton(mw::tr(QStringLiteral(".done")), this);
    row->addWidget(m_lbSearch);
    row->addWidget(m_edSearch, 1);
    row->addWidget(m_btnDone);
    m_edSearch->installEventFilter(this);
    connect(m_edSearch, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!text.isEmpty())
            m_parent->onSearchBarSearchFor(text);
        else
            m_parent->onSearchBarEndSearch();
    });
    connect(m_btnDone, &QPushButton::clicked, this, [this] { m_parent->onSearchBarWantClosed(); });
}

void SearchBarView::onOpened(const QString& text) {
    m_edSearch->setFocus();
    if (text.isEmpty())
        return;
    m_edSearch->setText(text);
    m_edSearch->setCursorPosition(text.size());
    m_parent->onSearchBarSearchFor(text);
}

void SearchBarView::onClosed() {
    m_edSearch->clear();
    m_parent->onSearchBarEndSearch();
}

bool SearchBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edSearch && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_parent->onSearchBarWantClosed();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SearchBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), mw::listBackground());
    p.setPen(QColor(Qt::gray));
    p.drawLine(0, 0, width(), 0);
}

// ---- ContentView ----

ContentView::ContentView(QWidget* parent, bool withSearchBar) : ListViewBase(parent) {
    if (withSearchBar)
        m_searchBar = new SearchBarView(this);
    else
        m_bSearchBarShown = false;
}

void ContentView::showEvent(QShowEvent* event) {
    ListViewBase::showEvent(event);
    if (m_bSetup)
        return;
    m_bSetup = true;
    if (m_searchBar) {
        m_cySB = m_searchBar->sizeHint().height();
        placeChildren();
        showSearchBar(false, false);
    } else {
        placeChildren();
    }
    onWindowPreFirstShow();
    MainLoop::instance().postDelayed(100ms, this, [this] { onWindowWillFirstShow(); });
}

void ContentView::placeChildren() {
    const int bar = (m_searchBar && m_bSearchBarShown) ? m_cySB : 0;
    if (m_searchBar)
        m_searchBar->setGeometry(0, m_bSearchBarShown ? 0 : -m_cySB, width(), m_cySB);
    m_list->setGeometry(0, bar, width(), height() - bar);
}

void ContentView::resizeEvent(QResizeEvent* event) {
    ListViewBase::resizeEvent(event);
    placeChildren();
}

void ContentView::showSearchBar(bool show, bool animate, const QString& text) {
    if (m_cySB == 0 || !m_searchBar || show == m_bSearchBarShown)
        return;
    if (show && !m_bUseSearchBar)
        return;
    const QRect barTo(0, show ? 0 : -m_cySB, width(), m_cySB);
    const QRect listTo(0, show ? m_cySB : 0, width(), height() - (show ? m_cySB : 0));
    if (animate) {
        auto* group = new QParallelAnimationGroup(this);
        for (auto [w, to] : {std::pair<QWidget*, QRect>{m_searchBar, barTo}, {m_list, listTo}}) {
            auto* a = new QPropertyAnimation(w, "geometry", group);
            a->setDuration(kSearchBarMs);
            a->setStartValue(w->geometry());
            a->setEndValue(to);
        }
        ui::AnimationDriver::current().run(group, {});
    } else {
        m_searchBar->setGeometry(barTo);
        m_list->setGeometry(listTo);
    }
    m_bSearchBarShown = show;
    if (show) {
        m_searchBar->onOpened(text);
    } else {
        m_searchBar->onClosed();
        m_list->setFocus();
    }
}

void ContentView::onSearchBarSearchFor(const QString& text) {
    m_strSearchString = text;
    m_copyExtensions.clear();
    m_bSearching = true;
    tableFillSearch(m_copyExtensions, text);
    reloadTable();
}

void ContentView::onSearchBarEndSearch() {
    m_bSearching = false;
    onListSortChanged2(nullptr);
    reloadTable();
}

AlertWindow* ContentView::createAlertWithTag(int tag) {
    auto* alert = new AlertWindow;
    alert->setTag(tag);
    return alert;
}

void ContentView::savePersist() {
    if (auto* w = qobject_cast<ModalWindow*>(window()))
        w->savePersist();
}

bool ContentView::handleListKey(QKeyEvent* event) {
    if (!m_list || !m_searchBar)
        return false;
    switch (tools::getKeyOpFromEvent(event)) {
        case tools::kKeyOpNone: {
            if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                return false;
            const QString t = event->text();
            if (t.isEmpty() || t.at(0).unicode() <= 32)
                return false;
            // Typing opens the search with that character; swallowed even where no search is offered.
            showSearchBar(true, true, t.left(1));
            return true;
        }
        case tools::kKeyOpReturn:
        case tools::kKeyOpSpace:
            return keyOpenSelected();
        case tools::kKeyOpDelete:
            return keyDeleteSelected();
        case tools::kKeyOpFind:
            if (!m_bUseSearchBar)
                return false;
            showSearchBar(true, true);
            return true;
        case tools::kKeyOpEscape:
            if (!m_bSearchBarShown)
                return false;
            showSearchBar(false, true);
            return true;
        case tools::kKeyOpZoom:
            return !m_bSearchBarShown && onListAdd();
        case tools::kKeyOpClose:
            MainLoop::instance().postDelayed(100ms, this, [this] { window()->close(); });
            return true;
        default:
            return false;
    }
}
