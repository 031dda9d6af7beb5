// The start where the API comes first: the active account's gate, then an API session on its current link,
// logged in against the fake PBX; a pending re-provisioning downloads first and the session follows it.
#include "app/accounts/AccountsWindow.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"
#include "app/accounts/tests/TestHttpsServer.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/main/ApiAccounts.h"
#include "testing/TestTiming.h"

#include <QDir>
#include <QFile>
#include <QPalette>
#include <QPushButton>
#include <QTemporaryDir>
#include <utility>

namespace {

class ApiFirstStart : public KelvoTest {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates(TestCertificates::make()); }
    static void TearDownTestSuite() { delete certificates; }

    void SetUp() override {
        KelvoTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("Profiles"));
        QDir(dir.path()).mkpath(QStringLiteral("Certificates"));
        QFile authority(dir.filePath(QStringLiteral("Certificates/test-authority.crt")));
        ASSERT_TRUE(authority.open(QIODevice::WriteOnly));
        authority.write(certificates->authority.toPem());
        authority.close();
        manager = std::make_unique<SIPAccountsManager>(&host, dir.filePath(QStringLiteral("Profiles")),
                                                       dir.filePath(QStringLiteral("Certificates")));
        SIPAccountProfile p;
        p.m_name = QStringLiteral("Office");
        p.m_user = p.m_id = QStringLiteral("101");
        p.m_password = QStringLiteral("secret");
        p.m_pbxport = QStringLiteral("5060");
        p.m_pbxpublicip = QStringLiteral("pbx.example.com");  // out-of-office links behind the API's own
        p.m_qkinternalhttp = pbx.baseUrl() + QStringLiteral("/Kelvo/QKWebService.asmx");
        p.m_enabled = true;
        ASSERT_TRUE(p.save2());
        manager->loadAccounts();
        account = manager->getCurrentActiveAccount();
        ASSERT_TRUE(account);
        ASSERT_EQ(account->m_links.size(), 3u);
        accounts.active = account->m_key;
    }
    void TearDown() override {
        // The session belongs to no owner slot: the hub's current-session slot tells when it is gone.
        if (QKSession* s = hub.current) {
            s->release2(true);
            pump([this] { return hub.current == nullptr; });
        }
        manager.reset();
        SIPAccountProfile::setProfilesFolder(QString());
        KelvoTest::TearDown();
    }

public:
    QKSession* newSession() {
        auto* s = new QKSession(-1);
        s->setHandlers(&handlers);
        return s;
    }

    static TestCertificates* certificates;
    QTemporaryDir dir;
    FakeAccountsHost host;
    std::unique_ptr<SIPAccountsManager> manager;
    SIPAccountProfile* account = nullptr;
};

TestCertificates* ApiFirstStart::certificates = nullptr;

TEST_F(ApiFirstStart, TheSessionIsCreatedOnTheCurrentLinkAndLogsIn) {
    QKSession* s = newSession();
    ASSERT_EQ(manager->qkCreateSesssion2(s, false, 0), 1);
    EXPECT_TRUE(logContains(QStringLiteral("KLV: session creating 0 of 3")));
    EXPECT_EQ(hub.current, s) << "the session is the hub's current one";
    EXPECT_EQ(s->rootUrl(), pbx.baseUrl() + QStringLiteral("/Kelvo"));
    EXPECT_EQ(s->serverBase(), pbx.baseUrl());
    EXPECT_EQ(s->extension(), u"101");
    EXPECT_EQ(s->accountKey(), account->m_key);
    EXPECT_EQ(s->connMode(), 0) << "mode 0 stays 0";
    EXPECT_EQ(hub.connectionLines, QStringList({QStringLiteral(".msg.connecting")}));

    ASSERT_TRUE(s->cmdLogin());
    ASSERT_TRUE(pump([s] { return s->streamStarted(); }));
    ASSERT_FALSE(pbx.requests().empty());
    EXPECT_EQ(pbx.requests().front().message->loginrequest().user(), "101");
    EXPECT_EQ(hub.serverConnected, 1);
    EXPECT_TRUE(host.calls.filter(u"reprovisionComplete"_qs).isEmpty()) << "the SIP start is not asked for";
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(u"secret"_qs)) << line.toStdString();
}

