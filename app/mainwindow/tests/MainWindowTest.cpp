// The main window: its remembered frames and width limits, the close button that only hides, the real close
// at quit, the focus given back when it becomes key again, and the tones and dial-pad form per line state.
#include "FakeLines.h"
#include "MainFakes.h"
#include "MwFixture.h"

#include "app/core/PersistLayout.h"
#include "app/core/PersistWindow.h"
#include "app/core/Preferences.h"
#include "app/mainwindow/CallKeyboardView.h"
#include "app/mainwindow/KeyboardFrameView.h"
#include "app/mainwindow/MainContainers.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/PhoneMainWindow.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiMenus.h"
#include "testing/TestTiming.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>

#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;

// Runs a real PhoneMainWindow on fake tones, services, tabs and display panel, and checks what it
// does to them, to the hub and to the stored layout. Each test first sets up what the window
// should find, such as a stored frame or a hub flag, then calls build(), which is the only place
// the window is made. After that it acts on the window and reads the hook counters, the fakes'
// call lists or the startup frame in the layout. Time and animations stand still until a test
// moves the loop or the driver, so delays can be checked to the millisecond.
class MainWindowTest : public MwTest {
protected:
    MainWindowTest() : layout(dir.path()) {
        PersistLayout::setCurrent(&layout);
        hub.m_openedWindows = &opened;
    }
    // The window goes first, while the layout, fakes and hub it was given still exist; members are
    // destroyed only after this body. Only then is the current layout cleared, so no pointer to
    // the dying member stays behind.
    ~MainWindowTest() override {
        delete window;
        PersistLayout::setCurrent(nullptr);
    }

    // Plays the part of an earlier run. The name must be the same as in storedStartupFrame(),
    // since both look up one entry in the layout.
    void storeStartupFrame(QRect frame) {
        PersistWindow w;
        w.m_name = "PhoneWindowStartup";
        w.m_frame = frame;
        layout.saveWindowData(&w);
    }
    // Kept out of the constructor so that a test can change the layout, hub or preferences first.
    // The three hooks only count, so hiding or quitting does not touch the test program, and the
    // empty onFirstShown is in place before any show().
    void build() {
        deps.tones = &tones;
        deps.services = &services;
        deps.tabs = &tabs;
        deps.display = panel;
        deps.displayWidget = panel;
        window = PhoneMainWindow::create(hub, deps);
        window->hideApplication = [this] { ++hides; };
        window->terminateApp = [this] { ++terminated; };
        window->willTerminate = [this] { ++willTerminate; };
        window->phoneView()->onFirstShown = [] {};
    }
    // With no entry stored it returns an empty QRectF, whose isValid() is false; the quit test
    // relies on this to tell whether anything was written.
    QRectF storedStartupFrame() {
        PersistWindow w;
        w.m_name = "PhoneWindowStartup";
        return layout.loadWindowData(&w) ? w.m_frame : QRectF();
    }

    // Must stay above layout: members are built in declaration order, and layout takes its path
    // from this folder.
    QTemporaryDir dir;
    PersistLayout layout;
    ui::ManualAnimationDriver driver;
    CallLog log;
    FakeOpenedWindows opened{log};
    FakeTones tones;
    FakeServices services;
    FakeTabs tabs;
    FakePanel* panel = new FakePanel;
    MainWindowDeps deps;
    PhoneMainWindow* window = nullptr;
    int hides = 0;
    int terminated = 0;
    int willTerminate = 0;
};

TEST_F(MainWindowTest, StoredFrameIsWidenedAndRaisedAtLoad) {
    storeStartupFrame(QRect(50, 60, 200, 300));
    build();
    // The position is kept while both sides grow to their minimum: width 200 becomes 279 and
    // height 300 becomes 442, the 420 plus 22 written out here. The upper width limit below is
    // twice the lower one, 2 x 279 = 558.
    EXPECT_EQ(window->geometry(), QRect(50, 60, 279, 420 + 22));
    EXPECT_EQ(window->minimumWidth(), 279);
    EXPECT_EQ(window->maximumWidth(), 558);
    EXPECT_EQ(hub.m_mainWindow.get(), static_cast<IHubView*>(window));
    EXPECT_EQ(window->windowTitle(), "Qor client");
}

