/*
 * Feeds the contacts, presence, scheduled conference and web-client tabs by hand and checks the
 * rows, menu entries and commands that come out. Each fixture builds a tab on the shared deps, and
 * a test then calls the handlers that take the session's answers, changes the state behind the tab
 * and feeds it again where a refresh matters. Session, services and hub note what the tab asks of
 * them as text, which the tests compare. Time moves when a test advances the loop, so delays are
 * checked to the millisecond without waiting.
 */
#include "app/kelvo/ActiveCall.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/model/BridgesMap.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/tabs/StartupContactsView.h"
#include "app/tabs/StartupPresenceView.h"
#include "app/tabs/StartupScheduledConferencesView.h"
#include "app/tabs/StartupWebclientConferencesView.h"
#include "app/tabs/TabFactory.h"
#include "app/tabs/tests/TabFixture.h"
#include "testing/TextContrast.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

using ListTab = TabTest;

// ---- Contacts ----

class ContactsTab : public ListTab {
protected:
    // The base goes first because the tab is built from the deps. The steps after it already send
    // the contact request, so the first test finds getContacts2(0) without asking for anything
    // itself.
    void SetUp() override {
        ListTab::SetUp();
        tab = std::make_unique<StartupContactsView>(deps);
        tab->configure();
        tab->onWindowWillFirstShow();
    }
    QStringList names() const {
        QStringList out;
        for (const ContactPtr& c : tab->rows())
            out << c->getDisplayNameForContacts();
        return out;
    }
    std::unique_ptr<StartupContactsView> tab;
};

// In the plain sample Carla stands at row 2; here she is at row 3, the last. So just one of the
// two added Ann Lees gets in, and the entries with the ids -1 and -4, which would sort behind her
// by name, stay out.
TEST_F(ContactsTab, ListsPhonebookEntriesAndCompanyExtensionsOnceSortedByName) {
    EXPECT_TRUE(session.calls.contains("getContacts2(0)"));
    auto book = samplePhonebook();
    auto branch = std::make_shared<NSBridge>();
    auto twin = makeContact(-2, "Ann", "Lee");
    // The twin repeats the kelvoid of the first entry, whereas the next Ann Lee differs from it by
    // her bridge. Equal names alone therefore do not make two records the same.
    twin->kelvoid = book[0]->kelvoid;
    auto elsewhere = makeContact(-2, "Ann", "Lee");
    elsewhere->setBridge(branch);
    book.push_back(twin);
    book.push_back(elsewhere);
    book.push_back(makeContact(-1, "New", "One"));
    book.push_back(makeContact(-4, "Device", "One"));
    tab->onQKGotFullContacts(&book);
    EXPECT_FALSE(tab->isConnectionLost());
    ASSERT_EQ(tab->rows().size(), 4u);
    EXPECT_EQ(tab->rows()[0], book[0]);
    // Sorting by character code would put "Carla" before "bob", since capitals come before small
    // letters; bob ahead of Carla shows that case is ignored.
    EXPECT_EQ(tab->rows()[2]->firstname, "bob");
    EXPECT_EQ(tab->rows()[3]->firstname, "Carla");
    EXPECT_TRUE(tab->tableGetTooltipForColumn("bullet", 0, nullptr).size() > 0);
    tab->onConnectionLost();
    EXPECT_TRUE(tab->tableGetTooltipForColumn("bullet", 0, nullptr).isEmpty());
    // An empty QVariant stands for an answer without contacts. It clears the table, unlike a lost
    // connection, which leaves the rows in place.
    tab->onQKGotFullContacts(QVariant());
    EXPECT_EQ(tab->tableGetNumberOfRows(), 0);
}

TEST_F(ContactsTab, TheSelectionSurvivesANewListOfTheSameRecords) {
    const auto book = samplePhonebook();
    tab->onQKGotFullContacts(&book);
    tab->m_list->selectRow(2);
    // The contact is taken before the second feed so that the record itself can be compared. A
    // selection restored by row number alone could point at some other contact.
    const ContactPtr kept = tab->contactAt(2);
    tab->onQKGotFullContacts(&book);
    ASSERT_EQ(tab->getTableSelection().size(), 1);
    EXPECT_EQ(tab->getTableSelection()[0].value<ContactPtr>(), kept);
}

