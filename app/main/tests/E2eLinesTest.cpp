// The line bar of the running program, end to end under Xvfb with real clicks: two calls to SIPp far ends
// whose media the test plays itself (a tone each, and what the program sends kept), the first held, the
// lines switched with their buttons, the second ended; the held call stays on its amber button and comes
// back with a click, heard both ways. An incoming call rings on the free line beside the held one. The
// buttons' colours are read from the screen; the pictures go to screenshots/lines-held.png and
// lines-ringing.png.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

const QString kPbxFixture = QStringLiteral(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_pbx.json");
// The program's microphone, and the two far ends.
constexpr int kMicHz = 1000;
constexpr int kFirstHz = 440;
constexpr int kSecondHz = 700;

// What a line button shows, told by its fill's hue as the dark scheme paints it: grey idle, green open or
// connected, amber held, blue ringing.
enum class Look { Idle, Connected, Held, Ringing, Other };

const char* name(Look look) {
    switch (look) {
        case Look::Idle:
            return "idle";
        case Look::Connected:
            return "connected";
        case Look::Held:
            return "held";
        case Look::Ringing:
            return "ringing";
        default:
            return "other";
    }
}

Look lookOf(const QColor& c) {
    if (c.hsvSaturation() < 40)
        return c.value() > 40 && c.value() < 140 ? Look::Idle : Look::Other;
    const int hue = c.hsvHue();
    if (hue >= 35 && hue <= 60)
        return Look::Held;
    if (hue >= 90 && hue <= 150)
        return Look::Connected;
    if (hue >= 185 && hue <= 215)
        return Look::Ringing;
    return Look::Other;
}

// A far end of a call: SIPp answers and takes the holds, the test plays its tone.
struct FarEnd {
    explicit FarEnd(int hz) : media(hz) {}
    bool start() {
        if (!media.bind())
            return false;
        SippOptions o = sippScenario("call/uas_hold_any.xml", {{"rtp_port", std::to_string(media.port())}});
        o.runBound = qp::test::kProgramBound;  // the first call lasts the whole test
        return sip.start(o) && sip.waitListening();
    }
    // Once the program's offer arrived: the tone goes to the port it offered.
    bool playToOffer() {
        const QRegularExpressionMatch offer =
            QRegularExpression(QStringLiteral("INVITE sip:[\\s\\S]*?\\nm=audio (\\d+) "))
                .match(QString::fromStdString(sip.messages()));
        if (!offer.hasMatch())
            return false;
        media.sendTo(QHostAddress::LocalHost, quint16(offer.captured(1).toUInt()));
        return true;
    }
    e2e::RtpTonePeer media;
    SippPeer sip;
};

struct E2eLines : ::testing::Test {
    void SetUp() override {
        QString error;
        const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_TRUE(registrar.start(e2e::registrar()) && registrar.waitListening()) << registrar.errors();
        ASSERT_TRUE(api.state().load(kPbxFixture, &error)) << error.toStdString();
        ASSERT_TRUE(api.listen());
        ASSERT_TRUE(e2e::importAccount(phone, registrar.port(), api.baseUrl(), &error))
            << error.toStdString();
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), qp::test::kSessionBound))
            << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }
    std::string diagnostics() {
        return std::string(phone.running() ? "" : "\n--- the phone is not running ---") +
               "\n--- screen ---\n" + phone.screen().toStdString() + "\n--- log ---\n" +
               phone.log().right(8000).toStdString() + "\n--- first far end ---\n" + first.sip.messages() +
               "\n--- second far end ---\n" + second.sip.messages();
    }
    void type(const QString& text) {
        e2e::xdotool(x.display(),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), text});
    }
    void key(const QString& name) {
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        e2e::xdotool(x.display(), {QStringLiteral("key"), name});
    }
    QString lineStatus() { return e2e::probeItem(phone.screen(), QStringLiteral("displayLineStatus")).text; }
    bool waitForStatus(const QString& start, std::chrono::milliseconds timeout = qp::test::kSessionBound) {
        return e2e::waitUntil([&] { return lineStatus().startsWith(start); }, timeout);
    }
    // Types a SIP address into the display and presses Enter; true once the call is connected.
    bool call(const QString& target) {
        const e2e::ProbeItem number = e2e::probeItem(phone.screen(), QStringLiteral("displayNumber"));
        if (number.found)
            e2e::click(x.display(), number.x + number.width / 2, number.y + number.height / 2);
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        for (qsizetype i = 1; i <= target.size(); ++i) {
            type(target.mid(i - 1, 1));
            e2e::waitUntil(
                [&] {
                    return e2e::probeItem(phone.screen(), QStringLiteral("displayNumber")).text ==
                           target.left(i);
                },
                qp::test::kStepBound);
        }
        key(QStringLiteral("Return"));
        return waitForStatus(QStringLiteral("Connected"));
    }
    // The in-call panel's button above its caption.
    bool clickPanelButton(const QString& caption) {
        return e2e::waitUntil(
            [&] {
                const e2e::ProbeItem b =
                    e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), caption);
                return b.found && e2e::click(x.display(), b.x + b.width / 2, b.y - 40);
            },
            qp::test::kStepBound);
    }
    e2e::ProbeItem lineButton(int number) {
        return e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"),
                              QStringLiteral("Line %1").arg(number));
    }
    bool clickLine(int number) {
        return e2e::waitUntil(
            [&] {
                const e2e::ProbeItem b = lineButton(number);
                return b.found && e2e::click(x.display(), b.x + b.width / 2, b.y + b.height / 2);
            },
            qp::test::kStepBound);
    }
    // The looks of the five buttons on the screen now, the pointer away from them (hovering lightens one).
    std::vector<Look> looks() {
        e2e::xdotool(x.display(), {QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
        const QString path = scratch.filePath(QStringLiteral("now.png"));
        QString error;
        std::vector<Look> out;
        if (!x.screenshot(path, &error))
            return out;
        const QImage screen(path);
        const QString probe = phone.screen();
        for (int i = 1; i <= 5; ++i) {
            const e2e::ProbeItem b =
                e2e::probeText(probe, QStringLiteral("FancyLabel"), QStringLiteral("Line %1").arg(i));
            // The caption spans the button; its left end is the button's fill.
            out.push_back(b.found ? lookOf(screen.pixelColor(b.x + 4, b.y + b.height / 2)) : Look::Other);
        }
        return out;
    }
    // Waits until the buttons show `expected` (the lines not named idle).
    bool buttonsShow(const std::map<int, Look>& expected, std::string* seen) {
        return e2e::waitUntil(
            [&] {
                const std::vector<Look> now = looks();
                seen->clear();
                bool all = now.size() == 5;
                for (size_t i = 0; i < now.size(); ++i) {
                    const auto it = expected.find(int(i) + 1);
                    const Look want = it == expected.end() ? Look::Idle : it->second;
                    *seen += std::string(i ? ", " : "") + name(now[i]);
                    all = all && now[i] == want;
                }
                return all;
            },
            qp::test::kStepBound);
    }
    void shoot(const QString& name) {
        QString error;
        EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/%1.png").arg(name), &error,
                                 e2e::windowGeometry(x.display(), window)))
            << error.toStdString();
    }
    // The share of the last two seconds the far end received that is the program's microphone.
    bool farHearsMicrophone(FarEnd& far) {
        far.media.clearReceived();
        return e2e::waitUntil([&] { return far.media.received().size() >= 2 * 8000 * 2; },
                              qp::test::kStepBound) &&
               e2e::toneShare(far.media.received(), kMicHz) > 0.5;
    }

    qp::test::PrivatePulse pulse;
    e2e::XServer x;
    SippPeer registrar;
    fakepbx::FakePbx api;
    e2e::Phone phone;
    QString window;
    FarEnd first{kFirstHz}, second{kSecondHz};
    QTemporaryDir scratch;  // the screen as the button looks are read from it
};

