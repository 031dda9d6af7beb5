/*
 * Runs libre's event loop on a thread of its own and lets other threads hand it work. A posted
 * closure goes into a queue under a mutex, an eventfd wakes the loop, and the loop's callback
 * takes the queue and runs it. Timers use the same queue: a start or cancel from another thread
 * becomes a closure that arms or disarms the libre timer on the worker. The stack lock takes the
 * loop's own mutex instead, so the worker cannot run callbacks while another thread holds it;
 * stopping or waiting for the worker is therefore refused under that lock.
 */
#include "stack/Worker.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "stack/LibreIncludes.h"
#include "stack/StackLog.h"

namespace qp::stack {

namespace {
const char* const kWorkerSender = "Worker";
constexpr int kMaxFdTable = 4096;

thread_local std::string t_threadName;
thread_local bool t_registered = false;

// A default id matches no running thread, so it stands for a free lock. A thread finds its own id
// here only if it stored it itself, so the comparison needs no mutex.
std::atomic<std::thread::id> g_lockOwner{};
int g_lockNesting = 0;  // touched only by the owner
}  // namespace

// Each start and cancel raises `gen`, and the closure it posts carries that number; a closure
// whose number is no longer current does nothing. Start (1), cancel (2), start (3) in quick
// succession: arm 1 and disarm 2 see gen 3 and return, and arm 3 sets the timer.
struct WorkerTimer::State : std::enable_shared_from_this<WorkerTimer::State> {
    std::mutex m;
    uint64_t gen = 0;
    // The generation the libre timer was last set for; onTimer compares it with `gen`.
    uint64_t armedGen = 0;  // worker only
    bool pending = false;
    std::function<void()> fn;
    struct tmr t {};

    void armOnWorker(uint64_t g, uint64_t delayMs);
    void disarmOnWorker(uint64_t g);
    static void onTimer(void* arg);
};

struct Worker::Impl {
    mutable std::mutex m;  // queue, accepting, hooks
    std::deque<Closure> queue;
    bool accepting = false;
    int efd = -1;

    std::mutex startStop;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> workerId{};

    std::vector<std::pair<int, Closure>> stopHooks;
    int nextHookId = 1;

    // Armed timers, worker only; the map keeps each state alive while libre holds its tmr.
    std::map<WorkerTimer::State*, std::shared_ptr<WorkerTimer::State>> timers;

    void wake() {
        if (efd >= 0) {
            uint64_t one = 1;
            ssize_t n = ::write(efd, &one, sizeof one);
            (void)n;  // EAGAIN only when the counter is saturated: the loop is awake anyway
        }
    }

    // Swaps the whole queue out so that closures run without the mutex and may post themselves. It
    // loops until a swap comes back empty, so work posted meanwhile runs in the same call.
    void runQueue() {
        for (;;) {
            std::deque<Closure> batch;
            {
                std::lock_guard<std::mutex> lock(m);
                batch.swap(queue);
            }
            if (batch.empty()) {
                return;
            }
            for (auto& fn : batch) {
                runOne(fn);
            }
        }
    }

    // The callers are reached from libre's C code, which an exception must not unwind through. It
    // also lets the rest of a batch run after one closure throws.
    static void runOne(Closure& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            StackLog::writef(1, kWorkerSender, "closure threw: %s", e.what());
        } catch (...) {
            StackLog::write(1, kWorkerSender, "closure threw an unknown exception");
        }
    }

    static void onWake(int flags, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        // The counter is drained before the queue is run. The other way round, a post landing
        // between the last empty swap and the read would lose its wake-up.
        if (flags & FD_READ) {
            uint64_t v;
            while (::read(self->efd, &v, sizeof v) > 0) {
            }
        }
        self->runQueue();
    }

    void cancelTimers() {
        // Emptied first, because destroying a callback may cancel another timer, which erases from
        // `timers` while this loop walks `all`.
        auto all = std::move(timers);
        timers.clear();
        for (auto& [raw, state] : all) {
            tmr_cancel(&state->t);
            // Outlives the lock below, so the callback's captures are destroyed with the mutex
            // free and may use this timer.
            std::function<void()> drop;
            {
                std::lock_guard<std::mutex> lock(state->m);
                state->pending = false;
                drop = std::move(state->fn);
                state->fn = nullptr;
            }
        }
    }

