// The application's one main window: holds the main view under its own menu bar, keeps two remembered frames
// in the layout store ("PhoneWindow2" for the plain phone, "PhoneWindowStartup" with the tab lists), keeps
// its content between 279 and 558 points wide, starts and stops the tones as the current line changes and
// switches the dial pad between its idle and in-call forms. Its close button only hides the application;
// the window closes for real when the hub quits, and then saves its layout and ends the program 0.2 s later.
// It fills the hub's main-window slot. Main thread only.
#pragma once

#include "app/core/HubViews.h"
#include "app/core/PersistWindow.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>

class IDisplayPanel;
class IMainViewServices;
class ITabFactory;
class IUiAudio;
class IUiConferenceSession;
class IUiLine;
class IUiLineManager;
class IWindowTones;
class LastDials;
class FwProfileManager;
class PhoneEngine;
class PhoneMainView;

// What the program hands the main window; any member may be null (its features stay disabled).
struct MainWindowDeps {
    IUiLineManager* lineManager = nullptr;
    IUiAudio* audio = nullptr;
    IUiConferenceSession* conference = nullptr;
    IWindowTones* tones = nullptr;
    ITabFactory* tabs = nullptr;
    IMainViewServices* services = nullptr;
    FwProfileManager* profiles = nullptr;
    // The redial list the display walks with the arrow keys.
    LastDials* lastDials = nullptr;
    // The display panel, one object seen two ways; when none is given the window makes its own.
    IDisplayPanel* display = nullptr;
    QWidget* displayWidget = nullptr;
};

class PhoneMainWindow : public QMainWindow, public IHubView {
    Q_OBJECT
public:
    static constexpr double kMainPanelWidth = 279;
    static constexpr double kBLFPanelWidth = 200;
    static constexpr double kXibHeight = 620;
    static constexpr double kContentMinHeight = 420;
    static constexpr double kContentMaxHeight = 4000;
    // What the stored frame must leave above the content: the window's own menu bar on Linux.
    static constexpr double kTitleBarAllowance = 22;
    static constexpr int kResizeMs = 150;

    // The main window with its main view wired to the program's objects; the program (and the tests) build
    // it through here. The hub's quit closes it, the first drawing runs the hub's first-shown step.
    static PhoneMainWindow* create(PhoneEngine& hub, const MainWindowDeps& deps);

    explicit PhoneMainWindow(QWidget* parent = nullptr);
    ~PhoneMainWindow() override;

    PhoneMainView* phoneView() const { return m_phoneView; }
    QWidget* frameView() const { return m_frame; }
    void setTones(IWindowTones* tones) { m_tones = tones; }

    // ---- Frames ----
    void adjustForBLF(QRect frame, bool fromInit);
    void toggleBLF() {}
    void onStartupModeChanged() { setWindowPosition(false); }
    void setWindowPosition(bool fromInit);
    QRectF layoutLoadPersist(bool startup);
    void layoutSavePersist();
    void savePersist() { layoutSavePersist(); }
    bool isAnimating() const { return m_bAnimating; }

    // ---- Line broadcasts ----
    void onSIPCurrentLineStateChanged(IUiLine* line);
    void onSIPBackgroundLineStateChanged(IUiLine* line);
    void onSIPCurrentLineDeactivated(IUiLine* line);
    void switchToIdleKeypad();
    void switchToCallKeyboard();

    // ---- Closing ----
    // Closes the window for real (the hub's quit).
    void quit();
    // The close button's hiding of the application; by default every top-level window is hidden.
    std::function<void()> hideApplication;
    // The hub's termination step and the end of the program, 0.2 s after it.
    std::function<void()> willTerminate;
    std::function<void()> terminateApp;

    // ---- IHubView ----
    QWidget* hubWindow() override { return this; }
    void onColorSchemeChanged() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A file dropped anywhere on the window (FileDrop.h).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void windowDidBecomeKey();
    void windowDidResignKey();
    void makeDisplayFirstResponder();

    PersistWindow m_persistNormal;
    PersistWindow m_persistStartup;
    QPointer<QWidget> m_lastResponser;
    QWidget* m_frame;
    PhoneMainView* m_phoneView;
    IWindowTones* m_tones = nullptr;
    bool m_bQuitting = false;
    bool m_bAnimating = false;
    bool m_bDesktopPlaces = false;  // the first placement is the window manager's
};
