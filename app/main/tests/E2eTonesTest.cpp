// The program's own sounds at its speaker and ring device, end to end: the intercom tone of a call that
// answers itself (asked by the caller or by the auto answer setting), then the call's sound; the tweet of a
// call that rings in beside a call in progress, and of a line freed beside one; the dial tone from Enter on
// an empty field until Escape, and while a transfer's target is typed; the busy tone of a refused transfer;
// the chat sound of a message, and an open chat window's beep; a voicemail or a recording played from its tab
// until stopped.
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
        const auto waits = cpuWaits();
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
        EXPECT_TRUE(quietSoonAfter(*answered, waits)) << diagnostics();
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
    const auto waits = cpuWaits();
    ASSERT_TRUE(cue()) << diagnostics();
    const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 OK"));
    ASSERT_TRUE(answered) << diagnostics();
    ASSERT_TRUE(quietSoonAfter(*answered, waits)) << diagnostics();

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

// A line freed while another still has its call sounds the tweet (the second caller gives up beside the call
// in progress), unless the user works in the program and hears it on the loudspeaker: the freed line is then
// in sight, and the tweet would only be loud. The program under test takes the keys or another program does,
// as the program itself shows; its speaker is a loudspeaker or, in the fixture below, worn.
struct E2eFreedLine : E2eSounds {
    struct Case {
        const char* what;
        bool here;   // the user works in the program, else in another one
        bool tweet;  // what is heard when the line is freed
    };
    void freeALineBesideACall(const Case& c) {
        SCOPED_TRACE(c.what);
        gateway = std::make_unique<SippPeer>();
        ASSERT_TRUE(gateway->start(sippScenario("call/uas_ring_then_answer.xml",
                                                {{"rtp_port", std::to_string(far.port())}})) &&
                    gateway->waitListening())
            << gateway->errors();
        dial();
        ASSERT_TRUE(loggedAt(QStringLiteral("SIP/2.0 180 Ringing"))) << diagnostics();
        ASSERT_TRUE(cue()) << diagnostics();
        const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 OK"));
        ASSERT_TRUE(answered) << diagnostics();
        // Quiet in the call (when the ring-back stops is another test's).
        ASSERT_TRUE(speaker.waitQuietFor(*answered, kCadence, bound(20s)))
            << "loudest " << speaker.loudestSince(*answered) << diagnostics();

        // The second call rings in on line 2 with a tweet of its own, which ends while it rings.
        SippPeer second;
        SippOptions in = sippScenario("call/uac_ring_until_cue_cancel.xml");
        in.remote = programContact();
        ASSERT_TRUE(second.start(in)) << second.errors();
        const auto rang = loggedAt(second, QStringLiteral("SIP/2.0 180 "));
        ASSERT_TRUE(rang) << diagnostics() << second.messages();
        const auto ringingTweet = speaker.waitLoud(*rang, bound(10s));
        ASSERT_TRUE(ringingTweet) << "loudest " << speaker.loudestSince(*rang) << diagnostics();
        ASSERT_TRUE(speaker.waitQuietFor(*ringingTweet, kCadence, bound(20s)))
            << "loudest " << speaker.loudestSince(*ringingTweet) << diagnostics();

        ASSERT_TRUE(c.here ? workHere() : workElsewhere()) << diagnostics();
        // The program logs a line's release after its choice of the tweet.
        const auto releases = [&] { return phone.log().count(QStringLiteral("LIN: releasing line")); };
        const qsizetype before = releases();
        ASSERT_TRUE(cue(second)) << diagnostics();
        const auto cancelled = loggedAt(second, QStringLiteral("CANCEL sip:"));
        ASSERT_TRUE(cancelled) << diagnostics();
        ASSERT_TRUE(e2e::waitUntil([&] { return releases() > before; }, bound(20s))) << diagnostics();
        const auto released = Clock::now();
        EXPECT_EQ(second.wait(bound(20s)), 0) << diagnostics() << second.messages();
        if (c.tweet) {
            const auto heard = speaker.waitLoud(*cancelled, bound(10s));
            ASSERT_TRUE(heard) << "no tweet, loudest " << speaker.loudestSince(*cancelled) << diagnostics();
            const auto ended = speaker.waitQuietFor(*heard, kCadence, bound(20s));
            ASSERT_TRUE(ended) << "loudest " << speaker.loudestSince(*heard) << diagnostics();
            printf("%s: tweet heard %lld ms after the CANCEL, for %lld ms\n", c.what,
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*heard - *cancelled).count()),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *heard).count()));
        } else {
            // Quiet from the CANCEL until a cadence after the release.
            const auto span =
                std::chrono::duration_cast<std::chrono::milliseconds>(released - *cancelled) + kCadence;
            EXPECT_TRUE(speaker.quietOver(*cancelled, span, bound(20s)))
                << "loudest " << speaker.loudestSince(*cancelled) << diagnostics();
        }
        key(QStringLiteral("Escape"));
        EXPECT_EQ(gateway->wait(bound(20s)), 0) << diagnostics();
        ASSERT_TRUE(
            e2e::waitUntil([&] { return phone.screen().contains(QStringLiteral("Ready")); }, bound(20s)))
            << diagnostics();
    }
};

