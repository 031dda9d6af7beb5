// The API's messages as they arrive: an envelope decoded with the API's limits. A message that decodes
// must encode and decode again to the same bytes.
#include "app/schema/Envelope.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "app/schema/Wire.h"
#include "fuzz/FuzzSupport.h"

// The log line of every message that lacks a required field would cost more than the parse.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    schema::setLogSink([](schema::LogLevel, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Kelvo::Notifications::GenericMessage msg;
    const schema::ParseStatus status = schema::parse(fuzz::text(data, size), msg);
    (void)schema::describeMessage(msg);
    (void)schema::payloadOf(msg);
    if (status != schema::ParseStatus::Ok) {
        return 0;
    }
    std::string first;
    if (!schema::serialize(msg, first)) {
        fuzz::fail("decoded but not encoded");
    }
    Kelvo::Notifications::GenericMessage again;
    if (schema::parse(first, again) != schema::ParseStatus::Ok) {
        fuzz::fail("our own encoding does not decode");
    }
    if (schema::serialize(again) != first) {
        fuzz::fail("encoding is not stable");
    }
    return 0;
}
