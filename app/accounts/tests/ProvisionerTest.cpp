/*
 * Checks the discovery of an account profile, from the text of the SUBSCRIBE through the reply
 * parser to the question put to the user. The first two tests work on text alone; the others
 * exchange real datagrams over loopback between a Provisioner and a socket that plays the PBX. To
 * have an answer accepted, a test reads the request, takes the Call-ID and tag out of it and sends
 * both back. Sockets need Qt's loop, which pump runs, while the long time-outs move only when the
 * test advances the fake clock. Interfaces, host name and log sink are process-wide hooks that the
 * fixture sets and clears around each loopback test.
 */
#include "app/accounts/ProvManager.h"
#include "app/accounts/Provisioner.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/tests/FakeAccountsHost.h"

#include "app/core/CoreLog.h"
#include "app/core/ToolsSystem.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

namespace {

// Fixed values that make the request reproducible. The loopback tests use them as the identity
// too, but there the address and port are replaced by those of the actual wait, as the Contact
// check below shows.
SubscribeFields goldenFields() {
    SubscribeFields f;
    f.mac = QStringLiteral("001122AABBCC");
    f.provisioningHost = QStringLiteral("H");
    f.address = QStringLiteral("192.0.2.10");
    f.port = 8422;
    f.tag = QStringLiteral("12345678");
    f.branch = QStringLiteral("z9hG4bK-0123456789");
    f.callId = QStringLiteral("012345678901");
    f.hostName = QStringLiteral("myhost");
    f.osName = QStringLiteral("Debian GNU/Linux");
    f.osVersion = QStringLiteral("12");
    f.userAgent = QStringLiteral("QorPhone/1.0");
    return f;
}

TEST(Discovery, SubscribeIsByteForByte) {
    // Header order, spacing and line ends all count. The Call-ID is the callId field joined to the
    // address with an @, and the Event text is built from hostName, osName and osVersion.
    const QByteArray golden =
        "SUBSCRIBE sip:MAC%3a001122AABBCC@H SIP/2.0\r\n"
        "From: <sip:MAC%3a001122AABBCC@H>;tag=12345678\r\n"
        "To: <sip:MAC%3a001122AABBCC@H>\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:8422;branch=z9hG4bK-0123456789\r\n"
        "Call-ID: 012345678901@192.0.2.10\r\n"
        "CSeq: 1 SUBSCRIBE\r\n"
        "Event: ua-profile;version=\"myhost / Debian GNU/Linux 12\"\r\n"
        "User-Agent: QorPhone/1.0\r\n"
        "Expires: 0\r\n"
        "Accept: application/url\r\n"
        "Contact: <sip:192.0.2.10:8422>\r\n"
        "Content-Length: 0\r\n"
        "\r\n";
    EXPECT_EQ(buildSubscribe(goldenFields()), golden);
}

TEST(Discovery, ReplyTable) {
    // The parser gets the full Call-ID, address included, but the tag as its bare value without
    // "tag=".
    const QString callId = QStringLiteral("012345678901@192.0.2.10");
    const QString ours = QStringLiteral(
        "SIP/2.0 200 OK\r\nFrom: <sip:MAC%3a001122AABBCC@H>;tag=12345678\r\n"
        "Call-ID: 012345678901@192.0.2.10\r\nContent-Type: application/xml\r\n\r\n");
    const struct {
        const char* what;
        QString text;
        DiscoveryReply::Kind kind;
        const char* url;
    } cases[] = {
        {"one item",
         ours + "<ExecuteList>\r\n<ExecuteItem URI=\"http://127.0.0.1:8080/prov/a.qorconfig\"/>\r\n"
                "</ExecuteList>\r\n",
         DiscoveryReply::Answer, "http://127.0.0.1:8080/prov/a.qorconfig"},
        {"last non-empty wins",
         ours + "<L><ExecuteItem URI=\"https://a/1\"/><ExecuteItem URI=\"https://a/2\"/>"
                "<ExecuteItem URI=\"\"/><executeitem URI=\"https://a/3\"/></L>",
         DiscoveryReply::Answer, "https://a/2"},
        {"own XML declaration",
         ours + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<L><ExecuteItem URI=\"https://a/1\"/></L>",
         DiscoveryReply::Answer, "https://a/1"},
        {"no item ends the wait without URL", ours + "<L/>", DiscoveryReply::Answer, ""},
        {"headers only", ours, DiscoveryReply::NotAnswer, ""},
        {"bad XML", ours + "<L><ExecuteItem URI=\"x\">", DiscoveryReply::NotAnswer, ""},
        {"DTD", ours + "<!DOCTYPE L [<!ENTITY e \"x\">]><L><ExecuteItem URI=\"&e;\"/></L>",
         DiscoveryReply::NotAnswer, ""},
        {"other Call-ID",
         QString(ours).replace(u"012345678901@"_qs, u"999@"_qs) +
             "<L><ExecuteItem URI=\"https://evil/\"/></L>",
         DiscoveryReply::NotAnswer, ""},
        {"other tag",
         QString(ours).replace(u"tag=12345678"_qs, u"tag=1"_qs) +
             "<L><ExecuteItem URI=\"https://evil/\"/></L>",
         DiscoveryReply::NotAnswer, ""},
        {"our tag as a prefix",
         QString(ours).replace(u"tag=12345678"_qs, u"tag=123456789"_qs) +
             "<L><ExecuteItem URI=\"https://evil/\"/></L>",
         DiscoveryReply::NotAnswer, ""},
        {"our tag inside the URI",
         QString(ours).replace(u"H>;tag=12345678"_qs, u"H;tag=12345678>;tag=9"_qs) +
             "<L><ExecuteItem URI=\"https://evil/\"/></L>",
         DiscoveryReply::NotAnswer, ""},
        {"tag among other parameters",
         QString(ours).replace(u";tag=12345678"_qs, u" ; x=1;TAG=12345678 ;y"_qs) +
             "<L><ExecuteItem URI=\"https://a/1\"/></L>",
         DiscoveryReply::Answer, "https://a/1"},
        {"no headers at all", u"<L><ExecuteItem URI=\"https://evil/\"/></L>"_qs, DiscoveryReply::NotAnswer,
         ""},
    };
    for (const auto& c : cases) {
        const DiscoveryReply r = parseDiscoveryReply(c.text, callId, QStringLiteral("12345678"));
        EXPECT_EQ(r.kind, c.kind) << c.what;
        // Checked for refused replies too: a NotAnswer must leave the URL empty, so no link from a
        // foreign reply can slip through.
        EXPECT_EQ(r.url, QString::fromLatin1(c.url)) << c.what;
    }
}

// A stand-in PBX on 127.0.0.1: receives the SUBSCRIBE and answers it. The machine has one wired and one
// wireless interface and is called "myhost".
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        corelog::setSink([this](const QString& line) { log << line; });
        // The source reads the interfaces member at each call, so a test can change the machine's
        // interfaces halfway through.
        tools::setInterfaceSource([this] { return interfaces; });
        tools::setHostNameSource([] { return QStringLiteral("myhost"); });
        // Port 0 lets the system choose a free port; tests pass pbx.localPort() on as the
        // destination.
        ASSERT_TRUE(pbx.bind(QHostAddress::LocalHost, 0));
        // A free port for the listening side: the counter starts just below it.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
        firstPort = probe.localPort();
        // The probe must let go of the port before a Provisioner can bind it. With 40000 found
        // free, the counter is set to 39999 and the first wait listens on 40000.
        probe.close();
        Provisioner::resetPortCounter(firstPort - 1);
    }
    // The sink and the interface source point into this fixture and must not outlive it. The port
    // counter is shared as well, so it goes back to its default for later tests.
    void TearDown() override {
        corelog::setSink(nullptr);
        tools::setInterfaceSource(nullptr);
        tools::setHostNameSource(nullptr);
        Provisioner::resetPortCounter();
    }
    QByteArray receiveSubscribe() {
        // A datagram that is already queued is taken at once, because waiting would then be for a
        // further one. If nothing arrives in time the result is empty, which callers check for.
        if (!pbx.hasPendingDatagrams())
            pbx.waitForReadyRead(qp::test::msecs(qp::test::kStepBound));
        return pbx.receiveDatagram().data();
    }
    static QString headerOf(const QByteArray& request, const char* name) {
        // Takes the first match up to the carriage return. A header that is not there gives an
        // empty string, not an error.
        const QRegularExpression re(QStringLiteral("%1: ([^\r]*)").arg(QLatin1String(name)));
        return re.match(QString::fromUtf8(request)).captured(1);
    }
    // The URL is put into the XML unescaped, so a test must not pass one with an ampersand or a
    // quote: the reply would no longer parse. Filling all three values in one arg call keeps a
    // percent sequence in the URL from being taken for a placeholder.
    static QByteArray reply(const QString& callId, const QString& tag, const QString& url) {
        return QStringLiteral(
                   "SIP/2.0 200 OK\r\nFrom: <sip:x@H>;tag=%1\r\nCall-ID: %2\r\n\r\n"
                   "<ExecuteList>\r\n<ExecuteItem URI=\"%3\"/>\r\n</ExecuteList>\r\n")
            .arg(tag, callId, url)
            .toUtf8();
    }
    // The port is a parameter because every new wait listens on the next one: firstPort for the
    // first, firstPort + 1 for the second.
    void answer(const QString& callId, const QString& tag, const QString& url, int port) {
        pbx.writeDatagram(reply(callId, tag, url), QHostAddress::LocalHost, quint16(port));
    }
    // Returns when done holds or after ms, without saying which, so callers check the outcome
    // themselves. With a condition that should stay false it serves as a fixed wait.
    void pump(int ms, const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    FakeMainLoop clock;  // the 600 s time-outs wait on it
    // The wireless interface comes first on purpose: the discovery test expects 001122AABBCC, the
    // wired address, so picking the first entry would fail. The length 6 is given because the
    // addresses contain zero bytes, which would otherwise end them early.
    std::vector<tools::InterfaceRecord> interfaces{
        tools::InterfaceRecord::link(QStringLiteral("wlp2s0"), QByteArray("\x02\x00\x00\x00\x00\x01", 6)),
        tools::InterfaceRecord::link(QStringLiteral("enp0s31f6"), QByteArray("\x00\x11\x22\xaa\xbb\xcc", 6)),
        tools::InterfaceRecord::ipv4(QStringLiteral("enp0s31f6"), "127.0.0.1"),
    };
    QUdpSocket pbx;
    int firstPort = 0;
    QStringList log;
};

