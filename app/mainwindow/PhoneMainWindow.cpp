/*
 * Builds the phone's main window and ties it to the hub. create() hands the view its
 * collaborators, while the constructor builds the frame, enters the window in the hub's slot and
 * places it. Placement goes through setWindowPosition() to adjustForBLF(), which sets the geometry
 * at once during construction and later animates it and saves at the end. Closing has two paths
 * told apart by m_bQuitting: hiding the application, or saving the layout and terminating. The
 * line callbacks turn a decoded call state into tones and a keypad form.
 */
#include "app/mainwindow/PhoneMainWindow.h"

#include "app/mainwindow/CompactDisplayView.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/OpenedWindowsManager.h"
#include "app/core/PhoneEngine.h"
#include "app/mainwindow/CompactStatusView.h"
#include "app/mainwindow/DisplayPanel.h"
#include "app/mainwindow/FileDrop.h"
#include "app/mainwindow/MainViewDeps.h"
#include "app/mainwindow/MwShared.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/PhoneLineView.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiNotifications.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {}  // namespace

// The two callbacks handed to the view and the window keep the hub by reference, so the hub has to
// outlive both. The window is created without a parent, so no parent widget will delete it.
PhoneMainWindow* PhoneMainWindow::create(PhoneEngine& hub, const MainWindowDeps& deps) {
    auto* window = new PhoneMainWindow;
    PhoneMainView* view = window->phoneView();
    view->setLineManager(deps.lineManager);
    view->setAudio(deps.audio);
    view->setConferenceSession(deps.conference);
    view->setTabFactory(deps.tabs);
    view->setServices(deps.services);
    view->setProfiles(deps.profiles);
    view->compactStatus()->setServices(deps.services);
    // Both pointers are needed to use a given display. If either is null the window makes its own
    // and passes it twice, as panel and as widget; only this built-in display receives lastDials
    // here.
    if (deps.display && deps.displayWidget) {
        view->setDisplay(deps.display, deps.displayWidget);
    } else {
        auto* display = new CompactDisplayView(view);
        display->setLineManager(deps.lineManager);
        display->setAudio(deps.audio);
        display->setLastDials(deps.lastDials);
        view->setDisplay(display, display);
    }
    window->setTones(deps.tones);
    // The hub keeps closeMainWindow beyond this call. The QPointer turns null when the window is
    // destroyed, so a later quit from the hub does nothing instead of reaching a deleted object.
    QPointer<PhoneMainWindow> guarded(window);
    view->onFirstShown = [&hub] { hub.onApplicationFirstShown(); };
    window->willTerminate = [&hub] { hub.onAppWillTerminate(); };
    hub.closeMainWindow = [guarded] {
        if (guarded)
            guarded->quit();
    };
    // Menus validate against what the window was given.
    view->buildMainMenu(window->menuBar());
    return window;
}

PhoneMainWindow::PhoneMainWindow(QWidget* parent)
    : QMainWindow(parent), m_frame(new QWidget), m_phoneView(nullptr) {
    setObjectName(QStringLiteral("PhoneMainWindow"));
    hideApplication = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isWindow())
                w->hide();
        }
    };
    terminateApp = [] { QCoreApplication::quit(); };
    // Runs before the main view exists. m_phoneView is still null, so only the window's own
    // palette is set here.
    onColorSchemeChanged();
    setWindowTitle(QStringLiteral("Qor client"));
    resize(int(kMainPanelWidth), int(kXibHeight));
    if (theEngine)
        theEngine->m_mainWindow.set(static_cast<IHubView*>(this), this);
    // Named before setWindowPosition(true) below, which already asks m_persistStartup for its
    // frame.
    m_persistNormal.m_name = QStringLiteral("PhoneWindow2");
    m_persistStartup.m_name = QStringLiteral("PhoneWindowStartup");

    m_frame->setObjectName(QStringLiteral("PhoneWindowFrame"));
    auto* layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    m_phoneView = new PhoneMainView(m_frame);
    layout->addWidget(m_phoneView);
    setCentralWidget(m_frame);
    setWindowPosition(true);
    corelog::write(QStringLiteral("WND: MainWindow opened"));
    // No zoom button: the window has a fixed range of widths. Qt leaves maximise out of the window's
    // decoration and function hints; a window manager that offers it for every resizable window (openbox)
    // still keeps the window within its maximum size.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // The welcome asks for the account file to be dropped "on this window": any part of it takes one.
    setAcceptDrops(true);
}

PhoneMainWindow::~PhoneMainWindow() = default;

void PhoneMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    filedrop::acceptDrag(event);
}

void PhoneMainWindow::dragMoveEvent(QDragMoveEvent* event) {
    filedrop::acceptDrag(event);
}

void PhoneMainWindow::dropEvent(QDropEvent* event) {
    filedrop::takeDrop(event);
}

// ---------------------------------------------------------------- frames