TEST_F(ContactsTab, EveryEnabledItemActs) {
    const auto book = samplePhonebook();
    tab->onQKGotFullContacts(&book);
    tab->m_list->selectRow(2);  // Carla, extension 305
    struct Case {
        int tag;
        QString call;
    };
    // Two of the numbers are the extension behind a prefix: *99 and 305 give *99305 for the
    // voicemail, *88 and 305 give *88305 for the intercom.
    const Case cases[] = {
        {StartupContactsView::CallExt, "dial(305)"},
        {StartupContactsView::LeaveVoicemail, "dial(*99305)"},
        {StartupContactsView::Conference, "conference(1)"},
        {StartupContactsView::Intercom, "dial(*88305)"},
        {StartupContactsView::Chat, "chat(1,1)"},
        {StartupContactsView::Edit, "edit(Carla)"},
    };
    for (const Case& c : cases) {
        // Cleared for each item, because the joined list below must equal this item's call alone;
        // a second call by the same item would show up as a longer text.
        services.calls.clear();
        QAction* item = tab->validatedMenuItem(c.tag);
        // Triggering a disabled QAction does nothing, so without this stop a wrongly disabled item
        // would look like one that makes the wrong call.
        ASSERT_TRUE(item->isEnabled()) << c.tag;
        item->trigger();
        EXPECT_EQ(services.calls.join(","), c.call) << c.tag;
    }
}

TEST_F(ContactsTab, MenuTitlesFollowTheTransferModeAndSeveralRowsDisableSingleItems) {
    const auto book = samplePhonebook();
    tab->onQKGotFullContacts(&book);
    tab->m_list->selectRow(2);
    // The mode is changed on the hub with no word to the tab. The title still follows, because the
    // item is worked out anew each time it is asked for.
    hub.mode = 1;
    EXPECT_EQ(tab->validatedMenuItem(StartupContactsView::CallExt)->text(), ".cnt.trsfext");
    hub.mode = 2;
    EXPECT_EQ(tab->validatedMenuItem(StartupContactsView::CallExt)->text(), ".cnt.divertext");
    hub.mode = 0;
    tab->m_list->selectAll();
    // With several rows selected these five items go off, while chat, which takes a group, and
    // add, which needs no row, stay on.
    for (int tag : {1, 3, 4, 5, 10})
        EXPECT_FALSE(tab->validatedMenuItem(tag)->isEnabled()) << tag;
    EXPECT_TRUE(tab->validatedMenuItem(StartupContactsView::Chat)->isEnabled());
    EXPECT_TRUE(tab->validatedMenuItem(StartupContactsView::Add)->isEnabled());
    hub.keypad = true;
    tab->onKeyboardWillShow();
    EXPECT_TRUE(tab->barButtons()[0]->isHidden());
    // The hub still says that the keypad is up, since the flag is not reset here. The buttons come
    // back on the hide notice itself.
    tab->onKeyboardDidHide();
    EXPECT_FALSE(tab->barButtons()[0]->isHidden());
}

// The tabs answer the list base's search: what matches, in the tab's own order, and the end of a search.
TEST_F(ContactsTab, SearchMatchesNamesAndMailWithoutCaseAndNumbersAsTyped) {
    auto anna = makeContact(-2, "Anna", "Berg");
    anna->setDef_mobile("+4915100");
    anna->setDef_email(QStringLiteral("Anna.Berg@Example.org"));
    auto bert = makeContact(-3, "bert", "Cole");
    bert->setOpt_homefax("0301234");
    auto carl = makeContact(5, "Carl", "Dent", "205", 5, true);
    // Fed in the reverse of the expected order, so a result that merely kept the order of the feed
    // would fail the "e" case, which finds all three.
    std::vector<ContactPtr> book{carl, bert, anna};
    tab->onQKGotFullContacts(&book);
    const QString a = anna->getDisplayNameForContacts(), b = bert->getDisplayNameForContacts(),
                  c = carl->getDisplayNameForContacts();
    // Each field is searched on its own. "Dent 205" finds nothing although Carl has both the last
    // name and the extension, because no single field holds the two together.
    const struct {
        const char* text;
        QStringList shown;
    } cases[] = {
        {"ann", {a}},          // first name, any case
        {"BERG", {a}},         // last name
        {"example.ORG", {a}},  // e-mail, any case
        {"+49151", {a}},       // mobile
        {"1234", {b}},         // home fax
        {"20", {c}},           // extension
        {"e", {a, b, c}},      // several, by name without regard to case
        {"Dent 205", {}},      // nothing
    };
    for (const auto& k : cases) {
        // No search is ended between the texts, so each one has to start from the full list: "e"
        // finds three contacts right after "20" has found one.
        tab->onSearchBarSearchFor(k.text);
        EXPECT_TRUE(tab->isSearching()) << k.text;
        EXPECT_EQ(shownTexts(*tab, 1), k.shown) << k.text;
    }
    // Rows picked in the results act on their own contact.
    tab->onSearchBarSearchFor("20");
    // Row 0 of the results is Carl, whereas row 0 of the full list is Anna. An action that took
    // the row number to the full list would not dial 205.
    tab->m_list->selectRow(0);
    tab->validatedMenuItem(StartupContactsView::CallExt)->trigger();
    EXPECT_TRUE(services.calls.contains("dial(205)"));
    // The end of the search shows every row again; a lost connection ends it too.
    tab->onSearchBarEndSearch();
    EXPECT_EQ(shownTexts(*tab, 1), QStringList({a, b, c}));
    tab->onSearchBarSearchFor("ann");
    tab->onConnectionLost();
    EXPECT_FALSE(tab->isSearching());
    EXPECT_EQ(tab->m_list->model()->rowCount(), 3);
}

