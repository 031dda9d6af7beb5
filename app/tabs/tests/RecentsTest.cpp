/*
 * Drives the recent calls tab through chunks of call history, name look-ups on a pool thread,
 * filters, search, deletion and colours. A request gives the tab a new cookie through the
 * session's sink, and a chunk counts when it carries the current one, so the tests stamp their
 * chunks with cookie() at the moment of feeding. A look-up runs in the thread pool and its answer
 * returns through the main loop. The tests therefore wait for the pool first and run the loop
 * afterwards.
 */
#include "app/core/PhoneEngine.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/tests/TabFixture.h"
#include "testing/Contrast.h"

#include <QApplication>
#include <QThreadPool>
#include <atomic>
#include <future>
#include <thread>

namespace {

// Without a time the id serves as one, so a higher id is a newer call: record 3 is listed above
// record 2. Type 2 is a missed call, and type 5 belongs to the queue list.
CallHistoryItemPtr rec(int32_t id, int type, const QString& number, const QString& name = {},
                       int64_t when = 0) {
    auto r = std::make_shared<CallHistoryItem>();
    r->m_idqk = id;
    r->m_type = type;
    r->m_number = number;
    r->m_name = name;
    r->m_datecompare = when ? when : id;
    return r;
}

// Operation 0 starts a new list, 2 continues it and 3 merges into it. The last flag closes the
// sequence, which is when missing names are filled in.
std::shared_ptr<UICallHistoryChunk> chunk(int32_t cookie, int op, bool last,
                                          std::vector<CallHistoryItemPtr> rs) {
    auto c = std::make_shared<UICallHistoryChunk>();
    c->m_mtCookie = cookie;
    c->m_operation = op;
    c->m_bLast = last;
    c->m_records = std::move(rs);
    return c;
}

class RecentsTab : public TabTest {
protected:
    void SetUp() override {
        TabTest::SetUp();
        tab = std::make_unique<StartupRecentsView>(deps);
        // Connected before the tab is configured and shown, because its first request already
        // brings a cookie that the tab must know to accept the answer.
        session.cookieSink = [this](int32_t c) { tab->assignMTCookie(c); };
        tab->configure();
        tab->onWindowWillFirstShow();
    }
    void TearDown() override {
        // A test may have destroyed the tab itself. The pool is emptied before the base is taken
        // down, as a look-up still running could use what the base owns.
        if (tab)
            tab->onWindowWillClose();
        tab.reset();
        QThreadPool::globalInstance()->waitForDone();
        TabTest::TearDown();
    }
    QStringList names() const {
        QStringList out;
        for (int r = 0; r < tab->tableGetNumberOfRows(); ++r)
            out << tab->tableGetObjectValueForColumn("name", r).toString();
        return out;
    }
    int32_t cookie() const { return tab->engine().getMTCookie(); }

    std::unique_ptr<StartupRecentsView> tab;
};

TEST_F(RecentsTab, ChunksOfTheCurrentRequestFillTheListNewestFirst) {
    // Until the first chunk arrives the tab counts as not connected; the chunks below end that
    // state.
    EXPECT_TRUE(tab->isConnectionLost() || tab->engine().connectionLost());
    tab->onCallHistoryChanged(chunk(cookie(), 0, false, {rec(1, 4, "101", "Ann"), rec(2, 3, "102", "Bob")}));
    tab->onCallHistoryChanged(chunk(cookie(), 2, true, {rec(3, 2, "103", "Cid")}));
    EXPECT_EQ(names(), QStringList({"Cid", "Bob", "Ann"}));
    EXPECT_FALSE(tab->engine().connectionLost());
    // Row 0 is the call of type 2, a missed one, and takes the accent colour. The others have no
    // colour of their own and give an invalid value.
    EXPECT_EQ(tab->tableGetTextColourForRow(0).value<QColor>(), TabListBase::accentColour());
    EXPECT_FALSE(tab->tableGetTextColourForRow(1).isValid());
}

TEST_F(RecentsTab, AStaleFirstChunkChangesNothing) {
    const int32_t old = cookie();
    tab->doRefresh(false);
    ASSERT_NE(old, cookie());
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 4, "101", "Ann")}));
    // Accepted, this empty first chunk would wipe the list, and the next one would add "Old". Both
    // carry the cookie from before the refresh.
    tab->onCallHistoryChanged(chunk(old, 0, true, {}));
    tab->onCallHistoryChanged(chunk(old, 2, true, {rec(9, 4, "109", "Old")}));
    EXPECT_EQ(names(), QStringList({"Ann"}));
}

