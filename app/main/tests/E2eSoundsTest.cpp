// The sounds of an outgoing call at the program's speaker, end to end: the running program under Xvfb
// dials SIPp, which rings without early media (a plain 180, a bodiless 183, a 183 holding only ISUP); the
// ring-back must be heard within half a second of the ring, dated by SIPp's message log and the recording of
// the speaker's monitor, and must stop when the user gives up (CANCEL). A 200 that answers nothing of the
// offer ends the call (ACK, then BYE) with a notice on the display.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <filesystem>
#include <memory>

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
using Clock = e2e::SpeakerLevel::Clock;

namespace {

// The ring-back's cadence is 400 ms on, 200 off, 400 on, 2 s off: a quiet stretch this long is no pause.
constexpr auto kCadence = 3200ms;
// Sound the sink took before a stop may still come out of its monitor after it.
constexpr auto kSinkLatency = 300ms;

struct E2eSounds : ::testing::Test {
    void SetUp() override {
        QString error;
        const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone());
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(speaker.start(pulse));
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(e2e::serveAccount(phone, registrar, api));
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), bound(30s)))
            << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }
    void TearDown() override { phone.stopServing(); }
    std::string diagnostics() {
        return phone.diagnostics(8000) + "\n--- gateway ---\n" + gateway->messages() + gateway->errors();
    }
    void key(const QString& name) {
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        e2e::xdotool(x.display(), {QStringLiteral("key"), name});
    }
    void dial() {
        e2e::typeNumber(x.display(), phone, window,
                        QStringLiteral("sip:301@127.0.0.1:%1").arg(gateway->port()));
        key(QStringLiteral("Return"));
    }
    // When SIPp logged the message that starts with `start`, once it has: its log heads each message with
    // the local date and time, to the microsecond.
    std::optional<Clock::time_point> loggedAt(const QString& start) {
        std::optional<Clock::time_point> at;
        e2e::waitUntil(
            [&] {
                static const QRegularExpression entry(
                    QStringLiteral("-{10,} (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})\\s*\\n"
                                   "[^\\n]*message (?:sent|received)[^\\n]*\\n\\s*([^\\n]*)"));
                for (auto it = entry.globalMatch(QString::fromStdString(gateway->messages()));
                     it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    const QDateTime when =
                        QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    if (m.captured(3).startsWith(start) && when.isValid()) {
                        at = Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()) +
                                               std::chrono::microseconds(m.captured(2).toLongLong()));
                        return true;
                    }
                }
                return false;
            },
            bound(20s));
        return at;
    }

    qp::test::PrivatePulse pulse;
    e2e::SpeakerLevel speaker;
    e2e::XServer x;
    SippPeer registrar;
    std::unique_ptr<SippPeer> gateway = std::make_unique<SippPeer>();  // one per call
    fakepbx::FakePbx api;
    e2e::Phone phone;
    QString window;
};

// The ring-back of a call that rings without early media: heard within half a second of the ring, quiet
// once the user hangs up (CANCEL). One program, one call per case.
TEST_F(E2eSounds, RingBackIsHeardWhileRingingAndStopsAtTheCancel) {
    TempDir dir;
    for (const char* sub : {"/180/call", "/183/call"})
        std::filesystem::create_directories(dir.path() + sub);
    const struct Case {
        const char* what;
        std::string scenario;
        const char* provisional;  // how SIPp's log shows the ring
    } cases[] = {
        {"a plain 180",
         instantiateScenario("call/uas_ring_until_cancel.xml.in", dir.path() + "/180",
                             {{"PROVISIONAL", "180 Ringing"}}),
         "SIP/2.0 180 Ringing"},
        {"a bodiless 183",
         instantiateScenario("call/uas_ring_until_cancel.xml.in", dir.path() + "/183",
                             {{"PROVISIONAL", "183 Session Progress"}}),
         "SIP/2.0 183 Session Progress"},
        {"a 183 holding only ISUP", "call/uas_isup_early.xml", "SIP/2.0 183 Session Progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gateway = std::make_unique<SippPeer>();
        ASSERT_TRUE(gateway->start(sippScenario(c.scenario)) && gateway->waitListening())
            << gateway->errors();
        dial();
        const auto rang = loggedAt(QString::fromLatin1(c.provisional));
        ASSERT_TRUE(rang) << diagnostics();
        const auto heard = speaker.waitLoud(*rang, bound(10s));
        ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(*rang) << diagnostics();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang);
        printf("%s: ring-back heard %lld ms after the ring\n", c.what, static_cast<long long>(after.count()));
        EXPECT_LE(after, bound(500ms)) << diagnostics();

        key(QStringLiteral("Escape"));
        const auto cancelled = loggedAt(QStringLiteral("CANCEL sip:"));
        ASSERT_TRUE(cancelled) << diagnostics();
        EXPECT_TRUE(speaker.quietOver(*cancelled + kSinkLatency, kCadence, bound(20s)))
            << "loudest " << speaker.loudestSince(*cancelled + kSinkLatency) << diagnostics();
        EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(20s)))
            << diagnostics();
    }
}

// A 200 that carries no answer to the program's offer (no body, or an ISUP part alone) ends the call with
// ACK and BYE (SIPp's scenario passes only so) and says why on the display. (The speaker then plays the
// failed call's tone.)
TEST_F(E2eSounds, AnswerWithoutDescriptionEndsTheCallWithANotice) {
    for (const char* scenario : {"uas_bodiless_answer.xml", "uas_isup_answer.xml"}) {
        SCOPED_TRACE(scenario);
        gateway = std::make_unique<SippPeer>();
        ASSERT_TRUE(gateway->start(sippScenario(std::string("call/") + scenario)) && gateway->waitListening())
            << gateway->errors();
        dial();
        EXPECT_EQ(gateway->wait(bound(20s)), 0) << "no ACK and BYE" << diagnostics();
        EXPECT_TRUE(phone.waitForScreen(QStringLiteral("No media description in the answer"), bound(20s)))
            << diagnostics();
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(30s)))
            << diagnostics();
    }
}

}  // namespace
