// The sound port's real clock (its watch on a kernel timer) against a hand-driven device with real timing:
// what the watch costs while the device keeps time, and when it steps in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "stack/media/AudioDevice.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/DeadlineThread.h"
#include "stack/media/SoundPort.h"
#include "stack/media/ToneGenerator.h"
#include "stack/media/tests/HandDrivenDevice.h"

namespace qp::stack::media {
namespace {

using testutil::HandDriven;

// A bridge fed by a SoundPort on the real clock and a hand-driven device.
struct RealClockPort {
    std::shared_ptr<HandDriven> hand = std::make_shared<HandDriven>();
    AudioDeviceRegistry reg;
    ConferenceBridge bridge{16000};
    std::unique_ptr<SoundPort> sp;
    std::vector<int16_t> frame;

    RealClockPort() {
        EXPECT_EQ(reg.registerFactory(hand), kOk);
        EXPECT_EQ(SoundPort::createForBridge(reg, kDefaultCaptureDev, kDefaultPlaybackDev, bridge, 0, &sp),
                  kOk);
        frame.resize(bridge.samplesPerFrame());
        // Every tick's mix holds a tone: a silent frame played is one the port had no tick for.
        auto tone =
            std::make_shared<ToneGenerator>("tone", bridge.clockRate(), bridge.samplesPerFrame(), true);
        tone->play({{1000, 0, 1000, 0, 0}});
        int slot;
        EXPECT_EQ(bridge.addPort(tone, &slot), kOk);
        EXPECT_EQ(bridge.connect(slot, 0), kOk);
    }
    // One playback request; false when the device got silence.
    bool ask() {
        hand->play(frame.data(), unsigned(frame.size()));
        return std::any_of(frame.begin(), frame.end(), [](int16_t v) { return v != 0; });
    }
};

// Under ThreadSanitizer every request runs many times slower, so the device cannot keep real time: the
// threads still run (for the race check), but what they count is not judged there.
#ifdef __SANITIZE_THREAD__
constexpr bool kTimingJudged = false;
#else
constexpr bool kTimingJudged = true;
#endif

// The tests judge the port against when the device's thread actually ran, not against the times it meant to
// ask at: a busy machine holds that thread back now and then (tens of milliseconds without a real-time
// priority), and a device held back is one the watch must step in for. Each callback notes when it ran and
// the watch's runs just before; the watch's runs between two callbacks are the port's doing only where the
// callbacks around them were on time, and only those spans are judged. A watch held back itself wakes late,
// so a span is judged only when the two callbacks before it were on time too. A run in which fewer than half
// the spans could be judged says so and is not counted as passed.
// The port leaves a device that asks two frames at a time half a frame of room; the tests send it 2 ms off
// its time with a millisecond between its two requests; this is what is left, less a margin.
constexpr auto kOnTimeWithin = std::chrono::microseconds(1500);

// The suite's tally of runs not judged. A run that judged less than it meant to must not look like one that
// passed: at the end, if nothing failed, the suite says how many it left unjudged on a line of its own,
// which ctest takes as "skipped" (SKIPPED_WHEN in this folder's CMakeLists.txt).
class SoundPortRealClock : public ::testing::Test {
protected:
    void TearDown() override { s_failed = s_failed || HasFailure(); }
    static void TearDownTestSuite() {
        if (s_notJudged > 0 && !s_failed) {
            std::printf("[ timing not judged ] %u of %u real-clock judgements were not made (see above)\n",
                        s_notJudged, s_made + s_notJudged);
        }
    }

public:
    static inline unsigned s_notJudged = 0, s_made = 0;
    static inline bool s_failed = false;
};

// Kept by the device's thread, one entry per callback: how late it ran against its meant time (the latest
// of its requests) and the watch's runs and moves just before it.
struct Callbacks {
    struct Entry {
        std::chrono::steady_clock::duration late{};
        uint64_t runsBefore = 0;
        uint64_t armsBefore = 0;
    };
    std::vector<Entry> entries;