    // The last closure of a run: hooks first (they may still post), then whatever they posted,
    // then refuse new work and end the loop.
    void finish() {
        std::vector<std::pair<int, Closure>> hooks;
        {
            std::lock_guard<std::mutex> lock(m);
            // A copy, so a hook may add or remove hooks while they run. The originals stay
            // registered and run again at the next stop.
            hooks = stopHooks;
        }
        for (auto& h : hooks) {
            runOne(h.second);
        }
        runQueue();
        {
            std::lock_guard<std::mutex> lock(m);
            accepting = false;
        }
        // Catches closures accepted between the last empty swap and the refusal above; a
        // postAndWait caller may be blocked on one.
        runQueue();
        cancelTimers();
        re_cancel();
    }

    void threadMain(std::promise<bool>* ready) {
        workerId = std::this_thread::get_id();
        registerCurrentThread("worker");
        int err = libre_init();
        if (err) {
            StackLog::error(1, kWorkerSender, err, "libre_init failed");
            workerId = std::thread::id{};
            ready->set_value(false);
            return;
        }
        // fd_listen refuses descriptors above the table size, and the table can't grow later. A Qt process
        // with audio may pass 1024 where the process limit allows it; the table costs 36 bytes per entry,
        // all of it touched at once (720 kB at a limit of 20,000), so it stops at 4096: a softphone that
        // holds more descriptors at once than that has leaked them.
        rlimit rl{};
        int maxFds = kMaxFdTable;
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
            maxFds = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, kMaxFdTable));
        }
        // The result lies between 1024 and 4096: a limit of 256 gives 1024, while 20,000 or no
        // limit gives 4096.
        fd_setsize(std::max(maxFds, 1024));
        StackLog::attachLibre();
        err = fd_listen(efd, FD_READ, &Impl::onWake, this);
        if (err) {
            StackLog::error(1, kWorkerSender, err, "fd_listen on the wake-up descriptor failed");
            libre_close();
            workerId = std::thread::id{};
            ready->set_value(false);
            return;
        }
        ready->set_value(true);
        err = re_main(nullptr);
        if (err) {
            StackLog::error(1, kWorkerSender, err, "event loop ended with an error");
        }
        // This ends libre's watch on the descriptor; stop() closes it after the join.
        fd_close(efd);
        // Needed again although finish() did it: closures behind finish() in the same batch run
        // after it and may arm timers, and a loop that ended with an error never ran it.
        cancelTimers();
        libre_close();
        workerId = std::thread::id{};
    }
};

Worker& Worker::instance() {
    static Worker* w = new Worker();  // never destroyed: threads may still post at exit
    return *w;
}

Worker::Worker() : d_(std::make_unique<Impl>()) {}
Worker::~Worker() = default;

bool Worker::start() {
    std::lock_guard<std::mutex> ss(d_->startStop);
    if (d_->running) {
        return false;
    }
    d_->efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d_->efd < 0) {
        StackLog::error(1, kWorkerSender, errno, "eventfd failed");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(d_->m);
        // Open before the thread exists, so posts made during start-up are queued. The eventfd
        // stays readable until the loop begins to watch it.
        d_->accepting = true;
        d_->queue.clear();
    }
    std::promise<bool> ready;
    auto fut = ready.get_future();
    d_->thread = std::thread([this, &ready] { d_->threadMain(&ready); });
    bool ok = fut.get();
    if (!ok) {
        d_->thread.join();
        std::lock_guard<std::mutex> lock(d_->m);
        d_->accepting = false;
        d_->queue.clear();
        ::close(d_->efd);
        d_->efd = -1;
        return false;
    }
    // Set after the loop thread reports ready, so an early closure can still see isRunning()
    // false; post() goes by `accepting` instead.
    d_->running = true;
    return true;
}

