// The call listener and call bridge: engine events from a worker thread reach the call record on the main
// loop in order and on the fake clock; commands reach the engine call.
#include <gtest/gtest.h>

#include "app/core/CoreLog.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCECallListener.h"
#include "app/lines/tests/LinesFakes.h"
#include "engine/CallSet.h"
#include "testing/FakeMainLoop.h"

using namespace linestest;
using namespace std::chrono_literals;

namespace {

// Puts a VCECall between a fake engine call and a recording call record. Events are fired from
// another thread into the VCECallListener and reach the record through the main loop, whose clock
// the test moves; commands go the other way, from the bridge to the list kept by the fake call.
// The pointers handed to the listener and the bridge are raw, so the line listener and the record
// are declared first and outlive both.
struct CallFixture : ::testing::Test {
    CallFixture() : engineCall(new FakeCall), listener(new VCECallListener(&lineListener)) {
        corelog::setSink([this](const QString& l) { log << l; });
        engineCall->listener = listener;
        engineCall->info.otherNumber = "200";
        // The %22 are escaped quotes: the record is expected to show "Bob" B with real ones.
        engineCall->info.otherName = "%22Bob%22 B";
        call = listener->getCall(engineCall);  // as the line does after makeCall, on the main thread
        call->setRecord(&record);
    }
    // Both resets must come before the members go. Hooks set by a test refer to its local
    // variables, which are already gone, and the bridge logs when it is destroyed, by which time
    // the log, declared last, no longer exists.
    ~CallFixture() override {
        VCECall::setHooks({});
        corelog::setSink(nullptr);
    }
    bool logged(const QString& line) const { return log.contains(line); }

