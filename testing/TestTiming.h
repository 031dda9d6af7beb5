// How long a test may wait for a condition it expects. A bound is reached only when something is stuck,
// never the time the condition normally takes, and every bound of the test run comes from here: the C++
// tests and their helpers, the drivers of the fake peers, ctest's limits (cmake/QpTestTiming.cmake reads
// kProgramSeconds, kProgramWallMargin and kThreadSanitizerSlowdown below) and the scripts of the test run
// (scripts/test-timing.sh). scripts/check-bounds.py finds a fixed time anywhere else.
//
// Each bound is what a busy machine needs in a normal build, times slowdown(): ThreadSanitizer slows the
// code several times (kSlowdown), and a loaded machine as much again (loadFactor(), which the run says).
// A wait through Deadline (pollUntil, QtWait.h's processUntil, the fixtures' pumps, the end-to-end
// harness) also follows the load while it lasts: it does not count the time the scheduler kept this
// process, or a process it watches (watchProcess), waiting for a CPU.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace qp::test {

// ThreadSanitizer's share of the slowdown (cmake/QpTestTiming.cmake reads this line).
inline constexpr int kThreadSanitizerSlowdown = 4;
#ifdef __SANITIZE_THREAD__
inline constexpr int kSlowdown = kThreadSanitizerSlowdown;
#else
inline constexpr int kSlowdown = 1;
#endif

// The load factor these settings give: `slowdown` (QP_TEST_SLOWDOWN) when it is a number of at least 1,
// else one more than `load` (QP_TEST_LOAD, the busy loops per core that share each core with the test) when
// that is above 0, else 1. Either may be null.
inline double loadFactorOf(const char* slowdown, const char* load) {
    if (slowdown && *slowdown) {
        const double v = std::strtod(slowdown, nullptr);
        if (v >= 1) {
            return v;
        }
    }
    if (load && *load) {
        const double v = std::strtod(load, nullptr);
        if (v > 0) {
            return 1 + v;
        }
    }
    return 1.0;
}

// How many times slower than on an ordinary busy machine this run's steps may be, from the environment
// (scripts/test.sh measures QP_TEST_SLOWDOWN once its busy loops run). Read once.
inline double loadFactor() {
    static const double factor = loadFactorOf(std::getenv("QP_TEST_SLOWDOWN"), std::getenv("QP_TEST_LOAD"));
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
// ctest holds a program to its limit in wall time, which cannot discount a CPU the machine's load took
// after the run began: its limit is this many times the scaled kProgramSeconds (the same readers).
inline constexpr int kProgramWallMargin = 2;
inline const std::chrono::milliseconds kProgramBound = bound(std::chrono::seconds(kProgramSeconds));

// A polling loop's step between two looks at its condition (not a bound: the condition ends the wait).
inline constexpr std::chrono::milliseconds kPollStep{20};

// The scheduler's count of the time each thread of process `pid` (0: this one) sat runnable waiting for a
// CPU (the second figure of /proc/PID/task/TID/schedstat), by thread id; empty when the kernel keeps none.
inline std::map<long, std::chrono::nanoseconds> cpuWaits(pid_t pid = 0) {
    std::map<long, std::chrono::nanoseconds> out;
    const std::string tasks = pid ? "/proc/" + std::to_string(pid) + "/task" : std::string("/proc/self/task");
    DIR* dir = opendir(tasks.c_str());
    if (!dir) {
        return out;
    }
    while (const dirent* e = readdir(dir)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0) {
            continue;
        }
        if (FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r")) {
            unsigned long long ran = 0, waited = 0;
            if (std::fscanf(f, "%llu %llu", &ran, &waited) == 2) {
                out[tid] = std::chrono::nanoseconds(waited);
            }
            std::fclose(f);
        }
    }
    closedir(dir);
    return out;
}

// The processes whose waits for a CPU a Deadline discounts besides this one's (a program the test drives
// and waits on). Safe on any thread.
inline std::mutex& watchedLock() {
    static std::mutex lock;
    return lock;
}
inline std::set<pid_t>& watchedProcesses() {
    static std::set<pid_t> pids;
    return pids;
}
// Bumped at each change of the watched processes: figures read before it miss a process.
inline int& watchedGeneration() {
    static int generation = 0;
    return generation;
}
inline void watchProcess(pid_t pid) {
    const std::lock_guard<std::mutex> g(watchedLock());
    watchedProcesses().insert(pid);
    ++watchedGeneration();
}
inline void unwatchProcess(pid_t pid) {
    const std::lock_guard<std::mutex> g(watchedLock());
    watchedProcesses().erase(pid);
    ++watchedGeneration();
}

