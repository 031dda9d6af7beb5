// The API client over loopback against the fake PBX, each beside a plain loopback HTTP exchange of the same
// size measured in the same run:
//  - Login: from cmdLogin to the first full own-extension record (login, authentication, stream, START, the
//    own-extension request and its pushed answer), against four sequential plain POSTs of a command's size.
//  - Stream: presence updates (one member of a group, action 3) pushed as frames and dispatched, against
//    one plain GET whose body has the same bytes.
// Listener delays are set to 0 so that only the protocol's own work is measured.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKTimings.h"
#include "app/schema/GenericMessage.pb.h"
#include "bench/BenchKelvo.h"
#include "testing/fakepbx/FakePbx.h"

namespace kn = Kelvo::Notifications;
using benchkelvo::Hub;
using benchkelvo::mainLoop;

namespace {

// Measures a client session's login and its handling of pushed messages, with plain HTTP exchanges
// as yardsticks. Bed ties a hub, a fake PBX and one session at a time together, and Counter, as
// the session's handler, turns pushed messages into counts the benchmarks wait on. Progress comes
// from events, so waits go through spin, which runs the Qt event loop on the calling thread until
// a condition holds or time runs out. A Bed is made after mainLoop has been called, and a session
// must be logged in before frames are pushed.
struct Counter : QKSessionHandlers {
    int myInfo = 0;
    int bridges = 0;
    void onPushed(QKSession&, const kn::GenericMessage& msg, bool first) override {
        myInfo += first ? 1 : 0;
        // 208 is the id presenceUpdate sets, so each pushed update that reaches the handler raises
        // this count by one.
        bridges += msg.messageid() == 208 ? 1 : 0;
    }
};

bool spin(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    // The condition is tested once more, so one met during the last pass still counts; false means
    // that the time ran out.
    return done();
}

// A server that answers every request with a fixed body of the given size.
class PlainServer {
public:
    explicit PlainServer(qsizetype bodySize) : m_body(bodySize, 'x') {
        // Port 0 lets the system choose a free port, which url() then reads back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            // Several connections may be waiting when the signal arrives, so the queue is emptied
            // each time.
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The blank line that ends the request head triggers the answer; what was read
                    // is then dropped, as the answer does not depend on it.
                    if (s->readAll().contains("\r\n\r\n")) {
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + m_body);
                        // Qt closes the socket only after the written data has gone out, so the
                        // body is not cut off.
                        s->disconnectFromHost();
                    }
                });
                // Frees each socket once it is closed; otherwise they would pile up as children of
                // the server over a long run.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

void plainPost(QNetworkAccessManager& nam, const QString& url, const QByteArray& body) {
    QNetworkRequest request{QUrl(url)};
    // Each POST opens a connection of its own, in line with the server, which closes after every
    // answer.
    request.setRawHeader("Connection", "close");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/xml; charset=utf-8");
    QNetworkReply* reply = nam.post(request, body);
    spin([reply] { return reply->isFinished(); });
    reply->readAll();
    reply->deleteLater();
}

// Holds what a session needs and must outlive it: the hub, the handler and the PBX. The address of
// the session pointer is handed to createSession2, and logout waits for that pointer to become
// null, so a Bed must not move while a session exists.
class Bed {
public:
    Bed() {
        QKHub::setInstance(&hub);
        QKTimings t;
        t.listenerDelay = std::chrono::milliseconds(0);
        // Set before a session is made; the other timings keep their defaults. The destructor does
        // not restore the earlier values.
        QKTimings::setCurrent(t);
        fakepbx::Options options;
        options.addpIntervalMs = 0;
        pbx = std::make_unique<fakepbx::FakePbx>(options);
        pbx->listen();
    }
    ~Bed() {
        // The PBX goes while the hub is still installed. The global pointer is cleared next,
        // before the hub member itself is destroyed.
        pbx.reset();
        QKHub::setInstance(nullptr);
    }

