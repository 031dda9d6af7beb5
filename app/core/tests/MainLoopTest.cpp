/*
 * Checks the main loop on a real Qt event loop: work posted from any thread runs on the main
 * thread, in order, unless its owner has died. Each test queues work first and only then spins the
 * loop.
 */
#include "app/core/QtMainLoop.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Spins the Qt loop until `done` or a generous safety limit.
void spinUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    // Reaching the limit only ends the wait and fails nothing, so callers check their condition
    // again afterwards.
    QTimer::singleShot(qp::test::msecs(qp::test::kStepBound), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

TEST(QtMainLoop, PostFromStdThreadRunsOnMainThread) {
    QtMainLoop loop;
    std::atomic<bool> wasMain{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        EXPECT_FALSE(loop.isMainThread());
        loop.post([&] {
            wasMain = loop.isMainThread();
            ran = true;
        });
    });
    worker.join();
    spinUntil([&] { return ran.load(); });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(wasMain);
}

TEST(QtMainLoop, PostsKeepOrderAndDieWithOwner) {
    QtMainLoop loop;
    std::vector<int> order;
    auto owner = std::make_unique<QObject>();
    loop.post([&] { order.push_back(1); });
    // 99 and 98 belong to an owner destroyed before the loop first runs, so only 1 and 2 remain.
    loop.post([&] { order.push_back(99); }, owner.get());
    loop.postDelayed(0ms, owner.get(), [&] { order.push_back(98); });
    loop.post([&] { order.push_back(2); });
    std::atomic<bool> fromThread{false};
    // The thread has ended before its delay runs out; the work must still run.
    std::thread([&] { loop.postDelayed(1ms, nullptr, [&] { fromThread = true; }); }).join();
    owner.reset();
    spinUntil([&] { return order.size() >= 2 && fromThread; });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(fromThread);
}
