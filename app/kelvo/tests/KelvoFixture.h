// A test bed for the API client against the fake PBX: recording fakes of the hub and the accounts, the fake
// clock for the client's delayed calls, and a pump that serves the real loopback sockets meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/core/CoreLog.h"
#include "app/kelvo/QKAccounts.h"
#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKHistoryConverter.h"
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/kelvo/QKTimings.h"
#include "app/schema/GenericMessage.pb.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

// The command managers the channels share end after the last test, before the test program's application, as
// they do at the program's end: their HTTP threads must not deliver events while the application ends.
class CommandManagersEnd : public ::testing::Environment {
public:
    void TearDown() override { QKHttpChannel::releaseCommandManagers(); }
};
inline ::testing::Environment* const g_commandManagersEnd =
    ::testing::AddGlobalTestEnvironment(new CommandManagersEnd);

// A loopback port nobody listens on.
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The fake answers a command with an acknowledge (207) instead of its own answer; with `message` when given.
inline fakepbx::CommandFault ackInstead(bool success, const char* message = nullptr) {
    fakepbx::CommandFault f;
    f.editAnswer = [success, message](Kelvo::Notifications::GenericMessage& answer) {
        answer.Clear();
        answer.set_messageid(207);
        answer.mutable_acknowledge()->set_success(success);
        if (message) {
            answer.mutable_acknowledge()->set_message(message);
        }
    };
    return f;
}

// A row of a table of commands: what is sent, the fault the fake puts on its answer (if any) and what the
// recording views heard.
struct CommandCase {
    const char* what;
    std::optional<fakepbx::CommandFault> fault;
    std::function<bool(QKSession&)> send;
    QStringList heard;
};

class FakeHub : public QKHub {
public:
    QKConnector* connector = nullptr;
    QKSession* current = nullptr;
    QStringList statuses;
    QStringList connectionLines;
    QStringList updateChecks;
    QStringList commandFailures;             // names of the commands that failed
    std::vector<QKCommandFailure> failures;  // and why, in the same order
    QStringList updateDownloads;
    std::vector<QKViewEvent> events;
    std::vector<int> abandoned;  // onAbandonedQueueCall counts
    std::set<QKView> open;
    bool queueHistory = false;
    bool network = true;
    // Where the hub hands a login on (the accounts manager in the program).
    std::function<void(const QString& accountKey)> serverConnectedTo;
    int loggedIn = 0;
    int serverConnected = 0;
    int incompatibleShown = 0;
    int grayed = 0;
    int cleared = 0;

    QKSession* qkGetSession(int number) override {
        if (connector) {
            return connector->qkGetSession(number);
        }
        return current && current->number() == number ? current : nullptr;
    }
    QKSession* currentSession() const override { return connector ? connector->session() : current; }
    void setCurrentSession(QKSession* session) override { current = session; }
    void onQKServerConnected(const QString& key) override {
        ++serverConnected;
        if (serverConnectedTo) {
            serverConnectedTo(key);
        }
    }
    void onQKServerLoggedIn() override { ++loggedIn; }
    void qkGrayListeners() override { ++grayed; }
    void qkClearListeners() override { ++cleared; }
    void startUpdateCheck(const QString& url, int) override { updateChecks << url; }
    void startUpdateDownload(const QString& root, const QString& file, int) override {
        updateDownloads << root + "/" + file;
    }
    void statusChanged(const QString& text) override { statuses << text; }
    void connectionStatusChanged(const QString& text, bool, bool) override { connectionLines << text; }
    void showIncompatibleVersionWindow() override { ++incompatibleShown; }
    void onQKCommandFailed(const QString& command, const QKCommandFailure& f) override {
        commandFailures << command;
        failures.push_back(f);
    }
    bool isViewOpen(QKView view) const override { return open.count(view) > 0; }
    bool recentsWantQueueHistory() const override { return queueHistory; }
    void notifyView(QKViewEvent event, QKSession&) override { events.push_back(event); }
    bool hasNetwork() const override { return network; }
    void onAbandonedQueueCall(int n) override { abandoned.push_back(n); }
    int count(QKViewEvent event) const { return int(std::count(events.begin(), events.end(), event)); }
};

