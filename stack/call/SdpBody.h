// Where a request's session description is: the body itself when it is application/sdp, or the
// application/sdp part of a multipart body (RFC 2046 5.1), as gateways and emergency calls send it
// next to a location or presence part. Pure text in, text out; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace qp::stack::call {

enum class SdpBodyKind {
    None,        // no body: an offerless request
    Sdp,         // `*sdp` holds the description
    Unsupported  // a body with no description we can read: 415
};

// `contentType` is the Content-Type header's value ("multipart/mixed;boundary=x"). A multipart body is
// split at most a few levels deep and over a bounded number of parts; the first application/sdp part
// found wins.
SdpBodyKind findSdp(std::string_view contentType, std::string_view body, std::string* sdp);

// The media types findSdp reads, for the Accept header of a 415.
inline constexpr const char* kAcceptedBodies = "application/sdp, multipart/mixed, multipart/alternative";

}  // namespace qp::stack::call