    FakeMainLoop loop;
    RecordingLineListener lineListener;
    RecordingCallRecord record;
    MTObjects::THolder<FakeCall> engineCall;
    MTObjects::THolder<VCECallListener> listener;
    std::shared_ptr<VCECall> call;
    QStringList log;
};

TEST_F(CallFixture, WorkerEventsReachTheRecordOnlyWhenTheLoopRunsAndInOrder) {
    fireFromThread([&] {
        listener->dialing(engineCall);
        listener->hold(engineCall);
        listener->held(engineCall);
    });
    // The events have been fired, but the record belongs to the main thread and may not change
    // until the loop runs.
    EXPECT_TRUE(record.events.isEmpty());
    loop.runPending();
    EXPECT_EQ(record.events, (QStringList{"dialing", "hold", "held"}));
}

TEST_F(CallFixture, RingingShowsHalfASecondLater) {
    fireFromThread([&] { listener->ringing(engineCall); });
    loop.advance(499ms);
    EXPECT_TRUE(record.events.isEmpty());
    loop.advance(1ms);
    loop.runPending();
    EXPECT_EQ(record.events, QStringList{"ringing"});
}

TEST_F(CallFixture, RingingOfACallEndedWithinHalfASecondIsNeverShown) {
    fireFromThread([&] {
        // Ringing is held back for half a second, and the end overtakes it. The pending ringing
        // must then be dropped, or a finished call would start to ring on its line.
        listener->ringing(engineCall);
        listener->ended(engineCall);
    });
    loop.advance(1s);
    EXPECT_EQ(record.events, QStringList{"ended"});
    EXPECT_TRUE(logged(QStringLiteral("VCE: VCECall WARNING: call ended before answering")));
}

TEST_F(CallFixture, EstablishedRefreshesRemotePartyAndUnmutes) {
    // Same number as the engine reports, so the first event ends in established:0. Once the
    // engine's number becomes 300, the second one ends in established:1 and the record takes the
    // new number.
    record.m_remoteExt = QStringLiteral("200");
    fireFromThread([&] { listener->established(engineCall); });
    // Nothing may show at 249 ms; at 250 the record is refreshed and the microphone unmuted.
    loop.advance(249ms);
    EXPECT_TRUE(record.events.isEmpty());
    loop.advance(1ms);
    EXPECT_EQ(record.events, QStringList{"established:0"});
    EXPECT_EQ(record.m_remoteName, QStringLiteral("\"Bob\" B"));
    EXPECT_EQ(engineCall->commands(), std::vector<std::string>{"mute:0"});

    engineCall->info.otherNumber = "300";
    fireFromThread([&] { listener->established(engineCall); });
    loop.advance(250ms);
    EXPECT_EQ(record.events.last(), QStringLiteral("established:1"));
    EXPECT_EQ(record.m_remoteExt, QStringLiteral("300"));
}

TEST_F(CallFixture, EndedTellsRecordThenLineListenerAndLateCommandsFindNoCall) {
    fireFromThread([&] { listener->ended(engineCall); });
    loop.runPending();
    EXPECT_EQ(record.events, QStringList{"ended"});
    EXPECT_EQ(lineListener.terminated, std::vector<VCECall*>{call.get()});
    EXPECT_TRUE(call->isDestroyed());
    // The bridge outlives the engine's call while someone still holds it. A late command then
    // returns false and logs a warning, and nothing reaches the engine call.
    EXPECT_FALSE(call->doDrop());
    EXPECT_TRUE(logged(QStringLiteral("VCE: VCECall WARNING: doDrop failed, no call!")));
    EXPECT_TRUE(engineCall->commands().empty());
}

TEST_F(CallFixture, LastReferenceDroppedOnTheWorkerIsFreedOnTheMainThread) {
    // The main thread clears the fields in destroy(); freeing on the worker would race with those writes.
    std::vector<bool> freedOnMain;
    // Replaces the fixture's sink: the line logged on destruction is the one sign of when and on
    // which thread the bridge is freed.
    corelog::setSink([&](const QString& l) {
        if (l == QStringLiteral("VCE: VCECall: destroyed"))
            freedOnMain.push_back(loop.isMainThread());
    });
    // The end has to be handled first, so that the test's own pointer is the last reference left.
    fireFromThread([&] { listener->ended(engineCall); });
    loop.runPending();
    ASSERT_TRUE(call->isDestroyed());
    fireFromThread([&] { call.reset(); });  // the worker holds the last reference
    // Dropping the last reference on the worker must not free the bridge there; the deletion waits
    // for the loop, and the check below finds it done exactly once, on the main thread.
    EXPECT_TRUE(freedOnMain.empty());
    loop.runPending();
    EXPECT_EQ(freedOnMain, std::vector<bool>{true});
}

TEST_F(CallFixture, RequestFailureKeepsTheCallOnlyForOtherTypesThanCallAndDrop) {
    // A failed transfer or hold leaves the conversation as it was, so the bridge stays. A failed
    // call or drop means there is no call any more, and the bridge is destroyed.
    struct Case {
        ICall::RequestType type;
        bool destroyed;
    } cases[] = {{ICall::RequestTransfer, false},
                 {ICall::RequestHold, false},
                 {ICall::RequestCall, true},
                 {ICall::RequestDrop, true}};
    for (const Case& c : cases) {
        // Fresh objects for each row, as two of the rows destroy their bridge.
        MTObjects::THolder<FakeCall> ec(new FakeCall);
        MTObjects::THolder<VCECallListener> l(new VCECallListener(&lineListener));
        std::shared_ptr<VCECall> vc = l->getCall(ec);
        RecordingCallRecord r;
        vc->setRecord(&r);
        fireFromThread([&] { l->RequestFailed(ec, c.type, 487, "Request Terminated"); });
        loop.runPending();
        // The fourth field tells the record whether the call is gone: 0 for transfer and hold, 1
        // for call and drop.
        EXPECT_EQ(r.events, QStringList{QStringLiteral("failed:%1:487:%2:Request Terminated")
                                            .arg(int(c.type))
                                            .arg(c.destroyed ? 1 : 0)})
            << c.type;
        EXPECT_EQ(vc->isDestroyed(), c.destroyed) << c.type;
    }
}

TEST_F(CallFixture, CommandsReachTheEngineCall) {
    // The fake call only notes the drop and does not end, so the commands after it still get
    // through.
    EXPECT_TRUE(call->doDrop());
    EXPECT_TRUE(call->doDivert(QStringLiteral("<sip:300@d>")));
    EXPECT_TRUE(call->doTransferMute(QStringLiteral("400")));
    EXPECT_TRUE(call->doSendDTMF(5, 160, 4));
    EXPECT_TRUE(call->doAnswer(false));
    EXPECT_EQ(engineCall->commands(),
              (std::vector<std::string>{"drop:486", "divert:<sip:300@d>", "transferMute:400", "dtmf:5/160/4",
                                        "answer"}));
    // Connected shows on the engine's established event, not on the answer.
    loop.advance(1s);
    EXPECT_TRUE(record.events.isEmpty());
}

TEST_F(CallFixture, AttendedTransferNeedsTheOtherCall) {
    MTObjects::THolder<FakeCall> other(new FakeCall);
    std::shared_ptr<VCECall> otherCall = VCECall::create(other, true, &lineListener);
    EXPECT_TRUE(call->doTransferAttendant(otherCall.get()));
    // Once destroyed, the other bridge has no engine call to transfer to. This case and the null
    // pointer are refused before the engine is asked, which is why a single command is recorded.
    otherCall->destroy();
    EXPECT_FALSE(call->doTransferAttendant(otherCall.get()));
    EXPECT_FALSE(call->doTransferAttendant(nullptr));
    EXPECT_EQ(engineCall->commands(), std::vector<std::string>{"attended:call"});
}

TEST_F(CallFixture, HoldOrRetrieveOfAnUnansweredCallPutsBackItsState) {
    // An unanswered call must not be left showing hold. An outgoing one, Early, goes back to
    // dialing even when the engine accepts; an incoming one goes back to ringing when the engine
    // refuses. For an established call the bridge reports nothing itself.
    struct Case {
        ICall::CallState state;
        bool accept;
        bool retrieve;
        QStringList events;
    } cases[] = {
        {ICall::Early, true, false, {"dialing"}},     {ICall::Early, true, true, {"dialing"}},
        {ICall::Incoming, false, false, {"ringing"}}, {ICall::Incoming, false, true, {"ringing"}},
        {ICall::Established, true, false, {}},        {ICall::Incoming, true, false, {}},
    };
    for (const Case& c : cases) {
        record.events.clear();
        engineCall->state = c.state;
        engineCall->accept = c.accept;
        // The result is the engine's own answer, for hold and retrieve alike.
        EXPECT_EQ(c.retrieve ? call->doRetrieve() : call->doHold(), c.accept);
        EXPECT_EQ(record.events, c.events) << c.state << c.retrieve;
    }
}

TEST_F(CallFixture, MuteIsReadBackFromTheEngineWithoutANestedLoop) {
    engineCall->applyMute = false;  // the engine refuses
    // The record shows the wanted state at once and is corrected 200 ms later from what the engine
    // really has: here true first, then false because the fake did not apply it.
    EXPECT_TRUE(call->doMuteMicrophone(true));
    EXPECT_TRUE(record.m_bMuted);
    loop.advance(200ms);
    EXPECT_FALSE(record.m_bMuted);

    engineCall->applyMute = true;
    EXPECT_TRUE(call->doToggleMuteMicrophone());
    loop.advance(200ms);
    EXPECT_TRUE(record.m_bMuted);

    // A call that ends before the read-back leaves no dangling work.
    EXPECT_TRUE(call->doToggleMuteMicrophone());
    fireFromThread([&] { listener->ended(engineCall); });
    // The read-back of the last toggle is still pending when the call ends and the test lets go of
    // it, so the delayed work must cope with a bridge that no longer exists.
    call.reset();
    loop.advance(1s);
}

TEST_F(CallFixture, TouchToneMuteLeavesAUserMuteAlone) {
    call->doMuteMicrophone(true);
    // Lets the read-back of the user's mute finish before the touch-tone mute comes in.
    loop.advance(200ms);
    // Lifting the touch-tone mute sends the engine nothing while the user has muted: mute:1
    // remains the sole command. Otherwise dialling a digit would open a microphone the user had
    // closed.
    call->doMuteTouchtone(false);
    EXPECT_TRUE(engineCall->micMuted);
    EXPECT_EQ(engineCall->commands(), std::vector<std::string>{"mute:1"});

    call->doMuteMicrophone(false);
    loop.advance(200ms);
    call->doMuteTouchtone(true);
    EXPECT_TRUE(engineCall->micMuted);
}

TEST_F(CallFixture, RecordingRoads) {
    QList<QPair<QString, int>> sent;
    bool manage = false, byApi = false;
    // In order: whether recording may be managed at all, whether the API does it, and the call
    // that sends tag and operation. The hooks are shared by all calls and refer to locals of this
    // test; the fixture's destructor removes them.
    VCECall::setHooks({[&] { return manage; }, [&] { return byApi; },
                       [&](const QString& tag, int op) {
                           sent << qMakePair(tag, op);
                           return true;
                       }});
    EXPECT_FALSE(call->doRecord(true));
    EXPECT_TRUE(logged(QStringLiteral("VCE: WARNING: call recording disabled by PBX!")));

    manage = true;  // the engine records
    EXPECT_TRUE(call->doToggleRecord());
    EXPECT_TRUE(record.m_bRecording);
    EXPECT_EQ(engineCall->commands(), std::vector<std::string>{"record:1"});

    byApi = true;  // the PBX records: the operation follows the record's flags, which follow the PBX's news
    record.m_bRecording = false;
    // Not started gives operation 1, started and recording gives 2, started but not recording
    // gives 3.
    struct Case {
        bool recording, started;
        int op;
    } cases[] = {{false, false, 1}, {true, true, 2}, {false, true, 3}};
    for (const Case& c : cases) {
        record.m_bRecording = c.recording;
        record.m_bRecordStarted = c.started;
        EXPECT_TRUE(call->doToggleRecord());
        EXPECT_EQ(sent.last(), qMakePair(QStringLiteral("tag-1"), c.op));
        // Toggling through the API leaves the flag alone, unlike the engine road above, where it
        // changes at once.
        EXPECT_EQ(record.m_bRecording, c.recording);
    }
}

TEST_F(CallFixture, RecordStateNewsFromThePbx) {
    // Operation 0 clears both flags and 1 sets both; 2 clears just the recording flag and 3 sets
    // it again, with the started flag kept. The result tells whether anything changed, so repeated
    // news gives false, as do another call's tag and the unknown operation 7.
    struct Case {
        bool recording, started;
        int op;
        const char* tag;
        bool changed;
        bool recordingAfter, startedAfter;
    } cases[] = {
        {true, true, 0, "tag-1", true, false, false},    {false, false, 0, "tag-1", false, false, false},
        {false, false, 1, "tag-1", true, true, true},    {true, true, 1, "tag-1", false, true, true},
        {true, true, 2, "tag-1", true, false, true},     {false, true, 3, "tag-1", true, true, true},
        {false, false, 1, "tag-2", false, false, false}, {false, false, 7, "tag-1", false, false, false},
    };
    for (const Case& c : cases) {
        record.m_bRecording = c.recording;
        record.m_bRecordStarted = c.started;
        EXPECT_EQ(call->onRecordStateChanged(c.op, QString::fromLatin1(c.tag)), c.changed) << c.op;
        EXPECT_EQ(record.m_bRecording, c.recordingAfter) << c.op;
        EXPECT_EQ(record.m_bRecordStarted, c.startedAfter) << c.op;
    }

    // The tag still matches with parameters after a semicolon. The two flags say started and not
    // recording just now: the record ends up started with recording off.
    EXPECT_TRUE(call->onRecordStateSet(true, true, QStringLiteral("tag-1;leg=2")));
    EXPECT_TRUE(record.m_bRecordStarted);
    EXPECT_FALSE(record.m_bRecording);
    EXPECT_FALSE(call->onRecordStateSet(true, false, QStringLiteral("tag-9")));
    // A null tag must match no call, or news without a tag would change whichever call is asked.
    EXPECT_FALSE(call->onRecordStateSet(true, false, QString()));
    EXPECT_TRUE(call->onRecordStateSet(false, false, QStringLiteral("tag-1")));
    EXPECT_FALSE(record.m_bRecordStarted);
}

TEST_F(CallFixture, RemoteDataChangeRefreshesTheContact) {
    engineCall->info.otherName = "A %22B%22";
    fireFromThread([&] { listener->RemoteAttachedDataChanged(engineCall); });
    // No clock is moved here: unlike ringing and established, a contact refresh is not delayed.
    loop.runPending();
    EXPECT_EQ(record.events, QStringList{"refresh"});
    EXPECT_EQ(record.m_remoteName, QStringLiteral("A \"B\""));
}

TEST(VCECallListener, EventForAnInvalidCallIsDropped) {
    FakeMainLoop loop;
    RecordingLineListener lineListener;
    MTObjects::THolder<FakeCall> engineCall(new FakeCall);
    engineCall->valid = false;
    MTObjects::THolder<VCECallListener> listener(new VCECallListener(&lineListener));
    fireFromThread([&] { listener->dialing(engineCall); });
    loop.runPending();
    // No bridge may be created for a call the engine already counts as invalid.
    EXPECT_TRUE(lineListener.created.empty());
}

// A pick-up tried on several lines is one call set. The bridge reads its tag on the main thread while the
// worker may end the set: the reader's holder may then be the last of the member that answered.
TEST(VCECall, TagOfAPickupCallThatEndsMeanwhileIsTheMembersOwn) {
    struct EndingCall : FakeCall {
        std::function<void()> whileTagRead;  // the worker's end of the set, as the tag is read
        std::string getTagQor() const override {
            // The hook is taken out before it runs, so it fires once. It ends the set in the
            // middle of the read, on the same thread, which gives the unlucky timing of a real
            // worker every time.
            if (whileTagRead)
                std::exchange(const_cast<EndingCall*>(this)->whileTagRead, nullptr)();
            return FakeCall::getTagQor();
        }
        // Overwrites the characters in place, so a tag read through a member that was freed too
        // early differs from the expected text.
        ~EndingCall() override { tag.assign(tag.size(), '#'); }  // a freed member's tag reads as '#'s
    };
    FakeMainLoop loop;
    RecordingLineListener lineListener;
    auto* member = new EndingCall;
    member->tag = "tag-of-the-member-that-answered";
    MTObjects::THolder<CallSet> set = CallSet::create({MTObjects::THolder<ICall>(member)}, {});
    set->dialing(MTObjects::THolder<ICall>(member));  // it answers first: the set's active call
    // Makes both references to the member go away during the read: the set's own, and the member's
    // listener, which leads back to the set. The reader must hold the member itself until the tag
    // has been copied.
    member->whileTagRead = [&set, member] {
        set->ended(MTObjects::THolder<ICall>(member));
        member->setListener({});  // and lets go of the set, as an ended call does
    };
    std::shared_ptr<VCECall> call =
        VCECall::create(MTObjects::THolder<ICall>(set.get()), false, &lineListener);
    VCECallInfo info;
    call->getCallInfo(info);
    EXPECT_EQ(info.tag, "tag-of-the-member-that-answered");
    call->destroy();
}

TEST(VCECallListener, ListenerGoneBeforeTheCallEndedDestroysItsBridge) {
    FakeMainLoop loop;
    RecordingLineListener lineListener;
    MTObjects::THolder<FakeCall> engineCall(new FakeCall);
    {
        MTObjects::THolder<VCECallListener> listener(new VCECallListener(&lineListener));
        fireFromThread([&] { listener->dialing(engineCall); });
        loop.runPending();
        // Needed for the comparison at the end: with no bridge created, two empty lists would be
        // equal and prove nothing.
        ASSERT_EQ(lineListener.created.size(), 1u);
    }
    // The listener's last holder is gone with the block, and no ended event ever came. Its bridge
    // must still be reported as terminated, or the line listener would keep a call that nothing
    // can end.
    loop.runPending();
    EXPECT_EQ(lineListener.terminated, lineListener.created);
}

}  // namespace
