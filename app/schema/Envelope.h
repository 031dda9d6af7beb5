// The envelope's table from MessageId to payload field. An envelope carries its payload in the field whose
// number is the MessageId; the generated class does not tie the two together, this table does.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/schema/SchemaFwd.h"

namespace schema {

enum class PayloadDirection { ToPbx, FromPbx, Both };

struct PayloadField {
    int id;                  // field number, and the MessageId of an envelope carrying it
    std::string_view field;  // envelope field name, e.g. "LoginRequest"
    std::string_view type;   // payload message name without the package, e.g. "Login"
    PayloadDirection direction;
    bool (*has)(const Kelvo::Notifications::GenericMessage&);
    const google::protobuf::MessageLite& (*get)(const Kelvo::Notifications::GenericMessage&);
    google::protobuf::MessageLite* (*mutablePayload)(Kelvo::Notifications::GenericMessage&);
};

// All payload fields in ascending id order.
std::span<const PayloadField> payloadFields();

// Null when `id` is no payload field (1 to 99, 155, 156, 177 to 199, 225, above 231 ...).
const PayloadField* payloadFieldForId(int id);

// Accepts the short name ("Login") or the full type name ("Kelvo.Notifications.Login"). Every payload type is
// carried by exactly one envelope field.
const PayloadField* payloadFieldForType(std::string_view typeName);

// The payload that MessageId names, or null when MessageId is unset, names no payload field, or that payload
// is absent. Payloads under other numbers are ignored, as a receiver must.
const google::protobuf::MessageLite* payloadOf(const Kelvo::Notifications::GenericMessage& envelope);

// Sets MessageId to `id` and makes its payload present; returns the payload to fill. Returns null and leaves
// the envelope alone when `id` names no payload field. Requests sent as MessageId alone just set the id.
google::protobuf::MessageLite* setPayload(Kelvo::Notifications::GenericMessage& envelope, int id);

// Ids of every payload field present, ascending.
std::vector<int> presentPayloadIds(const Kelvo::Notifications::GenericMessage& envelope);

// Type name for log lines; for an envelope also its MessageId and the payloads that lack required fields.
std::string describeMessage(const google::protobuf::MessageLite& msg);

}  // namespace schema
