// Where a message's session description is: the body itself when it is application/sdp, or the
// application/sdp part of a multipart body (RFC 2046 5.1), as gateways send it next to an ISUP or a
// location part. Every offer and answer the call layer reads (INVITE, re-INVITE, 1xx, 2xx, ACK) comes
// through findSdp, so no path reads a body differently. Pure text in, text out; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "stack/SipTypes.h"

namespace qp::stack::call {

enum class SdpBodyKind {
    None,        // no body: an offerless request, a response without an answer
    Sdp,         // the body holds a description
    Unsupported  // a body with no description we can read: 415 for an offer, no answer for an answer
};

struct SdpBody {
    SdpBodyKind kind = SdpBodyKind::None;
    std::string sdp;  // kind Sdp: the description
    std::string why;  // kind Unsupported: what the body held instead, for the log
};

// `contentType` is the Content-Type header's value ("multipart/mixed;boundary=x"), folded or not. A
// multipart body is split at most a few levels deep and over a bounded number of parts; the first
// application/sdp part found wins, except among alternatives, where the last readable one does. A last part
// whose closing delimiter is missing runs to the body's end.
SdpBody findSdp(std::string_view contentType, std::string_view body);
// The same over a message the stack handed on (a call event's): its first Content-Type header, in either
// form, with its parameters, and its body.
SdpBody findSdp(const SipMessage& msg);

// The media types findSdp reads, for the Accept header of a 415 and of the answer to OPTIONS.
inline constexpr const char* kAcceptedBodies = "application/sdp, multipart/mixed, multipart/alternative";

}  // namespace qp::stack::call