// The hub's session-create step asks the accounts manager to start: with the preference to start through the
// API first, the SIP engine waits while a session on the current link logs in (the hub starts the engine
// after the login); without it, the engine starts and no session is made here.
TEST_F(ApiFirstStart, TheSessionCreateStepStartsTheApiFirstWhenTheHostSaysSo) {
    host.startApiFirst = true;
    EXPECT_FALSE(manager->abbaStartSipEngine(false, 0)) << "the SIP engine waits for the login";
    QKSession* s = hub.current;
    ASSERT_TRUE(s);
    EXPECT_TRUE(logContains(QStringLiteral("KLV: session creating 0 of 3")));
    ASSERT_TRUE(pump([s] { return s->streamStarted(); }));
    EXPECT_EQ(pbx.requests().front().message->loginrequest().user(), "101");
    EXPECT_TRUE(host.calls.filter(u"reprovisionComplete"_qs).isEmpty());

    host.startApiFirst = false;
    EXPECT_TRUE(manager->abbaStartSipEngine(false, 0));
    EXPECT_EQ(hub.current, s) << "the SIP start makes no session of its own here";
}

TEST_F(ApiFirstStart, TheSessionCreateStepMakesNoSessionWhenTheGateRefuses) {
    host.startApiFirst = true;
    account->m_password.clear();
    EXPECT_FALSE(manager->abbaStartSipEngine(false, 0));
    EXPECT_EQ(hub.current, nullptr);
    EXPECT_TRUE(pbx.requests().empty());
}

TEST_F(ApiFirstStart, AnExplicitModeIsKeptPlusOne) {
    QKSession* s = newSession();
    ASSERT_EQ(manager->qkCreateSesssion2(s, true, 5), 1);  // beyond the three links: link 0
    EXPECT_EQ(account->m_currentLink, 0);
    EXPECT_EQ(s->connMode(), 6);
}

