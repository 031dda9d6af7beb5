/*
 * Runs a subclass's thread() on a std::thread that is stopped by a flag, and supplies the
 * millisecond clock. Stopping is cooperative: shutdown() only sets the flag, and thread() has to
 * poll stopRequested().
 */
#include "tunnel/StdThread.h"

#include <time.h>

#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"

namespace tunnel {

uint64_t stdGetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5,000,000 ns give 2005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

stdthread::~stdthread() {
    stopAndJoin();
}

void stdthread::run(bool detached) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this] { thread(); });
    if (detached)
        m_thread.detach();
}

void stdthread::shutdown() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_started)
        m_stop = true;
}

void stdthread::join() {
    // A thread joining itself would deadlock, so that case is skipped.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_thread.joinable()) {
        m_stop = false;
        m_started = false;
    }
}

void stdthread::stopAndJoin() {
    shutdown();
    join();
    if (m_thread.joinable())
        m_thread.detach();  // destroyed from its own thread
}

EventManagerDedicatedThread::~EventManagerDedicatedThread() {
    // Must happen here: thread() uses this class's members, which are gone once the base
    // destructor runs.
    stopAndJoin();
}

void EventManagerDedicatedThread::thread() {
    m_logger->Log("Tunnel library started");
    while (!stopRequested())
        m_eventManager->processEvents();
    m_logger->Log("Tunnel library stopped");
}

}  // namespace tunnel
