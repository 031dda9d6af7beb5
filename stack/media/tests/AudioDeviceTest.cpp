#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "stack/media/AudioDevice.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/PulseAudioFactory.h"
#include "stack/media/SoundPort.h"
#include "stack/media/ToneGenerator.h"
#include "stack/media/WavPorts.h"
#include "stack/media/tests/MediaTestUtil.h"

namespace qp::stack::media {
namespace {

TEST(AudioDeviceRegistry, DefaultsNoDeviceAndGlobalIndexes) {
    AudioDeviceRegistry reg;
    EXPECT_EQ(reg.devCount(), 0u);
    int g = 0;
    EXPECT_EQ(reg.lookup(kDefaultPlaybackDev, AudioDir::Playback, &g), kEAudioInvalidDevice);

    auto playOnly = std::make_shared<WavFileAudioFactory>("", "/tmp/unused.wav");
    auto null = std::make_shared<NullAudioFactory>(true);
    ASSERT_EQ(reg.registerFactory(playOnly), kOk);
    ASSERT_EQ(reg.registerFactory(null), kOk);
    EXPECT_EQ(reg.registerFactory(null), kEInvalidOp);
    EXPECT_EQ(reg.devCount(), 2u);
    ASSERT_EQ(reg.lookup(kDefaultPlaybackDev, AudioDir::Playback, &g), kOk);
    EXPECT_EQ(g, 0);  // the WAV device plays
    ASSERT_EQ(reg.lookup(kDefaultCaptureDev, AudioDir::Capture, &g), kOk);
    EXPECT_EQ(g, 1);  // only the null device captures
    AudioDeviceInfo info;
    ASSERT_EQ(reg.devInfo(1, &info), kOk);
    EXPECT_EQ(info.name, "Null Audio");
    EXPECT_EQ(reg.devInfo(2, &info), kEAudioInvalidDevice);

    AudioStreamParam p;
    p.captureDev = kNoDevice;
    std::unique_ptr<AudioDevStream> s;
    EXPECT_EQ(reg.createStream(p, nullptr, nullptr, &s), kEAudioInit);
    p.captureDev = 1;
    p.playbackDev = 0;  // two backends in one stream
    EXPECT_EQ(reg.createStream(p, nullptr, nullptr, &s), kEAudioInvalidDevice);
}

// The bridge clocked by a hand-pumped WAV-file device: the captured file comes back out through the loop
// slot 0 -> slot 0, mixed with a tone port.
TEST(SoundPort, PlaysAPortOnAChosenDevice) {
    const auto dir = std::filesystem::temp_directory_path() / ("qp_play_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string prompt = (dir / "prompt.wav").string(), out = (dir / "out.wav").string();
    std::vector<int16_t> samples(1600);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = int16_t(i * 7);
    }
    ASSERT_EQ(writeWavFile(prompt, 8000, samples), kOk);
    AudioDeviceRegistry reg;
    ASSERT_EQ(reg.registerFactory(std::make_shared<NullAudioFactory>(true)), kOk);
    ASSERT_EQ(reg.registerFactory(std::make_shared<WavFileAudioFactory>("", out, true)), kOk);
    std::unique_ptr<SoundPort> sp;
    EXPECT_EQ(SoundPort::createPlayer(reg, 5, 8000, 160, &sp), kEAudioInvalidDevice);
    ASSERT_EQ(SoundPort::createPlayer(reg, 1, 8000, 160, &sp), kOk);  // the WAV device, not the default
    std::shared_ptr<WavPlayerPort> player;
    ASSERT_EQ(WavPlayerPort::create(prompt, false, 160, &player), kOk);
    ASSERT_EQ(sp->connect(player), kOk);
    dynamic_cast<ClockedAudioStream*>(sp->stream())->pump(12);
    sp.reset();
    std::shared_ptr<WavPlayerPort> result;
    ASSERT_EQ(WavPlayerPort::create(out, false, 0, &result), kOk);
    std::vector<int16_t> got(160 * 12);
    result->getFrame(got.data(), unsigned(got.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), got.begin()));
    EXPECT_EQ(std::count(got.begin() + 1600, got.end(), 0), 320);  // silence after the end
    std::filesystem::remove_all(dir);
}

TEST(SoundPort, WavDeviceClocksTheBridge) {
    const auto dir = std::filesystem::temp_directory_path() / ("qp_snd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    ASSERT_EQ(writeWavFile(in, 44100, testutil::sine(44100, 500, 44100, 8000)), kOk);

    AudioDeviceRegistry reg;
    ASSERT_EQ(reg.registerFactory(std::make_shared<WavFileAudioFactory>(in, out, true)), kOk);
    ConferenceBridge bridge;
    std::unique_ptr<SoundPort> sp;
    ASSERT_EQ(SoundPort::createForBridge(reg, kDefaultCaptureDev, kDefaultPlaybackDev, bridge, 0, &sp), kOk);
    auto tone = std::make_shared<ToneGenerator>("t", 8000, 160, true);
    tone->play({{1500, 0, 1000, 0, 8000}});
    int slot;
    ASSERT_EQ(bridge.addPort(tone, &slot), kOk);
    ASSERT_EQ(bridge.connect(slot, 0), kOk);
    ASSERT_EQ(bridge.connect(0, 0), kOk);
    auto* stream = dynamic_cast<ClockedAudioStream*>(sp->stream());
    ASSERT_NE(stream, nullptr);
    stream->pump(50);
    sp.reset();  // closes the output file

    std::shared_ptr<WavPlayerPort> result;
    ASSERT_EQ(WavPlayerPort::create(out, false, 0, &result), kOk);
    ASSERT_EQ(result->sampleCount(), 441u * 50);
    std::vector<int16_t> s(441 * 20);
    result->getFrame(s.data(), 441 * 20);  // skip the start
    result->getFrame(s.data(), 441 * 20);
    EXPECT_GT(testutil::goertzel(s, 44100, 500), 0.01);
    EXPECT_GT(testutil::goertzel(s, 44100, 1500), 0.01);
    std::filesystem::remove_all(dir);
}

// A private PulseAudio daemon (null sink and null source) on a socket of its own, when the binary exists.
class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = nullptr;
        for (const char* p : {"/usr/bin/pulseaudio", "/usr/local/bin/pulseaudio"}) {
            if (::access(p, X_OK) == 0) {
                bin = p;
            }
        }
        if (bin == nullptr) {
            GTEST_SKIP() << "no pulseaudio binary";
        }
        dir = std::filesystem::temp_directory_path() / ("qp_pulse_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string socket = (dir / "native").string();
        const std::string unixLoad = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            ::setenv("HOME", dir.c_str(), 1);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(bin, bin, "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                    "--use-pid-file=no", "--load=module-null-sink sink_name=qp_speaker",
                    "--load=module-null-source source_name=qp_mic", ("--load=" + unixLoad).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 500 && !PulseAudioFactory::serverAvailable(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!PulseAudioFactory::serverAvailable()) {
            GTEST_SKIP() << "pulseaudio did not start here";
        }
    }
    void TearDown() override {
        ::unsetenv("PULSE_SERVER");
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    int pactl(const std::string& args) { return std::system(("pactl " + args + " >/dev/null 2>&1").c_str()); }
    pid_t pid = -1;
    std::filesystem::path dir;
};

TEST_F(PulseAudioTest, ListsDefaultsFirstAndReportsChanges) {
    PulseAudioFactory pulse;
    ASSERT_EQ(pulse.refresh(), kOk);
    ASSERT_EQ(pulse.devCount(), 2u);  // the monitor of the sink is not a microphone
    AudioDeviceInfo in, out;
    ASSERT_EQ(pulse.devInfo(0, &in), kOk);
    ASSERT_EQ(pulse.devInfo(1, &out), kOk);
    EXPECT_EQ(in.uid, "qp_mic");
    EXPECT_EQ(in.inputCount, 2u);
    EXPECT_EQ(out.uid, "qp_speaker");
    EXPECT_EQ(out.outputCount, 2u);
    EXPECT_EQ(pulse.defaultCapture(), 0);
    EXPECT_EQ(pulse.defaultPlayback(), 1);

    std::atomic<int> changes{0};
    pulse.setChangeCallback([&] { ++changes; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the subscription settle
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=qp_headset"), 0);
    for (int i = 0; i < 500 && changes == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(changes.load(), 0);
    pulse.setChangeCallback(nullptr);
    ASSERT_EQ(pulse.refresh(), kOk);
    EXPECT_EQ(pulse.devCount(), 3u);
}

TEST_F(PulseAudioTest, StreamsRunWithEchoCancelling) {
    PulseAudioFactory pulse;
    ASSERT_EQ(pulse.refresh(), kOk);
    AudioStreamParam p;
    p.captureDev = pulse.defaultCapture();
    p.playbackDev = pulse.defaultPlayback();
    p.samplesPerFrame = 441;
    p.ecTailMs = 100;
    std::atomic<int> captured{0}, played{0};
    std::unique_ptr<AudioDevStream> s;
    ASSERT_EQ(pulse.createStream(
                  p, [&](const int16_t*, unsigned n) { captured += n == 441 ? 1 : 0; },
                  [&](int16_t* b, unsigned n) {
                      std::fill(b, b + n, int16_t(100));
                      ++played;
                  },
                  &s),
              kOk);
    ASSERT_EQ(s->start(), kOk);
    for (int i = 0; i < 1000 && (captured < 5 || played < 2); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(s->stop(), kOk);
    EXPECT_GE(captured.load(), 5);
    EXPECT_GE(played.load(), 2);  // a null sink takes its first second slowly

    p.playbackDev = 0;  // the microphone cannot play
    EXPECT_EQ(pulse.createStream(p, nullptr, nullptr, &s), kEAudioInvalidDevice);
}

}  // namespace
}  // namespace qp::stack::media

namespace qp::stack::media {
namespace {

class CountingPort : public MediaPort {
public:
    CountingPort() : MediaPort("count", 44100, 441) {}
    bool getFrame(int16_t* s, unsigned n) override {
        std::fill(s, s + n, 0);
        return true;
    }
    void putFrame(const int16_t*, unsigned) override { ++frames; }
    std::atomic<int> frames{0};
};

TEST(MediaEndpoint, FallsBackToTheNullDeviceAndKeepsTheBridgeRunning) {
    struct Case {
        int capture, playback;
    } cases[] = {{kNoDevice, kNoDevice}, {kDefaultCaptureDev, kDefaultPlaybackDev}};
    for (const Case& c : cases) {
        AudioDeviceRegistry empty;  // no device at all: the defaults cannot be opened either
        MediaEndpoint ep(MediaConfig{}, empty);
        ep.setSoundDevice(c.capture, c.playback);
        ASSERT_EQ(ep.openSound(), kOk);
        EXPECT_TRUE(ep.isNullSound());
        auto port = std::make_shared<CountingPort>();
        int slot;
        ASSERT_EQ(ep.bridge().addPort(port, &slot), kOk);
        for (int i = 0; i < 2000 && port->frames < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(port->frames.load(), 2);
        ep.closeSound();
        EXPECT_FALSE(ep.isSoundOpen());
    }
}

TEST(MediaEndpoint, OpensTheRegisteredDeviceAndAppliesTheTransportHook) {
    AudioDeviceRegistry reg;
    auto null = std::make_shared<NullAudioFactory>(true);
    ASSERT_EQ(reg.registerFactory(null), kOk);
    MediaEndpoint ep(MediaConfig{}, reg);
    ASSERT_EQ(ep.openSound(), kOk);
    EXPECT_FALSE(ep.isNullSound());
    ASSERT_EQ(null->streams().size(), 1u);
    EXPECT_EQ(null->streams()[0]->param().samplesPerFrame, 441u);

    auto [base, other] = MemoryMediaTransport::pair();
    EXPECT_EQ(ep.applyCreateTransportHook(0, 0, base, 0), base);
    ep.setCreateTransportHook([o = other](int callId, unsigned, std::shared_ptr<MediaTransport> b, unsigned) {
        return callId == 3 ? o : b;
    });
    EXPECT_EQ(ep.applyCreateTransportHook(3, 0, base, 0), other);
    EXPECT_EQ(ep.applyCreateTransportHook(2, 0, base, 0), base);
}

}  // namespace
}  // namespace qp::stack::media
