/*
 * Drives the hub and its delegate through idling, sleep, launch arguments, quitting and window
 * shortcuts on a simulated clock, with fakes in place of the system's idle counter and sleep
 * signals. A test acts on the delegate, the hub or a fake source, advances the loop, and then
 * reads the hub's flags and the calls gathered in the log. Work that is put off shows up only
 * after an advance, so the order of acting, advancing and checking matters. The last two tests
 * need no hub and check the edit shortcuts on their own.
 */
#include "app/core/AMonitorNotAResponder.h"
#include "app/core/AppDelegate.h"
#include "app/core/NSPhoneApplication.h"
#include "app/core/tests/HubFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>

namespace {

class FakeIdleSource : public IUserActivitySource {
public:
    std::optional<qint64> idle = 60000;
    std::optional<qint64> idleMilliseconds() override { return idle; }
};

class FakeSleepWake : public ISleepWakeSource {
public:
    int handled = 0;
    void sleepHandled() override { ++handled; }
};

class LifecycleTest : public HubTest {
protected:
    // The delegate is built on a hub that is already initialised and has its views. The one-second
    // advance lets start-up work run, and clearing the log afterwards keeps those calls out of the
    // exact lists the tests compare.
    void SetUp() override {
        hub.init();
        hub.m_mainView.set(&mainView);
        hub.m_display.set(&display);
        delegate = std::make_unique<AppDelegate>(hub, &idleSource, &sleepWake);
        hub.onApplicationFirstShown();
        hub.m_session.set(&session_);
        loop.advance(1s);
        log.clear();
    }
    void TearDown() override { delegate.reset(); }

    FakeIdleSource idleSource;
    FakeSleepWake sleepWake;
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace

TEST_F(LifecycleTest, IdleAfterTheSessionTimeoutOnlyWithFreeLines) {
    // The timeout counts in minutes: 5 gives 300 s, so 299 s is still too early and one second
    // more is enough. The fake's reading stays at 60000 ms throughout.
    session_.idle = 5;
    delegate->monitor()->resetTimer();
    loop.advance(299s);
    EXPECT_FALSE(hub.m_bIdle);
    loop.advance(1s);
    EXPECT_TRUE(hub.m_bIdle);
    // The flag changes at once but the call is put off, so the log is read only after a further
    // 100 ms.
    loop.advance(100ms);
    EXPECT_EQ(log.count("fw.onEnterIdle"), 1);

    idleSource.idle = 300;  // input somewhere in the session
    loop.advance(1s);
    EXPECT_FALSE(hub.m_bIdle);
    loop.advance(100ms);
    EXPECT_EQ(log.count("fw.onExitIdle"), 1);

    idleSource.idle = 60000;
    lines->idle2 = false;  // a call is up
    // One second more than the timeout that worked above, so the busy line alone keeps the hub
    // from idling.
    loop.advance(301s);
    EXPECT_FALSE(hub.m_bIdle);
}

TEST_F(LifecycleTest, NoTimeoutNeverIdlesButASleepingScreenDoes) {
    session_.idle = 0;
    loop.advance(3600s);
    EXPECT_FALSE(hub.m_bIdle);
    sleepWake.onScreensSleep(true);
    EXPECT_TRUE(hub.m_bIdle);
    sleepWake.onScreensSleep(false);
    EXPECT_FALSE(hub.m_bIdle);
}

TEST_F(LifecycleTest, SleepDropsLinesAndLetsTheSystemGo) {
    sleepWake.onWillSleep();
    // The whole list is compared, so an extra call or another order fails as well.
    EXPECT_EQ(log.calls, (QStringList{"lines.dropAllLines", "engine.vceUnregister", "session.release2"}));
    EXPECT_EQ(sleepWake.handled, 1);
    EXPECT_TRUE(hub.m_bAsleep);
    sleepWake.onDidWake();
    loop.advance(2s);
    EXPECT_EQ(log.count("network.reset"), 1);
    EXPECT_FALSE(hub.m_bWaking);
}

TEST_F(LifecycleTest, LaunchArgumentsReachTheHub) {
    delegate->handleArguments({"tel:123"});
    EXPECT_EQ(hub.m_strPendingURLNumber, "123");  // still starting: kept for the first registration
    // The second number replaces the pending one, and its %40 is decoded to @.
    delegate->handleArguments({"sip:201%40pbx"});
    EXPECT_EQ(hub.m_strPendingURLNumber, "201@pbx");

    const QString profile = dir.path() + "/office.qorconfig";
    QFile f(profile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The same file comes once as a plain path and once as a file URL; both must end as the same
    // local path, hence the counts of 2.
    delegate->handleArguments({profile, "--unknown", QUrl::fromLocalFile(profile).toString()});
    loop.advance(200ms);
    EXPECT_EQ(log.count("windows.onAppReceivedDocument"), 2);
    EXPECT_EQ(log.count("accounts.importFromDocuments " + profile), 2);
    EXPECT_EQ(logLines.filter("APP: launch argument ignored").size(), 1);

    log.clear();
    delegate->handleArguments({});  // a plain second launch brings the phone forward
    EXPECT_EQ(log.count("display.gdMakeFirstResponder"), 1);
}

TEST_F(LifecycleTest, QuitSavesInOrderAndARelaunchRequestStays) {
    int closes = 0;
    hub.closeMainWindow = [&closes] { ++closes; };
    hub.setExePath(QCoreApplication::applicationFilePath());
    // The later call without a relaunch must not cancel the earlier request, though each call
    // closes the main window.
    hub.quitApp(true);
    hub.quitApp(false);
    EXPECT_EQ(closes, 2);
    hub.onAppWillTerminate();
    EXPECT_EQ(log.calls.mid(0, 5), (QStringList{"engine.destroy", "chats.closeAll", "windows.updateAll",
                                                "windows.onAppWillTerminate", "layout.save"}));
    // Called twice on purpose: the relaunch and the log line must still happen once.
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].program, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(launcher.starts[0].args.isEmpty());
    EXPECT_EQ(logLines.filter("APP: application will terminate").size(), 1);
}

TEST_F(LifecycleTest, CtrlWAndCtrlTabReachTheWindowManagerLater) {
    QLineEdit edit;
    QKeyEvent w(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, "w");
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier, "\t");
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, "w");
    QCoreApplication::sendEvent(&edit, &w);
    QCoreApplication::sendEvent(&edit, &tab);
    QCoreApplication::sendEvent(&edit, &plain);
    // Nothing may reach the window manager while the key event is still being handled.
    EXPECT_TRUE(log.calls.filter("windows.").isEmpty());
    loop.advance(100ms);
    EXPECT_EQ(log.calls.filter("windows."), (QStringList{"windows.onCloseWindow", "windows.onAltTab"}));
    // Both Ctrl events carry text too, so a lone "w" shows that they were not typed into the
    // field.
    EXPECT_EQ(edit.text(), "w");
}

