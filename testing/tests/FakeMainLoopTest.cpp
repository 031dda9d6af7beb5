#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(FakeMainLoop, RunsDueCallsInTimeThenPostingOrder) {
    FakeMainLoop loop;
    std::vector<int> order;
    loop.postDelayed(100ms, nullptr, [&] { order.push_back(3); });
    loop.postDelayed(20ms, nullptr, [&] { order.push_back(1); });
    loop.postDelayed(100ms, nullptr, [&] { order.push_back(4); });
    loop.postDelayed(20ms, nullptr, [&] { order.push_back(2); });
    loop.post([&] { order.push_back(0); });

    EXPECT_EQ(loop.advance(19ms), 1);
    EXPECT_EQ(order, (std::vector<int>{0}));
    loop.advance(1ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    loop.advance(1000ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(loop.now(), 1020ms);
}

TEST(FakeMainLoop, ChainedDelaysRunAtTheirOwnTimes) {
    // A restart sequence: 0.02 s, then 0.1 s, then 1.0 s, each step scheduling the next.
    FakeMainLoop loop;
    std::vector<long> stamps;
    loop.postDelayed(20ms, nullptr, [&] {
        stamps.push_back(loop.now().count());
        loop.postDelayed(100ms, nullptr, [&] {
            stamps.push_back(loop.now().count());
            loop.postDelayed(1000ms, nullptr, [&] { stamps.push_back(loop.now().count()); });
        });
    });
    loop.advance(5000ms);
    EXPECT_EQ(stamps, (std::vector<long>{20, 120, 1120}));
}

TEST(FakeMainLoop, CallsDieWithTheirOwner) {
    FakeMainLoop loop;
    int ran = 0;
    auto owner = std::make_unique<QObject>();
    QObject survivor;
    loop.postDelayed(10ms, owner.get(), [&] { ++ran; });
    loop.post([&] { ran += 10; }, owner.get());
    loop.postDelayed(10ms, &survivor, [&] { ran += 100; });
    owner.reset();
    loop.advance(10ms);
    EXPECT_EQ(ran, 100);
}

TEST(FakeMainLoop, PostFromAnotherThreadRunsOnTheMainThread) {
    FakeMainLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
    ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound));
    worker.join();
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(loop.isMainThread());
    std::thread([&] { EXPECT_FALSE(loop.isMainThread()); }).join();
}
