#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/ListDates.h"
#include "app/mainwindow/StartupSearchBarView.h"
#include "app/mainwindow/StartupView.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/mainwindow/tests/FakeLines.h"
#include "app/mainwindow/tests/MwFixture.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QToolTip>

using namespace std::chrono_literals;

namespace {

// A list of words that sorts by its one column and searches by substring; it records its hooks.
template <class Base>
class WordList : public Base {
public:
    template <class... A>
    explicit WordList(A&&... args) : Base(std::forward<A>(args)...) {
        this->setColumns({{"word", "Word"}});
    }
    QStringList words{"pear", "apple", "banana", "cherry"};
    QStringList hooks;
    bool handlesOpen = false;
    bool ownTips = true;

    int tableGetNumberOfRows() const override { return words.size(); }
    QVariant tableGetObjectValueForRow(int row) const override { return words.value(row); }
    QVariant tableGetObjectValueForColumn(const QString&, int row) const override { return words.value(row); }
    QVariant tableGetObjectValueForColumnInSearch(const QVariantList& r, const QString&,
                                                  int row) const override {
        return r.value(row);
    }
    void tableFillSearch(QVariantList& results, const QString& text) override {
        for (const QString& w : words) {
            if (w.contains(text))
                results << w;
        }
    }
    QString tableGetTooltipForColumn(const QString&, int row, const QVariantList*) const override {
        return ownTips ? "tip " + words.value(row) : QString();
    }
    int tableGetRowLines(int row) const override { return words.value(row) == "banana" ? 3 : 1; }
    bool onListOpenSelectedRow() override {
        hooks << "open";
        return handlesOpen;
    }
    bool onListAdd() override {
        hooks << "add";
        return true;
    }
    void onListRightClicked(int row, const QPoint&) override { hooks << QString("right %1").arg(row); }
    void onListSortChanged(QVariantList* results) override {
        hooks << (results ? "sort results" : "sort all");
        if (!results && !this->m_sort.isDefault()) {
            std::sort(words.begin(), words.end());
            if (!this->m_sort.m_bAscending)
                std::reverse(words.begin(), words.end());
        }
        this->reloadTable();
    }
    void onWindowWillFirstShow() override { hooks << "willFirstShow"; }
};

class ContentWords : public WordList<ContentView> {
public:
    using WordList::WordList;
    void onWindowPreFirstShow() override { hooks << "preFirstShow"; }
    void onAlertEnded(AlertWindow* alert, qint64 code) override {
        hooks << QString("alert %1 %2").arg(alert->tag()).arg(code);
    }
};

class StartupWords : public WordList<StartupView> {
public:
    using WordList::WordList;
    void onKeyboardWillShow() override { hooks << "keyboardWillShow"; }
    void onSearchBarBeginSearch() override { hooks << "begin"; }
    void onSearchBarEndSearch() override { hooks << "end"; }
    void onSearchBarSearchFor(const QString& text) override { hooks << "for " + text; }
    void onSearchBarWantClosed() override { hooks << "closed"; }
    bool onSearchBarWantExecute(const QString& text) override {
        hooks << "execute " + text;
        return true;
    }
};

QStringList shown(const ListViewBase& v) {
    QStringList out;
    for (int r = 0; r < v.m_list->model()->rowCount(); ++r)
        out << v.m_list->model()->index(r, 0).data().toString();
    return out;
}

class ContentViewTest : public MwTest {
protected:
    ContentViewTest() {
        view.resize(300, 400);
        view.show();
        view.reloadTable();
        view.m_list->setFocus();
    }
    int barHeight() const { return view.m_searchBar->height(); }

