#include "app/core/SIPEngineListener.h"
#include "app/core/tests/HubFixture.h"

namespace {

// Milliseconds after the start of the run at which `what` was logged, one entry per call.
class Timeline {
public:
    explicit Timeline(FakeMainLoop& loop, CallLog& log) : m_loop(loop), m_log(log) {}
    // Advances in 10 ms steps, noting when each new log entry appears.
    void run(std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 10ms) {
            m_loop.advance(10ms);
            while (m_seen < m_log.calls.size())
                m_at.push_back({m_log.calls[m_seen++], m_loop.now().count()});
        }
    }
    std::vector<long> at(const QString& what) const {
        std::vector<long> times;
        for (const auto& [call, when] : m_at)
            if (call == what)
                times.push_back(when);
        return times;
    }

private:
    FakeMainLoop& m_loop;
    CallLog& m_log;
    qsizetype m_seen = 0;
    std::vector<std::pair<QString, long>> m_at;
};

class EngineRestartTest : public HubTest {
protected:
    void SetUp() override {
        startAll();
        loop.advance(100ms);  // the network monitor starts 0.1 s after the first show
        ASSERT_EQ(log.count("network.init"), 1);
        log.clear();
        t0 = loop.now().count();
    }
    long t0 = 0;
};

}  // namespace

// The first network report has no session or engine to end: the accounts load at once and the engine starts
// as soon as the session may be created, 0.1 s after them; a later report gives what it ends 0.1 s, the
// session a second, and the engine 0.1 s more.
TEST_F(EngineRestartTest, NetworkReportConfiguresTheEngine220msLaterAtFirstAnd1320msLaterThen) {
    Timeline timeline(loop, log);
    hub.onNetworkChanged();
    timeline.run(3s);
    const long t = t0;
    EXPECT_EQ(timeline.at("session.release2"), std::vector<long>{}) << "no session yet";
    hub.onNetworkChanged();
    timeline.run(3s);
    const long t2 = t0 + 3000;
    EXPECT_EQ(timeline.at("engine.destroy"), (std::vector<long>{t + 20, t2 + 20}));
    EXPECT_EQ(timeline.at("accounts.loadAccounts"), (std::vector<long>{t + 20, t2 + 120}));
    EXPECT_EQ(timeline.at("accounts.launchReprovision"), (std::vector<long>{t + 20, t2 + 120}));
    EXPECT_EQ(timeline.at("accounts.abbaStartSipEngine"), (std::vector<long>{t + 220, t2 + 1220}));
    EXPECT_EQ(timeline.at("engine.configure"), (std::vector<long>{t + 220, t2 + 1320}));
    EXPECT_TRUE(hub.m_bNetworkKnown);
    EXPECT_EQ(logLines.filter("SYS: network is: 192.0.2.10, office, aa:bb").size(), 2);
}

TEST_F(EngineRestartTest, ReportsInQuickSuccessionRestartOnce) {
    hub.onNetworkChanged();
    loop.advance(10ms);
    hub.onNetworkChanged();
    loop.advance(3s);
    EXPECT_EQ(log.count("engine.destroy"), 1);
    EXPECT_EQ(log.count("engine.configure"), 1);
}

TEST_F(EngineRestartTest, RestartWaitsForBusyLinesAndControlledRestartDoesNotQueueASecond) {
    lines->idle = false;
    lines->idle2 = false;
    hub.onNetworkChanged();
    hub.restartWholeEngine2(3);
    loop.advance(3s);
    EXPECT_EQ(log.count("engine.destroy"), 0);
    EXPECT_EQ(hub.m_nPendingRestartMode, 3);  // the plain restart overwrites the stored mode
    hub.controlledRestart(5);
    EXPECT_EQ(hub.m_nPendingRestartMode, 3);  // dropped while one waits

    // The line manager resets its active line: back to no pending mode, restart after 1.0 s.
    lines->idle = lines->idle2 = true;
    hub.m_nPendingRestartMode = PhoneEngine::kNoPendingRestart;
    hub.UIPostDelayedEvent([this] { hub.restartWholeEngine2(0); }, 1.0);
    loop.advance(3s);
    EXPECT_EQ(log.count("engine.destroy"), 1);
    EXPECT_EQ(log.count("engine.configure"), 1);
}