// ---- Presence ----

class PresenceTab : public ListTab {
protected:
    // The map is filled but not fed, so that a test can change names, statuses or flags before the
    // tab first sees them.
    void SetUp() override {
        ListTab::SetUp();
        tab = std::make_unique<StartupPresenceView>(deps);
        tab->configure();
        fillBridges(map, hub.sw);
    }
    // Headers and members both count as rows here, so a row number in these tests is a position in
    // this list: in the full sample 0, 3 and 6 are headers.
    QStringList rows() const {
        QStringList out;
        for (int r = 0; r < tab->tableGetNumberOfRows(); ++r)
            out << tab->cellAt(r).name;
        return out;
    }
    BridgesMap map;
    std::unique_ptr<StartupPresenceView> tab;
};

TEST_F(PresenceTab, HeadersGroupsAndVisibility) {
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(rows(), QStringList({"Sales", "1000 Cid Ames", "201 Ann Lee", "Support", "202 Bob Stone",
                                   "300 Dee Park", "Team@Branch", "101 Eve Moreau"}));
    // The flags are set on the bridges the hub stores, and the same map is fed again. A hidden
    // group loses its header too, while a collapsed one keeps it, so the eight rows shrink to
    // "Sales".
    hub.sw.m_swBridgesActive[0]->m_groups[1]->m_bShow = false;  // Support hidden
    hub.sw.m_swBridgesActive[1]->m_bShow = false;               // the branch hidden
    hub.sw.m_swBridgesActive[0]->m_groups[0]->m_bExpanded = false;
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(rows(), QStringList({"Sales"}));
}

// A member's name takes the row up to its status; one too long for that, though the row could hold it
// alone, is cut short with its whole text as the tooltip, and a name shown whole has none.
TEST_F(PresenceTab, ANameUsesTheRowUpToItsStatusAndTellsTheRestAsATooltip) {
    const QString roomy = QStringLiteral("Maximiliane Rosenthal-Obermeier");  // longer than half the row
    const QString tooLong = QStringLiteral("Bartholomew Alexander Fitzwilliam-Montgomery Junior");
    const QString tooLongRow = "1000 " + tooLong + " Ames";
    std::vector<BridgePtr> bridges;
    // The contacts reached through this copy are the ones the map shows, so renaming them here
    // changes the rows; the check of rows 1 and 2 below relies on that.
    map.getCopy(bridges);
    const auto& sales = bridges.at(0)->m_groups.at(0)->items;
    const ContactPtr ann = sales.at(0)->pbitem, cid = sales.at(2)->pbitem;
    // Guards the fixed positions. The items are not in display order: Ann is item 0 but row 2, and
    // Cid is item 2 but row 1.
    ASSERT_EQ(ann->firstname, "Ann");
    ann->firstname = roomy;
    ann->lastname.clear();
    cid->firstname = tooLong;
    tab->resize(400, 400);
    tab->show();
    tab->onQKGotBridges2(&map);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    ASSERT_EQ(rows().mid(1, 2), QStringList({tooLongRow, "201 " + roomy}));
    // The row holds the long name alone with room to spare (past the bullet), not beside its status.
    const int spare = 16;
    // What the tab is wider than its list, plus a fixed share of the row. Added to the measured
    // width of the text it gives the tab width to ask for, so the case holds with whatever font
    // the machine has.
    const int around = tab->width() - tab->m_list->viewport()->width() + 26 + 4;
    tab->resize(tab->m_list->fontMetrics().horizontalAdvance(tooLongRow) + around + spare, 400);
    // Lets the resize and the repaint happen before the captions are read; otherwise they could
    // still belong to the 400 pixel layout.
    QApplication::processEvents();

    QStringList painted;
    for (const auto& c : testing_colours::readCaptions(*tab))
        painted << c.text;
    const std::string shown = painted.join('|').toStdString();
    EXPECT_TRUE(painted.contains("201 " + roomy)) << shown;
    EXPECT_TRUE(painted.contains(" (Available)")) << shown;
    bool cutShown = false;
    // The start of the name has to survive along with the ellipsis, so a caption reduced to the
    // number or to the ellipsis alone does not count as cut short properly.
    for (const QString& t : painted)
        cutShown |= t.startsWith("1000 Barth") && t.endsWith(QChar(0x2026));
    EXPECT_TRUE(cutShown) << shown;

    struct Case {
        int row;
        QString tip;                         // empty: none
    } cases[] = {{2, {}}, {1, tooLongRow}};  // a tooltip shown hides only after a while
    QWidget* port = tab->m_list->viewport();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.row);
        const QRect box = tab->m_list->visualRect(tab->m_list->model()->index(k.row, 0));
        const QPoint at(box.left() + 40, box.center().y());
        QHelpEvent help(QEvent::ToolTip, at, port->mapToGlobal(at));
        QApplication::sendEvent(port, &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), k.tip);
    }
    // The tooltip belongs to the whole application, not to this tab, so one left open could be
    // seen by a later test.
    QToolTip::hideText();
}

