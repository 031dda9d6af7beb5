// The desktop services the application core uses, as small interfaces. app/platform implements them for a
// Linux desktop (D-Bus, X11, tray); each implementation fails soft when its service is missing. Tests use
// fakes. Called on the main thread; callbacks arrive on the main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Keeps the computer from idle sleep while active (a call is up or the preference asks for it).
class ISystemActivity {
public:
    virtual ~ISystemActivity() = default;
    virtual void setKeepAwake(bool on) = 0;
};

// The system's idle time (never observes the keys themselves).
class IUserActivitySource {
public:
    virtual ~IUserActivitySource() = default;
    // Milliseconds since the last user input anywhere in the session; nullopt when the system can't tell.
    virtual std::optional<qint64> idleMilliseconds() = 0;
};

// Machine sleep and wake, and the screens going to sleep (screen saver).
class ISleepWakeSource {
public:
    virtual ~ISleepWakeSource() = default;
    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;
    std::function<void(bool)> onScreensSleep;
    // Called once the will-sleep handling has run, so the system may go to sleep.
    virtual void sleepHandled() = 0;
};

// The busy indicator in the status area.
class IBusyIndicator {
public:
    virtual ~IBusyIndicator() = default;
    virtual void setBusy(bool busy) = 0;  // shown and spinning, or hidden and stopped
    virtual bool isBusy() const = 0;
};

// A global hot key: the control key with one digit of the main keyboard.
class IGlobalHotKey {
public:
    virtual ~IGlobalHotKey() = default;
    // 0 on success, else an error code for the log.
    virtual int install(int digit) = 0;
    virtual void uninstall() = 0;
    std::function<void()> onPressed;
    // The text the user selected in the front application (X11 PRIMARY), or empty.
    virtual QString frontSelection() = 0;
};

// Starting programs and opening links; never through a shell.
class IProcessLauncher {
public:
    virtual ~IProcessLauncher() = default;
    virtual bool startDetached(const QString& program, const QStringList& args) = 0;
    virtual bool openUrl(const QString& url) = 0;
    // Full path of a program found in PATH, or empty.
    virtual QString findExecutable(const QString& name) = 0;
};

// Desktop notifications.
class IUserNotifier {
public:
    virtual ~IUserNotifier() = default;
    virtual bool notify(const QString& title, const QString& body) = 0;
};
