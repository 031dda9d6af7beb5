// Races planted on purpose, one per test, each across one of the hand-overs QtHandoffs.cpp orders or the
// suppressions name. scripts/tsan.sh runs every test on its own and fails unless ThreadSanitizer reports
// each: whatever makes Qt's hand-overs visible must not hide a race of ours next to them.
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
#include <chrono>
#include <thread>

namespace {

// Written without any lock from two places; volatile keeps every planted access in the program.
volatile int g_shared = 0;

void holdOn() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

template <class Done>
bool serveUntil(Done done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

}  // namespace

// The main thread writes after handing a task to the pool; the task writes too.
TEST(PlantedRace, MainThreadAndPoolTask) {
    QThreadPool::globalInstance()->start([] { g_shared = 1; });
    holdOn();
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
        holdOn();
        g_shared = 3;
    });
    QNetworkAccessManager network;
    QNetworkReply* reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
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
    QMetaObject::invokeMethod(&context, [] { g_shared = 5; }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(&context, [] { g_shared = 6; }, Qt::QueuedConnection);
    holdOn();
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
    });
    ready.acquire();
    holdOn();
    g_shared = 9;
    writer.join();
}
