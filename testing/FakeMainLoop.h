// A MainLoop on a manual clock. Nothing runs until the test calls runPending() or advance(); calls due at the
// same time run in the order they were posted.
#pragma once

#include "app/core/MainLoop.h"

#include <QPointer>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class FakeMainLoop : public MainLoop {
public:
    // The constructing thread counts as the main thread. Installs itself as MainLoop::instance() while alive.
    FakeMainLoop();
    ~FakeMainLoop() override;

    void post(Task task, const QObject* owner = nullptr) override;
    void postDelayed(std::chrono::milliseconds delay, const QObject* owner, Task task) override;
    bool isMainThread() const override;
    std::chrono::milliseconds now() const override;

    // Runs every call that is due now, including ones those calls post for now. Returns how many ran.
    int runPending();
    // Moves the clock forward step by step, running each call at its due time. Returns how many ran.
    int advance(std::chrono::milliseconds by);
    // Waits (really) until another thread has queued something.
    bool waitForWork(std::chrono::milliseconds timeout);

    size_t pendingCount() const;
    // Due time of the earliest pending call, or -1 ms when there is none.
    std::chrono::milliseconds nextDue() const;

private:
    struct Entry {
        Task task;
        QPointer<const QObject> owner;
        bool hasOwner = false;
    };
    using Key = std::pair<int64_t, uint64_t>;  // due time, posting sequence

    void enqueue(std::chrono::milliseconds due, const QObject* owner, Task task);
    bool runOneDue(int64_t upTo);

    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::map<Key, Entry> m_queue;
    uint64_t m_seq = 0;
    int64_t m_now = 0;
    std::thread::id m_mainThread;
    MainLoop* m_previous = nullptr;
};
