#include "stack/Worker.h"

#include "stack/StackLog.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

using namespace qp::stack;
using namespace std::chrono_literals;

extern "C" void dbg_printf(int level, const char* fmt, ...);

namespace {

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Worker::instance().start()); }
    void TearDown() override { Worker::instance().stop(); }
    Worker& w = Worker::instance();
};

TEST_F(WorkerTest, TenThousandPostsFromAnotherThreadRunInOrderOnTheWorker) {
    constexpr int kCount = 10000;
    std::vector<int> seen;
    seen.reserve(kCount);
    std::atomic<bool> offWorker{false};
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            ASSERT_EQ(w.post([&, i] {
                if (!w.isWorkerThread()) {
                    offWorker = true;
                }
                seen.push_back(i);
            }),
                      PostResult::Ok);
        }
    });
    producer.join();
    ASSERT_TRUE(w.postAndWait([] {}));
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(seen[i], i);
    }
    EXPECT_FALSE(offWorker);
}

TEST_F(WorkerTest, PostAndWaitRunsInlineOnTheWorkerAndWaitsElsewhere) {
    EXPECT_FALSE(w.isWorkerThread());
    bool inner = false;
    bool innerInline = false;
    ASSERT_TRUE(w.postAndWait([&] {
        // postAndWait and runOrPost from the worker itself must not deadlock or defer.
        w.postAndWait([&] { inner = true; });
        innerInline = inner;
        bool ran = false;
        w.runOrPost([&] { ran = true; });
        EXPECT_TRUE(ran);
    }));
    EXPECT_TRUE(inner);
    EXPECT_TRUE(innerInline);
}

TEST_F(WorkerTest, ClosureThatThrowsDoesNotStopTheLoop) {
    w.post([] { throw std::runtime_error("boom"); });
    int after = 0;
    ASSERT_TRUE(w.postAndWait([&] { after = 1; }));
    EXPECT_EQ(after, 1);
}

// The program's quit signals (SIGTERM and the like, with a handler) may land on any thread, the worker's
// included: a signal handled while the loop sits in its wait interrupts that wait, and the loop goes on.
TEST_F(WorkerTest, ASignalHandledWhileTheLoopWaitsLeavesItRunning) {
    struct sigaction handled {};
    handled.sa_handler = [](int) {};
    sigemptyset(&handled.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &handled, &before), 0);
    pthread_t worker{};
    pid_t tid = 0;
    ASSERT_TRUE(w.postAndWait([&] {
        worker = pthread_self();
        tid = pid_t(syscall(SYS_gettid));
    }));
    // In the kernel's wait for descriptors: the system call the thread sits in, as the kernel shows it.
    const auto waiting = [tid] {
        std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long call = -1;
        return f >> call && (call == SYS_epoll_wait || call == SYS_epoll_pwait || call == SYS_poll ||
                             call == SYS_ppoll || call == SYS_select || call == SYS_pselect6);
    };
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(qp::test::pollUntil(waiting)) << "the worker never went back to its wait";
        ASSERT_EQ(pthread_kill(worker, SIGUSR1), 0);
        std::atomic<bool> ran{false};
        ASSERT_EQ(w.post([&] { ran = true; }), PostResult::Ok);
        ASSERT_TRUE(qp::test::pollUntil([&] { return ran.load(); })) << "the loop ended at signal " << i;
    }
    sigaction(SIGUSR1, &before, nullptr);
}

TEST_F(WorkerTest, TimerFiresOnTheWorkerAndCanBeRestartedOrCancelled) {
    WorkerTimer t;
    std::promise<bool> fired;
    ASSERT_TRUE(t.start(5, [&] { fired.set_value(w.isWorkerThread()); }));
    EXPECT_TRUE(t.isPending());
    auto f = fired.get_future();
    ASSERT_EQ(f.wait_for(qp::test::kStepBound), std::future_status::ready);
    EXPECT_TRUE(f.get());
    EXPECT_FALSE(t.isPending());

    // A restart replaces the callback.
    std::atomic<int> which{0};
    t.start(10000, [&] { which = 1; });
    t.start(1, [&] { which = 2; });
    qp::test::pollUntil([&] { return which != 0; }, qp::test::kStepBound, 2ms);
    EXPECT_EQ(which, 2);

    // A cancel before the callback runs means it never does, even once the timer is due: the worker is held
    // from before the expiry until after the cancel, so no machine's speed decides the order.
    WorkerTimer cancelled;
    std::atomic<bool> cancelledRan{false};
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(cancelled.start(1, [&] { cancelledRan = true; }));
    ASSERT_EQ(w.post([&holding, released] {
        holding.set_value();
        released.wait();
    }),
              PostResult::Ok);
    holding.get_future().wait();
    std::this_thread::sleep_for(2ms);  // due while the worker is held
    cancelled.cancel();
    release.set_value();
    ASSERT_TRUE(w.postAndWait([] {}));  // after the cancel's own work on the worker
    EXPECT_FALSE(cancelledRan);
}