// On the loudspeaker: the tweet while the user works in another program, none while in this one.
TEST_F(E2eFreedLine, TweetsUnlessTheUserWorksHereOnTheLoudspeaker) {
    ASSERT_TRUE(cueSocket.bind(QHostAddress::LocalHost, 0));
    for (const Case& c : {Case{"in another program", false, true}, Case{"in the program", true, false}})
        ASSERT_NO_FATAL_FAILURE(freeALineBesideACall(c));
}

// A speaker the user wears (the sound server calls it headphones) is no loudspeaker: the tweet sounds also
// while the user works in the program.
struct E2eFreedLineOnHeadphones : E2eFreedLine {
    E2eFreedLineOnHeadphones() {
        pulseLayout.modules[0] =
            "module-null-sink sink_name=qp_speaker "
            "sink_properties='device.description=Headphones device.form_factor=headphone'";
    }
};

TEST_F(E2eFreedLineOnHeadphones, TweetsAlsoWhileTheUserWorksHere) {
    ASSERT_TRUE(cueSocket.bind(QHostAddress::LocalHost, 0));
    ASSERT_NO_FATAL_FAILURE(freeALineBesideACall({"in the program, on headphones", true, true}));
}

// A chat window open on a conversation beeps (the chat sound, at the ring device) for a message that comes
// into it while the user works in another program, and not while the user has it in front (it takes the
// keys). The window is opened by hand on a conversation with a message, so its first answer is no news.
TEST_F(E2eSounds, OpenChatWindowBeepsUnlessItTakesTheKeys) {
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("got chat allowed:[1]"), bound(30s))) << diagnostics();
    const auto push = [&](const QString& text) {
        api.state().chat.push_back(
            {int(api.state().chat.size()) + 1, QStringLiteral("102"), QStringLiteral("101"), text});
        fakepbx::GenericMessage message = api.chatFor(QStringLiteral("101"), QStringLiteral("102"));
        auto* list = message.mutable_mychatmessages()->mutable_messages();
        list->DeleteSubrange(0, std::max(0, list->size() - 1));
        const auto pushed = Clock::now();
        api.pushToUser(QStringLiteral("101"), message);
        return pushed;
    };
    const auto conversationShows = [&](const QString& text) {
        return e2e::waitForTranscript(phone, text, bound(30s));
    };
    // Without a window the message plays the chat sound once; that ends first.
    const auto first = push(QStringLiteral("Are you in today?"));
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("chat message ignored by preferences"), bound(30s)))
        << diagnostics();
    ASSERT_TRUE(speaker.waitQuietFor(first, kCadence, bound(20s)))
        << "loudest " << speaker.loudestSince(first) << diagnostics();

    ASSERT_TRUE(menuItem(QStringLiteral("Phone"), QStringLiteral("Chat..."))) << diagnostics();
    ASSERT_TRUE(e2e::clickOn(
        x.display(), [&] { return e2e::probeRow(phone.screen(), QString(), QStringLiteral("Bert")); }, 2))
        << diagnostics();
    ASSERT_TRUE(conversationShows(QStringLiteral("Are you in today?"))) << diagnostics();
    QString chatWindow;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            chatWindow = e2e::xdotool(x.display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--name"), QStringLiteral("Chat with")})
                             .section(u'\n', 0, 0);
            return !chatWindow.isEmpty();
        },
        bound(10s)))
        << diagnostics();

    const struct Case {
        const char* what;
        bool inFront;  // the chat window takes the keys, else another program does
        const char* text;
    } cases[] = {
        {"the chat window in front", true, "Still there?"},
        {"another program in front", false, "Lunch at one?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.inFront ? workIn(chatWindow) : workElsewhere()) << diagnostics();
        const auto pushed = push(QLatin1String(c.text));
        ASSERT_TRUE(conversationShows(QLatin1String(c.text))) << diagnostics();
        const auto shown = Clock::now();
        if (c.inFront) {
            // Quiet from the push until a cadence after the window showed it (the beep would come 0.2 s
            // after).
            const auto span =
                std::chrono::duration_cast<std::chrono::milliseconds>(shown - pushed) + kCadence;
            EXPECT_TRUE(speaker.quietOver(pushed, span, bound(20s)))
                << "loudest " << speaker.loudestSince(pushed) << diagnostics();
        } else {
            const auto heard = speaker.waitLoud(pushed, bound(10s));
            ASSERT_TRUE(heard) << "no beep, loudest " << speaker.loudestSince(pushed) << diagnostics();
            const auto ended = speaker.waitQuietFor(*heard, kCadence, bound(20s));
            ASSERT_TRUE(ended) << "loudest " << speaker.loudestSince(*heard) << diagnostics();
            printf("chat window's beep heard %lld ms after the push, for %lld ms\n",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*heard - pushed).count()),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *heard).count()));
        }
    }
}

