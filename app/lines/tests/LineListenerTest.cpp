// The engine line listener and the line command entry: registration reports, incoming calls, outgoing calls
// with their 0.5 s start, commands by user-interface line, DTMF modes and remote-control requests.
#include <gtest/gtest.h>

#include "app/core/CoreLog.h"
#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCELineListener.h"
#include "app/lines/VCELineListenerImpl.h"
#include "app/lines/tests/LinesFakes.h"
#include "testing/FakeMainLoop.h"

using namespace linestest;
using namespace std::chrono_literals;

namespace {

// Stands for the account: it hands out whatever record the test put in freeRecord, and null there
// means that no line is free.
struct FakeFacade : IVCEAccountFacade {
    // The comma notes the request first and then returns the record, so a request that gets null
    // is noted too.
    IVCECallRecord* onIncomingCallVCE() override { return asked << QStringLiteral("incoming"), freeRecord; }
    IVCECallRecord* onPlacedCallVCE() override { return asked << QStringLiteral("placed"), freeRecord; }
    void onRegistrationComplete(bool registered, int code) override {
        // A successful registration with code 0 is kept as "1:0", a refused one with code 407 as
        // "0:407".
        reports << QStringLiteral("%1:%2").arg(registered ? 1 : 0).arg(code);
    }
    IVCECallRecord* freeRecord = nullptr;
    QStringList reports;
    QStringList asked;  // which kind of record the listener asked for
};

// Joins the real listener and its implementation to fake ends. Events enter through the engine
// listener on a worker thread, wait in the fake main loop, and reach the records, the facade and
// the hooks once a test runs that loop. A test that checks results before running the loop sees
// none of them.
struct ListenerFixture : ::testing::Test {
    ListenerFixture() {
        corelog::setSink([this](const QString& l) { log << l; });
        hooks.setAccountStatus = [this](int s) { statuses.push_back(s); };
        hooks.setRegisteredInOffice = [this](bool in) { inOffice.push_back(in); };
        hooks.requireUserAttention = [this](IVCECallRecord*) { ++attention; };
        impl = std::make_unique<VCELineListenerImpl>(&facade, hooks);
        RemoteControlHooks remote;
        remote.makeCall = [this](const QString& to) { remoteCalls << to; };
        remote.findCall = [this](const MTObjects::THolder<ICall>& c) { return impl->findVCECall(c); };
        listener = new VCELineListener(impl.get(), remote);
        lineSet->listener = listener;
        // The fixture takes ownership of the line returned here.
        line.reset(listener->getLine(lineSet));
        VCEAccountCfg in, out;
        in.m_user = out.m_user = QStringLiteral("101");
        in.m_sipDomain = QStringLiteral("pbx.local");
        out.m_sipDomain = QStringLiteral("pbx.example");
        in.m_connMode = 1;
        out.m_connMode = 2;
        // Just the outside configuration is marked as out of office; the inside one keeps its
        // default, and the registration test relies on that.
        out.m_bInOffice = false;
        // The outside configuration goes in first and so answers to index 0, the inside one to
        // index 1. Tests that call registerLine(0) therefore work with pbx.example.
        line->setConfiguration(&out, &in);
        recordA.m_line = lineA;
        recordB.m_line = lineB;
    }
    // The sink captures the fixture, so it must be gone before the members are.
    ~ListenerFixture() override { corelog::setSink(nullptr); }

    // The engine reports the registration of configuration `index` from its worker thread.
    void registerLine(int index) {
        // The index has to be set before the event is fired, since it tells which configuration
        // the report is about.
        lineSet->registeredIndex = index;
        fireFromThread([&] { listener->registered(lineSet, "contact"); });
        loop.runPending();
    }
    // Gives back the engine's side of the call, so that a test can read the commands sent to it
    // and fire further events.
    MTObjects::THolder<FakeCall> incoming(const char* number, const char* name, bool autoAnswer = false) {
        MTObjects::THolder<FakeCall> call(new FakeCall);
        call->state = ICall::Incoming;
        call->info.otherNumber = number;
        call->info.otherName = name;
        call->info.autoAnswer = autoAnswer;
        // As the engine reports a call it takes: the new call, then that call's ringing, in one step.
        fireFromThread([&] {
            listener->newCall(lineSet, call);
            // newCall puts the listener on the call at once, before the main loop runs. If it
            // waited for the loop, this ringing would find no listener and be lost.
            if (call->listener)
                call->listener->ringing(call);
        });
        loop.runPending();
        return call;
    }