    // Just before a request meant for `meant`; returns the time it is made at.
    std::chrono::steady_clock::time_point asking(std::chrono::steady_clock::time_point meant) {
        const auto now = std::chrono::steady_clock::now();
        entries.back().late = std::max(entries.back().late, now - meant);
        return now;
    }
    void begin(const DeadlineThread& watch) { entries.push_back({{}, watch.runs(), watch.arms()}); }
    bool onTime(size_t i) const { return entries[i].late <= kOnTimeWithin; }
    // Whether the span from callback i to i + 1 is the port's to answer for.
    bool judgeable(size_t i) const {
        return i >= 2 && i + 1 < entries.size() && onTime(i - 2) && onTime(i - 1) && onTime(i) &&
               onTime(i + 1);
    }
    uint64_t runsIn(size_t i) const { return entries[i + 1].runsBefore - entries[i].runsBefore; }
    uint64_t armsIn(size_t i) const { return entries[i + 1].armsBefore - entries[i].armsBefore; }
};

// Whether enough spans of [from, to) were judgeable to count; when not, says so (what names the case).
bool judged(const Callbacks& c, size_t from, size_t to, const char* what) {
    if (!kTimingJudged) {
        std::printf("[ not judged ] %s: the threads run under ThreadSanitizer, too slow to keep real time\n",
                    what);
        ++SoundPortRealClock::s_notJudged;
        return false;
    }
    size_t judgeable = 0;
    for (size_t i = from; i < to; ++i) {
        judgeable += c.judgeable(i) ? 1 : 0;
    }
    if (judgeable * 2 >= to - from) {
        ++SoundPortRealClock::s_made;
        return true;
    }
    std::printf("[ not judged ] %s: the device thread was held up around %zu of %zu callbacks\n", what,
                to - from - judgeable, to - from);
    ++SoundPortRealClock::s_notJudged;
    return false;
}

// A device that asks for several frames per callback moves the port's watch once per callback, after its
// last frame, and one that asks frame by frame once per frame; neither wakes the watch while it keeps time
// (a real clock: the watch's timer is the cost counted).
TEST_F(SoundPortRealClock, TheWatchMovesOncePerBurstOfRequestsAndNeverWakesForADeviceOnTime) {
    constexpr unsigned kCallbacks = 50;
    for (const unsigned burst : {1u, 2u}) {
        SCOPED_TRACE(burst == 1 ? "a frame per callback" : "two frames per callback");
        RealClockPort d;
        ASSERT_NE(d.sp->watch(), nullptr);
        const DeadlineThread& watch = *d.sp->watch();
        const auto frame = std::chrono::milliseconds(ConferenceBridge::kFrameMs);
        Callbacks device;
        std::thread thread([&] {  // at a device thread's priority
            raiseMediaClockPriority();
            auto next = std::chrono::steady_clock::now();
            for (unsigned i = 0; i <= kCallbacks; ++i) {
                device.begin(watch);
                device.asking(next);
                for (unsigned k = 0; k < burst; ++k) {
                    d.ask();
                }
                next += frame * burst;
                std::this_thread::sleep_until(next);
            }
        });
        thread.join();
        if (!judged(device, 0, kCallbacks, burst == 1 ? "a frame per callback" : "two frames per callback")) {
            continue;
        }
        // Between two callbacks on time the watch is moved about once (a deadline a little early may
        // stand) and never runs. Spans around a callback held back are not counted: the watch's own run
        // arms it there, and the late callback then has nothing to move.
        uint64_t spans = 0, moves = 0;
        for (size_t i = 0; i < kCallbacks; ++i) {
            if (device.judgeable(i)) {
                ++spans;
                moves += device.armsIn(i);
                EXPECT_EQ(device.runsIn(i), 0u)
                    << "the watch woke between callbacks " << i << " and " << i + 1 << ", both on time";
            }
        }
        EXPECT_LE(moves, spans + spans / 5);
        EXPECT_GE(moves, spans - spans / 5);
    }
}

// A device that asks for two frames per callback, the second a moment after the first, keeps time with the
// port: its first request is on time and the second asks a frame ahead, which the port allows. The port must
// take the device's phase from its first requests only, and leave room on both sides: following the second
// (a frame ahead) would put the first a hair before the clock's grace runs out, so a callback a little late
// has the clock tick in the device's place; following the first exactly leaves the second nothing, so a
// callback a little early asks too far ahead (silence, and the clock ticks for it later).
TEST_F(SoundPortRealClock, ADeviceAskingTwoFramesAtATimeIsNotSteppedInForWhenALittleOffTime) {
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        milliseconds by;  // one callback in five this much off its time
    } cases[] = {{"late", milliseconds(2)}, {"early", milliseconds(-2)}};
    constexpr size_t kSettle = 110, kCallbacks = 160;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealClockPort d;
        ASSERT_NE(d.sp->watch(), nullptr);
        const DeadlineThread& watch = *d.sp->watch();
        const auto frame = milliseconds(ConferenceBridge::kFrameMs);
        std::vector<int> silent(kCallbacks + 1, 0);
        // The device's thread, at a device thread's priority: punctual for two seconds and a bit (the port
        // settles on the device's phase), then a second with one callback in five off its time.
        Callbacks device;
        std::thread thread([&] {
            raiseMediaClockPriority();
            auto next = std::chrono::steady_clock::now();
            for (size_t i = 0; i <= kCallbacks; ++i) {
                const auto meant = i >= kSettle && i % 5 == 0 ? next + c.by : next;
                std::this_thread::sleep_until(meant);
                device.begin(watch);
                const auto first = device.asking(meant);
                silent[i] += d.ask() ? 0 : 1;
                // The second request a millisecond later, within the burst (spun: a sleep on a busy
                // machine may take longer).
                const auto second = first + milliseconds(1);
                while (std::chrono::steady_clock::now() < second) {
                }
                device.asking(second);
                silent[i] += d.ask() ? 0 : 1;
                next += frame * 2;
            }
        });
        thread.join();
        if (!judged(device, kSettle, kCallbacks, c.name)) {
            continue;
        }
        uint64_t runs = 0;
        for (size_t i = kSettle; i < kCallbacks; ++i) {
            if (device.judgeable(i)) {
                runs += device.runsIn(i);
                EXPECT_EQ(silent[i + 1], 0) << "callback " << i + 1 << " asked too early, the device on time";
            }
        }
        EXPECT_LE(runs, 2u) << "the clock stepped in for a device on time";
    }
}

}  // namespace
}  // namespace qp::stack::media
