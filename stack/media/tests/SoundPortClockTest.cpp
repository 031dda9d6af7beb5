// The sound port's clock on a hand-pumped clock with a hand-driven device: what the device's timing (on
// time, jittery, stalled, in bursts, gone) does to the ticks, to the delay from capture to playback, and to
// what the calls send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "stack/media/AudioCodecs.h"
#include "stack/media/AudioDevice.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/SoundPort.h"
#include "stack/media/tests/HandDrivenDevice.h"

namespace qp::stack::media {
namespace {

using testutil::HandDriven;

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
// captured. Its own clock (the test's, in the test's unit) stamps each tick.
class NumberedTicks : public MediaPort {
public:
    NumberedTicks(const int& now, const int16_t& captured)
        : MediaPort("far", ConferenceBridge::kDefaultClockRate,
                    ConferenceBridge::kDefaultClockRate / 1000 * ConferenceBridge::kFrameMs),
          m_now(now),
          m_captured(captured) {}
    bool getFrame(int16_t* s, unsigned n) override {
        tickedAt.push_back(m_now);
        std::fill(s, s + n, int16_t(tickedAt.size()));
        return true;
    }
    void putFrame(const int16_t* s, unsigned) override {
        if (s[0] != 0) {
            captureLags.push_back(m_captured - s[0]);
        }
    }
    std::vector<int> tickedAt;     // [tick number - 1]
    std::vector<int> captureLags;  // frames captured since the one this tick sent

private:
    const int& m_now;
    const int16_t& m_captured;
};

// A numbered far end on the bridge in place of the loop from capture to playback: the device plays what it
// sends, and it hears what the device captured. Returns its slot.
int addFarEnd(HandBridge& b, const std::shared_ptr<NumberedTicks>& far) {
    int slot = -1;
    EXPECT_EQ(b.bridge.addPort(far, &slot), kOk);
    EXPECT_EQ(b.bridge.disconnect(0, 0), kOk);
    EXPECT_EQ(b.bridge.connect(slot, 0), kOk);
    EXPECT_EQ(b.bridge.connect(0, slot), kOk);
    return slot;
}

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
        const int slot = addFarEnd(b, far);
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
                ages.push_back(nowMs - far->tickedAt[size_t(b.out[0] - 1)]);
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

// A numbered far end on a hand bridge whose clock is pumped exactly when the port's watch would wake, as the
// real-clock tests run it; time in µs from when the port was made. While `judging`, the watch's wakes and
// the requests that find silence or a mix ticked before them are counted.
struct WatchPumped {
    static constexpr int kFrameUs = int(ConferenceBridge::kFrameMs) * 1000;
    HandBridge b;
    int nowUs = 0;
    std::shared_ptr<NumberedTicks> far = std::make_shared<NumberedTicks>(nowUs, b.captured);
    int slot = addFarEnd(b, far);
    bool judging = false;
    int wakes = 0, steppedIn = 0, silent = 0, judged = 0;

