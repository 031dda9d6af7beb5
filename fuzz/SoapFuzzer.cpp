// SOAP answers of the API's command channel: the CallResult text, Base64, then an envelope message.
#include "app/kelvo/QKSoap.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/SchemaLog.h"
#include "fuzz/FuzzSupport.h"

// The log line of every message that lacks a required field would cost more than the parse.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    schema::setLogSink([](schema::LogLevel, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Kelvo::Notifications::GenericMessage msg;
    if (kelvo::decodeSoapAnswer(body, msg) == kelvo::SoapAnswer::Message && !msg.has_messageid()) {
        fuzz::fail("a message without MessageId taken");
    }
    return 0;
}
