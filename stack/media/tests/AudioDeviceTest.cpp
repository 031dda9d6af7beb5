#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "stack/media/AudioCodecs.h"
#include "stack/media/AudioDevice.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/PulseAudioFactory.h"
#include "stack/media/SoundPort.h"
#include "stack/media/ToneGenerator.h"
#include "stack/media/WavPorts.h"
#include "stack/media/tests/HandDrivenDevice.h"
#include "stack/media/tests/MediaTestUtil.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"

namespace qp::stack::media {
namespace {

using testutil::HandDriven;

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
    ASSERT_EQ(SoundPort::createForBridge(reg, kDefaultCaptureDev, kDefaultPlaybackDev, bridge, 0, &sp, true),
              kOk);
    auto tone = std::make_shared<ToneGenerator>("t", 8000, 160, true);
    tone->play({{1500, 0, 1000, 0, 8000}});
    int slot;
    ASSERT_EQ(bridge.addPort(tone, &slot), kOk);
    ASSERT_EQ(bridge.connect(slot, 0), kOk);
    ASSERT_EQ(bridge.connect(0, 0), kOk);
    auto* stream = dynamic_cast<ClockedAudioStream*>(sp->stream());
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 50; ++i) {
        stream->pump(1);  // the device, then the bridge's own clock
        sp->clock()->pump(1);
    }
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

// A private PulseAudio daemon (null sink "qp_speaker" and null source "qp_mic", the defaults), skipped where
// the binary is missing.
class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string error = server.start(qp::test::PrivatePulse::machineLayouts().front());
        if (!error.empty()) {
            GTEST_SKIP() << error;
        }
    }
    int pactl(const std::string& args) { return server.pactl(args); }
    qp::test::PrivatePulse server;
};

