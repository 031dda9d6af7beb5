// The WAV player on a private PulseAudio daemon, and the generated sounds it plays.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/platform/PulseTonePlayer.h"
#include "app/platform/tests/PulseDaemon.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

namespace {

const QString kSounds = QStringLiteral(QP_SOURCE_DIR "/resources/sounds");

TEST(PulseTonePlayerFactory, EveryToneOfTheApplicationIsThere) {
    PulseTonePlayerFactory factory(kSounds);
    for (const char* name :
         {"dtmf-0",   "dtmf-1",   "dtmf-2", "dtmf-3",    "dtmf-4",    "dtmf-5",   "dtmf-6",
          "dtmf-7",   "dtmf-8",   "dtmf-9", "dtmf-star", "dtmf-hash", "dialtone", "silence",
          "alerting", "tweeting", "busy",   "intercom",  "ringtone",  "Default"})
        EXPECT_NE(factory.createResource(QString::fromLatin1(name), QString()), nullptr) << name;
    EXPECT_EQ(factory.createResource(QStringLiteral("../sounds/busy"), QString()), nullptr);
    EXPECT_EQ(factory.createResource(QStringLiteral("nothing"), QString()), nullptr);
}

TEST(PulseTonePlayer, RefusesWhatIsNotA16BitPcmWav) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello, this is not a sound")},
        {"truncated", QByteArray("RIFF\x10\0\0\0WAVEfmt \x10\0\0\0", 20)},
        {"huge chunk", QByteArray("RIFF\x10\0\0\0WAVEdata\xff\xff\xff\x7f", 20)},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        EXPECT_EQ(PulseTonePlayer::fromFile(path, QString()), nullptr) << c.name;
    }
    auto busy = PulseTonePlayer::fromFile(kSounds + QStringLiteral("/busy.wav"), QString());
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->sampleRate(), 8000);
    EXPECT_EQ(busy->frames(), 8000u);
}

TEST_F(PulseDaemon, PlayRunsOutAndTellsTheMainLoop) {
    FakeMainLoop loop;
    auto player =
        PulseTonePlayer::fromFile(kSounds + QStringLiteral("/tweeting.wav"), QStringLiteral("qp_speaker"));
    ASSERT_NE(player, nullptr);
    int finished = 0;
    player->setFinished([&] { ++finished; });
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound));
    loop.runPending();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(PulseDaemon, StopEndsALoopAtOnceAndPauseKeepsThePlace) {
    FakeMainLoop loop;
    auto player =
        PulseTonePlayer::fromFile(kSounds + QStringLiteral("/dialtone.wav"), QStringLiteral("qp_speaker"));
    ASSERT_NE(player, nullptr);
    int finished = 0;
    player->setFinished([&] { ++finished; });
    player->setLoops(true);
    player->setVolume(0.0);
    player->play();
    std::this_thread::sleep_for(qp::test::kQuietWindow);
    EXPECT_TRUE(player->pause());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->resume());
    EXPECT_TRUE(player->isPlaying());
    player->stop();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player->isPlaying());
    loop.runPending();
    EXPECT_EQ(finished, 1);  // no second report from the stopped thread
}

}  // namespace
