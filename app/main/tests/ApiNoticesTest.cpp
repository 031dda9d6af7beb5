// What the display of the assembled program tells the user when a PBX command goes wrong, against the fake
// PBX: the notice in the line-status field is the whole, true text at a readable size; a status change the
// PBX does not take goes back to the status the PBX has; a certificate that changes after the login stops the
// connection as a refused login does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <functional>

#include "app/accounts/SIPAccountsManager.h"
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

struct ApiNotices : AppWindowFixture {
    ApiNotices() {
        display->gdMakeDisplay(nullptr);
        window->show();
        lineStatus = display->findChild<QLabel*>(QStringLiteral("displayLineStatus"));
        apiStatus = display->findChild<QLabel*>(QStringLiteral("displayApiStatus"));
    }
    ~ApiNotices() override {
        app->connector().qkDestroy();
        pump([this] { return !app->connector().qkHasSession(); });
    }

    // Serves the loopback sockets and moves the fake clock in 10 ms steps until `done` or `bound` pass.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds bound = qp::test::kStepBound) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < bound.count()) {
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

    // The notice is in the field whole, not cut and not shrunk below the readable size.
    void expectReadable(const QString& notice) {
        EXPECT_EQ(lineStatus->text(), notice);
        EXPECT_EQ(fullStatus(), notice);
        EXPECT_FALSE(lineStatus->isHidden());
        EXPECT_GE(mw::fontSize(lineStatus->font()), CompactDisplayView::kReadableFloor)
            << notice.toStdString();
        EXPECT_LE(lineStatus->fontMetrics().horizontalAdvance(notice), lineStatus->width())
            << notice.toStdString();
    }

    // The line-status text as given, before a cut to the field.
    QString fullStatus() const { return static_cast<FancyLabel*>(lineStatus)->fullText(); }

    fakepbx::FakePbx pbx;
    QLabel* lineStatus = nullptr;
    QLabel* apiStatus = nullptr;
};

}  // namespace

// The user picks "Away"; the PBX refuses the change, fails with an HTTP error or never answers. Each time the
// display goes back to the status the PBX still has, and the line-status field says what happened (it
// used to keep "Away" for good and say that the PBX did not answer).
TEST_F(ApiNotices, AStatusChangeThePbxDidNotTakeGoesBackAndSaysWhy) {
    ASSERT_TRUE(lineStatus && apiStatus);
    ASSERT_TRUE(pbx.listen());
    logIn(pbx.baseUrl());

    struct Case {
        const char* what;
        fakepbx::CommandFault fault;
        QString notice;
    };
    fakepbx::CommandFault refused;
    refused.refusal = "Busy";
    // A reason longer than the field is cut at the readable size and shows whole in the tooltip.
    const QString longWhy = QStringLiteral("Not allowed while the queue is closed for the night");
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
        loop.advance(4s);
        pbx.setCommandFault(103, c.fault);
        hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
        EXPECT_EQ(apiStatus->text(), u"Away") << "shown at once";
        ASSERT_TRUE(pump([&] { return fullStatus() == c.notice; })) << fullStatus().toStdString();
        if (c.notice.contains(longWhy)) {
            EXPECT_TRUE(lineStatus->text().endsWith(u'\u2026')) << lineStatus->text().toStdString();
            EXPECT_EQ(lineStatus->toolTip(), c.notice);
            EXPECT_GE(mw::fontSize(lineStatus->font()), CompactDisplayView::kReadableFloor);
        } else {
            expectReadable(c.notice);
        }
        EXPECT_EQ(apiStatus->text(), u"Available");
        EXPECT_EQ(pbx.state().users.at(QStringLiteral("101")).currentProfile, 1) << "the PBX kept its status";
    }

    // Taken: the display keeps it.
    loop.advance(4s);
    hub.qkSetFwProfile(2, QStringLiteral("Back soon"), false);
    ASSERT_TRUE(pump([&] { return apiStatus->text() == u"Away - Back soon"; }))
        << apiStatus->text().toStdString();
    EXPECT_EQ(app->apiFacade().fwProfileManager()->m_currentProfile->m_id, 2);
}

// After the login the PBX presents a certificate nobody trusts (a new server behind the address). The next
// command is refused before anything is sent; the display says why, the accounts manager shows the
// certificate, and the connection stops: no other handshake until the user asks.
TEST_F(ApiNotices, ACertificateChangedAfterTheLoginStopsTheConnection) {
    ASSERT_TRUE(lineStatus && apiStatus);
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
    const QString notice = tr(".qk.cmd.cert");
    ASSERT_TRUE(pump([&] { return lineStatus->text() == notice; })) << lineStatus->text().toStdString();
    expectReadable(notice);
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
