// The application's side of the line through the real engine against SIPp as the PBX: the facade starts
// the stack with the SIP log, the line registers with the account's configuration, the registration report
// crosses to the main loop, and the line unregisters and the stack stops without waiting on the main thread.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <mutex>

#include "app/accounts/SIPAccountProfile.h"
#include "app/core/CoreLog.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/VCEAccountCfg.h"
#include "app/lines/VCEBizInterface.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCELineListenerImpl.h"
#include "app/lines/VCESipEngine.h"
#include "app/lines/tests/LinesFakes.h"
#include "app/lines/tests/LinesSipp.h"
#include "engine/SipEngine.h"
#include "engine/tests/SippPbx.h"
#include "stack/tests/SippPeer.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

using namespace qp::stack::test;

namespace {

struct Facade : IVCEAccountFacade {
    IVCECallRecord* onIncomingCallVCE() override { return record; }
    IVCECallRecord* onPlacedCallVCE() override { return record; }
    void onRegistrationComplete(bool registered, int code) override {
        reports << QStringLiteral("%1:%2").arg(registered ? 1 : 0).arg(code);
    }
    QStringList reports;
    IVCECallRecord* record = nullptr;  // the record a call the engine reports gets; none: it is refused
};

// Runs the fake main loop until `done` holds (or a step's bound passed).
bool pumpUntil(FakeMainLoop& loop, const std::function<bool()>& done) {
    return qp::test::pollUntil(
        [&] {
            loop.waitForWork(qp::test::kPollStep);
            loop.runPending();
            return done();
        },
        qp::test::kStepBound, std::chrono::milliseconds(0));
}

TEST(LinesSipp, RegisterReportsToTheMainLoopAndStopsCleanly) {
    FakeMainLoop loop;
    QTemporaryDir dir;
    SippPeer sipp;
    ASSERT_TRUE(enginetest::startPbx(sipp, enginetest::pbxScenario("engine_registrar.xml"))) << sipp.errors();

    SetShutdownUnregisterWaitMs(3000);
    SetEngineBindAddresses("127.0.0.1", "::1");
    auto biz = std::make_unique<VCEBizInterface>();
    const QString sipLog = dir.filePath(QStringLiteral("sip.log"));
    ASSERT_TRUE(linestest::startEngine(*biz, sipLog));
    EXPECT_FALSE(biz->getSupportedCodecs().empty());

    Facade facade;
    std::vector<int> statuses;
    LineListenerHooks hooks;
    hooks.setAccountStatus = [&](int s) { statuses.push_back(s); };
    VCELineListenerImpl listener(&facade, hooks);
    std::unique_ptr<VCELine> line(biz->createLine(&listener, {}));
    VCEAccountCfg cfg = linestest::pbxAccount(sipp.port());
    line->setConfiguration(&cfg, nullptr);
    ASSERT_TRUE(line->Register());

    ASSERT_TRUE(pumpUntil(loop, [&] { return !statuses.empty(); })) << sipp.messages();
    EXPECT_EQ(statuses.front(), 5);
    EXPECT_EQ(facade.reports.front(), QStringLiteral("1:0"));
    EXPECT_EQ(listener.line(), line.get());
    EXPECT_TRUE(line->isRegisteredInOffice());
    EXPECT_EQ(line->getRegForVMail(), QStringLiteral("<sip:201@127.0.0.1:%1;user=vmail>").arg(sipp.port()));

    line->unregister();
    ASSERT_TRUE(pumpUntil(loop, [&] { return statuses.back() == 6; })) << sipp.messages();
    line.reset();
    EXPECT_TRUE(biz->SipShutdown());
    biz.reset();

    QFile log(sipLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("SIPInitialize")) << text.left(2000).toStdString();
    EXPECT_FALSE(text.contains("pw-201"));
}

struct BridgeFixture : ::testing::Test {
    BridgeFixture() {
        SetShutdownUnregisterWaitMs(3000);
        SetEngineBindAddresses("127.0.0.1", "::1");
        profile.codecSetDefaults();
        profile.m_key = QStringLiteral("key-1");
        profile.m_user = profile.m_id = QStringLiteral("201");
        profile.m_password = QStringLiteral("pw-201");
        profile.m_pbxlocalip = QStringLiteral("127.0.0.1");
        profile.m_qkinternalhttps = QStringLiteral("https://127.0.0.1:8443");
        env.useSip = [this] { return useSip; };
        env.activeAccount = [this] { return hasAccount ? &profile : nullptr; };
        env.buildCertificatesDatabase = [] { return QString(); };
        env.engineStarted = [this] { ++started; };
        env.engineStopped = [this](const QString& r) { stops << (r.isNull() ? QStringLiteral("nil") : r); };
        env.userAgent = [] { return QStringLiteral("QorPhone test"); };
        env.sipLogPath = [this] { return dir.filePath(QStringLiteral("sip.log")); };
        env.qkCreate = [this](const QStringList& cfg, bool inOffice) {
            qkCfg = cfg;
            qkInOffice = inOffice;
        };
        env.qkDestroy = [this] { ++qkDestroys; };
        env.accountFacade = &facade;
    }