TEST_F(RecentsTab, ASequenceCutShortByANewRequestDoesNotBlockTheReMatch) {
    session.directory["555"] = makeContact(-3, "Zoe", "Ray");
    tab->onCallHistoryChanged(chunk(cookie(), 0, false, {rec(1, 4, "555")}));
    EXPECT_TRUE(tab->engine().chunkInProgress());
    // The open sequence can no longer get its last chunk, since chunks with the former cookie do
    // not count. Waiting for it would hold up the look-up for good.
    tab->assignMTCookie(cookie() + 1);  // the session's own request (a merge after a missed call)
    tab->onMTContactsChanged();
    EXPECT_TRUE(tab->engine().isProgress());
    // The order matters: the worker must finish before its answer can be waiting in the loop. Run
    // the other way round, the loop might find nothing and the row would still show 555.
    QThreadPool::globalInstance()->waitForDone();
    loop.runPending();
    EXPECT_EQ(names(), QStringList({"Zoe Ray"}));
}

TEST_F(RecentsTab, AMergeChunkAddsOnlyNewIds) {
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 4, "101", "Ann"), rec(2, 4, "102", "Bob")}));
    // Record 2 comes in both chunks and stays a single row, so the list grows from two rows to
    // three.
    tab->onCallHistoryChanged(chunk(cookie(), 3, true, {rec(2, 4, "102", "Bob"), rec(5, 4, "105", "Eve")}));
    EXPECT_EQ(names(), QStringList({"Eve", "Bob", "Ann"}));
}

TEST_F(RecentsTab, UnnamedNumbersTakeTheFirstNameSeenAfterTheLastChunk) {
    tab->onCallHistoryChanged(chunk(cookie(), 0, false, {rec(1, 4, "101", "Ann"), rec(2, 4, "101")}));
    EXPECT_EQ(names(), QStringList({"101", "Ann"}));
    // Record 2 takes "Ann" from the first chunk, not the newer "Annie". Until the last chunk it
    // shows its number.
    tab->onCallHistoryChanged(chunk(cookie(), 2, true, {rec(3, 4, "101", "Annie")}));
    EXPECT_EQ(names(), QStringList({"Annie", "Ann", "Ann"}));
}

TEST_F(RecentsTab, ReMatchNamesOffTheMainThreadAndKeepsChunksThatArriveMeanwhile) {
    session.directory["555"] = makeContact(-3, "Zoe", "Ray");
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 4, "555")}));
    tab->onMTContactsChanged();
    EXPECT_TRUE(tab->engine().isProgress());
    // The re-match holds one lock on the hub while it runs, and the lock has to be gone once the
    // answer is applied.
    EXPECT_EQ(hub.locks, 1);
    // A new answer while the re-match runs is applied at once, not dropped.
    tab->onCallHistoryChanged(chunk(cookie(), 3, true, {rec(2, 4, "556", "Max")}));
    EXPECT_EQ(names(), QStringList({"Max", "555"}));
    QThreadPool::globalInstance()->waitForDone();
    loop.runPending();
    EXPECT_FALSE(tab->engine().isProgress());
    EXPECT_EQ(hub.locks, 0);
    EXPECT_EQ(names(), QStringList({"Max", "Zoe Ray"}));
    // The pool thread used the snapshot taken when the re-match began, never the session.
    EXPECT_EQ(session.offMainThread.load(), 0);
}

// The tab closes and goes away while the pool thread is still looking names up: its answer must find nothing
// of the engine (the weak reference to it is made before the job starts) and the session is not held on.
TEST_F(RecentsTab, AReMatchOutlivingTheTabIsDroppedAndReleasesTheSession) {
    std::promise<void> gone;
    // Shared, because the lambda below keeps its own copy, which a plain future does not allow.
    std::shared_future<void> tabGone = gone.get_future().share();
    std::atomic<bool> looking{false};
    session.directory["555"] = makeContact(-3, "Zoe", "Ray");
    // The worker reports that it is inside the look-up and then blocks there until the main thread
    // has destroyed the tab. The flag is taken by reference, which holds because the pool is
    // waited for before this test ends.
    session.duringWorkerLookup = [&looking, tabGone] {
        looking = true;
        tabGone.wait();
    };
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 4, "555")}));
    tab->onMTContactsChanged();
    // Without this wait the tab could be gone before the look-up had begun, and the case in
    // question would not be reached.
    while (!looking)
        std::this_thread::yield();
    // The worker is still blocked at this point, so neither closing nor destroying the tab may
    // wait for it: the signal that frees it is given after both.
    tab->onWindowWillClose();
    EXPECT_EQ(hub.locks, 0) << "closing ends the hold of a re-match whose answer is not wanted";
    tab.reset();
    gone.set_value();
    QThreadPool::globalInstance()->waitForDone();
    loop.runPending();  // the answer reaches no freed engine
    EXPECT_EQ(hub.locks, 0);
}

