// The user-interface lines through the account facade, the line listener and the real engine against SIPp:
// a registered line places a call that is answered, held, retrieved and hung up; another is transferred
// blind by REFER; an incoming call rings on a second line while the first talks. The line states and the
// texts the window shows are checked at each step.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCEBizInterface.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCELineListenerImpl.h"
#include "app/lines/tests/LinesSipp.h"
#include "engine/SipEngine.h"
#include "engine/tests/SippPbx.h"
#include "stack/tests/SippPeer.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

// The constructor builds only the user-interface side, the account and the line manager.
// registerLine adds the registrar, the engine, the listener and the line, so each test calls it
// before it dials.
struct LinesCallSipp : ::testing::Test {
    LinesCallSipp() {
        // Returns the key itself, so the tests compare texts such as ".msg.connected" whatever the
        // language.
        tools::setTranslator([](const QString& k) { return k; });
        SetShutdownUnregisterWaitMs(3000);
        SetEngineBindAddresses("127.0.0.1", "::1");

        AccountFacadeEnv aenv;
        // The account and the manager need each other. These closures look up manager when they
        // are called, so the account can be built first; none of them may run before the manager
        // exists.
        aenv.openCurrentLine = [this] { return manager->openCurrentLine(); };
        aenv.takeIncomingCall = [this] { return manager->takeIncomingCall(account.get()); };
        // The account reaches a line's state through closures like this one. They write the same
        // members that the tests read, so m_nVCECallStatus shows what the engine's events led to.
        aenv.setLineStatus = [](PhoneLine* l, int s) { l->m_nVCECallStatus = s; };
        aenv.lineCallId = [](PhoneLine* l) { return l->m_callId; };
        aenv.setTransferStatus = [](PhoneLine* l, int s) { l->m_nTransferStatus = s; };
        aenv.hasNetwork = [] { return true; };
        aenv.wakingUp = [] { return false; };
        aenv.recordEnv.isCurrentLine = [](PhoneLine* l) { return l->m_bCurrent2; };
        aenv.recordEnv.lineIndex = [](PhoneLine* l) { return l->m_nLineIdx; };
        aenv.recordEnv.setTransferStatus = [](PhoneLine* l, int s) { l->m_nTransferStatus = s; };
        aenv.recordEnv.callStateChanged = [](PhoneLine* l, OldSipCall* c) { l->onVCECallStateChanged(c); };
        aenv.recordEnv.answer = [](PhoneLine* l) { l->onKeyClickAnswer(); };
        aenv.recordEnv.releaseLine = [this](PhoneLine* l) { manager->releaseLineFromEndCall(l); };
        aenv.recordEnv.microphonePresent = [] { return true; };
        account = std::make_unique<OldSipAccount>(aenv);

        LineManagerEnv env;
        env.line.engineStarted = [] { return true; };
        env.line.defaultAccount = [this] { return account.get(); };
        env.line.hasActiveAccounts = [] { return true; };
        env.line.useSip = [] { return true; };
        env.line.transferMode = [] { return 0; };
        env.line.attTransferLine = [] { return -1; };
        env.pendingRestartMode = [] { return -12345; };
        env.hasNetwork = [] { return true; };
        env.networkKnown = [] { return true; };
        manager = std::make_unique<PhoneLineManager>(env);
    }
    ~LinesCallSipp() override {
        stop();  // also after a failed assertion: the engine stops before the facade goes
        tools::setTranslator(nullptr);
    }

    // Starts the engine and registers the line with SIPp as the registrar.
    void registerLine() {
        ASSERT_TRUE(enginetest::startPbx(registrar, enginetest::pbxScenario("engine_registrar.xml")))
            << registrar.errors();
        biz = std::make_unique<VCEBizInterface>();
        // Fills in sipPort, which the incoming-call test needs as the address for its caller.
        ASSERT_TRUE(linestest::startEngine(*biz, dir.filePath(QStringLiteral("sip.log")), &sipPort));
        listener = std::make_unique<VCELineListenerImpl>(account.get());
        // Attached before the line exists, so the account has its listener from the line's first
        // event on.
        account->setLineListener(listener.get());
        line.reset(biz->createLine(listener.get(), {}));
        VCEAccountCfg cfg = linestest::pbxAccount(registrar.port());
        // Replaces the list that came with the account, so SIPp is offered PCMU alone.
        cfg.m_audioCodecs = QStringList{QStringLiteral("PCMU")};
        line->setConfiguration(&cfg, nullptr);
        // A true result means only that the request was taken. The registrar's answer arrives
        // through the main loop, hence the pumping until the account reports it.
        ASSERT_TRUE(line->Register());
        ASSERT_TRUE(pumpUntil([&] { return account->isRegistered(); })) << registrar.messages();
        EXPECT_EQ(account->getRegistrationStatusText(true), QStringLiteral(".msg.onhook"));
    }

