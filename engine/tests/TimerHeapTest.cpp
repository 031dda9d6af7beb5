#include "engine/TimerHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/PjsuaLocker.h"
#include "engine/StackThread.h"
#include "stack/Worker.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;
using qp::stack::Worker;

namespace {

// An owner whose lifetime the tests watch.
class Owner : public MTObjects::MTReferencedTypeBase {
public:
    explicit Owner(std::atomic<int>* deaths = nullptr) : m_deaths(deaths) {}
    ~Owner() override {
        if (m_deaths)
            ++*m_deaths;
    }
    bool MTRefIsValid() override { return true; }
    int value = 42;

private:
    std::atomic<int>* m_deaths;
};

// Counts down to zero; waits with a generous bound so a broken heap fails instead of hanging.
class Latch {
public:
    explicit Latch(int count) : m_count(count) {}
    void countDown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_count <= 0)
            m_cv.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = qp::test::kStepBound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [this] { return m_count <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
};

class TimerHeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Worker::instance().start()); }
    void TearDown() override {
        heap.Clear();
        Worker::instance().stop();
    }
    // Runs fn on the worker and waits for it.
    void onWorker(const std::function<void()>& fn) { ASSERT_TRUE(Worker::instance().postAndWait(fn)); }

    TimerHeap heap;
};

TEST_F(TimerHeapTest, EntriesRunInDeadlineOrderAndEqualDeadlinesInScheduleOrder) {
    std::mutex mutex;
    std::vector<int> order;
    constexpr int kCount = 300;
    Latch done(kCount);
    // Scheduled on the worker so that nothing can run before the last entry is in; many entries
    // share a millisecond, and the delays interleave.
    onWorker([&] {
        for (int i = 0; i < kCount; ++i) {
            const int delay = (i % 3) * 5;  // 0, 5, 10, 0, 5, 10 ...
            heap.Schedule(
                {},
                [&, i] {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        order.push_back(i);
                    }
                    done.countDown();  // last: the test's locals may go once it returns
                },
                delay, false);
        }
    });
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
    // Within one delay class the schedule order holds; a shorter delay class finishes first.
    std::vector<int> lastOfClass(3, -1);
    for (int i : order) {
        EXPECT_GT(i, lastOfClass[i % 3]) << "entry " << i << " overtook an earlier one of its delay";
        lastOfClass[i % 3] = i;
    }
    auto position = [&](int i) { return std::find(order.begin(), order.end(), i) - order.begin(); };
    EXPECT_LT(position(0), position(2));  // 0 ms before 10 ms, scheduled after it
}

