// How long engine_call_agent waits for each step of its call, shared by the agent and the tests that start it
// (they bound a whole agent's run). Under ThreadSanitizer the engine runs several times slower, more yet on a
// loaded machine (the first report it checks against the suppressions costs seconds of symbolizing), so each
// wait is that much longer there; a step that never comes still ends the agent, only later.
#pragma once

#include <chrono>

#include "testing/TestTiming.h"

namespace enginetest {

inline constexpr int kAgentSlowdown = qp::test::kSlowdown;

// A wait that is `normal` in a normal build.
constexpr std::chrono::milliseconds agentWait(std::chrono::milliseconds normal) {
    return normal * kAgentSlowdown;
}

// What a test allows one agent in all (`timeout`): a healthy agent's start and call take a few seconds, so
// only one stuck somewhere reaches it.
inline constexpr int kAgentTimeoutSeconds = 40 * kAgentSlowdown;

}  // namespace enginetest
