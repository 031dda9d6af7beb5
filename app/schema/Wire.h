// Encoding and decoding of whole messages with the limits the API relies on. The lite runtime aborts when a
// message with a missing required field is serialised with the checking calls and has no input limits of its
// own worth keeping, so every message goes on and off the wire through these two functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/schema/SchemaFwd.h"

namespace schema {

// Input limits of the API's original runtime; a peer cannot make us parse more or deeper than this.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
inline constexpr int kMaxNestingDepth = 64;

enum class ParseStatus {
    Ok,
    // Well formed, but a required field is missing somewhere in the tree. What was read stays in the message,
    // so an envelope's MessageId can still be read.
    Uninitialised,
    // Not a valid encoding (truncated, bad tag or wire type, too deep, too large, trailing garbage).
    Malformed,
};

std::string_view parseStatusText(ParseStatus status);

// Replaces `out` with the encoding of `msg`. Never aborts: required fields that are not set are logged and
// left out. Returns false (with `out` empty) only when the message is too large to encode.
bool serialize(const google::protobuf::MessageLite& msg, std::string& out);
std::string serialize(const google::protobuf::MessageLite& msg);

// Clears `msg` and reads `bytes` into it. A missing required field is logged with the message's type.
ParseStatus parse(std::string_view bytes, google::protobuf::MessageLite& msg);

}  // namespace schema
