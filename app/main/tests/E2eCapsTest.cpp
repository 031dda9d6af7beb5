// Outside data past its cap, end to end: a gigabyte .qorconfig handed to the running program by a second
// start, and an account file whose download never ends (the account's provisioning link, followed at the
// start). Each is refused with a notice that says so, and the window answers at once: the notice's OK
// closes it and the menu bar opens a menu, with real X input events read back through the UI probe.
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"

using namespace qp::stack::test;

namespace {

// An HTTP server on 127.0.0.1 whose every answer is a 200 without a length and a body that never ends:
// it writes as fast as the client takes, until the client goes. Served by this thread's event loop (the
// harness's waits run it).
class EndlessHttp {
public:
    EndlessHttp() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int requests = 0;

private:
    void serve(QTcpSocket* socket) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            if (head->contains("\r\n\r\n"))
                return;
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n"))
                return;
            ++requests;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n");
            const auto more = [socket] {
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() < (qint64{256} << 10))
                    socket->write(QByteArray(64 << 10, ' '));
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        });
    }

    QTcpServer m_server;
};

struct E2eCaps : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(sip.start(e2e::registrar()) && sip.waitListening()) << sip.errors();
    }
    std::string diagnostics() const { return phone.diagnostics(4000); }
    // The notice names why; its OK closes it and then the menu bar still opens a menu.
    void expectNoticeAndAnsweringWindow(const QString& notice) {
        ASSERT_TRUE(phone.waitForScreen(notice, qp::test::kSessionBound)) << diagnostics();
        const auto ok = [&] {
            return e2e::probeText(phone.screen(), QStringLiteral("QPushButton"), u"OK"_qs);
        };
        ASSERT_TRUE(e2e::clickOn(x.display(), ok)) << diagnostics();
        ASSERT_TRUE(e2e::waitUntil([&] { return !phone.screen().contains(notice); }, qp::test::kStepBound))
            << diagnostics();
        const auto menu = [&] {
            return e2e::probeText(phone.screen(), QStringLiteral("QMenuBar"), u"Qor"_qs);
        };
        ASSERT_TRUE(e2e::clickOn(x.display(), menu)) << diagnostics();
        EXPECT_TRUE(e2e::waitUntil(
            [&] { return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), u"Accounts"_qs).found; },
            qp::test::kStepBound))
            << diagnostics();
        e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    }

    e2e::XServer x;
    SippPeer sip;
    e2e::Phone phone;
};

TEST_F(E2eCaps, AGigabyteAccountFileHandedOverIsRefusedWithANotice) {
    QString error;
    ASSERT_TRUE(
        e2e::importAccount(phone, sip.port(), QStringLiteral("http://127.0.0.1:%1").arg(freePort()), &error))
        << error.toStdString();
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();

    QTemporaryDir files;
    const QString huge = files.filePath(QStringLiteral("office.qorconfig"));
    QFile sparse(huge);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{1} << 30));  // no disk used
    sparse.close();
    EXPECT_EQ(phone.handOver({huge}), 0) << diagnostics();
    ASSERT_NO_FATAL_FAILURE(expectNoticeAndAnsweringWindow(QStringLiteral(
        "The account file from office.qorconfig was refused unread: it is larger than 256 KB")));
    EXPECT_TRUE(phone.log().contains(QStringLiteral("larger than 262144 bytes"))) << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

TEST_F(E2eCaps, AnAccountDownloadThatNeverEndsIsRefusedWithANotice) {
    EndlessHttp server;
    const QString link = server.url(QStringLiteral("/prov/101.qorconfig"));
    QFile in(e2e::kAccountFixture);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray fixture = in.readAll();
    fixture.replace("</Provisioning>", "<ProvLink>" + link.toUtf8() + "</ProvLink><ProvLinkExternal>" +
                                           link.toUtf8() + "</ProvLinkExternal>\n</Provisioning>");
    QTemporaryDir files;
    const QString withLink = files.filePath(QStringLiteral("linked.qorconfig"));
    QFile out(withLink);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(fixture) == fixture.size());
    out.close();
    QString error;
    ASSERT_TRUE(phone.importProfile(
        withLink,
        {{QStringLiteral("SIP_PORT"), QString::number(sip.port())},
         {QStringLiteral("API_URL"), QStringLiteral("http://127.0.0.1:%1").arg(freePort())}},
        &error))
        << error.toStdString();
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    ASSERT_TRUE(
        phone.waitForLog(QStringLiteral("RPV: provisioning from [127.0.0.1]"), qp::test::kSessionBound))
        << diagnostics();
    ASSERT_NO_FATAL_FAILURE(expectNoticeAndAnsweringWindow(
        QStringLiteral("The account file from 127.0.0.1 was refused unread: it is larger than 256 KB")));
    EXPECT_TRUE(phone.log().contains(QStringLiteral("RPV: download from [127.0.0.1] refused, larger than")))
        << diagnostics();
    EXPECT_EQ(server.requests, 1);
    // The account as it was still starts.
    EXPECT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
