// The user-interface line over the account facade, the line listener and a fake engine line: placing calls
// and their failure texts, a drop before the call left, the call state on the button and main window, leaving
// a line, and whether the line may be opened or typed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/PhoneLine.h"
#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCELineListener.h"
#include "app/lines/tests/LinesFakes.h"
#include "testing/FakeMainLoop.h"

using namespace linestest;
using namespace std::chrono_literals;

namespace {

struct RecordingButton : ILineButton {
    void onEstablished() override { events << "established"; }
    void onIncoming() override { events << "incoming"; }
    void onHold(bool h) override { events << QStringLiteral("hold:%1").arg(h); }
    void onIdle() override { events << "idle"; }
    void onOpened() override { events << "opened"; }
    void setIndent(bool i) override { events << QStringLiteral("indent:%1").arg(i); }
    QStringList events;
};

struct PhoneLineFixture : ::testing::Test {
    PhoneLineFixture() {
        tools::setTranslator([](const QString& k) { return k; });
        AccountFacadeEnv aenv;
        aenv.takeIncomingCall = [this] { return phoneLine.get(); };
        aenv.setLineStatus = [](PhoneLine* l, int s) { l->m_nVCECallStatus = s; };
        aenv.lineCallId = [](PhoneLine* l) { return l->m_callId; };
        aenv.setTransferStatus = [](PhoneLine* l, int s) { l->m_nTransferStatus = s; };
        aenv.recordEnv.isCurrentLine = [](PhoneLine* l) { return l->m_bCurrent2; };
        aenv.recordEnv.callStateChanged = [](PhoneLine* l, OldSipCall* c) { l->onVCECallStateChanged(c); };
        aenv.recordEnv.releaseLine = [this](PhoneLine*) { ++released; };
        account = std::make_unique<OldSipAccount>(aenv);
        listener = std::make_unique<VCELineListenerImpl>(account.get());
        account->setLineListener(listener.get());
        line = std::make_unique<VCELine>(lineSet, listener.get());
        VCEAccountCfg cfg;
        cfg.m_user = QStringLiteral("101");
        cfg.m_sipDomain = QStringLiteral("pbx");
        line->setConfiguration(&cfg, nullptr);

        env.engineStarted = [this] { return started; };
        env.defaultAccount = [this] { return account.get(); };
        env.devicesChanging = [this] { return changing; };
        env.hasActiveAccounts = [] { return true; };
        env.useSip = [this] { return useSip; };
        env.transferMode = [this] { return transferMode; };
        env.attTransferLine = [] { return -1; };
        env.transferStarted = [this] { return transferStarted; };
        env.currentLineStateChanged = [this](PhoneLine*) { ++mainWindowCurrent; };
        env.backgroundLineStateChanged = [this](PhoneLine*) { ++mainWindowBackground; };
        env.releaseLine = [this](PhoneLine*) { ++released; };
        phoneLine = std::make_unique<PhoneLine>(0, env);
        phoneLine->m_button = &button;
    }
    ~PhoneLineFixture() override { tools::setTranslator(nullptr); }
    void registerLine() { listener->onRegistered(line.get(), 0); }