TEST_F(WorkerTest, StackLockExcludesTheLoopAndNests) {
    std::atomic<bool> ran{false};
    {
        StackLocker outer;
        EXPECT_TRUE(StackLock::isHeldByCurrentThread());
        {
            StackLocker inner;
            EXPECT_EQ(StackLock::nesting(), 2);
        }
        EXPECT_EQ(StackLock::nesting(), 1);
        w.post([&] { ran = true; });
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(ran) << "the loop ran a closure while another thread held the stack lock";
        EXPECT_FALSE(w.postAndWait([] {})) << "waiting for the worker under the lock would deadlock";
    }
    EXPECT_FALSE(StackLock::isHeldByCurrentThread());
    ASSERT_TRUE(w.postAndWait([] {}));
    EXPECT_TRUE(ran);

    // On the worker the lock only counts (the loop already owns libre's mutex).
    ASSERT_TRUE(w.postAndWait([] {
        StackLocker l;
        EXPECT_EQ(StackLock::nesting(), 1);
    }));
}

TEST_F(WorkerTest, ThreadRegistration) {
    std::thread t([] {
        EXPECT_FALSE(isCurrentThreadRegistered());
        EXPECT_TRUE(registerCurrentThread("vce_thread"));
        EXPECT_TRUE(isCurrentThreadRegistered());
        EXPECT_EQ(currentThreadName(), "vce_thread");
    });
    t.join();
    std::string name;
    w.postAndWait([&] { name = currentThreadName(); });
    EXPECT_EQ(name, "worker");
}

TEST_F(WorkerTest, LibreWarningsReachTheLogSinkWithTheirSender) {
    std::mutex m;
    std::vector<std::string> lines;
    StackLog::setSink([&](int level, std::string_view sender, std::string_view text) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(std::to_string(level) + " " + std::string(sender) + ": " + std::string(text));
    });
    w.postAndWait([] { dbg_printf(4 /* DBG_WARNING */, "sip: probe %d\n", 7); });
    StackLog::setSink(nullptr);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "2 libre: sip: probe 7");
}

TEST(WorkerLifecycle, StartStopThreeTimesLeavesNothingBehind) {
    Worker& w = Worker::instance();
    std::atomic<int> hookRuns{0};
    int hook = w.addStopHook([&] { hookRuns++; });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(w.start()) << "round " << round;
        EXPECT_FALSE(w.start()) << "a second start while running must be refused";
        EXPECT_TRUE(w.isRunning());

        // Work accepted before stop runs; a timer still pending at stop never fires later.
        std::atomic<int> done{0};
        for (int i = 0; i < 100; ++i) {
            w.post([&] { done++; });
        }
        auto lateTimer = std::make_shared<std::atomic<bool>>(false);
        WorkerTimer t;
        t.start(50, [lateTimer] { *lateTimer = true; });
        w.stop();
        EXPECT_EQ(done, 100);
        EXPECT_FALSE(w.isRunning());
        EXPECT_EQ(w.post([] {}), PostResult::NotRunning);
        EXPECT_FALSE(w.postAndWait([] {}));

        ASSERT_TRUE(w.start());
        std::this_thread::sleep_for(80ms);
        w.postAndWait([] {});
        EXPECT_FALSE(*lateTimer) << "a timer from the previous run fired after the restart";
        w.stop();
    }
    EXPECT_EQ(hookRuns, 6);
    w.removeStopHook(hook);
}

}  // namespace

namespace {

// Engine tests on FakeStack take the lock with no worker running.
TEST(StackLockWithoutWorker, NestsAndReleases) {
    ASSERT_FALSE(Worker::instance().isRunning());
    {
        StackLocker a;
        StackLocker b;
        EXPECT_EQ(StackLock::nesting(), 2);
    }
    EXPECT_FALSE(StackLock::isHeldByCurrentThread());
    std::thread other([] {
        StackLocker l;
        EXPECT_TRUE(StackLock::isHeldByCurrentThread());
    });
    other.join();
}

}  // namespace
