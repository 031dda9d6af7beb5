#include "app/mainwindow/StartupView.h"

#include "app/core/PhoneEngine.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/UiNotifications.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

StartupView::StartupView(QWidget* parent)
    : ListViewBase(parent), m_normalList(m_list), m_compactList(makeTable()) {
    configureList(m_normalList);
    configureList(m_compactList);
}

void StartupView::configureList(NSTableView2* table) {
    table->horizontalHeader()->setFixedHeight(21);
}

void StartupView::configure(const QString& title, bool supportCompactMode) {
    m_title = title;
    m_bSupportCompactMode = supportCompactMode;
    m_bListChosen = false;
    m_sort = SortMode();
    m_copyExtensions.clear();
    m_bSearching = false;
    m_strSearchString.clear();
    doListsSetup();
    onCompactModeChanged();
    onColorSchemeChanged();
    if (!m_bConfigured) {
        m_bConfigured = true;
        ui::Notifications::observe(ui::kKeyboardWillShow, this, [this] { onKeyboardWillShow(); });
        ui::Notifications::observe(ui::kKeyboardDidHide, this, [this] { onKeyboardDidHide(); });
    }
}

void StartupView::onCompactModeChanged() {
    // Switching reloads the table, which drops the selection: in normal mode it happens once.
    if (!m_bSupportCompactMode && m_bListChosen && m_list == m_normalList)
        return;
    m_bListChosen = true;
    useTable(m_bSupportCompactMode ? m_compactList : m_normalList);
    m_bLargeRows = m_bSupportCompactMode;
    place();
    reloadTable();
}

QString StartupView::cellToolTip(const QString& column, int row) const {
    if (!expansionToolTipsAllowed())
        return {};
    return ListViewBase::cellToolTip(column, row);
}

// Tooltips would cover the dial pad and the status pop-up, which sit over the list.
bool StartupView::expansionToolTipsAllowed() const {
    return !(theEngine && (theEngine->m_bCompactStatusShown || theEngine->m_bKeyboardShown));
}

int StartupView::rowHeight(int row) const {
    return m_bLargeRows ? 30 : tableGetRowLines(row) * 20;
}

bool StartupView::handleListKey(QKeyEvent* event) {
    bool handled = false;
    switch (tools::getKeyOpFromEvent(event)) {
        case tools::kKeyOpReturn:
        case tools::kKeyOpSpace:
            handled = keyOpenSelected();
            break;
        case tools::kKeyOpDelete:
            handled = keyDeleteSelected();
            break;
        default:
            break;
    }
    // Whatever the tab does not take is typed into the dial display.
    if (!handled && theEngine && theEngine->m_display)
        theEngine->m_display->gdOnKeyPressed(*event);
    return true;
}

bool StartupView::onSearchBarWantMoveToList() {
    if (!m_list || tableGetRealNumberOfRows() == 0)
        return false;
    const int row = m_list->rowAt(0);
    if (row < 0)
        return false;
    m_list->setFocus();
    m_list->selectRow(row);
    return true;
}

void StartupView::changeEvent(QEvent* event) {
    ListViewBase::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        if (parentWidget())
            onWindowWillFirstShow();
        else
            onWindowWillClose();
    }
}

void StartupView::place() {
    const int bar = int(getBarHeight());
    m_list->setGeometry(0, bar, width(), std::max(0, height() - bar));
}

void StartupView::resizeEvent(QResizeEvent* event) {
    ListViewBase::resizeEvent(event);
    place();
}

void NSImageCheck::setCheck(bool checked) {
    m_bChecked = checked;
    update();
}

void NSImageCheck::setGrayed(bool grayed) {
    m_bGrayed = grayed;
    setEnabled(!grayed);
    update();
}

void NSImageCheck::paintEvent(QPaintEvent*) {
    if (!m_bChecked)
        return;
    QPainter p(this);
    p.setOpacity(m_bGrayed ? 0.5 : 1.0);
    p.fillRect(rect(), QColor(0x33, 0x99, 0xFF));
}