TEST_F(RecentsTab, RefreshByClickWorksOncePerTwoSeconds) {
    session.calls.clear();
    tab->doRefresh(true);
    tab->doRefresh(true);
    EXPECT_EQ(session.calls.count("cmdGetCallHistory(0)"), 1);
    // The refused click at 1999 milliseconds does not start the wait again, since one millisecond
    // later a click goes through.
    loop.advance(std::chrono::milliseconds(1999));
    tab->doRefresh(true);
    EXPECT_EQ(session.calls.count("cmdGetCallHistory(0)"), 1);
    loop.advance(std::chrono::milliseconds(1));
    tab->doRefresh(true);
    EXPECT_EQ(session.calls.count("cmdGetCallHistory(0)"), 2);
}

TEST_F(RecentsTab, FiltersShareTheCallListAndRequestQueueCallsOnce) {
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 2, "101", "Ann"), rec(2, 4, "102", "Bob")}));
    session.calls.clear();
    tab->onCallHistoryTypeChanged(2);
    EXPECT_EQ(names(), QStringList({"Ann"}));
    tab->onCallHistoryTypeChanged(4);
    EXPECT_EQ(names(), QStringList({"Bob"}));
    EXPECT_EQ(session.calls.count("cmdGetCallHistory(0)"), 0);
    // The queue list is fetched when its filter is first chosen. Coming back to it from another
    // filter sends nothing more, so the count stays at one.
    tab->onCallHistoryTypeChanged(5);
    tab->onQueueCallHistoryChanged(chunk(cookie(), 0, true, {rec(9, 5, "300", "Queue caller")}));
    tab->onCallHistoryTypeChanged(1);
    tab->onCallHistoryTypeChanged(5);
    EXPECT_EQ(session.calls.count("cmdGetCallHistory(0)"), 1);
    EXPECT_EQ(names(), QStringList({"Queue caller"}));
    EXPECT_TRUE(tab->deleteButton()->isHidden());
    EXPECT_EQ(tab->m_list->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(RecentsTab, SearchFindsNameOrNumberInTheFilterAndFollowsNewChunks) {
    tab->onCallHistoryChanged(chunk(cookie(), 0, true,
                                    {rec(1, 2, "101", "Ann Lee"), rec(2, 4, "0301234", "Bob"),
                                     rec(3, 3, "103", "anna berg"), rec(4, 2, "104")}));
    const struct {
        int filter;
        const char* text;
        QStringList shown;
    } cases[] = {
        {1, "ANN", {"anna berg", "Ann Lee"}},  // any case, newest first
        {1, "1234", {"Bob"}},                  // the number
        {2, "ann", {"Ann Lee"}},               // only the missed calls
        {2, "10", {"104", "Ann Lee"}},         // a number without a name shows the number
        {1, "nobody", {}},
    };
    for (const auto& k : cases) {
        // The search of the previous round is still on when the filter changes, so the results
        // must follow both the filter and the new text.
        tab->onCallHistoryTypeChanged(k.filter);
        tab->onSearchBarSearchFor(k.text);
        EXPECT_EQ(shownTexts(*tab, 1), k.shown) << k.filter << " " << k.text;
    }
    // A row of the results is the record itself; new records join the results as they arrive.
    tab->onCallHistoryTypeChanged(1);
    tab->onSearchBarSearchFor("ann");
    EXPECT_EQ(tab->recordAt(0)->m_idqk, 3);
    tab->doRefresh(false);
    // Operation 0 replaces the list during the search: "Hannah" contains the text and joins, while
    // "anna berg" is not in the new answer and goes.
    tab->onCallHistoryChanged(
        chunk(cookie(), 0, true, {rec(5, 4, "105", "Hannah"), rec(1, 2, "101", "Ann Lee")}));
    EXPECT_EQ(shownTexts(*tab, 1), QStringList({"Hannah", "Ann Lee"}));

    // Under the queue filter the queue's name matches too.
    tab->onCallHistoryTypeChanged(5);
    auto queued = rec(9, 5, "300", "Caller");
    queued->m_queueName = "Sales";
    tab->onQueueCallHistoryChanged(chunk(cookie(), 0, true, {queued, rec(10, 5, "301", "Other")}));
    tab->onSearchBarSearchFor("sal");
    EXPECT_EQ(shownTexts(*tab, 1).size(), 1);
    EXPECT_EQ(tab->recordAt(0), queued);
    tab->onConnectionLost();
    EXPECT_FALSE(tab->isSearching());
}

TEST_F(RecentsTab, MissedEventChoosesTheFilter) {
    struct Case {
        int event, missed, abandoned;
        bool seen;
        int filter;
        QString acknowledged;
    };
    // Event 0 decides by the counts, missed calls before abandoned ones, and an abandoned count
    // already seen leaves the filter alone. Events 1 and 2 name their filter directly, even with a
    // count of zero.
    const Case cases[] = {
        {0, 2, -1, false, 2, "onSIPMissedCall(-1)"},
        {0, 0, 3, false, 5, "onAbandonedQueueCall(-1)"},
        {0, 0, 3, true, 1, ""},
        {1, 0, -1, false, 2, "onSIPMissedCall(-1)"},
        {2, 0, -1, false, 5, "onAbandonedQueueCall(-1)"},
    };
    for (const Case& c : cases) {
        // Back to the first filter each time, or the third case could pass or fail on what the
        // second one left behind.
        tab->onCallHistoryTypeChanged(1);
        hub.calls.clear();
        hub.missed = c.missed;
        hub.abandoned = c.abandoned;
        hub.seen = c.seen;
        tab->setMissedEvent(c.event);
        EXPECT_EQ(tab->engine().filter(), c.filter) << c.event << " " << c.missed;
        if (!c.acknowledged.isEmpty()) {
            EXPECT_TRUE(hub.calls.contains(c.acknowledged)) << hub.calls.join(",").toStdString();
        }
    }
}

TEST_F(RecentsTab, QueueMenuLetsANonManagerMarkButNotDelete) {
    tab->onCallHistoryTypeChanged(5);
    auto q = rec(7, 5, "300", "Queue caller");
    q->m_queueNumber = "800";
    q->m_bQueueIsManager = false;
    tab->onQueueCallHistoryChanged(chunk(cookie(), 0, true, {q}));
    tab->m_list->selectRow(0);
    EXPECT_FALSE(tab->validatedMenuItem(StartupRecentsView::DeleteSelected)->isEnabled());
    EXPECT_TRUE(tab->validatedMenuItem(StartupRecentsView::MarkDealt)->isEnabled());
    EXPECT_FALSE(tab->validatedMenuItem(StartupRecentsView::MarkNotDealt)->isEnabled());
    session.calls.clear();
    // Called past the disabled menu entry, deletion still sends nothing. The one command is the
    // status change, made of the record's id, the status and the queue number.
    tab->onMenuDeleteSelected();
    tab->changeQueueCallStatus(2);
    EXPECT_EQ(session.calls, QStringList({"cmdSetQueueCallData(7,2,800)"}));
}

TEST_F(RecentsTab, CallMenuTitlesAndCopy) {
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 4, "101", "Ann"), rec(2, 4, "102", "Bob")}));
    tab->m_list->selectRow(0);
    hub.mode = 1;
    EXPECT_EQ(tab->validatedMenuItem(StartupRecentsView::Call)->text(), ".btn.ch.transfer Bob");
    tab->validatedMenuItem(StartupRecentsView::Copy)->trigger();
    EXPECT_EQ(hub.clipboard, "102");
    tab->m_list->selectAll();
    EXPECT_FALSE(tab->validatedMenuItem(StartupRecentsView::Copy)->isEnabled());
    EXPECT_TRUE(tab->validatedMenuItem(StartupRecentsView::DeleteSelected)->isEnabled());
    tab->onMenuDeleteSelected();
    // The leading 0 deletes the listed ids, newest first as selected; deleting the whole history
    // sends 1 and no ids.
    EXPECT_EQ(session.calls.last(), "cmdDeleteCallHistory(0,2 1)");
}

