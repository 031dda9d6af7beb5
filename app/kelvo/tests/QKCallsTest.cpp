// Call legs and call control: the leg mirror (own legs, others' legs, queries, aging, group deletion), the
// request bytes of every call-control and recording request, and what their answers change.
#include "app/kelvo/ActiveCall.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;
using namespace Kelvo::Notifications;
using fakepbx::CommandFault;

namespace {

// One row of a test record. A negative number or a null pointer leaves the protobuf field unset,
// so a test can tell a field that was not sent from one sent as 0 or as an empty string.
struct Leg {
    int id;
    int action;
    int state = -1;               // -1: not sent
    const char* other = nullptr;  // OtherPartyCallerId
    int callId = -1;
};

// The record and each leg in it carry separate actions. `legs({{1, Deleted}})` is a full-update
// record that deletes leg 1, while `legs({{1, Deleted}}, Deleted)` marks the record itself as
// deleted as well.
LocalConnections legs(std::initializer_list<Leg> list, int action = FullUpdate) {
    LocalConnections rec;
    rec.set_action(ActionType(action));
    for (const Leg& l : list) {
        auto* c = rec.add_items();
        c->set_action(ActionType(l.action));
        c->set_id(l.id);
        if (l.state >= 0)
            c->set_state(LocalConnectionState(l.state));
        if (l.other)
            c->set_otherpartycallerid(l.other);
        if (l.callId >= 0)
            c->set_callid(l.callId);
    }
    return rec;
}

// Here `action` goes to the leg, not to the record as in `legs()`; the record stays a full update.
// A null `tag` leaves the field out, whereas "" sends an empty one. `recording` has three values:
// -1 is not sent, 0 is sent as false, and 1 is sent as true.
LocalConnections ownLeg(int id, const char* tag, int recording = -1, int action = FullUpdate) {
    LocalConnections rec;
    rec.set_action(FullUpdate);
    auto* c = rec.add_items();
    c->set_action(ActionType(action));
    c->set_id(id);
    if (tag)
        c->set_tagqor(tag);
    if (recording >= 0)
        c->set_recording(recording != 0);
    return rec;
}

// Keeps what the session reports in order of arrival, so the tests can check both the number and
// the content of the reports. Both lists grow until a test clears them.
class CallsHub : public FakeHub {
public:
    struct Failure {
        bool fromActiveCalls;
        QString error;
        QString op;
    };
    std::vector<Failure> failures;
    std::vector<QKCallRecordSet> recordSets;
    void onQKActiveCallCmdFailed(bool from, const QString& error, const QString& op) override {
        failures.push_back({from, error, op});
    }
    void onQKCallRecordSet(const QKCallRecordSet& set) override { recordSets.push_back(set); }
};

}  // namespace

class KelvoCallsTest : public KelvoTest {
protected:
    // The hub is set after the base set-up, so that this one is in force when the test body
    // starts.
    void SetUp() override {
        KelvoTest::SetUp();
        QKHub::setInstance(&calls);
    }

    CallsHub calls;
};

// The session is never logged in; records are handed straight to it. Leg id 1 is used twice, with
// queue -2 and with queue 800, and must give two separate entries.
TEST_F(KelvoCallsTest, OthersLegsAreKeyedByLegQueueAndAgent) {
    QKSession s(-1);
    // An update for a leg that is not in the list creates nothing. A leg has to enter with a full
    // update, as in the next call.
    EXPECT_EQ(s.onGotLocalConnections(nullptr, legs({{1, Updated, LegConnected}}), -2, -2), 0);
    EXPECT_TRUE(s.activeCalls().empty());
    EXPECT_EQ(s.onGotLocalConnections(nullptr, legs({{1, FullUpdate, LegConnected}}), -2, -2), 1);
    // The return value leaves the ringing leg out: the connected leg gave 1 above, the ringing one
    // gives 0 and is counted through this out parameter instead.
    int waiting = -1;
    EXPECT_EQ(s.onGotLocalConnections(nullptr, legs({{1, FullUpdate, LegRinging}}), 800, -2, &waiting), 0);
    EXPECT_EQ(waiting, 1);
    ASSERT_EQ(s.activeCalls().size(), 2u);
    EXPECT_EQ(s.activeCalls()[1]->m_queue, 800);

    // A container deletion removes nothing here; a leg deletion removes only its key.
    s.onGotLocalConnections(nullptr, legs({{1, Deleted}}, Deleted), -2, -2);
    EXPECT_EQ(s.activeCalls().size(), 2u);
    // Same leg id, but the key holds queue -2, so the entry for leg 1 in queue 800 must survive.
    s.onGotLocalConnections(nullptr, legs({{1, Deleted}}), -2, -2);
    ASSERT_EQ(s.activeCalls().size(), 1u);
    EXPECT_EQ(s.activeCalls()[0]->m_queue, 800);
}