    FakeMainLoop loop;
    std::unique_ptr<OldSipAccount> account;
    std::unique_ptr<VCELineListenerImpl> listener;
    MTObjects::THolder<FakeLineSet> lineSet{new FakeLineSet};
    std::unique_ptr<VCELine> line;
    PhoneLineEnv env;
    std::unique_ptr<PhoneLine> phoneLine;
    RecordingButton button;
    bool started = true, changing = false, useSip = true, transferStarted = false;
    int transferMode = 0, released = 0, mainWindowCurrent = 0, mainWindowBackground = 0;
};

TEST_F(PhoneLineFixture, PlacingACallAndItsFailures) {
    EXPECT_FALSE(phoneLine->onKeyClickCall(QStringLiteral("200")));  // not registered
    EXPECT_EQ(phoneLine->m_callStatusText, QStringLiteral(".msg.notregistered"));
    EXPECT_EQ(released, 1);
    loop.advance(3s);
    EXPECT_TRUE(phoneLine->m_callStatusText.isEmpty());

    registerLine();
    EXPECT_FALSE(phoneLine->onKeyClickCall(QStringLiteral("(-) #")));
    EXPECT_EQ(phoneLine->m_callStatusText, QStringLiteral("Invalid number"));

    lineSet->nextCall = new FakeCall;
    ASSERT_TRUE(phoneLine->onKeyClickCall(QStringLiteral("200")));  // clears the shown failure at once
    EXPECT_TRUE(phoneLine->m_bInUse);
    EXPECT_EQ(phoneLine->m_nVCECallStatus, 5);
    EXPECT_EQ(phoneLine->m_callStatusText, QStringLiteral(".msg.dialing"));
    const QString before = phoneLine->m_callStatusText;
    EXPECT_FALSE(phoneLine->onKeyClickCall(QStringLiteral("300")));  // the line has a call: silently refused
    EXPECT_EQ(phoneLine->m_callStatusText, before);
}

TEST_F(PhoneLineFixture, DropWhileDialingCancelsTheCallBeforeItLeaves) {
    registerLine();
    lineSet->nextCall = new FakeCall;
    phoneLine->activate();
    ASSERT_TRUE(phoneLine->onKeyClickCall(QStringLiteral("200")));
    loop.advance(200ms);
    EXPECT_TRUE(phoneLine->onKeyClickDrop());
    EXPECT_EQ(phoneLine->m_nVCECallStatus, 1);
    EXPECT_EQ(released, 1);
    loop.advance(1s);
    EXPECT_TRUE(lineSet->commands.empty());  // nothing was placed
    loop.advance(3s);
    EXPECT_EQ(phoneLine->m_nVCECallStatus, 0);
}

TEST_F(PhoneLineFixture, CallStateOnButtonAndMainWindow) {
    registerLine();
    OldSipCall* record = static_cast<OldSipCall*>(account->onIncomingCallVCE());
    ASSERT_NE(record, nullptr);
    record->m_remoteExt = QStringLiteral("200");
    record->m_remoteName = QStringLiteral("Bob");
    record->onVCERinging();  // background line
    EXPECT_EQ(button.events, (QStringList{"incoming", "indent:1"}));
    EXPECT_EQ(mainWindowBackground, 1);
    EXPECT_EQ(phoneLine->getCallTooltip(), QStringLiteral("Bob (200)"));

    button.events.clear();
    phoneLine->m_bCurrent2 = true;
    record->onVCEEstablished(false);
    EXPECT_EQ(button.events, QStringList{"established"});
    EXPECT_EQ(mainWindowCurrent, 1);

    // The current line's end is not told to the main window by the line.
    button.events.clear();
    record->onVCEEnded();
    EXPECT_EQ(button.events, QStringList{"idle"});
    EXPECT_EQ(mainWindowCurrent, 1);
    EXPECT_TRUE(phoneLine->m_callRemoteExt.isEmpty());
    EXPECT_EQ(phoneLine->m_callStatusText, QStringLiteral(".msg.callended"));
    loop.advance(2999ms);
    EXPECT_EQ(phoneLine->m_nVCECallStatus, 1);
    loop.advance(1ms);
    EXPECT_EQ(phoneLine->m_nVCECallStatus, 0);
}

TEST_F(PhoneLineFixture, LeavingALine) {
    struct Case {
        int status;
        int callId;
        QStringList events;
        bool inUse;
    } cases[] = {
        {2, -1, {"hold:1", "indent:1"}, true},
        {4, -1, {"indent:1"}, true},
        {0, -1, {"idle", "indent:1"}, false},
        {2, 1005, {"idle", "indent:1"}, false},
    };
    for (const Case& c : cases) {
        button.events.clear();
        phoneLine->m_bInUse = phoneLine->m_bCurrent2 = true;
        phoneLine->m_nVCECallStatus = c.status;
        phoneLine->m_callId = c.callId;
        phoneLine->setLineAccount();
        phoneLine->deactivate();
        EXPECT_EQ(button.events, c.events) << c.status << " " << c.callId;
        EXPECT_EQ(phoneLine->m_bInUse, c.inUse);
        EXPECT_FALSE(phoneLine->m_bCurrent2);
    }
}

// Leaving a line holds its call once: a call the user already holds is not held again (the engine refuses
// a second hold, and the refusal showed on the held line as a failed call).
TEST_F(PhoneLineFixture, LeavingALineHoldsItsCallOnce) {
    registerLine();
    MTObjects::THolder<FakeCall> engineCall(new FakeCall);
    lineSet->nextCall = engineCall;
    phoneLine->activate();
    ASSERT_TRUE(phoneLine->onKeyClickCall(QStringLiteral("200")));
    loop.advance(1s);
    OldSipCall* record = account->getCallVCE(phoneLine.get());
    ASSERT_NE(record, nullptr);
    record->onVCEEstablished(false);
    const auto holds = [&] {
        const auto sent = engineCall->commands();
        return std::count(sent.begin(), sent.end(), std::string("hold"));
    };
    // Left while connected: held.
    phoneLine->deactivate();
    loop.advance(1s);
    EXPECT_EQ(holds(), 1);
    record->onVCEHold();
    // Made current and left again without taking the call back: nothing more is sent.
    phoneLine->m_bCurrent2 = true;
    phoneLine->deactivate();
    loop.advance(1s);
    EXPECT_EQ(holds(), 1);
    EXPECT_EQ(phoneLine->m_nVCECallStatus, 6);
    EXPECT_FALSE(phoneLine->m_callStatusText.contains(QStringLiteral(".msg.callfailed")));
}

TEST_F(PhoneLineFixture, OpenAndTypeRules) {
    struct Case {
        bool changing, useSip, started;
        int transferMode;
        bool inUse;
        int status;
        bool transferStarted;
        bool canOpen, canType;
    } cases[] = {
        {true, true, true, 0, false, 0, false, false, false},
        {false, false, true, 0, false, 0, false, false, false},
        {false, false, true, 1, false, 0, false, true, true},
        {false, true, false, 0, false, 0, false, false, false},
        {false, true, true, 0, false, 0, false, true, true},
        {false, true, true, 0, true, 2, false, true, false},
        {false, true, true, 1, true, 2, false, true, true},
        {false, true, true, 1, true, 2, true, true, false},
    };
    for (const Case& c : cases) {
        changing = c.changing;
        useSip = c.useSip;
        started = c.started;
        transferMode = c.transferMode;
        transferStarted = c.transferStarted;
        phoneLine->m_bInUse = c.inUse;
        phoneLine->m_nVCECallStatus = c.status;
        EXPECT_EQ(phoneLine->canOpenLine(), c.canOpen);
        EXPECT_EQ(phoneLine->canType(), c.canType);
    }
}

TEST_F(PhoneLineFixture, DropIsRefusedWithoutACallAndEndsAnApiCallByItsId) {
    int terminated = 0;
    env.apiCallTerminated = [&](int id) { terminated = id; };
    phoneLine = std::make_unique<PhoneLine>(0, env);
    EXPECT_FALSE(phoneLine->onKeyClickDrop());  // not in use, no account
    phoneLine->activate();
    EXPECT_FALSE(phoneLine->onKeyClickDrop());  // no call
    phoneLine->m_callId = 1004;
    EXPECT_TRUE(phoneLine->onKeyClickDrop());
    EXPECT_EQ(terminated, 1004);
}

TEST_F(PhoneLineFixture, AttendedTransferNeedsACallOnBothLines) {
    registerLine();
    phoneLine->activate();
    phoneLine->m_nVCECallStatus = 2;
    PhoneLine other(1, env);
    phoneLine->onKeyClickAttendedTransfer(&other);  // the other line has no call
    EXPECT_EQ(phoneLine->m_nTransferStatus, 0);
    other.activate();
    other.m_nVCECallStatus = 6;
    const int told = mainWindowCurrent;
    phoneLine->onKeyClickAttendedTransfer(&other);
    EXPECT_EQ(phoneLine->m_nTransferStatus, 1);
    EXPECT_EQ(mainWindowCurrent, told + 1);
}

// The ring of the current line ends as the engine takes the user's answer, not when the call later shows
// connected; an answer the engine refuses leaves it ringing.
TEST_F(PhoneLineFixture, AnswerTakenByTheEngineEndsTheRing) {
    int ringStops = 0;
    env.ringingStop = [&] { ++ringStops; };
    phoneLine = std::make_unique<PhoneLine>(0, env);
    phoneLine->m_button = &button;
    phoneLine->m_bCurrent2 = true;
    // The engine's side of the line, which incoming calls come through.
    MTObjects::THolder<VCELineListener> engineSide(new VCELineListener(listener.get()));
    lineSet->listener = engineSide;
    std::unique_ptr<VCELine> engineLine(engineSide->getLine(lineSet));
    VCEAccountCfg cfg;
    cfg.m_user = QStringLiteral("101");
    cfg.m_sipDomain = QStringLiteral("pbx");
    engineLine->setConfiguration(&cfg, nullptr);
    listener->onRegistered(engineLine.get(), 0);
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken" : "refused");
        ringStops = 0;
        MTObjects::THolder<FakeCall> call(new FakeCall);
        call->state = ICall::Incoming;
        call->accept = taken;
        call->info.otherNumber = "200";
        // What the line manager does for a call that comes in.
        phoneLine->m_bInUse = true;
        phoneLine->m_account = account.get();
        fireFromThread([&] {
            lineSet->listener->newCall(lineSet, call);
            call->listener->ringing(call);
        });
        loop.advance(500ms);  // the ringing shows
        ASSERT_EQ(phoneLine->m_nVCECallStatus, 4);
        phoneLine->onKeyClickAnswer();
        EXPECT_EQ(call->commands(), std::vector<std::string>{"answer"});
        EXPECT_EQ(ringStops, taken ? 1 : 0);
        fireFromThread([&] { call->listener->ended(call); });
        loop.advance(5s);
    }
}

}  // namespace

