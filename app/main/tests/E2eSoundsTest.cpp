// The sounds of an outgoing call at the program's speaker, end to end: the running program under Xvfb
// dials SIPp, which rings without early media (a plain 180, a bodiless 183, a 183 holding only ISUP); the
// ring-back must be heard within half a second of the ring, dated by SIPp's message log and the recording of
// the speaker's monitor, and must stop when the user gives up (CANCEL). A 200 that answers nothing of the
// offer ends the call (ACK, then BYE) with a notice on the display. What ends the ringing (a 200, early
// media, a 486), SIPp sends on the test's cue, an OPTIONS in the call: the ring-back stops, and the call's
// sound, the early media or the busy tone follows; a key pressed in the call sounds its touch tone; the
// hang-up silences the call; a refusal (486, 503, 404) plays the busy tone. The engine's test agent as the
// far end: the ring-back after its 180 and until its 200 or the user's CANCEL. A call that rings in plays the
// ring until the user picks up or the caller gives up, and not a moment past either; an intercom call plays
// the intercom tone and then answers itself; one that rings in beside a call in progress only tweets once.
// The dial tone from Enter on an empty field until Escape, and while a transfer's target is typed; the busy
// tone of a refused transfer; the chat sound of a message; a voicemail played from its tab until stopped.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QUdpSocket>
#include <filesystem>
#include <memory>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eAgent.h"
#include "app/main/tests/E2eAudio.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2eServedAccount.h"
#include "app/schema/GenericMessage.pb.h"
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
// The ring tone of these tests: steady, where the shipped one is quiet for two of its three seconds, in which
// a late stop goes unheard.
constexpr int kRingHz = 520;
// The far end's tone, once the call or its early media carries sound.
constexpr int kFarHz = 700;

