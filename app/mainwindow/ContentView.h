// The base of the list views of the secondary windows (chat, switchboard panels, forwarding-rule pages): a
// ListViewBase with an optional search bar above the table that typing opens, which filters the list through
// tableFillSearch, and window hooks. The search bar slides in and out in 0.15 s; Escape closes it and gives
// the focus back to the table. Main thread only.
#pragma once

#include "app/core/AlertWindow.h"
#include "app/mainwindow/ListViewBase.h"

class QLabel;
class QLineEdit;
class QPushButton;
class ContentView;

// The search bar: a caption, the search field and a Done button, with a grey line along its top edge.
class SearchBarView : public QWidget {
    Q_OBJECT
public:
    explicit SearchBarView(ContentView* parent);

    void onOpened(const QString& text);
    void onClosed();
    QLineEdit* m_edSearch;
    QPushButton* m_btnDone;
    QLabel* m_lbSearch;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ContentView* m_parent;
};

class ContentView : public ListViewBase, public AlertTarget {
    Q_OBJECT
public:
    // A view made without a search bar never offers one.
    explicit ContentView(QWidget* parent = nullptr, bool withSearchBar = true);

    void showSearchBar(bool show, bool animate, const QString& text = QString());
    bool isSearchBarShown() const { return m_bSearchBarShown; }
    void setUseSearchBar(bool use) { m_bUseSearchBar = use; }
    bool usesSearchBar() const { return m_bUseSearchBar; }
    SearchBarView* m_searchBar = nullptr;
    // The table's scroll view (the table itself here).
    QWidget* getWorkingView() const { return m_list; }

    AlertWindow* createAlertWithTag(int tag);
    void alertDidEnd(AlertWindow* alert, qint64 returnCode) override { onAlertEnded(alert, returnCode); }
    void savePersist();

    // Search bar calls.
    void onSearchBarBeginSearch() { m_bSearching = true; }
    void onSearchBarSearchFor(const QString& text);
    void onSearchBarEndSearch();
    void onSearchBarWantClosed() { showSearchBar(false, true); }

    // Hooks.
    virtual void onWindowPreFirstShow() {}
    virtual bool onWindowCanClose() { return true; }
    virtual void onWindowBecameMain() {}
    virtual void onWindowResignMain() {}
    virtual void onAlertEnded(AlertWindow*, qint64) {}

protected:
    bool handleListKey(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChildren();

    bool m_bSetup = false;
    bool m_bSearchBarShown = true;
    int m_cySB = 0;
    bool m_bUseSearchBar = true;
};
