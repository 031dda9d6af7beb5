// The WAV player on a private PulseAudio daemon, and the generated sounds it plays.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <utility>
#include <vector>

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

// A WAV file of chunks: "RIFF", the size, "WAVE", then each chunk's id, size and bytes.
QByteArray wav(const std::vector<std::pair<QByteArray, QByteArray>>& chunks) {
    QByteArray body("WAVE");
    auto le32 = [](quint32 v) {
        return QByteArray(1, char(v)) + char(v >> 8) + char(v >> 16) + char(v >> 24);
    };
    for (const auto& [id, bytes] : chunks) {
        body += id + le32(quint32(bytes.size())) + bytes;
        if (bytes.size() & 1)
            body += '\0';
    }
    return "RIFF" + le32(quint32(body.size())) + body;
}

QByteArray format(int channels, int rate) {
    QByteArray f(16, '\0');
    f[0] = 1;  // PCM
    f[2] = char(channels);
    f[4] = char(rate);
    f[5] = char(rate >> 8);
    f[14] = 16;  // bits
    return f;
}

// The samples are laid out as the first format chunk says, in whole frames: the sound server takes no part
// of a frame, and a later format chunk would have the same bytes read otherwise.
TEST(PulseTonePlayer, SamplesAreWholeFramesOfTheFirstFormat) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        int channels;
        size_t frames;
    } cases[] = {
        {"stereo, odd count of samples", wav({{"fmt ", format(2, 8000)}, {"data", QByteArray(10, '\1')}}), 2,
         2},
        {"stereo, a byte too many", wav({{"fmt ", format(2, 8000)}, {"data", QByteArray(9, '\1')}}), 2, 2},
        {"a second format after the data",
         wav({{"fmt ", format(1, 8000)}, {"data", QByteArray(6, '\1')}, {"fmt ", format(2, 16000)}}), 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        const auto player = PulseTonePlayer::fromFile(path, QString());
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->channels(), c.channels);
        EXPECT_EQ(player->sampleRate(), 8000);
        EXPECT_EQ(player->frames(), c.frames);
        EXPECT_EQ(player->samples(), c.frames * size_t(c.channels));
    }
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