    // Members go away in reverse order. The loop comes first to outlive the rest, and the facade,
    // the implementation and the listener follow in that order because each is built with a raw
    // pointer to the one before.
    FakeMainLoop loop;
    QStringList log;
    FakeFacade facade;
    LineListenerHooks hooks;
    std::vector<int> statuses;
    std::vector<bool> inOffice;
    int attention = 0;
    QStringList remoteCalls;
    std::unique_ptr<VCELineListenerImpl> impl;
    MTObjects::THolder<FakeLineSet> lineSet{new FakeLineSet};
    MTObjects::THolder<VCELineListener> listener;
    std::unique_ptr<VCELine> line;
    int a = 0, b = 0;
    // The lines serve as keys to find a call by. They are addresses of two plain ints, so code
    // under test that reads through them would touch memory that holds no PhoneLine.
    PhoneLine* lineA = reinterpret_cast<PhoneLine*>(&a);
    PhoneLine* lineB = reinterpret_cast<PhoneLine*>(&b);
    RecordingCallRecord recordA, recordB;
};

TEST_F(ListenerFixture, RegistrationAdoptsTheLineAndTellsItsMode) {
    registerLine(1);
    EXPECT_EQ(impl->line(), line.get());
    EXPECT_EQ(statuses, std::vector<int>{5});
    EXPECT_EQ(inOffice, std::vector<bool>{true});
    EXPECT_EQ(facade.reports, QStringList{"1:0"});
    EXPECT_TRUE(log.contains(QStringLiteral("VCE: Phone is now REGISTERED In-office")));

    // A report of another line changes nothing.
    VCELine other(lineSet, impl.get());
    impl->onRegistered(&other, 0);
    EXPECT_EQ(statuses.size(), 1u);
}

TEST_F(ListenerFixture, UnregistrationStatus) {
    // 407 is the one code here with a status of its own, 8. The others give 6, even 0 and 200, and
    // the facade gets the code unchanged.
    struct Case {
        int code;
        int status;
    } cases[] = {{407, 8}, {0, 6}, {200, 6}, {503, 6}};
    for (const Case& c : cases) {
        fireFromThread([&] { listener->unregistered(lineSet, c.code); });
        loop.runPending();
        EXPECT_EQ(statuses.back(), c.status) << c.code;
        EXPECT_EQ(facade.reports.last(), QStringLiteral("0:%1").arg(c.code));
    }
}

TEST_F(ListenerFixture, IncomingCallTakenByAFreeLine) {
    registerLine(0);
    facade.freeRecord = &recordA;
    // The name arrives percent-encoded, and %22 must be shown as a quotation mark. The last
    // argument asks for automatic answer, which the record keeps as its intercom flag.
    MTObjects::THolder<FakeCall> call = incoming("200", "%22Bob%22", true);
    EXPECT_TRUE(call->listener);
    EXPECT_EQ(recordA.m_remoteExt, QStringLiteral("200"));
    EXPECT_EQ(recordA.m_remoteName, QStringLiteral("\"Bob\""));
    EXPECT_TRUE(recordA.m_bIntercom);
    EXPECT_EQ(attention, 1);
    // The call is found by the line of the record that took it, which is why the fixture gives
    // each record its line beforehand.
    EXPECT_EQ(impl->getCallFromPhoneLine(lineA), impl->calls().at(0));
    loop.advance(500ms);
    EXPECT_EQ(recordA.events, QStringList{"ringing"});
    EXPECT_TRUE(impl->doAnswerCall(lineA));
    EXPECT_EQ(call->commands(), std::vector<std::string>{"answer"});

    // The engine's events now reach the record, and the end removes the call from the list.
    fireFromThread([&] { call->listener->ended(call); });
    loop.runPending();
    EXPECT_EQ(recordA.events.last(), QStringLiteral("ended"));
    EXPECT_TRUE(impl->calls().empty());
}

// The engine reports a new incoming call and then its ringing: the call shows as ringing once and asks
// for the user's attention once, on the current line and on another.
TEST_F(ListenerFixture, AnIncomingCallRingsAndAsksForAttentionOnce) {
    registerLine(0);
    facade.freeRecord = &recordA;
    for (bool current : {true, false}) {
        // The record is used for both rounds, so its events and the attention count start afresh
        // each time. The call is ended at the bottom for the same reason.
        recordA.current = current;
        recordA.events.clear();
        attention = 0;
        MTObjects::THolder<FakeCall> call = incoming("200", "A");
        // Two seconds give a delayed second ringing time to show up before the events are
        // compared.
        loop.advance(2s);
        EXPECT_EQ(recordA.events, QStringList{"ringing"}) << current;
        EXPECT_EQ(attention, 1) << current;
        fireFromThread([&] { call->listener->ended(call); });
        loop.runPending();
    }
}

// Two different reasons lead to the same answer, a drop with 486: first no line has been adopted,
// then the facade has no free record to give.
TEST_F(ListenerFixture, IncomingCallWithoutAFreeLineOrBeforeRegistrationIsDropped) {
    MTObjects::THolder<FakeCall> early = incoming("200", "A");  // no line adopted yet
    EXPECT_TRUE(early->listener);                               // the listener went on first
    EXPECT_EQ(early->commands(), std::vector<std::string>{"drop:486"});
    registerLine(0);
    MTObjects::THolder<FakeCall> busy = incoming("300", "B");
    EXPECT_EQ(busy->commands(), std::vector<std::string>{"drop:486"});
}

// The new call of a peer's transfer: the engine placed it and reports it like an incoming one.
TEST_F(ListenerFixture, CallPlacedByTheEngineIsShownAsDialledNotRung) {
    registerLine(0);
    facade.freeRecord = &recordA;
    MTObjects::THolder<FakeCall> call(new FakeCall);
    // The state decides which record is asked for: a dialing call goes through onPlacedCallVCE, an
    // incoming one through onIncomingCallVCE.
    call->state = ICall::Dialing;
    fireFromThread([&] { listener->newCall(lineSet, call); });
    loop.runPending();
    EXPECT_EQ(facade.asked, QStringList{"placed"});
    EXPECT_EQ(recordA.events, QStringList{"dialing"});
    EXPECT_EQ(impl->getCallFromPhoneLine(lineA), impl->calls().at(0));

    // The far end is known from its first answer on; it never rings here nor asks for attention.
    call->state = ICall::Early;
    // The number and name are filled in before the event, because the record takes them over when
    // the event is handled.
    call->info.otherNumber = "300";
    call->info.otherName = "Carol";
    fireFromThread([&] { call->listener->dialing(call); });
    fireFromThread([&] { call->listener->established(call); });
    loop.advance(1s);
    EXPECT_EQ(recordA.m_remoteExt, QStringLiteral("300"));
    EXPECT_EQ(recordA.m_remoteName, QStringLiteral("Carol"));
    // The first dialing comes from the new call itself, the second from the engine's event; no
    // ringing may stand between them.
    EXPECT_EQ(recordA.events, (QStringList{"dialing", "dialing", "established:0"}));
    EXPECT_EQ(attention, 0);
    EXPECT_EQ(call->commands(), std::vector<std::string>{"mute:0"});

    // No free line: the engine's call is dropped, which fails the transfer for the peer.
    facade.freeRecord = nullptr;
    MTObjects::THolder<FakeCall> second(new FakeCall);
    second->state = ICall::Dialing;
    fireFromThread([&] { listener->newCall(lineSet, second); });
    loop.runPending();
    // The list keeps the first request, so the second entry proves that a record was asked for
    // before the drop.
    EXPECT_EQ(facade.asked, (QStringList{"placed", "placed"}));
    EXPECT_EQ(second->commands(), std::vector<std::string>{"drop:486"});
}

// The record shows dialing at once, while the engine hears of the call 500 ms later: nothing at
// 499 ms, makeCall 1 ms after. With the last argument true there is no wait, and the record gets
// no dialing event.
TEST_F(ListenerFixture, OutgoingCallStartsHalfASecondLaterConferenceAtOnce) {
    registerLine(0);
    lineSet->nextCall = new FakeCall;
    impl->doMakeCall(QStringLiteral("bob@pbx.example"), &recordA, false);
    EXPECT_EQ(recordA.events, QStringList{"dialing"});
    EXPECT_TRUE(lineSet->commands.empty());
    loop.advance(499ms);
    EXPECT_TRUE(lineSet->commands.empty());
    loop.advance(1ms);
    // A destination with a user and a host is sent as a full SIP address, while the plain number
    // 8000 further down goes out as it is.
    EXPECT_EQ(lineSet->commands, std::vector<std::string>{"makeCall:<sip:bob@pbx.example>"});
    EXPECT_NE(impl->getCallFromPhoneLine(lineA), nullptr);

    lineSet->nextCall = new FakeCall;
    impl->doMakeCall(QStringLiteral("8000"), &recordB, true);
    EXPECT_EQ(lineSet->commands.back(), "makeCall:8000");
    EXPECT_TRUE(recordB.events.isEmpty());
}

TEST_F(ListenerFixture, ADropBeforeTheCallLeftCancelsIt) {
    registerLine(0);
    lineSet->nextCall = new FakeCall;
    impl->doMakeCall(QStringLiteral("200"), &recordA, false);
    loop.advance(100ms);
    // At 100 ms the engine knows nothing of the call, so the drop has to cancel the waiting start.
    // It still answers true and the record hears the end.
    EXPECT_TRUE(impl->doDropCall(lineA));
    EXPECT_EQ(recordA.events, (QStringList{"dialing", "ended"}));
    // This goes well past the 500 ms at which the call would have left, and still no command may
    // appear.
    loop.advance(1s);
    EXPECT_TRUE(lineSet->commands.empty());
    EXPECT_FALSE(impl->doDropCall(lineA));
}

TEST_F(ListenerFixture, OutgoingCallFailures) {
    struct Case {
        bool registered;
        const char* destination;
        bool engineAccepts;
    } cases[] = {
        {false, "200", true}, {true, "---", true}, {true, "bob@x\r\nVia: y", true}, {true, "200", false}};
    for (const Case& c : cases) {
        if (c.registered)
            registerLine(0);
        // Null here lets the engine refuse the call, which must look to the record just like a bad
        // destination.
        lineSet->nextCall = c.engineAccepts ? new FakeCall : nullptr;
        recordA.events.clear();
        // The conference flag skips the half-second wait, so the failure can be checked without
        // moving the clock.
        impl->doMakeCall(QString::fromUtf8(c.destination), &recordA, true);
        EXPECT_EQ(recordA.events, QStringList{"failed:0:12345:1:"}) << c.destination;
    }
}

TEST_F(ListenerFixture, CommandsWithoutACallAnswerNo) {
    registerLine(0);
    EXPECT_FALSE(impl->doDropCall(lineA));
    EXPECT_FALSE(impl->doAnswerCall(lineA));
    EXPECT_FALSE(impl->doHoldCall(lineA, true));
    EXPECT_FALSE(impl->doDivertCall(lineA, QStringLiteral("300")));
    EXPECT_FALSE(impl->doDivertToVM(lineA));
    EXPECT_FALSE(impl->doTransferMuteCall(lineA, QStringLiteral("300")));
    EXPECT_FALSE(impl->doTransferAttendantCall(lineA, lineB));
    EXPECT_FALSE(impl->doRecordCall(lineA, true));
    EXPECT_FALSE(impl->doMuteMicrophone(lineA, true));
    EXPECT_FALSE(impl->doSendDTMF(lineA, QStringLiteral("1"), 0));
    // No call gives -1, so that it differs from a call that has lasted 0 seconds.
    EXPECT_EQ(impl->getCallDuration(lineA), -1);
    EXPECT_EQ(impl->getOldSipCall(lineA), nullptr);
    EXPECT_EQ(impl->getCallFromPhoneLine(nullptr), nullptr);
}

TEST_F(ListenerFixture, CommandsReachTheLinesCall) {
    registerLine(0);
    facade.freeRecord = &recordA;
    MTObjects::THolder<FakeCall> call = incoming("200", "A");
    // The command holds the character code, 160 and the engine's number for the mode. "5" with
    // mode 0 becomes 53/160/4; modes 1 and 2 become 2 and 1. An unknown mode or an empty digit
    // answers false.
    struct Dtmf {
        const char* digit;
        int mode;
        bool ok;
        const char* command;
    } dtmf[] = {{"5", 0, true, "dtmf:53/160/4"},
                {"*", 1, true, "dtmf:42/160/2"},
                {"#", 2, true, "dtmf:35/160/1"},
                {"1", 3, false, nullptr},
                {"", 0, false, nullptr}};
    for (const Dtmf& d : dtmf) {
        EXPECT_EQ(impl->doSendDTMF(lineA, QString::fromLatin1(d.digit), d.mode), d.ok) << d.digit << d.mode;
        if (d.command) {
            EXPECT_EQ(call->commands().back(), d.command);
        }
    }
    // Held by the remote party (7) is put on hold; dialing (5) or held by us (6) retrieves.
    EXPECT_TRUE(impl->doToggleHoldCall(lineA, 7));
    EXPECT_EQ(call->commands().back(), "hold");
    EXPECT_TRUE(impl->doToggleHoldCall(lineA, 6));
    EXPECT_EQ(call->commands().back(), "retrieve");
    EXPECT_TRUE(impl->doDivertToVM(lineA));
    // The address is built from the user and domain of the registered configuration, here the
    // outside one at index 0.
    EXPECT_EQ(call->commands().back(), "divert:<sip:101@pbx.example;user=vmail>");
    EXPECT_TRUE(impl->doTransferMuteCall(lineA, QStringLiteral("sip:300")));
    // A leading "sip:" is taken off before the transfer, so "sip:300" reaches the engine as 300.
    EXPECT_EQ(call->commands().back(), "transferMute:300");
    EXPECT_EQ(impl->getOldSipCall(lineA), &recordA);
    EXPECT_EQ(impl->getCallDuration(lineA), 42);
}

TEST_F(ListenerFixture, RemoteControlRequestsCrossToTheMainThread) {
    registerLine(0);
    facade.freeRecord = &recordA;
    MTObjects::THolder<FakeCall> call = incoming("200", "A");
    // This call never came in through newCall, so the lookup finds nothing for it and the drop
    // must end in a warning.
    MTObjects::THolder<FakeCall> unknown(new FakeCall);
    fireFromThread([&] {
        listener->MakeCall(nullptr, "300", nullptr, false);
        // A null destination is a request the listener has to survive: it logs a warning and makes
        // no call.
        listener->MakeCall(nullptr, nullptr, nullptr, false);
        listener->Answer(call, false);
        listener->Drop(unknown);
        listener->Activate(call);
    });
    // All requests have returned on the worker by now, yet none has taken effect before the main
    // loop runs.
    EXPECT_TRUE(remoteCalls.isEmpty());
    loop.runPending();
    EXPECT_EQ(remoteCalls, QStringList{"300"});
    EXPECT_EQ(call->commands(), std::vector<std::string>{"answer"});
    EXPECT_TRUE(unknown->commands().empty());
    EXPECT_TRUE(log.contains(QStringLiteral("-------- XCT: WARNING cannot MakeCall, no destination")));
    EXPECT_TRUE(log.contains(QStringLiteral("-------- XCT: WARNING cannot Drop, no call found")));
    EXPECT_TRUE(log.contains(QStringLiteral("-------- XCT: WARNING Activate not implemented")));
}

TEST_F(ListenerFixture, EventsAfterTheLineIsGoneAreDropped) {
    fireFromThread([&] { listener->registered(lineSet, "c"); });
    // The registration is already queued when the line is forgotten. It still comes up in the loop
    // and must then do nothing.
    listener->forgetLine();
    loop.runPending();
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
