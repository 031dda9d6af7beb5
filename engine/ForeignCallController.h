// Asks the PBX to drop or divert a call that runs on another extension: one out-of-dialog NOTIFY to
// the account's registrar with an "application/x-call-control" body. The stack answers the PBX's
// digest challenges (401/407) itself and frees its state on every outcome; the outcome is only logged.
//
// Threads: the worker (or a thread holding the stack lock).
#pragma once

#include <cstdint>
#include <string>

namespace ForeignCallController {

// The request bodies; empty when a value holds a line break (it would add lines to the body).
std::string DropBody(const std::string& replaces, int32_t rejectMethod);
std::string DivertBody(const std::string& replaces, const std::string& destination);
// True when the request was handed to the stack.
bool SendCallControlNotify(int32_t accountId, const std::string& body);

}  // namespace ForeignCallController