// A status is shown whole wherever the row holds it beside the name; one longer than the room beside the name
// gives way, though never below half the row.
TEST_F(PresenceTab, AStatusIsWholeWhereTheRowHoldsIt) {
    tab->onQKGotBridges2(&map);
    tab->resize(600, 400);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    const struct {
        QString status;
        bool whole;
    } cases[] = {
        {QStringLiteral("On a call"), true},
        {QStringLiteral("Not registered"), true},
        {QStringLiteral("In a meeting with the sales team"), true},
        {QStringLiteral("In a meeting with the sales team of the northern region until half past four, then "
                        "at the dentist's and back in the office tomorrow morning"),
         false},
    };
    // At sizes where a text's advance lies just above a whole pixel, too: a box rounded down cuts it.
    for (double points : {8.0, 9.0, 10.0, 10.5, 11.0, 12.0, 13.0})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.status.toStdString() + " at " + std::to_string(points));
            QFont font = tab->m_list->font();
            font.setPointSizeF(points);
            tab->m_list->setFont(font);
            // Writing the status tells the table nothing by itself. The feed after it is what
            // compares the rows and brings the new text to the screen.
            tab->itemAt(1)->fwcurstatus = c.status;
            tab->onQKGotBridges2(&map);
            QApplication::processEvents();
            const QString row = tab->cellAt(1).name;
            const auto captions = testing_colours::readCaptions(*tab);
            QStringList painted;
            for (const auto& r : captions)
                painted << r.text;
            const std::string shown = painted.join('|').toStdString();
            // The name must be painted whole in every case, also beside the status that is too
            // long: the status is the one that gives way.
            EXPECT_TRUE(painted.contains(row)) << shown;
            bool whole = false, half = false;
            for (const auto& r : captions) {
                whole |= r.text.contains(c.status);
                // A shortened status has to keep its beginning, end in an ellipsis and fill about
                // half the row, with two pixels of tolerance. In a viewport of 598 pixels that is
                // at least (598 - 30) / 2 - 2 = 282 pixels.
                half |= r.text.contains(QStringLiteral("(In a meeting")) && r.text.endsWith(QChar(0x2026)) &&
                        r.box.width() >= (tab->m_list->viewport()->width() - 30) / 2 - 2;
            }
            EXPECT_EQ(whole, c.whole) << shown;
            if (!c.whole) {
                EXPECT_TRUE(half) << shown;
            }
        }
}

// Numbers are compared as text: "1000" comes before "101" because their third characters are 0 and
// 1, although 1000 is the larger number.
TEST_F(PresenceTab, FlatListListsAnExtensionOnceSortedAsText) {
    hub.headers = false;
    hub.unregistered = true;
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(rows(), QStringList({"1000 Cid Ames", "101 Eve Moreau", "201 Ann Lee", "202 Bob Stone",
                                   "300 Dee Park"}));
    // This order goes by last name: Ames comes first and Stone last. By first name Ann would lead.
    hub.sortBy = 2;
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(rows().first(), "1000 Cid Ames");
    EXPECT_EQ(rows().last(), "202 Bob Stone");
}