    FakeMainLoop loop;
    QTemporaryDir dir;
    SIPAccountProfile profile;
    VCESipEngineEnv env;
    Facade facade;
    bool useSip = true, hasAccount = true;
    int started = 0, qkDestroys = 0;
    QStringList stops, qkCfg;
    bool qkInOffice = false;
};

TEST_F(BridgeFixture, SipSwitchedOffReportsOnceUntilDestroyed) {
    useSip = false;
    VCESipEngine bridge(env);
    bridge.configure();
    bridge.configure();
    EXPECT_EQ(stops, QStringList{"SIP Unavailable"});
    EXPECT_TRUE(bridge.isStarted());
    EXPECT_EQ(started, 0);
    bridge.destroy();
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_EQ(stops.last(), QStringLiteral("nil"));
}

TEST_F(BridgeFixture, NoAccountOrNoCertificatesForTls) {
    hasAccount = false;
    VCESipEngine bridge(env);
    EXPECT_FALSE(bridge.unregisterLine());
    bridge.configure();
    EXPECT_EQ(stops, QStringList{"nil"});
    EXPECT_FALSE(bridge.isStarted());

    hasAccount = true;
    profile.m_transport = 2;
    stops.clear();
    bridge.configure();
    EXPECT_EQ(stops, (QStringList{"nil", "No TLS certificates"}));
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(bridge.isStarted());
}

TEST_F(BridgeFixture, InOfficeRegisteredMode) {
    VCESipEngine bridge(env);
    struct Case {
        int status;
        bool inOffice;
        int mode;
    } cases[] = {{0, true, -1}, {6, true, -1}, {8, false, -1}, {5, true, 1}, {5, false, 0}};
    for (const Case& c : cases) {
        bridge.setAccountStatus(c.status);
        bridge.setRegisteredInOffice(c.inOffice);
        EXPECT_EQ(bridge.qkGetInOfficeRegisteredMode(), c.mode) << c.status;
    }
}

TEST_F(BridgeFixture, StartsOnceRegistersAndStopsAgainstSipp) {
    SippPeer sipp;
    ASSERT_TRUE(enginetest::startPbx(sipp, enginetest::pbxScenario("engine_registrar.xml"))) << sipp.errors();
    profile.m_pbxport = QString::number(sipp.port());

    VCESipEngine bridge(env);
    bridge.configure();
    bridge.configure();
    EXPECT_TRUE(bridge.isStarting());
    ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.isStarted(); }));
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(stops.isEmpty());
    EXPECT_EQ(qkCfg,
              (QStringList{"201", "pw-201", "key-1", "127.0.0.1", "", "", "https://127.0.0.1:8443", "", ""}));
    EXPECT_TRUE(qkInOffice);

    ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.defaultAccountRegistered(); })) << sipp.messages();
    EXPECT_EQ(bridge.qkGetInOfficeRegisteredMode(), 1);
    EXPECT_EQ(facade.reports.front(), QStringLiteral("1:0"));

    bridge.destroy();
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_EQ(stops, QStringList{"nil"});
    EXPECT_EQ(bridge.line(), nullptr);
    loop.runPending();  // what the stopped engine posted meets no listener
}

// The stop waits for the un-REGISTER answers (3 s here, for none) on the engine-control thread while the main
// loop goes on; a start asked for meanwhile runs once the old stack is down and registers again.
TEST_F(BridgeFixture, ARestartAgainstASilentRegistrarLeavesTheMainLoopFree) {
    SippPeer sipp;
    ASSERT_TRUE(enginetest::startPbx(sipp, enginetest::pbxScenario("engine_registrar_silent_unregister.xml")))
        << sipp.errors();
    profile.m_pbxport = QString::number(sipp.port());

    VCESipEngine bridge(env);
    bridge.configure();
    ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.defaultAccountRegistered(); })) << sipp.messages();

    bridge.destroy();
    EXPECT_TRUE(bridge.isStopping());  // still waiting for the answer that never comes
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_EQ(stops, QStringList{"nil"});

    bridge.configure();
    EXPECT_TRUE(bridge.isStarting());
    ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.defaultAccountRegistered(); })) << sipp.messages();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(stops, QStringList{"nil"});

    // A stop right after a start still on its way takes that stack down too.
    bridge.destroy();
    bridge.configure();
    bridge.destroy();
    bridge.waitForEngineControl();
    loop.runPending();
    EXPECT_FALSE(bridge.isStarted());
    EXPECT_FALSE(bridge.isStarting());
    EXPECT_EQ(started, 2);
}

