// Call history against the fake PBX: batches, cancellation by a newer request, the party fields, and the
// queue-call texts. The conversions run on the history worker; run these under ThreadSanitizer too.
#include <mutex>
#include <optional>

#include "app/core/ToolsDurations.h"
#include "app/kelvo/QKHistoryConverter.h"
#include "app/kelvo/QKViews.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/UICallHistoryChunk.h"
#include "testing/TestTiming.h"

using namespace Kelvo::Notifications;

namespace {

// Stands in for the recents tab. Each batch is reduced to the numbers the tests compare, while its
// entries are collected in one list across batches. Tests clear both lists before a new request,
// as nothing here does so on its own.
class RecordingRecents : public QKRecentsView {
public:
    struct Batch {
        int32_t cookie = 0;
        // Telling a null batch from one with zero entries matters, because an empty history is
        // announced with a null batch.
        int size = -1;  // -1: null batch
        int operation = -1;
        bool last = false;
    };
    std::vector<Batch> batches;
    std::vector<CallHistoryItemPtr> items;
    // The cookie of the newest request. Batches carry the cookie they were made for, so an
    // outdated one can be recognised.
    int32_t cookie = 0;
    // Lets a test act from inside the delivery of the first batch, for example by sending another
    // request.
    std::function<void()> onFirstBatch;
    QStringList calls;

    void assignMTCookie(int32_t c) override { cookie = c; }
    void onCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) override { add(chunk); }
    // Queue calls and ordinary calls end in the same lists, as a test looks at one kind at a time.
    void onQueueCallHistoryChanged(const std::shared_ptr<UICallHistoryChunk>& chunk) override { add(chunk); }
    void onQKHistoryDeleted() override { calls << "deleted"; }
    void onQKDeleteHistoryFailed(const QString& m) override { calls << "delfail:" + m; }
    void onSetQueueCallStatusFailed(const QString& m) override { calls << "statusfail:" + m; }

private:
    void add(const std::shared_ptr<UICallHistoryChunk>& chunk) {
        if (!chunk) {
            // Recorded with the default values, where size and operation are -1. The hook is not
            // run for it.
            batches.push_back({});
            return;
        }
        batches.push_back(
            {chunk->m_mtCookie, int(chunk->m_records.size()), chunk->m_operation, chunk->m_bLast});
        items.insert(items.end(), chunk->m_records.begin(), chunk->m_records.end());
        // Checked after the batch is stored, so the hook sees it. Batches that arrive later make
        // the size 2 or more, so a request sent by the hook does not trigger it again.
        if (batches.size() == 1 && onFirstBatch) {
            onFirstBatch();
        }
    }
};

// The date is fixed and only the time varies, so durations in the tests follow from the arguments
// alone.
DateTime at(int h, int m, int s) {
    DateTime t;
    t.set_year(2026);
    t.set_month(12);
    t.set_day(14);
    t.set_hour(h);
    t.set_minute(m);
    t.set_second(s);
    return t;
}

// An answer of `records` records with `parties` parties each.
fakepbx::CommandFault historyAnswer(int records, int parties) {
    fakepbx::CommandFault f;
    f.editAnswer = [records, parties](GenericMessage& a) {
        a.Clear();
        a.set_messageid(204);
        auto* h = a.mutable_callhistory();
        // Counts across all records and not per record, so every party in the answer has its own
        // id.
        int id = 0;
        for (int r = 0; r < records; ++r) {
            auto* rec = h->add_records();
            rec->set_dnowner("101");
            rec->set_id(r);
            // Creates the connections even when no party follows, which is what the case of
            // records without parties needs.
            auto* conn = rec->mutable_connections();
            for (int p = 0; p < parties; ++p) {
                auto* party = conn->add_parties();
                party->set_id(id++);
                party->set_partydn("102");
                *party->mutable_starttime() = at(10, 0, 0);
            }
        }
    };
    return f;
}

