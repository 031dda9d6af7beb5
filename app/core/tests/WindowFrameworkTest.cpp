/*
 * Drives modal windows, the manager that lists opened ones and the saved layout with a fake host
 * and a hand-moved clock, then checks two helpers for duration texts and table headers. The
 * fixture builds a layout in a temporary directory, hands it to a manager and installs both
 * through static setters, so windows opened by registered name report to that manager. Tests
 * activate and close windows, move time with loop.advance(), and compare the manager's name list,
 * most recent first, with the calls the host wrote down. Because the setters and the window
 * registry outlive a test, TearDown has to take everything back before the fixture's members die.
 * The last two tests need no fixture but set a shared translator, which they reset at their end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>

#include "app/core/ModalWindow.h"
#include "app/core/ModalWindowContent.h"
#include "app/core/ModalWindowController.h"
#include "app/core/OpenedWindowsManager.h"
#include "app/core/PersistLayout.h"
#include "app/core/ToolsDurations.h"
#include "app/core/ToolsWindows.h"
#include "app/core/tests/QtPrinters.h"
#include "testing/FakeMainLoop.h"

using namespace std::chrono_literals;

namespace {

// A window whose persist name is chosen by the test. That name is what the manager lists, and a
// window with an empty one stays out of the list.
class TestWindow : public ModalWindow {
public:
    explicit TestWindow(QString name) : m_name(std::move(name)) {}
    QString getPersistName() const override { return m_name; }
    void onWindowWillClose() override { ++willClose; }

    QString m_name;
    // A counter, not a flag, so that a close carried out twice would show as 2.
    int willClose = 0;
};

// Content whose hooks append one word each to a single list, so a test can check order as well as
// occurrence. Tests create it as a local and lend its address to a window's m_view; the window
// does not own it.
class RecordingContent : public ModalWindowContent {
public:
    void onWindowWillClose() override { events.append("close"); }
    void onWindowBecameMain() override { events.append("main"); }
    void onWindowResignMain() override { events.append("resign"); }
    bool onWindowCanClose() override { return canClose; }

    QStringList events;
    // Set to false to make the content veto a close request.
    bool canClose = true;
};

// The hub as the manager sees it: slotMap by name, and a record of what the manager asked for.
class FakeHost : public OpenedWindowsManager::Host {
public:
    // An unknown name yields a null QPointer, and so does a window that has freed itself, so both
    // read as "not open".
    QWidget* slotWindow(const QString& name) override { return slotMap.value(name).data(); }
    void openWindow(const QString& name) override { calls.append("open " + name); }
    bool startupLayout() const override { return startup; }
    bool stealFocus() const override { return steal; }
    bool isIdle() const override { return idle; }
    bool switchboardMaximized() const override { return maximized; }
    // The call details are ignored; the word alone shows that the call was passed on, and where it
    // came among the other requests.
    void onRequireUserAttentionForIncomingCall(IncomingCallInfo&) override { calls.append("incoming"); }
    void switchToPhoneView() override { calls.append("phone"); }
    void requestCriticalAttention() override { calls.append("attention"); }
    void activateDock() override { calls.append("dock"); }

    // Filled by hand: opening a window through the controller does not put it here, so a test in
    // which the manager must find a window by name inserts it. TearDown deletes whatever is still
    // alive in this map.
    QHash<QString, QPointer<QWidget>> slotMap;
    QStringList calls;
    // These four flags are the host's answers to the manager. The defaults describe the startup
    // layout, no focus stealing, a user who is present and a switchboard that is not maximised.
    bool startup = true;
    bool steal = false;
    bool idle = false;
    bool maximized = false;
};

// Gives each test its own directory, host, layout and manager. Names opened through
// registerWindow() are remembered so that they can be unregistered again.
class WindowFramework : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves layout and manager unset and skips the test body, but
        // TearDown still runs, so it has to cope with both being null.
        ASSERT_TRUE(dir.isValid());
        layout = std::make_unique<PersistLayout>(dir.path());
        PersistLayout::setCurrent(layout.get());
        manager = std::make_unique<OpenedWindowsManager>(host, *layout);
        ModalWindow::setOpenedWindowsManager(manager.get());
    }
    void TearDown() override {
        // The registered factories capture this fixture and write to its last member, so they must
        // be gone before it is destroyed.
        for (const QString& name : registered) {
            ModalWindowController::unregisterWindow(name);
        }
        // A window that is already freed reads as null here, and deleting null does nothing.
        // Windows deleted in this loop are no longer among the top-level widgets searched next.
        for (const QPointer<QWidget>& w : host.slotMap) {
            delete w.data();
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* modal = qobject_cast<ModalWindow*>(w)) {
                // The content was a local of the test body and no longer exists, so it is detached
                // before the close gets a chance to call into it.
                modal->m_view = nullptr;
                modal->closeImmediately();
            }
        }
        // Deferred deletions normally wait for an event loop to run them. They are forced here,
        // while the manager and the layout are still installed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Both static pointers are cleared before the members they point to are destroyed;
        // otherwise the next user of either would reach a dead object.
        ModalWindow::setOpenedWindowsManager(nullptr);
        PersistLayout::setCurrent(nullptr);
    }

    // Registers a factory for `name` that remembers the last window it made.
    void registerWindow(const QString& name) {
        registered.append(name);
        ModalWindowController::registerWindow(name, [this, name] {
            auto* w = new TestWindow(name);
            w->resize(300, 200);
            // A QPointer, so it turns null by itself once the window is freed. The modal test
            // relies on it to reach a window that doModal() creates internally.
            last = w;
            return w;
        });
    }

    // Opens a window and makes it active explicitly, so the result does not depend on whether
    // showing it would activate it. The static_cast holds because the factory registered just
    // above makes a TestWindow; that class has no Q_OBJECT, so qobject_cast could not name it.
    TestWindow* openModeless(const QString& name) {
        registerWindow(name);
        ModalWindow* w = ModalWindowController::doModeless(name, QVariant());
        QApplication::setActiveWindow(w);
        return static_cast<TestWindow*>(w);
    }

    // Adds a widget that is no ModalWindow and so reports nothing to the manager by itself; tests
    // call onWndBecomeMain() for it. The host's map keeps it reachable for TearDown, which deletes
    // it.
    QWidget* addPlainWindow(const QString& name) {
        auto* w = new QWidget;
        w->resize(200, 100);
        w->show();
        host.slotMap.insert(name, w);
        return w;
    }

    // Members are destroyed in reverse order: the manager goes before the layout and host it was
    // built from, and the fake loop, declared first, outlives them all.
    FakeMainLoop loop;
    QTemporaryDir dir;
    FakeHost host;
    std::unique_ptr<PersistLayout> layout;
    std::unique_ptr<OpenedWindowsManager> manager;
    QStringList registered;
    QPointer<TestWindow> last;
};

TEST_F(WindowFramework, CloseHappensATenthOfASecondLater) {
    TestWindow* w = openModeless("GreetingsWindow");
    RecordingContent content;
    w->m_view = &content;
    QPointer<TestWindow> guard(w);
    EXPECT_EQ(manager->m_windows, QStringList{"GreetingsWindow"});

    w->close();
    w->close();  // asked twice, closed once
    EXPECT_TRUE(w->isVisible());
    // 99 ms and then 1 ms pin the delay to exactly 100 ms. Until it has run out, the window stays
    // both visible and listed.
    loop.advance(99ms);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(manager->m_windows, QStringList{"GreetingsWindow"});
    loop.advance(1ms);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->willClose, 1);
    // Looks for the word instead of comparing the whole list, since closing an active window may
    // bring other events too, such as a resign.
    EXPECT_TRUE(content.events.contains("close"));
    EXPECT_TRUE(manager->m_windows.isEmpty());
    // With the last listed window gone the manager asks for the dock, and does so once although
    // the close was requested twice.
    EXPECT_EQ(host.calls, QStringList{"dock"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());  // a closed window frees itself
}

TEST_F(WindowFramework, CloseButtonAsksTheContentFirst) {
    TestWindow* w = openModeless("DRSetWindow");
    RecordingContent content;
    content.canClose = false;
    w->m_view = &content;

    // The cast selects QWidget::close(), which sends a close event as a title bar button does, not
    // the close() that the other tests call on the window.
    static_cast<QWidget*>(w)->close();  // as the window system does
    loop.advance(1s);
    EXPECT_TRUE(w->isVisible());
    // A full second is ten times the close delay, and nothing is left pending: a vetoed close is
    // dropped, not postponed.
    EXPECT_EQ(loop.pendingCount(), 0u);

    w->reject();  // Escape takes the same way
    loop.advance(1s);
    EXPECT_TRUE(w->isVisible());

    content.canClose = true;
    static_cast<QWidget*>(w)->close();
    // Once the content agrees, this path goes through the same 100 ms delay as a direct close.
    EXPECT_TRUE(w->isVisible());
    loop.advance(100ms);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->willClose, 1);
}

TEST_F(WindowFramework, ModalRunReturnsTheWindowCodeAndIsNotListed) {
    registerWindow("SettingsWindow");
    // doModal() blocks in its own event loop, so the window has to be closed from inside it. This
    // is a real Qt timer, which that loop fires; the close delay runs on the fake clock and is
    // advanced by hand.
    QTimer::singleShot(0, [this] {
        ASSERT_FALSE(last.isNull());
        EXPECT_TRUE(last->m_bModal);
        QApplication::setActiveWindow(last);
        // Cut down to 32 bits, the value would come back as 705032704.
        last->m_retcode = 5000000000LL;  // wider than exec()'s int
        last->close();
        loop.advance(100ms);
    });
    EXPECT_EQ(ModalWindowController::doModal("SettingsWindow", QVariant()), 5000000000LL);
    EXPECT_TRUE(manager->m_windows.isEmpty());
    // A modeless window that is activated and then closed brings a dock call, as the first test
    // shows. A modal one is not tracked, so the host hears nothing.
    EXPECT_TRUE(host.calls.isEmpty());
    // An unregistered name is answered without blocking: 0 from doModal() and null from
    // doModeless().
    EXPECT_EQ(ModalWindowController::doModal("NoSuchWindow", QVariant()), 0);
    EXPECT_EQ(ModalWindowController::doModeless("NoSuchWindow", QVariant()), nullptr);
}

TEST_F(WindowFramework, ClosingForExitKeepsTheNameAndSavesTheFrame) {
    TestWindow* w = openModeless("SwitchboardWindow");
    w->setGeometry(120, 130, 400, 300);
    // Another name is put in front, so the check below also shows that exit leaves the order
    // alone.
    manager->onWndBecomeMain("AccountsWindow");
    host.slotMap.insert("SwitchboardWindow", w);

    // An ordinary close takes the name off the list. Once termination is announced the names stay,
    // so that the next start can bring the windows back.
    manager->onAppWillTerminate();
    loop.advance(100ms);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(manager->m_windows, (QStringList{"AccountsWindow", "SwitchboardWindow"}));
    const QVariantMap entry = layout->tree().value("windows").toMap().value("SwitchboardWindow").toMap();
    // The frame is stored under short keys, x for the left edge and cy for the height, so 120 and
    // 300 match the geometry set above.
    EXPECT_EQ(entry.value("x").toDouble(), 120);
    EXPECT_EQ(entry.value("cy").toDouble(), 300);
}

TEST_F(WindowFramework, ActivationAndContentEvents) {
    TestWindow* a = openModeless("GreetingsWindow");
    RecordingContent content;
    // Attached after the window was activated, so its first "main" is not recorded and the list
    // starts with the resign caused by the second window.
    a->m_view = &content;
    openModeless("ChatSettingsWindow");
    EXPECT_EQ(content.events, QStringList{"resign"});
    EXPECT_EQ(manager->m_windows, (QStringList{"ChatSettingsWindow", "GreetingsWindow"}));
    QApplication::setActiveWindow(a);
    EXPECT_EQ(content.events, (QStringList{"resign", "main"}));
    EXPECT_EQ(manager->m_windows, (QStringList{"GreetingsWindow", "ChatSettingsWindow"}));

    // A window without persist name is never listed.
    openModeless(QString());
    EXPECT_EQ(manager->m_windows.size(), 2);
}

TEST_F(WindowFramework, WindowShownButNeverActivatedIsStillSavedAtExit) {
    TestWindow* switchboard = openModeless("SwitchboardWindow");
    registerWindow("GreetingsWindow");
    // Shown behind the active window, as a window manager preventing focus stealing does.
    ModalWindow* greetings = ModalWindowController::doModeless("GreetingsWindow", QVariant());
    ASSERT_TRUE(greetings->isVisible());
    EXPECT_FALSE(greetings->isActiveWindow());
    // Showing the window is enough to list it, and in front, even though the active window is
    // another one.
    EXPECT_EQ(manager->m_windows, (QStringList{"GreetingsWindow", "SwitchboardWindow"}));

    // Activating it later only moves it to the front.
    QApplication::setActiveWindow(greetings);
    QApplication::setActiveWindow(switchboard);
    // The window reported twice, once when shown and once when activated, and must still have a
    // single entry.
    EXPECT_EQ(manager->m_windows.count("GreetingsWindow"), 1);

    // Writes the current list into the layout, from which the order is read back here.
    manager->updateAll();
    QStringList saved;
    layout->getWndOrderData(&saved);
    EXPECT_TRUE(saved.contains("GreetingsWindow")) << saved.join(',').toStdString();
}

TEST_F(WindowFramework, ActivationOrder) {
    // Each step moves its name to the front without leaving a second copy: A, B, A goes through
    // [A] and [B, A] to [A, B]. An empty name is skipped, and case matters, so "a" and "A" are two
    // entries.
    struct Row {
        QStringList steps;  // names made main, in order
        QStringList list;
    } rows[] = {
        {{"A"}, {"A"}},
        {{"A", "B", "C"}, {"C", "B", "A"}},
        {{"A", "B", "A"}, {"A", "B"}},
        {{"A", QString(), "B"}, {"B", "A"}},
        {{"a", "A"}, {"A", "a"}},
    };
    for (const Row& r : rows) {
        // A new manager for each row, so that names from one row cannot reach the next.
        OpenedWindowsManager m(host, *layout);
        for (const QString& s : r.steps) {
            m.onWndBecomeMain(s);
        }
        EXPECT_EQ(m.m_windows, r.list) << r.steps.join(',').toStdString();
    }
}

TEST_F(WindowFramework, OpeningByNameFollowsTheTable) {
    // The called column is both the expected return value and whether the host receives one call.
    // The outcome depends on more than the name: with the startup layout, AccountsWindow is
    // refused on a plain request even when open, and on Alt-Tab it is brought forward when open
    // but not when closed.
    struct Row {
        const char* name;
        bool forAltTab;
        bool open;
        bool startup;
        bool called;
    } rows[] = {
        {"PhoneWindow", false, true, true, false},      {"PhoneWindow", false, false, false, true},
        {"PhoneWindow", true, false, false, false},     {"ForwardingRulesWindow", true, true, false, true},
        {"GreetingsWindow", false, false, true, true},  {"SwitchboardWindow", true, false, true, false},
        {"SwitchboardWindow", true, true, true, true},  {"AccountsWindow", false, true, true, false},
        {"AccountsWindow", true, false, true, false},   {"AccountsWindow", true, true, true, true},
        {"ChatComposerWindow", true, true, true, true}, {"SettingsWindow", true, true, true, false},
        {"Update14Window", false, true, true, false},   {"Unknown", false, true, false, false},
    };
    // One widget that is not shown stands for any open window; a non-null slot is what counts as
    // open here.
    QWidget placeholder;
    for (const Row& r : rows) {
        host.slotMap.clear();
        host.calls.clear();
        host.startup = r.startup;
        if (r.open) {
            host.slotMap.insert(r.name, &placeholder);
        }
        EXPECT_EQ(manager->asyncOpenWindow(r.name, r.forAltTab), r.called)
            << r.name << " alt " << r.forAltTab;
        EXPECT_EQ(host.calls.size(), r.called ? 1 : 0) << r.name;
    }
    host.slotMap.clear();
}

TEST_F(WindowFramework, AltTabCyclesLeastRecentFirst) {
    // The hub's openers activate the window, which then reports itself main.
    struct CyclingHost : FakeHost {
        OpenedWindowsManager* m = nullptr;
        void openWindow(const QString& name) override {
            FakeHost::openWindow(name);
            // Without this report the list would not turn, and each Alt-Tab would pick the same
            // window.
            m->onWndBecomeMain(name);
        }
    } cycling;
    QWidget placeholder;
    OpenedWindowsManager m(cycling, *layout);
    // Host and manager refer to each other, so the pointer can be set only after the manager
    // exists. It has to follow each new manager below, or the reports would go to an earlier one.
    cycling.m = &m;
    for (const char* name : {"GreetingsWindow", "AccountsWindow", "SwitchboardWindow"}) {
        cycling.slotMap.insert(name, &placeholder);
        m.onWndBecomeMain(name);
    }
    // The list starts as [Switchboard, Accounts, Greetings]. Each press opens the last name, which
    // then moves to the front, so three presses visit all three and restore the order.
    for (int i = 0; i < 3; ++i) {
        m.onAltTab();
    }
    EXPECT_EQ(cycling.calls,
              (QStringList{"open GreetingsWindow", "open AccountsWindow", "open SwitchboardWindow"}));

    // With the main window listed under the startup layout, only the other window comes forward.
    OpenedWindowsManager two(cycling, *layout);
    cycling.m = &two;
    cycling.calls.clear();
    two.onWndBecomeMain("GreetingsWindow");
    two.onWndBecomeMain("PhoneWindow");
    // The list is [Phone, Greetings], so Greetings opens and moves to the front. The second press
    // finds Phone last, passes over it and opens Greetings again.
    two.onAltTab();
    two.onAltTab();
    EXPECT_EQ(cycling.calls, (QStringList{"open GreetingsWindow", "open GreetingsWindow"}));

    // One name, or names whose windows are not open: nothing.
    OpenedWindowsManager one(cycling, *layout);
    cycling.m = &one;
    cycling.calls.clear();
    one.onWndBecomeMain("GreetingsWindow");
    one.onAltTab();
    one.onWndBecomeMain("NewContactWindow");
    // Two names are listed now, but with the slots emptied neither has a window to bring forward.
    cycling.slotMap.clear();
    one.onAltTab();
    EXPECT_TRUE(cycling.calls.isEmpty());
}

TEST_F(WindowFramework, RestoreOpensLeastRecentFirstAfterTheDelays) {
    QStringList stored{"SwitchboardWindow", "GreetingsWindow", "AccountsWindow"};
    layout->saveWndOrderData(&stored);
    // A second layout on the same directory, so the order has to come back from what was stored
    // there and not from the first object's memory.
    PersistLayout fresh(dir.path());
    OpenedWindowsManager m(host, fresh);

    m.restoreWindows();
    // Two stages are pinned to the millisecond: the names return after 500 ms, and the windows are
    // opened 200 ms later.
    loop.advance(499ms);
    EXPECT_TRUE(m.m_windows.isEmpty());
    loop.advance(1ms);
    EXPECT_EQ(m.m_windows, stored);
    loop.advance(199ms);
    EXPECT_TRUE(host.calls.isEmpty());
    loop.advance(1ms);
    // Opening from the back of the list leaves the most recent window in front at the end.
    // AccountsWindow would be first, but a plain request for it is refused under the startup
    // layout; it stays listed all the same.
    EXPECT_EQ(host.calls, (QStringList{"open GreetingsWindow", "open SwitchboardWindow"}));
    EXPECT_TRUE(m.m_windows.contains("AccountsWindow"));
}

// A window opened in the half second before the restore runs is neither forgotten nor opened twice.
TEST_F(WindowFramework, WindowOpenedBeforeTheRestoreRunsStaysListedInFront) {
    QStringList stored{"SwitchboardWindow", "GreetingsWindow"};
    layout->saveWndOrderData(&stored);
    PersistLayout fresh(dir.path());
    OpenedWindowsManager m(host, fresh);

    m.restoreWindows();
    loop.advance(100ms);
    m.onWndShown("GreetingsWindow");
    m.onWndShown("ChatSettingsWindow");
    // 100 ms and 600 ms add up to both restore stages, 500 ms and 200 ms.
    loop.advance(600ms);
    // Names shown early keep their places in front and the stored ones are added behind them.
    // GreetingsWindow is in both lists, yet it appears once and is not opened again.
    EXPECT_EQ(m.m_windows, (QStringList{"ChatSettingsWindow", "GreetingsWindow", "SwitchboardWindow"}));
    EXPECT_EQ(host.calls, QStringList{"open SwitchboardWindow"});
}

TEST_F(WindowFramework, CommandWHidesTheMainWindowAndClosesOthers) {
    QWidget* phone = addPlainWindow("PhoneWindow");
    manager->onWndBecomeMain("PhoneWindow");
    QApplication::setActiveWindow(phone);
    manager->onCloseWindow();
    // The main window is hidden at once, without the close delay, and keeps its place in the list.
    EXPECT_FALSE(phone->isVisible());
    EXPECT_EQ(manager->m_windows, QStringList{"PhoneWindow"});
    EXPECT_TRUE(host.calls.isEmpty());  // hidden is not minimised: the launcher rule stops there

    phone->show();
    host.calls.clear();
    TestWindow* w = openModeless("GreetingsWindow");
    // Makes the window known to the host by name, so the manager can match the active window to
    // its list entry.
    host.slotMap.insert("GreetingsWindow", w);
    manager->onCloseWindow();
    EXPECT_TRUE(w->isVisible());
    loop.advance(100ms);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(manager->m_windows, QStringList{"PhoneWindow"});
    EXPECT_TRUE(host.calls.isEmpty());  // the main window is not minimised

    // The one window still listed is minimised and none is active, so closing has no target and
    // what remains is the call to the dock.
    phone->setWindowState(Qt::WindowMinimized);
    QApplication::setActiveWindow(nullptr);
    manager->onCloseWindow();  // no key window: only the launcher rule
    EXPECT_EQ(host.calls, QStringList{"dock"});
}

TEST_F(WindowFramework, AttentionRule) {
    IncomingCallInfo incoming;
    IncomingCallInfo* call = &incoming;
    // A call is announced first. The phone view follows if a listed window is active, or if a call
    // arrives with steal focus on, unless the switchboard is maximised. Attention is requested
    // when the view was not switched, and also when the user is idle, so idle rows can have both.
    // Steal focus without a call changes nothing, as the fifth row shows.
    struct Row {
        bool withCall;
        bool steal;
        bool keyListed;
        bool idle;
        bool maximized;  // the switchboard window
        QStringList calls;
    } rows[] = {
        {true, true, false, false, false, {"incoming", "phone"}},
        // A maximised switchboard keeps the front even with steal focus; the desktop is asked instead.
        {true, true, true, false, true, {"incoming", "attention"}},
        {true, false, true, true, false, {"incoming", "phone", "attention"}},
        {true, false, false, false, false, {"incoming", "attention"}},
        {false, true, false, false, false, {"attention"}},
        {false, false, true, false, false, {"phone"}},
        {false, false, true, true, false, {"phone", "attention"}},
    };
    QWidget* greetings = addPlainWindow("GreetingsWindow");
    for (const Row& r : rows) {
        OpenedWindowsManager m(host, *layout);
        host.calls.clear();
        host.steal = r.steal;
        host.idle = r.idle;
        host.maximized = r.maximized;
        m.onWndBecomeMain("GreetingsWindow");
        // With no active widget the application counts as being in the background, although
        // GreetingsWindow is still listed.
        QApplication::setActiveWindow(r.keyListed ? greetings : nullptr);
        m.onRequireUserAttention(r.withCall ? call : nullptr);
        EXPECT_EQ(host.calls, r.calls) << r.withCall << r.steal << r.keyListed << r.idle << r.maximized;
        host.calls.clear();
        EXPECT_EQ(m.isAppKeyApp(), r.keyListed);
        // Asking is not free of effects: when no listed window is active, isAppKeyApp() itself
        // makes a request to the host. The list was cleared just before so that this call shows up
        // alone.
        EXPECT_EQ(host.calls.isEmpty(), r.keyListed);
    }
}

TEST(Durations, Texts) {
    // The angle brackets show which parts went through the translator; the quote marks and the "h"
    // did not.
    tools::setTranslator([](const QString& key) { return "<" + key + ">"; });
    // A single whole unit is written with its word, except that the compact form shortens seconds
    // and minutes but not hours. In mixed values zero parts drop out, and seconds are padded only
    // behind minutes: 3605 gives 1h 5", while 3661 gives 1h 1'01". For -75, division rounds toward
    // zero, so both parts carry the sign: -1 and -15.
    struct Row {
        qint64 seconds;
        bool compact;
        const char* text;  // null: nil
    } rows[] = {
        {0, false, nullptr},
        {45, false, "45 <.time.sec>"},
        {45, true, "45\""},
        {60, false, "1 <.time.min>"},
        {60, true, "1'"},
        {75, false, "1'15\""},
        {75, true, "1'15\""},
        {3600, true, "1 <.time.hr>"},
        {7200, false, "2 <.time.hr>"},
        {3605, true, "1h 5\""},
        {3661, false, "1h 1'01\""},
        {3725, true, "1h 2'05\""},
        {7260, true, "2h 1'"},
        {-75, true, "-1'-15\""},
    };
    for (const Row& r : rows) {
        const QString text = tools::stringFormatDuration(r.seconds, r.compact);
        // Zero seconds must give a null string, which is stricter than an empty one.
        if (r.text == nullptr) {
            EXPECT_TRUE(text.isNull()) << r.seconds;
        } else {
            EXPECT_EQ(text, QString::fromUtf8(r.text)) << r.seconds << " compact " << r.compact;
        }
    }
    tools::setTranslator(nullptr);
}

TEST(ListTranslateColumns, FirstMatchingRowNamesTheColumn) {
    tools::setTranslator([](const QString& key) { return key.toUpper(); });
    // No rows are needed, since only the headers are read and changed.
    QStandardItemModel model(0, 4);
    const char* ids[] = {"ext", "name", "", "state"};
    for (int c = 0; c < 4; ++c) {
        model.setHeaderData(c, Qt::Horizontal, QString::fromLatin1(ids[c]), tools::kColumnIdRole);
        // Sets the visible text, while the line above stores the id under its own role. The old
        // texts differ by column, so an untouched header can be recognised.
        model.setHeaderData(c, Qt::Horizontal, QStringLiteral("old%1").arg(c));
    }
    QTableView view;
    view.setModel(&model);
    // The row with two nulls ends the table. Of the two rows for "name" the first wins; the null
    // text for "ext" still replaces the old header, and "state" has no row, so its column keeps
    // old3.
    const tools::COLTRANSL table[] = {
        {"name", ".col.name"}, {"ext", nullptr},   {"name", ".col.other"},
        {"", ".col.none"},     {nullptr, nullptr},
    };
    tools::listTranslateColumns(&view, table);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), ".COL.NAME");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "old2");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "old3");
    // A null view or a null table must simply be tolerated; there is no result to check.
    tools::listTranslateColumns(nullptr, table);
    tools::listTranslateColumns(&view, nullptr);
    tools::setTranslator(nullptr);
}

}  // namespace
