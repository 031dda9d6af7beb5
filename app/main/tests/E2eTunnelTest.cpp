// QorPhone end to end through the tunnel: the account of a provisioning file with the tunnel on (its
// tunnel password enciphered with the default keys) logs in to the fake tunnel server on loopback, which
// relays SIP to SIPp as the PBX behind it. The program registers through the tunnel and places a call
// typed on the keyboard that SIPp answers; the assertions look at what the tunnel server and SIPp
// received and at what the window shows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <QString>

#include "app/main/tests/E2eHarness.h"
#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"
#include "testing/faketunnel/FakeTunnelServer.h"

namespace qp::stack::test {
// The messages SIPp received, in order (SippPeer.cpp; declared with the stack's test helpers).
std::vector<std::string> receivedMessages(const std::string& log);
}  // namespace qp::stack::test

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

const QString kFixture = QStringLiteral(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tunnel.qorconfig");

// What the fixture's tunnel password deciphers to.
constexpr const char* kTunnelPassword = "tunnel-pw";

int countStarting(const std::vector<std::string>& messages, const std::string& start) {
    int n = 0;
    for (const std::string& m : messages)
        n += m.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

struct E2eTunnel : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        // The PBX: registrar for extension 101 (password "s3cret") that answers calls.
        SippOptions o =
            sippScenario("engine_tunnel_pbx.xml",
                         {{"nonce", pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f")},
                          {"user", "101"},
                          {"password", "s3cret"},
                          {"ua", "QorPBX 14.2.0"}});
        o.calls = 8;
        ASSERT_TRUE(pbx.start(o) && pbx.waitListening()) << pbx.errors();
        faketunnel::Options t;
        t.password = kTunnelPassword;
        t.autoContext = true;  // the call's stream is compressed after its first packet
        t.sipPeer.sin_family = AF_INET;
        t.sipPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        t.sipPeer.sin_port = htons(pbx.port());
        server = std::make_unique<faketunnel::FakeTunnelServer>(t);
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(phone.importProfile(
            kFixture,
            {{QStringLiteral("SIP_PORT"), QString::number(pbx.port())},
             {QStringLiteral("TUNNEL_PORT"), QString::number(server->port())},
             {QStringLiteral("API_URL"), QStringLiteral("http://127.0.0.1:%1").arg(freePort())}},
            &error))
            << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    }
    std::string diagnostics() {
        std::string tunnel;
        for (const std::string& line : server->log())
            tunnel += line + "\n";
        return "\n--- log ---\n" + phone.log().toStdString() + "\n--- output ---\n" +
               phone.output().toStdString() + "\n--- tunnel server ---\n" + tunnel + "\n--- SIPp ---\n" +
               pbx.messages();
    }

    e2e::XServer x;
    SippPeer pbx;
    std::unique_ptr<faketunnel::FakeTunnelServer> server;
    e2e::Phone phone;
};

TEST_F(E2eTunnel, RegistersAndCallsThroughTheTunnel) {
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
        << diagnostics();
    // The program logged in to the tunnel with the deciphered password, and its REGISTERs (the challenged
    // one and the answer) reached the registrar through it.
    ASSERT_EQ(server->logins().size(), 1u) << diagnostics();
    EXPECT_EQ(server->logins()[0].hash, server->expectedHash()) << "the tunnel password was deciphered";
    EXPECT_EQ(countStarting(server->sipMessages(), "REGISTER "), 2) << diagnostics();
    EXPECT_EQ(countStarting(receivedMessages(pbx.messages()), "REGISTER "), 2) << pbx.messages();
    EXPECT_FALSE(phone.log().contains(QLatin1String(kTunnelPassword)));
    EXPECT_FALSE(phone.sipLog().contains(QLatin1String(kTunnelPassword)));
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound))
        << phone.screen().toStdString();

    // Dial 300 on the keyboard.
    const QString window = e2e::visibleWindow(x.display(), phone.pid());
    ASSERT_FALSE(window.isEmpty()) << diagnostics();
    const e2e::ProbeItem number = e2e::probeItem(phone.screen(), QStringLiteral("displayNumber"));
    if (number.found)
        e2e::click(x.display(), number.x + number.width / 2, number.y + number.height / 2);
    e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    e2e::xdotool(x.display(), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                               QStringLiteral("300")});
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("300"), qp::test::kStepBound))
        << phone.screen().toStdString();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Return")});

    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("Connected"), qp::test::kSessionBound))
        << phone.screen().toStdString() << diagnostics();
    EXPECT_TRUE(e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus"))
                    .text.startsWith(QStringLiteral("Connected")))
        << phone.screen().toStdString();
    QString error;
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/tunnel-connected.png"), &error,
                             e2e::windowGeometry(x.display(), window)))
        << error.toStdString();
    // The INVITE and its ACK went through the tunnel; the offer names plain RTP.
    std::string invite;
    for (const std::string& m : server->sipMessages())
        if (m.rfind("INVITE ", 0) == 0)
            invite = m;
    EXPECT_NE(invite.find("INVITE sip:300@"), std::string::npos) << diagnostics();
    EXPECT_NE(invite.find("RTP/AVP"), std::string::npos) << invite;
    EXPECT_TRUE(e2e::waitUntil([&] { return countStarting(server->sipMessages(), "ACK ") == 1; },
                               qp::test::kStepBound))
        << diagnostics();
    EXPECT_EQ(countStarting(receivedMessages(pbx.messages()), "INVITE "), 1) << pbx.messages();
    // The call's RTP reaches the server through the tunnel, compressed once the server sent its context.
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            for (const faketunnel::DecodedRtp& r : server->rtp())
                if (r.kind != 0 && r.packet.size() >= 12)
                    return true;
            return false;
        },
        qp::test::kStepBound))
        << "compressed RTP through the tunnel" << diagnostics();

    // Escape ends the call: the BYE goes through the tunnel and SIPp takes it.
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(e2e::waitUntil([&] { return countStarting(server->sipMessages(), "BYE ") == 1; },
                               qp::test::kSessionBound))
        << diagnostics();
    EXPECT_TRUE(e2e::waitUntil([&] { return countStarting(receivedMessages(pbx.messages()), "BYE ") == 1; },
                               qp::test::kStepBound))
        << pbx.messages();
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("Ready"), qp::test::kSessionBound))
        << phone.screen().toStdString();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