// Brings the session past its first history request, so a test starts with an idle worker and
// empty lists. The tab and its slot are set before the session starts, so the login's own request
// already finds its receiver.
class HistoryTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        hub.open.insert(QKView::RecentsTab);
        QKViewSlots::instance().recents = &recents;
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        ASSERT_TRUE(pump(
            [&] { return handlers.answers.contains("GetCallHistory:204") && session->refCount() == 1; }));
        // The answer has arrived at this point, but its conversion may still be running. Clearing
        // the lists before it ends would let login entries slip into a test.
        ASSERT_TRUE(finished());
        recents.batches.clear();
        recents.items.clear();
    }
    void TearDown() override {
        // No conversion may hand over after the fixture is gone.
        finished();
        QKViewSlots::instance() = QKViewSlots();
        KelvoTest::TearDown();
    }
    // Waits for the history worker without blocking the main loop: a helper thread does the
    // waiting while this thread keeps serving what the worker posts.
    bool finished() {
        // Written by the helper thread and read by the loop here, so a plain bool would be a data
        // race.
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            kelvo::waitForHistoryWorker();
            done = true;
        });
        // Serve the worker's hand-overs until it is idle (ctest's timeout catches a conversion that hangs).
        Waker waker;
        while (!done) {
            serveOnce();
            loop.advance(std::chrono::milliseconds(10));
        }
        waiter.join();
        // The worker's last batches may have been posted after the loop above last ran (or before it ran at
        // all, when the worker was already idle): they are delivered here, not left for the next test.
        loop.runPending();
        return true;
    }
    // Sends one request answered by `fault` and waits until the conversion is over.
    void request(const fakepbx::CommandFault& fault, bool merge) {
        pbx.setCommandFault(106, fault);
        // Counted before sending, because the login has already made one such request.
        const int before = pbx.countOf(106);
        ASSERT_TRUE(session->cmdGetCallHistory(merge));
        // The command ends when its answer is in. The conversion goes on afterwards on the worker,
        // hence the separate wait below.
        ASSERT_TRUE(pump([&] { return pbx.countOf(106) == before + 1 && session->refCount() == 1; }));
        ASSERT_TRUE(finished());
    }

    RecordingRecents recents;
};

}  // namespace

