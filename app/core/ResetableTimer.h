// A one-shot timer on the main loop that can be re-armed: every trigger supersedes the shot still pending, so
// a burst of triggers calls the action once, after the last of them, with the last trigger's data.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class MainLoop;

// The payload of one shot.
struct RsTimerData {
    int32_t m_id = 0;
    QVariant m_data;
    double m_interval = 0.0;
};

class ResetableTimer {
public:
    using Action = std::function<void(const QVariant& data)>;

    // `target` is optional: a shot whose target has gone does nothing. `loop` defaults to
    // MainLoop::instance() as it is when the timer is triggered. Destroy the timer on the main thread.
    explicit ResetableTimer(Action action, const QObject* target = nullptr, MainLoop* loop = nullptr);
    ~ResetableTimer();

    ResetableTimer(const ResetableTimer&) = delete;
    ResetableTimer& operator=(const ResetableTimer&) = delete;

    // Arms the timer to call the action with `data` after `seconds`. A delay of exactly 0 does nothing; a
    // negative delay fires on the next pass of the loop. Safe from any thread; never waits for the main
    // thread.
    void trigger(double seconds, const QVariant& data = QVariant());
    void stop();
    // Whether a shot is armed and has neither fired nor been stopped.
    bool isTriggered() const { return !m_bStopped.load(); }

private:
    void handler(const RsTimerData& payload);

    Action m_action;
    QPointer<const QObject> m_target;
    bool m_hasTarget = false;
    MainLoop* m_loop;
    std::unique_ptr<QObject> m_guard;  // pending shots die with the timer
    std::atomic<bool> m_bStopped{true};
    std::atomic<int32_t> m_id{0};
};
