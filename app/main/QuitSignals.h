// Turns SIGTERM, SIGINT and SIGHUP (the session ending, a kill, Ctrl+C) into one call on the main thread, so
// that the program quits the way the user's Quit does: engine stopped and unregistered, windows and
// settings saved. The handler only writes a byte into a pipe; a socket notifier reads it on the main loop.
// One object per process; main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> quit);
    ~QuitSignals() override;

private:
    std::function<void()> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_quitting = false;
};