TEST_F(PresenceTab, AHeaderToggleFlipsAndSavesTheStoredGroup) {
    // Makes the stored list and the active one hold the same bridges, so that the flip made in one
    // can be read through the other.
    hub.sw.m_swBridges = hub.sw.m_swBridgesActive;
    tab->onQKGotBridges2(&map);
    session.calls.clear();
    tab->toggleHeader(0);
    EXPECT_FALSE(hub.sw.m_swBridgesActive[0]->m_groups[0]->m_bExpanded);
    EXPECT_TRUE(hub.calls.contains("saveSwitchboardBridges"));
    EXPECT_EQ(session.calls, QStringList({"getBridges"}));
    // The toggle does not rebuild the rows. It saves the flag and asks the session for the
    // bridges, and this call plays the answer, after which the Sales members are gone.
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(rows().mid(0, 2), QStringList({"Sales", "Support"}));
    // With Sales collapsed, row 2 is Bob's. The count of saves staying at 1 shows that the call
    // was ignored.
    tab->toggleHeader(2);  // not a header: nothing
    EXPECT_EQ(hub.calls.count("saveSwitchboardBridges"), 1);
}

// The session refreshes the tab about once a second: with the same rows the table is not reset, so a
// double-click across a refresh still opens the row; other rows reset it.
TEST_F(PresenceTab, ARefreshWithTheSameRowsKeepsADoubleClickAcrossIt) {
    tab->resize(300, 400);
    tab->show();
    tab->onQKGotBridges2(&map);
    // Both spies start after the first feed, whose rows are new and would otherwise be counted as
    // a reset.
    QSignalSpy resets(tab->m_list->model(), &QAbstractItemModel::modelReset);
    QSignalSpy opened(tab->m_list, &QAbstractItemView::doubleClicked);
    QWidget* port = tab->m_list->viewport();
    const QPoint at(port->width() / 2, tab->m_list->rowViewportPosition(1) + 5);  // "1000 Cid Ames"
    QTest::mouseClick(port, Qt::LeftButton, {}, at);
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(resets.count(), 0);
    // The view reports a double-click when it hits the row pressed before, which it remembers as a
    // persistent index. A model reset makes that index invalid, and this event would then count as
    // a plain press and open nothing.
    QMouseEvent press(QEvent::MouseButtonDblClick, at, port->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(port, &press);
    EXPECT_EQ(opened.count(), 1);

    hub.sw.m_swBridgesActive[1]->m_bShow = false;  // the branch hidden: other rows
    tab->onQKGotBridges2(&map);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(rows().contains("Team@Branch"));
}

// Counts the paints a widget gets.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        count += e->type() == QEvent::Paint;
        // False passes the event on, so the widget still paints as usual while it is being
        // counted.
        return false;
    }
    int count = 0;
};

// A refresh with nothing changed neither resets, reports nor repaints anything; a changed member is reported
// alone, and a change out of view is reported nowhere but shows when its row scrolls in.
TEST_F(PresenceTab, ARefreshReportsAndRepaintsOnlyTheRowsWhoseLookChanged) {
    BridgesMap big;
    fillBridges(big, hub.sw, 100);  // Sales: 103 members, the last ones far out of view
    tab->resize(300, 200);
    tab->show();
    tab->onQKGotBridges2(&big);
    // Works off the paints left over from showing and filling the tab, so that the counter below
    // starts from a list at rest.
    QCoreApplication::processEvents();
    QSignalSpy changed(tab->m_list->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(tab->m_list->model(), &QAbstractItemModel::modelReset);
    PaintCounter paints(tab->m_list->viewport());
    tab->onQKGotBridges2(&big);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(paints.count, 0);

    // The row under the bottom pixel is the last one in view. rowAt gives -1 when the rows do not
    // reach that far, which the next check catches as well.
    const int shown = tab->m_list->rowAt(tab->m_list->viewport()->height() - 1);
    ASSERT_GT(shown, 2);
    // Third from the end is a member and not a header: in the small sample of eight rows it would
    // be row 5, Dee Park.
    const int far = tab->tableGetNumberOfRows() - 3;
    ASSERT_GT(far, shown + 10);
    const QString farStatus = tab->cellAt(far).status;
    tab->itemAt(2)->fwcurstatus = "Lunch";
    tab->itemAt(far)->fwcurstatus = "Lunch";
    tab->onQKGotBridges2(&big);
    // Two items were changed but one signal is expected, as the far row is out of view. This has
    // to stop the test on failure, because the lines below read the first signal.
    ASSERT_EQ(changed.count(), 1);
    // The two arguments are the first and last cell of the changed range. Both in row 2 means that
    // no neighbour was reported along with it.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 2);
    EXPECT_TRUE(tab->cellAt(2).status.contains("Lunch"));
    EXPECT_EQ(resets.count(), 0);

    tab->m_list->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab->cellAt(far).status.contains("Lunch"));
    EXPECT_FALSE(farStatus.contains("Lunch"));
}