// A stop while a call is up, in each state a call can be in. The engine call holds its listener, which holds
// the bridge's VCECall, which holds the engine call, and no end event comes: the stop frees them all with the
// stopped engine.
TEST_F(BridgeFixture, AStopFreesEveryCallWhateverItsState) {
    enum class State { RingingIn, DiallingOut, Connected, Held };
    const struct Case {
        const char* name;
        State state;
    } cases[] = {{"ringing in", State::RingingIn},
                 {"dialling out", State::DiallingOut},
                 {"connected", State::Connected},
                 {"held", State::Held}};
    QTemporaryDir scenarios;
    ASSERT_TRUE(QDir(scenarios.path()).mkpath(QStringLiteral("call")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SippPeer registrar;
        ASSERT_TRUE(enginetest::startPbx(registrar, enginetest::pbxScenario("engine_registrar.xml")))
            << registrar.errors();
        profile.m_pbxport = QString::number(registrar.port());
        linestest::RecordingCallRecord record;
        int tag = 0;
        record.m_line = reinterpret_cast<PhoneLine*>(&tag);
        facade.record = &record;
        VCESipEngine bridge(env);
        bridge.configure();
        ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.defaultAccountRegistered(); }))
            << registrar.messages();
        VCELineListenerImpl* lines = bridge.getLineListener();
        ASSERT_NE(lines, nullptr);
        // The record's events, shown after their delays on the fake clock, which moves with the wall clock.
        const auto shown = [&](const QString& event) {
            return pumpUntil(loop, [&] {
                loop.advance(qp::test::kPollStep);
                for (const QString& e : record.events)
                    if (e.startsWith(event))
                        return true;
                return false;
            });
        };

        SippPeer peer;
        const auto call = [&](const std::string& scenario) {
            ASSERT_TRUE(peer.start(sippScenario(scenario)) && peer.waitListening()) << peer.errors();
            lines->doMakeCall(QStringLiteral("sip:300@127.0.0.1:%1").arg(peer.port()), &record, true);
        };
        switch (c.state) {
            case State::RingingIn: {
                SippOptions in = sippScenario("call/uac_ring_until_answer.xml");
                in.remote = "127.0.0.1:" + std::to_string(EngineTransports().port);
                ASSERT_TRUE(peer.start(in)) << peer.errors();
                ASSERT_TRUE(shown(QStringLiteral("ringing"))) << peer.messages();
                break;
            }
            case State::DiallingOut:
                call(instantiateScenario("call/uas_ring_until_cancel.xml.in", scenarios.path().toStdString(),
                                         {{"PROVISIONAL", "180 Ringing"}}));
                ASSERT_TRUE(shown(QStringLiteral("dialing"))) << peer.messages();
                break;
            case State::Connected:
                call("call/uas_answer_bye_in.xml");
                ASSERT_TRUE(shown(QStringLiteral("established"))) << peer.messages();
                break;
            case State::Held:
                call("call/uas_hold.xml");
                ASSERT_TRUE(shown(QStringLiteral("established"))) << peer.messages();
                ASSERT_TRUE(lines->doHoldCall(record.m_line, true));
                ASSERT_TRUE(shown(QStringLiteral("hold"))) << peer.messages();
                break;
        }
        ASSERT_EQ(lines->calls().size(), 1u);
        const std::weak_ptr<VCECall> bridged = lines->calls().front()->weak_from_this();

        bridge.destroy();
        bridge.waitForEngineControl();
        EXPECT_TRUE(pumpUntil(loop, [&] { return bridged.expired(); }));
        EXPECT_FALSE(record.events.contains(QStringLiteral("ended")));  // the stop is no end of the call
        facade.record = nullptr;
    }
}