struct E2eSounds : ::testing::Test {
    void SetUp() override {
        QString error;
        ASSERT_NO_FATAL_FAILURE(steadyRingResources());
        const std::string pulseError = pulse.start(qp::test::PrivatePulse::speakerAndMicrophone());
        ASSERT_TRUE(pulseError.empty()) << pulseError;
        ASSERT_TRUE(speaker.start(pulse));
        ASSERT_TRUE(far.bind());
        ASSERT_TRUE(x.start(&error)) << error.toStdString();
        ASSERT_NO_FATAL_FAILURE(e2e::serveAccount(phone, registrar, api));
        ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
        ASSERT_TRUE(phone.waitForLog(QStringLiteral("VCE: Phone is now REGISTERED"), bound(30s)))
            << diagnostics();
        window = e2e::visibleWindow(x.display(), phone.pid());
        ASSERT_FALSE(window.isEmpty()) << diagnostics();
    }
    void TearDown() override {
        phone.stopServing();
        qunsetenv("QORPHONE_RESOURCES");
    }
    // The program's resources, linked, with a steady ring tone in place of its own.
    void steadyRingResources() {
        namespace fs = std::filesystem;
        const fs::path source = QP_SOURCE_DIR "/resources";
        const fs::path copy = resources.path();
        for (const fs::directory_entry& e : fs::directory_iterator(source)) {
            if (e.path().filename() != "sounds")
                fs::create_directory_symlink(e.path(), copy / e.path().filename());
        }
        fs::create_directory(copy / "sounds");
        for (const fs::directory_entry& e : fs::directory_iterator(source / "sounds")) {
            if (e.path().filename() != "ringtone.wav")
                fs::create_symlink(e.path(), copy / "sounds" / e.path().filename());
        }
        QFile ring(QString::fromStdString((copy / "sounds" / "ringtone.wav").string()));
        const QByteArray wav = e2e::toneWav(3, kRingHz);
        ASSERT_TRUE(ring.open(QIODevice::WriteOnly) && ring.write(wav) == wav.size());
        qputenv("QORPHONE_RESOURCES", QByteArray::fromStdString(copy.string()));
    }
    std::string diagnostics() {
        return phone.diagnostics(8000) + "\n--- gateway ---\n" + gateway->messages() + gateway->errors();
    }
    void key(const QString& name) {
        e2e::xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        e2e::xdotool(x.display(), {QStringLiteral("key"), name});
    }
    // Dials `uri`, SIPp's gateway when empty.
    void dial(const QString& uri = {}) {
        e2e::typeNumber(x.display(), phone, window,
                        uri.isEmpty() ? QStringLiteral("sip:301@127.0.0.1:%1").arg(gateway->port()) : uri);
        key(QStringLiteral("Return"));
    }
    // When SIPp logged the message that starts with `start`, once it has: its log heads each message with
    // the local date and time, to the microsecond.
    std::optional<Clock::time_point> loggedAt(const QString& start) { return loggedAt(*gateway, start); }
    std::optional<Clock::time_point> loggedAt(const SippPeer& peer, const QString& start) {
        std::optional<Clock::time_point> at;
        e2e::waitUntil(
            [&] {
                static const QRegularExpression entry(
                    QStringLiteral("-{10,} (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})\\s*\\n"
                                   "[^\\n]*message (?:sent|received)[^\\n]*\\n\\s*([^\\n]*)"));
                for (auto it = entry.globalMatch(QString::fromStdString(peer.messages())); it.hasNext();) {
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

    // Clicks the in-call panel's button that shows `caption` inside it.
    bool clickPanelButton(const QString& caption) {
        return e2e::waitUntil(
            [&] {
                const e2e::ProbeItem b =
                    e2e::probeText(phone.screen(), QStringLiteral("FancyLabel"), caption);
                return b.found && e2e::click(x.display(), b.x + b.width / 2, b.y + b.height / 2);
            },
            bound(10s));
    }
    // The INVITE's Call-ID and the port the program offered for its audio, in SIPp's log.
    QRegularExpressionMatch invite() { return invite(*gateway); }
    QRegularExpressionMatch invite(const SippPeer& peer) {
        static const QRegularExpression re(
            QStringLiteral(
                "INVITE sip:[^\\n]*\\n[\\s\\S]*?\\n(?:Call-ID|i): *(\\S+)[\\s\\S]*?\\nm=audio (\\d+) "),
            QRegularExpression::CaseInsensitiveOption);
        return re.match(QString::fromStdString(peer.messages()));
    }
    // Where the program takes calls, from its registration: "127.0.0.1:port", empty when not seen.
    std::string programContact() {
        static const QRegularExpression contact(
            QStringLiteral("Contact: *<sip:[^@>]*@127\\.0\\.0\\.1:(\\d+)"));
        const QRegularExpressionMatch at = contact.match(QString::fromStdString(registrar.messages()));
        return at.hasMatch() ? "127.0.0.1:" + at.captured(1).toStdString() : std::string();
    }
    // The test's cue to SIPp's scenarios that ring until it: an OPTIONS in the call.
    bool cue() { return cue(*gateway); }
    bool cue(const SippPeer& peer) {
        const QRegularExpressionMatch m = invite(peer);
        if (!m.hasMatch())
            return false;
        const QByteArray options = QStringLiteral(
                                       "OPTIONS sip:gateway@127.0.0.1:%1 SIP/2.0\r\n"
                                       "Via: SIP/2.0/UDP 127.0.0.1:%2;branch=z9hG4bK-cue\r\n"
                                       "From: <sip:test@127.0.0.1>;tag=cue\r\n"
                                       "To: <sip:gateway@127.0.0.1>\r\n"
                                       "Call-ID: %3\r\n"
                                       "CSeq: 1 OPTIONS\r\n"
                                       "Max-Forwards: 70\r\n"
                                       "Content-Length: 0\r\n\r\n")
                                       .arg(peer.port())
                                       .arg(cueSocket.localPort())
                                       .arg(m.captured(1))
                                       .toLatin1();
        return cueSocket.writeDatagram(options, QHostAddress::LocalHost, peer.port()) == options.size();
    }

    TempDir resources;
    qp::test::PrivatePulse pulse;
    e2e::SpeakerLevel speaker;
    e2e::RtpTonePeer far{kFarHz};
    QUdpSocket cueSocket;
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

// The same ring-back with the engine's test agent as the far end: it lets the call ring (its engine's 180)
// until the test tells it to answer, and sends silence once it has. The ring-back is heard within half a
// second of the 180 and is quiet after the 200, or after the user gave up (the agent's CANCEL). One agent
// per call.
TEST_F(E2eSounds, RingBackAgainstTheEngineAgentStopsAtItsAnswerOrTheCancel) {
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer ? "answered" : "given up");
        e2e::EngineAgent agent;
        ASSERT_TRUE(agent.startListening(
            QStringLiteral("202"), {QStringLiteral("--ring"), QStringLiteral("--tone"), QStringLiteral("0")}))
            << agent.says();
        dial(QStringLiteral("sip:202@127.0.0.1:%1").arg(agent.port()));
        const auto rang = agent.waitForStamp(QStringLiteral("RINGING"), bound(20s));
        ASSERT_TRUE(rang) << diagnostics() << agent.says();
        const auto heard = speaker.waitLoud(*rang, bound(10s));
        ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(*rang) << diagnostics() << agent.says();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang);
        printf("agent: ring-back heard %lld ms after its 180\n", static_cast<long long>(after.count()));
        EXPECT_LE(after, bound(500ms)) << diagnostics() << agent.says();

        std::optional<Clock::time_point> stopped;
        if (answer) {
            ASSERT_TRUE(agent.tell("answer")) << agent.says();
            stopped = agent.waitForStamp(QStringLiteral("ANSWERING"), bound(10s));
        } else {
            key(QStringLiteral("Escape"));
            stopped = agent.waitForStamp(QStringLiteral("GAVE-UP"), bound(20s));
        }
        ASSERT_TRUE(stopped) << diagnostics() << agent.says();
        EXPECT_TRUE(speaker.quietOver(*stopped + kSinkLatency, kCadence, bound(20s)))
            << "loudest " << speaker.loudestSince(*stopped + kSinkLatency) << diagnostics() << agent.says();
        if (answer) {
            EXPECT_TRUE(phone.waitForScreen(QStringLiteral("Connected"), bound(20s))) << diagnostics();
            key(QStringLiteral("Escape"));
        }
        ASSERT_TRUE(agent.waitForEnd(bound(30s))) << diagnostics() << agent.says();
        if (answer) {
            EXPECT_TRUE(agent.output().contains(QStringLiteral("established"))) << agent.says();
        }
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

// The ring-back heard after a 180 stops at what ends the ringing, which SIPp sends on the test's cue: the
// 200 (quiet, a key's touch tone, then the call's own sound; the hang-up silences it), early media in a 183
// (quiet, then the early media; the CANCEL silences it), a 486, 503 or 404 (the busy tone plays and ends).
// One program, one call per case.
TEST_F(E2eSounds, RingBackStopsAtWhatEndsTheRinging) {
    ASSERT_TRUE(cueSocket.bind(QHostAddress::LocalHost, 0));
    enum class End { Answer, EarlyMedia, Busy };
    TempDir dir;
    // A scenario that refuses with `status`, in a folder of its own.
    const auto refusing = [&](const char* status) {
        const std::string folder = dir.path() + "/" + std::string(status, 3);
        std::filesystem::create_directories(folder + "/call");
        return instantiateScenario("call/uas_ring_then_refuse.xml.in", folder, {{"STATUS", status}});
    };
    const struct Case {
        const char* what;
        std::string scenario;
        const char* status;  // what stops the ring-back, as SIPp's log shows it after "SIP/2.0 "
        End end;
    } cases[] = {
        {"the 200", "call/uas_ring_then_answer.xml", "200 OK", End::Answer},
        {"early media", "call/uas_ring_then_early_media.xml", "183 Session Progress", End::EarlyMedia},
        // Every refusal that ends the call plays the busy tone: busy, congestion, no such number.
        {"a 486", refusing("486 Busy Here"), "486 Busy Here", End::Busy},
        {"a 503", refusing("503 Service Unavailable"), "503 Service Unavailable", End::Busy},
        {"a 404", refusing("404 Not Found"), "404 Not Found", End::Busy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gateway = std::make_unique<SippPeer>();
        ASSERT_TRUE(gateway->start(sippScenario(c.scenario, {{"rtp_port", std::to_string(far.port())}})) &&
                    gateway->waitListening())
            << gateway->errors();
        dial();
        const auto rang = loggedAt(QStringLiteral("SIP/2.0 180 Ringing"));
        ASSERT_TRUE(rang) << diagnostics();
        ASSERT_TRUE(speaker.waitLoud(*rang, bound(10s)))
            << "loudest " << speaker.loudestSince(*rang) << diagnostics();
        ASSERT_TRUE(cue()) << diagnostics();
        const auto stopped = loggedAt(QStringLiteral("SIP/2.0 ") + QLatin1String(c.status));
        ASSERT_TRUE(stopped) << diagnostics();
        if (c.end == End::Busy) {
            // The busy tone (it starts later than the ring-back's last sound leaves the sink), then quiet for
            // good: the ring-back would sound again within its cadence.
            const auto busy = speaker.waitLoud(*stopped + kSinkLatency, bound(10s));
            EXPECT_TRUE(busy) << "no busy tone" << diagnostics();
            const auto ended = speaker.waitQuietFor(*stopped, kCadence, bound(30s));
            ASSERT_TRUE(ended) << "loudest " << speaker.loudestSince(*stopped) << diagnostics();
            printf("%s: busy tone for %lld ms\n", c.what,
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*ended - busy.value_or(*ended))
                           .count()));
            EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
        } else {
            // Nothing plays until the far end sends (the ring-back would within its cadence), then its sound.
            EXPECT_TRUE(speaker.quietOver(*stopped + kSinkLatency, kCadence, bound(20s)))
                << "loudest " << speaker.loudestSince(*stopped + kSinkLatency) << diagnostics();
            if (c.end == End::Answer) {
                // A key pressed in the call sounds its touch tone here, then quiet again.
                const auto pressed = Clock::now();
                key(QStringLiteral("5"));
                EXPECT_TRUE(speaker.waitLoud(pressed, bound(10s))) << "no touch tone" << diagnostics();
                EXPECT_TRUE(speaker.waitQuietFor(pressed, kCadence, bound(20s)))
                    << "loudest " << speaker.loudestSince(pressed) << diagnostics();
            }
            const QRegularExpressionMatch m = invite();
            ASSERT_TRUE(m.hasMatch()) << diagnostics();
            far.sendTo(QHostAddress::LocalHost, quint16(m.captured(2).toUInt()));
            double share = 0;
            EXPECT_TRUE(e2e::speakerPlays(pulse, kFarHz, bound(10s), &share)) << share << diagnostics();
            key(QStringLiteral("Escape"));
            const auto ended =
                loggedAt(c.end == End::Answer ? QStringLiteral("BYE sip:") : QStringLiteral("CANCEL sip:"));
            ASSERT_TRUE(ended) << diagnostics();
            EXPECT_TRUE(speaker.quietOver(*ended + kSinkLatency, kCadence, bound(20s)))
                << "loudest " << speaker.loudestSince(*ended + kSinkLatency) << diagnostics();
            EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
            far.stop();
        }
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(20s)))
            << diagnostics();
    }
}

// The incoming ring is heard while a call rings in, and is quiet once the user picks up (the 200) or the
// caller gives up (SIPp's CANCEL on the test's cue). One program, one call per case.
TEST_F(E2eSounds, IncomingRingIsHeardUntilAnsweredOrCancelled) {
    ASSERT_TRUE(cueSocket.bind(QHostAddress::LocalHost, 0));
    const std::string contact = programContact();
    ASSERT_FALSE(contact.empty()) << registrar.messages();
    const struct Case {
        const char* what;
        const char* scenario;
        bool pickUp;  // else the caller gives up
    } cases[] = {
        {"picked up", "call/uac_ring_until_answer.xml", true},
        {"given up", "call/uac_ring_until_cue_cancel.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gateway = std::make_unique<SippPeer>();
        SippOptions in = sippScenario(c.scenario);
        in.remote = contact;
        ASSERT_TRUE(gateway->start(in)) << gateway->errors();
        const auto rang = loggedAt(QStringLiteral("SIP/2.0 180 "));
        ASSERT_TRUE(rang) << diagnostics();
        const auto heard = speaker.waitLoud(*rang, bound(10s));
        ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(*rang) << diagnostics();
        printf("%s: ring heard %lld ms after the 180\n", c.what,
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang).count()));
        if (c.pickUp)
            ASSERT_TRUE(clickPanelButton(QStringLiteral("Pick up"))) << diagnostics();
        else
            ASSERT_TRUE(cue()) << diagnostics();
        const auto stopped =
            loggedAt(c.pickUp ? QStringLiteral("SIP/2.0 200 ") : QStringLiteral("CANCEL sip:"));
        ASSERT_TRUE(stopped) << diagnostics();
        // Quiet from then on: the ring ends as the answer leaves, or as the CANCEL comes in.
        const auto quiet = speaker.waitQuietFor(*stopped - kSinkLatency, kCadence, bound(20s));
        ASSERT_TRUE(quiet) << "loudest " << speaker.loudestSince(*stopped) << diagnostics();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*quiet - *stopped);
        printf("%s: ring quiet %lld ms after it\n", c.what, static_cast<long long>(after.count()));
        EXPECT_LE(after.count(), kSinkLatency.count()) << diagnostics();
        if (c.pickUp)
            key(QStringLiteral("Escape"));
        EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(20s)))
            << diagnostics();
    }
}