void PhoneMainWindow::setWindowPosition(bool fromInit) {
    // The startup frame is taken when m_persistStartup can apply it. Otherwise the window keeps
    // its top-left corner and gets the default 279 x 620.
    QRect r;
    if (m_persistStartup.setMainWindowFrame(this)) {
        r = m_persistStartup.m_frame.toRect();
    } else {
        if (theEngine)
            theEngine->m_bBLFLayout = false;
        r = QRect(geometry().topLeft(), QSize(int(kMainPanelWidth), int(kXibHeight)));
        // Never placed and nothing saved: the desktop places it (a window pinned to the screen's corner
        // pushed every alert centred over it against the screen's edge).
        m_bDesktopPlaces = !isVisible() && !testAttribute(Qt::WA_Moved);
    }
    adjustForBLF(r, fromInit);
    // The flag holds for one placement only; later calls work it out again or find it false.
    m_bDesktopPlaces = false;
}

// Turns a wished frame into one the window may have. During construction a 250 x 300 frame becomes
// 279 x 442, the height being 420 of content plus 22 for the menu bar; with fromInit false the
// target keeps its height of 300. Too large a width is not cut here but left to the maximum set
// below, 558.
void PhoneMainWindow::adjustForBLF(QRect r, bool fromInit) {
    int w = std::max(r.width(), int(kMainPanelWidth));
    int h = r.height();
    // The busy-lamp-field panel never shows, so its width is never taken off here.
    if (fromInit && kContentMinHeight + kTitleBarAllowance > h)
        h = int(kContentMinHeight + kTitleBarAllowance);
    w = std::max(w, int(kMainPanelWidth));
    // The limits come before the resize, because Qt fits a requested size into the minimum and
    // maximum in force at that moment.
    m_frame->setMinimumSize(int(kMainPanelWidth), int(kContentMinHeight));
    m_frame->setMaximumSize(int(2 * kMainPanelWidth), int(kContentMaxHeight));
    setMinimumWidth(int(kMainPanelWidth));
    setMaximumWidth(int(2 * kMainPanelWidth));
    const QRect target(r.topLeft(), QSize(w, h));
    if (fromInit && m_bDesktopPlaces) {
        // Only the size is set. setGeometry() would also fix a position and take the choice away
        // from the desktop.
        resize(target.size());
    } else if (fromInit) {
        setGeometry(target);
    } else {
        m_phoneView->blockForBLFResize(2);
        auto* anim = new QPropertyAnimation(this, "geometry", this);
        anim->setDuration(kResizeMs);
        anim->setStartValue(geometry());
        anim->setEndValue(target);
        // Set before the animation starts, so that resizeEvent() does not hand the focus to the
        // display on each step.
        m_bAnimating = true;
        // Saving waits for the end, so the stored frame is the final one and not a size from the
        // middle of the animation.
        ui::AnimationDriver::current().run(anim, [this] {
            m_bAnimating = false;
            m_phoneView->blockForBLFResize(0);
            if (IDisplayPanel* d = m_phoneView->display())
                d->gdOnBLFShown();
            savePersist();
        });
    }
    makeDisplayFirstResponder();
}

// Applies the frame as well as returning it. A startup request that m_persistStartup cannot meet
// falls through to the normal frame, which is returned whether or not it could be applied.
QRectF PhoneMainWindow::layoutLoadPersist(bool startup) {
    if (startup && m_persistStartup.setMainWindowFrame(this))
        return m_persistStartup.m_frame;
    m_persistNormal.setMainWindowFrame(this);
    return m_persistNormal.m_frame;
}

void PhoneMainWindow::layoutSavePersist() {
    // Without a hub the layout counts as the plain one and goes to m_persistNormal.
    PersistWindow& persist = theEngine && theEngine->m_bStartupLayout ? m_persistStartup : m_persistNormal;
    persist.save(this, false);
}

void PhoneMainWindow::makeDisplayFirstResponder() {
    if (IDisplayPanel* d = m_phoneView->display())
        d->gdMakeFirstResponder(false);
}

void PhoneMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible() && !m_bAnimating)
        makeDisplayFirstResponder();
}

// ---------------------------------------------------------------- key state

void PhoneMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        // The event says only that activation changed, not in which direction, so the window has
        // to be asked.
        if (isActiveWindow())
            windowDidBecomeKey();
        else
            windowDidResignKey();
    } else if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // dynamic_cast of a null pointer gives null, so one test covers both a missing manager and
        // one of another class.
        if (auto* opened =
                theEngine ? dynamic_cast<OpenedWindowsManager*>(theEngine->m_openedWindows) : nullptr)
            opened->onMainWindowMinimized();
    }
}

