// What the line bar's end-to-end tests share: the program under Xvfb in either colour scheme, registered
// with SIPp as the PBX's registrar, a private PulseAudio with a tone as the microphone, SIPp far ends whose
// media the test plays itself, a caller from outside, and the line buttons' looks read from the screen.
// Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/core/ColourContrast.h"
#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2eServedAccount.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

namespace e2e_lines {

using namespace std::chrono_literals;
using qp::stack::test::SippOptions;
using qp::stack::test::SippPeer;
using qp::stack::test::sippScenario;

// The program's microphone, and the two far ends.
constexpr int kMicHz = 1000;
constexpr int kFirstHz = 440;
constexpr int kSecondHz = 700;

// What a line button shows, told by its fill's hue as both schemes paint it: grey or white idle, green open
// or connected, amber held, blue ringing, red failed; besides, a ringing line's fill is banded, a line with
// a call (open or held) framed, a failed one crossed, a free one plain.
enum class Look { Idle, Connected, Held, Ringing, Failed, Other };

inline const char* name(Look look) {
    switch (look) {
        case Look::Idle:
            return "idle";
        case Look::Connected:
            return "connected";
        case Look::Held:
            return "held";
        case Look::Ringing:
            return "ringing";
        case Look::Failed:
            return "failed";
        default:
            return "other";
    }
}

inline Look lookOf(const QColor& c) {
    if (c.hsvSaturation() < 40)
        return c.value() > 40 ? Look::Idle : Look::Other;
    const int hue = c.hsvHue();
    if (hue <= 15 || hue >= 345)
        return Look::Failed;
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
    // SIPp runs `scenario` with `keys` and the test's media port as rtp_port.
    bool start(const std::string& scenario = "call/uas_hold_any.xml",
               std::vector<std::pair<std::string, std::string>> keys = {}) {
        if (!media.bind())
            return false;
        keys.emplace_back("rtp_port", std::to_string(media.port()));
        SippOptions o = sippScenario(scenario, std::move(keys));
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
    void SetUp() override { start(0); }
    // The peers, then the program in the colour scheme `theme`, registered.
    void start(int theme) {
        QString error;
        const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone(kMicHz));
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(e2e::serveAccount(phone, registrar, api));
        if (theme != 0) {
            ASSERT_TRUE(phone.writeTheme(theme));
        }
        ASSERT_NO_FATAL_FAILURE(
            e2e::startRegistered(phone, x.display(), &window, [this] { return diagnostics(); }));
    }
    std::string diagnostics() {
        return phone.diagnostics(8000) + "\n--- registrar" + (registrar.running() ? "" : ", ended") +
               " ---\n" + registrar.messages() + registrar.errors() + "\n--- first far end ---\n" +
               first.sip.messages() + "\n--- second far end ---\n" + second.sip.messages();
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
        e2e::typeNumber(x.display(), phone, window, target);
        key(QStringLiteral("Return"));
        return waitForStatus(QStringLiteral("Connected"));
    }
    // The in-call panel's button above its caption.
    bool clickPanelButton(const QString& caption) {
        return e2e::clickPanelButton(x.display(), phone, caption);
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
    struct Shown {
        Look look = Look::Other;
        bool banded = false;
        bool framed = false;
        bool crossed = false;
        QColor fill;
        // The cue besides the fill's colour: 0 none, 1 a frame, 2 bands, 3 a cross.
        int cue() const { return crossed ? 3 : banded ? 2 : framed ? 1 : 0; }
    };
    // The looks of the five buttons on the screen now (the pointer kept away from them: hovering lightens
    // one). Cheap enough to ask many times a second: a look that lasts seconds is not missed between two
    // asks.
    std::vector<Shown> looks() {
        QString error;
        std::vector<Shown> out;
        const QImage screen = x.frame(&error);
        if (screen.isNull())
            return out;
        const QString probe = phone.screen();
        for (int i = 1; i <= 5; ++i) {
            const e2e::ProbeItem b =
                e2e::probeText(probe, QStringLiteral("FancyLabel"), QStringLiteral("Line %1").arg(i));
            Shown shown;
            if (b.found) {
                // The caption spans the button; its left end is the button's fill, and the fill shows
                // without glyphs just above it: banded when three or more runs of another shade (1.5:1
                // off the fill) cross that row, crossed when two do, mirrored about the button's middle.
                const int middle = b.y + b.height / 2;
                shown.fill = screen.pixelColor(b.x + 4, middle);
                shown.look = lookOf(shown.fill);
                // Framed: the fill's two outer columns on either side stand out from it at 3:1.
                shown.framed =
                    colour::contrast(screen.pixelColor(b.x + 2, middle), shown.fill) >= 3.0 &&
                    colour::contrast(screen.pixelColor(b.x + b.width - 5, middle), shown.fill) >= 3.0;
                std::vector<double> runs;  // their middles
                int from = -1;
                for (int px = b.x + 3; px <= b.x + b.width - 5; ++px) {
                    const bool off = px < b.x + b.width - 5 &&
                                     colour::contrast(screen.pixelColor(px, b.y - 3), shown.fill) >= 1.5;
                    if (off && from < 0)
                        from = px;
                    if (!off && from >= 0) {
                        runs.push_back((from + px - 1) / 2.0);
                        from = -1;
                    }
                }
                const double centre = b.x + (b.width - 2) / 2.0;
                shown.banded = runs.size() >= 3;
                shown.crossed = runs.size() == 2 && std::abs(runs[0] + runs[1] - 2 * centre) <= 4;
            }
            out.push_back(shown);
        }
        lastScreen = screen;
        return out;
    }
    // Waits until the buttons show `expected` (the lines not named idle), only the ringing ones banded, only
    // the open and held ones framed and only the failed ones crossed; notes each look's fill and cue as
    // shown. `seen` gets each row of looks the wait saw, in turn.
    bool buttonsShow(const std::map<int, Look>& expected, std::string* seen) {
        seen->clear();
        std::string last;
        e2e::xdotool(x.display(), {QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
        return e2e::waitUntil(
            [&] {
                const std::vector<Shown> now = looks();
                std::string row;
                bool all = now.size() == 5;
                for (size_t i = 0; i < now.size(); ++i) {
                    const auto it = expected.find(int(i) + 1);
                    const Look want = it == expected.end() ? Look::Idle : it->second;
                    row += std::string(i ? ", " : "") + name(now[i].look) + (now[i].banded ? " banded" : "") +
                           (now[i].framed ? " framed" : "") + (now[i].crossed ? " crossed" : "");
                    all = all && now[i].look == want && now[i].banded == (want == Look::Ringing) &&
                          now[i].framed == (want == Look::Connected || want == Look::Held) &&
                          now[i].crossed == (want == Look::Failed);
                }
                if (row != last)
                    *seen += (seen->empty() ? "" : "; then ") + row;
                last = row;
                if (all)
                    for (const Shown& s : now)
                        shownLooks[s.look] = s;
                return all;
            },
            qp::test::kStepBound);
    }
    // Every two looks seen are told apart without hue: by a cue one has and the other lacks (bands, a frame),
    // or, with the same cue, by fills at least 3:1 apart in lightness (what a fill alone needs to carry
    // meaning). Empty when they all are; else the pairs that are not, with their figures.
    std::string lookalikes() const {
        std::string out;
        for (auto a = shownLooks.begin(); a != shownLooks.end(); ++a)
            for (auto b = std::next(a); b != shownLooks.end(); ++b) {
                const double ratio = colour::contrast(a->second.fill, b->second.fill);
                if (a->second.cue() == b->second.cue() && ratio < 3.0)
                    out += std::string(name(a->first)) + " and " + name(b->first) + ": " +
                           a->second.fill.name().toStdString() + " and " +
                           b->second.fill.name().toStdString() + ", " + std::to_string(ratio) + ":1; ";
            }
        return out;
    }
    void shoot(const QString& name) {
        QString error;
        EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/%1.png").arg(name), &error,
                                 e2e::windowGeometry(x.display(), window)))
            << error.toStdString();
    }
    // The window as the last looks were read from the screen, for a look that does not stay.
    void shootLastRead(const QString& name) {
        EXPECT_TRUE(lastScreen.copy(e2e::windowGeometry(x.display(), window))
                        .save(QStringLiteral(QP_SCREENSHOT_DIR "/%1.png").arg(name)));
    }
    // A caller from outside calls the contact the program registered, lets it ring six seconds and gives up.
    bool ring(SippPeer& caller) {
        static const QRegularExpression contact(
            QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
        const QRegularExpressionMatch at = contact.match(QString::fromStdString(registrar.messages()));
        if (!at.hasMatch())
            return false;
        SippOptions in = sippScenario(QP_SOURCE_DIR "/app/main/tests/fixtures/e2e_tour_caller.xml");
        in.remote = "127.0.0.1:" + at.captured(1).toStdString();
        return caller.start(in);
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
    std::map<Look, Shown> shownLooks;  // each look as last seen
    QTemporaryDir scratch;             // scenario files a test writes
    QImage lastScreen;                 // the screen the looks were last read from
};

}  // namespace e2e_lines
