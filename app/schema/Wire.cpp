/*
 * Turns messages into bytes and back, with limits on input size and nesting. Both directions use
 * the runtime's calls that do not enforce required fields and log missing ones through
 * describeMessage, so such a message does not abort the program. Encoding computes the size first
 * and then writes in one pass; parsing reports its outcome as a ParseStatus.
 */
#include "app/schema/Wire.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstdint>

#include "app/schema/Envelope.h"
#include "app/schema/SchemaLog.h"

namespace schema {

std::string_view parseStatusText(ParseStatus status) {
    switch (status) {
        case ParseStatus::Ok:
            return "ok";
        case ParseStatus::Uninitialised:
            return "missing required fields";
        case ParseStatus::Malformed:
            return "malformed";
    }
    return "unknown";
}

bool serialize(const google::protobuf::MessageLite& msg, std::string& out) {
    out.clear();
    if (!msg.IsInitialized()) {
        log(LogLevel::Warning, "serialising " + describeMessage(msg) + " with required fields missing");
    }
    const std::size_t size = msg.ByteSizeLong();
    // The runtime caches sizes as int, so a larger message must be stopped before the write pass.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        log(LogLevel::Error,
            "cannot serialise " + describeMessage(msg) + ": " + std::to_string(size) + " bytes");
        return false;
    }
    out.resize(size);
    // ByteSizeLong() above cached every sub-message's size; this pass only writes.
    msg.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data()));
    return true;
}

// Drops the result flag: the string is empty both for a message that is too large and for one with
// nothing set.
std::string serialize(const google::protobuf::MessageLite& msg) {
    std::string out;
    serialize(msg, out);
    return out;
}

ParseStatus parse(std::string_view bytes, google::protobuf::MessageLite& msg) {
    msg.Clear();
    // Tested before the casts to int below. The message is already cleared, so a refused input
    // leaves it empty.
    if (bytes.size() > kMaxMessageBytes) {
        log(LogLevel::Warning, "refusing to parse " + msg.GetTypeName() + " of " +
                                   std::to_string(bytes.size()) + " bytes (limit " +
                                   std::to_string(kMaxMessageBytes) + ")");
        return ParseStatus::Malformed;
    }
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              static_cast<int>(bytes.size()));
    in.SetTotalBytesLimit(static_cast<int>(kMaxMessageBytes));
    in.SetRecursionLimit(kMaxNestingDepth);
    // A zero or end-group tag stops the parser early without an error; only a parse that ran to the end of
    // the input counts.
    if (!msg.MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
        // Fields read before the error stay in msg, so its contents mean nothing after this
        // status.
        return ParseStatus::Malformed;
    }
    if (!msg.IsInitialized()) {
        log(LogLevel::Warning, "can't parse " + describeMessage(msg) + ": missing required fields");
        return ParseStatus::Uninitialised;
    }
    return ParseStatus::Ok;
}

}  // namespace schema