// A voicemail played from the voicemails tab (a double click fetches it from the PBX) is heard at the
// speaker until the user stops it from the row's menu.
TEST_F(E2eSounds, VoicemailPlaysUntilStopped) {
    constexpr int kVoicemailHz = 600;
    // Long enough that it cannot end by itself before the check, however slow the steps before the stop.
    constexpr int kVoicemailSeconds = 60;
    api.state().files[{0, QStringLiteral("vm1.wav")}] = e2e::toneWav(kVoicemailSeconds, kVoicemailHz);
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
    // Quiet before the message could have ended: the stop silenced it (a loaded run's bound is longer
    // than the message).
    EXPECT_LT(*quiet - clicked, std::chrono::seconds(kVoicemailSeconds)) << diagnostics();
    printf("voicemail quiet %lld ms after the click on Stop\n",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(*quiet - stopping).count()));
}

// A recording played from the recordings tab (a double click fetches it from the PBX) is heard at the
// speaker, its row showing it plays, until the user stops it from the row's menu: the row shows it stopped,
// and the speaker is quiet from then on, long before the recording's end.
TEST_F(E2eSounds, RecordingPlaysUntilStopped) {
    constexpr int kRecordingHz = 650;
    // A call of 102 to the user, recorded on the 17th of December 2026 at 09:30.
    const QString name = QStringLiteral("rec_102-101_20261217093000(1).wav");
    api.state().recordings = {name};
    api.state().files[{1, name}] = e2e::toneWav(60, kRecordingHz);
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), bound(30s))) << diagnostics();
    // Every listing of the recordings gives its rows new sound ids, and a row of an earlier one no longer
    // controls the player: the listings the program asked for (one at the log-in, one when the tab opens)
    // have come before the click.
    const auto listings = [&] {
        const QString log = phone.log();
        const qsizetype asked = log.count(QStringLiteral("requesting GetFolder"));
        return asked == log.count(QStringLiteral("HTTP GetFolder channel released")) ? asked : -1;
    };
    ASSERT_TRUE(e2e::waitUntil([&] { return listings() > 0; }, bound(30s))) << diagnostics();
    const qsizetype before = listings();
    ASSERT_TRUE(menuItem(QStringLiteral("Phone"), QStringLiteral("Recordings..."))) << diagnostics();
    ASSERT_TRUE(e2e::waitUntil([&] { return listings() > before; }, bound(30s))) << diagnostics();
    // The row: its state (the tooltip of its picture: what a click on it would do), then its type.
    const QString row = QStringLiteral(" | Incoming call | ");
    const e2e::ProbeItem recording = e2e::waitForRow(phone, QStringLiteral("Play") + row, bound(30s));
    ASSERT_TRUE(recording.found) << diagnostics();
    const auto clicked = Clock::now();
    e2e::clickRow(x.display(), recording, 1, 2);
    ASSERT_TRUE(speaker.waitLoud(clicked, bound(20s)))
        << "loudest " << speaker.loudestSince(clicked) << diagnostics();
    double share = 0;
    EXPECT_TRUE(e2e::speakerPlays(pulse, kRecordingHz, bound(10s), &share)) << share << diagnostics();

    const e2e::ProbeItem playing = e2e::waitForRow(phone, QStringLiteral("Stop") + row, bound(10s));
    ASSERT_TRUE(playing.found) << diagnostics();
    const auto waits = cpuWaits();
    e2e::clickRow(x.display(), playing, 3);
    ASSERT_TRUE(e2e::clickOn(x.display(), [&] {
        return e2e::probeText(phone.screen(), QStringLiteral("QMenu"), QStringLiteral("Stop"));
    })) << diagnostics();
    ASSERT_TRUE(e2e::waitForRow(phone, QStringLiteral("Play") + row, bound(10s)).found) << diagnostics();
    const auto stopped = Clock::now();
    EXPECT_TRUE(quietSoonAfter(stopped, waits)) << diagnostics();
}

// A blind transfer: the Transfer button plays the dial tone while the target is typed, the first key ends
// it; the far end refuses the REFER (603) and the busy tone plays, then ends; the user hangs up.
TEST_F(E2eSounds, TransferDialToneThenTheBusyToneWhenRefused) {
    ASSERT_TRUE(gateway->start(sippScenario("call/uas_hold_transfer_refused.xml")) &&
                gateway->waitListening())
        << gateway->errors();
    const auto waits = cpuWaits();
    dial();
    const auto answered = loggedAt(QStringLiteral("SIP/2.0 200 OK"));
    ASSERT_TRUE(answered) << diagnostics();
    ASSERT_TRUE(quietSoonAfter(*answered, waits)) << diagnostics();

    const auto clicked = Clock::now();
    ASSERT_TRUE(e2e::clickPanelButton(x.display(), phone, QStringLiteral("Transfer"))) << diagnostics();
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
