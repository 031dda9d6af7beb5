// The connector against the fake PBX: candidates, rotation, reconnection delays, destroy with a deadline,
// and TLS with a throw-away CA made for the test.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/kelvo/tests/KelvoFixture.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;

namespace {

QKConnectorCfg config(const QString& url2, const QString& password = QStringLiteral("secret")) {
    QKConnectorCfg cfg;
    cfg.m_strExtension = QStringLiteral("101");
    cfg.m_strPassword = password;
    cfg.m_strAccountKey = QStringLiteral("acc1");
    cfg.m_strInOfficeUrl2 = url2;
    return cfg;
}

}  // namespace

class KelvoConnectorTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        connector = &conn;
        hub.connector = &conn;
    }
    void TearDown() override {
        KelvoTest::TearDown();
        hub.connector = nullptr;
    }

    // Server bases of the sessions created so far, from their log lines.
    QStringList sessionsCreated() const {
        QStringList out;
        for (const QString& line : log) {
            const qsizetype at = line.indexOf(QLatin1String("creating session to ["));
            if (at >= 0) {
                out << line.mid(at + 21).section(QLatin1Char('/'), 0, 2);
            }
        }
        return out;
    }

    // After a refusal nothing that resumes the session or creates it anew with the same settings and trust
    // opens another one: not the time passing, a SIP registration, an engine restart.
    void expectNoNewSession(const QKConnectorCfg& cfg, const char* reason) {
        const int sessions = conn.sessionCounter();
        const auto noNewSession = [&] {
            loop.advance(120s);
            serve(50);
            return conn.sessionCounter() == sessions && !conn.qkHasSession();
        };
        EXPECT_TRUE(noNewSession());
        conn.qkResume(1);
        EXPECT_TRUE(noNewSession());
        conn.qkCreate(cfg, true);
        EXPECT_TRUE(noNewSession());
        EXPECT_EQ(hub.statuses.last(), reason);
    }

    QKConnector conn;
};

TEST_F(KelvoConnectorTest, CandidatesComeFromConfiguredUrlsAndHttpsHosts) {
    hub.network = false;  // build the list only
    struct Case {
        const char* what;
        QKConnectorCfg cfg;
        QStringList urls;
    };
    QKConnectorCfg hostOnly;
    hostOnly.m_strInOfficeHost = "pbx.lan";
    QKConnectorCfg both;
    both.m_strInOfficeUrl1 = "http://pbx.lan:5000/Kelvo";
    both.m_strInOfficeUrl2 = "https://pbx.lan:5001/Kelvo";
    both.m_strInOfficeHost = "ignored";
    both.m_strOutOfficeHost = "pbx.example.org";
    QKConnectorCfg outOnly;
    outOnly.m_strOutOfficeUrl1 = "http://1.2.3.4/x";
    const Case cases[] = {
        {"host only: https, no http made up", hostOnly, {"https://pbx.lan"}},
        {"both URLs first, then the other host",
         both,
         {"https://pbx.lan:5001/Kelvo", "http://pbx.lan:5000/Kelvo", "https://pbx.example.org"}},
        {"an http URL the account configured", outOnly, {"http://1.2.3.4/x"}},
        {"nothing", QKConnectorCfg(), {}},
    };
    for (const Case& c : cases) {
        conn.qkCreate(c.cfg, true);
        QStringList urls;
        for (const auto& info : conn.candidates()) {
            urls << info.m_strUrl;
        }
        EXPECT_EQ(urls, c.urls) << c.what;
        EXPECT_FALSE(conn.qkHasSession());
    }
    EXPECT_EQ(QKConnector::serverBaseOf("https://pbx:5001/Kelvo/x"), "https://pbx:5001");
    EXPECT_EQ(QKConnector::serverBaseOf("https://pbx"), "https://pbx");
}

