// Races planted on purpose, one per test: across Qt's hand-overs between threads (a pool task, a queued
// call, a semaphore, a signal, an event), next to a hand-over to someone else, made inside Qt by two threads
// of ours, or beside what a suppression names (testing/tsan.supp). scripts/tsan.sh runs every test on its
// own, against Qt built with ThreadSanitizer, and fails unless each one's report is counted: no suppression
// and no runtime option may hide a race of ours. The two accesses of each race are put in order by a relaxed
// atomic flag, which ThreadSanitizer does not count as a hand-over, so every run sees both: the report does
// not hang on timing.
#include <gtest/gtest.h>

#include <pthread.h>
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
#include <cstdio>
#include <random>
#include <thread>

#include "testing/TestTiming.h"

// glib's allocator (glib is loaded with QtCore).
extern "C" void* g_malloc0(size_t size);
extern "C" void g_free(void* block);

// The runtime's allocator hooks (allocator_interface.h, not shipped with GCC 12).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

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

// Names, for scripts/tsan.sh, what this test's own report holds (a pattern over the report's text), so that
// another race its process happens to show does not stand in for it.
void plantedReport(const char* pattern) {
    std::printf("planted report: %s\n", pattern);
    std::fflush(stdout);
}

constexpr char kClosingAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Answers every request the server takes with `answer`, and closes the connection after it if told to.
void answerEachRequest(QTcpServer& server, const char* answer, bool close) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, answer, close] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer, close] {
            socket->readAll();
            socket->write(answer);
            if (close) {
                socket->disconnectFromHost();
            }
        });
    });
}

