// The scaling of the tests' bounds (testing/TestTiming.h): the load factor the run's settings give, ctest's
// limit as the CMake and shell readers of the header work it out, and a Deadline that does not count the
// time its threads were kept waiting for a CPU.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestTiming.h"

using namespace std::chrono_literals;

namespace {

TEST(TestTiming, TheLoadFactorComesFromTheRunsSettings) {
    const struct {
        const char* slowdown;
        const char* load;
        double factor;
    } cases[] = {
        {nullptr, nullptr, 1}, {"", "0", 1},
        {nullptr, "1", 2},                         // one busy loop per core: each step takes twice as long
        {nullptr, "2", 3},     {"2.5", "2", 2.5},  // measured: it wins over the loops asked for
        {"0.5", "2", 3},                           // no slowdown below 1
        {"abc", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slowdown ? c.slowdown : "(unset)") + " / " +
                     (c.load ? c.load : "(unset)"));
        EXPECT_DOUBLE_EQ(qp::test::loadFactorOf(c.slowdown, c.load), c.factor);
    }
}

// What `command` prints (its first line), run by the shell with these settings of the run.
std::string run(const std::string& command, const char* slowdown, const char* load) {
    const std::string line =
        "QP_TEST_SLOWDOWN='" + std::string(slowdown) + "' QP_TEST_LOAD='" + load + "' " + command + " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p)
        return "(did not start)";
    char buffer[256] = {};
    const bool read = std::fgets(buffer, sizeof buffer, p) != nullptr;
    pclose(p);
    std::string out = read ? buffer : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// ctest's limit on a program: kProgramSeconds times the load factor (rounded up to a whole number in CMake)
// times the wall-time margin, from both readers of the header, for the same settings.
TEST(TestTiming, CtestsLimitIsScaledAsTheTestsBoundsAre) {
    char dir[] = "/tmp/qp-timing-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/limit.cmake";
    {
        std::ofstream f(script);
        f << "set(qp_timing_header [==[" QP_SOURCE_DIR
             "/testing/TestTiming.h]==])\nset(qp_tsan FALSE)\n"
             "include([==[" QP_SOURCE_DIR
             "/cmake/QpTestTiming.cmake]==])\nmessage(\"${qp_program_timeout}\")\n";
    }
    const struct {
        const char* slowdown;
        const char* load;
        int cmakeFactor;  // the factor rounded up
    } cases[] = {{"", "", 1}, {"", "1", 2}, {"", "2", 3}, {"2.5", "2", 3}, {"3", "0", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("QP_TEST_SLOWDOWN=") + c.slowdown + " QP_TEST_LOAD=" + c.load);
        const double factor = qp::test::loadFactorOf(c.slowdown, c.load);
        const int cmake = qp::test::kProgramSeconds * c.cmakeFactor * qp::test::kProgramWallMargin;
        EXPECT_EQ(run("'" QP_CMAKE "' -P '" + script + "'", c.slowdown, c.load), std::to_string(cmake));
        const int shell = int(std::ceil(qp::test::kProgramSeconds * factor)) * qp::test::kProgramWallMargin;
        EXPECT_EQ(run("bash -c \". '" QP_SOURCE_DIR "/scripts/test-timing.sh'; qp_program_seconds\"",
                      c.slowdown, c.load),
                  std::to_string(shell));
    }
    std::remove(script.c_str());
    rmdir(dir);
}

// The wait's end moves by the longest time any one thread waited for a CPU since the start.
TEST(TestTiming, ADeadlineDoesNotCountTheTimeAThreadWaitedForACpu) {
    using qp::test::Deadline;
    const auto t0 = Deadline::Clock::time_point{} + 1h;
    const auto waits =
        [](std::initializer_list<std::pair<const std::pair<pid_t, long>, std::chrono::nanoseconds>> l) {
            return Deadline::Waits(l);
        };
    Deadline d(100ms, t0, waits({{{0, 1}, 5ms}, {{0, 2}, 0ms}}));
    int reads = 0;
    const auto read = [&](Deadline::Waits w) {
        return [&reads, w] {
            ++reads;
            return w;
        };
    };
    // Before the bound in wall time, the scheduler's figures are not read.
    EXPECT_FALSE(d.expiredAt(t0 + 99ms, read({})));
    EXPECT_EQ(reads, 0);
    // Thread 1 waited 40 ms and thread 2 30 ms more: 40 ms later.
    EXPECT_FALSE(d.expiredAt(t0 + 139ms, read(waits({{{0, 1}, 45ms}, {{0, 2}, 30ms}}))));
    EXPECT_TRUE(d.expiredAt(t0 + 140ms, read(waits({{{0, 1}, 45ms}, {{0, 2}, 30ms}}))));
    // A thread begun since counts all its wait; a process it watches counts as its own.
    Deadline e(100ms, t0, waits({{{0, 1}, 5ms}}));
    EXPECT_FALSE(e.expiredAt(t0 + 150ms, read(waits({{{0, 1}, 5ms}, {{0, 3}, 20ms}, {{77, 1}, 60ms}}))));
    EXPECT_TRUE(e.expiredAt(t0 + 160ms, read(waits({{{0, 1}, 5ms}, {{0, 3}, 20ms}, {{77, 1}, 60ms}}))));
}

// The scheduler's figures this relies on: two threads that share one CPU each wait for it.
TEST(TestTiming, TheSchedulerCountsTheWaitForACpu) {
    const long self = long(syscall(SYS_gettid));
    ASSERT_TRUE(qp::test::cpuWaits().count(self)) << "no /proc/self/task/*/schedstat";
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<long> tids[2] = {0, 0};
    std::vector<std::thread> spinners;
    for (auto& tid : tids) {
        spinners.emplace_back([&stop, &tid, one] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            tid = long(syscall(SYS_gettid));
            while (!stop) {
            }
        });
    }
    const bool waited = qp::test::pollUntil(
        [&] {
            const auto now = qp::test::cpuWaits();
            for (const auto& tid : tids) {
                const auto it = now.find(tid);
                if (it == now.end() || it->second < 20ms)
                    return false;
            }
            return true;
        },
        qp::test::kStepBound, qp::test::kPollStep);
    stop = true;
    for (auto& t : spinners)
        t.join();
    EXPECT_TRUE(waited) << "two threads on one CPU, yet neither was seen waiting for it";
}

}  // namespace