// Without a network (loopback alone) only a PBX on this machine is tried.
TEST_F(KelvoConnectorTest, WithoutANetworkOnlyAPbxOnThisMachineIsTried) {
    hub.network = false;
    conn.qkCreate(config(QStringLiteral("http://192.0.2.1:5000")), true);
    EXPECT_TRUE(sessionsCreated().isEmpty());
    EXPECT_TRUE(logContains(QStringLiteral("session create ignored, no network")));
    conn.qkCreate(config(pbx.baseUrl()), true);
    ASSERT_TRUE(pump([&] { return conn.session() && conn.session()->isLogged(); }));
    EXPECT_EQ(sessionsCreated(), QStringList{QKConnector::serverBaseOf(pbx.baseUrl())});
}

TEST_F(KelvoConnectorTest, FailingSessionsWalkThroughTheCandidates) {
    QKConnectorCfg cfg = config(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    cfg.m_strInOfficeUrl1 = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    cfg.m_strOutOfficeUrl2 = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    cfg.m_strOutOfficeUrl1 = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    const QStringList order{cfg.m_strInOfficeUrl2, cfg.m_strInOfficeUrl1, cfg.m_strOutOfficeUrl2,
                            cfg.m_strOutOfficeUrl1, cfg.m_strInOfficeUrl2};
    conn.qkCreate(cfg, true);
    for (int i = 1; i < 5; ++i) {
        // A refused connection reconnects on the next candidate.
        ASSERT_TRUE(pump([&] { return !conn.qkHasSession(); }));
        ASSERT_TRUE(pump([&] { return sessionsCreated().size() == i + 1; }, qp::test::kSessionBound));
    }
    EXPECT_EQ(sessionsCreated(), order);
    // Sessions count up from 0; the lookup answers only for the current one.
    const int current = conn.sessionCounter() - 1;
    EXPECT_EQ(current, 4);
    if (conn.session()) {
        EXPECT_EQ(conn.qkGetSession(current), conn.session());
    }
    EXPECT_EQ(conn.qkGetSession(current - 1), nullptr);
}

// A refused password stops reconnection: no further login, whatever resumes the session, until the
// settings change or the user asks.
TEST_F(KelvoConnectorTest, RefusedPasswordStopsReconnection) {
    const QKConnectorCfg wrong = config(pbx.baseUrl(), QStringLiteral("wrong"));
    conn.qkCreate(wrong, true);
    ASSERT_TRUE(pump([&] { return !conn.qkHasSession(); }));
    EXPECT_EQ(accounts.marks, QStringList{"pass:acc1"});
    EXPECT_TRUE(conn.stopped());
    EXPECT_EQ(conn.stopReason(), ".qk.err.pass");
    EXPECT_EQ(hub.statuses.last(), ".qk.err.pass");
    EXPECT_EQ(conn.lastReconnectDelay(), -1ms);
    expectNoNewSession(wrong, ".qk.err.pass");
    EXPECT_EQ(pbx.countOf(100), 2);

    // The user asks: one more try (refused again, stopped again).
    conn.qkReconnect();
    ASSERT_TRUE(pump([&] { return pbx.countOf(100) == 4 && !conn.qkHasSession(); }));
    EXPECT_TRUE(conn.stopped());
    // The user asks to register again: the restart's create with the same settings tries once more.
    conn.qkAllowReconnect();
    EXPECT_EQ(pbx.countOf(100), 4);  // nothing before the restart
    conn.qkCreate(wrong, true);
    ASSERT_TRUE(pump([&] { return pbx.countOf(100) == 6 && !conn.qkHasSession(); }));
    EXPECT_TRUE(conn.stopped());
    // Other credentials: logged in.
    conn.qkCreate(config(pbx.baseUrl()), true);
    ASSERT_TRUE(pump([&] { return conn.session() && conn.session()->streamStarted(); }));
    EXPECT_FALSE(conn.stopped());
}

// A server that cannot be reached or does not answer: the delay doubles from 0.5 s up to 60 s, each less up
// to a quarter at random; a network change (the engine's qkCreate) and a login that went through start it
// over.
TEST_F(KelvoConnectorTest, UnreachableServersAreRetriedWithABackoff) {
    EXPECT_EQ(QKConnector::backoffDelay(0, 0.0), 500ms);
    EXPECT_EQ(QKConnector::backoffDelay(0, 1.0), 500ms);
    EXPECT_EQ(QKConnector::backoffDelay(3, 0.0), 4000ms);
    EXPECT_EQ(QKConnector::backoffDelay(3, 1.0), 3000ms);
    EXPECT_EQ(QKConnector::backoffDelay(7, 0.0), 60s);
    EXPECT_EQ(QKConnector::backoffDelay(40, 1.0), 45s);

    QKTimings t;
    t.commandTimeout = 200ms;
    QKTimings::setCurrent(t);
    QTcpServer silent;  // takes the connection, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 pbxPort = pbx.port();
    pbx.close();
    struct Case {
        const char* what;
        QString url;
    } cases[] = {
        {"timed out", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())},
        {"refused", QStringLiteral("http://127.0.0.1:%1").arg(pbxPort)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QKConnectorCfg cfg = config(c.url);
        conn.qkCreate(cfg, true);
        std::vector<std::chrono::milliseconds> delays;
        for (int n = 0; n < 9; ++n) {
            ASSERT_TRUE(pumpStill([&] { return !conn.qkHasSession(); })) << n;
            const auto d = conn.lastReconnectDelay();
            delays.push_back(d);
            EXPECT_GE(d, QKConnector::backoffDelay(n, 1.0)) << n;
            EXPECT_LE(d, QKConnector::backoffDelay(n, 0.0)) << n;
            // Nothing before the delay is up, the next attempt once it is.
            const int counter = conn.sessionCounter();
            loop.advance(d - 10ms);
            EXPECT_EQ(conn.sessionCounter(), counter) << n;
            loop.advance(10ms);
            EXPECT_EQ(conn.sessionCounter(), counter + 1) << n;
        }
        EXPECT_GE(delays.back(), 45s);
        // A network change restarts the engine, which creates the session anew: the short delay again.
        conn.qkCreate(cfg, true);
        ASSERT_TRUE(pumpStill([&] { return !conn.qkHasSession(); }));
        EXPECT_EQ(conn.lastReconnectDelay(), 500ms);
        loop.advance(500ms);
        ASSERT_TRUE(pumpStill([&] { return !conn.qkHasSession(); }));
        EXPECT_GE(conn.lastReconnectDelay(), 750ms);
    }

    // The PBX comes back: logged in; when its stream drops later, the first retry is short again.
    ASSERT_TRUE(pbx.listen(pbxPort));
    loop.advance(conn.lastReconnectDelay());
    ASSERT_TRUE(pump([&] { return conn.session() && conn.session()->streamStarted(); }));
    pbx.dropStream();
    ASSERT_TRUE(pumpStill([&] { return !conn.qkHasSession(); }));
    EXPECT_EQ(conn.lastReconnectDelay(), 500ms);
}

TEST_F(KelvoConnectorTest, UnsupportedPbxIsNotRetried) {
    pbx.login().serverVersion = QStringLiteral("1.8");
    conn.qkCreate(config(pbx.baseUrl()), true);
    ASSERT_TRUE(pump([&] { return !conn.qkHasSession(); }));
    loop.advance(60s);
    serve(50);
    EXPECT_EQ(pbx.countOf(100), 1);
    EXPECT_EQ(conn.lastReconnectDelay(), -1ms);
}

TEST_F(KelvoConnectorTest, StaleReconnectionOnlyLogs) {
    conn.qkCreate(config(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())), true);
    ASSERT_TRUE(pumpStill([&] { return !conn.qkHasSession(); }));
    conn.qkCreate(config(pbx.baseUrl()), true);
    ASSERT_TRUE(pump([&] { return conn.session() && conn.session()->streamStarted(); }));
    const int counter = conn.sessionCounter();
    loop.advance(11s);
    serve(50);
    EXPECT_EQ(conn.sessionCounter(), counter);
    EXPECT_TRUE(logContains(QStringLiteral("cannot reconnect after timeout, session changed meantime")));
}

