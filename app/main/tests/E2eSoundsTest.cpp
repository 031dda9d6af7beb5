// The sounds of a call at the program's speaker, end to end. The running program dials SIPp, which rings
// without early media (a plain 180, a bodiless 183, a 183 holding only ISUP); the ring-back must be heard
// within half a second of the ring, dated by SIPp's message log and the recording of the speaker's monitor,
// and must stop when the user gives up (CANCEL). The engine's test agent as the far end: the ring-back after
// its 180 and until its 200 or the user's CANCEL. A 200 that answers nothing of the offer ends the call
// (ACK, then BYE) with a notice on the display. What ends the ringing (a 200, early media, a refusal), SIPp
// sends on the test's cue: the ring-back stops, and the call's sound, the early media or the busy tone
// follows; a key pressed in the call sounds its touch tone; the hang-up silences the call. A call that rings
// in plays the ring until the user picks up or the caller gives up, and not a moment past either.
#include "app/main/tests/E2eSoundsFixture.h"

namespace e2esounds {
namespace {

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
        const auto dialWaits = cpuWaits();
        dial();
        const auto rang = loggedAt(QString::fromLatin1(c.provisional));
        ASSERT_TRUE(rang) << diagnostics();
        const auto heard = speaker.waitLoud(*rang, bound(10s));
        ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(*rang) << diagnostics();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang);
        printf("%s: ring-back heard %lld ms after the ring\n", c.what, static_cast<long long>(after.count()));
        EXPECT_LE(after, bound(500ms) + waitedSince(dialWaits)) << diagnostics();

        const auto waits = cpuWaits();
        key(QStringLiteral("Escape"));
        const auto cancelled = loggedAt(QStringLiteral("CANCEL sip:"));
        ASSERT_TRUE(cancelled) << diagnostics();
        EXPECT_TRUE(quietSoonAfter(*cancelled, waits)) << diagnostics();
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
        const auto dialWaits = cpuWaits();
        dial(QStringLiteral("sip:202@127.0.0.1:%1").arg(agent.port()));
        const auto rang = agent.waitForStamp(QStringLiteral("RINGING"), bound(20s));
        ASSERT_TRUE(rang) << diagnostics() << agent.says();
        const auto heard = speaker.waitLoud(*rang, bound(10s));
        ASSERT_TRUE(heard) << "loudest " << speaker.loudestSince(*rang) << diagnostics() << agent.says();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang);
        printf("agent: ring-back heard %lld ms after its 180\n", static_cast<long long>(after.count()));
        EXPECT_LE(after, bound(500ms) + waitedSince(dialWaits)) << diagnostics() << agent.says();

        std::optional<Clock::time_point> stopped;
        const auto waits = cpuWaits();
        if (answer) {
            ASSERT_TRUE(agent.tell("answer")) << agent.says();
            stopped = agent.waitForStamp(QStringLiteral("ANSWERING"), bound(10s));
        } else {
            key(QStringLiteral("Escape"));
            stopped = agent.waitForStamp(QStringLiteral("GAVE-UP"), bound(20s));
        }
        ASSERT_TRUE(stopped) << diagnostics() << agent.says();
        EXPECT_TRUE(quietSoonAfter(*stopped, waits)) << diagnostics() << agent.says();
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
        const auto waits = cpuWaits();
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
            EXPECT_TRUE(quietSoonAfter(*stopped, waits)) << diagnostics();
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
            const auto hangUpWaits = cpuWaits();
            key(QStringLiteral("Escape"));
            const auto ended =
                loggedAt(c.end == End::Answer ? QStringLiteral("BYE sip:") : QStringLiteral("CANCEL sip:"));
            ASSERT_TRUE(ended) << diagnostics();
            EXPECT_TRUE(quietSoonAfter(*ended, hangUpWaits)) << diagnostics();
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
        const auto call = ringIn(c.scenario);
        ASSERT_TRUE(call);
        printf("%s: ring heard %lld ms after the 180\n", c.what,
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(call->heard - call->rang).count()));
        const auto waits = cpuWaits();
        if (c.pickUp)
            ASSERT_TRUE(e2e::clickPickUp(x.display(), phone)) << diagnostics();
        else
            ASSERT_TRUE(cue()) << diagnostics();
        const auto stopped =
            loggedAt(c.pickUp ? QStringLiteral("SIP/2.0 200 ") : QStringLiteral("CANCEL sip:"));
        ASSERT_TRUE(stopped) << diagnostics();
        // Quiet from then on: the ring ends as the answer leaves, or as the CANCEL comes in.
        const auto quiet = speaker.waitQuietFor(*stopped - kStopHeardBy, kCadence, bound(20s));
        ASSERT_TRUE(quiet) << "loudest " << speaker.loudestSince(*stopped) << diagnostics();
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*quiet - *stopped);
        printf("%s: ring quiet %lld ms after it\n", c.what, static_cast<long long>(after.count()));
        EXPECT_LE(after, kStopHeardBy + waitedSince(waits)) << diagnostics();
        if (c.pickUp)
            key(QStringLiteral("Escape"));
        EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(20s)))
            << diagnostics();
    }
}

}  // namespace
}  // namespace e2esounds