    ~WatchPumped() { b.bridge.removePort(slot); }
    // Time moves on to t; on the way the watch wakes at each of its deadlines (a run arms the next).
    void advanceTo(int t) {
        for (int64_t due; (due = b.sp->manualWatchDueUs()) <= t;) {
            b.sp->holdManualClock(due - nowUs - kFrameUs);
            nowUs = int(due);
            b.sp->clock()->pump(1);
            wakes += judging ? 1 : 0;
        }
        b.sp->holdManualClock(t - nowUs);
        nowUs = t;
    }
    // The device asks for a frame now; returns what it played.
    int16_t ask() {
        b.hand->play(b.out.data(), unsigned(b.out.size()));
        if (judging) {
            ++judged;
            if (b.out[0] == 0) {
                ++silent;
            } else if (far->tickedAt[size_t(b.out[0] - 1)] != nowUs) {
                ++steppedIn;
            }
        }
        return b.out[0];
    }
};

// A device that asks for two frames per callback, the second a millisecond after the first, settles with
// the port, then one callback in five comes off its time: the real-clock test of this on the fake clock,
// with the clock pumped exactly when the port's watch would wake. The port takes the device's phase from its
// first requests and leaves half a frame of room on both sides: within it the watch never wakes, no request
// is stepped in for (it would play a mix ticked before it) and none comes too early (silence).
TEST(SoundPort, ADeviceAskingTwoFramesAtATimeKeepsRoomOnBothSidesOfItsPhase) {
    struct Case {
        const char* name;
        int byUs;  // one callback in five this far off its time
    };
    const Case cases[] = {
        {"on time", 0},        {"2 ms late", 2000},     {"2 ms early", -2000},
        {"4.5 ms late", 4500}, {"4.5 ms early", -4500},
    };
    constexpr int kSettled = 110, kCallbacks = 260;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchPumped w;
        for (int i = 0; i < kCallbacks; ++i) {
            w.judging = i >= kSettled;
            const int first = i * 2 * w.kFrameUs + (w.judging && i % 5 == 0 ? c.byUs : 0);
            w.advanceTo(first);
            w.ask();
            w.advanceTo(first + 1000);
            w.ask();
        }
        EXPECT_EQ(w.judged, 2 * (kCallbacks - kSettled));
        EXPECT_EQ(w.wakes, 0) << "the watch woke for a device on time";
        EXPECT_EQ(w.steppedIn, 0) << "the clock stepped in for a device on time";
        EXPECT_EQ(w.silent, 0) << "requests found too early";
    }
}

// The port's clock starts when the port is made; the device's first request comes some time later (a sound
// server's stream starting, a device thread that a busy machine is slow to run), then every request keeps
// time: one frame per callback, or two a millisecond apart. Pumped exactly when the watch would wake, as the
// real-clock test runs it. Whenever the device starts, the watch must not wake for it once it asks, and
// every request must play the mix ticked for it then, not one the clock ticked earlier; the calls' time
// runs on without a frame lost or repeated.
TEST(SoundPort, ADeviceThatStartsAfterThePortIsNotSteppedInFor) {
    constexpr int kCallbacks = 50;
    struct Case {
        const char* name;
        int startUs;  // the device's first request, after the port's clock started
        int burst;    // frames per callback
    };
    const Case cases[] = {
        {"at once", 0, 1},
        {"most of a frame later", 9000, 1},
        {"a frame and a bit later", 12000, 1},
        {"47 ms later", 47000, 1},
        {"two a callback, a frame and a bit later", 12000, 2},
        {"two a callback, 25 ms later", 25000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchPumped w;
        std::vector<int16_t> played;
        for (int i = 0; i < kCallbacks; ++i) {
            const int first = c.startUs + i * c.burst * w.kFrameUs;
            for (int k = 0; k < c.burst; ++k) {
                w.advanceTo(first + k * 1000);
                w.judging = true;  // from the device's first request
                played.push_back(w.ask());
            }
        }
        EXPECT_EQ(w.wakes, 0) << "the watch woke for a device on time";
        EXPECT_EQ(w.steppedIn, 0) << "requests played mixes ticked before them";
        EXPECT_EQ(w.silent, 0);
        for (size_t i = 1; i < played.size(); ++i) {
            ASSERT_EQ(played[i], played[i - 1] + 1) << "request " << i;
        }
    }
}

// The bridge's own time in frames: the ticks it ran and the frames its clock let go (MediaPort::skipped).
class BridgeTime : public MediaPort {
public:
    BridgeTime()
        : MediaPort("time", ConferenceBridge::kDefaultClockRate,
                    ConferenceBridge::kDefaultClockRate / 1000 * ConferenceBridge::kFrameMs) {}
    bool getFrame(int16_t*, unsigned) override { return false; }
    void putFrame(const int16_t*, unsigned) override { ++frames; }
    void skipped(unsigned n) override { frames += n; }
    unsigned frames = 0;
};

// A call's RTP keeps its time whatever the sound device does: on time, late in bursts, held for half a
// second, then gone for good. At the far end no two packets are more than two packet times apart and every
// timestamp stays within two frames of the time it was sent at. When the clock's own thread is held up as
// the device goes (a second, say), that gap cannot be helped, but the time it let go still shows in the
// timestamps: they follow the wall clock, the sequence runs on, and the packet after the gap has the marker.
// Between any two packets, across the gap too, the timestamp moves by exactly the bridge's time between
// them, including the half packet that waited to be sent as the clock was held (dropped with the gap).
TEST(SoundPort, SendingKeepsTimeWhenTheDeviceStallsThenGoes) {
    struct Case {
        const char* name;
        int holdAtMs;  // when the clock's thread is held up (-1: never), and for how long
        int holdMs;
    };
    const Case cases[] = {
        {"device stalls then goes", -1, 0},
        {"clock held a second as the device goes, half a packet waiting", 800, 1000},
        {"clock held an odd while, no part of a packet waiting", 850, 337},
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
        auto time = std::make_shared<BridgeTime>();
        int timeSlot;
        ASSERT_EQ(b.bridge.addPort(time, &timeSlot), kOk);

        int nowMs = 0;  // the fake clock: one bridge frame is 10 ms
        struct Sent {
            int atMs;
            unsigned frame;  // the bridge's time when it was sent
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
                                  {nowMs, time->frames, uint16_t(d[2] << 8 | d[3]),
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
            // To the sample: the timestamp moves by the bridge's time between the two, across a gap too
            // (where part of a packet waited, it moves by that part as well).
            EXPECT_EQ(sent[i].ts - sent[i - 1].ts, (sent[i].frame - sent[i - 1].frame) * 80u) << i;
            // A device may run the bridge up to two frames ahead of the clock, never behind it.
            const int tsMs = int((sent[i].ts - sent[0].ts) / 8);
            EXPECT_GE(tsMs, sent[i].atMs - sent[0].atMs - 20) << i;
            EXPECT_LE(tsMs, sent[i].atMs - sent[0].atMs + 20) << i;
        }
        EXPECT_LE(longest, 2 * int(call->ptimeMs()));
        EXPECT_GE(sent.back().atMs, endMs - 20);
        b.bridge.removePort(slot);
        b.bridge.removePort(timeSlot);
    }
}

}  // namespace
}  // namespace qp::stack::media