TEST_F(KelvoCallsTest, DiallingLegKeepsItsOtherParty) {
    QKSession s(-1);
    s.onGotLocalConnections(nullptr, legs({{4, FullUpdate, LegDialing, "0301"}}), -2, -2);
    // The leg is still dialling when this update arrives, so the new state is taken but 0302 is
    // not: the number that was dialled stays.
    s.onGotLocalConnections(nullptr, legs({{4, Updated, LegConnected, "0302"}}), -2, -2);
    ASSERT_EQ(s.activeCalls().size(), 1u);
    EXPECT_EQ(s.activeCalls()[0]->m_othernumber, "0301");
    EXPECT_EQ(s.activeCalls()[0]->m_state, int(LegConnected));
    // The leg is now connected, so the same kind of update does replace the number. The update
    // sends no state, which shows that the stored state decides and not the one in the record.
    s.onGotLocalConnections(nullptr, legs({{4, Updated, -1, "0303"}}), -2, -2);
    EXPECT_EQ(s.activeCalls()[0]->m_othernumber, "0303");
}

// Of the four legs, leg 2 is left out because it is connected, and leg 3 because leg 1 already
// stands for call 50. That leaves leg 1 for call 50 and leg 4 for call 60.
TEST_F(KelvoCallsTest, RingingLegsOfAPresenceItem) {
    QKSession s(-1);
    auto item = std::make_shared<PresenceItem>();
    item->contactid = 102;
    s.onGotLocalConnections(item,
                            legs({{1, FullUpdate, LegRinging, nullptr, 50},
                                  {2, FullUpdate, LegConnected, nullptr, 50},
                                  {3, FullUpdate, LegRinging, nullptr, 50},
                                  {4, FullUpdate, LegRinging, nullptr, 60}}),
                            -2, -2);
    std::vector<ActiveCallPtr> out;
    EXPECT_TRUE(s.getActiveCallsForPresenceItem(*item, out));
    ASSERT_EQ(out.size(), 2u);  // one leg per call, ringing only
    EXPECT_EQ(out[0]->m_id, 1);
    EXPECT_EQ(out[1]->m_id, 4);
    // The lookup by call takes legs in any state, so it finds 1, 2 and 3. `out` still held two
    // entries; a size of 3 and not 5 shows that it is refilled and not appended to.
    s.getActiveCallsByCallid(50, out);
    EXPECT_EQ(out.size(), 3u);
}

// Leg 1 belongs to an item of group 3, leg 2 to an item of group 4, and leg 3 has no item at all,
// just a queue. Deleting group 3 must take leg 1 alone, and a leg without an item must not be
// mistaken for a member.
TEST_F(KelvoCallsTest, DeletingALocalGroupDropsOnlyItsLegs) {
    QKSession s(-1);
    auto bridge = std::make_shared<NSBridge>();
    bridge->m_bLocal = true;
    auto sales = PresenceGroup::create();
    sales->groupid = 3;
    auto support = PresenceGroup::create();
    support->groupid = 4;
    auto a = std::make_shared<PresenceItem>();
    a->group = sales;
    auto b = std::make_shared<PresenceItem>();
    b->group = support;
    s.onGotLocalConnections(a, legs({{1, FullUpdate, LegConnected}}), -2, -2);
    s.onGotLocalConnections(b, legs({{2, FullUpdate, LegConnected}}), -2, -2);
    s.onGotLocalConnections(nullptr, legs({{3, FullUpdate, LegConnected}}), 800, -2);
    s.onLocalGroupDeleted(bridge, 3);
    ASSERT_EQ(s.activeCalls().size(), 2u);
    EXPECT_EQ(s.activeCalls()[0]->m_id, 2);
    EXPECT_EQ(s.activeCalls()[1]->m_id, 3);
}

// With a limit of 60 s, leg 1 is last heard of at 0 s and leg 2 at 40 s. At 80 s leg 1 has been
// silent for 80 s and goes, while leg 2 has been silent for 40 s and stays.
TEST_F(KelvoCallsTest, LegsWithoutRecordsAgeOut) {
    QKTimings t;
    t.legSilenceLimit = 60s;
    QKTimings::setCurrent(t);
    QKSession s(-1);
    s.onGotLocalConnections(nullptr, legs({{1, FullUpdate, LegConnected}}), -2, -2);
    loop.advance(40s);
    s.onGotLocalConnections(nullptr, legs({{2, FullUpdate, LegConnected}}), -2, -2);
    loop.advance(40s);
    // The list is checked after a further record has come in, not after time alone has passed.
    s.onGotLocalConnections(nullptr, legs({{2, Updated, LegConnected}}), -2, -2);
    ASSERT_EQ(s.activeCalls().size(), 1u);
    EXPECT_EQ(s.activeCalls()[0]->m_id, 2);
}

