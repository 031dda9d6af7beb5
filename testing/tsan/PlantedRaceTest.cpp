// Races planted on purpose, one per test, each across one of the hand-overs QtHandoffs.cpp orders or the
// suppressions name, next to a hand-over to someone else, or made inside Qt by two threads of ours.
// scripts/tsan.sh runs every test on its own and fails unless a report of ours is counted for each: whatever
// makes Qt's hand-overs visible, and whatever testing/tsan/qt_own_races.py sets apart, must not hide a race
// of ours. The two writes of each race are put in order by a relaxed atomic flag, which ThreadSanitizer does
// not count as a hand-over, so every run sees both: the report does not hang on timing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <thread>

#include "testing/TestTiming.h"

namespace {

// Written without any lock from two places; volatile keeps every planted access in the program.
volatile int g_shared = 0;

// The first write of a race is done: a relaxed store, so the flag orders the writes without ordering memory.
std::atomic<bool> g_firstDone{false};

void firstDone() {
    g_firstDone.store(true, std::memory_order_relaxed);
}

// Waits for the first write, serving this thread's events meanwhile unless told not to.
void afterFirst(bool serveEvents = false) {
    while (!g_firstDone.load(std::memory_order_relaxed)) {
        if (serveEvents) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        std::this_thread::yield();
    }
}

// Writes from an event the main thread handles (a queued call it posts itself): a hand-over to the main
// thread, from the main thread.
void writeFromAnEvent(int value) {
    QObject context;
    bool done = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            g_shared = value;
            done = true;
        },
        Qt::QueuedConnection);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

template <class Done>
bool serveUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < qp::test::kStepBound.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace

// The main thread writes after handing a task to the pool; the task writes too.
TEST(PlantedRace, MainThreadAndPoolTask) {
    QThreadPool::globalInstance()->start([] {
        g_shared = 1;
        firstDone();
    });
    afterFirst();
    g_shared = 2;
    QThreadPool::globalInstance()->waitForDone();
}

// A pool task of ours writes while the main thread's reply handler (fed by Qt's HTTP thread) writes too.
TEST(PlantedRace, ReplyHandlerAndPoolTask) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
    });
    QThreadPool::globalInstance()->start([] {
        g_shared = 3;
        firstDone();
    });
    QNetworkAccessManager network;
    QNetworkReply* reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        afterFirst();
        g_shared = 4;
        finished = true;
    });
    EXPECT_TRUE(serveUntil([&] { return finished; }));
    QThreadPool::globalInstance()->waitForDone();
    reply->deleteLater();
}

// A blocking queued call orders the slot before the caller goes on, but not what that thread does later.
TEST(PlantedRace, AfterABlockingQueuedCall) {
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        &context, [] { g_shared = 5; }, Qt::BlockingQueuedConnection);
    // The call runs only once the main thread has let go of it: Qt drops the caller's reference to a queued
    // call after posting it, and whichever side drops the last one is rightly ordered after the call.
    std::atomic<bool> posted{false};
    QMetaObject::invokeMethod(
        &context,
        [&posted] {
            while (!posted.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
            g_shared = 6;
            firstDone();
        },
        Qt::QueuedConnection);
    posted.store(true, std::memory_order_relaxed);
    afterFirst();
    g_shared = 7;
    thread.quit();
    thread.wait();
}

// A semaphore orders what came before its release, not what the releasing thread writes after it.
TEST(PlantedRace, AfterASemaphoreRelease) {
    QSemaphore ready;
    std::thread writer([&] {
        ready.release();
        g_shared = 8;
        firstDone();
    });
    ready.acquire();
    afterFirst();
    g_shared = 9;
    writer.join();
}

// A signal hands over only to the slots connected to it: one nobody listens to orders nothing for the main
// thread's next event.
TEST(PlantedRace, AfterAnUnconnectedSignal) {
    std::thread writer([] {
        QObject emitter;
        g_shared = 10;
        emitter.setObjectName(QStringLiteral("emitter"));  // emits objectNameChanged, connected to nothing
        firstDone();
    });
    afterFirst();
    writeFromAnEvent(11);
    writer.join();
}

// An event hands over to its receiver's thread only: one posted to a third thread orders nothing for the
// main thread's next event.
TEST(PlantedRace, AfterAnEventPostedToAThirdThread) {
    QThread third;
    QObject receiver;
    receiver.moveToThread(&third);
    third.start();
    std::thread writer([&receiver] {
        g_shared = 12;
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        firstDone();
    });
    afterFirst();
    writeFromAnEvent(13);
    writer.join();
    third.quit();
    third.wait();
}

// Two threads of ours grow one QByteArray without a lock: both writes are made inside Qt (its allocation on
// one side, its growth on the other), with our code calling Qt on both. The filter's Qt-only rules must not
// take this for Qt's own traffic, nor may the runtime stop watching what Qt's libraries allocate and copy
// (ignore_noninstrumented_modules would hide it).
TEST(PlantedRace, TwoThreadsGrowOneByteArray) {
    QByteArray shared;
    std::thread writer([&shared] {
        shared.append(QByteArray(64, 'a'));
        firstDone();
    });
    afterFirst();
    shared.append(QByteArray(4096, 'b'));
    writer.join();
}

// A queued call orders what its emitter did before that emission only: a signal emitted to the main thread,
// then a write, then the same signal emitted again to a third thread orders nothing of the write for the
// main thread's slot, delivered after the second emission.
TEST(PlantedRace, BetweenTwoEmissionsOfOneSignal) {
    QThread third;
    QObject sender, receiver, thirdReceiver;
    thirdReceiver.moveToThread(&third);
    third.start();
    bool called = false;
    QObject::connect(
        &sender, &QObject::objectNameChanged, &receiver,
        [&called] {
            g_shared = 15;
            called = true;
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QObject::connect(
        &sender, &QObject::objectNameChanged, &thirdReceiver, [] {}, Qt::QueuedConnection);
    std::thread writer([&sender] {
        sender.setObjectName(QStringLiteral("first"));  // to both
        g_shared = 14;
        sender.setObjectName(QStringLiteral("second"));  // to the third thread only
        firstDone();
    });
    afterFirst();  // both emissions made before the main thread's call is delivered
    EXPECT_TRUE(serveUntil([&] { return called; }));
    writer.join();
    third.quit();
    third.wait();
}