    ui::ManualAnimationDriver driver;
    ContentWords view;
};

TEST_F(ContentViewTest, FirstShowHooksRunOnce) {
    // Hiding the bar at the first show ends a search, which re-sorts (in the natural order here).
    EXPECT_EQ(view.hooks, QStringList({"sort all", "preFirstShow"}));
    loop.advance(100ms);
    EXPECT_EQ(view.hooks, QStringList({"sort all", "preFirstShow", "willFirstShow"}));
    view.hide();
    view.show();
    loop.advance(200ms);
    EXPECT_EQ(view.hooks.size(), 3);
    EXPECT_FALSE(view.isSearchBarShown());
    EXPECT_EQ(view.m_searchBar->y(), -barHeight()) << "parked above the top";
    EXPECT_EQ(view.m_list->geometry(), QRect(0, 0, 300, 400));
}

TEST_F(ContentViewTest, TypingSearchesAndEscapeCloses) {
    QTest::keyClick(view.m_list, Qt::Key_A);
    EXPECT_TRUE(view.isSearchBarShown());
    EXPECT_EQ(view.m_searchBar->m_edSearch->text(), "a");
    EXPECT_EQ(view.m_searchBar->m_edSearch->cursorPosition(), 1);
    EXPECT_EQ(shown(view), QStringList({"pear", "apple", "banana"})) << "results at once";
    driver.finishAll();
    EXPECT_EQ(view.m_searchBar->geometry(), QRect(0, 0, 300, barHeight()));
    EXPECT_EQ(view.m_list->geometry(), QRect(0, barHeight(), 300, 400 - barHeight()));

    emit view.m_searchBar->m_edSearch->textEdited("an");
    EXPECT_EQ(shown(view), QStringList({"banana"}));
    emit view.m_searchBar->m_edSearch->textEdited("");
    EXPECT_FALSE(view.isSearching());
    EXPECT_EQ(shown(view), QStringList({"pear", "apple", "banana", "cherry"})) << "full data again";
    EXPECT_TRUE(view.isSearchBarShown());

    QTest::keyClick(view.m_list, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_FALSE(view.hooks.contains("add")) << "not offered while the bar is open";
    QTest::keyClick(view.m_list, Qt::Key_Escape);
    driver.finishAll();
    EXPECT_FALSE(view.isSearchBarShown());
    EXPECT_TRUE(view.m_searchBar->m_edSearch->text().isEmpty());
    EXPECT_EQ(view.m_list->geometry(), QRect(0, 0, 300, 400));
    QTest::keyClick(view.m_list, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_TRUE(view.hooks.contains("add"));
}

TEST_F(ContentViewTest, SearchBarRules) {
    ContentWords bare(nullptr, false);
    bare.show();
    for (auto key : {Qt::Key_A, Qt::Key_Escape, Qt::Key_Return})
        QTest::keyClick(bare.m_list, key);
    EXPECT_EQ(bare.m_searchBar, nullptr);
    EXPECT_FALSE(bare.hooks.contains("open"));

    view.setUseSearchBar(false);
    QTest::keyClick(view.m_list, Qt::Key_B);
    EXPECT_FALSE(view.isSearchBarShown()) << "swallowed, nothing opens";
    EXPECT_TRUE(view.m_list->selectionModel()->selectedRows().isEmpty())
        << "the table's own type-ahead did not run";
}

TEST_F(ContentViewTest, SortFlipsOnTheSecondClickAndIgnoresTheSameMode) {
    QHeaderView* h = view.m_list->horizontalHeader();
    h->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_EQ(view.m_sort.m_key, "word");
    EXPECT_TRUE(view.m_sort.m_bAscending);
    h->setSortIndicator(0, Qt::DescendingOrder);
    EXPECT_FALSE(view.m_sort.m_bAscending);
    EXPECT_EQ(view.hooks.count("sort all"), 3);
    EXPECT_EQ(shown(view).first(), "pear");
    SortMode m;
    EXPECT_TRUE(m.isDefault());
    EXPECT_FALSE(m.update(QString(), true));
}

TEST_F(ContentViewTest, RightClickSelectionRules) {
    auto rightClickRow = [&](int row) {
        const QRect r = view.m_list->visualRect(view.m_list->model()->index(row, 0));
        QTest::mouseClick(view.m_list->viewport(), Qt::RightButton, {}, r.center());
    };
    rightClickRow(1);
    EXPECT_EQ(view.getTableSelection(), QVariantList({"apple"}));
    view.m_list->selectionModel()->select(view.m_list->model()->index(2, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    rightClickRow(2);
    EXPECT_EQ(view.getTableSelection(), QVariantList({"apple", "banana"})) << "a multiple selection is kept";
    QTest::mouseClick(view.m_list->viewport(), Qt::RightButton, {}, QPoint(10, 390));
    EXPECT_EQ(view.hooks.mid(2), QStringList({"right 1", "right 2", "right -1"}));
    EXPECT_EQ(view.getTableSelection().size(), 2);
}

TEST_F(ContentViewTest, SelectionRowsAndHeights) {
    EXPECT_TRUE(view.getTableSelection().isEmpty());
    view.setTableSelection({"cherry", "gone"});
    EXPECT_EQ(view.getTableSelection(), QVariantList({"cherry"}));
    view.setTableSelection({"gone"});
    EXPECT_EQ(view.getTableSelection(), QVariantList({"cherry"})) << "nothing matched: selection kept";
    EXPECT_FALSE(view.getTableObjectForRow(-1).isValid());
    EXPECT_FALSE(view.getTableObjectForRow(4).isValid());
    EXPECT_EQ(view.m_list->rowHeight(2), 60) << "3 lines";
    EXPECT_EQ(view.m_list->rowHeight(0), 20);
    EXPECT_EQ(view.m_list->model()->index(0, 0).data(Qt::ToolTipRole).toString(), "tip pear");
}

TEST_F(ContentViewTest, AlertsReportTheirButtonByReturnCode) {
    AlertWindow* alert = view.createAlertWithTag(7);
    alert->setText("Delete?");
    alert->addButtonWithTitle("Yes");
    QPushButton* no = alert->addButtonWithTitle("No");
    alert->showInWindow(view.window(), &view);
    no->click();
    EXPECT_EQ(view.hooks.last(), "alert 7 1001");
}

class StartupViewTest : public MwTest {
protected:
    StartupViewTest() {
        hub.m_display.set(&display);
        view.configure("Contacts", false);
        view.resize(279, 300);
        view.show();
    }
    RecordingDisplay display;
    StartupWords view;
};

TEST_F(StartupViewTest, KeysGoToTheDisplayUnlessTheTabTakesThem) {
    QTest::keyClick(view.m_list, Qt::Key_Return);
    EXPECT_EQ(display.calls, QStringList({"key \r"})) << "no selection";
    view.m_list->selectRow(0);
    QTest::keyClick(view.m_list, Qt::Key_Return);
    EXPECT_EQ(display.calls.size(), 2) << "not handled by the tab";
    view.handlesOpen = true;
    QTest::keyClick(view.m_list, Qt::Key_Space);
    EXPECT_EQ(display.calls.size(), 2);
    QTest::keyClick(view.m_list, Qt::Key_7);
    EXPECT_EQ(display.calls.last(), "key 7");
    EXPECT_EQ(view.hooks.count("open"), 2);
}

// The tabs' column sets in the main window's narrow width: the picture column stays narrow and the date
// shows whole inside the window (a 100-point picture column pushed the chats tab's date past the edge).
TEST_F(StartupViewTest, APictureColumnStaysNarrowAndTheDateShowsWholeInTheWindow) {
    const struct {
        const char* tab;
        QList<ListViewBase::Column> columns;
    } cases[] = {
        {"chats", {{"bullet", ""}, {"party", "Name"}, {"date", "Date"}, {"message", "Message"}}},
        {"recents", {{"type", ""}, {"name", "Name"}, {"date", "Date"}, {"duration", "Duration"}}},
        {"voicemails", {{"state", ""}, {"name", "Caller"}, {"date", "Received"}, {"duration", "Duration"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        view.setColumns(c.columns);
        const QHeaderView* header = view.m_list->horizontalHeader();
        EXPECT_EQ(header->sectionSize(0), ListViewBase::kPictureColumnWidth);
        EXPECT_GE(header->sectionSize(2), mw::dateColumnWidth(view.m_list->font()));
        const int dateEnd = header->sectionViewportPosition(2) + header->sectionSize(2);
        EXPECT_LE(view.m_list->viewport()->mapTo(&view, QPoint(dateEnd, 0)).x(), view.width());
    }
    // A list of one untitled column (presence, conferences) keeps it as wide as the list.
    view.setColumns({{"presence", ""}});
    EXPECT_GT(view.m_list->horizontalHeader()->sectionSize(0), 200);
}

TEST_F(StartupViewTest, RowHeightsTooltipsAndNotices) {
    EXPECT_EQ(view.m_list->rowHeight(2), 60);
    view.setLargeRows(true);
    view.reloadTable();
    EXPECT_EQ(view.m_list->rowHeight(2), 30);
    EXPECT_EQ(view.m_list->horizontalHeader()->height(), 21);

    const QModelIndex i = view.m_list->model()->index(0, 0);
    EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), "tip pear");
    hub.m_bKeyboardShown = true;
    EXPECT_TRUE(i.data(Qt::ToolTipRole).toString().isEmpty());
    hub.m_bKeyboardShown = false;
    hub.m_bCompactStatusShown = true;
    EXPECT_TRUE(i.data(Qt::ToolTipRole).toString().isEmpty());
    hub.m_bCompactStatusShown = false;

    ui::Notifications::center().post(ui::kKeyboardWillShow);
    EXPECT_TRUE(view.hooks.contains("keyboardWillShow"));
    QWidget container;
    view.setParent(&container);
    EXPECT_TRUE(view.hooks.contains("willFirstShow"));
    view.setParent(nullptr);
}

// A tab in compact mode: its compact table has no header (its own look, set up with the tables).
class CompactWords : public StartupWords {
public:
    void doListsSetup() override { m_compactList->horizontalHeader()->hide(); }
};

TEST_F(StartupViewTest, CompactModeShowsTheCompactTableWithLargeRows) {
    CompactWords tab;
    tab.configure("Presence", true);
    tab.resize(279, 300);
    tab.show();
    ASSERT_EQ(tab.m_list, tab.m_compactList);
    EXPECT_TRUE(tab.m_compactList->isVisible());
    EXPECT_TRUE(tab.m_compactList->horizontalHeader()->isHidden());
    EXPECT_FALSE(tab.m_normalList->isVisible());
    EXPECT_EQ(tab.m_normalList->model(), nullptr) << "the table left shows nothing";
    EXPECT_EQ(shown(tab), QStringList({"pear", "apple", "banana", "cherry"}));
    EXPECT_TRUE(tab.largeRows());
    EXPECT_EQ(tab.m_list->rowHeight(2), 30) << "large rows whatever the lines";

    // Keys, right clicks and selection of the compact table reach the tab's hooks.
    QTest::keyClick(tab.m_compactList, Qt::Key_7);
    EXPECT_EQ(display.calls, QStringList({"key 7"}));
    const QRect r = tab.m_list->visualRect(tab.m_list->model()->index(1, 0));
    QTest::mouseClick(tab.m_list->viewport(), Qt::RightButton, {}, r.center());
    EXPECT_EQ(tab.hooks.last(), "right 1");
    EXPECT_EQ(tab.getTableSelection(), QVariantList({"apple"}));

    // Configured again without compact mode: back to the normal table and its line heights.
    tab.configure("Presence", false);
    EXPECT_EQ(tab.m_list, tab.m_normalList);
    EXPECT_TRUE(tab.m_normalList->isVisible());
    EXPECT_FALSE(tab.m_compactList->isVisible());
    EXPECT_EQ(tab.m_compactList->model(), nullptr);
    EXPECT_FALSE(tab.largeRows());
    EXPECT_EQ(tab.m_list->rowHeight(2), 60);
    EXPECT_TRUE(tab.getTableSelection().isEmpty());
    tab.m_list->selectRow(3);
    EXPECT_EQ(tab.getTableSelection(), QVariantList({"cherry"}));
}

TEST_F(StartupViewTest, NormalModeSwitchesTablesOnce) {
    view.m_list->selectRow(1);
    view.onCompactModeChanged();
    view.onCompactModeChanged();
    EXPECT_EQ(view.m_list, view.m_normalList);
    EXPECT_EQ(view.getTableSelection(), QVariantList({"apple"})) << "no reload, the selection stays";
}

TEST_F(StartupViewTest, SelectionColoursAndCheckSquare) {
    view.m_list->clearFocus();
    EXPECT_EQ(ListSelectionDelegate::selectionColour(view.m_list), QColor("#363636"));
    setScheme(1);
    EXPECT_EQ(ListSelectionDelegate::selectionColour(view.m_list), QColor("#f0f0f0"));

    QStandardItemModel tree;
    tree.appendRow(new QStandardItem("Queues"));
    tree.item(0)->appendRow(new QStandardItem("Sales"));
    NSOutlineView3 outline;
    outline.setModel(&tree);
    outline.resize(200, 100);
    outline.expandAll();
    outline.setCurrentIndex(tree.index(0, 0, tree.index(0, 0)));
    const QRect row = outline.visualRect(outline.currentIndex());
    EXPECT_EQ(pixel(outline.viewport(), row.right() - 2, row.center().y()), QColor("#f0f0f0"))
        << "an outline's selected row takes the list selection colour";

    NSImageCheck check;
    check.resize(10, 10);
    check.setCheck(true);
    EXPECT_EQ(pixel(&check, 5, 5), QColor("#3399ff"));
    check.setGrayed(true);
    EXPECT_FALSE(check.isEnabled());
    check.toggle();
    EXPECT_FALSE(check.isChecked()) << "a greyed check still changes";
}

TEST_F(StartupViewTest, ShortenedCellsHaveTheirWholeTextAsTooltip) {
    const QString longWord = QString("x").repeated(80);
    const QString longWords = QStringList(12, "word").join(' ');
    view.words = {"pear", longWord, longWords, "banana"};
    view.ownTips = false;
    view.reloadTable();
    EXPECT_EQ(view.m_list->rowHeight(3), 60);
    EXPECT_EQ(view.m_list->rowHeight(2), 20) << "the row that held the taller word shrinks on reload";
    struct Case {
        int row;
        bool shortened;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ListViewBase::isCellShortened(view.m_list, view.m_list->model()->index(c.row, 0)),
                  c.shortened)
            << c.row;
    }
    view.m_list->setRowHeight(2, 200);
    EXPECT_FALSE(ListViewBase::isCellShortened(view.m_list, view.m_list->model()->index(2, 0)))
        << "wrapped words that fit a taller row";

    // A cut cell's whole text is its tooltip in the model, where any view (and the UI probe) finds it.
    auto tip = [&](int row) { return view.m_list->model()->index(row, 0).data(Qt::ToolTipRole).toString(); };
    EXPECT_TRUE(tip(0).isEmpty()) << "a cell that fits has no tooltip";
    EXPECT_EQ(tip(1), longWord);
    EXPECT_TRUE(tip(2).isEmpty()) << "nor do wrapped words in a row tall enough for them";

    hub.m_bKeyboardShown = true;
    EXPECT_TRUE(tip(1).isEmpty()) << "not over the dial pad";
    hub.m_bKeyboardShown = false;
    hub.m_bCompactStatusShown = true;
    EXPECT_TRUE(tip(1).isEmpty()) << "not over the status pop-up";
    hub.m_bCompactStatusShown = false;

    view.ownTips = true;
    EXPECT_EQ(tip(1), "tip " + longWord) << "the row's own tooltip wins";
    const QPoint at = view.m_list->visualRect(view.m_list->model()->index(1, 0)).center();
    QHelpEvent e(QEvent::ToolTip, at, view.m_list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.m_list->viewport(), &e);
    EXPECT_EQ(QToolTip::text(), "tip " + longWord);
    view.ownTips = false;
    QApplication::sendEvent(view.m_list->viewport(), &e);
    EXPECT_EQ(QToolTip::text(), longWord) << "the view shows the model's tooltip";
    QToolTip::hideText();
}

TEST_F(StartupViewTest, SearchBarReportsToItsTab) {
    StartupSearchBarView bar(&view);
    bar.setGeometry(0, 0, 279, 24);
    bar.configure(&view, "Contacts");
    bar.show();
    EXPECT_EQ(bar.m_lbPlaceholder->text(), "Contacts") << "disabled";
    EXPECT_FALSE(bar.m_edSearch->isVisible());
    bar.openSearchBar("ap");
    EXPECT_TRUE(view.hooks.isEmpty()) << "nothing while disabled";

    bar.enableSearchBar(true);
    EXPECT_EQ(bar.m_lbPlaceholder->text(), "Search Contacts");
    EXPECT_TRUE(bar.m_edSearch->isVisible());
    bar.openSearchBar("");
    EXPECT_TRUE(view.hooks.isEmpty()) << "an empty search opens nothing";
    bar.openSearchBar("ap");
    EXPECT_EQ(bar.m_edSearch->text(), "ap");
    QTest::keyClicks(bar.m_edSearch, "p");
    QTest::keyClick(bar.m_edSearch, Qt::Key_Return);
    QTest::keyClick(bar.m_edSearch, Qt::Key_Up);
    EXPECT_EQ(bar.m_edSearch->text(), "app");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(bar.m_edSearch, Qt::Key_Backspace);
    QTest::keyClick(bar.m_edSearch, Qt::Key_Escape);
    EXPECT_EQ(view.hooks,
              QStringList({"for ap", "for app", "execute app", "for ap", "for a", "end", "closed"}));

    view.hooks.clear();
    QTest::keyClick(bar.m_edSearch, Qt::Key_Down);
    EXPECT_EQ(view.m_list->selectionModel()->selectedRows().value(0).row(), 0)
        << "Down moves to the first row";
    view.words.clear();
    view.reloadTable();
    EXPECT_FALSE(view.onSearchBarWantMoveToList()) << "no rows";

    bar.openSearchBar("x");
    bar.enableSearchBar(false);
    EXPECT_TRUE(bar.m_edSearch->text().isEmpty());
    EXPECT_EQ(bar.m_lbPlaceholder->text(), "Contacts");
    EXPECT_EQ(view.hooks, QStringList({"for x", "end"})) << "disabling closes the search";
}

}  // namespace
