// What a server can make the client hold: Qt reads ahead of the channel on its own HTTP thread, so a body
// bound checked on the main thread alone does not bound memory while that thread is busy.
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "testing/TestTiming.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr qint64 kMiB = qint64{1} << 20;

// Resident memory of this process, from /proc.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Answers one request with a 200 whose body never ends, written as fast as the socket takes it, on a thread
// of its own so that it goes on while the test holds the main thread. Chunked or ended by the close.
class EndlessServer {
public:
    explicit EndlessServer(bool chunked) : m_chunked(chunked) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_listen, 4) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~EndlessServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/Kelvo").arg(m_port); }
    bool answering() const { return m_answering; }
    bool ended() const { return m_ended; }
    qint64 sent() const { return m_sent; }

private:
    // Waits for the descriptor while the test lasts; false once it is stopping.
    bool wait(int fd, short events) {
        pollfd p{fd, events, 0};
        while (!m_stop) {
            if (::poll(&p, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }
    void run() {
        if (!wait(m_listen, POLLIN)) {
            return;
        }
        const int fd = ::accept(m_listen, nullptr, nullptr);
        QByteArray request;
        char in[4096];
        while (!request.contains("\r\n\r\n") && wait(fd, POLLIN)) {
            const ssize_t n = ::recv(fd, in, sizeof in, 0);
            if (n <= 0) {
                break;
            }
            request.append(in, n);
        }
        QByteArray out =
            m_chunked ? "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n"
                      : "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";
        const QByteArray block(256 << 10, 'A');
        const QByteArray piece =
            m_chunked ? QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n" : block;
        m_answering = true;
        qsizetype at = 0;
        // A client that keeps no bound would take it all: stop somewhere, far past the body bound.
        while (m_sent < qint64{1} << 30 && wait(fd, POLLOUT)) {
            if (at == out.size()) {
                out = piece;
                at = 0;
            }
            const ssize_t n = ::send(fd, out.constData() + at, size_t(out.size() - at), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            at += n;
            m_sent += n;
        }
        m_ended = true;
        ::close(fd);
    }

    bool m_chunked;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answering{false};
    std::atomic<bool> m_ended{false};
    std::atomic<qint64> m_sent{0};
};

// The fake PBX on a thread of its own, so that it serves while the test holds the main thread. Everything
// that touches it runs on that thread through run().
class PbxOnThread {
public:
    explicit PbxOnThread(const fakepbx::Options& options) {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        run([&] {
            m_pbx = std::make_unique<fakepbx::FakePbx>(options);
            m_pbx->listen();
            m_base = m_pbx->baseUrl();
        });
    }
    ~PbxOnThread() {
        run([this] { m_pbx.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    template <class F>
    void run(F fn) {
        QMetaObject::invokeMethod(&m_context, fn, Qt::BlockingQueuedConnection);
    }
    qint64 endlessBytesSent() {
        qint64 n = 0;
        run([&] { n = m_pbx->endlessBytesSent(); });
        return n;
    }
    fakepbx::FakePbx& pbx() { return *m_pbx; }
    QString baseUrl() const { return m_base; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<fakepbx::FakePbx> m_pbx;
    QString m_base;
};

// Holds the main thread until `sent` stops growing for a quiet window (or passes 256 MiB); answers what it
// reached.
qint64 holdUntilStill(const std::function<qint64()>& sent) {
    qint64 last = -1;
    for (int still = 0; still < 5 && last < 256 * kMiB;) {
        std::this_thread::sleep_for(qp::test::kQuietWindow / 5);
        const qint64 now = sent();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

}  // namespace

// The login's answer never ends, and the main thread is busy while it streams in: what the server gets to
// send meanwhile (so what the process holds) stays within Qt's read-ahead and the kernel's socket buffers;
// then the client reads on to the body bound and refuses the answer.
TEST_F(KelvoTest, AnEndlessAnswerIsHeldToTheReadAheadWhileTheMainThreadIsBusy) {
    struct Case {
        const char* what;
        bool chunked;
    };
    QKHttpChannel::setMaxBodyBytes(kBodyBound);
    for (const Case& c : {Case{"chunked", true}, Case{"ended by the close", false}}) {
        SCOPED_TRACE(c.what);
        log.clear();
        EndlessServer server(c.chunked);
        const qint64 before = residentBytes();
        startSession(QStringLiteral("secret"), server.url());
        ASSERT_TRUE(pump([&] { return server.answering(); }));

        // The main thread does nothing until the server can send no more (or has sent far too much).
        const qint64 sentWhileBusy = holdUntilStill([&] { return server.sent(); });
        const qint64 grown = residentBytes() - before;
        // The main thread ran nothing while held: the client had not reached the bound before.
        ASSERT_FALSE(logContains(QStringLiteral("answer body too large")));
        // Loopback socket buffers take a few MiB on their own; an unbounded read-ahead takes all 256.
        EXPECT_LT(sentWhileBusy, 32 * kMiB);
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer's shadow of what the threads touch grows the process too
        EXPECT_LT(grown, 32 * kMiB);
#endif

        ASSERT_TRUE(pump([&] { return session == nullptr; }, 2 * qp::test::kSessionBound));
        EXPECT_TRUE(logContains(QStringLiteral("answer body too large")));
        ASSERT_TRUE(pump([&] { return server.ended(); }));
        EXPECT_LT(server.sent(), kBodyBound + 32 * kMiB) << "the client stopped at the bound";
        std::printf("[ %s ] sent while busy %.1f MiB, grown %.1f MiB, sent in all %.1f MiB\n", c.what,
                    double(sentWhileBusy) / kMiB, double(grown) / kMiB, double(server.sent()) / kMiB);
        reconnects.clear();
    }
}

// The same for a command of a logged-in session, with the fake PBX streaming its endless chunked answer as
// fast as the client takes it. (Over TLS the bound does not hold: Qt 6.4's TLS socket on the HTTP thread
// decrypts into a buffer of its own that nothing outside Qt can limit.)
TEST_F(KelvoTest, AnEndlessCommandAnswerIsHeldToTheReadAhead) {
    const std::chrono::milliseconds answerBound = 2 * qp::test::kSessionBound;  // to reach the body bound
    fakepbx::Options options;
    options.addpIntervalMs = 0;
    PbxOnThread server(options);
    QKHttpChannel::setMaxBodyBytes(kBodyBound);
    // Without keep-alives the stream would end after its idle time, and the session with it, while the
    // answer still streams in (which takes longer than that on a busy machine): the stream waits as long as
    // the test does.
    QKTimings timings;
    timings.streamTimeout = answerBound;
    QKTimings::setCurrent(timings);
    startSession(QStringLiteral("secret"), server.baseUrl());
    ASSERT_TRUE(loggedInAndStarted());
    server.run([&] {
        fakepbx::CommandFault endless;
        endless.endlessChunkedBody = true;
        endless.endlessLimit = qint64{1} << 30;
        server.pbx().setCommandFault(140, endless);
    });
    serve(qp::test::kQuietWindow);
    const qint64 before = residentBytes();
    ASSERT_TRUE(session->cmdGetMyRights());
    ASSERT_TRUE(pump([&] { return server.endlessBytesSent() > 0; }));

    const qint64 sentWhileBusy = holdUntilStill([&] { return server.endlessBytesSent(); });
    const qint64 grown = residentBytes() - before;
    ASSERT_TRUE(hub.commandFailures.isEmpty()) << "the client reached the bound before it was held";
    EXPECT_LT(sentWhileBusy, 32 * kMiB);
    EXPECT_LT(grown, 32 * kMiB);

    // A session that ended meanwhile tells no failure of its commands: stop waiting then too.
    ASSERT_TRUE(pump([&] { return !hub.commandFailures.isEmpty() || session == nullptr; }, answerBound));
    ASSERT_NE(session, nullptr) << "the session ended while the answer streamed in";
    EXPECT_EQ(hub.commandFailures, QStringList{"GetMyRights"});
    EXPECT_TRUE(logContains(QStringLiteral("answer body too large")));
    EXPECT_TRUE(session->streamStarted());
    std::printf("[ command ] sent while busy %.1f MiB, grown %.1f MiB, sent in all %.1f MiB\n",
                double(sentWhileBusy) / kMiB, double(grown) / kMiB, double(server.endlessBytesSent()) / kMiB);
    session->release2(true);
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
}

// An answer longer than the read-ahead, sent with its length, arrives whole: Qt frees its read-ahead only
// when a read reaches past what it buffered, so a reader that takes exactly what is there stalls the answer.
TEST_F(KelvoTest, AnAnswerLongerThanTheReadAheadArrivesWhole) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(startUpAnswered());
    fakepbx::CommandFault padded;
    padded.editAnswer = [](Kelvo::Notifications::GenericMessage& answer) {
        answer.mutable_acknowledge()->set_message(std::string(6 << 20, 'x'));
    };
    pbx.setCommandFault(131, padded);
    handlers.answers.clear();
    ASSERT_TRUE(session->cmdGetServerTime());
    EXPECT_TRUE(
        pump([&] { return handlers.answers.contains("GetServerTime:218"); }, qp::test::kSessionBound));
    EXPECT_TRUE(hub.commandFailures.isEmpty());
}