TEST_F(E2eLines, HeldCallStaysOnItsLineAndComesBackWithAClick) {
    ASSERT_TRUE(first.start()) << first.sip.errors();
    ASSERT_TRUE(second.start()) << second.sip.errors();
    std::string seen;
    double share = 0;

    // The first call, on line 1.
    ASSERT_TRUE(call(QStringLiteral("sip:301@127.0.0.1:%1").arg(first.sip.port()))) << diagnostics();
    ASSERT_TRUE(first.playToOffer()) << first.sip.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}}, &seen)) << seen;
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, qp::test::kStepBound, &share)) << share << diagnostics();

    // Held from the in-call panel; a click on line 2 opens it beside the held call, and the second call
    // goes out there.
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Hold"))) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("On hold"), qp::test::kSessionBound)) << diagnostics();
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();
    ASSERT_TRUE(call(QStringLiteral("sip:302@127.0.0.1:%1").arg(second.sip.port()))) << diagnostics();
    ASSERT_TRUE(second.playToOffer()) << second.sip.messages();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kSecondHz, qp::test::kStepBound, &share)) << share << diagnostics();

    // The buttons switch between the calls: the one left goes on hold, the one clicked comes back.
    ASSERT_TRUE(clickLine(1)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}, {2, Look::Held}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, qp::test::kStepBound, &share)) << share << diagnostics();
    ASSERT_TRUE(clickLine(2)) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}, {2, Look::Connected}}, &seen)) << seen << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();

    // The second call ends; the first stays held, on its amber button.
    key(QStringLiteral("Escape"));
    EXPECT_EQ(second.sip.wait(qp::test::kSessionBound), 0) << second.sip.errors() << second.sip.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();
    // Its tooltip names the call held there.
    EXPECT_TRUE(phone.waitForScreen(QStringLiteral("]: 301 On hold"), qp::test::kStepBound)) << diagnostics();
    shoot(QStringLiteral("lines-held"));

    // A caller rings on the free line beside the held call, then gives up.
    static const QRegularExpression contact(QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
    const QRegularExpressionMatch at = contact.match(QString::fromStdString(registrar.messages()));
    ASSERT_TRUE(at.hasMatch()) << registrar.messages();
    SippPeer caller;
    SippOptions in = sippScenario(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour_caller.xml");
    in.remote = "127.0.0.1:" + at.captured(1).toStdString();
    ASSERT_TRUE(caller.start(in)) << caller.errors();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}, {2, Look::Ringing}}, &seen)) << seen << diagnostics();
    shoot(QStringLiteral("lines-ringing"));
    EXPECT_EQ(caller.wait(qp::test::kSessionBound), 0) << caller.errors() << caller.messages();
    EXPECT_TRUE(buttonsShow({{1, Look::Held}}, &seen)) << seen << diagnostics();

    // A click on line 1 brings the first call back, heard both ways.
    ASSERT_TRUE(clickLine(1)) << diagnostics();
    ASSERT_TRUE(waitForStatus(QStringLiteral("Connected"))) << diagnostics();
    EXPECT_TRUE(buttonsShow({{1, Look::Connected}}, &seen)) << seen << diagnostics();
    EXPECT_TRUE(e2e::speakerPlays(pulse, kFirstHz, qp::test::kStepBound, &share)) << share << diagnostics();
    EXPECT_TRUE(farHearsMicrophone(first)) << diagnostics();

    key(QStringLiteral("Escape"));
    EXPECT_EQ(first.sip.wait(qp::test::kSessionBound), 0) << first.sip.errors() << first.sip.messages();
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
