// Descriptors of code outside the stack watched on the stack's loop: readiness reaches the callback
// on the worker, unwatching from inside the callback is safe, stop() ends every watch.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stack/FakeStack.h"
#include "stack/LibreStack.h"
#include "stack/Worker.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace std::chrono_literals;

namespace {

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd); }
    ~Pair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

template <class F>
bool eventually(F f) {
    return qp::test::pollUntil(f, qp::test::kStepBound, 10ms);
}

TEST(WatchFdTest, ReadinessRunsOnTheWorkerUntilUnwatched) {
    LibreStack stack;
    ASSERT_TRUE(stack.start({}));
    Pair p;
    std::atomic<int> reads{0}, writes{0};
    std::atomic<bool> onWorker{true};
    Worker::instance().postAndWait([&] {
        ASSERT_TRUE(stack.watchFd(p.fd[0], kFdRead, [&](int ev) {
            onWorker = onWorker && Worker::instance().isWorkerThread();
            if (ev & kFdRead) {
                char buf[16];
                if (::read(p.fd[0], buf, sizeof buf) > 0) {
                    ++reads;
                }
            }
        }));
    });
    ASSERT_EQ(::write(p.fd[1], "a", 1), 1);
    ASSERT_TRUE(eventually([&] { return reads == 1; }));

    // Watching again replaces the events: a writable socket is due at once; the callback unwatches
    // itself on the first call.
    Worker::instance().postAndWait([&] {
        ASSERT_TRUE(stack.watchFd(p.fd[0], kFdWrite, [&](int ev) {
            if (ev & kFdWrite) {
                ++writes;
                stack.unwatchFd(p.fd[0]);
            }
        }));
    });
    ASSERT_TRUE(eventually([&] { return writes == 1; }));
    ASSERT_EQ(::write(p.fd[1], "b", 1), 1);
    std::this_thread::sleep_for(qp::test::kQuietWindow);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reads, 1) << "no watch left after unwatchFd";
    EXPECT_TRUE(onWorker);
    stack.stop();
}

// A process that holds many descriptors (a desktop program with sound, where the limit allows more than 1024)
// gets high numbers for its sockets; the loop's table must still take them.
TEST(WatchFdTest, ADescriptorNumberedAbove1024IsWatched) {
    rlimit rl{};
    constexpr int kHigh = 3000;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur <= rlim_t(kHigh)) {
        GTEST_SKIP() << "descriptor limit too low: the process may not hold descriptor " << kHigh;
    }
    LibreStack stack;
    ASSERT_TRUE(stack.start({}));
    Pair p;
    ASSERT_EQ(::dup2(p.fd[0], kHigh), kHigh);
    std::atomic<int> reads{0};
    bool watched = false;
    Worker::instance().postAndWait([&] {
        watched = stack.watchFd(kHigh, kFdRead, [&](int ev) {
            char buf[16];
            if ((ev & kFdRead) && ::read(kHigh, buf, sizeof buf) > 0) {
                ++reads;
            }
        });
    });
    EXPECT_TRUE(watched);
    ASSERT_EQ(::write(p.fd[1], "a", 1), 1);
    EXPECT_TRUE(eventually([&] { return reads == 1; }));
    Worker::instance().postAndWait([&] { stack.unwatchFd(kHigh); });
    stack.stop();
    ::close(kHigh);
}

TEST(WatchFdTest, StopEndsEveryWatchAndRefusesNewOnes) {
    LibreStack stack;
    ASSERT_TRUE(stack.start({}));
    Pair p;
    std::atomic<int> calls{0};
    Worker::instance().postAndWait(
        [&] { ASSERT_TRUE(stack.watchFd(p.fd[0], kFdRead, [&](int) { ++calls; })); });
    stack.stop();
    ASSERT_TRUE(stack.start({}));
    ASSERT_EQ(::write(p.fd[1], "a", 1), 1);
    std::this_thread::sleep_for(qp::test::kQuietWindow);
    EXPECT_EQ(calls, 0);
    stack.stop();
    EXPECT_FALSE(stack.watchFd(p.fd[0], kFdRead, [](int) {}));
}

TEST(WatchFdTest, FakeStackPlaysReadiness) {
    FakeStack stack;
    ASSERT_TRUE(stack.start({}));
    int got = 0;
    ASSERT_TRUE(stack.watchFd(7, kFdRead | kFdWrite, [&](int ev) { got = ev; }));
    EXPECT_EQ(stack.watchedEvents(7), kFdRead | kFdWrite);
    EXPECT_TRUE(stack.fireFd(7, kFdWrite));
    EXPECT_EQ(got, kFdWrite);
    stack.unwatchFd(7);
    EXPECT_EQ(stack.watchedEvents(7), 0);
    EXPECT_FALSE(stack.fireFd(7, kFdRead));
}

}  // namespace