// Entries are counted per party, not per record. The first batch holds at most 20, so the tab can
// show something quickly, the second fills up to 200 and the following ones take 200 each: 450
// becomes 20, 180, 200 and 50. Operation 0 starts a list, 2 continues it and 3 merges.
TEST_F(HistoryTest, Batches) {
    struct Case {
        const char* what;
        int records, parties;
        bool merge;
        std::vector<int> sizes, operations;
    } cases[] = {
        {"25 parties", 5, 5, false, {20, 5}, {0, 2}},
        {"450 parties", 150, 3, false, {20, 180, 200, 50}, {0, 2, 2, 2}},
        {"merge of 7", 7, 1, true, {7}, {3}},
        {"no records: one null batch", 0, 0, false, {-1}, {-1}},
        {"records without parties: nothing", 3, 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recents.batches.clear();
        request(historyAnswer(c.records, c.parties), c.merge);
        std::vector<int> sizes, operations;
        for (size_t i = 0; i < recents.batches.size(); ++i) {
            const auto& b = recents.batches[i];
            sizes.push_back(b.size);
            operations.push_back(b.operation);
            // A null batch has neither a cookie nor a last flag, so the checks apply to real ones
            // only.
            if (b.size >= 0) {
                EXPECT_EQ(b.cookie, recents.cookie);
                // Exactly the final batch may be marked as last.
                EXPECT_EQ(b.last, i + 1 == recents.batches.size());
            }
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(operations, c.operations);
    }
    // The last case was not a merge, so its request asks for the full 200 records.
    EXPECT_EQ(pbx.requests().back().message->getcallhistory().recordlimit(), 200);
}

TEST_F(HistoryTest, ANewerRequestStopsTheConversion) {
    // The tab asks again as soon as the first batch of 450 entries is in.
    recents.onFirstBatch = [this] {
        // Replaces the large answer before the second request goes out, so that one gets a single
        // record with two parties.
        pbx.setCommandFault(106, historyAnswer(1, 2));
        session->cmdGetCallHistory(false);
    };
    pbx.setCommandFault(106, historyAnswer(150, 3));
    const int32_t before = recents.cookie;
    ASSERT_TRUE(session->cmdGetCallHistory(false));
    // The cookie is already assigned when the command returns, before any answer. That is how a
    // newer request can outdate a running conversion.
    const int32_t first = recents.cookie;
    EXPECT_GT(first, before);
    ASSERT_TRUE(pump([&] { return recents.batches.size() >= 2 && session->refCount() == 1; }));
    ASSERT_TRUE(finished());
    // Exactly two: the other 430 entries of the first request must not arrive, neither before nor
    // after the new batch.
    ASSERT_EQ(recents.batches.size(), 2u);
    EXPECT_EQ(recents.batches[0].cookie, first);
    EXPECT_EQ(recents.batches[0].size, 20);
    // Each request takes the next cookie, so the second batch can be traced to the second request.
    EXPECT_EQ(recents.batches[1].cookie, first + 1);
    EXPECT_EQ(recents.batches[1].size, 2);
    EXPECT_TRUE(recents.batches[1].last);
}

// The main thread may wait for the history worker (shut-down does): the worker must never wait for it in
// turn.
TEST_F(HistoryTest, TheMainThreadCanWaitForAConversion) {
    pbx.setCommandFault(106, historyAnswer(150, 3));
    const int before = pbx.countOf(106);
    ASSERT_TRUE(session->cmdGetCallHistory(false));
    ASSERT_TRUE(pump([&] { return pbx.countOf(106) == before + 1 && session->refCount() == 1; }));
    // Blocks this thread on purpose, without serving the loop. If the worker waited for a batch to
    // be taken, both would stand still and the wait would run into its time limit.
    EXPECT_TRUE(kelvo::historyWorker().waitForDone(qp::test::msecs(qp::test::kStepBound)))
        << "the worker waits for the blocked main thread";
    // The batches were only posted while the thread was blocked, and this delivers them. The sizes
    // must be the same as in an undisturbed run.
    ASSERT_TRUE(finished());
    std::vector<int> sizes;
    for (const auto& b : recents.batches) {
        sizes.push_back(b.size);
    }
    EXPECT_EQ(sizes, (std::vector<int>{20, 180, 200, 50}));
}

TEST_F(HistoryTest, PartyFields) {
    fakepbx::CommandFault f;
    f.editAnswer = [](GenericMessage& a) {
        a.Clear();
        a.set_messageid(204);
        auto* rec = a.mutable_callhistory()->add_records();
        rec->set_dnowner("101");
        rec->set_id(1);
        auto* external = rec->mutable_connections()->add_parties();
        external->set_id(1);
        external->set_partydn("10000");
        // For an external line the party's own number is just the line, so the list has to show
        // the caller id instead.
        external->set_partydntype(DnExternalLine);
        external->set_partycallerid("+4930123");
        // The name arrives with percent-encoded quotes and must be decoded before it is shown.
        external->set_partydnname("%22Big%22 Corp");
        external->set_calltype(CallHistoryType(1));
        *external->mutable_starttime() = at(10, 0, 0);
        *external->mutable_connectedat() = at(10, 0, 5);
        *external->mutable_endedat() = at(10, 1, 5);
        auto* missed = rec->mutable_connections()->add_parties();
        missed->set_id(2);
        // Starts with the conference extension that is set below. It has no connected time, so the
        // 30 seconds between start and end are not a call duration.
        missed->set_partydn("700**101");
        *missed->mutable_starttime() = at(11, 0, 0);
        *missed->mutable_endedat() = at(11, 0, 30);
    };
    // Must be known before the conversion runs, as the pseudo-contact's name depends on it.
    session->setConferenceExtension("700");
    request(f, false);
    ASSERT_EQ(recents.items.size(), 2u);
    EXPECT_EQ(recents.items[0]->m_number, "+4930123");
    EXPECT_EQ(recents.items[0]->m_name, "\"Big\" Corp");
    EXPECT_EQ(recents.items[0]->m_duration, 65);  // from the start, not from the answer
    EXPECT_EQ(recents.items[0]->m_type, 2);
    EXPECT_EQ(recents.items[1]->m_duration, 0);  // never answered: no duration
    EXPECT_TRUE(recents.items[1]->m_strDuration.isEmpty());
    EXPECT_EQ(recents.items[1]->m_name, ".etype.conference");  // the private conference's pseudo-contact
    EXPECT_EQ(recents.items[1]->m_type, 1);
}

namespace {

// The party id is ten times the record id, so a test can tell which of the two the list uses:
// record 7 appears as 70. The start minute is the id, which makes higher ids newer. Start to end
// is 62 seconds, 60 of them after the answer.
fakepbx::HistoryRecord historyRecord(int id, const char* owner, const char* number, int callType) {
    fakepbx::HistoryParty p;
    p.id = id * 10;
    p.number = number;
    p.callType = callType;
    p.start = QDateTime(QDate(2026, 12, 14), QTime(9, id), Qt::UTC);
    p.connected = p.start.addSecs(2);
    p.ended = p.start.addSecs(62);
    return {id, owner, {p}};
}

// Searches from the newest request backwards, since other commands may have been sent in between.
// If there is none, an empty message is returned and its getters give defaults, so a test fails on
// a comparison and does not crash.
const GenericMessage& lastRequest(const fakepbx::FakePbx& pbx, int id) {
    static const GenericMessage none;
    for (auto it = pbx.requests().rbegin(); it != pbx.requests().rend(); ++it) {
        if (it->messageId == id && it->message) {
            return *it->message;
        }
    }
    return none;
}

}  // namespace

// The fake PBX's own records: the pages it answers, and what deleting does to them.
TEST_F(HistoryTest, TheRecordsOfThePbxReachTheListAndDeletingThemShows) {
    auto& history = pbx.state().callHistory;
    // Filled from the highest id down, so the newest call comes first, as the list is expected to
    // show it.
    for (int id = 7; id >= 1; --id) {
        // Odd ids are internal calls and even ids external ones, so the first entry, record 7, has
        // the number "102".
        history.push_back(historyRecord(id, "101", id % 2 ? "102" : "+4930123456", 3));
    }
    history.push_back(historyRecord(8, "102", "101", 2));  // another user's: never shown to 101
    auto ids = [&] {
        std::vector<int> out;
        for (const auto& item : recents.items) {
            out.push_back(item->m_idqk);
        }
        return out;
    };
    // Clears the lists and loads them anew. A failing ASSERT in here leaves only this lambda, and
    // the test goes on to its next check.
    auto fetch = [&](bool merge) {
        recents.batches.clear();
        recents.items.clear();
        const int before = pbx.countOf(106);
        ASSERT_TRUE(session->cmdGetCallHistory(merge));
        ASSERT_TRUE(pump([&] { return pbx.countOf(106) == before + 1 && session->refCount() == 1; }));
        ASSERT_TRUE(finished());
    };

    fetch(false);
    const RequestCallHistory& full = lastRequest(pbx, 106).getcallhistory();
    EXPECT_EQ(full.calltype(), HistoryAllCalls);
    EXPECT_EQ(full.dnowner(), "101");
    EXPECT_EQ(full.recordlimit(), 200);
    EXPECT_EQ(full.recordoffset(), 0);
    // These are party ids. Record 8 belongs to extension 102 and must be missing.
    EXPECT_EQ(ids(), (std::vector<int>{70, 60, 50, 40, 30, 20, 10}));
    ASSERT_FALSE(recents.items.empty());
    EXPECT_EQ(recents.items[0]->m_number, "102");
    EXPECT_EQ(recents.items[0]->m_type, 3);
    EXPECT_EQ(recents.items[0]->m_duration, 62);

    // A merge asks for the five newest, handed over in one batch.
    fetch(true);
    EXPECT_EQ(lastRequest(pbx, 106).getcallhistory().recordlimit(), 5);
    // Parties 20 and 10 fall off, because five records with one party each are all that was asked
    // for.
    EXPECT_EQ(ids(), (std::vector<int>{70, 60, 50, 40, 30}));
    ASSERT_EQ(recents.batches.size(), 1u);
    EXPECT_EQ(recents.batches[0].operation, 3);

    // The deletions add up from case to case. An unknown id next to a known one does no harm: 30
    // and 99 together succeed, while 99 alone is refused and leaves the list as it was.
    struct Case {
        const char* what;
        bool all;
        std::vector<int32_t> ids;
        QString outcome;
        std::vector<int> left;
    } const cases[] = {
        {"listed entries", false, {30, 99}, "deleted", {70, 60, 50, 40, 20, 10}},
        {"nothing known", false, {99}, "delfail:No such history entry", {70, 60, 50, 40, 20, 10}},
        {"all of them", true, {}, "deleted", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recents.calls.clear();
        ASSERT_TRUE(session->cmdDeleteCallHistory(c.all, c.ids));
        ASSERT_TRUE(pump([&] { return !recents.calls.isEmpty() && session->refCount() == 1; }));
        const RequestDeleteCallHistory& del = lastRequest(pbx, 148).deletecallhistory();
        EXPECT_EQ(del.type(), c.all ? DeleteAllHistory : DeleteListedHistory);
        // When everything is deleted the id list stays empty and the type alone says so.
        EXPECT_EQ(std::vector<int32_t>(del.idlist().begin(), del.idlist().end()), c.ids);
        EXPECT_FALSE(del.has_startfrom());
        EXPECT_EQ(recents.calls, QStringList{c.outcome});
        // The outcome heard by the view is not enough. Loading the list again shows what the PBX
        // really kept.
        fetch(false);
        EXPECT_EQ(ids(), c.left);
    }
    // An empty history is one empty batch; the other user's record is still there.
    ASSERT_EQ(recents.batches.size(), 1u);
    // Size -1 is the null batch, the form in which an empty history reaches the tab.
    EXPECT_EQ(recents.batches[0].size, -1);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].owner, "102");
}

TEST_F(HistoryTest, QueueCallsOfThePbxAndTheirMarks) {
    // Switches the same history command over to queue calls, so 145 is sent in place of 106.
    hub.queueHistory = true;
    auto& calls = pbx.state().queueCalls;
    calls.push_back({31, "800", "+4940654321", "Dora Eck",
                     QDateTime(QDate(2026, 12, 14), QTime(8, 30), Qt::UTC), "00:01:05.5000000", 0, true,
                     true});
    // Has no number, no start time and only a name. The entry is still listed, with a placeholder
    // for the number.
    calls.push_back({32, "800", "", "Withheld", {}, "00:00:09", 0, true, false});
    calls.push_back({33, "800", "102", "", {}, {}, 0, false, false});  // hidden before
    // Waits for a batch to arrive and then for the worker. The first condition is only meaningful
    // if the list was cleared beforehand, which is what the next helper is for.
    auto fetched = [&] {
        return pump([&] { return !recents.batches.empty() && session->refCount() == 1; }) && finished();
    };
    auto fresh = [&] {
        recents.batches.clear();
        recents.items.clear();
    };

    fresh();
    ASSERT_TRUE(session->cmdGetCallHistory(false));
    ASSERT_TRUE(fetched());
    const RequestQueueCalls& req = lastRequest(pbx, 145).getqueuecalls();
    EXPECT_FALSE(req.has_timestart());
    EXPECT_EQ(req.recordlimit(), 200);
    EXPECT_EQ(req.recordoffset(), 0);
    EXPECT_EQ(pbx.countOf(106), 1);  // only the first-login request
    // Two of three: the hidden call 33 is left out.
    ASSERT_EQ(recents.items.size(), 2u);
    const CallHistoryItem& first = *recents.items[0];
    EXPECT_EQ(first.m_idqk, 31);
    EXPECT_EQ(first.m_type, 5);
    EXPECT_EQ(first.m_number, "+4940654321");
    EXPECT_EQ(first.m_name, "Dora Eck");
    EXPECT_EQ(first.m_queueNumber, "800");
    // The polling time 00:01:05.5000000 is rounded up to 66 seconds.
    EXPECT_EQ(first.m_strDuration, tools::stringFormatDuration(66, true));
    EXPECT_TRUE(first.m_bQueueIsManager);
    EXPECT_FALSE(first.m_strStartTime.isEmpty());
    EXPECT_EQ(recents.items[1]->m_number, ".number.unavailable");
    EXPECT_EQ(recents.items[1]->m_name, "Withheld");

    // Each accepted mark reloads the list; a refused one reaches the tab with the PBX's reason.
    struct Case {
        const char* what;
        int32_t id;
        int status;
        std::optional<bool> visible;
        std::optional<int> deal;
        QStringList failures;
        std::vector<std::pair<int, int>> rows;  // id, dealt status
    } const cases[] = {
        {"being dealt with", 32, 1, std::nullopt, 1, {}, {{31, 0}, {32, 1}}},
        {"status 7 is not dealt with", 32, 7, std::nullopt, 0, {}, {{31, 0}, {32, 0}}},
        {"hidden", 31, 3, false, std::nullopt, {}, {{32, 0}}},
        {"unknown call", 99, 2, std::nullopt, 2, {"statusfail:No such queue call"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the command, since an accepted mark reloads the list by itself and
        // its batch must not be cleared.
        fresh();
        recents.calls.clear();
        const int before = pbx.countOf(147);
        ASSERT_TRUE(session->cmdSetQueueCallData(c.id, c.status, QStringLiteral("800")));
        ASSERT_TRUE(pump([&] { return pbx.countOf(147) == before + 1 && session->refCount() == 1; }));
        const RequestSetQueueCallData& mark = lastRequest(pbx, 147).setqueuecalldata();
        EXPECT_EQ(mark.id(), c.id);
        EXPECT_EQ(mark.queuenumber(), "800");
        EXPECT_EQ(mark.has_isvisible(), c.visible.has_value());
        EXPECT_EQ(mark.has_dealstatus(), c.deal.has_value());
        if (c.deal) {
            EXPECT_EQ(int(mark.dealstatus()), *c.deal);
        }
        if (!c.failures.isEmpty()) {
            ASSERT_TRUE(pump([&] { return !recents.calls.isEmpty(); }));
            EXPECT_EQ(recents.calls, c.failures);
            // A refused mark causes no reload, so waiting for a batch here would time out.
            continue;
        }
        ASSERT_TRUE(fetched());
        std::vector<std::pair<int, int>> rows;
        for (const auto& item : recents.items) {
            rows.emplace_back(item->m_idqk, item->m_nQueueDealtStatus);
        }
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}

// A fraction of seven digits is rounded: .5000000 goes up to 66 and .4999999 stays at 65. The
// short form .5 is not rounded and gives 65. An empty text and a bare "0" both count as no time.
TEST(HistoryConversions, PollingSeconds) {
    const std::pair<const char*, int> cases[] = {
        {"00:01:05.5000000", 66},
        {"00:01:05.4999999", 65},
        {"00:01:05.5", 65},
        {"01:00:00", 3600},
        {"", 0},
        {"0", 0},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(kelvo::pollingSeconds(text), seconds) << text;
    }
}

// The abandoned-calls count: polled on every third session tick while wanted, one request at a time.
class AbandonedCountTest : public KelvoTest {
protected:
    // Ends with a count wanted but not yet requested, which is the starting point the tests below
    // rely on. The flag is checked here so that a change in the login shows up at once.
    void SetUp() override {
        KelvoTest::SetUp();
        pbx.state().abandonedQueueCalls = 3;
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        // The first-login burst wants a count.
        ASSERT_TRUE(pump([&] { return handlers.answers.contains("GetExtensions:206"); }));
        ASSERT_TRUE(session->abandonedCountWanted());
    }
    // Three session ticks (3.6 s) and the listener's delay on the fake clock.
    void abandonedTick() {
        // The calls stand in for the timer. Three of them bring the session to its next polling
        // round, provided the previous rounds were complete.
        for (int i = 0; i < 3; ++i) {
            session->onTimer();
        }
        loop.advance(std::chrono::milliseconds(150));
    }
    // Takes the total number of count requests since the test began, not the number of new ones.
    bool countsSettle(int requests) {
        return pump([&] { return pbx.countOf(146) == requests && session->refCount() == 1; });
    }
};

TEST_F(AbandonedCountTest, FetchedOnTheThirdTickWhileWanted) {
    // Two ticks are one short of a polling round. The tick further down completes it.
    session->onTimer();
    session->onTimer();
    loop.advance(std::chrono::milliseconds(150));
    serve(50);
    EXPECT_EQ(pbx.countOf(146), 0);  // not before the third tick
    session->onTimer();
    loop.advance(std::chrono::milliseconds(150));
    ASSERT_TRUE(countsSettle(1));
    // The count is passed to the hub separately, so it gets its own wait after the command has
    // ended.
    ASSERT_TRUE(pump([&] { return !hub.abandoned.empty(); }));
    EXPECT_EQ(hub.abandoned, std::vector<int>{3});
    EXPECT_TRUE(logContains(QStringLiteral("KLD: [000]HTTP got notified having 3 abandoned queue calls")));
    EXPECT_TRUE(requested().contains(QStringLiteral("GetAbandonedQueueCallsCount")));
    const auto& req = pbx.requests().back();
    ASSERT_TRUE(req.message);
    EXPECT_TRUE(req.message->has_getqueuecallscount());
    EXPECT_FALSE(req.message->getqueuecallscount().has_timestart());

    // Not wanted any more: later ticks ask nothing until a trigger.
    abandonedTick();
    serve(50);
    EXPECT_EQ(pbx.countOf(146), 1);
    // The trigger only notes the wish. The request itself goes out with the next polling round.
    EXPECT_TRUE(session->cmdTriggerGetAbandonedQueueCallsCount());
    pbx.state().abandonedQueueCalls = 0;
    abandonedTick();
    ASSERT_TRUE(countsSettle(2));
    // Zero is reported as well, so the display can go back from 3 to nothing.
    ASSERT_TRUE(pump([&] { return hub.abandoned.size() == 2; }));
    EXPECT_EQ(hub.abandoned.back(), 0);
}

// A second wish is raised while the first request is still waiting for its slow answer. The round
// that finds it uses the wish up without sending anything.
TEST_F(AbandonedCountTest, AWantedCountFindingOneUnderWayIsDropped) {
    fakepbx::CommandFault slow;
    slow.delayMs = 300;  // real time: the fake answers later
    pbx.setCommandFault(146, slow);
    abandonedTick();
    // Only the request is awaited here, not the answer, so the command is certain to be under way.
    ASSERT_TRUE(pump([&] { return pbx.countOf(146) == 1; }));
    EXPECT_TRUE(session->cmdTriggerGetAbandonedQueueCallsCount());
    abandonedTick();
    EXPECT_FALSE(session->abandonedCountWanted());  // dropped, not deferred
    ASSERT_TRUE(pump([&] { return hub.abandoned.size() == 1 && session->refCount() == 1; }));
    // One more round after the answer, to show that the dropped wish does not come back later.
    abandonedTick();
    serve(50);
    EXPECT_EQ(pbx.countOf(146), 1);
    // The way is free again once the command is gone.
    EXPECT_TRUE(session->cmdTriggerGetAbandonedQueueCallsCount());
    abandonedTick();
    EXPECT_TRUE(countsSettle(2));
}

// In each case the request is sent and answered, but nothing may reach the hub. Zero is a valid
// count, so a missing one must not be read as zero.
TEST_F(AbandonedCountTest, AnswersWithoutAUsableCountAreIgnored) {
    struct Case {
        const char* what;
        std::function<void(GenericMessage&)> edit;
    } const cases[] = {
        {"negative count", [](GenericMessage& a) { a.mutable_callhistorycount()->set_count(-1); }},
        {"acknowledge instead",
         [](GenericMessage& a) {
             a.Clear();
             a.set_messageid(207);
             a.mutable_acknowledge()->set_success(true);
         }},
        {"count missing", [](GenericMessage& a) { a.mutable_callhistorycount()->clear_count(); }},
    };
    // Grows by one per case, as the PBX counts requests over the whole test.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakepbx::CommandFault f;
        f.editAnswer = c.edit;
        pbx.setCommandFault(146, f);
        session->cmdTriggerGetAbandonedQueueCallsCount();
        abandonedTick();
        ASSERT_TRUE(countsSettle(++sent));
        // Gives a wrongly accepted count time to reach the hub before the list is checked.
        serve(20);
        EXPECT_TRUE(hub.abandoned.empty());
    }
}

TEST_F(AbandonedCountTest, ASetQueueCallDataAnswerWantsACount) {
    abandonedTick();
    ASSERT_TRUE(countsSettle(1));
    // The wish from the login is used up at this point, so a raised flag at the end can only come
    // from the command below.
    ASSERT_FALSE(session->abandonedCountWanted());
    hub.open.insert(QKView::RecentsTab);  // queue-call statuses are set from the recents tab
    ASSERT_TRUE(session->cmdSetQueueCallData(7, 1, QStringLiteral("800")));
    ASSERT_TRUE(pump([&] { return pbx.countOf(147) == 1 && session->refCount() == 1; }));
    EXPECT_TRUE(session->abandonedCountWanted());
}