// The end of a wait of `bound`, counted in time the waiting could have gone on: the wall clock minus the
// longest time any one thread of this process or of a watched one was kept waiting for a CPU meanwhile
// (threads run side by side, so the longest stands for the process). A loaded machine stretches the wait
// exactly as much as it delays the work; a process that is stuck, not slowed, meets the bound in wall time.
// Its start takes the scheduler's figures as read at most a tenth of a second before; it reads them again
// only once the wall clock reaches the bound, and at each look after.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    // (process, thread) -> time it waited for a CPU so far.
    using Waits = std::map<std::pair<pid_t, long>, std::chrono::nanoseconds>;

    explicit Deadline(std::chrono::milliseconds bound) : Deadline(bound, Clock::now(), recentWaits()) {}
    // For a test of the counting itself: the start and the waits at the start given.
    Deadline(std::chrono::milliseconds bound, Clock::time_point start, Waits atStart)
        : m_start(start), m_end(start + bound), m_bound(bound), m_atStart(std::move(atStart)) {}

    bool expired() {
        return expiredAt(Clock::now(), [] { return freshWaits(); });
    }
    // The same with the time and the scheduler's figures given.
    template <class ReadWaits>
    bool expiredAt(Clock::time_point now, ReadWaits readWaits) {
        if (now < m_end) {
            return false;
        }
        m_end = m_start + m_bound + longestWait(readWaits(), now);
        return now >= m_end;
    }
    // How long the wait may still go on in wall time, as far as is known now (at least a millisecond: a
    // step for a Qt wait).
    std::chrono::milliseconds left() const {
        const auto l = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now());
        return std::max(l, std::chrono::milliseconds(1));
    }

    // Every thread's wait for a CPU in this process and the watched ones, read now.
    static Waits freshWaits() {
        int generation = 0;
        Waits w = allWaits(&generation);
        const std::lock_guard<std::mutex> g(cacheLock());
        cache() = {Clock::now(), w};
        cachedGeneration() = generation;
        return w;
    }
    // The same as read at most kRecent ago: a wait's start takes these, so a test that waits many times a
    // second reads the scheduler's figures a few times a second (a start counted that much early only
    // discounts a little more).
    static Waits recentWaits() {
        {
            const std::lock_guard<std::mutex> g(cacheLock());
            if (cache().first != Clock::time_point{} && cachedGeneration() == watchedGeneration() &&
                Clock::now() - cache().first < kRecent) {
                return cache().second;
            }
        }
        return freshWaits();
    }
    // Every thread's wait for a CPU in this process and the watched ones.
    static Waits allWaits(int* generation = nullptr) {
        Waits out;
        std::set<pid_t> pids;
        {
            const std::lock_guard<std::mutex> g(watchedLock());
            pids = watchedProcesses();
            if (generation) {
                *generation = watchedGeneration();
            }
        }
        pids.insert(0);
        for (const pid_t pid : pids) {
            for (const auto& [tid, waited] : cpuWaits(pid)) {
                out[{pid, tid}] = waited;
            }
        }
        return out;
    }

    // The longest any one thread waited for a CPU between two readings (a thread begun since counts from 0).
    static std::chrono::nanoseconds longestWaitBetween(const Waits& before, const Waits& after) {
        std::chrono::nanoseconds longest{0};
        for (const auto& [thread, waited] : after) {
            const auto was = before.find(thread);
            longest =
                std::max(longest, waited - (was == before.end() ? std::chrono::nanoseconds(0) : was->second));
        }
        return longest;
    }

private:
    static constexpr std::chrono::milliseconds kRecent{100};
    static std::mutex& cacheLock() { return watchedLock(); }
    static std::pair<Clock::time_point, Waits>& cache() {
        static std::pair<Clock::time_point, Waits> last;
        return last;
    }
    static int& cachedGeneration() {
        static int generation = -1;
        return generation;
    }

    // The longest any one thread waited since the start, at most the time since.
    std::chrono::nanoseconds longestWait(const Waits& waits, Clock::time_point now) const {
        return std::min(longestWaitBetween(m_atStart, waits), std::chrono::nanoseconds(now - m_start));
    }

    Clock::time_point m_start;
    Clock::time_point m_end;
    std::chrono::milliseconds m_bound;
    Waits m_atStart;
};

// Looks at `done` every `step` until it holds or `bound` passes (a Deadline); whether it holds (for threads
// without an event loop of their own to run meanwhile).
template <class Pred>
bool pollUntil(Pred done, std::chrono::milliseconds bound = kStepBound,
               std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    Deadline deadline(bound);
    while (!done()) {
        if (deadline.expired()) {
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