TEST_F(RecentsTab, FailureAlertsShowThePbxTextLiterally) {
    // The text holds %1 and %s to show that it is not treated as a format. An empty text leaves
    // the message without the colon and line break.
    tab->onQKDeleteHistoryFailed("50% done %1 %s");
    tab->onSetQueueCallStatusFailed(QString());
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, ".ch.cantdel:\r\n50% done %1 %s");
    EXPECT_EQ(alerts[1].message, ".ch.cantsetqstatus");
}

TEST_F(RecentsTab, DeleteAllAsksFirst) {
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 4, "101", "Ann")}));
    tab->validatedMenuItem(StartupRecentsView::DeleteAll)->trigger();
    ASSERT_EQ(alerts.size(), 1u);
    // 1001 declines and 1000 confirms, so the command may appear after the second answer but not
    // after the first.
    tab->alertDidEnd(alerts[0], 1001);
    EXPECT_FALSE(session.calls.contains("cmdDeleteCallHistory(1,)"));
    tab->alertDidEnd(alerts[0], 1000);
    EXPECT_TRUE(session.calls.contains("cmdDeleteCallHistory(1,)"));
}

TEST_F(RecentsTab, TheCheckedFilterStandsOutDarkInTheDarkScheme) {
    PhoneEngine engine;
    engine.m_schemeDark = COLORSCHEME::dark();
    engine.m_schemeLight = COLORSCHEME::light();
    // False sets the colours without telling the tab, which is why it is told by hand on the next
    // line.
    engine.setScheme(0, false);
    tab->onColorSchemeChanged();
    QToolButton* all = tab->filterButton(1);
    ASSERT_TRUE(all->isChecked());
    // Left of the icon, inside the button's frame: the checked fill.
    const QColor fill = all->grab().toImage().pixelColor(3, all->height() / 2);
    const int panel = engine.m_clrPanelBackground.lightness();
    // Lightness runs from 0 to 255. For a panel at 30 the fill may lie between 47 and 125.
    EXPECT_LT(fill.lightness() - panel, 96) << fill.name().toStdString();  // the default fill is near white
    EXPECT_GT(fill.lightness() - panel, 16) << fill.name().toStdString();  // yet visibly not the panel
}