TEST_F(MainWindowTest, WithoutAStoredFrameTheWindowTakesItsDesignSize) {
    // Set beforehand so that the last check proves the load clears it; the flag would otherwise be
    // tested against a value nobody had changed.
    hub.m_bBLFLayout = true;
    build();
    EXPECT_EQ(window->size(), QSize(279, 620));
    EXPECT_FALSE(hub.m_bBLFLayout);
}

TEST_F(MainWindowTest, StartupModeChangeAnimatesThenStoresTheFrame) {
    storeStartupFrame(QRect(10, 20, 500, 640));
    build();
    window->show();
    // The window was loaded 500 wide; storing 400 behind its back gives the mode change a
    // different width to move to.
    storeStartupFrame(QRect(10, 20, 400, 640));
    window->onStartupModeChanged();
    EXPECT_EQ(driver.startedDurations().last(), 150);
    EXPECT_TRUE(window->isAnimating());
    driver.finishAll();
    EXPECT_FALSE(window->isAnimating());
    // No busy-lamp field ever shows, so nothing is taken off the stored width.
    EXPECT_EQ(window->width(), 400);
    // The stored width is still 400 once the animation ends, so the old 500 has not been written
    // over it.
    EXPECT_EQ(storedStartupFrame().width(), 400);
    EXPECT_TRUE(panel->calls.contains("gdOnBLFShown"));
}

TEST_F(MainWindowTest, CloseButtonHidesAndKeepsTheWindow) {
    build();
    window->show();
    // A QPointer turns null when its object is deleted, so it shows whether close() destroyed the
    // window.
    QPointer<PhoneMainWindow> alive(window);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(alive);
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(log.calls, QStringList{"windows.updateAll"});
    // One second is well past the 0.2 s that a real quit takes, so a termination wrongly queued by
    // the close button would show up here.
    loop.advance(1s);
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(willTerminate, 0);

    // The hub's quit closes it for real: layout stored, termination, end of the program 0.2 s later.
    hub.quitApp(false);
    // This hook has already run when quitApp() returns, whereas terminateApp waits for the loop.
    // The steps of 199 ms and 1 ms pin that wait to exactly 200 ms.
    EXPECT_EQ(willTerminate, 1);
    EXPECT_TRUE(storedStartupFrame().isValid());
    loop.advance(199ms);
    EXPECT_EQ(terminated, 0);
    loop.advance(1ms);
    EXPECT_EQ(terminated, 1);
}

// The main menu's Hide item (the one item whose target is the window, not the view) hides the application.
TEST_F(MainWindowTest, TheMenusHideItemHidesTheApplication) {
    build();
    QAction* hide = nullptr;
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
        if (QAction* found = ui::itemWithTag(menu, 5))
            hide = found;
    // Stops the test before the trigger below would go through a null pointer.
    ASSERT_NE(hide, nullptr);
    hide->trigger();
    EXPECT_EQ(hides, 1);
}

TEST_F(MainWindowTest, BecomingKeyAgainGivesTheFocusBackToAListOnly) {
    build();
    auto* table = new QTableView(window->phoneView()->startupContainer());
    auto* field = new QLineEdit(window->phoneView()->startupContainer());
    window->show();
    window->activateWindow();
    // The window system activates windows asynchronously, so each switch is waited for, up to a
    // limit. Going on without it would make the focus checks meaningless.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, qp::test::msecs(qp::test::kStepBound)));
    QWidget other;
    // Pairs the widget focused before the window loses key state with the one expected after it
    // returns: the table gets its focus back, while the text field gives way to the display panel.
    struct Case {
        QWidget* focused;
        QWidget* expected;
    } cases[] = {{table, table}, {field, panel}};
    for (const Case& c : cases) {
        c.focused->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focused);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other, qp::test::msecs(qp::test::kStepBound)));
        EXPECT_FALSE(hub.m_bMainWindowKey);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, qp::test::msecs(qp::test::kStepBound)));
        EXPECT_TRUE(hub.m_bMainWindowKey);
        EXPECT_EQ(QApplication::focusWidget(), c.expected) << (c.focused == table ? "table" : "field");
    }
}

