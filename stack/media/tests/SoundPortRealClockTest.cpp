// The sound port's real clock (its watch on a kernel timer) against a hand-driven device with real timing:
// what the watch costs while the device keeps time, and when it steps in.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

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

// The tests below are about a device on time, so they judge what the threads count only when the device's
// thread kept to the times it meant to ask at. An ordinary user without RLIMIT_RTPRIO gets a nice level,
// which a busy machine still holds back for tens of milliseconds; a machine may also withhold a real-time
// priority it granted (a container's real-time budget spent by other processes, a virtual machine's stolen
// time); a kernel that lets no task preempt another inside a system call holds it back a few milliseconds on
// a busy machine. The run says which when it does not judge. The port leaves a device that asks two frames at
// a time half a frame of room; the tests send it 2 ms off its time with a millisecond between its two
// requests; this is what is left, less a margin.
constexpr auto kOnTimeWithin = std::chrono::microseconds(1500);

bool realTimeGranted() {
    int policy = 0;
    sched_param sp{};
    return pthread_getschedparam(pthread_self(), &policy, &sp) == 0 && policy == SCHED_FIFO;
}

// Kept by the device's thread: its priority, and the most any request came after the time it was meant for.
struct Punctuality {
    bool granted = false;
    std::chrono::steady_clock::duration worst{};

    void start() {
        raiseMediaClockPriority();
        granted = realTimeGranted();
    }
    // Just before a request meant for `meant`; returns the time it is made at.
    std::chrono::steady_clock::time_point asking(std::chrono::steady_clock::time_point meant) {
        const auto now = std::chrono::steady_clock::now();
        worst = std::max(worst, now - meant);
        return now;
    }
    // Whether the timing is judged; when not, says why (what names the case).
    bool judged(const char* what) const;
};

// The suite's tally of judgements not made. A run that judged less than it meant to must not look like one
// that passed: at the end, if nothing failed, the suite says how many it left unjudged on a line of its own,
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

bool Punctuality::judged(const char* what) const {
    const double worstMs = std::chrono::duration<double, std::milli>(worst).count();
    const char* why = nullptr;
    char text[200];
    if (!kTimingJudged) {
        why = "the threads run under ThreadSanitizer, too slow to keep real time";
    } else if (!granted) {
        std::snprintf(text, sizeof text,
                      "the device thread got no real-time priority (an ordinary user without RLIMIT_RTPRIO); "
                      "its requests came up to %.1f ms late",
                      worstMs);
        why = text;
    } else if (worst > kOnTimeWithin) {
        std::snprintf(text, sizeof text,
                      "the device thread, at a real-time priority, was held up: a request came %.1f ms after "
                      "its time",
                      worstMs);
        why = text;
    }
    if (why != nullptr) {
        std::printf("[ not judged ] %s: %s\n", what, why);
        ++SoundPortRealClock::s_notJudged;
        return false;
    }
    ++SoundPortRealClock::s_made;
    return true;
}

// A device that asks for several frames per callback moves the port's watch once per callback, after its
// last frame, and one that asks frame by frame once per frame; neither wakes the watch while it keeps time
// (a real clock: the watch's timer is the cost counted).
TEST_F(SoundPortRealClock, TheWatchMovesOncePerBurstOfRequestsAndNeverWakesForADeviceOnTime) {
    constexpr unsigned kCallbacks = 50;
    for (const unsigned burst : {1u, 2u}) {
        RealClockPort d;
        ASSERT_NE(d.sp->watch(), nullptr);
        const auto frame = std::chrono::milliseconds(ConferenceBridge::kFrameMs);
        Punctuality device;
        std::thread thread([&] {  // at a device thread's priority
            device.start();
            auto next = std::chrono::steady_clock::now();
            for (unsigned i = 0; i < kCallbacks; ++i) {
                device.asking(next);
                for (unsigned k = 0; k < burst; ++k) {
                    d.ask();
                }
                next += frame * burst;
                std::this_thread::sleep_until(next);
            }
        });
        thread.join();
        const uint64_t runs = d.sp->watch()->runs(), arms = d.sp->watch()->arms();
        if (!device.judged(burst == 1 ? "a frame per callback" : "two frames per callback")) {
            continue;
        }
        // The first run sets the bridge's time going; a thread held up now and then may wake it a few times.
        EXPECT_LE(runs, kCallbacks / 5) << burst << " frames per callback";
        EXPECT_LE(arms - runs, kCallbacks + kCallbacks / 5) << burst << " frames per callback";
        EXPECT_GE(arms - runs, kCallbacks - kCallbacks / 5) << burst << " frames per callback";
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RealClockPort d;
        ASSERT_NE(d.sp->watch(), nullptr);
        const auto frame = milliseconds(ConferenceBridge::kFrameMs);
        uint64_t runsBefore = 0;
        int silent = 0;
        // The device's thread, at a device thread's priority (so a busy machine holds it back no more than a
        // real one): punctual for two seconds and a bit (the port settles on the device's phase, judged a
        // second at a time), then a second with one callback in five off its time.
        Punctuality device;
        std::thread thread([&] {
            device.start();
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < 160; ++i) {
                if (i == 110) {
                    runsBefore = d.sp->watch()->runs();
                }
                const auto meant = i >= 110 && i % 5 == 0 ? next + c.by : next;
                std::this_thread::sleep_until(meant);
                const auto first = device.asking(meant);
                silent += (d.ask() || i < 110) ? 0 : 1;
                // The second request a millisecond later, within the burst (spun: a sleep on a busy
                // machine may take longer).
                const auto second = first + milliseconds(1);
                while (std::chrono::steady_clock::now() < second) {
                }
                device.asking(second);
                silent += (d.ask() || i < 110) ? 0 : 1;
                next += frame * 2;
            }
        });
        thread.join();
        if (!device.judged(c.name)) {
            continue;
        }
        EXPECT_LE(d.sp->watch()->runs() - runsBefore, 2u) << "the clock stepped in for a device on time";
        EXPECT_EQ(silent, 0) << "requests found too early";
    }
}

}  // namespace
}  // namespace qp::stack::media