TEST_F(KelvoCallsTest, OwnLegsReportRecordingOnceTagged) {
    QKSession s(-1);
    s.onGotMyLocalConnections(ownLeg(7, nullptr, 1));  // no tag yet: stored silently
    s.onGotMyLocalConnections(ownLeg(7, "", -1));      // an empty tag changes nothing
    // The clock moves on before the check, so that a report delivered with a delay would be seen
    // too and the empty list means something.
    loop.advance(200ms);
    EXPECT_TRUE(calls.recordSets.empty());
    // This record carries the tag but no recording flag. The report must therefore use the flag
    // stored from the first, untagged record, which is why true is expected below.
    s.onGotMyLocalConnections(ownLeg(7, "tag-7", -1));
    loop.advance(200ms);
    ASSERT_EQ(calls.recordSets.size(), 1u);
    EXPECT_EQ(calls.recordSets[0].m_callId, 7);
    EXPECT_TRUE(calls.recordSets[0].m_bRecording);
    EXPECT_EQ(s.getLocalConnectionTagQor(7), "tag-7");
    EXPECT_EQ(s.getLocalConnectionByTagQor(QStringLiteral("tag-7")), 7);
    // A tag that no leg carries gives -1, so callers can tell it from a leg id.
    EXPECT_EQ(s.getLocalConnectionByTagQor(QStringLiteral("other")), -1);

    // Own legs and others' legs are kept apart. Leg 9 is added so that the deletion of all own
    // legs below has something it must leave alone.
    s.onGotLocalConnections(nullptr, legs({{9, FullUpdate, LegConnected}}), -2, -2);
    LocalConnections all;
    all.set_action(Deleted);
    // Unlike a deleted record of others' legs, a deleted record of own legs clears them: the tag
    // of leg 7 is gone afterwards.
    s.onGotMyLocalConnections(all);
    EXPECT_TRUE(s.getLocalConnectionTagQor(7).isNull());
    EXPECT_EQ(s.activeCalls().size(), 1u);
}