class FakeAccounts : public QKAccounts {
public:
    QStringList marks;  // "user:KEY", "pass:KEY", "pbx:KEY", "cert:KEY"
    QList<QSslCertificate> cas;
    QString active = QStringLiteral("acc1");

    QString activeAccountKey() const override { return active; }
    void onAccountInvalidUser(const QString& key) override { marks << QStringLiteral("user:") + key; }
    void onAccountInvalidPass(const QString& key) override { marks << QStringLiteral("pass:") + key; }
    void onAccountInvalidPBX(const QString& key) override { marks << QStringLiteral("pbx:") + key; }
    void onAccountUntrusted(const QString& key, const QSslCertificate& presented) override {
        marks << QStringLiteral("cert:") + key;
        untrusted << presented;
    }
    QList<QSslCertificate> untrusted;  // what each refused PBX presented
    QList<QSslCertificate> caCertificates(const QString&) const override { return cas; }
};

class RecordingHandlers : public QKSessionHandlers {
public:
    struct Push {
        int id;
        bool first;
        int action;  // of a 201
    };
    std::vector<Push> pushes;
    QStringList answers;  // "GetServerTime:218"

    void onPushed(QKSession&, const Kelvo::Notifications::GenericMessage& msg, bool first) override {
        pushes.push_back({msg.messageid(), first, msg.has_myinfo() ? int(msg.myinfo().action()) : -1});
    }
    void onAnswer(QKSession&, const QString& request, const Kelvo::Notifications::GenericMessage&,
                  int id) override {
        answers << QStringLiteral("%1:%2").arg(request).arg(id);
    }
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const Push& p : pushes) {
            out.push_back(p.id);
        }
        return out;
    }
};

class KelvoTest : public ::testing::Test {
protected:
    // The body bound of tests that stream answers past it: well above what Qt's read-ahead and the loopback
    // socket buffers hold, so that a test holds the main thread before the client reaches it, with a quarter
    // of the real bound's bytes to move (each one costly under ThreadSanitizer).
    static constexpr qint64 kBodyBound = qint64{16} << 20;

    // The client's network timeouts run on the real clock, against a fake PBX that sends a byte every few
    // seconds: a busy machine stretches them as it stretches the tests' bounds.
    static QKTimings clientTimings() {
        QKTimings t;
        t.commandTimeout = qp::test::bound(t.commandTimeout);
        t.commandTimeoutStarted = qp::test::bound(t.commandTimeoutStarted);
        t.streamTimeout = qp::test::bound(t.streamTimeout);
        return t;
    }

    void SetUp() override {
        QKHub::setInstance(&hub);
        QKAccounts::setInstance(&accounts);
        QKTimings::setCurrent(clientTimings());
        QKHttpChannel::setMaxBodyBytes(QKHttpChannel::kMaxBodyBytes);
        corelog::setSink([this](const QString& line) { log << line; });
        ASSERT_TRUE(pbx.listen());
    }