    // Takes things down from the user's side inwards: the account lets go of the listener, the
    // line goes, and then the engine shuts down. Tests call it at their end and the destructor
    // calls it again; the second time line and biz are empty, so only the loop runs.
    void stop() {
        account->setLineListener(nullptr);
        line.reset();
        if (biz) {
            EXPECT_TRUE(biz->SipShutdown());
            biz.reset();
        }
        // Runs what the shutdown left in the loop while the account and the manager are still
        // there to receive it.
        loop.runPending();
    }

    // Runs the main loop, its clock moving with the wall clock, until `done` holds (or a step's bound
    // passed).
    bool pumpUntil(const std::function<bool()>& done) {
        // The pause is in waitForWork, so pollUntil gets an interval of 0ms. Each turn also moves
        // the fake clock on by 20 ms, without which timers on it would not come due. The condition
        // is tested before and after the work, so it has to stand being called repeatedly.
        return qp::test::pollUntil(
            [&] {
                if (done()) {
                    return true;
                }
                loop.waitForWork(20ms);
                loop.runPending();
                loop.advance(20ms);
                return done();
            },
            qp::test::kStepBound, 0ms);
    }
    std::string peer(const SippPeer& p) const { return "127.0.0.1:" + std::to_string(p.port()); }

    // Destruction runs from the bottom up: the manager goes before the account it hands out as a
    // raw pointer, the line before its listener, and the loop last.
    FakeMainLoop loop;
    QTemporaryDir dir;
    SippPeer registrar;
    int sipPort = 0;
    std::unique_ptr<VCEBizInterface> biz;
    std::unique_ptr<OldSipAccount> account;
    std::unique_ptr<VCELineListenerImpl> listener;
    std::unique_ptr<VCELine> line;
    std::unique_ptr<PhoneLineManager> manager;
};

TEST_F(LinesCallSipp, CallIsAnsweredHeldRetrievedAndHungUp) {
    registerLine();
    SippPeer uas;
    ASSERT_TRUE(uas.start(sippScenario("call/uas_hold.xml")) && uas.waitListening()) << uas.errors();
    PhoneLine* l = manager->currentLine();
    // The dialled address carries the port of the SIPp that answers, not that of the registrar.
    ASSERT_TRUE(l->onKeyClickCall(QString::fromStdString("sip:300@" + peer(uas))));
    // Checked without running the loop: the click itself sets the dialing text. The connected
    // state needs the peer's answer and so has to be pumped for.
    EXPECT_EQ(l->m_callStatusText, QStringLiteral(".msg.dialing"));
    ASSERT_TRUE(pumpUntil([&] { return l->m_nVCECallStatus == 2; })) << uas.messages();
    EXPECT_EQ(l->m_callStatusText, QStringLiteral(".msg.connected"));
    EXPECT_EQ(account->activeCalls(), 1);

    l->onKeyClickHold(true);
    // Waits for the text and not for a number; the status is then only required to be above 2, the
    // value of a connected call.
    ASSERT_TRUE(pumpUntil([&] { return l->m_callStatusText == QStringLiteral(".msg.hold"); }))
        << l->m_callStatusText.toStdString() << uas.messages();
    const int held = l->m_nVCECallStatus;
    EXPECT_GT(held, 2);

    l->onKeyClickHold(false);
    ASSERT_TRUE(pumpUntil([&] { return l->m_nVCECallStatus == 2; })) << uas.messages();
    EXPECT_EQ(l->m_callStatusText, QStringLiteral(".msg.connected"));

    // True says that the drop was accepted. The call leaves the account's count later, when the
    // loop delivers its end.
    EXPECT_TRUE(l->onKeyClickDrop());
    ASSERT_TRUE(pumpUntil([&] { return account->activeCalls() == 0; })) << uas.messages();
    // SIPp exits with 0 when its scenario ran to the end, so this checks the messages from the
    // peer's side as well.
    EXPECT_EQ(uas.wait(), 0) << uas.errors() << uas.messages();
    EXPECT_FALSE(l->m_bInUse);
    // Stops here because uas is a local and would be gone before the fixture's destructor stopped
    // the engine.
    stop();
}