TEST_F(KelvoCallsTest, CallControlRequestFields) {
    startQuiet();
    // The recording commands name a leg by its tag, so the session must know leg 21 and its tag
    // before those rows can run.
    session->onGotMyLocalConnections(ownLeg(21, "qor-21"));
    // `run` issues the command and returns whether it was accepted, `id` is the message id the
    // request must carry, and `check` looks at the fields of that request.
    struct Case {
        const char* name;
        std::function<bool(QKSession&)> run;
        int id;
        std::function<void(const GenericMessage&)> check;
    } cases[] = {
        {"pickup", [](QKSession& s) { return s.cmdCallPickup(11); }, 117,
         [](const GenericMessage& m) { EXPECT_EQ(m.pickupcall().localconnectionid(), 11); }},
        {"drop", [](QKSession& s) { return s.cmdCallDrop(12, "op", true); }, 115,
         [](const GenericMessage& m) {
             EXPECT_EQ(m.dropcall().localconnectionid(), 12);
             // Presence is checked apart from the value: the false must really be sent, because an
             // unset field would read as false too.
             EXPECT_TRUE(m.dropcall().has_islocal() && !m.dropcall().islocal());
         }},
        {"barge in", [](QKSession& s) { return s.cmdCallBargeIn(13, 1, "op", true); }, 123,
         [](const GenericMessage& m) { EXPECT_EQ(m.bargeincall().mode(), BargeInJoin); }},
        {"whisper", [](QKSession& s) { return s.cmdCallBargeIn(13, 2, "op", true); }, 123,
         [](const GenericMessage& m) { EXPECT_EQ(m.bargeincall().mode(), BargeInWhisper); }},
        {"listen", [](QKSession& s) { return s.cmdCallBargeIn(13, 3, "op", true); }, 123,
         [](const GenericMessage& m) { EXPECT_EQ(m.bargeincall().mode(), BargeInListen); }},
        {"transfer without destination", [](QKSession& s) { return s.cmdCallTransfer(14, QString()); }, 118,
         [](const GenericMessage& m) {
             // A null destination still goes out as an empty string and is not left off.
             EXPECT_TRUE(m.transfercall().has_destination());
             EXPECT_EQ(m.transfercall().destination(), "");
             EXPECT_FALSE(m.transfercall().islocal());
         }},
        {"divert to voicemail", [](QKSession& s) { return s.cmdCallDivert(15, QString(), 1); }, 116,
         [](const GenericMessage& m) {
             EXPECT_TRUE(m.divertcall().has_destination());
             EXPECT_TRUE(m.divertcall().vmail());
         }},
        {"divert", [](QKSession& s) { return s.cmdCallDivert(15, QStringLiteral("0301"), 0); }, 116,
         [](const GenericMessage& m) {
             EXPECT_EQ(m.divertcall().destination(), "0301");
             EXPECT_TRUE(m.divertcall().has_vmail() && !m.divertcall().vmail());
         }},
        {"record stop", [](QKSession& s) { return s.cmdControlCallRecording("qor-21", 0, true, {}); }, 167,
         [](const GenericMessage& m) {
             // The tag "qor-21" has been translated back into the leg id.
             EXPECT_EQ(m.recordingcontrol().localconnectionid(), 21);
             EXPECT_EQ(m.recordingcontrol().recaction(), RecordingStop);
             EXPECT_TRUE(m.recordingcontrol().islocal());
             // The folder is sent even when the caller gives none.
             EXPECT_TRUE(m.recordingcontrol().has_folder());
         }},
        {"record start", [](QKSession& s) { return s.cmdControlCallRecording("qor-21", 1, true, {}); }, 167,
         [](const GenericMessage& m) { EXPECT_EQ(m.recordingcontrol().recaction(), RecordingStart); }},
        {"record pause", [](QKSession& s) { return s.cmdControlCallRecording("qor-21", 2, true, {}); }, 167,
         [](const GenericMessage& m) { EXPECT_EQ(m.recordingcontrol().recaction(), RecordingPause); }},
        {"record resume", [](QKSession& s) { return s.cmdControlCallRecording("qor-21", 3, false, "f"); },
         167,
         [](const GenericMessage& m) {
             EXPECT_EQ(m.recordingcontrol().recaction(), RecordingResume);
             EXPECT_EQ(m.recordingcontrol().folder(), "f");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Several rows share an id, such as the three with 123, so the new request is found by
        // counting from those already received.
        const int before = pbx.countOf(k.id);
        ASSERT_TRUE(k.run(*session));
        const GenericMessage* m = sent(k.id, before + 1);
        ASSERT_TRUE(m);
        k.check(*m);
    }
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join("\n").toStdString();
}

// Two reasons to refuse without sending: a tag that belongs to no own leg, and an action outside 0
// to 3, tried here just past both ends.
TEST_F(KelvoCallsTest, RecordingRefusals) {
    startQuiet();
    session->onGotMyLocalConnections(ownLeg(21, "qor-21"));
    EXPECT_FALSE(session->cmdControlCallRecording("unknown", 1, true, {}));
    EXPECT_TRUE(logContains("requesting cmdControlCallRecording for [unknown]"));
    EXPECT_FALSE(session->cmdControlCallRecording("qor-21", 4, true, {}));
    EXPECT_FALSE(session->cmdControlCallRecording("qor-21", -1, true, {}));
    // Gives a request that was sent by mistake time to reach the fake PBX; otherwise the count of
    // 0 would prove little.
    serve(qp::test::kQuietWindow);
    EXPECT_EQ(pbx.countOf(167), 0);
}

// The fake PBX reports each recording change of a leg back on the stream; the hub hears the leg's state.
TEST_F(KelvoCallsTest, RecordingChangesComeBackFromThePbx) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    // The tests take a reference count of 1 as the sign that no command is still under way.
    ASSERT_TRUE(pump([&] { return session->directory().gotCurrentProfile && session->refCount() == 1; }));
    session->onGotMyLocalConnections(ownLeg(21, "qor-21", 0));
    // Tagging the leg causes a report of its own. It is let through and then cleared, so that the
    // list below holds one entry for each command.
    loop.advance(200ms);
    calls.recordSets.clear();
    // Recording and paused are separate flags: a paused leg still counts as recording, and
    // stopping clears both. The rows run in order on the same leg, each starting from the state
    // the row before left.
    struct Case {
        int action;
        int recAction;
        bool recording, paused;
    } const cases[] = {{1, RecordingStart, true, false},
                       {2, RecordingPause, true, true},
                       {3, RecordingResume, true, false},
                       {0, RecordingStop, false, false}};
    // Counts requests and reports alike. Waiting for exactly `n` reports ties each command to one
    // report, so row 3 must see request 3 and report 3.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(session->cmdControlCallRecording("qor-21", c.action, true, QStringLiteral("rec")));
        const GenericMessage* m = sent(167, ++n);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->recordingcontrol().localconnectionid(), 21);
        EXPECT_EQ(int(m->recordingcontrol().recaction()), c.recAction);
        ASSERT_TRUE(pump([&] { return int(calls.recordSets.size()) == n; }));
        EXPECT_EQ(calls.recordSets.back().m_callId, 21);
        EXPECT_EQ(calls.recordSets.back().m_bRecording, c.recording);
        EXPECT_EQ(calls.recordSets.back().m_bPaused, c.paused);
    }
}

