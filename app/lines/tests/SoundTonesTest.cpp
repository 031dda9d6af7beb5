// The tones and players over a fake player factory: play counts, the tweet rule, the intercom action,
// rebuilds that keep sounds going, the file player's ids and states, and the music pause.
#include <gtest/gtest.h>

#include <map>

#include "app/lines/SIPSoundTones.h"
#include "testing/FakeMainLoop.h"

namespace {

// Drives the tones through players that make no sound: the factory hands them out, the tones start
// and stop them, and a test calls end() to play the part of a sound running out. Both end() and
// stop() report through the finished callback, so the tones themselves must tell a natural end
// from a stop. That difference decides whether busy repeats and whether the intercom action runs.
// Work the tones post runs only when the fake main loop does.
struct FakePlayer : ITonePlayer {
    FakePlayer(QString n, QString d, std::map<QString, int>* all)
        : name(std::move(n)), device(std::move(d)), allPlays(all) {}
    bool play() override {
        ++plays;
        // Counted per player and per name. The count by name carries on when a rebuild replaces
        // the player, and resume() adds to neither.
        ++(*allPlays)[name];
        playing = true;
        paused = false;
        return true;
    }
    void stop() override {
        // Stopping an idle player reports nothing. For a playing or paused one the flags are
        // cleared before the callback, so a play() made from inside it is not undone.
        if (!playing && !paused)
            return;
        playing = paused = false;
        if (finished)
            finished();
    }
    // The comma expression changes the state and returns true, but only when playing; otherwise
    // nothing changes. resume() does the same from the paused state.
    bool pause() override { return playing ? (paused = true, playing = false, true) : false; }
    bool resume() override { return paused ? (paused = false, playing = true, true) : false; }
    bool isPlaying() const override { return playing; }
    void setLoops(bool l) override { loops = l; }
    void setVolume(double v) override { volume = v; }
    void setFinished(std::function<void()> f) override { finished = std::move(f); }
    // The sound ran out.
    void end() {
        // Cleared before the callback, because a repeating tone calls play() from inside it and
        // that must leave the player marked as playing.
        playing = false;
        if (finished)
            finished();
    }

    QString name, device;
    std::map<QString, int>* allPlays;  // the factory's: outlives the player
    int plays = 0;
    bool playing = false, paused = false, loops = false;
    double volume = 1.0;
    std::function<void()> finished;
};

struct FakeFactory : ITonePlayerFactory {
    std::unique_ptr<ITonePlayer> createResource(const QString& name, const QString& uid) override {
        if (missing.contains(name))
            return nullptr;
        auto p = std::make_unique<FakePlayer>(name, uid, &plays);
        // Moving the unique_ptr to the caller does not move the player, so this raw pointer holds
        // for as long as the tones keep it. A rebuild overwrites the entry under the same name.
        latest[name] = p.get();
        return p;
    }
    std::unique_ptr<ITonePlayer> createFile(const QString& path, const QString& uid) override {
        // A file is handled like a resource named by its path, so p() and missing work with paths
        // too.
        return createResource(path, uid);
    }
    std::map<QString, FakePlayer*> latest;  // may be gone once the tones drop them: see `plays`
    std::map<QString, int> plays;           // by name, over every player ever made
    QStringList missing;
};

struct FakeMusic : IMusicPlayers {
    bool pausePlaying() override {
        calls << QStringLiteral("pause");
        // The result says whether anything was paused, which decides whether a later resume is
        // due.
        return playing;
    }
    void resumePaused() override { calls << QStringLiteral("resume"); }
    bool playing = true;
    QStringList calls;
};

struct Delegate : AudioPlayerDelegate {
    void onAudioPlayStarted(int id) override { events << QStringLiteral("started:%1").arg(id); }
    void onAudioPlayPaused(int id) override { events << QStringLiteral("paused:%1").arg(id); }
    void onAudioPlayStopped(int id) override { events << QStringLiteral("stopped:%1").arg(id); }
    QStringList events;
};

struct TonesFixture : ::testing::Test {
    // Every test starts with players already built on "spk" and "rng" and with no chat sound
    // chosen.
    TonesFixture() : tones(factory, &music) { tones.updateDevicesForPlayers("spk", "rng", QString()); }
    // Looks the player up anew on each call. A reference kept across a rebuild would point to a
    // destroyed player, and a name never created makes at() throw.
    FakePlayer& p(const char* name) { return *factory.latest.at(QString::fromLatin1(name)); }

