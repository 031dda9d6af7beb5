// A thread of its own for calls that block for seconds (the call engine's start and stop, the keyring's
// D-Bus calls), so that the main thread never waits for them. Jobs run one after another in the order they
// were given: a start queued after a stop finds the old stack gone. The destructor runs whatever is queued,
// then joins (at quit, after the windows closed). Owned by its one user; run(), busy() and drain() from any
// thread but its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class JobThread {
public:
    // `name`: the thread's name in debuggers and /proc (up to 15 characters).
    explicit JobThread(const char* name);
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void run(std::function<void()> job);
    // A job is queued or running.
    bool busy() const;
    // Returns once every job given so far has run (tests, and a stop that must be complete).
    void drain();

private:
    void loop(const char* name);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;  // a job is running
    bool m_quit = false;
    std::thread m_thread;
};