QNetworkRequest requestTo(const QTcpServer& server) {
    return QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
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

// A block handed to another thread to free: a write its maker does after handing it over races with the
// free.
TEST(PlantedRace, WriteAfterMakingABlockAnotherThreadFrees) {
    struct Block {
        volatile int value;  // left unset by the making, so the write below is the only one
    };
    std::atomic<Block*> handed{nullptr};
    std::thread freer([&handed] {
        Block* block = nullptr;
        while (!(block = handed.load(std::memory_order_relaxed))) {
            std::this_thread::yield();
        }
        afterFirst();
        delete block;
    });
    auto* block = new Block;
    handed.store(block, std::memory_order_relaxed);
    block->value = 1;
    firstDone();
    freer.join();
}

// Another thread's release on an atomic at a block's start does not order the free after it.
TEST(PlantedRace, FreeAfterAnotherThreadsReleaseAtTheBlocksStart) {
    struct Counted {
        std::atomic<int> uses;
        int padding[3];
    };
    auto* block = new Counted;
    std::thread user([block] {
        block->uses.store(1, std::memory_order_release);
        firstDone();
    });
    afterFirst();
    delete block;
    user.join();
}

// A pool task of ours writes while the main thread's reply handler (fed by Qt's HTTP thread) writes too.
TEST(PlantedRace, ReplyHandlerAndPoolTask) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    answerEachRequest(server, kClosingAnswer, true);
    QThreadPool::globalInstance()->start([] {
        g_shared = 3;
        firstDone();
    });
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(requestTo(server));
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
// one side, its growth on the other), with our code calling Qt on both: no suppression of Qt's own array
// traffic may take it for Qt's.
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

namespace {

class Emitter : public QObject {
    Q_OBJECT
signals:
    void ping();
};

}  // namespace

// Qt reads a sender's connection lists without a lock as it emits (a suppression names that read: Qt's own,
// against a connection made on another thread); an object of ours deleted while another thread still emits
// its signal is reported all the same, by the emission's other reads of it.
TEST(PlantedRace, DeleteAnObjectWhileAnotherThreadEmits) {
    plantedReport(
        R"(Previous (?:atomic )?read [^\n]*by thread[^\n]*\n(?: +#[^\n]*\n)*? +#\d+ QMetaObject::activate[^\n]*\n +#\d+ [^\n]*PlantedRaceTest\.moc)");
    auto* emitter = new Emitter;
    QObject::connect(
        emitter, &Emitter::ping, emitter, [] {}, Qt::DirectConnection);
    std::thread other([emitter] {
        emit emitter->ping();
        firstDone();
    });
    afterFirst();
    delete emitter;
    other.join();
}

// Beside the destructors' own accesses the suppressions leave out (race_top): a thread of ours still reading
// an object's Qt part (its name) as the main thread deletes the object is reported, by the free.
TEST(PlantedRace, DeleteAnObjectAnotherThreadStillUses) {
    plantedReport(
        R"(Previous read [^\n]*by thread[^\n]*\n(?: +#[^\n]*\n)*? +#\d+ [^\n]*PlantedRaceTest\.cpp)");
    auto* object = new QObject;
    std::thread user([object] {
        EXPECT_TRUE(object->objectName().isEmpty());
        firstDone();
    });
    afterFirst();
    delete object;
    user.join();
}

// The same for a finished reply, whose end races with the HTTP thread's in Qt's own destructors: a thread of
// ours reading the reply as the main thread deletes it is reported.
TEST(PlantedRace, ReadOfAReplyWhileItIsDeleted) {
    plantedReport(
        R"(Previous read [^\n]*by thread[^\n]*\n(?: +#[^\n]*\n)*? +#\d+ [^\n]*PlantedRaceTest\.cpp)");
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    answerEachRequest(server, kClosingAnswer, true);
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(requestTo(server));
    ASSERT_TRUE(serveUntil([&] { return reply->isFinished(); }));
    std::thread reader([reply] {
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        firstDone();
    });
    afterFirst();
    delete reply;
    reader.join();
}

// Beside the calls from glib the runtime does not watch (testing/tsan.supp): two threads of ours writing a
// block glib allocated are reported.
TEST(PlantedRace, TwoThreadsWriteABlockGlibMade) {
    plantedReport(R"(Previous write [^\n]*by thread[^\n]*\n +#0 [^\n]*PlantedRaceTest\.cpp)");
    auto* block = static_cast<volatile int*>(g_malloc0(sizeof(int)));
    std::thread writer([block] {
        *block = 1;
        firstDone();
    });
    afterFirst();
    *block = 2;
    writer.join();
    g_free(const_cast<int*>(block));
}

namespace {

// A block some other thread frees while the main thread still reads it: the free waits, inside the
// allocator's hook (before the runtime checks it), until the main thread has read. Relaxed flags, so
// ThreadSanitizer sees no hand-over between the read and the free.
struct FreeOnOtherThread {
    std::atomic<uintptr_t> watched{0};  // a pointer into the block
    pthread_t main = pthread_self();
    std::atomic<bool> freeing{false}, read{false}, gaveUp{false}, freedOnMain{false};
};
FreeOnOtherThread g_free;

void noAllocationHook(const volatile void*, size_t) {}

void onFree(const volatile void* block) {
    const uintptr_t at = g_free.watched.load(std::memory_order_relaxed);
    const auto start = reinterpret_cast<uintptr_t>(block);
    if (at == 0 || at < start || at >= start + 64) {  // the data follows its small header
        return;
    }
    g_free.watched.store(0, std::memory_order_relaxed);
    if (pthread_equal(pthread_self(), g_free.main)) {
        g_free.freedOnMain.store(true, std::memory_order_relaxed);
        return;
    }
    g_free.freeing.store(true, std::memory_order_relaxed);
    while (!g_free.read.load(std::memory_order_relaxed) && !g_free.gaveUp.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
}

// A pointer kept into a reply's header (no reference of ours), handed to `read` once Qt's HTTP thread has
// begun to free it: the free waits until `read` is done. The header comes, the body never does, so Qt's HTTP
// thread still holds the request when the reply goes.
template <class Read>
void readAKeptHeaderWhileQtFreesIt(Read read) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    answerEachRequest(server,
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                      "X-Kept: a header value long enough to fill a block of its own\r\n\r\n",
                      false);
    ASSERT_NE(__sanitizer_install_malloc_and_free_hooks(noAllocationHook, onFree), 0);
    struct Release {
        ~Release() { g_free.gaveUp.store(true, std::memory_order_relaxed); }
    } release;
    QNetworkAccessManager network;
    // The reply's end of the header and the HTTP thread's go about the same moment: when the reply's comes
    // last, the main thread frees the header itself, and a new request is made.
    const char* kept = nullptr;
    qsizetype size = 0;
    for (int attempt = 0; attempt < 50 && !g_free.freeing.load(std::memory_order_relaxed); ++attempt) {
        g_free.freedOnMain.store(false, std::memory_order_relaxed);
        QNetworkReply* reply = network.get(requestTo(server));
        ASSERT_TRUE(serveUntil([&] { return reply->hasRawHeader("X-Kept"); }));
        kept = nullptr;
        for (const QNetworkReply::RawHeaderPair& header : reply->rawHeaderPairs()) {
            if (header.first == "X-Kept") {
                kept = header.second.constData();  // no reference of ours
                size = header.second.size();
            }
        }
        ASSERT_NE(kept, nullptr);
        g_free.watched.store(reinterpret_cast<uintptr_t>(kept), std::memory_order_relaxed);
        delete reply;
        ASSERT_TRUE(serveUntil([] {
            return g_free.freeing.load(std::memory_order_relaxed) ||
                   g_free.freedOnMain.load(std::memory_order_relaxed);
        }));
    }
    ASSERT_TRUE(g_free.freeing.load(std::memory_order_relaxed))
        << "the header was always freed with the reply";
    read(kept, size);
    g_free.read.store(true, std::memory_order_relaxed);
}

// The start of the kept-header reports: Qt's HTTP thread frees the header as it ends the request (its
// per-request object's destructor, the very frame a suppression of Qt's own traffic there would name), and
// the main thread's read comes first, its stack below.
#define QP_FREED_BY_QT_HTTP_THREAD \
    R"(QHttpThreadDelegate::~QHttpThreadDelegate[^\n]*\n(?: +#[^\n]*\n)*\s*Previous read [^\n]*\n)"

// Calls of ours that fill the runtime's bounded per-thread history (a few million events at its largest), so
// that an access made before them can no longer be shown with its stack.
__attribute__((noinline)) void step(volatile int* counter) {
    *counter = *counter + 1;
}

void workLongEnoughToLoseTheStack() {
    volatile int counter = 0;
    for (int i = 0; i < 8 * 1000 * 1000; ++i) {
        step(&counter);
    }
}

}  // namespace

// Both accesses are made inside Qt (its free on its own thread, its copy on ours), which must not pass for
// Qt's memory changing hands inside Qt.
TEST(PlantedRace, ReadOfAReplysHeaderKeptPastTheReply) {
    plantedReport(
        QP_FREED_BY_QT_HTTP_THREAD
        R"((?: +#[^\n]*\n)*? +#\d+ QByteArray::QByteArray\(char const\*[^\n]*\n +#\d+ [^\n]*PlantedRaceTest\.cpp)");
    readAKeptHeaderWhileQtFreesIt([](const char* kept, qsizetype size) {
        const QByteArray copy(kept, size);
        EXPECT_EQ(copy.size(), size);
    });
}

// Our detach of raw data over the kept header copies it in the very function of Qt's (a detaching copy) that
// Qt's own reply code uses to read what it holds: the frame below it tells them apart.
TEST(PlantedRace, DetachOfAReplysHeaderKeptPastTheReply) {
    plantedReport(
        QP_FREED_BY_QT_HTTP_THREAD
        R"((?: +#[^\n]*\n)*? +#\d+ QByteArray::reallocData[^\n]*\n(?: +#[^\n]*\n)*? +#\d+ [^\n]*PlantedRaceTest\.cpp)");
    readAKeptHeaderWhileQtFreesIt([](const char* kept, qsizetype size) {
        QByteArray raw = QByteArray::fromRawData(kept, size);
        raw.detach();
        EXPECT_EQ(raw.size(), size);
    });
}

// A plain read of ours through the kept pointer, then enough work that the runtime has lost the read's stack
// by the time Qt's thread frees the header: a lost stack beside Qt's free is no proof the read was Qt's.
TEST(PlantedRace, ReadOfAReplysHeaderKeptPastTheReplyThenLongWork) {
    plantedReport(QP_FREED_BY_QT_HTTP_THREAD R"( +\[failed to restore the stack\])");
    readAKeptHeaderWhileQtFreesIt([](const char* kept, qsizetype size) {
        volatile char sum = 0;
        for (qsizetype i = 0; i < size; ++i) {
            sum = char(sum + kept[i]);
        }
        workLongEnoughToLoseTheStack();
    });
}

// Our detach of the kept header inside a wait condition, written on one line with the run of the event loop:
// the access is ours whatever else the statement calls.
TEST(PlantedRace, DetachOfAReplysHeaderInsideAOneLineWaitCondition) {
    plantedReport(
        QP_FREED_BY_QT_HTTP_THREAD
        R"((?: +#[^\n]*\n)*? +#\d+ QByteArray::reallocData[^\n]*\n(?: +#[^\n]*\n)*? +#\d+ [^\n]*PlantedRaceTest\.cpp)");
    readAKeptHeaderWhileQtFreesIt([](const char* kept, qsizetype size) {
        // clang-format off
        EXPECT_TRUE(serveUntil([&] { QByteArray raw = QByteArray::fromRawData(kept, size); raw.detach(); return raw.size() == size; }));
        // clang-format on
    });
}

// A plain read of ours through the kept pointer whose stack the runtime keeps in some runs and loses in
// others (the long work is done or not, drawn each run): reported either way.
TEST(PlantedRace, ReadOfAReplysHeaderKeptPastTheReplyLosingItsStackSometimes) {
    plantedReport(QP_FREED_BY_QT_HTTP_THREAD
                  R"( +(?:\[failed to restore the stack\]|#0 [^\n]*PlantedRaceTest\.cpp))");
    const bool loseTheStack = std::random_device{}() % 2 == 0;
    std::printf("the read's stack is %s\n", loseTheStack ? "lost" : "kept");
    readAKeptHeaderWhileQtFreesIt([loseTheStack](const char* kept, qsizetype size) {
        volatile char sum = 0;
        for (qsizetype i = 0; i < size; ++i) {
            sum = char(sum + kept[i]);
        }
        if (loseTheStack) {
            workLongEnoughToLoseTheStack();
        }
    });
}

#include "PlantedRaceTest.moc"
