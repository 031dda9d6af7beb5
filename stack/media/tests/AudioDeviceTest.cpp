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

// The bridge side of a SoundPort on a hand-driven device and a hand-pumped clock: what each tick hears of
// the capture, frames numbered by their first sample.
struct HandBridge {
    std::shared_ptr<HandDriven> hand = std::make_shared<HandDriven>();
    AudioDeviceRegistry reg;
    ConferenceBridge bridge;
    std::unique_ptr<SoundPort> sp;
    std::vector<int16_t> in, out;
    int16_t captured = 0;

    HandBridge() {
        EXPECT_EQ(reg.registerFactory(hand), kOk);
        EXPECT_EQ(
            SoundPort::createForBridge(reg, kDefaultCaptureDev, kDefaultPlaybackDev, bridge, 0, &sp, true),
            kOk);
        EXPECT_EQ(bridge.connect(0, 0), kOk);  // what is captured is played
        in.resize(bridge.samplesPerFrame());
        out.resize(bridge.samplesPerFrame());
    }
    void capture() {
        std::fill(in.begin(), in.end(), ++captured);
        hand->cap(in.data(), unsigned(in.size()));
    }
    int16_t tickAndPlay() {
        sp->clock()->pump(1);
        hand->play(out.data(), unsigned(out.size()));
        return out[0];
    }
    // Each tick's capture comes just before it.
    void inStep(int ticks) {
        for (int tick = 0; tick < ticks; ++tick) {
            capture();
            tickAndPlay();
        }
    }
    // Frames captured since the one the last tick played.
    int lag() const { return captured - out[0]; }
};

TEST(SoundPort, CaptureThatRunsAheadOfTheClockDoesNotStayDelayed) {
    // Capture delivered four frames before the first tick, then in step: without care every captured frame
    // would reach the bridge four ticks late for the whole call. One spare frame may stay.
    HandBridge b;
    for (int i = 0; i < 4; ++i) {
        b.capture();
    }
    int lag = -1;
    for (int tick = 0; tick < 300; ++tick) {  // three seconds
        b.capture();
        lag = b.captured - b.tickAndPlay();
    }
    EXPECT_LE(lag, 1);
    EXPECT_GE(lag, 0);
}