void PhoneMainWindow::windowDidBecomeKey() {
    if (theEngine) {
        // Set before the notice is posted, so an observer that reads the flag sees the new state;
        // windowDidResignKey() keeps the same order.
        theEngine->m_bMainWindowKey = true;
        if (auto* opened = dynamic_cast<OpenedWindowsManager*>(theEngine->m_openedWindows))
            opened->onWndBecomeMain(QStringLiteral("PhoneWindow"));
    }
    ui::Notifications::center().post(mw::kMainWindowActiveChanged);
    if (theEngine)
        theEngine->switchToPhoneView();
    // Taken and cleared in one go, so a remembered widget is restored at most once. Being a
    // QPointer, it is null if the widget was deleted while the window was inactive. The focus is
    // given back last, after switchToPhoneView().
    QWidget* last = m_lastResponser;
    m_lastResponser = nullptr;
    // Only the display and the lists get their focus back; a field or a button is forgotten.
    if (last && (last == m_phoneView->displayWidget() || qobject_cast<QAbstractItemView*>(last)))
        last->setFocus(Qt::ActiveWindowFocusReason);
}

void PhoneMainWindow::windowDidResignKey() {
    // Remembered before the notice: closing the pop-ups hands the focus to the display.
    m_lastResponser = focusWidget();
    if (theEngine)
        theEngine->m_bMainWindowKey = false;
    ui::Notifications::center().post(mw::kMainWindowActiveChanged);
}

void PhoneMainWindow::onColorSchemeChanged() {
    QPalette p = palette();
    p.setColor(QPalette::Window, mw::windowBackground());
    setPalette(p);
    if (m_phoneView)
        m_phoneView->onColorSchemeChanged();
}

// ---------------------------------------------------------------- closing

void PhoneMainWindow::quit() {
    // close() leads to closeEvent(), which reads this flag to tell a real quit from the close
    // button.
    m_bQuitting = true;
    close();
}

void PhoneMainWindow::closeEvent(QCloseEvent* event) {
    if (!m_bQuitting) {
        // The close button keeps the window and the program: it records the open windows and hides.
        if (theEngine && theEngine->m_openedWindows)
            theEngine->m_openedWindows->updateAll();
        if (hideApplication)
            hideApplication();
        // Refusing the event is what keeps the window open; hiding alone would not stop the close.
        event->ignore();
        return;
    }
    event->accept();
    // The layout is saved before the hub's termination step runs, while the window still has its
    // geometry.
    layoutSavePersist();
    if (willTerminate)
        willTerminate();
    // The callback carries its own copy of terminateApp instead of `this`, so it still works if
    // the window is gone when the delay ends.
    mw::hubLoop().postDelayed(200ms, nullptr, [fn = terminateApp] {
        if (fn)
            fn();
    });
}

// ---------------------------------------------------------------- line broadcasts

void PhoneMainWindow::switchToIdleKeypad() {
    m_phoneView->switchToIdleKeypad(true);
}

void PhoneMainWindow::switchToCallKeyboard() {
    m_phoneView->switchToCallKeyboard(true);
}

void PhoneMainWindow::onSIPCurrentLineDeactivated(IUiLine*) {
    if (m_tones) {
        m_tones->ringingStop();
        m_tones->callingStop();
        m_tones->dialtoneStop();
    }
    switchToIdleKeypad();
}

void PhoneMainWindow::onSIPCurrentLineStateChanged(IUiLine* line) {
    // The view hears of the change first, and also when there is no line; the tones and the keypad
    // need one.
    m_phoneView->onCurrentLineStateChanged(line);
    if (!line)
        return;
    const int s = line->decodeCallState();
    // States 0 and 1 return the line button and the keypad to idle and silence the tones. States
    // 2, 4, 5, 7 and 8 end at the call keyboard below.
    if (s == 0 || s == 1) {
        const auto& buttons = m_phoneView->lineView()->buttons();
        const int index = line->lineIndex();
        // The line's index comes from outside the view, so it is checked against the buttons that
        // exist.
        if (index >= 0 && index < buttons.size())
            buttons[index]->onIdle();
        switchToIdleKeypad();
        if (m_tones) {
            m_tones->intercomStop();
            m_tones->ringingStop();
            m_tones->dialtoneStop();
            m_tones->callingStop();
        }
        return;
    }
    switch (s) {
        case 2:
            if (m_tones)
                m_tones->ringingStop();
            break;
        case 4:
            if (m_tones) {
                // The other sounds are stopped before the ringing starts, so they do not overlap
                // it.
                m_tones->stopITunes();
                m_tones->busyStop();
                m_tones->startRinging(line);
            }
            break;
        case 5:
            if (m_tones && m_tones->canPlayCalling(line))
                m_tones->callingStart();
            break;
        case 7:
            break;
        case 8:
            if (m_tones) {
                m_tones->stopITunes();
                m_tones->busyStop();
            }
            break;
        default:
            // Other states, such as 3 or 6, leave both the tones and the keypad as they were.
            return;
    }
    switchToCallKeyboard();
}

void PhoneMainWindow::onSIPBackgroundLineStateChanged(IUiLine* line) {
    m_phoneView->onBackgroundLineStateChanged(line);
    if (!line)
        return;
    // A background line may start a tone but does not touch the keypad here, which follows the
    // current line.
    const int s = line->decodeCallState();
    if ((s == 4 || s == 8) && m_tones)
        m_tones->startTweeting();
}