// Runs `f` on a thread of its own; a call that does not return within `limit` ends the test program
// (a deadlocked factory cannot be unwound).
template <class F>
void finishesWithin(std::chrono::seconds limit, F f) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([f, done] {
        f();
        *done = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!*done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!*done) {
        std::fprintf(stderr, "FAILED: the call did not return within %d s\n", int(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// What the factory lists on each kind of server: a default that is not listed (a monitor, no sink) falls
// back to the first device of its direction, or to none.
struct PulseLayoutCase {
    qp::test::PrivatePulse::Layout layout;
    unsigned devices;
    std::string inUid, outUid;  // the defaults' devices, empty for none
};

void PrintTo(const PulseLayoutCase& c, std::ostream* os) {
    *os << c.layout.name;
}

class PulseLayouts : public ::testing::TestWithParam<PulseLayoutCase> {};

TEST_P(PulseLayouts, ListsDevicesAndFallsBackToAListedDefault) {
    const PulseLayoutCase& c = GetParam();
    qp::test::PrivatePulse server;
    const std::string error = server.start(c.layout);
    if (!error.empty()) {
        GTEST_SKIP() << error;
    }
    auto pulse = std::make_shared<PulseAudioFactory>();
    Status refreshed = kEAudioInit;
    finishesWithin(std::chrono::seconds(PulseAudioFactory::kAnswerSeconds + 7),
                   [pulse, &refreshed] { refreshed = pulse->refresh(); });
    ASSERT_EQ(refreshed, kOk);
    EXPECT_EQ(pulse->devCount(), c.devices);
    auto uidOf = [&](int index) {
        AudioDeviceInfo info;
        return index >= 0 && pulse->devInfo(unsigned(index), &info) == kOk ? info.uid : std::string();
    };
    EXPECT_EQ(uidOf(pulse->defaultCapture()), c.inUid);
    EXPECT_EQ(uidOf(pulse->defaultPlayback()), c.outUid);
    EXPECT_EQ(pulse->defaultCapture() < 0, c.inUid.empty());
    EXPECT_EQ(pulse->defaultPlayback() < 0, c.outUid.empty());
}

std::vector<PulseLayoutCase> layoutCases() {
    const auto machines = qp::test::PrivatePulse::machineLayouts();
    const std::vector<std::tuple<unsigned, std::string, std::string>> expected = {
        {2, "qp_mic", "qp_speaker"}, {1, "", "qp_speaker"}, {1, "qp_mic", ""}, {0, "", ""}};
    std::vector<PulseLayoutCase> cases;
    for (size_t i = 0; i < machines.size(); ++i) {
        cases.push_back(
            {machines[i], std::get<0>(expected[i]), std::get<1>(expected[i]), std::get<2>(expected[i])});
    }
    // The monitor as the default source beside a real microphone, listed after the default speaker.
    cases.push_back({{"MonitorAsSourceBesideAMicrophone",
                      {"module-null-sink sink_name=qp_speaker", "module-null-source source_name=qp_mic"},
                      "qp_speaker",
                      "qp_speaker.monitor"},
                     2,
                     "qp_mic",
                     "qp_speaker"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseLayouts, ::testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return info.param.layout.name; });

// A server that takes the connection but never answers (stopped) is given up after a few seconds, by a
// stream's start as by a listing.
TEST_F(PulseAudioTest, AServerThatDoesNotAnswerIsGivenUp) {
    auto pulse = std::make_shared<PulseAudioFactory>();
    ASSERT_EQ(pulse->refresh(), kOk);
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    Status started = kOk, refreshed = kOk;
    // Two waits for the stopped server (the stream's start, the refresh), and room for a slow machine.
    finishesWithin(std::chrono::seconds(2 * PulseAudioFactory::kAnswerSeconds + 9),
                   [pulse, &started, &refreshed] {
                       AudioStreamParam p;
                       p.captureDev = pulse->defaultCapture();
                       p.playbackDev = pulse->defaultPlayback();
                       p.samplesPerFrame = 441;
                       std::unique_ptr<AudioDevStream> s;
                       started = pulse->createStream(p, nullptr, nullptr, &s);
                       if (started == kOk) {
                           started = s->start();
                       }
                       refreshed = pulse->refresh();
                   });
    EXPECT_EQ(started, kEAudioInit);
    EXPECT_EQ(refreshed, kEAudioInit);
    EXPECT_EQ(pulse->devCount(), 0u);
    ::kill(server.pid(), SIGCONT);
    EXPECT_EQ(pulse->refresh(), kOk);
}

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
    std::this_thread::sleep_for(qp::test::kQuietWindow);  // let the subscription settle
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=qp_headset"), 0);
    qp::test::pollUntil([&] { return changes != 0; }, qp::test::kStepBound, std::chrono::milliseconds(5));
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
    qp::test::pollUntil([&] { return captured >= 5 && played >= 2; }, qp::test::kStepBound,
                        std::chrono::milliseconds(2));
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
        qp::test::pollUntil([&] { return port->frames >= 2; });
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

// On the real clock the port's watch sleeps while the device asks on time and must run every tick itself
// once the device stops asking, or never asked: the bridge (and the calls' RTP) keeps going either way.
TEST(SoundPort, TheRealClockTicksForADeviceThatStopsOrNeverAsks) {
    for (const int asked : {0, 30}) {
        auto hand = std::make_shared<HandDriven>();
        AudioDeviceRegistry reg;
        ASSERT_EQ(reg.registerFactory(hand), kOk);
        ConferenceBridge bridge;
        std::unique_ptr<SoundPort> sp;
        ASSERT_EQ(SoundPort::createForBridge(reg, kDefaultCaptureDev, kDefaultPlaybackDev, bridge, 0, &sp),
                  kOk);
        auto port = std::make_shared<CountingPort>();  // counts the bridge's ticks
        int slot;
        ASSERT_EQ(bridge.addPort(port, &slot), kOk);
        std::vector<int16_t> out(bridge.samplesPerFrame());
        for (int i = 0; i < asked; ++i) {
            hand->play(out.data(), unsigned(out.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int before = port->frames;
        qp::test::pollUntil([&] { return port->frames >= before + 30; });
        EXPECT_GE(port->frames.load(), before + 30) << "device asked " << asked << " times";
        sp.reset();
        const int stopped = port->frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(port->frames.load(), stopped) << "ticked after the port went";
    }
}

}  // namespace
}  // namespace qp::stack::media