// The dial tone: Enter in the empty number field (nothing dialled before, the account active) opens the line
// with the dial tone; Escape closes the line and ends the tone.
TEST_F(E2eSounds, DialToneFromEnterOnAnEmptyFieldUntilEscape) {
    const auto pressed = Clock::now();
    key(QStringLiteral("Return"));
    const auto heard = speaker.waitLoud(pressed, bound(10s));
    ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(pressed) << diagnostics();
    // Still sounding a cadence later: it loops.
    ASSERT_TRUE(speaker.waitLoud(*heard + kCadence, bound(10s))) << diagnostics();
    const auto escaped = Clock::now();
    key(QStringLiteral("Escape"));
    const auto quiet = speaker.waitQuietFor(escaped, kCadence, bound(20s));
    ASSERT_TRUE(quiet) << "loudest " << speaker.loudestSince(escaped) << diagnostics();
    printf("dial tone quiet %lld ms after the Escape key\n",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(*quiet - escaped).count()));
}

// An intercom call (the caller's Call-Info asks for answer-after=0) plays the intercom tone at the ring
// device instead of the ring, and the program answers by itself once the tone has played: heard after the
// 180, ended before the 200, and no ring after it.
TEST_F(E2eSounds, IntercomToneThenTheCallAnswersItself) {
    const std::string contact = programContact();
    ASSERT_FALSE(contact.empty()) << registrar.messages();
    SippOptions in = sippScenario("call/uac_intercom.xml");
    in.remote = contact;
    ASSERT_TRUE(gateway->start(in)) << gateway->errors();
    const auto rang = loggedAt(QStringLiteral("SIP/2.0 180 "));
    ASSERT_TRUE(rang) << diagnostics();
    const auto heard = speaker.waitLoud(*rang, bound(10s));
    ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(*rang) << diagnostics();
    const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 "));
    ASSERT_TRUE(answered) << "not answered by itself" << diagnostics();
    const auto toneEnded = speaker.waitQuietFor(*heard, kCadence, bound(20s));
    ASSERT_TRUE(toneEnded) << diagnostics();
    printf(
        "intercom tone heard %lld ms after the 180, for %lld ms; the 200 %lld ms after the 180\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang).count()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*toneEnded - *heard).count()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*answered - *rang).count()));
    EXPECT_LT(*heard, *answered) << diagnostics();
    EXPECT_TRUE(speaker.quietOver(*answered + kSinkLatency, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(*answered + kSinkLatency) << diagnostics();
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
}

// A chat message from another user, while no chat window is open, plays the chat sound at the ring device
// once.
TEST_F(E2eSounds, ChatSoundPlaysOnceForAMessage) {
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("got chat allowed:[1]"), bound(30s))) << diagnostics();
    api.state().chat.push_back({int(api.state().chat.size()) + 1, QStringLiteral("102"),
                                QStringLiteral("101"), QStringLiteral("Are you in today?")});
    fakepbx::GenericMessage push = api.chatFor(QStringLiteral("101"), QStringLiteral("102"));
    auto* list = push.mutable_mychatmessages()->mutable_messages();
    list->DeleteSubrange(0, std::max(0, list->size() - 1));
    const auto pushed = Clock::now();
    api.pushToUser(QStringLiteral("101"), push);
    const auto heard = speaker.waitLoud(pushed, bound(10s));
    ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(pushed) << diagnostics();
    const auto ended = speaker.waitQuietFor(*heard, kCadence, bound(20s));
    ASSERT_TRUE(ended) << "loudest " << speaker.loudestSince(*heard) << diagnostics();
    printf("chat sound heard %lld ms after the push, for %lld ms\n",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(*heard - pushed).count()),
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *heard).count()));
}