void Worker::stop() {
    // The worker would be joining itself.
    if (isWorkerThread()) {
        StackLog::write(1, kWorkerSender, "stop() called on the worker thread: ignored");
        return;
    }
    // The worker needs the loop mutex to run finish(), so the join below would never return.
    if (StackLock::isHeldByCurrentThread()) {
        StackLog::write(1, kWorkerSender, "stop() refused: the caller holds the stack lock");
        return;
    }
    std::lock_guard<std::mutex> ss(d_->startStop);
    if (!d_->running) {
        return;
    }
    if (post([this] { d_->finish(); }) != PostResult::Ok) {
        StackLog::write(1, kWorkerSender, "could not post the stop");
    }
    d_->thread.join();
    {
        std::lock_guard<std::mutex> lock(d_->m);
        d_->accepting = false;
        d_->queue.clear();
    }
    ::close(d_->efd);
    d_->efd = -1;
    d_->running = false;
}

bool Worker::isRunning() const {
    return d_->running;
}

bool Worker::isWorkerThread() const {
    return d_->workerId.load() == std::this_thread::get_id();
}

PostResult Worker::post(Closure fn) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(d_->m);
        if (!d_->accepting) {
            return PostResult::NotRunning;
        }
        wasEmpty = d_->queue.empty();
        d_->queue.push_back(std::move(fn));
        // A queue that already holds something has its wake-up on the way. Writing under the mutex
        // matters: stop() clears `accepting` under it before closing the descriptor, so an
        // accepted post never writes to a closed one.
        if (wasEmpty) {
            d_->wake();
        }
    }
    return PostResult::Ok;
}

// True means the closure ran, even if it threw, since runOne only logs that. On the worker it runs
// at once, as waiting there would block the thread that has to do the work.
bool Worker::postAndWait(const Closure& fn) {
    if (isWorkerThread()) {
        Impl::runOne(const_cast<Closure&>(fn));
        return true;
    }
    if (StackLock::isHeldByCurrentThread()) {
        StackLog::write(1, kWorkerSender, "postAndWait refused: the caller holds the stack lock");
        return false;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    // Capturing by reference works because this frame waits until set_value.
    if (post([&fn, &done] {
            Closure copy = fn;
            Impl::runOne(copy);
            done.set_value();
        }) != PostResult::Ok) {
        return false;
    }
    fut.wait();
    return true;
}

// On the worker, `fn` runs before this returns and ahead of closures already queued; elsewhere it
// runs later.
PostResult Worker::runOrPost(Closure fn) {
    if (isWorkerThread()) {
        Impl::runOne(fn);
        return PostResult::Ok;
    }
    return post(std::move(fn));
}

int Worker::addStopHook(Closure fn) {
    std::lock_guard<std::mutex> lock(d_->m);
    int id = d_->nextHookId++;
    d_->stopHooks.emplace_back(id, std::move(fn));
    return id;
}

void Worker::removeStopHook(int id) {
    std::lock_guard<std::mutex> lock(d_->m);
    std::erase_if(d_->stopHooks, [id](const auto& h) { return h.first == id; });
}

uint64_t Worker::tickMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Leaves out the batch being run: with five closures swapped out, this returns 0 while they are
// still executing.
size_t Worker::pendingCount() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->queue.size();
}

// --- WorkerTimer ---------------------------------------------------------------------------

void WorkerTimer::State::armOnWorker(uint64_t g, uint64_t delayMs) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (gen != g || !pending) {
            return;
        }
        armedGen = g;
    }
    // Starting a timer that is already set replaces its old deadline.
    tmr_start(&t, delayMs, &State::onTimer, this);
    Worker::instance().d_->timers[this] = shared_from_this();
}

void WorkerTimer::State::disarmOnWorker(uint64_t g) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (gen != g) {
            return;  // started again since: that start re-arms the tmr itself
        }
    }
    tmr_cancel(&t);
    // Keeps this state alive past the erase, which drops the map's reference.
    auto keep = shared_from_this();
    Worker::instance().d_->timers.erase(this);
}