TEST_F(LoopbackTest, OnlyTheAnswerToOurRequestIsTaken) {
    QStringList found;
    // The callback gets the URL first and the server second; the entry puts the server in front.
    Provisioner prov([&](const QString& url, const QString& server) { found << server + u' ' + url; });
    prov.identity = goldenFields();
    prov.randomise = true;
    prov.destination = QHostAddress::LocalHost;
    prov.destinationPort = pbx.localPort();
    // Without a local address no wait starts. The refused attempt does not use up a port either,
    // since the next wait still gets firstPort.
    EXPECT_FALSE(prov.awaitProfile(QString()));
    ASSERT_TRUE(prov.awaitProfile(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(prov.port(), firstPort);

    const QByteArray request = receiveSubscribe();
    ASSERT_TRUE(request.startsWith("SUBSCRIBE sip:MAC%3a001122AABBCC@H SIP/2.0\r\n"));
    EXPECT_EQ(headerOf(request, "Contact"), QStringLiteral("<sip:127.0.0.1:%1>").arg(firstPort));
    // The answer must echo this request's own Call-ID and tag, so both are read from the datagram
    // and not from goldenFields.
    const QString callId = headerOf(request, "Call-ID");
    const QString tag = headerOf(request, "From").section(u"tag="_qs, 1);
    ASSERT_EQ(tag.size(), 8);

    // The tag is right and only the Call-ID is wrong. The pump runs its full 300 ms, after which
    // nothing may have been reported and the wait must still be open for the real answer.
    answer(u"1@127.0.0.1"_qs, tag, u"https://evil.example/x"_qs, firstPort);
    pump(300, [&] { return !found.isEmpty(); });
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(prov.isWaiting());

    answer(callId, tag, u"https://127.0.0.1/prov/001122AABBCC.qorconfig"_qs, firstPort);
    pump(5000, [&] { return !found.isEmpty(); });
    EXPECT_EQ(found, QStringList({"127.0.0.1 https://127.0.0.1/prov/001122AABBCC.qorconfig"}));
    EXPECT_FALSE(prov.isWaiting());

    // The next wait listens on the next port and says so in its request.
    ASSERT_TRUE(prov.awaitProfile(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(headerOf(receiveSubscribe(), "Via").section(u':', 1).section(u';', 0, 0),
              QString::number(firstPort + 1));
    prov.dispose();
}

TEST_F(LoopbackTest, TheWaitReArmsEveryTenMinutesUntilDisposed) {
    // No answer is sent in this test, so no callback is needed.
    Provisioner prov(nullptr);
    prov.identity = goldenFields();
    prov.destination = QHostAddress::LocalHost;
    prov.destinationPort = pbx.localPort();
    ASSERT_TRUE(prov.awaitProfile(QStringLiteral("127.0.0.1")));
    clock.advance(std::chrono::minutes(9));
    EXPECT_TRUE(log.filter(u"Rescheduled"_qs).isEmpty());
    // 9 and 21 minutes make 30, so this one step crosses the time-outs at 10, 20 and 30 minutes
    // and the log must hold three entries.
    clock.advance(std::chrono::minutes(21));
    EXPECT_EQ(log.filter(u"PNP: Rescheduled receival of data on port"_qs).size(), 3);
    EXPECT_TRUE(prov.isWaiting());
    prov.dispose();
    // Another 30 minutes would add three more entries if dispose had left a time-out armed.
    clock.advance(std::chrono::minutes(30));
    EXPECT_EQ(log.filter(u"Rescheduled"_qs).size(), 3);
}

TEST_F(LoopbackTest, ProvManagerAsksTheUserBeforeDownloading) {
    QTemporaryDir dir;
    FakeAccountsHost host;
    host.net.address = QStringLiteral("127.0.0.1");
    host.installDiscovered = false;
    SIPAccountsManager manager(&host, dir.path(), QString());
    manager.init();
    Provisioner* prov = manager.provManager()->provisioner();
    prov->identity = goldenFields();
    prov->destination = QHostAddress::LocalHost;
    prov->destinationPort = pbx.localPort();

    manager.startProvisioning();
    manager.startProvisioning();  // once until cancelled
    const QByteArray request = receiveSubscribe();
    ASSERT_FALSE(request.isEmpty());
    // The first request has been taken out of the socket, so a datagram still pending here would
    // mean that the second start had sent one too.
    EXPECT_FALSE(pbx.hasPendingDatagrams());
    answer(headerOf(request, "Call-ID"), headerOf(request, "From").section(u"tag="_qs, 1),
           u"https://127.0.0.1:1/p.qorconfig"_qs, firstPort);
    pump(5000, [&] { return !host.calls.isEmpty(); });
    // The confirmation is the only entry: after a no, nothing is downloaded, so no failure is
    // reported either.
    EXPECT_EQ(host.calls, QStringList({"confirm 127.0.0.1 https://127.0.0.1:1/p.qorconfig"}));
    EXPECT_TRUE(log.contains(u"PNP: the user declined the offered account"_qs));
    manager.stopProvisioning();
    EXPECT_FALSE(manager.provManager()->isLaunched());
}

// A download the user agreed to that fails is told to the user, naming the server.
TEST_F(LoopbackTest, AFailedDownloadAfterYesIsTold) {
    QTemporaryDir dir;
    FakeAccountsHost host;
    // installDiscovered keeps its default of true, so the fake says yes as soon as it is asked.
    host.net.address = QStringLiteral("127.0.0.1");
    SIPAccountsManager manager(&host, dir.path(), QString());
    manager.init();
    Provisioner* prov = manager.provManager()->provisioner();
    prov->identity = goldenFields();
    prov->destination = QHostAddress::LocalHost;
    prov->destinationPort = pbx.localPort();

    manager.startProvisioning();
    const QByteArray request = receiveSubscribe();
    ASSERT_FALSE(request.isEmpty());
    answer(headerOf(request, "Call-ID"), headerOf(request, "From").section(u"tag="_qs, 1),
           u"https://127.0.0.1:1/p.qorconfig"_qs, firstPort);  // nothing listens on port 1
    // Waits for the second entry, since the confirmation comes first and the failure only once the
    // connection attempt has ended.
    pump(10000, [&] { return host.calls.size() >= 2; });
    EXPECT_EQ(host.calls, QStringList({"confirm 127.0.0.1 https://127.0.0.1:1/p.qorconfig",
                                       "discoveredProfileFailed 127.0.0.1"}));
    manager.stopProvisioning();
}

TEST_F(LoopbackTest, DiscoveryNamesThisComputer) {
    QTemporaryDir dir;
    FakeAccountsHost host;
    host.net.address = QStringLiteral("127.0.0.1");
    host.agent = QStringLiteral("QorPhone for MAC 9.1");
    SIPAccountsManager manager(&host, dir.path(), QString());
    manager.init();
    // The identity is left alone here, unlike in the other tests, so the request shows what the
    // manager filled in: the wired hardware address, the host name from the fixture, the system
    // from QSysInfo and the user agent from the host.
    Provisioner* prov = manager.provManager()->provisioner();
    prov->destination = QHostAddress::LocalHost;
    prov->destinationPort = pbx.localPort();

    manager.startProvisioning();
    const QByteArray request = receiveSubscribe();
    EXPECT_TRUE(request.startsWith("SUBSCRIBE sip:MAC%3a001122AABBCC@pnp.qorphone.com SIP/2.0\r\n"))
        << request.toStdString();
    EXPECT_EQ(headerOf(request, "Event"), QStringLiteral("ua-profile;version=\"myhost / %1 %2\"")
                                              .arg(QSysInfo::productType(), QSysInfo::productVersion()));
    EXPECT_EQ(headerOf(request, "User-Agent"), u"QorPhone for MAC 9.1");
    // Needed before the second start below: while discovery is launched, a further start does
    // nothing, and the check would not reach the interface lookup.
    manager.stopProvisioning();

    // Without a hardware address no PBX could answer: nothing is sent, and a later start may try again.
    interfaces = {tools::InterfaceRecord::ipv4(QStringLiteral("lo"), "127.0.0.1")};
    manager.startProvisioning();
    EXPECT_FALSE(manager.provManager()->isLaunched());
    EXPECT_TRUE(log.contains(u"PNP: no hardware address found, discovery not started"_qs));
    // That nothing is sent can only be shown by waiting, so the test listens for a short quiet
    // window.
    EXPECT_FALSE(pbx.waitForReadyRead(qp::test::msecs(qp::test::kQuietWindow)));
}

TEST_F(LoopbackTest, AnswersThatAreNotTextOrNotHttpsAreRefused) {
    QStringList found;
    Provisioner prov([&](const QString& url, const QString&) { found << url; });
    prov.identity = goldenFields();
    prov.destination = QHostAddress::LocalHost;
    prov.destinationPort = pbx.localPort();
    ASSERT_TRUE(prov.awaitProfile(QStringLiteral("127.0.0.1")));
    const QByteArray request = receiveSubscribe();
    const QString callId = headerOf(request, "Call-ID");
    const QString tag = headerOf(request, "From").section(u"tag="_qs, 1);

    // Our own answer with a byte that is no UTF-8: ignored, the wait goes on.
    QByteArray broken = reply(callId, tag, u"https://127.0.0.1/a.qorconfig"_qs);
    // The byte 0xff cannot occur in UTF-8. It goes in after the opening ExecuteList tag; the
    // closing one is not followed by another tag and does not match. Call-ID and tag stay correct,
    // so the encoding is the only reason to ignore the reply.
    broken.replace("ExecuteList>\r\n<", "ExecuteList>\xff\r\n<");
    pbx.writeDatagram(broken, QHostAddress::LocalHost, quint16(firstPort));
    // Waiting for the log line proves that the datagram arrived, so the empty found below is a
    // refusal and not just a slow delivery.
    pump(2000, [&] { return !log.filter(u"PNP: Received response from host 127.0.0.1"_qs).isEmpty(); });
    EXPECT_EQ(log.filter(u"PNP: Received response from host 127.0.0.1"_qs).size(), 1);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(prov.isWaiting());

    // A plain-text link would carry the account's passwords in the clear: refused, and the wait ends.
    answer(callId, tag, u"http://127.0.0.1/a.qorconfig"_qs, firstPort);
    // Unlike the unreadable reply, this one is a valid answer to the request, so it ends the wait
    // even though its URL is refused.
    pump(2000, [&] { return !prov.isWaiting(); });
    EXPECT_FALSE(prov.isWaiting());
    EXPECT_TRUE(log.contains(u"PNP: provisioning URL refused, [http] is not https"_qs));

    // The refused answer closed the first wait, so a new one is needed. It listens on firstPort +
    // 1 and sends a new request, whose Call-ID and tag the next answer has to carry.
    ASSERT_TRUE(prov.awaitProfile(QStringLiteral("127.0.0.1")));
    const QByteArray again = receiveSubscribe();
    answer(headerOf(again, "Call-ID"), headerOf(again, "From").section(u"tag="_qs, 1),
           u"ftp://127.0.0.1/b.qorconfig"_qs, firstPort + 1);
    pump(2000, [&] { return !prov.isWaiting(); });
    EXPECT_TRUE(log.contains(u"PNP: provisioning URL refused, [ftp] is not https"_qs));
    // Covers both refused links: the callback must not have run for http or for ftp.
    EXPECT_TRUE(found.isEmpty());
}

}  // namespace