TEST(SoundPort, WaitingFramesPlayOldestFirstAndAtMostEightWait) {
    struct Case {
        const char* name;
        int ahead;                    // frames captured before the clock first ticks
        std::vector<int16_t> played;  // what the next three ticks play (0: nothing captured)
    };
    const Case cases[] = {
        {"two waiting play in order", 2, {1, 2, 0}},
        {"a stalled clock keeps the newest eight", 10, {3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandBridge b;
        for (int i = 0; i < c.ahead; ++i) {
            b.capture();
        }
        std::vector<int16_t> played;
        for (size_t i = 0; i < c.played.size(); ++i) {
            played.push_back(b.tickAndPlay());
        }
        EXPECT_EQ(played, c.played);
    }
}

TEST(SoundPort, AJitteryDeviceSettlesOnOneDelayAndKeepsIt) {
    // The device's callbacks come 0..9 ms off the clock's ticks, in a fixed pseudo-random order: once the
    // queues have grown to what that needs, the delay from capture to playback never changes again.
    HandBridge b;
    uint32_t rng = 12345;
    auto next = [&rng] {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 16) % 10;
    };
    std::vector<int> lags;
    int ms = 0;
    for (int tick = 0; tick < 1000; ++tick, ms += 10) {
        const unsigned offset = next();  // the device's callback, this many ms after the tick's time
        if (offset < 5) {
            b.capture();
            b.sp->clock()->pump(1);
        } else {
            b.sp->clock()->pump(1);
            b.capture();
        }
        b.hand->play(b.out.data(), unsigned(b.out.size()));
        if (tick >= 200 && b.out[0] != 0) {
            lags.push_back(b.captured - b.out[0]);
        }
    }
    ASSERT_FALSE(lags.empty());
    EXPECT_EQ(*std::min_element(lags.begin(), lags.end()), *std::max_element(lags.begin(), lags.end()));
    EXPECT_LE(lags.front(), 2);
}

TEST(SoundPort, ADeviceThatStallsThenCatchesUpKeepsItsDelay) {
    // In step for a second, then the capture stalls for 50 ms and delivers the held frames at once: those
    // came too late to be sent (silence went in their place), so they are dropped and the frames after
    // them are as late as before the stall, not 50 ms later.
    HandBridge b;
    b.inStep(100);
    const int before = b.lag();
    for (int tick = 0; tick < 5; ++tick) {
        b.tickAndPlay();
    }
    for (int i = 0; i < 5; ++i) {
        b.capture();
    }
    std::vector<int> lags;
    for (int tick = 0; tick < 50; ++tick) {
        b.capture();
        b.tickAndPlay();
        lags.push_back(b.lag());
    }
    EXPECT_EQ(lags, std::vector<int>(lags.size(), before));
}

TEST(SoundPort, CaptureThatComesJustAfterEachTickIsHeardOneFrameLate) {
    // After a stall the capture arrives just after each tick, every time: dropping each frame as late
    // would send nothing but silence from then on; the queue must grow by one frame and carry them all.
    HandBridge b;
    for (int tick = 0; tick < 20; ++tick) {
        b.capture();
        b.tickAndPlay();
    }
    for (int tick = 0; tick < 3; ++tick) {
        b.tickAndPlay();
    }
    int heard = 0;
    for (int tick = 0; tick < 100; ++tick) {
        heard += b.tickAndPlay() != 0 ? 1 : 0;
        b.capture();
    }
    EXPECT_GE(heard, 95);
}

TEST(SoundPort, CaptureLateNowAndThenThenOnTimeReturnsToItsDelay) {
    // In step, then the capture comes after its tick a few times (each time the device catches up at once),
    // then in step for good: the queue may hold a frame more while the lateness recurs, but once the
    // device has kept time for a long while the delay from capture to the bridge is back where it was.
    struct Case {
        const char* name;
        std::vector<int> lateAt;  // ticks after the first second whose capture comes just after the tick
        int aheadFor;             // ticks before those in which the capture runs a frame ahead (0: none)
    };
    const Case cases[] = {
        {"late twice a few ticks apart", {0, 5}, 0},
        {"late once soon after a frame ahead was dropped", {0}, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandBridge b;
        b.inStep(100);
        const int before = b.lag();
        if (c.aheadFor > 0) {
            b.capture();  // one frame ahead from here: a window finds it unused and drops it
            b.inStep(c.aheadFor);
        }
        for (int tick = 0; tick <= c.lateAt.back(); ++tick) {
            if (std::find(c.lateAt.begin(), c.lateAt.end(), tick) != c.lateAt.end()) {
                b.tickAndPlay();
                b.capture();
            } else {
                b.capture();
                b.tickAndPlay();
            }
        }
        std::vector<int> lagsBySecond;
        for (int second = 0; second < 120; ++second) {
            b.inStep(100);
            lagsBySecond.push_back(b.lag());
        }
        // The lateness made the queue keep a frame more (else this case shows nothing); it goes once, and
        // the delay never moves up again.
        EXPECT_EQ(lagsBySecond.front(), before + 1);
        EXPECT_TRUE(std::is_sorted(lagsBySecond.rbegin(), lagsBySecond.rend()));
        EXPECT_EQ(lagsBySecond.back(), before);
    }
}

// A far end on the bridge: each tick's frame carries the tick's number, and it hears what the device
// captured. Its own clock (the test's) stamps each tick.
class NumberedTicks : public MediaPort {
public:
    NumberedTicks(const int& nowMs, const int16_t& captured)
        : MediaPort("far", ConferenceBridge::kDefaultClockRate,
                    ConferenceBridge::kDefaultClockRate / 1000 * ConferenceBridge::kFrameMs),
          m_now(nowMs),
          m_captured(captured) {}
    bool getFrame(int16_t* s, unsigned n) override {
        tickedAtMs.push_back(m_now);
        std::fill(s, s + n, int16_t(tickedAtMs.size()));
        return true;
    }
    void putFrame(const int16_t* s, unsigned) override {
        if (s[0] != 0) {
            captureLags.push_back(m_captured - s[0]);
        }
    }
    std::vector<int> tickedAtMs;   // [tick number - 1]
    std::vector<int> captureLags;  // frames captured since the one this tick sent

private:
    const int& m_now;
    const int16_t& m_captured;
};

TEST(SoundPort, ADeviceLateNowAndThenKeepsItsDelay) {
    // A real device is late now and then: its thread held past the clock's grace (the clock ticks in its
    // place, and the device catches up at once), or one capture frame coming just after the playback
    // request it belongs to; or it starts behind the clock and stays at that phase. Once settled, the
    // device must still play every tick's frame once and in order, a request on time must play the frame
    // ticked for it then (not one the clock ticked earlier), and the delay from capture to sending must
    // not move.
    struct Case {
        const char* name;
        int hiccupEvery;   // ticks; the device is held for two of them, then catches up
        int lateCapEvery;  // ticks; one capture frame comes just after its playback request
        int startsBehind;  // ticks the clock runs before the device's first request
    };
    const Case cases[] = {
        {"held two frames every second", 100, 0, 0},
        {"one capture frame after its request every three seconds", 0, 300, 0},
        {"starts three frames behind the clock", 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandBridge b;
        int nowMs = 0;
        auto far = std::make_shared<NumberedTicks>(nowMs, b.captured);
        int slot;
        ASSERT_EQ(b.bridge.addPort(far, &slot), kOk);
        ASSERT_EQ(b.bridge.disconnect(0, 0), kOk);
        ASSERT_EQ(b.bridge.connect(slot, 0), kOk);
        ASSERT_EQ(b.bridge.connect(0, slot), kOk);
        auto pump = [&] {
            nowMs += 10;
            b.sp->clock()->pump(1);
        };
        std::vector<int16_t> played;
        std::vector<int> ages;  // of the frames that requests on time played, ms
        auto play = [&](bool onTime) {
            b.hand->play(b.out.data(), unsigned(b.out.size()));
            played.push_back(b.out[0]);
            if (onTime && b.out[0] > 0) {
                ages.push_back(nowMs - far->tickedAtMs[size_t(b.out[0] - 1)]);
            }
        };
        constexpr int kSettled = 300, kTicks = 1200;
        size_t playedSettled = 0, lagsSettled = 0;
        for (int tick = 0; tick < kTicks; ++tick) {
            if (tick == kSettled) {
                playedSettled = played.size();
                lagsSettled = far->captureLags.size();
                ages.clear();
            }
            const int phase = c.hiccupEvery > 0 ? tick % c.hiccupEvery : -1;
            if (tick < c.startsBehind || phase == 50 || phase == 51) {
                pump();
            } else if (phase == 52) {
                pump();
                for (int i = 0; i < 3; ++i) {
                    b.capture();
                    play(false);
                }
            } else if (c.lateCapEvery > 0 && tick % c.lateCapEvery == 150) {
                pump();
                play(true);
                b.capture();
            } else {
                b.capture();
                pump();
                play(true);
            }
        }
        ASSERT_GT(played.size(), playedSettled + 800);
        for (size_t i = playedSettled + 1; i < played.size(); ++i) {
            ASSERT_EQ(played[i], played[i - 1] + 1) << "request " << i;
        }
        EXPECT_EQ(*std::max_element(ages.begin(), ages.end()), 0);
        const std::vector<int> lags(far->captureLags.begin() + long(lagsSettled), far->captureLags.end());
        ASSERT_GT(lags.size(), 800u);
        EXPECT_EQ(*std::min_element(lags.begin(), lags.end()), *std::max_element(lags.begin(), lags.end()));
        EXPECT_LE(lags.back(), 1);
        b.bridge.removePort(slot);
    }
}

// A call's RTP keeps its time whatever the sound device does: on time, late in bursts, held for half a
// second, then gone for good. At the far end no two packets are more than two packet times apart and every
// timestamp stays within two frames of the time it was sent at. When the clock's own thread is held up as
// the device goes (a second, say), that gap cannot be helped, but the time it let go still shows in the
// timestamps: they follow the wall clock, the sequence runs on, and the packet after the gap has the marker.
TEST(SoundPort, SendingKeepsTimeWhenTheDeviceStallsThenGoes) {
    struct Case {
        const char* name;
        int holdAtMs;  // when the clock's thread is held up (-1: never), and for how long
        int holdMs;
    };
    const Case cases[] = {
        {"device stalls then goes", -1, 0},
        {"clock held a second as the device goes", 800, 1000},
        {"clock held an odd while", 850, 337},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodecManager mgr;
        ASSERT_EQ(registerAudioCodecs(mgr), kOk);
        HandBridge b;
        auto [near, far] = MemoryMediaTransport::pair();
        StreamConfig cfg;
        ASSERT_EQ(mgr.findCodec("PCMU/8000/1", &cfg.codec), kOk);
        cfg.remoteRtp = MediaAddress{"127.0.0.1", 4000};
        std::shared_ptr<MediaStream> call;
        ASSERT_EQ(MediaStream::create(mgr, cfg, near, &call), kOk);
        ASSERT_EQ(call->start(), kOk);
        int slot;
        ASSERT_EQ(b.bridge.addPort(call, &slot), kOk);
        ASSERT_EQ(b.bridge.connect(0, slot), kOk);
        ASSERT_EQ(b.bridge.connect(slot, 0), kOk);

        int nowMs = 0;  // the fake clock: one bridge frame is 10 ms
        struct Sent {
            int atMs;
            uint16_t seq;
            uint32_t ts;
            bool marker;
        };
        std::vector<Sent> sent;
        ASSERT_EQ(far->attach(
                      MediaAddress{"127.0.0.1", 4002}, nullptr,
                      [&](const uint8_t* d, size_t n) {
                          if (n >= 12) {
                              sent.push_back(
                                  {nowMs, uint16_t(d[2] << 8 | d[3]),
                                   uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7],
                                   (d[1] & 0x80) != 0});
                          }
                      },
                      nullptr),
                  kOk);
        const int endMs = 1500 + std::max(0, c.holdMs);
        for (; nowMs < endMs; nowMs += 10) {
            if (nowMs == c.holdAtMs) {
                b.sp->holdManualClock(int64_t(c.holdMs) * 1000);
                nowMs += c.holdMs;
            }
            b.sp->clock()->pump(1);
            if (nowMs < 300) {  // late: three frames at once every 30 ms
                if (nowMs % 30 == 20) {
                    for (int i = 0; i < 3; ++i) {
                        b.capture();
                        b.hand->play(b.out.data(), unsigned(b.out.size()));
                    }
                }
            }
            // 300..800 ms: held; from 800 ms: gone, never heard of again.
        }
        ASSERT_GT(sent.size(), 60u);
        int longest = 0;
        for (size_t i = 1; i < sent.size(); ++i) {
            const int gap = sent[i].atMs - sent[i - 1].atMs;
            if (gap >= c.holdMs && c.holdAtMs >= 0) {
                EXPECT_TRUE(sent[i].marker) << i << ": the first packet after the gap";
            } else {
                longest = std::max(longest, gap);
            }
            EXPECT_EQ(uint16_t(sent[i].seq - sent[i - 1].seq), 1) << i;
            // A device may run the bridge up to two frames ahead of the clock, never behind it.
            const int tsMs = int((sent[i].ts - sent[0].ts) / 8);
            EXPECT_GE(tsMs, sent[i].atMs - sent[0].atMs - 20) << i;
            EXPECT_LE(tsMs, sent[i].atMs - sent[0].atMs + 20) << i;
        }
        EXPECT_LE(longest, 2 * int(call->ptimeMs()));
        EXPECT_GE(sent.back().atMs, endMs - 20);
        b.bridge.removePort(slot);
    }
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
        for (int i = 0; i < 5000 && port->frames < before + 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GE(port->frames.load(), before + 30) << "device asked " << asked << " times";
        sp.reset();
        const int stopped = port->frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(port->frames.load(), stopped) << "ticked after the port went";
    }
}

}  // namespace
}  // namespace qp::stack::media