// A lost connection keeps the eight rows and turns the bullet offline; an empty answer takes the
// rows away.
TEST_F(PresenceTab, ConnectionLossKeepsRowsAndTheNullFeedEmpties) {
    tab->onQKGotBridges2(&map);
    tab->onConnectionLost();
    EXPECT_EQ(tab->tableGetNumberOfRows(), 8);
    EXPECT_EQ(tab->cellAt(1).bullet.name, ModelServices::instance().imageName(ModelImage::StatusOffline));
    tab->onQKGotBridges2(QVariant());
    EXPECT_EQ(tab->tableGetNumberOfRows(), 0);
}

TEST_F(PresenceTab, MenuOnARowOnlyAndChatSkipsMeAmongSeveral) {
    tab->onQKGotBridges2(&map);
    // Row -1 is a click beside the rows, which must not bring up a menu. A header is a row, but
    // its items are disabled and opening it is refused.
    tab->onListRightClicked(-1, {});
    EXPECT_EQ(menus, 0);
    tab->m_list->selectRow(0);  // a header
    EXPECT_FALSE(tab->validatedMenuItem(StartupPresenceView::CallExt)->isEnabled());
    EXPECT_FALSE(tab->onListOpenSelectedRow());
    tab->m_list->selectRow(2);
    tab->onListRightClicked(2, {});
    EXPECT_EQ(menus, 1);
    // These are the five member rows; the headers are left out. The flags add to the selection,
    // where selectRow would replace it, and the user's own row among the five then makes the chat
    // one of four.
    for (int r : {1, 2, 4, 5, 7})
        tab->m_list->selectionModel()->select(tab->m_list->model()->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    services.calls.clear();
    tab->validatedMenuItem(StartupPresenceView::Chat)->trigger();
    // Ann (201) is the user; Bob is listed twice: Cid, Bob, Dee and Eve remain.
    EXPECT_EQ(services.calls, QStringList({"chat(4,1)"}));
}

// Incoming, state 1 and rights 8 together make a leg that the tab offers for pick-up. The id of
// the call is what reaches the PBX command, and the number is what the tab looks for among the
// local lines.
PickupLeg ringingLeg(int32_t id, const QString& from) {
    auto call = std::make_shared<ActiveCall>();
    call->m_id = id;
    PickupLeg leg;
    leg.bIncoming = true;
    leg.state = 1;
    leg.rights = 8;
    leg.othernumber = from;
    leg.leg = call;
    return leg;
}

TEST_F(PresenceTab, RightClickWaitsForTheRightsOfRingingCallsThenOffersThePickUp) {
    tab->onQKGotBridges2(&map);
    tab->m_list->selectRow(1);
    tab->onListRightClicked(1, {});
    EXPECT_EQ(menus, 1);  // no ringing call: at once
    services.legs = {ringingLeg(41, "555"), ringingLeg(42, "556")};
    tab->onListRightClicked(1, {});
    EXPECT_TRUE(services.calls.contains("refreshLegRights"));
    EXPECT_EQ(menus, 1);
    // The menu is held back for 500 milliseconds so that the rights can arrive. One millisecond
    // before that it is still missing, and the last one brings it.
    loop.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(menus, 1);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(menus, 2);

    QAction* pickup = tab->validatedMenuItem(StartupPresenceView::Pickup);
    ASSERT_TRUE(pickup->isEnabled());
    const QList<QAction*> entries = pickup->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    // Set after the entries were made, so whether a call rings on a local line is decided when its
    // entry is triggered. 556 is taken there, while 555 goes to the PBX by its id 41.
    hub.ringingFrom = {"556"};
    entries[0]->trigger();  // not ringing here: picked up at the PBX
    entries[1]->trigger();  // ringing on a local line
    EXPECT_EQ(session.calls.filter("cmdCallPickup"), QStringList({"cmdCallPickup(41)"}));
    EXPECT_TRUE(hub.calls.contains("pickupIncomingCallFrom(556)"));
    EXPECT_TRUE(hub.calls.contains("switchToPhoneView"));
}

// ---- Scheduled conferences ----

class ConferencesTab : public ListTab {
protected:
    void SetUp() override {
        ListTab::SetUp();
        tab = std::make_unique<StartupScheduledConferencesView>(deps);
        tab->configure();
        tab->onWindowWillFirstShow();
    }
    std::unique_ptr<StartupScheduledConferencesView> tab;
};

// Without a private or running conference both planned ones are listed. Once one runs it is shown
// alone, and the last feed shows just the private one.
TEST_F(ConferencesTab, TheFirstTierThatYieldsWins) {
    EXPECT_EQ(session.calls, QStringList({"refillScheduledConferences", "cmdGetWebMeetings"}));
    auto all = sampleConferences(false);
    tab->onQKGotConferences(all);
    EXPECT_EQ(tab->tableGetNumberOfRows(), 2);
    EXPECT_EQ(tab->entryAt(0), all[0]);  // dated, before the meeting without a date
    all[0]->m_audioConference->m_bActive = true;
    tab->onQKGotConferences(all);
    EXPECT_EQ(tab->tableGetNumberOfRows(), 1);
    const auto withPrivate = sampleConferences(true);
    tab->onQKGotConferences(withPrivate);
    ASSERT_EQ(tab->tableGetNumberOfRows(), 1);
    EXPECT_TRUE(tab->entryAt(0)->m_bIsPrivate);
    // The base height and one line for each of the three participants: 20 + 3 * 36 = 128.
    EXPECT_EQ(tab->rowHeight(0), 20 + 3 * 36);
}

// At the window's default width a conference's name comes before its start: the start goes first when
// both do not fit, and a row cut short has its whole head line as tooltip.
TEST_F(ConferencesTab, TheNameComesFirstAndACutRowTellsItAllInItsTooltip) {
    const QFontMetrics fm(tab->m_list->font());
    const QString start = QStringLiteral("15/12/2026 10:00");
    // Widths are measured with the list's own font, so the cases do not depend on the machine. Two
    // pixels beyond the name leave no room for the start, which is dropped whole, and an empty
    // name leaves the start without the two separating spaces.
    const struct {
        QString name;
        int width;
        QString shown;
    } cases[] = {
        {"Weekly sales", 400, "Weekly sales  " + start},
        {"Weekly sales", fm.horizontalAdvance("Weekly sales") + 2, "Weekly sales"},
        {"Northern region quarterly review", 60,
         fm.elidedText("Northern region quarterly review", Qt::ElideRight, 60)},
        {"", 400, start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(StartupScheduledConferencesView::headline(c.name, start, fm, c.width), c.shown);
    }

    auto all = sampleConferences(false);
    all[0]->m_audioConference->m_name = "Northern region quarterly sales review";
    // The panel's default width is what makes the long name too wide here; the meeting in row 1
    // fits and so has no tooltip.
    tab->resize(int(PhoneMainWindow::kMainPanelWidth), 300);
    tab->show();
    tab->onQKGotConferences(all);
    QApplication::processEvents();
    const QModelIndex row = tab->m_list->model()->index(0, 0);
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(),
              "Northern region quarterly sales review  " + all[0]->startDate());
    EXPECT_TRUE(tab->m_list->model()->index(1, 0).data(Qt::ToolTipRole).toString().isEmpty())
        << "a row shown whole";
}

TEST_F(ConferencesTab, ParticipantLinesActOnTheirOwnRow) {
    tab->onQKGotConferences(sampleConferences(true));
    // These lines share their objects with the tab, so the status changed by a click can be read
    // through them without asking again.
    const auto lines = tab->participantLines(0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]->m_status, 6);  // last first
    // The same button does different things by status: it calls a participant who could not be
    // reached and drops one who is connected. The status becomes 5 before any answer from the
    // session.
    tab->onParticipantCall(0, 0);      // failed to reach: redial shows joining at once
    EXPECT_EQ(lines[0]->m_status, 5);
    EXPECT_EQ(session.calls.last(), "cmdAddConferencePartner(203,1234)");
    tab->onParticipantMute(0, 2);  // connected: mute
    EXPECT_EQ(session.calls.last(), "cmdMuteConferencePartner(1,1234,1)");
    tab->onParticipantMute(0, 1);  // muted: unmute
    EXPECT_EQ(session.calls.last(), "cmdMuteConferencePartner(2,1234,0)");
    tab->onParticipantCall(0, 2);
    EXPECT_EQ(session.calls.last(), "cmdDropConferencePartner(1,1234)");
    // Without a login the click sends nothing, which is why the number of calls is compared and
    // not the last one.
    session.logged = false;
    const int before = int(session.calls.size());
    tab->onParticipantCall(0, 1);
    EXPECT_EQ(session.calls.size(), before);
}

