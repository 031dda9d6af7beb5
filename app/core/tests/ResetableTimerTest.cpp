/*
 * Checks that a burst of triggers ends in one shot carrying the last data, and that stopping, odd
 * delays, re-arming, dead targets and foreign threads keep to that. Most tests share a fixture
 * whose fake loop holds the clock: trigger() arms a timer, advance() or runPending() lets shots
 * come due, and the recording action notes when and with what. One test runs on a real Qt loop
 * instead, and the last covers a sampler that stays idle.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <vector>

#include "app/core/QtMainLoop.h"
#include "app/core/ResetableTimer.h"
#include "app/core/TimeSampler.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;

namespace {

// The time is the fake loop's clock when the action ran, so tests can compare it exactly.
struct Shot {
    std::chrono::milliseconds at;
    QVariant data;
};

class ResetableTimerTest : public ::testing::Test {
protected:
    FakeMainLoop loop;
    std::vector<Shot> shots;
    // The action captures the fixture, so a timer using it must not outlive the test body.
    ResetableTimer::Action record() {
        return [this](const QVariant& d) { shots.push_back({loop.now(), d}); };
    }
};

TEST_F(ResetableTimerTest, LastOfABurstFiresOnceWithItsData) {
    ResetableTimer timer(record());
    EXPECT_FALSE(timer.isTriggered());
    timer.trigger(1.0, 1);
    loop.advance(100ms);
    timer.trigger(1.0, 2);
    loop.advance(100ms);
    timer.trigger(1.0, 3);
    EXPECT_TRUE(timer.isTriggered());
    loop.advance(5s);
    ASSERT_EQ(shots.size(), 1u);
    // Each trigger restarts the delay: the third comes at 200 ms, and 200 + 1000 gives 1200.
    EXPECT_EQ(shots[0].at, 1200ms);
    EXPECT_EQ(shots[0].data, QVariant(3));
    EXPECT_FALSE(timer.isTriggered());
}

TEST_F(ResetableTimerTest, StopAndZeroDelay) {
    ResetableTimer timer(record());
    timer.trigger(1.0);
    timer.stop();
    EXPECT_FALSE(timer.isTriggered());
    loop.advance(2s);
    EXPECT_TRUE(shots.empty());

    // A zero delay neither arms nor cancels: the pending 2.0 s shot stays.
    timer.trigger(2.0, "a");
    loop.advance(500ms);
    timer.trigger(0.0, "b");
    loop.advance(5s);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].at, 4000ms);  // armed at 2.0 s
    EXPECT_EQ(shots[0].data, QVariant("a"));
}

TEST_F(ResetableTimerTest, NegativeDelayFiresOnNextPass) {
    ResetableTimer timer(record());
    timer.trigger(-5.0, 7);
    EXPECT_TRUE(timer.isTriggered());
    EXPECT_TRUE(shots.empty());  // never inline
    loop.runPending();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].at, 0ms);
}

TEST_F(ResetableTimerTest, ReArmFromInsideTheActionIsKept) {
    // The action needs the timer's address before the timer exists, so it goes through this
    // pointer, set before the first trigger. Calls one and two re-arm and the third does not, so
    // the count stops at 3.
    ResetableTimer* self = nullptr;
    int calls = 0;
    ResetableTimer timer([&](const QVariant&) {
        if (++calls < 3) {
            self->trigger(0.5);
        }
    });
    self = &timer;
    timer.trigger(0.5);
    loop.advance(10s);
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(timer.isTriggered());
}

TEST_F(ResetableTimerTest, DeadTimerOrTargetFiresNothing) {
    {
        // This timer dies with its shot still pending; the later advance() would expose a shot
        // left behind.
        ResetableTimer timer(record());
        timer.trigger(1.0);
    }
    auto target = std::make_unique<QObject>();
    ResetableTimer timer(record(), target.get());
    timer.trigger(1.0);
    target.reset();
    loop.advance(2s);
    EXPECT_TRUE(shots.empty());
    timer.trigger(1.0);  // without its target the timer does nothing
    EXPECT_FALSE(timer.isTriggered());
    EXPECT_EQ(loop.pendingCount(), 0u);

    ResetableTimer noAction(nullptr);
    noAction.trigger(1.0);
    EXPECT_FALSE(noAction.isTriggered());
}

TEST_F(ResetableTimerTest, TriggerFromAnotherThreadRunsOnTheMainThread) {
    // A default id matches no running thread, so the check also fails if the action never runs.
    std::thread::id ranOn;
    ResetableTimer timer([&](const QVariant&) { ranOn = std::this_thread::get_id(); });
    std::thread worker([&] { timer.trigger(0.25, 1); });  // must not wait for the main thread
    worker.join();
    loop.advance(1s);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ResetableTimerQt, FiresOnTheQtLoop) {
    QtMainLoop qtLoop;
    QEventLoop wait;
    int calls = 0;
    QVariant got;
    ResetableTimer timer(
        [&](const QVariant& d) {
            ++calls;
            got = d;
            wait.quit();
        },
        nullptr, &qtLoop);
    timer.trigger(0.05, "first");
    timer.trigger(0.01, "second");
    // Ends the wait if no shot comes, so a failure doesn't hang the test.
    QTimer::singleShot(qp::test::msecs(qp::test::kStepBound), &wait, &QEventLoop::quit);
    wait.exec();
    // Let the superseded shot come due too.
    QEventLoop settle;
    // 80 ms outlasts the first trigger's 50 ms, so a shot not cancelled would raise the count to
    // 2.
    QTimer::singleShot(80, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, QVariant("second"));
}

struct CountingDelegate : TimeSamplerDelegate {
    int calls = 0;
    void onTimeSamplerExpired(int) override { ++calls; }
};

TEST(TimeSamplerTest, NeverSamplesNorCallsBack) {
    FakeMainLoop loop;
    CountingDelegate delegate;
    TimeSampler sampler(0.5, &delegate, 2);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(sampler.isSampled());
        loop.advance(100ms);
    }
    EXPECT_EQ(delegate.calls, 0);
    // The sampler must not have queued work either.
    EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
