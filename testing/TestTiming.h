// How long a test may wait for a condition it expects. A bound is reached only when something is stuck,
// never the time the condition normally takes, and every bound of the test run comes from here: the C++
// tests and their helpers, the drivers of the fake peers, ctest's limits (cmake/QpTestTiming.cmake reads
// kProgramSeconds and kThreadSanitizerSlowdown below) and the scripts of the test run
// (scripts/test-timing.sh). scripts/check-bounds.py finds a fixed time anywhere else.
//
// Each bound is what a busy machine needs in a normal build, times slowdown(): ThreadSanitizer slows the
// code several times (kSlowdown), and a loaded machine as much again (loadFactor(), which the run says).
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qp::test {

// ThreadSanitizer's share of the slowdown (cmake/QpTestTiming.cmake reads this line).
inline constexpr int kThreadSanitizerSlowdown = 4;
#ifdef __SANITIZE_THREAD__
inline constexpr int kSlowdown = kThreadSanitizerSlowdown;
#else
inline constexpr int kSlowdown = 1;
#endif

// How many times slower than on an ordinary busy machine this run's steps may be: QP_TEST_SLOWDOWN when set
// (scripts/test.sh measures it once its busy loops run), else one more than QP_TEST_LOAD (the busy loops per
// core that share each core with the test), else 1. Read once.
inline double loadFactor() {
    static const double factor = [] {
        if (const char* s = std::getenv("QP_TEST_SLOWDOWN"); s && *s) {
            const double v = std::strtod(s, nullptr);
            if (v >= 1) {
                return v;
            }
        }
        if (const char* l = std::getenv("QP_TEST_LOAD"); l && *l) {
            const double v = std::strtod(l, nullptr);
            if (v > 0) {
                return 1 + v;
            }
        }
        return 1.0;
    }();
    return factor;
}

// What every bound is multiplied by.
inline double slowdown() {
    return kSlowdown * loadFactor();
}

// A bound of `normal` on an ordinary busy machine in a normal build, for this run.
template <class Rep, class Period>
std::chrono::milliseconds bound(std::chrono::duration<Rep, Period> normal) {
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double, Period>(normal) *
                                                        slowdown());
}

// What a test waits at most for a step that takes milliseconds when all is well: a queued signal, a posted
// closure, a reply on loopback, a helper program starting or ending, a window showing what a click asked for.
inline const std::chrono::milliseconds kStepBound = bound(std::chrono::seconds(10));

// For a chain of steps across processes, each of which may take a second when all is well: a program's start
// until it is ready, registered or logged in; a call placed, answered and connected; a peer's scenario.
inline const std::chrono::milliseconds kSessionBound = bound(std::chrono::seconds(30));

// How long a test watches for something that must not happen (a request sent twice, a late answer): long
// enough for it to show on this machine when the code is wrong.
inline const std::chrono::milliseconds kQuietWindow = bound(std::chrono::milliseconds(500));

// ctest's limit on one test program or suite, whose cases together take a minute or two when all is well
// (cmake/QpTestTiming.cmake and scripts/test-timing.sh read this line; scaled like every bound).
inline constexpr int kProgramSeconds = 300;
inline const std::chrono::milliseconds kProgramBound = bound(std::chrono::seconds(kProgramSeconds));

// A polling loop's step between two looks at its condition (not a bound: the condition ends the wait).
inline constexpr std::chrono::milliseconds kPollStep{20};

// Looks at `done` every `step` until it holds or `bound` passes; whether it holds (for threads without an
// event loop of their own to run meanwhile).
template <class Pred>
bool pollUntil(Pred done, std::chrono::milliseconds bound = kStepBound,
               std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

// A bound as Qt's waits take it (QProcess::waitForFinished and the like).
inline int msecs(std::chrono::milliseconds d) {
    return int(d.count());
}

}  // namespace qp::test