TEST_F(KelvoCallsTest, RefusedDropReachesTheRightView) {
    startQuiet();
    // `told` says whether the hub must hear of a failure, which is the case just for a refusing
    // acknowledgement. `fromActiveCalls` has to come back as it was passed, since it tells the hub
    // which view asked.
    struct Case {
        CommandFault fault;
        bool fromActiveCalls;
        bool told;
        QString error;
    } cases[] = {
        {ackInstead(false, "busy"), true, true, "busy"},
        {ackInstead(false), false, true, QString()},
        {ackInstead(true), true, false, {}},
        {CommandFault(), true, false, {}},  // the fake's own answer
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        calls.failures.clear();
        pbx.setCommandFault(115, k.fault);
        ASSERT_TRUE(session->cmdCallDrop(5, QStringLiteral("drop"), k.fromActiveCalls));
        // The wait is for the answer and not for the failure, because two of the rows report none.
        // The answers pile up over the rows, hence `n + 1`.
        ASSERT_TRUE(pump([&] { return handlers.answers.filter("cmdCallDrop:").size() == n + 1; }));
        ++n;
        ASSERT_EQ(calls.failures.size(), k.told ? 1u : 0u);
        if (k.told) {
            EXPECT_EQ(calls.failures[0].fromActiveCalls, k.fromActiveCalls);
            EXPECT_EQ(calls.failures[0].error, k.error);
            // Qt treats a null and an empty string as equal, so the line above would not notice
            // the difference. A refusal without a text must arrive as null.
            EXPECT_EQ(calls.failures[0].error.isNull(), k.error.isNull());
            EXPECT_EQ(calls.failures[0].op, "drop");
        }
    }
}

TEST_F(KelvoCallsTest, RightsAnswer) {
    startQuiet();
    auto call = std::make_shared<ActiveCall>();
    call->m_id = 8;
    call->m_rights = 3;
    // With -1 in the fake PBX, the answer must leave the rights the call already has untouched.
    pbx.state().connectionRights = -1;
    ASSERT_TRUE(session->cmdCallGetRights(call));
    ASSERT_TRUE(pump([&] { return handlers.answers.filter("cmdCallGetRights:").size() == 1; }));
    EXPECT_EQ(call->m_rights, 3);
    pbx.state().connectionRights = 24;
    ASSERT_TRUE(session->cmdCallGetRights(call));
    ASSERT_TRUE(pump([&] { return handlers.answers.filter("cmdCallGetRights:").size() == 2; }));
    // The new value replaces the old one and is not merged into it: 3 and 24 combined would give
    // 27.
    EXPECT_EQ(call->m_rights, 24);
    EXPECT_EQ(sent(124)->getaccessrights().localconnectionid(), 8);
}

TEST_F(KelvoCallsTest, ServerTimeOffset) {
    startQuiet();
    CommandFault ahead;
    ahead.editAnswer = [](GenericMessage& answer) {
        // All fields come from one moment, so the date is right even when the added minute crosses
        // midnight.
        const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(60);
        auto* d = answer.mutable_servertimeresponse()->mutable_sentatserverlocalutctime();
        d->set_year(t.date().year());
        d->set_month(t.date().month());
        d->set_day(t.date().day());
        d->set_hour(t.time().hour());
        d->set_minute(t.time().minute());
        d->set_second(t.time().second());
    };
    pbx.setCommandFault(131, ahead);
    ASSERT_TRUE(session->cmdGetServerTime());
    ASSERT_TRUE(pump([&] { return handlers.answers.filter("GetServerTime:").size() == 1; }));
    // The offset is server time minus local time, so a server that is ahead gives a positive
    // number. The answer carries whole seconds, which alone can cost almost one second; the rest
    // of the tolerance covers the round trip.
    EXPECT_NEAR(session->serverTimeOffset(), 60.0, 2.0);
}
