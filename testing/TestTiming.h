// How long a test may wait for a condition it expects. A bound is reached only when something is stuck,
// never the time the condition normally takes, and every bound comes from here: ThreadSanitizer slows the
// code several times and a busy two-core runner as much again, so each is the normal build's bound on a
// busy machine times kSlowdown.
#pragma once

#include <chrono>

namespace qp::test {

#ifdef __SANITIZE_THREAD__
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

// A bound of `normal` in a normal build.
template <class Rep, class Period>
constexpr auto bound(std::chrono::duration<Rep, Period> normal) {
    return normal * kSlowdown;
}

// What a test waits at most for a step that takes milliseconds when all is well (a queued signal, a
// posted closure, a reply on loopback).
inline constexpr std::chrono::milliseconds kStepBound = bound(std::chrono::milliseconds(10000));

}  // namespace qp::test
