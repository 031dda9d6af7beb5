// The base of the main window's tab lists (presence, contacts, recents, voicemails, recordings, conferences,
// chats): a ListViewBase whose keys go to the dial display unless the tab handles them (Return and Space
// open, Delete deletes), whose tooltips hide while the dial pad or the status pop-up is up, and whose rows
// are 20 points per text line (30 with large rows). It holds two tables, a normal and a compact one; a tab
// that configures itself with compact mode shows the compact table (its own look, such as hidden columns or
// no header, set up in doListsSetup) with large rows; both show the same model. A tab list is configured
// once, then placed in the main view's tab container; leaving the container closes it. Main thread only.
#pragma once

#include "app/mainwindow/ListViewBase.h"

#include <QWidget>

class StartupView : public ListViewBase {
    Q_OBJECT
public:
    explicit StartupView(QWidget* parent = nullptr);

    // The tab-list container calls it first; the title is the tab's.
    void configure(const QString& title, bool supportCompactMode);
    bool supportsCompactMode() const { return m_bSupportCompactMode; }
    // Shows the compact table in compact mode, else the normal one; the table left is hidden and emptied.
    // The main view relays its own layout changes here.
    virtual void onCompactModeChanged();
    void setLargeRows(bool large) { m_bLargeRows = large; }
    bool largeRows() const { return m_bLargeRows; }
    QString title() const { return m_title; }

    QString cellToolTip(const QString& column, int row) const override;
    bool expansionToolTipsAllowed() const override;
    int rowHeight(int row) const override;

    NSTableView2* const m_normalList;
    NSTableView2* const m_compactList;

    // Hooks.
    // Both tables are prepared: a tab gives each its look here.
    virtual void doListsSetup() {}
    virtual double getBarHeight() const { return 0; }
    virtual void onKeyboardWillShow() {}
    virtual void onKeyboardDidHide() {}
    void onWindowWillClose() override { m_copyExtensions.clear(); }
    // The tab lists grey their search while the connection is lost; the base has no search bar.
    virtual void enableSearchBar(bool) {}

    // Hooks of a StartupSearchBarView the tab configured.
    virtual void onSearchBarBeginSearch() {}
    virtual void onSearchBarEndSearch() {}
    virtual void onSearchBarSearchFor(const QString&) {}
    virtual void onSearchBarWantClosed() {}
    virtual bool onSearchBarWantExecute(const QString&) { return false; }
    // Down in the search field: focus the table on its first visible row; false with no row to go to.
    bool onSearchBarWantMoveToList();

protected:
    bool handleListKey(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void configureList(NSTableView2* table);

    QString m_title;
    bool m_bSupportCompactMode = false;
    bool m_bLargeRows = false;
    bool m_bConfigured = false;
    bool m_bListChosen = false;  // a configure chose the table in use
};

// A small check square: filled "3399FF" when checked, greyed (disabled, half opacity) on demand.
class NSImageCheck : public QWidget {
    Q_OBJECT
public:
    explicit NSImageCheck(QWidget* parent = nullptr) : QWidget(parent) {}
    void setCheck(bool checked);
    bool isChecked() const { return m_bChecked; }
    void toggle() { setCheck(!m_bChecked); }
    void setGrayed(bool grayed);
    bool isGrayed() const { return m_bGrayed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bChecked = false;
    bool m_bGrayed = false;
};

namespace ui {
inline const QString kKeyboardWillShow = QStringLiteral("kKeyboardWillShow");
inline const QString kKeyboardDidHide = QStringLiteral("kKeyboardDidHide");
}  // namespace ui