// The caller gives up while the stop waits for the un-REGISTER's answer (3 s here, for none): the engine
// still runs and reports the call's end, whose step comes after the bridge let the line listener go. The step
// must meet no freed listener, and the call is freed with the stopped engine.
TEST_F(BridgeFixture, ACallEndingWhileTheEngineStopsMeetsNoFreedListener) {
    // The engine's worker logs too (a call made there).
    std::mutex logged;
    QStringList log;
    corelog::setSink([&](const QString& l) {
        std::lock_guard<std::mutex> lock(logged);
        log << l;
    });
    SippPeer registrar;
    ASSERT_TRUE(
        enginetest::startPbx(registrar, enginetest::pbxScenario("engine_registrar_silent_unregister.xml")))
        << registrar.errors();
    profile.m_pbxport = QString::number(registrar.port());
    linestest::RecordingCallRecord record;
    facade.record = &record;
    {
        VCESipEngine bridge(env);
        bridge.configure();
        ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.defaultAccountRegistered(); }))
            << registrar.messages();
        SippPeer caller;
        SippOptions in = sippScenario("call/uac_ring_until_cue_cancel.xml");
        in.remote = "127.0.0.1:" + std::to_string(EngineTransports().port);
        ASSERT_TRUE(caller.start(in)) << caller.errors();
        ASSERT_TRUE(pumpUntil(loop, [&] {
            loop.advance(qp::test::kPollStep);
            return record.events.contains(QStringLiteral("ringing"));
        })) << caller.messages();

        bridge.destroy();
        ASSERT_TRUE(bridge.isStopping());
        ASSERT_TRUE(linestest::sendCue(caller));
        ASSERT_TRUE(qp::test::pollUntil([&] {
            return caller.messages().find("SIP/2.0 487") != std::string::npos;
        })) << caller.messages();
        EXPECT_TRUE(bridge.isStopping());  // the call's end came while the engine stopped
        ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound));
        loop.runPending();
        bridge.waitForEngineControl();
        loop.runPending();
    }
    loop.runPending();
    corelog::setSink(nullptr);
    std::lock_guard<std::mutex> lock(logged);
    EXPECT_EQ(log.count(QStringLiteral("VCE: VCECall: created")), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("VCE: VCECall: destroyed")), 1) << log.join('\n').toStdString();
}

// The quit with two calls up and the API session logged in: the session's close runs the event loop inside
// the stop, where the stopped engine's line listener is freed and the display's timer then asks the account
// for each line's call. The account must reach the freed listener no more and find no call.
TEST_F(BridgeFixture, TheAccountFindsNoCallWhileTheApiSessionClosesAtTheStop) {
    SippPeer registrar;
    ASSERT_TRUE(enginetest::startPbx(registrar, enginetest::pbxScenario("engine_registrar.xml")))
        << registrar.errors();
    profile.m_pbxport = QString::number(registrar.port());
    int tags[2] = {};
    PhoneLine* const placed = reinterpret_cast<PhoneLine*>(&tags[0]);
    PhoneLine* const ringing = reinterpret_cast<PhoneLine*>(&tags[1]);
    AccountFacadeEnv accountEnv;
    accountEnv.takeIncomingCall = [&] { return ringing; };
    OldSipAccount account(accountEnv);
    env.accountFacade = &account;
    // As in the program: the account follows the bridge's listener from the registration on, and lets go of
    // it once the engine has stopped.
    VCESipEngine* running = nullptr;
    env.lineHooks.setAccountStatus = [&](int) {
        account.setLineListener(running ? running->getLineListener() : nullptr);
    };
    env.engineStopped = [&](const QString&) { account.setLineListener(nullptr); };
    std::vector<std::weak_ptr<VCECall>> calls;
    bool closing = false;
    int ticks = 0;
    env.qkDestroy = [&] {
        if (!closing)
            return;
        EXPECT_TRUE(pumpUntil(loop, [&] {
            return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.expired(); });
        }));
        running->waitForEngineControl();
        loop.runPending();  // the listener's deletion, posted once the stack is down
        EXPECT_EQ(account.lineListener(), nullptr);
        for (PhoneLine* line : {placed, ringing}) {
            EXPECT_EQ(account.getCallCurrentDurationVCE(line), -1);
            EXPECT_EQ(account.getCallVCE(line), nullptr);
        }
        ++ticks;
    };
    VCESipEngine bridge(env);
    running = &bridge;
    bridge.configure();
    ASSERT_TRUE(pumpUntil(loop, [&] { return bridge.defaultAccountRegistered(); })) << registrar.messages();
    ASSERT_EQ(account.lineListener(), bridge.getLineListener());

    SippPeer callee, caller;
    ASSERT_TRUE(callee.start(sippScenario("call/uas_answer_bye_in.xml")) && callee.waitListening())
        << callee.errors();
    ASSERT_TRUE(account.makeCall2(QStringLiteral("sip:300@127.0.0.1:%1").arg(callee.port()), placed, true));
    SippOptions in = sippScenario("call/uac_ring_until_answer.xml");
    in.remote = "127.0.0.1:" + std::to_string(EngineTransports().port);
    ASSERT_TRUE(caller.start(in)) << caller.errors();
    const auto status = [&](PhoneLine* line) {
        const OldSipCall* c = account.getCallVCE(line);
        return c ? c->m_nVCECallStatus : 0;
    };
    ASSERT_TRUE(pumpUntil(loop,
                          [&] {
                              loop.advance(qp::test::kPollStep);
                              return status(placed) == 2 && status(ringing) == 4;
                          }))
        << callee.messages() << caller.messages();
    for (VCECall* c : bridge.getLineListener()->calls())
        calls.push_back(c->weak_from_this());
    ASSERT_EQ(calls.size(), 2u);

    closing = true;
    bridge.destroy();
    closing = false;
    EXPECT_EQ(ticks, 1);
}

}  // namespace