// A second call that rings in while the user talks on the first is not rung: its line is in the
// background, and the tweet sounds once, then quiet while the call still rings, until its caller gives up.
TEST_F(E2eSounds, SecondCallRingsInWithOneTweet) {
    ASSERT_TRUE(cueSocket.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(gateway->start(sippScenario("call/uas_ring_then_answer.xml",
                                            {{"rtp_port", std::to_string(far.port())}})) &&
                gateway->waitListening())
        << gateway->errors();
    dial();
    ASSERT_TRUE(loggedAt(QStringLiteral("SIP/2.0 180 Ringing"))) << diagnostics();
    ASSERT_TRUE(cue()) << diagnostics();
    const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 OK"));
    ASSERT_TRUE(answered) << diagnostics();
    ASSERT_TRUE(speaker.quietOver(*answered + kSinkLatency, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(*answered + kSinkLatency) << diagnostics();

    SippPeer second;
    SippOptions in = sippScenario("call/uac_ring_until_cue_cancel.xml");
    in.remote = programContact();
    ASSERT_TRUE(second.start(in)) << second.errors();
    const auto rang = loggedAt(second, QStringLiteral("SIP/2.0 180 "));
    ASSERT_TRUE(rang) << diagnostics() << second.messages();
    const auto heard = speaker.waitLoud(*rang, bound(10s));
    ASSERT_TRUE(heard) << "no tweet, loudest " << speaker.loudestSince(*rang) << diagnostics();
    const auto ended = speaker.waitQuietFor(*heard, kCadence, bound(20s));
    ASSERT_TRUE(ended) << "loudest " << speaker.loudestSince(*heard) << diagnostics();
    printf(
        "tweet heard %lld ms after the second call's 180, for %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang).count()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *heard).count()));
    // The quiet came while the second call rang: its caller gives up only now.
    ASSERT_TRUE(cue(second)) << diagnostics();
    EXPECT_EQ(second.wait(bound(20s)), 0) << diagnostics() << second.messages();
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
}

// A voicemail played from the voicemails tab (a double click fetches it from the PBX) is heard at the
// speaker until the user stops it from the row's menu.
TEST_F(E2eSounds, VoicemailPlaysUntilStopped) {
    constexpr int kVoicemailHz = 600;
    api.state().files[{0, QStringLiteral("vm1.wav")}] = e2e::toneWav(20, kVoicemailHz);
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), bound(30s))) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return e2e::clickToolbarButton(x.display(), phone, QStringLiteral("Voicemails")); },
        bound(30s)))
        << diagnostics();
    const QString row = QStringLiteral(" | 102 | ");  // the state, the caller, the date, the length
    const e2e::ProbeItem voicemail = e2e::waitForRow(phone, row, bound(30s));
    ASSERT_TRUE(voicemail.found) << diagnostics();
    const auto clicked = Clock::now();
    e2e::clickRow(x.display(), voicemail, 1, 2);
    ASSERT_TRUE(speaker.waitLoud(clicked, bound(20s)))
        << "loudest " << speaker.loudestSince(clicked) << diagnostics();
    double share = 0;
    EXPECT_TRUE(e2e::speakerPlays(pulse, kVoicemailHz, bound(10s), &share)) << share << diagnostics();

    e2e::clickRow(x.display(), e2e::waitForRow(phone, row, bound(10s)), 3);
    const auto stopping = Clock::now();
    ASSERT_TRUE(e2e::clickOn(x.display(), [&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), QStringLiteral("Stop"));
    })) << diagnostics();
    const auto quiet = speaker.waitQuietFor(stopping, kCadence, bound(20s));
    ASSERT_TRUE(quiet) << "loudest " << speaker.loudestSince(stopping) << diagnostics();
    printf("voicemail quiet %lld ms after the click on Stop\n",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(*quiet - stopping).count()));
}

