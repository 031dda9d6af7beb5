// A gateway's answers in multipart bodies, end to end: the running program under Xvfb calls SIPp (or is
// called by it), and SIPp puts the answer to the program's offer beside an ISUP message in multipart/mixed:
// in the 200, in a 183 of early media, in the ACK of a call that came without an offer, in the 200 of a
// re-INVITE that moves the media. The far end's media are the test's own (a tone to the port the program
// offered, and what the program sends kept): in each call the program's speaker must play the far end's
// tone and the far end must hear the program's microphone.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2eServedAccount.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;
using qp::test::bound;

namespace {

constexpr int kMicHz = 1000;  // the program's microphone
constexpr int kFarHz = 440;   // the gateway's side

struct E2eMultipart : ::testing::Test {
    void SetUp() override {
        QString error;
        const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(far.bind());
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(e2e::serveAccount(phone, registrar, api));
        ASSERT_NO_FATAL_FAILURE(
            e2e::startRegistered(phone, x.display(), &window, [this] { return diagnostics(); }));
    }
    std::string diagnostics() {
        return phone.diagnostics(8000) + "\n--- gateway ---\n" + gateway.messages() + gateway.errors();
    }
    // The scenario's keys: the far end's media port, and a port where nothing listens.
    SippOptions scenario(const char* name) {
        uint16_t dead = freePort();
        while (dead == far.port()) {
            dead = freePort();
        }
        return sippScenario(std::string("call/") + name,
                            {{"rtp_port", std::to_string(far.port())}, {"dead_port", std::to_string(dead)}});
    }
    void key(const QString& name) {
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        e2e::xdotool(x.display(), {QStringLiteral("key"), name});
    }
    QString lineStatus() { return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus")).text; }
    bool waitForStatus(const QString& start) {
        return e2e::waitUntil([&] { return lineStatus().startsWith(start); }, bound(20s));
    }
    // Types a SIP address into the display and presses Enter.
    void dial(const QString& target) {
        e2e::typeNumber(x.display(), phone, window, target);
        key(QStringLiteral("Return"));
    }
    QString gatewayAddress() const { return QStringLiteral("sip:301@127.0.0.1:%1").arg(gateway.port()); }
    bool clickPanelButton(const QString& caption) {
        return e2e::clickPanelButton(x.display(), phone, caption);
    }
    // The far end's tone goes to the audio port of the program's description in the first message of SIPp's
    // log that starts with `message` (the INVITE it received, or the 200 it received).
    bool playToProgram(const QString& message) {
        const QRegularExpressionMatch offer =
            QRegularExpression(message + QStringLiteral("[\\s\\S]*?\\nm=audio (\\d+) "))
                .match(QString::fromStdString(gateway.messages()));
        if (!offer.hasMatch())
            return false;
        far.sendTo(QHostAddress::LocalHost, quint16(offer.captured(1).toUInt()));
        return true;
    }
    // The program sends to the answer's port before the far end sends anything (a stream that follows where
    // its packets come from would hide an answer left unread); then the far end's tone goes to the port the
    // program offered in `offerIn` (see playToProgram), the program's speaker plays it, and the far end hears
    // the program's microphone (two seconds of it, mostly its tone).
    void expectAudioBothWays(const char* what, const QString& offerIn) {
        ASSERT_EQ(far.packetsSent(), 0);
        ASSERT_TRUE(e2e::waitUntil([&] { return far.packetsReceived() > 0; }, bound(10s)))
            << what << ": nothing reached the answer's port" << diagnostics();
        ASSERT_TRUE(e2e::waitUntil([&] { return playToProgram(offerIn); }, bound(10s))) << gateway.messages();
        double share = 0;
        EXPECT_TRUE(e2e::speakerPlays(pulse, kFarHz, bound(10s), &share))
            << what << ": " << share << diagnostics();
        far.clearReceived();
        EXPECT_TRUE(e2e::waitUntil([&] { return far.received().size() >= 2 * 8000 * 2; }, bound(10s)))
            << what << ": " << far.received().size() / 16 << " ms received" << diagnostics();
        EXPECT_GT(e2e::toneShare(far.received(), kMicHz), 0.5) << what << diagnostics();
        // The figures of the call, for the record.
        printf("%s: %d RTP packets to the program, %d from it\n", what, far.packetsSent(),
               far.packetsReceived());
    }

    qp::test::PrivatePulse pulse;
    e2e::RtpTonePeer far{kFarHz};
    e2e::XServer x;
    SippPeer registrar;
    SippPeer gateway;
    fakepbx::FakePbx api;
    e2e::Phone phone;
    QString window;
};

// The 200 answers in multipart: the call connects (it stayed "Dialing" when the answer went unread) and
// the media go to the answer's port.
TEST_F(E2eMultipart, AnswerIn200) {
    ASSERT_TRUE(gateway.start(scenario("uas_multipart_answer.xml")) && gateway.waitListening())
        << gateway.errors();
    dial(gatewayAddress());
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    expectAudioBothWays("200", QStringLiteral("INVITE sip:301@"));
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway.wait(bound(20s)), 0) << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// Early media answered in a 183 in multipart: heard before any answer, both ways; the call is given up
// (CANCEL) without ever being answered.
TEST_F(E2eMultipart, EarlyMediaIn183) {
    ASSERT_TRUE(gateway.start(scenario("uas_multipart_early.xml")) && gateway.waitListening())
        << gateway.errors();
    dial(gatewayAddress());
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return gateway.messages().find("SIP/2.0 183 Session Progress") != std::string::npos; },
        bound(20s)))
        << diagnostics();
    expectAudioBothWays("183", QStringLiteral("INVITE sip:301@"));
    EXPECT_FALSE(lineStatus().startsWith(QStringLiteral("Connected"))) << diagnostics();
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway.wait(bound(20s)), 0) << diagnostics();
    EXPECT_NE(gateway.messages().find("CANCEL sip:"), std::string::npos) << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// A call without an offer: the user picks it up, the program offers in its 200, the ACK answers in
// multipart (the call stayed without sound when that answer went unread).
TEST_F(E2eMultipart, AnswerInAck) {
    static const QRegularExpression contact(QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch at = contact.match(QString::fromStdString(registrar.messages()));
    ASSERT_TRUE(at.hasMatch()) << registrar.messages();
    SippOptions in = scenario("uac_offerless_multipart_ack.xml");
    in.remote = "127.0.0.1:" + at.captured(1).toStdString();
    ASSERT_TRUE(gateway.start(in)) << gateway.errors();
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: VCECall: ringing"), bound(15s))) << diagnostics();
    ASSERT_TRUE(e2e::clickPickUp(x.display(), phone)) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    expectAudioBothWays("ACK", QStringLiteral("SIP/2.0 200 OK"));
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway.wait(bound(20s)), 0) << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// The first answer sends the media where nothing listens; the hold's and the retrieve's re-INVITEs are
// answered in multipart with the far end's port, where the sound then flows both ways.
TEST_F(E2eMultipart, ReinviteAnswerMovesTheMedia) {
    ASSERT_TRUE(gateway.start(scenario("uas_multipart_reinvite.xml")) && gateway.waitListening())
        << gateway.errors();
    dial(gatewayAddress());
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Hold"))) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("On hold"))) << diagnostics();
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Resume"))) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    expectAudioBothWays("re-INVITE", QStringLiteral("INVITE sip:301@"));
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway.wait(bound(20s)), 0) << diagnostics();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