TEST_F(LinesCallSipp, BlindTransferSendsReferAndEndsTheCall) {
    registerLine();
    SippPeer uas;
    // The text "sip:400@" is filled into the scenario for its REFER check. The line is given just
    // "400", so the number has to be made into an address on the way.
    ASSERT_TRUE(uas.start(sippScenario("call/uas_transfer.xml", {{"refer_check", "sip:400@"}})) &&
                uas.waitListening())
        << uas.errors();
    PhoneLine* l = manager->currentLine();
    ASSERT_TRUE(l->onKeyClickCall(QString::fromStdString("sip:300@" + peer(uas))));
    ASSERT_TRUE(pumpUntil([&] { return l->m_nVCECallStatus == 2; })) << uas.messages();

    l->onKeyClickBlindTransfer(QStringLiteral("400"));
    // Looks for an immediate refusal, which would otherwise show up only as a timeout in the wait
    // below.
    EXPECT_NE(l->m_callStatusText, QStringLiteral(".msg.transferfailed"));
    // Nobody clicks drop in this test: the transfer itself has to bring the count to zero.
    ASSERT_TRUE(pumpUntil([&] { return account->activeCalls() == 0; }))
        << l->m_callStatusText.toStdString() << uas.messages();
    EXPECT_EQ(uas.wait(), 0) << uas.errors() << uas.messages();
    stop();
}

TEST_F(LinesCallSipp, IncomingCallRingsOnAnotherLineWhileTheFirstTalks) {
    registerLine();
    SippPeer uas;
    ASSERT_TRUE(uas.start(sippScenario("call/uas_answer_bye_in.xml")) && uas.waitListening()) << uas.errors();
    PhoneLine* first = manager->currentLine();
    ASSERT_TRUE(first->onKeyClickCall(QString::fromStdString("sip:300@" + peer(uas))));
    ASSERT_TRUE(pumpUntil([&] { return first->m_nVCECallStatus == 2; })) << uas.messages();

    SippPeer uac;
    SippOptions o = sippScenario("call/uac_info_bye_out.xml", {{"answer_check", "a=sendrecv"}});
    // Points the caller at the port the engine listens on, as reported by startEngine.
    o.remote = "127.0.0.1:" + std::to_string(sipPort);
    ASSERT_TRUE(uac.start(o)) << uac.errors();
    PhoneLine* second = nullptr;
    // Searches for the ringing line and assumes no index for it. The first match is kept in
    // second, which also ends the search on later turns.
    ASSERT_TRUE(pumpUntil([&] {
        for (int i = 0; i < PhoneLineManager::kLines && !second; ++i)
            if (manager->line(i) != first &&
                manager->line(i)->m_callStatusText == QStringLiteral(".msg.ringing"))
                second = manager->line(i);
        return second != nullptr;
    })) << uac.messages();
    // The values seen here are 4 for a ringing line and 2 for a talking one. The new call must not
    // disturb the first, so both count as active.
    EXPECT_EQ(second->m_nVCECallStatus, 4);
    EXPECT_EQ(first->m_nVCECallStatus, 2);
    EXPECT_EQ(account->activeCalls(), 2);

    second->onKeyClickAnswer();
    ASSERT_TRUE(pumpUntil([&] { return second->m_nVCECallStatus == 2; })) << uac.messages();
    EXPECT_EQ(second->m_callStatusText, QStringLiteral(".msg.connected"));
    // Answering the second call leaves the first connected; it is not put on hold.
    EXPECT_EQ(first->m_nVCECallStatus, 2);
    EXPECT_EQ(first->m_callStatusText, QStringLiteral(".msg.connected"));

    // We hang up the first call; the caller answers the call-tag INFO and then hangs up the second.
    EXPECT_TRUE(first->onKeyClickDrop());
    ASSERT_TRUE(pumpUntil([&] { return !first->m_bInUse; })) << uas.messages();
    EXPECT_EQ(uas.wait(), 0) << uas.errors();
    // No click on this side ends the second call: the line is freed by the caller's hangup alone.
    ASSERT_TRUE(pumpUntil([&] { return !second->m_bInUse; })) << uac.messages();
    EXPECT_EQ(account->activeCalls(), 0);
    EXPECT_EQ(uac.wait(), 0) << uac.errors() << uac.messages();
    // The content type in SIPp's message log proves that the call-tag INFO really went over the
    // wire.
    EXPECT_NE(uac.messages().find("application/component-call-info"), std::string::npos) << uac.messages();
    stop();
}

}  // namespace
