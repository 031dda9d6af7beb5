#include "testing/RunChecks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qp::test {
namespace {

// Skips a CI runner may take, each with why it is not the test's own fault: the runner lacks what no test
// can bring along. Each is decided by a probe that runs none of our code (testing/RunnerProbes.h, or the
// system's own limits), and a skip matches one only with the whole reason: the reason itself, or the reason,
// ": " and what the probe saw.
struct AllowedSkip {
    const char* reason;
    const char* why;
};
constexpr AllowedSkip kAllowedSkips[] = {
    {"this machine runs a sound server for every user", "a system-wide sound server cannot be hidden"},
    {"no IPv6 loopback", "the runner's kernel or container has IPv6 off"},
    {"descriptor limit too low", "the hard descriptor limit is the runner's"},
    {"network namespaces are not allowed here", "the runner forbids unprivileged user namespaces"},
    {"no keyboard focus on this platform", "the platform gives no window the focus, not even Qt's own"},
    {"the runner cannot switch users", "only root or a granted right can act as another user"},
};

pid_t g_pid = 0;
bool g_finished = false;
std::vector<std::string> g_refusedSkips;
std::vector<std::string> g_allowedSkips;

void onExit() {
    if (!g_finished && ::getpid() == g_pid) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "\n[  FAILED  ] the test program ended before its tests did%s%s%s\n",
                     t ? " (in " : "", t ? (std::string(t->test_suite_name()) + "." + t->name()).c_str() : "",
                     t ? ")" : "");
        std::fflush(stderr);
        ::_exit(1);
    }
}

class SkipPolicy : public ::testing::EmptyTestEventListener {
public:
    explicit SkipPolicy(bool ci) : m_ci(ci) {}
    void OnTestEnd(const ::testing::TestInfo& t) override {
        const ::testing::TestResult* result = t.result();
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult& r = result->GetTestPartResult(i);
            if (!r.skipped()) {
                continue;
            }
            const std::string line = std::string(t.test_suite_name()) + "." + t.name() + ": " + r.message();
            if (allowedSkip(r.message())) {
                g_allowedSkips.push_back(line);
            } else if (m_ci) {
                g_refusedSkips.push_back(line);
            }
        }
    }

private:
    bool m_ci;
};

}  // namespace

bool allowedSkip(const std::string& message) {
    std::string m = message;
    while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) {
        m.pop_back();
    }
    for (const AllowedSkip& a : kAllowedSkips) {
        const std::string reason = a.reason;
        if (m == reason || m.rfind(reason + ": ", 0) == 0) {
            return true;
        }
    }
    return false;
}

void installRunChecks(int argc, char** argv) {
    // A death test's child runs in a process of its own and ends as its statement says.
    for (int i = 1; i < argc; ++i) {
        if (std::strstr(argv[i], "internal_run_death_test")) {
            return;
        }
    }
    g_pid = ::getpid();
    std::atexit(onExit);
    const char* ci = std::getenv("CI");
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new SkipPolicy(ci && *ci && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0));
}

int finishRun(int status) {
    g_finished = true;
    // Listed for the run's summary (scripts/test.sh collects these lines): a skip that passes is still seen.
    for (const std::string& s : g_allowedSkips) {
        std::printf("[ ALLOWED SKIP ] %s\n", s.c_str());
    }
    std::fflush(stdout);
    if (!g_refusedSkips.empty()) {
        std::fprintf(stderr, "\n[  FAILED  ] %zu test(s) skipped in CI for a reason not allowed there:\n",
                     g_refusedSkips.size());
        for (const std::string& s : g_refusedSkips) {
            std::fprintf(stderr, "[  FAILED  ] %s\n", s.c_str());
        }
        return 1;
    }
    return status;
}

}  // namespace qp::test