// A blind transfer: the Transfer button plays the dial tone while the target is typed, the first key ends
// it; the far end refuses the REFER (603) and the busy tone plays, then ends; the user hangs up.
TEST_F(E2eSounds, TransferDialToneThenTheBusyToneWhenRefused) {
    ASSERT_TRUE(gateway->start(sippScenario("call/uas_hold_transfer_refused.xml")) &&
                gateway->waitListening())
        << gateway->errors();
    dial();
    const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 OK"));
    ASSERT_TRUE(answered) << diagnostics();
    ASSERT_TRUE(speaker.quietOver(*answered + kSinkLatency, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(*answered + kSinkLatency) << diagnostics();

    const auto clicked = Clock::now();
    ASSERT_TRUE(clickPanelButton(QStringLiteral("Transfer"))) << diagnostics();
    ASSERT_TRUE(speaker.waitLoud(clicked, bound(10s))) << "no dial tone" << diagnostics();
    const auto typed = Clock::now();
    e2e::xdotool(x.display(), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"),
                               QStringLiteral("205")});
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("205"), bound(10s))) << diagnostics();
    // The keys' touch tones, then nothing: the dial tone loops until ended.
    ASSERT_TRUE(speaker.waitQuietFor(typed, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(typed) << diagnostics();

    key(QStringLiteral("Return"));
    const auto refused = loggedAt(QStringLiteral("SIP/2.0 603 Declined"));
    ASSERT_TRUE(refused) << diagnostics();
    const auto busy = speaker.waitLoud(*refused, bound(10s));
    EXPECT_TRUE(busy) << "no busy tone" << diagnostics();
    const auto ended = speaker.waitQuietFor(*refused, kCadence, bound(30s));
    ASSERT_TRUE(ended) << "loudest " << speaker.loudestSince(*refused) << diagnostics();
    printf(
        "refused transfer: busy tone for %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(*ended - busy.value_or(*ended)).count()));
    key(QStringLiteral("Escape"));
    EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
}

}  // namespace