TEST(NSPhoneApplication, EditShortcutTable) {
    struct Row {
        int key;
        Qt::KeyboardModifiers mods;
        const char* action;
    } rows[] = {
        {Qt::Key_X, Qt::ControlModifier, "cut"},
        {Qt::Key_C, Qt::ControlModifier, "copy"},
        {Qt::Key_V, Qt::ControlModifier, "paste"},
        {Qt::Key_Z, Qt::ControlModifier, "undo"},
        {Qt::Key_A, Qt::ControlModifier, "selectAll"},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "redo"},
        {Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier, nullptr},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, nullptr},
        {Qt::Key_C, Qt::NoModifier, nullptr},
        {Qt::Key_Q, Qt::ControlModifier, nullptr},
    };
    // Modifiers must match exactly, as Ctrl+Shift+X gives nothing. EXPECT_STREQ tells a null
    // pointer from an empty string, so those rows demand null.
    for (const Row& r : rows) {
        const char* got = NSPhoneApplication::editAction(r.key, r.mods);
        EXPECT_STREQ(got, r.action) << r.key << " " << int(r.mods);
    }
}

TEST(NSPhoneApplication, EditActionGoesToTheFocusedWidget) {
    QLineEdit edit;
    edit.setText("abc");
    edit.show();
    // Focus needs a shown widget in the active window, so the test stops here if the platform did
    // not grant it.
    QApplication::setActiveWindow(&edit);
    edit.setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &edit);
    EXPECT_TRUE(NSPhoneApplication::sendEditAction("selectAll"));
    EXPECT_EQ(edit.selectedText(), "abc");
    EXPECT_FALSE(NSPhoneApplication::sendEditAction("noSuchAction"));
}