// A call that fails leaves its line showing so once the line is free: a refusal that ends the call, or a
// number that could not be placed; a call that ends well, or a refused request the call survives, does not.
TEST_F(PhoneLineFixture, AFailedCallLeavesItsLineFailed) {
    registerLine();
    struct Case {
        const char* name;
        std::function<void(OldSipCall*)> end;  // nullptr: the number is not placed at all
        bool failed;
        QString text;
    };
    const Case cases[] = {
        {"refused busy",
         [](OldSipCall* c) { c->onVCERequestFailed(0, 486, true, QStringLiteral("Busy here")); }, true,
         QStringLiteral("Busy here")},
        {"not placed", nullptr, true, QStringLiteral("Invalid number")},
        {"ended", [](OldSipCall* c) { c->onVCEEnded(); }, false, QStringLiteral(".msg.callended")},
        {"a refused hold, then ended",
         [](OldSipCall* c) {
             c->onVCERequestFailed(1, 491, false, QStringLiteral("Request pending"));
             c->onVCEEnded();
         },
         false, QStringLiteral(".msg.callended")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phoneLine->activate();
        if (c.end) {
            lineSet->nextCall = new FakeCall;
            ASSERT_TRUE(phoneLine->onKeyClickCall(QStringLiteral("200")));
            loop.advance(1s);
            OldSipCall* record = account->getCallVCE(phoneLine.get());
            ASSERT_NE(record, nullptr);
            VCECall* bridge = listener->getCallFromPhoneLine(phoneLine.get());
            c.end(record);
            // The bridge goes with the news that ends the call, before the record is let go.
            bridge->destroy();
            loop.advance(OldSipCall::kBusyDelayMs * 1ms);
        } else {
            EXPECT_FALSE(phoneLine->onKeyClickCall(QStringLiteral("(-) #")));
        }
        phoneLine->m_bInUse = false;  // released by the line manager
        EXPECT_EQ(phoneLine->m_bCallFailed, c.failed);
        EXPECT_EQ(phoneLine->m_callStatusText, c.text);
        EXPECT_EQ(button.events.last(), QStringLiteral("idle"));
        loop.advance(PhoneLine::kResetDelayMs * 1ms);
        EXPECT_FALSE(phoneLine->m_bCallFailed);
    }
}

// The failure shows until the ended status resets, the line is used again or the user puts it aside; a
// free line's button is then told it is idle, so the failure's look goes.
TEST_F(PhoneLineFixture, ALinesFailureGoesWithItsStatusOrTheNextUse) {
    registerLine();
    struct Case {
        const char* name;
        std::function<void(PhoneLineFixture&)> act;
        QStringList events;  // the button's after the failure
    };
    const Case cases[] = {
        {"the status resets",
         [](PhoneLineFixture& f) { f.loop.advance(PhoneLine::kResetDelayMs * 1ms); },
         {"idle"}},
        {"the user clears the display", [](PhoneLineFixture& f) { f.phoneLine->dismissFailure(); }, {"idle"}},
        {"the line is opened", [](PhoneLineFixture& f) { f.phoneLine->activate(); }, {"idle", "opened"}},
        {"a call comes in",
         [](PhoneLineFixture& f) {
             auto* record = static_cast<OldSipCall*>(f.account->onIncomingCallVCE());
             record->m_remoteExt = QStringLiteral("300");
             record->onVCERinging();
         },
         {"incoming", "indent:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phoneLine->m_bCurrent2 = false;
        EXPECT_FALSE(phoneLine->onKeyClickCall(QStringLiteral("(-) #")));
        ASSERT_TRUE(phoneLine->m_bCallFailed);
        button.events.clear();
        c.act(*this);
        EXPECT_FALSE(phoneLine->m_bCallFailed);
        EXPECT_EQ(button.events, c.events) << button.events.join(", ").toStdString();
        // Nothing more when the reset comes due after all.
        button.events.clear();
        loop.advance(PhoneLine::kResetDelayMs * 1ms);
        EXPECT_TRUE(button.events.isEmpty()) << button.events.join(", ").toStdString();
        if (OldSipCall* record = account->getCallVCE(phoneLine.get()))
            record->onVCEEnded();
        loop.advance(PhoneLine::kResetDelayMs * 1ms);
        phoneLine->m_bInUse = false;
    }
}
