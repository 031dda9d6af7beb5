// How long engine_call_agent waits for each step of its call, shared by the agent and the tests that start it
// (they bound a whole agent's run). Every wait is one of testing/TestTiming.h's bounds, scaled like all of
// them (ThreadSanitizer, the machine's load): a step that never comes still ends the agent, only later.
#pragma once

#include <chrono>
#include <string>

#include "testing/TestTiming.h"

namespace enginetest {

// What a test allows one agent in all: a healthy agent's start and call take a few seconds, so only one stuck
// somewhere reaches it; above the sum of the agent's own waits, so that the agent gives up first and says
// why.
inline std::chrono::milliseconds agentRunBound() {
    return 2 * qp::test::kSessionBound + 6 * qp::test::kStepBound;
}

// The start of a shell command that ends an agent past agentRunBound() (and kills it a step later).
inline std::string agentTimeoutCommand() {
    const auto seconds = [](std::chrono::milliseconds d) { return std::to_string((d.count() + 999) / 1000); };
    return "timeout -k " + seconds(qp::test::kStepBound) + " " + seconds(agentRunBound()) + " ";
}

}  // namespace enginetest
