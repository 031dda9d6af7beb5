// A test program that misbehaves as QP_PROBE says, for the run checks' own tests (testing/CMakeLists.txt):
// "exit" ends the program with status 0 in the middle of its tests, "skip" and "allowed-skip" skip a test
// for a failed set-up and for a reason a runner may have ("allowed-detail" with what the probe saw), and
// "near-skip" for a failed set-up whose message merely holds such a reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string probe() {
    const char* p = std::getenv("QP_PROBE");
    return p ? p : "";
}

TEST(RunChecksProbe, First) {
    if (probe() == "exit") {
        std::exit(0);
    }
    if (probe() == "skip") {
        GTEST_SKIP() << "the private server did not start";
    }
    if (probe() == "allowed-skip") {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    if (probe() == "allowed-detail") {
        GTEST_SKIP() << "descriptor limit too low: the process may not hold descriptor 3000";
    }
    if (probe() == "near-skip") {
        GTEST_SKIP() << "the private server did not start (no IPv6 loopback)";
    }
}

TEST(RunChecksProbe, Second) {
    EXPECT_NE(probe(), "fail");
}

}  // namespace
