// The WAV player on a private PulseAudio daemon, the generated sounds it plays, and the factory that reads
// them on the pool.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/CoreLog.h"
#include "app/platform/PulseTonePlayer.h"
#include "app/platform/tests/PulseDaemon.h"
#include "testing/FakeMainLoop.h"
#include "testing/QtWait.h"
#include "testing/TestTiming.h"

namespace {

const QString kSounds = QStringLiteral(QP_SOURCE_DIR "/resources/sounds");

// The log lines of a test.
struct LogLines {
    LogLines() {
        corelog::setSink([this](const QString& line) { lines << line; });
    }
    ~LogLines() { corelog::setSink(nullptr); }
    QStringList lines;
};

// Waits for the event loop to hand the players' tones back from the pool.
bool arrived(const std::vector<PulseTonePlayer*>& players) {
    return qp::test::processUntil([&] {
        return std::none_of(players.begin(), players.end(), [](PulseTonePlayer* p) { return p->loading(); });
    });
}

PulseTonePlayer* tonePlayer(const std::unique_ptr<ITonePlayer>& p) {
    return dynamic_cast<PulseTonePlayer*>(p.get());
}

TEST(PulseTonePlayerFactory, EveryToneOfTheApplicationIsThere) {
    LogLines log;
    PulseTonePlayerFactory factory(kSounds);
    std::vector<std::unique_ptr<ITonePlayer>> players;
    std::vector<PulseTonePlayer*> waiting;
    for (const char* name :
         {"dtmf-0",   "dtmf-1",   "dtmf-2", "dtmf-3",    "dtmf-4",    "dtmf-5",   "dtmf-6",
          "dtmf-7",   "dtmf-8",   "dtmf-9", "dtmf-star", "dtmf-hash", "dialtone", "silence",
          "alerting", "tweeting", "busy",   "intercom",  "ringtone",  "Default",  "nothing"}) {
        players.push_back(factory.createResource(QString::fromLatin1(name), QString()));
        ASSERT_NE(tonePlayer(players.back()), nullptr) << name;
        waiting.push_back(tonePlayer(players.back()));
    }
    ASSERT_TRUE(arrived(waiting));
    for (size_t i = 0; i + 1 < waiting.size(); ++i)
        EXPECT_GT(waiting[i]->frames(), 0u) << i;
    EXPECT_EQ(waiting.back()->tone(), nullptr);
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("SND: sound refused [nothing.wav]: No such file or directory")});
    EXPECT_EQ(factory.createResource(QStringLiteral("../sounds/busy"), QString()), nullptr);
    EXPECT_EQ(factory.createResource(QStringLiteral(".hidden"), QString()), nullptr);
}

// The window's thread never waits for a disk: a sound is read on the pool, the application's own once (a
// rebuild of the players for other devices reads nothing), a user's file afresh for each player.
TEST(PulseTonePlayerFactory, SoundsAreReadOnThePoolAndTheApplicationsOnlyOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(kSounds + QStringLiteral("/busy.wav"), dir.filePath(QStringLiteral("busy.wav"))));
    PulseTonePlayerFactory factory(dir.path());
    const auto first = factory.createResource(QStringLiteral("busy"), QStringLiteral("speaker"));
    ASSERT_NE(tonePlayer(first), nullptr);
    EXPECT_TRUE(tonePlayer(first)->loading()) << "read on the window's thread";
    const auto early = factory.createResource(QStringLiteral("busy"), QStringLiteral("headset"));
    ASSERT_TRUE(arrived({tonePlayer(first), tonePlayer(early)}));
    ASSERT_NE(tonePlayer(first)->tone(), nullptr);
    EXPECT_EQ(tonePlayer(early)->tone(), tonePlayer(first)->tone()) << "one reading for both";

    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("busy.wav"))));
    const auto later = factory.createResource(QStringLiteral("busy"), QStringLiteral("headset"));
    EXPECT_FALSE(tonePlayer(later)->loading());
    EXPECT_EQ(tonePlayer(later)->tone(), tonePlayer(first)->tone()) << "the decoded tone is kept";

    const QString voicemail = dir.filePath(QStringLiteral("voicemail.wav"));
    ASSERT_TRUE(QFile::copy(kSounds + QStringLiteral("/tweeting.wav"), voicemail));
    const auto file = factory.createFile(voicemail, QString());
    EXPECT_TRUE(tonePlayer(file)->loading()) << "read on the window's thread";
    ASSERT_TRUE(arrived({tonePlayer(file)}));
    EXPECT_EQ(tonePlayer(file)->sampleRate(), 8000);
    ASSERT_TRUE(QFile::remove(voicemail));
    const auto again = factory.createFile(voicemail, QString());
    ASSERT_TRUE(arrived({tonePlayer(again)}));
    EXPECT_EQ(tonePlayer(again)->tone(), nullptr) << "a user's file is read again";
}

// A file past the cap is refused unread and named in a log line: its player, told to play before the refusal
// came, ends at once as without a sound server, and plays nothing after.
TEST(PulseTonePlayerFactory, AFilePastTheCapEndsItsPlayAtOnce) {
    FakeMainLoop loop;
    LogLines log;
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.wav"));
    QFile sparse(big);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{1} << 30));  // no disk used
    sparse.close();
    PulseTonePlayerFactory factory(dir.path());
    const auto player = factory.createResource(QStringLiteral("big"), QString());
    int finished = 0;
    player->setFinished([&] { ++finished; });
    player->setLoops(true);
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(arrived({tonePlayer(player)}));
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral("SND: sound refused [big.wav]: larger than 67108864 bytes")});
    ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound));
    loop.runPending();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player->isPlaying());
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

// Asked to play while its tone is still read, a player starts when the tone arrives, and runs out.
TEST_F(PulseDaemon, APlayAskedBeforeTheToneArrivedStartsWithIt) {
    FakeMainLoop loop;
    PulseTonePlayerFactory factory(kSounds);
    const auto player = factory.createResource(QStringLiteral("tweeting"), QStringLiteral("qp_speaker"));
    int finished = 0;
    player->setFinished([&] { ++finished; });
    ASSERT_TRUE(tonePlayer(player)->loading());
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(arrived({tonePlayer(player)}));
    EXPECT_GT(tonePlayer(player)->frames(), 0u);
    ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound)) << "the play never ended";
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