    FakeMainLoop loop;
    FakeFactory factory;
    FakeMusic music;
    SIPSoundTones tones;
};

TEST_F(TonesFixture, PlayersAreBoundToTheirDevices) {
    EXPECT_EQ(p("dtmf-star").device, QStringLiteral("spk"));
    EXPECT_EQ(p("dialtone").device, QStringLiteral("spk"));
    EXPECT_TRUE(p("dialtone").loops);
    EXPECT_EQ(p("silence").volume, 0.0);
    EXPECT_EQ(p("ringtone").device, QStringLiteral("rng"));
    EXPECT_EQ(p("intercom").device, QStringLiteral("rng"));
    // Busy repeats by being started again after each end, which is what lets it stop at three. A
    // looping player would not end by itself.
    EXPECT_FALSE(p("busy").loops);
}

TEST_F(TonesFixture, BusyPlaysThreeTimesAndRestartsAfterAStop) {
    tones.busyStart();
    FakePlayer& busy = p("busy");
    busy.end();
    busy.end();
    busy.end();
    EXPECT_EQ(busy.plays, 3);
    EXPECT_FALSE(busy.isPlaying());

    tones.busyStart();
    // The fourth play ends and the fifth begins. Stopping that one also fires the finished
    // callback, which must not start a sixth.
    busy.end();        // first play over
    tones.busyStop();  // during the second
    EXPECT_EQ(busy.plays, 5);
    EXPECT_FALSE(busy.isPlaying());
    // The count begins afresh after a stop: plays 6, 7 and 8 follow, not just the one left over
    // from the stopped round.
    tones.busyStart();
    busy.end();
    busy.end();
    busy.end();
    EXPECT_EQ(busy.plays, 8);
}

TEST_F(TonesFixture, TweetPlaysOnceAndNeverOverTheRingTone) {
    tones.tweetStart();
    p("tweeting").end();
    EXPECT_EQ(p("tweeting").plays, 1);
    tones.ringingStart();
    EXPECT_TRUE(tones.isRinging());
    // The ring tone is sounding, so this start is dropped and the count stays at 1.
    tones.tweetStart();
    EXPECT_EQ(p("tweeting").plays, 1);
}

TEST_F(TonesFixture, IntercomActionOnlyWhenTheToneEndsByItself) {
    int answered = 0;
    tones.intercomStart([&] { ++answered; });
    // The stop reaches the tones through the same callback as a natural end, so the pending action
    // must be discarded for the count to stay 0.
    tones.intercomStop();
    loop.runPending();
    EXPECT_EQ(answered, 0);

    tones.intercomStart([&] { ++answered; });
    p("intercom").end();
    EXPECT_EQ(answered, 0);  // posted, not run inside the player's callback
    loop.runPending();
    EXPECT_EQ(answered, 1);
}

TEST_F(TonesFixture, RebuildKeepsSoundingTonesOnTheNewDevices) {
    int answered = 0;
    tones.ringingStart();
    tones.intercomStart([&] { ++answered; });
    // Replaces the players while two tones sound. The ring tone goes on with a new player on the
    // new device, the idle dial tone stays silent, and the intercom keeps its action for when the
    // new player ends.
    tones.updateDevicesForPlayers("spk2", "headset", QString());
    EXPECT_TRUE(p("ringtone").isPlaying());
    EXPECT_EQ(p("ringtone").device, QStringLiteral("headset"));
    EXPECT_FALSE(p("dialtone").isPlaying());
    p("intercom").end();
    loop.runPending();
    EXPECT_EQ(answered, 1);
}

TEST_F(TonesFixture, TouchToneRestartsItsKeyAndCallsTheMuteHook) {
    int muted = 0;
    tones.setTouchtoneHook([&] { ++muted; });
    tones.playTouchtone(11);
    // The same key again while its tone still sounds must play from the start, not be ignored.
    tones.playTouchtone(11);
    EXPECT_EQ(p("dtmf-hash").plays, 2);
    EXPECT_EQ(muted, 2);
    // Nothing is played for a number outside the keys, yet the hook still runs.
    tones.playTouchtone(12);  // no such key
    EXPECT_EQ(muted, 3);
}

TEST_F(TonesFixture, ChatSound) {
    tones.incomingChat();  // none chosen
    tones.updateDevicesForNotifications("Default");
    tones.incomingChat();
    EXPECT_EQ(p("Default").plays, 1);
    EXPECT_EQ(p("Default").device, QStringLiteral("rng"));
    tones.updateDevicesForNotifications(QString());  // drops the player
    tones.incomingChat();
    // Read from the factory's count, because the player that latest points to was destroyed when
    // the sound was dropped.
    EXPECT_EQ(factory.plays[QStringLiteral("Default")], 1);
    // Rebuilding the players builds the chat sound they are given, on the new ringing device.
    tones.updateDevicesForPlayers("spk", "headset", "Default");
    tones.incomingChat();
    EXPECT_EQ(factory.plays[QStringLiteral("Default")], 2);
    EXPECT_EQ(p("Default").device, QStringLiteral("headset"));
}

TEST_F(TonesFixture, FilePlayerAnswersOnlyForTheCurrentId) {
    Delegate d;
    const int a = tones.createSoundId();
    const int b = tones.createSoundId();
    EXPECT_EQ(b, a + 1);
    tones.audioCreate("/voicemail/1.wav", a, &d, false);
    // State 1 is loaded but not playing, 2 playing and 3 paused. 0 is the answer for an id that is
    // not the current one.
    EXPECT_EQ(tones.audioGetState(a), 1);
    EXPECT_EQ(tones.audioGetState(b), 0);
    // b was handed out but has no file loaded, so the call must not start the file of a.
    tones.audioPlay(b);
    EXPECT_EQ(tones.audioGetState(a), 1);
    tones.audioPlay(a);
    EXPECT_EQ(tones.audioGetState(a), 2);
    tones.audioPause(a);
    EXPECT_EQ(tones.audioGetState(a), 3);
    // Continuing after a pause is reported as started again, which explains the second "started:0"
    // in the events.
    tones.audioPlay(a);
    p("/voicemail/1.wav").end();
    EXPECT_EQ(tones.audioGetState(a), 1);
    EXPECT_EQ(d.events, (QStringList{"started:0", "paused:0", "started:0", "stopped:0"}));

    factory.missing << "/gone.wav";
    // A failed load still replaces the previous file, so afterwards neither id has a state.
    tones.audioCreate("/gone.wav", b, &d, true);
    EXPECT_EQ(tones.audioGetState(a), 0);
    EXPECT_EQ(tones.audioGetState(b), 0);
}

TEST_F(TonesFixture, MusicIsResumedOnlyWhenWePausedIt) {
    // Nothing was paused before, so there is nothing to resume. In the same way only the first of
    // the two starts after the pause resumes the music.
    tones.startITunes();
    EXPECT_TRUE(music.calls.isEmpty());
    tones.stopITunes();
    tones.startITunes();
    tones.startITunes();
    EXPECT_EQ(music.calls, (QStringList{"pause", "resume"}));
    // The pause now finds nothing playing and returns false, so the start after it must leave the
    // players alone.
    music.playing = false;
    tones.stopITunes();
    tones.startITunes();
    EXPECT_EQ(music.calls.last(), QStringLiteral("pause"));
}

// Starting a tone whose sound could not be created must do nothing, and such a ring tone does not
// count as ringing. No music players are passed in either, so pausing and resuming music must cope
// without them.
TEST(SIPSoundTones, MissingResourcesLeaveSilentPlayers) {
    FakeMainLoop loop;
    FakeFactory factory;
    factory.missing << "busy"
                    << "ringtone";
    SIPSoundTones tones(factory);
    tones.updateDevicesForPlayers(QString(), QString(), QString());
    tones.busyStart();
    tones.ringingStart();
    EXPECT_FALSE(tones.isRinging());
    tones.stopITunes();
    tones.startITunes();
}

}  // namespace
