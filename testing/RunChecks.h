// What every test program checks beyond its tests' assertions, so that nothing passes silently:
// - a program that ends before its tests did (a test or library calling exit(0)) fails, where ctest would
//   otherwise see status 0 and the tests after it never run;
// - with CI set, a skipped test fails the run unless its reason is on a short allow-list of what a runner
//   may lack (kAllowedSkips), matched as a whole: a skip because a test's own server did not start is a fault
//   there; the allowed ones are listed at the program's end ("[ ALLOWED SKIP ] Suite.Case: reason").
// Called by the test mains on the main thread: installRunChecks after InitGoogleTest, finishRun with
// RUN_ALL_TESTS's status.
#pragma once

#include <string>

namespace qp::test {

void installRunChecks(int argc, char** argv);
int finishRun(int status);

// Whether a skip's message gives one of the allowed reasons: the reason, or the reason, ": " and a detail.
bool allowedSkip(const std::string& message);

}  // namespace qp::test