TEST_F(ConferencesTab, ParticipantLooks) {
    struct Case {
        int code;
        QString key, call;
        bool alert, mute;
    };
    // The drop picture goes with everyone who is in the conference or on the way in, the green one
    // with codes 6 and 7, which also raise the alert. Muting is offered for 1 and 2 alone.
    const Case cases[] = {{1, ".msg.connected", "ContactDrop", false, true},
                          {2, ".conf.muted", "ContactDrop", false, true},
                          {3, ".conf.held", "ContactDrop", false, false},
                          {5, ".conf.joining", "ContactDrop", false, false},
                          {6, ".conf.failedtoreach", "ContactGreen", true, false},
                          {7, ".conf.notjoined", "ContactGreen", true, false}};
    for (const Case& c : cases) {
        const ParticipantLook l = ParticipantLook::forCode(c.code, false);
        EXPECT_EQ(l.stateKey, c.key);
        EXPECT_EQ(l.callImage, c.call);
        EXPECT_EQ(l.alert, c.alert);
        EXPECT_EQ(l.muteShown, c.mute);
    }
    EXPECT_EQ(ParticipantLook::forCode(2, true).muteImage, "mute_off_white");
}

TEST_F(ConferencesTab, DeleteNamesTheConferenceAndRunningOnesAskToStop) {
    auto all = sampleConferences(false);
    tab->onQKGotConferences(all);
    tab->onRowButton(0, StartupScheduledConferencesView::DeleteButton);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, ".schconfs.msg.delete\r\nWeekly sales");
    // The alert carries the conference itself, so the answer does not depend on a row number that
    // a refresh may have moved meanwhile.
    EXPECT_EQ(alerts[0].object.value<V15ConferenceStatsPtr>(), all[0]);
    // The list is not fed again, so the button has to read the state at the moment of the click to
    // choose the question about stopping.
    all[0]->m_audioConference->m_bActive = true;
    tab->onRowButton(0, StartupScheduledConferencesView::DeleteButton);
    EXPECT_TRUE(alerts[1].message.startsWith("Are you sure you want to stop the conference?"));
    tab->onConnectionLost();
    tab->onRowButton(0, StartupScheduledConferencesView::DeleteButton);
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(ConferencesTab, CopyPinNeedsAPin) {
    tab->onQKGotConferences(sampleConferences(false));
    tab->m_list->selectRow(1);  // the meeting has no PIN
    EXPECT_FALSE(tab->validatedMenuItem(StartupScheduledConferencesView::CopyPin)->isEnabled());
    tab->m_list->selectRow(0);
    tab->validatedMenuItem(StartupScheduledConferencesView::CopyPin)->trigger();
    EXPECT_EQ(hub.clipboard, "4711");
}

