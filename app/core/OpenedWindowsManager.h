// Keeps the persist names of the open windows in activation order (most recent first) and, from that list,
// saves their frames and the order, reopens them at start, cycles through them, closes the active one, closes
// them at exit and decides how an incoming call draws the user's attention. One instance lives for the
// process (the hub's); main thread only. What it needs of the hub comes through Host.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "app/core/HubNeighbours.h"

class QObject;

class PersistLayout;
class QWidget;

class OpenedWindowsManager : public IOpenedWindows {
public:
    class Host {
    public:
        virtual ~Host() = default;
        // The window in the hub slot of a known name (for "PhoneWindow" and "ForwardingRulesWindow" the
        // window of the slot's view); null when the slot is empty.
        virtual QWidget* slotWindow(const QString& name) = 0;
        // The hub operation that opens or activates the named window, with the arguments the table gives.
        virtual void openWindow(const QString& name) = 0;
        virtual bool startupLayout() const = 0;  // m_bStartupLayout
        virtual bool stealFocus() const = 0;     // the "steal focus" preference
        virtual bool isIdle() const = 0;         // m_bIdle
        // The switchboard window fills the screen: a call must not pull the main window over it.
        virtual bool switchboardMaximized() const { return false; }
        virtual void onRequireUserAttentionForIncomingCall(IncomingCallInfo& call) = 0;
        virtual void switchToPhoneView() = 0;
        // The desktop's urgent hint until the application is activated.
        virtual void requestCriticalAttention() = 0;
        // Activates the desktop's launcher when no window of ours is left; nothing on Linux.
        virtual void activateDock() {}
    };

    // The fifteen names the manager knows, in the order of its table.
    static const QStringList& knownNames();

    OpenedWindowsManager(Host& host, PersistLayout& layout);
    ~OpenedWindowsManager();

    void onWndBecomeMain(const QString& name);
    // A shown window is listed even if it never becomes active: without a window manager, or with
    // focus-stealing prevention, a new window can stay inactive and would be lost at the next start.
    void onWndShown(const QString& name);
    void onWndClosed(const QString& name);
    void onMainWindowMinimized();
    QWidget* getTheKeyWindow(const QString& name) const;
    bool asyncOpenWindow(const QString& name, bool forAltTab);
    bool asyncOpenWindow2(const QString& name) { return asyncOpenWindow(name, false); }

    // Reopens the stored windows: the store is read 0.5 s later, then each window opens 0.2 s after that,
    // the least recent first.
    void restoreWindows() override;
    void asyncRestoreWindows();

    void onAltTab() override;
    void onCloseWindow() override;

    void updateAll() override;
    void save();

    void closeAllStandardWindows();
    void onAppWillTerminate() override;

    bool isAppKeyApp();
    void onRequireUserAttention(IncomingCallInfo* call) override;
    void onStartupModeChanged();

    void onAppReceivedDocument() override {}
    void onTranslationChanged() {}
    void notifyTranslationChanged(void* /*object*/) {}

    QStringList m_windows;

private:
    void closeForAppExit(const QString& name);

    Host& m_host;
    PersistLayout& m_layout;
    std::unique_ptr<QObject> m_guard;  // owner of the delayed work, which dies with the manager
};