TEST_F(MainWindowTest, CurrentLineStateDrivesTonesAndTheDialPad) {
    struct Case {
        int status;
        // Compared as a whole list, so the order of the calls counts as well as their names.
        QStringList tones;
        int board;  // 0 idle keypad, 1 in-call panel, -1 unchanged
    } cases[] = {
        {0, {"intercomStop", "ringingStop", "dialtoneStop", "callingStop"}, 0},
        {1, {"intercomStop", "ringingStop", "dialtoneStop", "callingStop"}, 0},
        {2, {"ringingStop"}, 1},
        {4, {"stopITunes", "busyStop", "startRinging"}, 1},
        {5, {"callingStart"}, 1},
        {7, {}, 1},
        {8, {"stopITunes", "busyStop"}, 1},
        {6, {}, -1},
        {3, {}, -1},
    };
    build();
    window->show();
    KeyboardFrameView* pad = window->phoneView()->keyboard();
    FakeUiLine line(0);
    // Each status is tried from both boards. This shows that 0 and 1 lead to their board from
    // either side, and that -1 leaves whichever was there.
    for (bool fromCall : {false, true}) {
        for (const Case& c : cases) {
            fromCall ? pad->switchToCallKeyboard() : pad->switchToIdleKeypad();
            driver.finishAll();
            // Read only after the switch above has finished animating, as this is the answer
            // expected for -1: status 6 from the in-call panel must still show the in-call panel.
            KeyboardView* before = pad->currentKeyboard();
            tones.calls.clear();
            line.status = c.status;
            window->onSIPCurrentLineStateChanged(&line);
            driver.finishAll();
            EXPECT_EQ(tones.calls, c.tones) << c.status;
            KeyboardView* expected = c.board == 0   ? static_cast<KeyboardView*>(pad->idleKeyboard())
                                     : c.board == 1 ? static_cast<KeyboardView*>(pad->callKeyboard())
                                                    : before;
            EXPECT_EQ(pad->currentKeyboard(), expected) << c.status << " from call " << fromCall;
        }
    }
    // Status 5 gave callingStart in the table above; with canPlay off the same change must stay
    // silent. Deactivating the line still sends its three stops, so a tone already running can be
    // ended.
    tones.canPlay = false;
    tones.calls.clear();
    line.status = 5;
    window->onSIPCurrentLineStateChanged(&line);
    EXPECT_TRUE(tones.calls.isEmpty());
    window->onSIPCurrentLineDeactivated(&line);
    EXPECT_EQ(tones.calls, (QStringList{"ringingStop", "callingStop", "dialtoneStop"}));
}

TEST_F(MainWindowTest, OnlyARingingBackgroundLineTweets) {
    build();
    FakeUiLine line(2);
    for (int status : {0, 1, 2, 4, 5, 6, 7, 8}) {
        tones.calls.clear();
        line.status = status;
        window->onSIPBackgroundLineStateChanged(&line);
        EXPECT_EQ(tones.calls, (status == 4 || status == 8) ? QStringList{"startTweeting"} : QStringList{})
            << status;
    }
}

// A file dropped on any part of the window, not only on the display panel, is taken: here a picture dropped
// on the main view around the panels becomes the background; a file of another kind is refused.
TEST_F(MainWindowTest, AFileDroppedAnywhereOnTheWindowIsTaken) {
    hub.m_prefs->setDataFolder(dir.path());
    build();
    QWidget* target = window->phoneView();
    // The view itself takes no drops, so an accepted one must have been handled further up: Qt
    // offers a drag to the parents of a widget that does not accept it.
    ASSERT_FALSE(target->acceptDrops());
    QImage sky(40, 20, QImage::Format_RGB32);
    sky.fill(Qt::white);
    const QString picture = dir.filePath("sky.png");
    ASSERT_TRUE(sky.save(picture, "PNG"));
    const auto drop = [target](const QString& path) {
        // Both events only point to this data, so it has to outlive them. A refused enter ends the
        // attempt before any drop is sent, as in a real drag.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    EXPECT_FALSE(drop(dir.filePath("notes.txt")));
    EXPECT_TRUE(drop(picture));
    EXPECT_EQ(hub.m_prefs->m_strBackgroundImage(), picture);
}
