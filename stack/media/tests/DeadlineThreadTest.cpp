#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "stack/media/DeadlineThread.h"
#include "testing/TestTiming.h"
#include "testing/WithoutRealtimeRight.h"

namespace qp::stack::media {
namespace {

using namespace std::chrono_literals;

int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = qp::test::kStepBound) {
    return qp::test::pollUntil(done, limit);
}

// Due at once when armed in the past or now, and again each time its callback arms it: a watch that keeps
// ticking for as long as it is needed.
TEST(DeadlineThread, RunsWhenDueAndAgainWhenItsCallbackArmsIt) {
    for (const int64_t ago : {int64_t(0), int64_t(1000000), steadyUs() + 1}) {
        std::atomic<int> runs{0};
        DeadlineThread* self = nullptr;
        DeadlineThread t([&] {
            if (++runs < 5) {
                self->arm(steadyUs() + 1000);
            }
        });
        self = &t;
        ASSERT_TRUE(t.start());
        t.arm(steadyUs() - ago);
        EXPECT_TRUE(waitFor([&] { return runs == 5; })) << "armed " << ago << " us ago: " << runs << " runs";
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs.load(), 5) << "ran without being armed";
    }
}

// A deadline moved further away before it came does not run: the device that keeps time never wakes the
// watch. Moved back, it runs.
TEST(DeadlineThread, ADeadlineMovedAwayDoesNotRun) {
    std::atomic<int> runs{0};
    DeadlineThread t([&] { ++runs; });
    ASSERT_TRUE(t.start());
    const int64_t first = steadyUs() + 250000;
    t.arm(first);
    t.arm(first + int64_t(3600) * 1000000);
    while (steadyUs() < first + 250000) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(runs.load(), 0);
    t.arm(steadyUs());
    EXPECT_TRUE(waitFor([&] { return runs == 1; }));
}

// stop() returns whatever the watch is doing, and nothing runs once it has.
TEST(DeadlineThread, StopsWhetherIdleFarFromDueOrRunning) {
    enum class Armed { Never, AnHourAhead, AgainAndAgain };
    for (const Armed armed : {Armed::Never, Armed::AnHourAhead, Armed::AgainAndAgain}) {
        std::atomic<int> runs{0};
        DeadlineThread* self = nullptr;
        DeadlineThread t([&] {
            ++runs;
            self->arm(steadyUs());
        });
        self = &t;
        ASSERT_TRUE(t.start());
        if (armed == Armed::AnHourAhead) {
            t.arm(steadyUs() + int64_t(3600) * 1000000);
        } else if (armed == Armed::AgainAndAgain) {
            t.arm(steadyUs());
            ASSERT_TRUE(waitFor([&] { return runs > 10; }));
        }
        t.stop();
        const int after = runs;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs.load(), after) << int(armed);
        t.arm(steadyUs());  // harmless once stopped
        t.stop();
    }
}

// A clock thread refused the real-time priority tells the helper, from that thread, its kernel id and the
// priority it wanted; one that got it tells nobody (where the tests may have it, as root).
TEST(DeadlineThread, ARefusedClockTellsThePriorityHelperItsOwnThread) {
    static std::atomic<int64_t> toldTid{0};
    static std::atomic<int> toldPriority{0}, told{0};
    setMediaClockPriorityHelper([](int64_t tid, int priority) {
        toldTid = tid;
        toldPriority = priority;
        ++told;
    });
    for (const bool withoutRight : {true, false}) {
        toldTid = 0;
        told = 0;
        std::atomic<int64_t> clockTid{0};
        std::atomic<int> policy{-1};
        std::thread owner([&] {
            std::optional<qp::test::WithoutRealtimeRight> without;
            if (withoutRight) {
                without.emplace();
            }
            DeadlineThread t([&] {
                policy = sched_getscheduler(0);
                clockTid = int64_t(syscall(SYS_gettid));
            });
            ASSERT_TRUE(t.start());
            t.arm(0);
            EXPECT_TRUE(waitFor([&] { return clockTid != 0; }));
            t.stop();
        });
        owner.join();
        SCOPED_TRACE(withoutRight ? "without the right" : "with the process's own right");
        if (withoutRight) {
            ASSERT_NE(policy.load(), SCHED_FIFO);
        }
        if (policy == SCHED_FIFO) {
            EXPECT_EQ(told.load(), 0);
        } else {
            EXPECT_EQ(told.load(), 1);
            EXPECT_EQ(toldTid.load(), clockTid.load());
            EXPECT_EQ(toldPriority.load(), std::max(1, sched_get_priority_min(SCHED_FIFO)));
        }
    }
    setMediaClockPriorityHelper(nullptr);
}

}  // namespace
}  // namespace qp::stack::media
