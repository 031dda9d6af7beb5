/*
 * A mutex-guarded queue feeds one worker thread: m_wake tells loop() of work or of quitting,
 * m_idle tells drain() that nothing is queued or running.
 */
#include "app/core/JobThread.h"

#include <pthread.h>

// m_thread is the last member declared, so the mutex, the queue and the flags exist before loop()
// uses them.
JobThread::JobThread(const char* name) : m_thread([this, name] { loop(name); }) {}

JobThread::~JobThread() {
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void JobThread::run(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool JobThread::busy() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_running || !m_jobs.empty();
}

void JobThread::drain() {
    std::unique_lock<std::mutex> l(m_mutex);
    m_idle.wait(l, [this] { return !m_running && m_jobs.empty(); });
}

void JobThread::loop(const char* name) {
    pthread_setname_np(pthread_self(), name);
    std::unique_lock<std::mutex> l(m_mutex);
    for (;;) {
        m_wake.wait(l, [this] { return m_quit || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;  // quit, with nothing left to run
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        // Unlocked so that run() and busy() need not wait for the job; m_running stands for it
        // meanwhile, as it has already left the queue.
        l.unlock();
        job();
        job = nullptr;  // what it holds goes here, on this thread
        l.lock();
        m_running = false;
        if (m_jobs.empty()) {
            m_idle.notify_all();
        }
    }
}
