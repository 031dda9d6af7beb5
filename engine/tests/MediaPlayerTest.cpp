/*
 * Checks how the media player starts, ends, loops and stops WAV files, using a null audio device
 * that moves only when told to. A test writes a file with wav(), starts it by device index or id,
 * and advances it with pump(), so the number of frames played is exact. Pulling frames and the
 * stops this posts both run on the worker thread, so a handle's state is checked after pump() has
 * waited for them. A handle of 0 means that the start failed.
 */
#include "engine/PjsipMediaPlayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stack/Worker.h"
#include "stack/media/AudioDevice.h"
#include "stack/media/WavPorts.h"

namespace media = qp::stack::media;
using qp::stack::Worker;

namespace {

// The player on a hand-clocked null device, frames pulled on the worker thread (where the
// device callbacks and the posted stops are serialised).
class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Worker::instance().start());
        // Leaves the null device as the only one, so the default playback device has to be this
        // one.
        media::AudioDeviceRegistry::instance().clear();
        device = std::make_shared<media::NullAudioFactory>(true);
        ASSERT_EQ(media::AudioDeviceRegistry::instance().registerFactory(device), media::kOk);
        // The process id and test name keep runs that overlap from sharing files.
        dir = std::filesystem::temp_directory_path() /
              ("qp-player-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        PjsipMediaPlayer::Init();
    }
    void TearDown() override {
        // The player goes first, while the device and the worker it uses to release its streams
        // are still there.
        PjsipMediaPlayer::Destroy();
        media::AudioDeviceRegistry::instance().clear();
        Worker::instance().stop();
        std::filesystem::remove_all(dir);
    }

    // Writes a 440 Hz tone lasting samples / rate seconds: 800 samples at 8000 Hz are 100 ms.
    std::string wav(const std::string& name, unsigned rate, unsigned samples) {
        std::vector<int16_t> pcm(samples);
        for (unsigned i = 0; i < samples; ++i) {
            pcm[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 440.0 * i / rate));
        }
        const std::string path = (dir / name).string();
        EXPECT_EQ(media::writeWavFile(path, rate, pcm), media::kOk);
        return path;
    }

    // Pulls frames from every stream of the device, then lets the worker run what that posted.
    void pump(unsigned frames) {
        ASSERT_TRUE(Worker::instance().postAndWait([&] {
            for (auto* stream : device->streams())
                stream->pump(frames);
        }));
        // Queued behind any stop the frames have posted, so once this empty task has run, those
        // stops have too.
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
    }

    std::shared_ptr<media::NullAudioFactory> device;
    std::filesystem::path dir;
};

TEST_F(MediaPlayerTest, AFilePlaysOnceAndItsHandleGoesAtTheEnd) {
    const std::string path = wav("once.wav", 8000, 800);  // five 20 ms frames
    const uint64_t handle = PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, path, false);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(PjsipMediaPlayer::IsPlaying(handle));
    ASSERT_EQ(device->streams().size(), 1u);
    pump(4);
    EXPECT_TRUE(PjsipMediaPlayer::IsPlaying(handle));
    // The fifth frame takes the last 160 of the 800 samples and the sixth goes past the end.
    pump(2);
    EXPECT_FALSE(PjsipMediaPlayer::IsPlaying(handle));
    EXPECT_TRUE(device->streams().empty());

    const uint64_t next = PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, path, false);
    // Handles count up, so an old one does not come to mean a newer playback.
    EXPECT_EQ(next, handle + 1);
}

TEST_F(MediaPlayerTest, FilesThatDoNotFitTheDeviceStreamFail) {
    const std::string wide = wav("wide.wav", 16000, 1600);
    EXPECT_EQ(PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, wide, false), 0u);
    EXPECT_EQ(
        PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, (dir / "missing.wav").string(), false),
        0u);
    EXPECT_EQ(PjsipMediaPlayer::PlayFileOnDevice(7, wav("ok.wav", 8000, 800), false), 0u);  // no such device
    // A failed start must not leave an open stream behind.
    EXPECT_TRUE(device->streams().empty());
}

TEST_F(MediaPlayerTest, ALoopPlaysOnUntilStoppedAndStoppingTwiceReleasesOnce) {
    const uint64_t handle =
        PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, wav("loop.wav", 8000, 320), true);
    ASSERT_NE(handle, 0u);
    // 320 samples are two frames of 160, so ten frames make five rounds.
    pump(10);  // five times round the file
    EXPECT_TRUE(PjsipMediaPlayer::IsPlaying(handle));
    PjsipMediaPlayer::StopPlaying(handle);
    PjsipMediaPlayer::StopPlaying(handle);  // still active: a second stop is scheduled too
    // Pulls no frames and only waits for the posted stops.
    pump(0);
    EXPECT_FALSE(PjsipMediaPlayer::IsPlaying(handle));
    EXPECT_TRUE(device->streams().empty());
    PjsipMediaPlayer::StopPlaying(handle);
    PjsipMediaPlayer::StopPlaying(0);
    PjsipMediaPlayer::StopPlaying(123456);
}

TEST_F(MediaPlayerTest, DeviceChosenByUniqueId) {
    const std::string path = wav("id.wav", 8000, 800);
    // The cast picks the overload that takes an id. A null id fails, whereas an unknown one falls
    // back.
    EXPECT_EQ(PjsipMediaPlayer::PlayFileOnDevice(static_cast<const char*>(nullptr), path, false), 0u);
    const uint64_t known = PjsipMediaPlayer::PlayFileOnDevice("null-audio", path, false);
    const uint64_t unknown = PjsipMediaPlayer::PlayFileOnDevice("no-such-device", path, false);
    EXPECT_NE(known, 0u);
    EXPECT_NE(unknown, 0u);  // falls back to the default playback device
    EXPECT_EQ(device->streams().size(), 2u);
}

TEST_F(MediaPlayerTest, DestroyReleasesEverythingAndStopsFurtherStarts) {
    const std::string path = wav("d.wav", 8000, 800);
    // Looped, so it cannot have ended by itself before Destroy() is called.
    const uint64_t handle = PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, path, true);
    ASSERT_NE(handle, 0u);
    PjsipMediaPlayer::Destroy();
    EXPECT_FALSE(PjsipMediaPlayer::IsPlaying(handle));
    // Checked without pump(): the streams are gone by the time Destroy() returns.
    EXPECT_TRUE(device->streams().empty());
    EXPECT_EQ(PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, path, false), 0u);
    PjsipMediaPlayer::StopPlaying(handle);
    PjsipMediaPlayer::Init();
    EXPECT_NE(PjsipMediaPlayer::PlayFileOnDevice(media::kDefaultPlaybackDev, path, false), 0u);
}

}  // namespace