    QKSession* login() {
        // The wait below compares with exact counts, so what an earlier login counted has to be
        // cleared first.
        counter = Counter();
        session = new QKSession(next++);
        session->setHandlers(&counter);
        session->createSession2(&session, pbx->baseUrl(), pbx->baseUrl(), "101", "secret", "acc");
        session->cmdLogin();
        // Login is over once one message flagged as first and one with id 208 have been pushed, in
        // either order.
        spin([this] { return counter.myInfo == 1 && counter.bridges == 1; });
        return session;
    }
    void logout() {
        if (session) {
            session->release2(true);
            // The next login reuses the same pointer, so the old session has to let go of it
            // first.
            spin([this] { return session == nullptr; });
        }
        QCoreApplication::processEvents();
    }

    Hub hub;
    Counter counter;
    std::unique_ptr<fakepbx::FakePbx> pbx;
    QKSession* session = nullptr;
    int next = 0;
};

void BM_LoginToFirstRecord(benchmark::State& state) {
    mainLoop();
    Bed bed;
    for (auto _ : state) {
        bed.login();
        // Logging out is left out of the measured time, yet needed so that the next iteration
        // starts without a session.
        state.PauseTiming();
        bed.logout();
        state.ResumeTiming();
    }
}

void BM_PlainFourPosts(benchmark::State& state) {
    PlainServer server(420);
    QNetworkAccessManager nam;
    const QByteArray body(480, 'x');
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            // plainPost returns after its reply has finished, so the four exchanges run one after
            // another and their times add up.
            plainPost(nam, server.url(), body);
        }
    }
}

// Builds one update for a single member, cycling through 50 members and switching the busy flag
// each time. For i = 53 the id is 103, the extension "103" and the member is not busy.
kn::GenericMessage presenceUpdate(int i) {
    kn::GenericMessage msg;
    msg.set_messageid(208);
    auto* groups = msg.mutable_groupsinfo();
    groups->set_action(kn::Updated);
    groups->set_fromlocalpbx(true);
    auto* group = groups->add_items();
    group->set_action(kn::Updated);
    group->set_id(1);
    auto* members = group->mutable_members();
    members->set_action(kn::Updated);
    auto* m = members->add_items();
    m->set_action(kn::Updated);
    m->set_id(100 + i % 50);
    m->set_extensionnumber(std::to_string(100 + i % 50));
    m->set_isbusy(i % 2 == 0);
    m->set_currentprofileinternalname("Available");
    return msg;
}

constexpr int kFrames = 2000;

void BM_StreamPresenceFrames(benchmark::State& state) {
    mainLoop();
    Bed bed;
    bed.login();
    // These bytes are not sent; their total size only feeds the throughput figure.
    QByteArray frames;
    for (int i = 0; i < kFrames; ++i) {
        frames += fakepbx::FakePbx::frameOf(presenceUpdate(i));
    }
    for (auto _ : state) {
        // The count runs on from the login and earlier iterations, so the wait looks at the
        // difference: starting from 1, it ends at 2001.
        const int before = bed.counter.bridges;
        // One frame per chunk, as a PBX sends them.
        for (int i = 0; i < kFrames; ++i) {
            // The message is built again for each push, so building it is part of the measured
            // time.
            bed.pbx->pushMessage(presenceUpdate(i));
        }
        spin([&] { return bed.counter.bridges - before == kFrames; });
    }
    // kIsRate divides the total number of frames by the elapsed time.
    state.counters["frames/s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(frames.size()) * state.iterations());
    bed.logout();
}

void BM_PlainGetSameBytes(benchmark::State& state) {
    qsizetype size = 0;
    // Adds up the same 2000 frames that the stream benchmark pushes, so both byte rates refer to
    // equal amounts of data.
    for (int i = 0; i < kFrames; ++i) {
        size += fakepbx::FakePbx::frameOf(presenceUpdate(i)).size();
    }
    PlainServer server(size);
    QNetworkAccessManager nam;
    for (auto _ : state) {
        QNetworkRequest request{QUrl(server.url())};
        QNetworkReply* reply = nam.get(request);
        spin([reply] { return reply->isFinished(); });
        reply->readAll();
        reply->deleteLater();
    }
    state.SetBytesProcessed(int64_t(size) * state.iterations());
}

}  // namespace

BENCHMARK(BM_LoginToFirstRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFourPosts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPresenceFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGetSameBytes)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return benchkelvo::runBenchmarks(argc, argv);
}
