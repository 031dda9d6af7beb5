#include "app/core/ResetableTimer.h"

#include <chrono>
#include <cmath>

#include "app/core/MainLoop.h"

ResetableTimer::ResetableTimer(Action action, const QObject* target, MainLoop* loop)
    : m_action(std::move(action)),
      m_target(target),
      m_hasTarget(target != nullptr),
      m_loop(loop),
      m_guard(std::make_unique<QObject>()) {}

ResetableTimer::~ResetableTimer() {
    stop();
}

void ResetableTimer::trigger(double seconds, const QVariant& data) {
    if (seconds == 0.0 || !m_action || (m_hasTarget && !m_target)) {
        return;
    }
    RsTimerData payload;
    payload.m_id = ++m_id;
    payload.m_data = data;
    payload.m_interval = seconds;
    m_bStopped = false;

    const auto delay = std::chrono::milliseconds(seconds > 0 ? std::llround(seconds * 1000.0) : 0);
    // Earlier shots stay scheduled; their generation is old, so they do nothing when they come due.
    MainLoop* loop = m_loop ? m_loop : &MainLoop::instance();
    loop->postDelayed(delay, m_guard.get(), [this, payload] { handler(payload); });
}

void ResetableTimer::stop() {
    m_bStopped = true;
}

void ResetableTimer::handler(const RsTimerData& payload) {
    if (payload.m_id != m_id.load() || m_bStopped.load()) {
        return;
    }
    if (m_hasTarget && !m_target) {
        m_bStopped = true;
        return;
    }
    // Stopped before the action runs, so that a trigger made by the action itself arms a new shot.
    m_bStopped = true;
    m_action(payload.m_data);
}