TEST_F(KelvoConnectorTest, TimeoutReconnectionsAlternateTheOfficeMode) {
    QKConnectorCfg cfg = config(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    conn.qkCreate(cfg, true);
    ASSERT_TRUE(pump([&] { return log.filter(QStringLiteral("as SIP in office")).size() == 2; }));
    const QStringList modes = log.filter(QStringLiteral("as SIP in office"));
    EXPECT_TRUE(modes[0].endsWith("in office:0")) << modes[0].toStdString();
    EXPECT_TRUE(modes[1].endsWith("in office:1")) << modes[1].toStdString();
}

TEST_F(KelvoConnectorTest, DestroyWaitsForTheLogout) {
    conn.qkCreate(config(pbx.baseUrl()), true);
    ASSERT_TRUE(pump([&] { return conn.session() && conn.session()->streamStarted(); }));
    QKSession* running = conn.session();
    conn.qkResume(1);
    EXPECT_EQ(conn.session(), running);
    EXPECT_TRUE(logContains(QStringLiteral("session resume ignored, already running")));
    conn.qkDestroy();
    EXPECT_FALSE(conn.qkHasSession());
    EXPECT_TRUE(conn.candidates().empty());
    EXPECT_EQ(pbx.countOf(101), 1);
    loop.advance(60s);
    serve(50);
    EXPECT_EQ(pbx.countOf(100), 2);  // no reconnection
}

// A session something still holds is detached at the deadline; its logout, answered before the deadline or
// after it, still gives the channels' references back, so that the last user's release ends it.
TEST_F(KelvoConnectorTest, DestroyGivesUpOnAHeldSessionAfterItsDeadline) {
    QKTimings t;
    t.destroyDeadline = 300ms;
    QKTimings::setCurrent(t);
    fakepbx::CommandFault late;
    late.delayMs = 3 * int(t.destroyDeadline.count());
    const struct {
        const char* what;
        std::optional<fakepbx::CommandFault> logout;
    } cases[] = {
        {"logout answered at once", std::nullopt},
        {"logout answered once the session is detached", late},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        if (c.logout) {
            pbx.setCommandFault(101, *c.logout);
        }
        conn.qkCreate(config(pbx.baseUrl()), true);
        ASSERT_TRUE(pump([&] { return conn.session() && conn.session()->streamStarted(); }));
        const int logins = pbx.countOf(100);
        QKSession* held = conn.session();
        held->incRefCount();  // a user that never gives it back
        QElapsedTimer waited;
        waited.start();
        conn.qkDestroy();
        EXPECT_LT(waited.elapsed(), 3000);
        EXPECT_FALSE(conn.qkHasSession());
        EXPECT_TRUE(logContains(QStringLiteral("detached")));
        ASSERT_TRUE(pump([&] { return held->refCount() == 1; })) << held->refCount();
        held->decRefCount();  // the last user lets go: the detached session ends, without reconnection
        loop.advance(60s);
        serve(50);
        EXPECT_EQ(pbx.countOf(100), logins);
    }
}

namespace {

// A CA and a server certificate for 127.0.0.1 signed by it, made with the openssl tool.
struct TestPki {
    QTemporaryDir dir;
    bool ok = false;

    bool run(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(qp::test::msecs(qp::test::kSessionBound)) &&
               p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool makeCa(const QString& name) {
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                    "-keyout", name + ".key", "-out", name + ".pem", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }
    TestPki() {
        QFile ext(dir.filePath(QStringLiteral("server.ext")));
        ok = ext.open(QIODevice::WriteOnly) &&
             ext.write(
                 "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n") > 0;
        ext.close();
        ok = ok && makeCa("ca") && makeCa("other") &&
             run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
                  "-out", "server.csr"}) &&
             run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                  "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
    }
    QByteArray read(const QString& name) const {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A fake PBX's options for serving over TLS with the server certificate.
    fakepbx::Options serverOptions() const {
        fakepbx::Options options;
        options.certificate = QSslCertificate(read("server.pem"));
        options.key = QSslKey(read("server.key"), QSsl::Rsa);
        return options;
    }
};

}  // namespace

TEST_F(KelvoTest, TlsIsVerifiedAgainstTheAccountsCertificates) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        GTEST_SKIP() << "no openssl tool";
    }
    TestPki pki;
    ASSERT_TRUE(pki.ok);
    const fakepbx::Options options = pki.serverOptions();
    ASSERT_FALSE(options.certificate.isNull());
    ASSERT_FALSE(options.key.isNull());
    fakepbx::FakePbx tls(options);
    ASSERT_TRUE(tls.listen());
    ASSERT_TRUE(tls.baseUrl().startsWith("https://"));

    // The account's own CA: logged in over TLS.
    accounts.cas = {QSslCertificate(pki.read("ca.pem"))};
    startSession(QStringLiteral("secret"), tls.baseUrl());
    ASSERT_TRUE(loggedInAndStarted());
    EXPECT_TRUE(session->isHttps());
    session->release2(true);
    ASSERT_TRUE(pump([&] { return session == nullptr; }));

    // The right CA, but the certificate names 127.0.0.1 and not the host asked for; then another CA. The
    // handshake fails, nothing reaches the PBX, and the user is told: no retry would trust it.
    struct Case {
        const char* what;
        QString url;
        const char* ca;
        const char* logged;
    } cases[] = {
        {"host name", QStringLiteral("https://localhost:%1").arg(tls.port()), "ca.pem",
         "host name did not match"},
        {"unknown CA", tls.baseUrl(), "other.pem", "certificate refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        accounts.cas = {QSslCertificate(pki.read(c.ca))};
        accounts.marks.clear();
        accounts.untrusted.clear();
        reconnects.clear();
        const int before = tls.countOf(100);
        startSession(QStringLiteral("secret"), c.url);
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
        EXPECT_TRUE(reconnects.empty());
        EXPECT_EQ(accounts.marks, QStringList{"cert:acc1"});
        // What the user is shown is the PBX's own certificate, not its issuer's.
        EXPECT_EQ(accounts.untrusted, QList<QSslCertificate>{options.certificate});
        EXPECT_EQ(hub.statuses.last(), ".qk.err.cert");
        EXPECT_EQ(tls.countOf(100), before);
        EXPECT_TRUE(logContains(QString::fromLatin1(c.logged))) << log.join('\n').toStdString();
    }
}