void WorkerTimer::State::onTimer(void* arg) {
    auto* s = static_cast<State*>(arg);
    auto& timers = Worker::instance().d_->timers;
    auto it = timers.find(s);
    if (it == timers.end()) {
        return;
    }
    // Takes over the map's reference, so the callback may destroy its own WorkerTimer.
    std::shared_ptr<State> keep = it->second;
    timers.erase(it);
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(s->m);
        // Without the generation check, a timer set for start 1 could fire after start 2 and run
        // the new callback too early.
        if (!s->pending || s->armedGen != s->gen) {
            return;  // a newer start is on its way to re-arm
        }
        // Cleared before the call, and the callback runs outside the mutex, so it can start the
        // same timer again.
        s->pending = false;
        fn = std::move(s->fn);
        s->fn = nullptr;
    }
    if (fn) {
        Worker::Impl::runOne(fn);
    }
}

WorkerTimer::WorkerTimer() : state_(std::make_shared<State>()) {}

WorkerTimer::~WorkerTimer() {
    cancel();
}

bool WorkerTimer::start(uint64_t delayMs, std::function<void()> fn) {
    uint64_t g;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        g = ++state_->gen;
        state_->pending = true;
        state_->fn = std::move(fn);
    }
    Worker& w = Worker::instance();
    if (w.isWorkerThread()) {
        state_->armOnWorker(g, delayMs);
        return true;
    }
    auto s = state_;
    if (w.post([s, g, delayMs] { s->armOnWorker(g, delayMs); }) != PostResult::Ok) {
        std::lock_guard<std::mutex> lock(state_->m);
        // Undone only if no later start or cancel has taken over the state.
        if (state_->gen == g) {
            state_->pending = false;
            state_->fn = nullptr;
        }
        return false;
    }
    return true;
}

// Off the worker this does not wait: a callback onTimer has already taken may still be running
// when it returns. The destructor behaves the same.
void WorkerTimer::cancel() {
    uint64_t g;
    std::function<void()> drop;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        g = ++state_->gen;
        state_->pending = false;
        drop = std::move(state_->fn);
        state_->fn = nullptr;
    }
    Worker& w = Worker::instance();
    if (w.isWorkerThread()) {
        state_->disarmOnWorker(g);
        return;
    }
    auto s = state_;
    (void)w.post([s, g] { s->disarmOnWorker(g); });  // not running: nothing is armed
}

bool WorkerTimer::isPending() const {
    std::lock_guard<std::mutex> lock(state_->m);
    // True from start() on, even before the worker has armed the timer, and false by the time the
    // callback runs.
    return state_->pending;
}

// --- StackLock -----------------------------------------------------------------------------

void StackLock::lock() {
    const auto me = std::this_thread::get_id();
    if (g_lockOwner.load() == me) {
        ++g_lockNesting;
        return;
    }
    // The worker holds the loop mutex whenever it runs callbacks; others take it.
    if (!Worker::instance().isWorkerThread()) {
        re_thread_enter();
    }
    g_lockOwner = me;
    g_lockNesting = 1;
}

void StackLock::unlock() {
    const auto me = std::this_thread::get_id();
    if (g_lockOwner.load() != me) {
        StackLog::write(1, kWorkerSender, "StackLock::unlock by a thread that does not hold it");
        return;
    }
    // Lock, lock, unlock leaves the nesting at 1 and the mutex held; the second unlock releases
    // it.
    if (--g_lockNesting > 0) {
        return;
    }
    // Cleared before the mutex is released; afterwards it could wipe out the next owner's id.
    g_lockOwner = std::thread::id{};
    if (!Worker::instance().isWorkerThread()) {
        re_thread_leave();
        // Timers or sockets added under the lock are seen only once the loop wakes up.
        std::lock_guard<std::mutex> lock(Worker::instance().d_->m);
        Worker::instance().d_->wake();
    }
}

bool StackLock::isHeldByCurrentThread() {
    // False on the worker inside a plain callback, although it holds the loop mutex there: only
    // StackLock records an owner.
    return g_lockOwner.load() == std::this_thread::get_id();
}

int StackLock::nesting() {
    return isHeldByCurrentThread() ? g_lockNesting : 0;
}

// --- thread registration -------------------------------------------------------------------

bool registerCurrentThread(std::string_view name) {
    // The first name stays; later calls change nothing and still return true.
    if (!t_registered) {
        t_threadName = std::string(name);
        t_registered = true;
    }
    return true;
}

bool isCurrentThreadRegistered() {
    return t_registered;
}

std::string currentThreadName() {
    return t_threadName;
}

}  // namespace qp::stack
