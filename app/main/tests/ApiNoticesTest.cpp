// What the display of the assembled program tells the user when a PBX command goes wrong, against the fake
// PBX: the notice is the whole, true text at a readable size; a status change the PBX does not take goes back
// to the status the PBX has; a certificate that changes after the login stops the connection as a refused
// login does; a refusal or login message of megabytes grows the log by a line.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <cstdio>
#include <functional>

#include "app/accounts/SIPAccountsManager.h"
#include "app/core/Preferences.h"
#include "app/core/TranslationManager.h"
#include "app/core/tests/TestCertificates.h"
#include "app/kelvo/QKConnector.h"
#include "app/kelvo/QKSession.h"
#include "app/main/HubApiFacade.h"
#include "app/main/tests/AppWindowFixture.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/MwStyle.h"
#include "app/model/FwProfileManager.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace std::chrono_literals;

namespace {

// Standard error into the data folder's Logs/sys.log the way the program's start sends it there
// (PhoneEngine::redirectStandardError), for the life of the object; then back where it was.
class SysLog {
public:
    explicit SysLog(const QString& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        PhoneEngine::redirectStandardError(path);
    }
    ~SysLog() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
    }
    SysLog(const SysLog&) = delete;
    SysLog& operator=(const SysLog&) = delete;

    qint64 size() const {
        std::fflush(stderr);
        return QFileInfo(m_path).size();
    }
    // What was written from byte `from` on.
    QByteArray since(qint64 from) const {
        std::fflush(stderr);
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
            return {};
        return f.read(qint64{1} << 20);
    }

private:
    QString m_path;
    int m_saved = -1;
};

// What one refused command or one failed login may add to the log, whatever the PBX's text: a few lines.
constexpr qint64 kLogGrowthBytes = 4096;

struct ApiNotices : AppWindowFixture {
    ApiNotices() {
        display->gdMakeDisplay(nullptr);
        window->show();
        notice = display->findChild<QLabel*>(QStringLiteral("displayNotice"));
        apiStatus = display->findChild<QLabel*>(QStringLiteral("displayApiStatus"));
    }
    ~ApiNotices() override {
        app->connector().qkDestroy();
        pump([this] { return !app->connector().qkHasSession(); });
    }

    // Serves the loopback sockets and moves the fake clock in 10 ms steps until `done` or `bound` pass.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds bound = qp::test::kStepBound) {
        qp::test::Deadline deadline(bound);
        while (!done() && !deadline.expired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            loop.advance(10ms);
        }
        return done();
    }

    QString tr(const char* key) const {
        return hub.m_translationManager->translate(QString::fromLatin1(key));
    }

    // Logged in at `url` through the program's connector, the PBX's status (Available) on the display.
    void logIn(const QString& url) {
        QKConnectorCfg cfg;
        cfg.m_strExtension = QStringLiteral("101");
        cfg.m_strPassword = QStringLiteral("secret");
        cfg.m_strAccountKey = QStringLiteral("acc1");
        cfg.m_strInOfficeUrl2 = url;
        app->connector().qkCreate(cfg, true);
        ASSERT_TRUE(pump([this] {
            QKSession* s = app->connector().session();
            return s && s->streamStarted() && app->apiFacade().fwProfileManager()->m_currentProfile;
        }));
        ASSERT_TRUE(pump([this] { return apiStatus->text() == u"Available"; }))
            << apiStatus->text().toStdString();
    }

    // The notice on show, or nothing.
    QString shown() const { return notice->isVisible() ? notice->text() : QString(); }

    // The notice is whole: wrapped within the display, not cut and not below the readable size.
    void expectReadable(const QString& text) {
        EXPECT_EQ(shown(), text);
        EXPECT_GE(mw::fontSize(notice->font()), CompactDisplayView::kReadableFloor) << text.toStdString();
        EXPECT_TRUE(display->rect().contains(notice->geometry()));
        EXPECT_GE(notice->contentsRect().height(), notice->heightForWidth(notice->width()) - 4)
            << text.toStdString();
    }

    fakepbx::FakePbx pbx;
    QLabel* notice = nullptr;
    QLabel* apiStatus = nullptr;
};

}  // namespace