// A refused certificate stops reconnection like a refused password: nothing that resumes or recreates the
// session with the same settings and trust meets the same certificate again; the user's request does.
TEST_F(KelvoConnectorTest, RefusedCertificateStopsReconnection) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        GTEST_SKIP() << "no openssl tool";
    }
    TestPki pki;
    ASSERT_TRUE(pki.ok);
    fakepbx::FakePbx tls(pki.serverOptions());
    ASSERT_TRUE(tls.listen());
    accounts.cas = {QSslCertificate(pki.read("other.pem"))};
    const QKConnectorCfg cfg = config(tls.baseUrl());

    conn.qkCreate(cfg, true);
    ASSERT_TRUE(pump([&] { return !conn.qkHasSession(); }));
    EXPECT_EQ(accounts.marks, QStringList{"cert:acc1"});
    EXPECT_TRUE(conn.stopped());
    EXPECT_EQ(conn.stopReason(), ".qk.err.cert");
    EXPECT_EQ(conn.lastReconnectDelay(), -1ms);
    const int sessions = conn.sessionCounter();
    expectNoNewSession(cfg, ".qk.err.cert");

    // The user asks: one more handshake.
    conn.qkReconnect();
    EXPECT_EQ(conn.sessionCounter(), sessions + 1);
}