TEST_F(ConferencesTab, AddParticipantsOpensOnceWhenThePrivateConferenceHasTwo) {
    services.calls.clear();
    tab->setShowAddParticipants();
    auto conf = sampleConferences(true);
    // A reference, so that removing one of the three participants changes the conference that is
    // fed. On a copy the tab would still see three.
    auto& people = conf[2]->m_audioConference->m_participants;
    people.pop_back();
    tab->onQKGotConferences(conf);
    EXPECT_TRUE(tab->addParticipantsShown());
    // Neither another feed nor a repeated request may close what is already open.
    tab->onQKGotConferences(conf);
    tab->setShowAddParticipants();
    EXPECT_TRUE(tab->addParticipantsShown());
}

// ---- Web-client tab and the factory ----

TEST_F(ListTab, WebclientRowsOpenTheirLinkAfterAMoment) {
    // The links have to be there before the tab is set up, since its rows are made from them.
    session.links = {{2, "https://pbx/new"}, {1, "https://pbx/list"}};
    StartupWebclientConferencesView tab(deps);
    tab.configure();
    tab.onWindowWillFirstShow();
    EXPECT_EQ(tab.tableGetObjectValueForColumn("name", 0).toString(), ".mnu.conf.confcreate");
    // Opening reports success at once, while the address goes out later: nothing has been asked of
    // the hub yet, and 100 milliseconds on it has.
    EXPECT_TRUE(tab.onListOpenRow(1));
    EXPECT_TRUE(hub.calls.isEmpty());
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(hub.calls, QStringList({"openUrl(https://pbx/list)"}));
    session.logged = false;
    tab.onConnectionLost();
    EXPECT_EQ(tab.tableGetNumberOfRows(), 0);
}

TEST_F(ListTab, FactoryMakesConfiguredTabsByName) {
    for (const char* name :
         {"StartupContactsView", "StartupPresenceView", "StartupRecentsView", "StartupVoicemailsView",
          "StartupRecordingsView", "StartupScheduledConferencesView", "StartupWebclientConferencesView"}) {
        // The tab comes back already configured, which is why it has a title here without any
        // further call. An unknown name gives an empty pointer, as the last line checks.
        auto tab = createTabList(name, deps);
        ASSERT_TRUE(tab) << name;
        EXPECT_FALSE(tab->title().isEmpty()) << name;
    }
    EXPECT_FALSE(createTabList("StartupChatsView", deps));
}

}  // namespace
