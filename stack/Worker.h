// The stack's worker thread: it runs libre's event loop, and every SIP and media object of the
// stack lives on it. Other threads hand it closures (post, postAndWait) or, for short direct
// reads and writes of stack tables, take the stack lock (StackLock), which excludes the loop.
//
// There is one worker per process because libre keeps one global loop. It can be started,
// stopped and started again; a stop cancels every WorkerTimer and runs every closure that was
// accepted before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qp::stack {

enum class PostResult {
    Ok,
    NotRunning,  // the worker is stopped or stopping: the closure was dropped, not run
};

class Worker {
public:
    using Closure = std::function<void()>;

    static Worker& instance();

    // Starts the thread and libre's loop; returns once the loop accepts work. False when it is
    // already running or libre could not be initialised (the reason goes to the stack log).
    bool start();
    // Runs every closure accepted so far, then `beforeExit` hooks, cancels the timers, ends the
    // loop and joins the thread. Call it from any thread except the worker. Idempotent.
    void stop();
    bool isRunning() const;

    // True on the worker thread while the loop runs.
    bool isWorkerThread() const;

    // Queues a closure to run on the worker, in order of posting. Never runs it inline.
    PostResult post(Closure fn);
    // Runs the closure on the worker and waits for it; runs it inline on the worker thread.
    // False when the worker is not running, or when the calling thread holds the stack lock
    // (the worker could never take its turn: that would deadlock).
    bool postAndWait(const Closure& fn);
    // Inline on the worker thread, otherwise posted.
    PostResult runOrPost(Closure fn);

    // Called on the worker, in order, during stop() before the loop ends; owners of libre
    // objects free them here. A hook added while running stays for later starts too.
    // Returns an id for removeStopHook.
    int addStopHook(Closure fn);
    void removeStopHook(int id);

    // Monotonic milliseconds (the same clock as libre's timers).
    static uint64_t tickMs();

    // Number of closures waiting to run (for diagnostics and tests).
    size_t pendingCount() const;

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    struct Impl;

private:
    friend class WorkerTimer;
    friend class StackLock;
    Worker();
    ~Worker();
    std::unique_ptr<Impl> d_;
};

// One-shot timer on the worker. start/cancel may be called from any thread; the callback always
// runs on the worker. Re-starting a pending timer replaces its deadline and callback. A timer that
// is pending when the worker stops is cancelled and never fires after a restart.
class WorkerTimer {
public:
    WorkerTimer();
    ~WorkerTimer();
    WorkerTimer(const WorkerTimer&) = delete;
    WorkerTimer& operator=(const WorkerTimer&) = delete;

    // False when the worker is not running (nothing is armed).
    bool start(uint64_t delayMs, std::function<void()> fn);
    void cancel();
    bool isPending() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The stack's global lock with an owner and a nesting count. Taken on any thread, it excludes the
// worker's loop (libre's loop mutex), so the holder may touch stack tables directly. On the worker
// thread it only counts, since the loop already owns the mutex while it runs callbacks.
// Code holding it must not wait for the worker.
class StackLock {
public:
    static void lock();
    static void unlock();
    static bool isHeldByCurrentThread();
    // Nesting depth of the current owner as seen from the calling thread (0 when not the owner).
    static int nesting();
};

class StackLocker {
public:
    StackLocker() { StackLock::lock(); }
    ~StackLocker() { StackLock::unlock(); }
    StackLocker(const StackLocker&) = delete;
    StackLocker& operator=(const StackLocker&) = delete;
};

// Thread registration. libre needs none, but the engine asks whether a thread is known before it
// calls in, and the names show in logs. Registering is per thread and lasts for its life.
// The worker thread is always registered (as "worker").
bool registerCurrentThread(std::string_view name);
bool isCurrentThreadRegistered();
std::string currentThreadName();  // empty when not registered

}  // namespace qp::stack
