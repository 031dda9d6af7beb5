#include "testing/PrivatePulse.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using qp::test::PrivatePulse;

// Whether `pid`, a child of this process, has ended (and reaps it).
bool ended(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == pid || (::kill(pid, 0) != 0 && errno == ESRCH);
}

bool endsWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How a test process may end without stopping its daemon; null: killed outright by another (a timeout's
// kill, an impatient developer).
struct Ending {
    const char* name;
    void (*end)();
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class PrivatePulseEnds : public ::testing::TestWithParam<Ending> {};

// The daemon and the tone's player go with the test process, whichever way it ends: a hung test killed by
// ctest must not leave a sound server running.
TEST_P(PrivatePulseEnds, WithTheTestProcess) {
    // The test process's orphans become ours, to be watched and reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(pipe[0]);
        PrivatePulse pulse;
        const std::string error = pulse.start(PrivatePulse::speakerAndMicrophone(440));
        const pid_t pids[2] = {error.empty() ? pulse.pid() : -1, pulse.tonePid()};
        if (::write(pipe[1], pids, sizeof pids) != sizeof pids) {
            std::_Exit(1);
        }
        if (GetParam().end) {
            GetParam().end();
        }
        ::pause();
        std::_Exit(0);
    }
    ::close(pipe[1]);
    pid_t pids[2] = {-1, -1};
    const bool told = ::read(pipe[0], pids, sizeof pids) == sizeof pids;
    ::close(pipe[0]);
    if (!GetParam().end) {
        ::kill(test, SIGKILL);
    }
    ::waitpid(test, nullptr, 0);
    ASSERT_TRUE(told);
    if (pids[0] < 0) {
        GTEST_SKIP() << "no private PulseAudio here";
    }
    ASSERT_GT(pids[1], 0);
    for (pid_t pid : pids) {
        EXPECT_TRUE(endsWithin(pid, std::chrono::seconds(5))) << "process " << pid << " outlived the test";
    }
    ::kill(-pids[0], SIGKILL);  // whatever outlived it, for the next tests
}

INSTANTIATE_TEST_SUITE_P(Endings, PrivatePulseEnds,
                         ::testing::Values(Ending{"KilledOutright", nullptr},
                                           Ending{"Crashed", [] { std::abort(); }},
                                           Ending{"ExitedWithoutCleaningUp", [] { std::_Exit(0); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// stop() ends a daemon the test stopped (SIGSTOP, a hung server) and its tone, and lets PULSE_SERVER go.
TEST(PrivatePulse, StopEndsAStoppedDaemonAndItsTone) {
    PrivatePulse pulse;
    const std::string error = pulse.start(PrivatePulse::speakerAndMicrophone(440));
    if (error.rfind("no pulseaudio binary", 0) == 0) {
        GTEST_SKIP() << error;
    }
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr);
    EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), pulse.server());
    EXPECT_EQ(pulse.pactl("info"), 0);
    const pid_t daemon = pulse.pid(), tone = pulse.tonePid();
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    pulse.stop();
    EXPECT_TRUE(ended(daemon));
    EXPECT_TRUE(ended(tone));
    EXPECT_EQ(std::getenv("PULSE_SERVER"), nullptr);
}

}  // namespace