TEST_F(EngineRestartTest, ControlledRestartIsDroppedWhileTheRestartTimerIsArmed) {
    hub.restartWholeEngine2(0);
    hub.controlledRestart(1);
    EXPECT_EQ(hub.m_nPendingRestartMode, PhoneEngine::kNoPendingRestart);
    loop.advance(3s);
    EXPECT_EQ(log.count("engine.configure"), 1);
}

TEST_F(EngineRestartTest, FirstReportWithoutAccountsPromptsAndStartsDiscovery) {
    accounts.files = false;
    accounts.active = false;
    hub.m_strPendingURLNumber = "123";
    hub.onNetworkChanged();
    loop.advance(3s);
    EXPECT_EQ(log.count("main.promptNewAccount"), 1);
    EXPECT_TRUE(hub.m_strPendingURLNumber.isNull());
    EXPECT_EQ(log.count("display.status No active account"), 1);
    EXPECT_EQ(log.count("accounts.startProvisioning"), 1);
    EXPECT_EQ(log.count("engine.configure"), 0);
    EXPECT_EQ(logLines.filter("ACC: No active accounts found, broadcasting PNP request").size(), 1);
}

TEST_F(EngineRestartTest, ReportsWhileAsleepAreIgnoredAndWakeStartsOver) {
    hub.onAppWillSleep();
    hub.onAppWillSleep();
    hub.onNetworkChanged();
    hub.onAppDidWake();
    hub.onAppDidWake();
    loop.advance(1990ms);
    EXPECT_EQ(log.count("network.reset"), 0);
    loop.advance(10ms);
    EXPECT_EQ(log.count("network.reset"), 1);  // one wake handling for two wakes
    EXPECT_FALSE(hub.m_bAsleep);
    EXPECT_FALSE(hub.m_bNetworkKnown);
    EXPECT_EQ(log.count("engine.destroy"), 0);
    EXPECT_EQ(log.count("lines.dropAllLines"), 2);
    EXPECT_EQ(log.count("engine.vceUnregister"), 2);
}

TEST_F(EngineRestartTest, LoginStartsTheEngineAgainAndTellsTheUpdatesWindow) {
    FakeView updates(log, "updates");
    hub.m_updatesWindow.set(&updates);
    hub.onQKServerLoggedIn();
    EXPECT_EQ(log.calls, QStringList{"updates.onUpdates"});
    loop.advance(100ms);
    EXPECT_EQ(log.count("engine.configure"), 1);
}

TEST_F(EngineRestartTest, UiTickDrivesSessionEveryThirdTickAndTheBusyIndicator) {
    // startAll ran tick 0 at once and the 100 ms of SetUp nothing more.
    FakeSession session(log);
    hub.m_session.set(&session);
    FakeView panel(log, "activeCalls");
    hub.m_activeCallsView.set(&panel);
    loop.advance(400ms * 6);                     // ticks 1..6
    EXPECT_EQ(log.count("session.onTimer"), 2);  // ticks 3 and 6
    EXPECT_EQ(log.count("activeCalls.onTimer"), 6);
    EXPECT_EQ(log.count("display.gdOnTimer"), 6);

    hub.triggerBusyIndicator();
    loop.advance(400ms * 3);
    hub.triggerBusyIndicator();
    loop.advance(400ms * 5);
    EXPECT_TRUE(busy.isBusy());
    loop.advance(400ms);
    EXPECT_FALSE(busy.isBusy());

    hub.onAppDidHide();
    hub.triggerBusyIndicator();
    EXPECT_FALSE(busy.isBusy());
}

TEST_F(EngineRestartTest, ShutdownDropsEveryPendingStep) {
    hub.onNetworkChanged();
    loop.advance(200ms);  // torn down, reloading
    hub.shutdown();
    log.clear();
    loop.advance(10s);
    EXPECT_TRUE(log.calls.filter("accounts.").isEmpty()) << log.calls.join(" | ").toStdString();
    EXPECT_TRUE(log.calls.filter("display.gdOnTimer").isEmpty()) << "the UI tick stops too";
}