// A missed call's picture is red in both schemes and stands out from its row (the light scheme drew it grey).
TEST_F(RecentsTab, AMissedCallsPictureIsRedAndReadableInBothSchemes) {
    PhoneEngine engine;
    engine.m_schemeDark = COLORSCHEME::dark();
    engine.m_schemeLight = COLORSCHEME::light();
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 2, "101", "Ann")}));
    tab->resize(279, 200);
    for (int scheme : {0, 1}) {
        SCOPED_TRACE(scheme ? "light" : "dark");
        engine.setScheme(scheme, false);
        tab->onColorSchemeChanged();
        tab->reloadTable();
        const QRect cell = tab->m_list->visualRect(tab->m_list->model()->index(0, 0));
        const QImage image = tab->m_list->viewport()->grab(cell).toImage();
        const QColor row = image.pixelColor(0, 0);
        // Starting from the row's own colour makes a cell without a picture fail the check below
        // instead of passing by chance.
        QColor reddest = row;
        // Red less the stronger of the other two: a grey gives 0, while 220, 40, 50 gives 170 and
        // passes the limit of 100.
        const auto redness = [](const QColor& c) { return c.red() - std::max(c.green(), c.blue()); };
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (redness(image.pixelColor(x, y)) > redness(reddest))
                    reddest = image.pixelColor(x, y);
        EXPECT_GT(redness(reddest), 100)
            << reddest.name().toStdString() << " on " << row.name().toStdString();
        EXPECT_GE(testing_colours::contrast(reddest, row), 3.0) << reddest.name().toStdString();
    }
}

// An open tab follows a scheme change at once: its list turns light with the light scheme and dark again.
TEST_F(RecentsTab, AnOpenTabFollowsASchemeChange) {
    PhoneEngine engine;
    engine.m_schemeDark = COLORSCHEME::dark();
    engine.m_schemeLight = COLORSCHEME::light();
    engine.setScheme(0, true);
    tab->onColorSchemeChanged();
    tab->onCallHistoryChanged(chunk(cookie(), 0, true, {rec(1, 2, "101", "Ann"), rec(2, 4, "102", "Bob")}));
    tab->resize(279, 300);
    tab->show();
    QApplication::processEvents();
    // Sampled four pixels above the bottom edge, where two rows in a tab 300 pixels high leave
    // bare background.
    const auto listBackground = [this] {
        QWidget* list = tab->m_list->viewport();
        return list->grab().toImage().pixelColor(list->width() / 2, list->height() - 4);
    };
    for (int scheme : {1, 0}) {
        // True passes the change on to the open tab; nothing else tells it here. The tab starts
        // dark, so light and then dark are both real changes.
        engine.setScheme(scheme, true);
        QApplication::processEvents();
        const QColor c = listBackground();
        if (scheme == 1)
            EXPECT_GT(c.lightness(), 160) << c.name().toStdString();
        else
            EXPECT_LT(c.lightness(), 100) << c.name().toStdString();
    }
}

}  // namespace