TEST_F(ApiFirstStart, TheGateRefusesWithoutCreatingTheSession) {
    struct Case {
        const char* what;
        std::function<void(ApiFirstStart&)> arrange;
    };
    const Case cases[] = {
        // Loopback alone reaches only a PBX on this machine: this one is elsewhere.
        {"no network",
         [](ApiFirstStart& t) {
             t.host.net.kind = 0;
             for (QKConnLink& link : t.account->m_links)
                 link = QKConnLink(QStringLiteral("https://pbx.example.com/Kelvo"));
         }},
        {"login refused before", [](ApiFirstStart& t) { t.manager->onAccountInvalidPass(t.account->m_key); }},
        {"no password", [](ApiFirstStart& t) { t.account->m_password.clear(); }},
        {"account disabled", [](ApiFirstStart& t) { t.account->m_enabled = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->loadAccounts();  // a reload clears what the last case set
        account = manager->getCurrentActiveAccount();
        host.net.kind = 1;
        c.arrange(*this);
        QKSession* s = newSession();
        EXPECT_EQ(manager->qkCreateSesssion2(s, false, 0), 0);
        EXPECT_TRUE(s->rootUrl().isEmpty());
        EXPECT_EQ(hub.current, nullptr);
        delete s;
    }

    SIPAccountsManager empty(&host, dir.filePath(QStringLiteral("Nothing")), QString());
    QKSession* s = newSession();
    EXPECT_EQ(empty.qkCreateSesssion2(s, false, 0), 0) << "nothing loaded";
    delete s;
}

TEST_F(ApiFirstStart, APendingReprovisioningDownloadsFirstThenLogsIn) {
    TestHttpsServer server(*certificates);
    // The stored password is stale: the downloaded file brings the one the PBX takes.
    account->m_password = QStringLiteral("stale");
    account->m_prvurl = server.url(QStringLiteral("/prov/101.qorconfig"));
    account->m_reprovisionPending = true;
    server.routes[QStringLiteral("/prov/101.qorconfig")] = {
        200,
        "<Provisioning><Extension>101</Extension><AuthPass>secret</AuthPass><KelvoServerLocalAddr>" +
            pbx.baseUrl().toUtf8() + "</KelvoServerLocalAddr></Provisioning>",
        false};

    QKSession* s = newSession();
    ASSERT_EQ(manager->qkCreateSesssion2(s, false, 0), -1);
    EXPECT_EQ(s->refCount(), 1) << "the download holds the session";
    EXPECT_TRUE(s->rootUrl().isEmpty()) << "created only after the download";
    ASSERT_TRUE(pump([s] { return s->streamStarted(); }, qp::test::kSessionBound));
    EXPECT_TRUE(logContains(QStringLiteral("RPV: provisioning OK")));
    EXPECT_TRUE(logContains(QStringLiteral("RPV: starting QK session")));
    EXPECT_FALSE(logContains(QStringLiteral("RPV: starting SIP engine")));
    EXPECT_TRUE(host.calls.filter(u"reprovisionComplete"_qs).isEmpty());
    EXPECT_EQ(account->m_password, u"secret");
    EXPECT_EQ(hub.current, s);
}

TEST_F(ApiFirstStart, AFailedDownloadStillStartsTheSessionWithTheStoredAccount) {
    TestHttpsServer server(*certificates);
    account->m_prvurl = server.url(QStringLiteral("/prov/none.qorconfig"));  // 404
    account->m_reprovisionPending = true;
    QKSession* s = newSession();
    ASSERT_EQ(manager->qkCreateSesssion2(s, false, 0), -1);
    ASSERT_TRUE(pump([s] { return s->streamStarted(); }, qp::test::kSessionBound));
    EXPECT_TRUE(logContains(QStringLiteral("RPV: provisioning failed")));
    EXPECT_EQ(account->m_password, u"secret");
}

TEST_F(ApiFirstStart, TheSessionIsHeldOnlyWhileItsDownloadRuns) {
    TestHttpsServer server(*certificates);
    server.routes[QStringLiteral("/prov/slow.qorconfig")] = {200, {}, true};  // never answers
    account->m_prvurl = account->m_prvurlextern = server.url(QStringLiteral("/prov/slow.qorconfig"));
    account->m_reprovisionPending = true;
    QKSession* s = newSession();
    ASSERT_EQ(manager->qkCreateSesssion2(s, false, 0), -1);
    // Another start replaces the download: the first one's reference is given back.
    account->m_reprovisionPending = true;
    ASSERT_EQ(manager->qkCreateSesssion2(s, false, 0), -1);
    EXPECT_EQ(s->refCount(), 1);
    // The manager going away mid-download gives the session back and logs nothing in.
    manager.reset();
    EXPECT_EQ(s->refCount(), 0);
    EXPECT_TRUE(s->rootUrl().isEmpty());
    EXPECT_FALSE(logContains(QStringLiteral("RPV: starting QK session")));
    delete s;
}

TEST_F(ApiFirstStart, OutOfOfficeARequestedUrlFallsBackToTheRegularLink) {
    TestHttpsServer server(*certificates);
    account->m_qkinternalhttp.clear();
    account->m_pbxpublicip.clear();
    account->m_qkpublichttp = pbx.baseUrl();
    account->buildQKConnections();
    ASSERT_FALSE(account->m_links.front().m_bInOffice);
    account->m_prvurlextern = server.url(QStringLiteral("/prov/101.qorconfig"));
    server.routes[QStringLiteral("/prov/101.qorconfig")] = {
        200, "<Provisioning><Extension>101</Extension><AuthPass>secret</AuthPass></Provisioning>", false};
    ASSERT_TRUE(account->onAccountNeedProvision(QStringLiteral("https://elsewhere.example/p.qorconfig")));

    QKSession* s = newSession();
    ASSERT_EQ(manager->qkCreateSesssion2(s, false, 0), -1);
    EXPECT_TRUE(logContains(QStringLiteral("ignored, not in office")));
    ASSERT_TRUE(pump([s] { return s->streamStarted(); }, qp::test::kSessionBound));
    EXPECT_EQ(server.requested, QStringList({QStringLiteral("/prov/101.qorconfig")}));
}

}  // namespace

namespace {

// The program's bridge from the API client to the accounts manager, and the hub handing a login on to the
// manager as the program's does.
class ApiStopInTheWindow : public ApiFirstStart {
protected:
    void SetUp() override {
        ApiFirstStart::SetUp();
        bridge = std::make_unique<ApiAccounts>(*manager);
        QKAccounts::setInstance(bridge.get());
        hub.serverConnectedTo = [this](const QString& key) { manager->onServerConnected(key); };
        accountKey = account->m_key;
    }
    void TearDown() override {
        // The session's end reaches the bridge: it goes after the session.
        if (session) {
            session->release2(true);
            pump([this] { return session == nullptr; });
        }
        ApiFirstStart::TearDown();
        bridge.reset();
    }
    // A login as the connector makes it, until the session logs in or ends.
    bool loginAt(const QString& url, const QString& password) {
        startSession(password, url);
        return pump([this] { return session == nullptr || session->streamStarted(); },
                    qp::test::kSessionBound);
    }
    // The window as the desktop's light and dark palettes paint it, for a reviewer to look at.
    void saveShots(AccountsWindow& w, const char* name) {
        const QString folder = qEnvironmentVariable("QP_ACCOUNTS_PNG_DIR");
        if (folder.isEmpty())
            return;
        const QPalette light = w.palette();
        QPalette dark = light;
        for (auto [role, colour] : {std::pair{QPalette::Window, 0x323232},
                                    {QPalette::Base, 0x1e1e1e},
                                    {QPalette::Button, 0x3c3c3c},
                                    {QPalette::WindowText, 0xd4d4d4},
                                    {QPalette::Text, 0xd4d4d4},
                                    {QPalette::ButtonText, 0xd4d4d4}})
            dark.setColor(role, QColor::fromRgb(QRgb(colour)));
        w.resize(520, 520);
        for (auto [scheme, palette] : {std::pair{"light", light}, {"dark", dark}}) {
            w.setPalette(palette);
            w.grab().save(QDir(folder).filePath(
                QStringLiteral("accounts-%1-%2.png").arg(QLatin1String(name), QLatin1String(scheme))));
        }
        w.setPalette(light);
    }

    std::unique_ptr<ApiAccounts> bridge;
};

// Each refusal reaches the open accounts window with its reason, and what the refused certificate is; a
// login that goes through takes the reason away; the window's "Register again" lets the connection try once
// more.
TEST_F(ApiStopInTheWindow, TheAccountsWindowSaysWhyTheConnectionStopped) {
    const TestCertificates stranger = TestCertificates::make();  // an authority nobody trusts here
    fakepbx::Options options;
    options.certificate = stranger.server;
    options.key = stranger.serverKey;
    fakepbx::FakePbx untrusted(options);
    ASSERT_TRUE(untrusted.listen());

    AccountsWindow w(&host, manager.get());
    w.onInitDialog(nullptr, QVariant());
    EXPECT_TRUE(w.m_apiStop->isHidden());

    const QString fingerprint = certstore::sha256Fingerprint(stranger.server);
    struct Case {
        const char* what;
        const char* shot;
        QString url;
        QString password;
        QStringList shown;
        QStringList notShown;
    };
    const Case cases[] = {
        {"certificate refused",
         "certificate",
         untrusted.baseUrl(),
         QStringLiteral("secret"),
         {u"Office: T.qk.err.cert"_qs, u"T.crt.subject CN=127.0.0.1"_qs,
          u"T.crt.issuer CN=QorPhone test authority"_qs, u"SHA-256:"_qs, fingerprint, u"T.qk.stop.cert"_qs},
         {u"T.qk.err.pass"_qs}},
        {"password refused",
         "password",
         pbx.baseUrl(),
         QStringLiteral("wrong"),
         {u"Office: T.qk.err.pass"_qs, u"T.qk.stop.pass"_qs},
         {u"T.qk.err.cert"_qs, u"SHA-256"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(loginAt(c.url, c.password));
        ASSERT_EQ(session, nullptr) << "refused";
        ASSERT_FALSE(w.m_apiStop->isHidden());
        // The fingerprint's two lines read as one when the break is taken for the byte separator.
        const QString text = w.m_apiStop->text() + u'\n' + w.m_apiStop->text().replace(u'\n', u':');
        for (const QString& line : c.shown)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
        for (const QString& line : c.notShown)
            EXPECT_FALSE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
        saveShots(w, c.shot);
    }

    ASSERT_TRUE(loginAt(pbx.baseUrl(), QStringLiteral("secret")));
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(w.m_apiStop->isHidden()) << "logged in again";
    EXPECT_EQ(manager->apiStop(account->m_key).kind, ApiStop::Kind::None);

    // A window opened after a refusal shows it at once; its button is the user's "register again".
    session->release2(true);
    ASSERT_TRUE(pump([this] { return session == nullptr; }));
    ASSERT_TRUE(loginAt(pbx.baseUrl(), QStringLiteral("wrong")));
    AccountsWindow later(&host, manager.get());
    later.onInitDialog(nullptr, QVariant());
    EXPECT_FALSE(later.m_apiStop->isHidden());
    EXPECT_TRUE(later.m_apiStop->text().contains(u"T.qk.err.pass"_qs));
    host.calls.clear();
    later.m_apiStop->m_btnReregister->click();
    EXPECT_EQ(host.calls.first(), u"allowApiReconnect"_qs);
    EXPECT_TRUE(later.m_bWantReregister) << "the window closes for the restart";
}

// The PBX's certificate changes during or after the login (another server behind the address): the next
// handshake, whichever connection makes it, is refused, the session stops with no logout or reconnection
// meeting the certificate again, and the open accounts window says so with the new certificate, as after a
// refused login.
TEST_F(ApiStopInTheWindow, ACertificateChangedAfterTheLoginShowsInTheWindow) {
    struct Case {
        const char* what;
        int switchAtAnswer;  // the answer of the login's request on which the certificate changes (0: after
                             // it)
    } cases[] = {
        {"a command", 0},
        {"the authentication step", 1},
        {"the stream", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestCertificates stranger = TestCertificates::make();  // a new one each time: no stale stop
        fakepbx::Options options;
        options.certificate = certificates->server;
        options.key = certificates->serverKey;
        fakepbx::FakePbx tls(options);
        ASSERT_TRUE(tls.listen());
        AccountsWindow w(&host, manager.get());
        w.onInitDialog(nullptr, QVariant());
        int handshakes = -1;  // connections begun before the switch
        auto switchCertificate = [&] {
            handshakes = tls.connectionsBegun();
            tls.setCertificate(stranger.server, stranger.serverKey);
        };
        int answers = 0;  // the PBX copies its fault for each answer: counted here
        if (c.switchAtAnswer > 0) {
            fakepbx::CommandFault fault;
            fault.editAnswer = [&](Kelvo::Notifications::GenericMessage&) {
                if (++answers == c.switchAtAnswer) {
                    switchCertificate();
                }
            };
            tls.setCommandFault(100, fault, false);
        }

        ASSERT_TRUE(loginAt(tls.baseUrl(), QStringLiteral("secret")));
        if (c.switchAtAnswer == 0) {
            ASSERT_NE(session, nullptr) << "the account's authority is trusted";
            EXPECT_TRUE(w.m_apiStop->isHidden());
            // The start-up requests have ended: a handshake counted below is the command's or a logout's.
            ASSERT_TRUE(pump([&] { return tls.countOf(128) == 1 && session->refCount() == 1; }));
            switchCertificate();
            ASSERT_TRUE(session->cmdChangeDND(true));
        }
        ASSERT_TRUE(pump([this] { return session == nullptr; }));
        ASSERT_GE(handshakes, 0);
        EXPECT_EQ(tls.connectionsBegun(), handshakes + 1)
            << "no logout or reconnection meets the certificate";
        ASSERT_FALSE(w.m_apiStop->isHidden());
        const QString text = w.m_apiStop->text() + u'\n' + w.m_apiStop->text().replace(u'\n', u':');
        for (const QString& line : {u"Office: T.qk.err.cert"_qs, u"T.crt.subject CN=127.0.0.1"_qs,
                                    certstore::sha256Fingerprint(stranger.server), u"T.qk.stop.cert"_qs})
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
        EXPECT_EQ(manager->apiStop(account->m_key).presented, stranger.server);
    }
}

}  // namespace