TEST_F(TimerHeapTest, ImmediateOrRunIsInlineOnlyOnTheWorker) {
    onWorker([&] {
        bool ran = false;
        const TimerHeap::Handle h = heap.ScheduleImmediateOrRun({}, [&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_EQ(h, TimerHeap::kNullHandle);
        EXPECT_EQ(heap.Cancel(h), 0);
    });

    std::promise<bool> ranOnWorker;
    const TimerHeap::Handle h =
        heap.ScheduleImmediateOrRun({}, [&] { ranOnWorker.set_value(Worker::instance().isWorkerThread()); });
    EXPECT_NE(h, TimerHeap::kNullHandle);
    auto result = ranOnWorker.get_future();
    ASSERT_EQ(result.wait_for(qp::test::kStepBound), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST_F(TimerHeapTest, CancelPendingRanAndNullHandles) {
    std::atomic<int> ran{0};
    EXPECT_EQ(heap.Cancel(TimerHeap::kNullHandle), 0);

    const TimerHeap::Handle pending = heap.Schedule(
        {}, [&] { ran += 100; }, 60000, false);
    Latch done(1);
    const TimerHeap::Handle quick = heap.Schedule(
        {},
        [&] {
            ++ran;
            done.countDown();
        },
        0, false);
    ASSERT_TRUE(done.wait());
    onWorker([] {});  // the quick entry has been destroyed after running

    EXPECT_EQ(heap.Cancel(quick), 0);  // already ran
    EXPECT_EQ(heap.Cancel(pending), 1);
    EXPECT_EQ(heap.Cancel(pending), 0);  // already cancelled
    EXPECT_EQ(heap.size(), 0u);
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(TimerHeapTest, CancelAllRemovesOnlyThatOwnersEntriesAndReleasesIt) {
    std::atomic<int> deaths{0};
    MTObjects::THolder<Owner> mine(new Owner(&deaths));
    MTObjects::THolder<Owner> other(new Owner);
    std::atomic<int> minesRan{0};
    for (int i = 0; i < 3; ++i) {
        heap.Schedule(
            mine, [&] { ++minesRan; }, 200 + i, false);
    }
    Latch otherRan(1);
    heap.Schedule(
        other, [&] { otherRan.countDown(); }, 210, false);
    EXPECT_EQ(mine->RefCount(), 4);

    EXPECT_EQ(heap.CancelAll(mine), 3);
    EXPECT_EQ(mine->RefCount(), 1);
    EXPECT_EQ(heap.CancelAll(mine), 0);

    // The stack timer was armed for a cancelled entry; the remaining one still runs.
    ASSERT_TRUE(otherRan.wait());
    EXPECT_EQ(minesRan.load(), 0);
    mine = MTObjects::THolder<Owner>();
    EXPECT_EQ(deaths.load(), 1);
}

TEST_F(TimerHeapTest, PeriodicEntryRepeatsAtItsPeriodUntilItCancelsItself) {
    constexpr int kPeriodMs = 100;
    std::vector<uint64_t> runs;  // touched on the worker only, read after a barrier
    TimerHeap::Handle handle = TimerHeap::kNullHandle;
    Latch thirdRun(1);
    uint64_t start = 0;
    onWorker([&] {
        start = Worker::tickMs();
        handle = heap.Schedule(
            {},
            [&] {
                runs.push_back(Worker::tickMs());
                if (runs.size() == 3) {
                    EXPECT_EQ(heap.Cancel(handle), 1);  // a closure may cancel its own periodic entry
                    thirdRun.countDown();
                }
            },
            kPeriodMs, true);
    });
    ASSERT_TRUE(thirdRun.wait());
    // One more period: a cancelled entry must not fire again.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs) + qp::test::kQuietWindow);
    onWorker([] {});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_GE(runs[0], start + 100);
    // The next deadline is taken just before a closure runs, so a late start of one run may shorten
    // the gap to the next by that lateness; the period itself stays 100 ms.
    EXPECT_GE(runs[1], runs[0] + 90);
    EXPECT_GE(runs[2], runs[1] + 90);
    EXPECT_EQ(heap.size(), 0u);
}

TEST_F(TimerHeapTest, CancellingARunningPeriodicEntryWaitsForItsClosure) {
    std::atomic<int> deaths{0};
    MTObjects::THolder<Owner> owner(new Owner(&deaths));
    Owner* raw = owner.get();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> releaseFuture = release.get_future().share();
    std::atomic<int> runs{0};
    std::atomic<int> seenValue{0};
    const TimerHeap::Handle handle = heap.Schedule(
        owner,
        [&, raw, releaseFuture] {
            if (++runs == 1) {
                entered.set_value();
                releaseFuture.wait();
                seenValue = raw->value;  // the owner must still be alive here
            }
        },
        1, true);
    owner = MTObjects::THolder<Owner>();  // the entry now holds the only reference

    ASSERT_EQ(entered.get_future().wait_for(qp::test::kStepBound), std::future_status::ready);
    EXPECT_EQ(heap.Cancel(handle), 1);  // periodic: back in the heap while it runs
    EXPECT_EQ(deaths.load(), 0);
    release.set_value();
    onWorker([] {});
    EXPECT_EQ(seenValue.load(), 42);
    EXPECT_EQ(deaths.load(), 1);  // destroyed once its closure returned
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(TimerHeapTest, ClearDropsEverythingAndTheHeapWorksAfterARestart) {
    std::atomic<int> deaths{0};
    MTObjects::THolder<Owner> owner(new Owner(&deaths));
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        heap.Schedule(
            owner, [&] { ++ran; }, 50, i == 0);
    }
    owner = MTObjects::THolder<Owner>();
    Worker::instance().stop();
    heap.Clear();
    EXPECT_EQ(heap.size(), 0u);
    EXPECT_EQ(deaths.load(), 1);

    ASSERT_TRUE(Worker::instance().start());
    Latch done(2);
    heap.Schedule(
        {}, [&] { done.countDown(); }, 5, false);
    heap.ScheduleImmediate({}, [&] { done.countDown(); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(TimerHeapTest, EntriesThatOutliveAStackRestartStillRun) {
    Latch armedBefore(1);
    heap.Schedule(
        {}, [&] { armedBefore.countDown(); }, 30, false);  // its stack timer dies with the stop
    Worker::instance().stop();
    Latch scheduledWhileDown(1);
    heap.Schedule(
        {}, [&] { scheduledWhileDown.countDown(); }, 0, false);
    ASSERT_TRUE(Worker::instance().start());
    heap.Schedule(
        {}, [] {}, 60000, false);  // not the front, but finds the stack timer unarmed
    EXPECT_TRUE(armedBefore.wait());
    EXPECT_TRUE(scheduledWhileDown.wait());
}

TEST_F(TimerHeapTest, AThrowingClosureDoesNotStopTheHeap) {
    Latch done(1);
    heap.ScheduleImmediate({}, [] { throw std::runtime_error("boom"); });
    heap.Schedule(
        {}, [&] { done.countDown(); }, 1, false);
    EXPECT_TRUE(done.wait());
}

TEST(StackThreadTest, SchedulingThreadsAreRegisteredAsVceThread) {
    std::string name;
    bool before = true;
    std::thread t([&] {
        before = qp::stack::isCurrentThreadRegistered();
        TimerHeap heap;
        heap.Schedule(
            {}, [] {}, 60000, false);
        name = qp::stack::currentThreadName();
        EXPECT_TRUE(RegisterCurThreadInPjsip());
    });
    t.join();
    EXPECT_FALSE(before);
    EXPECT_EQ(name, "vce_thread");
}

TEST(PjsuaLockerTest, NestsWithTheStackLockInEitherOrderAndExcludesOtherThreads) {
    ASSERT_TRUE(Worker::instance().start());
    std::atomic<bool> got{false};
    std::thread other;
    {
        PjsuaLocker outer;
        {
            qp::stack::StackLocker inner;
            PjsuaLocker innermost;
            EXPECT_EQ(qp::stack::StackLock::nesting(), 3);
        }
        EXPECT_EQ(qp::stack::StackLock::nesting(), 1);
        other = std::thread([&] {
            PjsuaLocker locker;
            got = true;
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(got.load());
    }
    other.join();
    EXPECT_TRUE(got.load());
    EXPECT_FALSE(qp::stack::StackLock::isHeldByCurrentThread());
    {
        qp::stack::StackLocker outer;
        PjsuaLocker inner;
        EXPECT_EQ(qp::stack::StackLock::nesting(), 2);
    }
    EXPECT_EQ(qp::stack::StackLock::nesting(), 0);
    Worker::instance().stop();
}

}  // namespace
