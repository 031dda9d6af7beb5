// Status codes of the media layer. The numbers are the ones the engine compares against and logs, so they
// stay fixed; 0 is success.
#pragma once

namespace qp::stack::media {

using Status = int;

inline constexpr Status kOk = 0;
inline constexpr Status kEInvalidArg = 70004;
inline constexpr Status kENoMem = 70007;
inline constexpr Status kENotFound = 70006;
inline constexpr Status kEInvalidOp = 70013;
inline constexpr Status kETooBig = 70017;
inline constexpr Status kEBusy = 70011;

inline constexpr Status kESdpTransportUnsupported = 220036;
inline constexpr Status kECodecUnsupported = 220080;
inline constexpr Status kECodecFrameTooShort = 220082;
inline constexpr Status kECodecPcmTooShort = 220083;
inline constexpr Status kECodecFrameLength = 220084;
inline constexpr Status kECodecPcmFrameLength = 220085;
inline constexpr Status kERemoteNoRfc2833 = 220107;
inline constexpr Status kESrtpAuth = 220171;       // SRTP packet failed authentication
inline constexpr Status kESrtpNotSecure = 220172;  // mandatory SRTP but the peer offered none

inline constexpr Status kEAudioInit = 420003;
inline constexpr Status kEAudioInvalidDevice = 420004;
inline constexpr Status kEAudioInvalidCap = 420008;

// Short text for logs.
const char* statusText(Status status);

}  // namespace qp::stack::media
