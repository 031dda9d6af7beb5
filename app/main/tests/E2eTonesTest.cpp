// The program's own sounds at its speaker and ring device, end to end: the intercom tone of a call that
// answers itself (asked by the caller or by the auto answer setting), then the call's sound; the tweet of a
// call that rings in beside a call in progress; the dial tone from Enter on an empty field until Escape, and
// while a transfer's target is typed; the busy tone of a refused transfer; the chat sound of a message; a
// voicemail played from its tab until stopped.
#include "app/main/tests/E2eSoundsFixture.h"

namespace e2esounds {
namespace {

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

// A call that answers itself plays the intercom tone at the ring device instead of the ring, and the program
// answers once the tone has played: heard after the 180, ended before the 200, no ring after it, then the
// caller's sound. The caller asks for it (its Call-Info holds answer-after=0), or the user turned auto answer
// on in the settings and any call does. One program, one call per case.
TEST_F(E2eSounds, IntercomToneThenTheCallAnswersItself) {
    const struct Case {
        const char* what;
        const char* scenario;
        bool setting;  // the user turns auto answer on first
    } cases[] = {
        {"the caller's intercom request", "call/uac_intercom.xml", false},
        {"the auto answer setting", "call/uac_ring_until_answer.xml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting) {
            ASSERT_TRUE(menuItem(QStringLiteral("Qor"), QStringLiteral("Settings..."))) << diagnostics();
            ASSERT_TRUE(e2e::clickOn(x.display(), [&] {
                return e2e::probeText(phone.screen(), QStringLiteral("QCheckBox"),
                                      QStringLiteral("Auto answer"));
            })) << diagnostics();
            ASSERT_TRUE(phone.waitForLog(QStringLiteral("SYS: auto answer on"), bound(10s))) << diagnostics();
        }
        const auto call = ringIn(c.scenario);
        ASSERT_TRUE(call);
        const auto rang = &call->rang, heard = &call->heard;
        const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 "));
        ASSERT_TRUE(answered) << "not answered by itself" << diagnostics();
        const auto toneEnded = speaker.waitQuietFor(*heard, kCadence, bound(20s));
        ASSERT_TRUE(toneEnded) << diagnostics();
        printf("%s: intercom tone heard %lld ms after the 180, for %lld ms; the 200 %lld ms after the 180\n",
               c.what,
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *rang).count()),
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(*toneEnded - *heard).count()),
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(*answered - *rang).count()));
        EXPECT_LT(*heard, *answered) << diagnostics();
        EXPECT_TRUE(speaker.quietOver(*answered + kStopHeardBy, kCadence, bound(20s)))
            << "loudest " << speaker.loudestSince(*answered + kStopHeardBy) << diagnostics();
        // The call carries the caller's sound to where the program's answer said.
        static const QRegularExpression answer(
            QStringLiteral("SIP/2.0 200 [^\\n]*\\n[\\s\\S]*?\\nm=audio (\\d+) "));
        const QRegularExpressionMatch m = answer.match(QString::fromStdString(gateway->messages()));
        ASSERT_TRUE(m.hasMatch()) << diagnostics();
        far.sendTo(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
        double share = 0;
        EXPECT_TRUE(e2e::speakerPlays(pulse, kFarHz, bound(10s), &share)) << share << diagnostics();
        far.stop();
        key(QStringLiteral("Escape"));
        EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(20s)))
            << diagnostics();
    }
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
    ASSERT_TRUE(speaker.quietOver(*answered + kStopHeardBy, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(*answered + kStopHeardBy) << diagnostics();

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
    ASSERT_TRUE(speaker.quietOver(*answered + kStopHeardBy, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(*answered + kStopHeardBy) << diagnostics();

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
}  // namespace e2esounds