// The user picks "Away"; the PBX refuses the change, fails with an HTTP error or never answers. Each time the
// display goes back to the status the PBX still has, and the line-status field says what happened (it
// used to keep "Away" for good and say that the PBX did not answer).
TEST_F(ApiNotices, AStatusChangeThePbxDidNotTakeGoesBackAndSaysWhy) {
    ASSERT_TRUE(notice && apiStatus);
    ASSERT_TRUE(pbx.listen());
    logIn(pbx.baseUrl());

    struct Case {
        const char* what;
        fakepbx::CommandFault fault;
        QString notice;
    };
    fakepbx::CommandFault refused;
    refused.refusal = "Busy";
    // A reason of 60 characters shows whole too.
    const QString longWhy = QStringLiteral("Not allowed while the queue is closed at night; try tomorrow");
    fakepbx::CommandFault refusedAtLength;
    refusedAtLength.refusal = longWhy.toUtf8();
    fakepbx::CommandFault serverError;
    serverError.status = 500;
    serverError.notCarriedOut = true;
    fakepbx::CommandFault lost;
    lost.closeWithoutAnswer = true;
    const Case cases[] = {
        {"refused", refused, tr(".qk.cmd.refusedwhy").arg(u"Busy")},
        {"refused at length", refusedAtLength, tr(".qk.cmd.refusedwhy").arg(longWhy)},
        {"server error", serverError, tr(".qk.cmd.error")},
        {"no answer", lost, tr(".qk.cmd.noanswer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last notice has gone.
        loop.advance(CompactDisplayView::kNoticeLongest);
        ASSERT_EQ(shown(), QString());
        pbx.setCommandFault(103, c.fault);
        hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
        EXPECT_EQ(apiStatus->text(), u"Away") << "shown at once";
        ASSERT_TRUE(pump([&] { return shown() == c.notice; })) << shown().toStdString();
        expectReadable(c.notice);
        EXPECT_EQ(apiStatus->text(), u"Available");
        EXPECT_EQ(pbx.state().users.at(QStringLiteral("101")).currentProfile, 1) << "the PBX kept its status";
    }

    // Taken: the display keeps it.
    loop.advance(CompactDisplayView::kNoticeLongest);
    hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
    ASSERT_TRUE(pump([&] { return apiStatus->text() == u"Away - Back soon"; }))
        << apiStatus->text().toStdString();
    EXPECT_EQ(app->apiFacade().fwProfileManager()->m_currentProfile->m_id, 2);
}

// The PBX refuses with a reason of 400 characters, as long as the session keeps: the notice carries all of
// it (it was cut to 120), shows its start, and a click on it opens it whole.
TEST_F(ApiNotices, ARefusalsWholeReasonIsOneClickAway) {
    ASSERT_TRUE(notice && apiStatus);
    ASSERT_TRUE(pbx.listen());
    logIn(pbx.baseUrl());
    const QString reason =
        QStringLiteral("The queue is closed at night and statuses are set by the supervisor only. ")
            .repeated(6)
            .left(399) +
        QLatin1Char('!');
    ASSERT_EQ(reason.size(), 400);
    fakepbx::CommandFault refused;
    refused.refusal = reason.toUtf8();
    pbx.setCommandFault(103, refused);
    hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
    const QString whole = tr(".qk.cmd.refusedwhy").arg(reason);
    ASSERT_TRUE(pump([&] { return display->noticeText() == whole; })) << display->noticeText().toStdString();
    EXPECT_TRUE(shown().endsWith(QChar(0x2026)) && whole.startsWith(shown().chopped(1)))
        << shown().toStdString();
    EXPECT_EQ(notice->toolTip(), whole);
    const QPointF at = notice->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, notice->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      {});
    QApplication::sendEvent(notice, &press);
    auto* opened = display->findChild<QLabel*>(QStringLiteral("displayNoticeWholeText"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->text(), whole);
}

// After the login the PBX presents a certificate nobody trusts (a new server behind the address). The next
// command is refused before anything is sent; the display says why, the accounts manager shows the
// certificate, and the connection stops: no other handshake until the user asks.
TEST_F(ApiNotices, ACertificateChangedAfterTheLoginStopsTheConnection) {
    ASSERT_TRUE(notice && apiStatus);
    const TestCertificates trusted = TestCertificates::make();
    const TestCertificates stranger = TestCertificates::make();
    QFile authority(dir.filePath(QStringLiteral("Certificates/test-authority.crt")));
    ASSERT_TRUE(authority.open(QIODevice::WriteOnly));
    authority.write(trusted.authority.toPem());
    authority.close();
    fakepbx::Options options;
    options.certificate = trusted.server;
    options.key = trusted.serverKey;
    fakepbx::FakePbx tls(options);
    ASSERT_TRUE(tls.listen());
    logIn(tls.baseUrl());
    // The first requests went out (together) and have ended.
    ASSERT_TRUE(pump([&] { return tls.countOf(128) == 1 && app->connector().session()->refCount() == 1; }));

    tls.setCertificate(stranger.server, stranger.serverKey);
    const int handshakes = tls.connectionsBegun();
    const size_t requests = tls.requests().size();
    hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
    const QString text = tr(".qk.cmd.cert");
    ASSERT_TRUE(pump([&] { return shown() == text; })) << shown().toStdString();
    expectReadable(text);
    ASSERT_TRUE(pump([&] { return !app->connector().qkHasSession(); }));
    EXPECT_EQ(tls.requests().size(), requests) << "nothing reached the PBX";
    // Longer than its field: cut at the readable size, whole in the tooltip.
    EXPECT_EQ(static_cast<FancyLabel*>(apiStatus)->fullText(), tr(".qk.err.cert"));
    EXPECT_EQ(apiStatus->toolTip(), tr(".qk.err.cert"));
    const ApiStop stop = app->accounts().apiStop(QStringLiteral("acc1"));
    EXPECT_EQ(stop.kind, ApiStop::Kind::Certificate);
    EXPECT_EQ(stop.presented, stranger.server);
    EXPECT_TRUE(app->connector().stopped());

    // Time passing and the engine's resume open no other connection.
    loop.advance(120s);
    app->connector().qkResume(1);
    pump([] { return false; }, qp::test::kQuietWindow);
    EXPECT_EQ(tls.connectionsBegun(), handshakes + 1);
    EXPECT_FALSE(app->connector().qkHasSession());
}

// The PBX refuses a status change with a reason of 10 MiB, or answers the login with a message of 10 MiB.
// The log grows by a few lines that say how long the text was (the reason used to go into it whole, twice);
// the display shows the start of the reason, and the session keeps no more of either than it can show.
TEST_F(ApiNotices, ThePbxsHugeTextsGrowTheLogByAFewLines) {
    ASSERT_TRUE(notice && apiStatus);
    ASSERT_TRUE(pbx.listen());
    const QByteArray huge(qsizetype{10} << 20, 'x');
    const SysLog log(hub.m_prefs->getSysLogfile());

    logIn(pbx.baseUrl());
    qint64 before = log.size();
    fakepbx::CommandFault refused;
    refused.refusal = "Not allowed tonight " + huge;
    pbx.setCommandFault(103, refused);
    hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
    ASSERT_TRUE(pump([&] { return shown().contains(u"Not allowed tonight xxx"); })) << shown().toStdString();
    EXPECT_LE(shown().size(), 400);
    ASSERT_TRUE(pump([&] { return apiStatus->text() == u"Available"; }));
    qint64 grown = log.size() - before;
    QByteArray written = log.since(before);
    EXPECT_LE(grown, kLogGrowthBytes) << written.left(2000).toStdString();
    EXPECT_TRUE(written.contains(QByteArray::number(refused.refusal->size()) + " bytes)"))
        << written.left(2000).toStdString();
    std::printf("log growth of a refusal of %lld bytes: %lld bytes\n",
                static_cast<long long>(refused.refusal->size()), static_cast<long long>(grown));

    app->connector().qkDestroy();
    ASSERT_TRUE(pump([this] { return !app->connector().qkHasSession(); }));
    pbx.login().authenticatedOnStep1 = true;
    pbx.login().validationMessage = QStringLiteral("Account disabled ") + QString::fromLatin1(huge);
    before = log.size();
    QKConnectorCfg cfg;
    cfg.m_strExtension = QStringLiteral("101");
    cfg.m_strPassword = QStringLiteral("secret");
    cfg.m_strAccountKey = QStringLiteral("acc1");
    cfg.m_strInOfficeUrl2 = pbx.baseUrl();
    app->connector().qkCreate(cfg, true);
    const auto shown = [this] { return static_cast<FancyLabel*>(apiStatus)->fullText(); };
    ASSERT_TRUE(pump([&] { return shown().startsWith(u"Account disabled xxx"); })) << shown().toStdString();
    EXPECT_LE(shown().size(), 400);
    ASSERT_TRUE(pump([this] { return !app->connector().qkHasSession(); }));
    grown = log.size() - before;
    written = log.since(before);
    EXPECT_LE(grown, kLogGrowthBytes) << written.left(2000).toStdString();
    EXPECT_TRUE(written.contains(QByteArray::number(huge.size() + 17) + " bytes)"))
        << written.left(2000).toStdString();
    std::printf("log growth of a login message of %lld bytes: %lld bytes\n",
                static_cast<long long>(huge.size() + 17), static_cast<long long>(grown));
}
