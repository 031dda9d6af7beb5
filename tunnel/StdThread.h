// Threads and the millisecond clock of the tunnel library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tunnel {

class IEventManager;
class ILogger;

// Milliseconds of a monotonic clock: timers must not jump with the wall clock.
uint64_t stdGetTickCount();

class stdthread {
public:
    virtual ~stdthread();
    // Starts the thread once; a second call does nothing. Detached threads are never joined.
    void run(bool detached = false);
    void shutdown();
    void join();

protected:
    virtual void thread() = 0;
    bool stopRequested() const { return m_stop; }
    // Subclasses whose thread() may still run when they are destroyed must call this first.
    void stopAndJoin();

private:
    std::atomic<bool> m_stop{false};
    std::recursive_mutex m_lock;
    std::thread m_thread;
    bool m_started = false;
};

class EventManagerDedicatedThread : public stdthread {
public:
    EventManagerDedicatedThread(ILogger* logger, IEventManager* eventManager)
        : m_logger(logger), m_eventManager(eventManager) {}
    ~EventManagerDedicatedThread() override;

protected:
    void thread() override;

private:
    ILogger* m_logger;
    IEventManager* m_eventManager;
};

}  // namespace tunnel