    void TearDown() override {
        // A failed test shows what the client logged up to then (its end: some tests log megabytes).
        if (HasFailure()) {
            const qsizetype from = std::max<qsizetype>(0, log.size() - 300);
            std::fprintf(stderr, "the client's log%s:\n", from > 0 ? " (its last 300 lines)" : "");
            for (qsizetype i = from; i < log.size(); ++i) {
                std::fprintf(stderr, "  %s\n", qPrintable(log[i].left(400)));
            }
        }
        // End what the test left running, and let released channels go before the fakes they call.
        if (connector) {
            connector->qkDestroy();
        }
        if (session) {
            session->release2(true);
            pump([this] { return session == nullptr; });
        }
        pbx.close();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            loop.advance(std::chrono::milliseconds(200));
        }
        // A history conversion still running stops after its batch, which it hands over through this loop.
        QKSession::createCallHistoryCookie();
        qp::test::pollUntil(
            [&] {
                loop.advance(std::chrono::milliseconds(10));
                return kelvo::historyWorker().waitForDone(10);
            },
            qp::test::kStepBound, std::chrono::milliseconds(0));
        QKHub::setInstance(nullptr);
        QKAccounts::setInstance(nullptr);
        QKTimings::setCurrent(QKTimings());
        QKHttpChannel::setMaxBodyBytes(QKHttpChannel::kMaxBodyBytes);
        corelog::setSink(nullptr);
    }

    // Serves sockets and moves the fake clock in 10 ms steps until `done`, or `bound` of real time pass (a
    // stuck test: testing/TestTiming.h).
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds bound = qp::test::kStepBound) {
        qp::test::Deadline deadline(bound);
        Waker waker;
        while (!done() && !deadline.expired()) {
            serveOnce();
            loop.advance(std::chrono::milliseconds(10));
        }
        return done();
    }

    // Like pump, but the fake clock stays where it is (for waits inside a timed window).
    bool pumpStill(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = qp::test::kStepBound) {
        qp::test::Deadline deadline(bound);
        Waker waker;
        while (!done() && !deadline.expired()) {
            serveOnce();
        }
        return done();
    }

    // Serves sockets for `realMs` without moving the fake clock.
    void serve(int realMs) {
        QElapsedTimer t;
        t.start();
        Waker waker;
        while (t.elapsed() < realMs) {
            serveOnce();
        }
    }
    // For as long as something that must not happen would take to show (testing/TestTiming.h).
    void serve(std::chrono::milliseconds window) { serve(qp::test::msecs(window)); }

    // A session on the fake PBX, as the connector would make it (number 0, current at the hub).
    QKSession* startSession(const QString& password = QStringLiteral("secret"), QString url = {}) {
        if (url.isEmpty()) {
            url = pbx.baseUrl();
        }
        session = new QKSession(0);
        session->setHandlers(&handlers);
        session->setLoginTimeoutHandler([this](int n, bool longDelay) {
            reconnects.push_back({n, longDelay});
        });
        EXPECT_TRUE(session->createSession2(&session, QKConnector::serverBaseOf(url), url,
                                            QStringLiteral("101"), password, accountKey));
        EXPECT_TRUE(session->cmdLogin());
        return session;
    }

    bool loggedInAndStarted() {
        return pump([this] { return session && session->streamStarted(); });
    }
    // The start-up's own commands have all been answered (GetFolder is not the last to be) and none is in
    // flight: a command sent now is the only one the PBX sees.
    bool startUpAnswered() {
        return pump([this] {
            return session && handlers.answers.contains("GetFolder:216") &&
                   handlers.answers.contains("GetMyRights:221") && session->refCount() == 1;
        });
    }

    // Logged in with the stream started; the own-extension burst is left out so that each test asks itself.
    void startQuiet() {
        pbx.stream().pushMyInfoOnRequest = false;
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        ASSERT_TRUE(pump([&] { return pbx.countOf(102) == 1; }));
    }

    // The last request with this id, once the fake has `count` of them (null if they do not come).
    const Kelvo::Notifications::GenericMessage* sent(int id, int count = 1) {
        if (!pump([&] { return pbx.countOf(id) >= count; })) {
            return nullptr;
        }
        const Kelvo::Notifications::GenericMessage* last = nullptr;
        for (const auto& r : pbx.requests()) {
            if (r.messageId == id) {
                last = r.message.get();
            }
        }
        return last;
    }

    bool logContains(const QString& text) const {
        for (const QString& line : log) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }

    QStringList requested() const {  // "requesting X" lines, in order
        QStringList out;
        for (const QString& line : log) {
            const qsizetype at = line.indexOf(QLatin1String("]requesting "));
            if (at >= 0) {
                out << line.mid(at + 12);
            }
        }
        return out;
    }

    // A real millisecond tick for the waits above: a turn with nothing ready sleeps until a socket or the
    // tick wakes it. A wait that spun instead would run millions of turns on a loaded machine, each moving
    // the fake clock and filling the data-race runtime's per-thread history, so that what a slow run
    // reports would differ from a quick one's.
    struct Waker {
        QTimer tick;
        Waker() {
            tick.setTimerType(Qt::PreciseTimer);
            tick.start(1);
        }
    };
    static void serveOnce() {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    FakeMainLoop loop;
    FakeHub hub;
    FakeAccounts accounts;
    RecordingHandlers handlers;
    fakepbx::FakePbx pbx;
    QStringList log;
    QKSession* session = nullptr;
    QString accountKey = QStringLiteral("acc1");  // of the sessions startSession makes
    QKConnector* connector = nullptr;             // a test's connector, destroyed at tear-down
    std::vector<std::pair<int, bool>> reconnects;
};
