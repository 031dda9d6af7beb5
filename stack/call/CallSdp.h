// Offer and answer for a call's audio: the local audio line built from the codec table, the answer
// to a received offer, and what an answer to our offer settles. Plain functions over Sdp values, so
// the engine's hooks can edit a line between the steps.
#pragma once

#include <string>
#include <vector>

#include "stack/call/Sdp.h"
#include "stack/media/Codec.h"

namespace qp::stack::media {
class CodecManager;
}

namespace qp::stack::call {

inline constexpr int kTelephoneEventPt = 101;

// The audio line as the codec table gives it: every enabled codec by priority (rtpmap for dynamic
// payload types, and for static ones when the switch asks for it; fmtp from the default parameters),
// then telephone-event/8000 as 101 with "0-15" when telephone events are enabled, the AS/TIAS lines of
// the largest maximum bit rate, and the RTCP port. Transport attributes (crypto) are not added here.
SdpMedia buildAudioMedia(const media::CodecManager& codecs, const std::string& addr, uint16_t rtpPort,
                         uint16_t rtcpPort);

// A media line's direction as its writer means it: an unspecified connection address (0.0.0.0, ::), the
// old-style hold, takes nothing, whatever the attribute says.
SdpDir remoteDirection(const SdpSession& sdp, const SdpMedia& m);

// Whether two formats name the same payload (static ones by number, dynamic ones by name, rate, channels).
bool sameFormat(const SdpFormat& a, const SdpFormat& b);

struct AudioNegotiation {
    int mediaIndex = -1;  // the audio line in the offer's (and answer's) order
    media::CodecInfo codec;
    int pt = -1;       // payload type both ends use for the codec
    int eventPt = -1;  // telephone-event payload type, -1 when the remote did not offer it
    std::string remoteAddr;
    uint16_t remotePort = 0;
    std::string remoteRtcpAddr;   // empty: remoteAddr
    uint16_t remoteRtcpPort = 0;  // 0: remotePort + 1
    SdpDir remoteDir =
        SdpDir::SendRecv;  // as the remote wrote it (sendonly at most for an unspecified address)
    SdpDir localDir = SdpDir::SendRecv;  // what applies to our side: what we wrote, narrowed by the answer
    std::string remoteProto;
    std::vector<std::string> remoteCrypto;
    // The remote's parameters of the chosen codec (its fmtp line), for our encoder; only well-formed
    // name=value pairs are kept.
    std::vector<media::FmtpParam> remoteFmtp;
};

// "annexb=no; mode=3" -> {annexb, no}, {mode, 3}. Pairs that are not a token name with a token value are
// dropped; at most 16 are kept.
std::vector<media::FmtpParam> parseFmtp(const std::string& fmtp);

// RTP profiles an answer may accept.
inline constexpr unsigned kProfileAvp = 1;   // RTP/AVP
inline constexpr unsigned kProfileSavp = 2;  // RTP/SAVP (SRTP)

// Builds the answer's media lines for `offer`: the first RTP audio line of an accepted profile with a
// codec in common gets the local line (already through the hook) narrowed to that codec and
// telephone-event, with the direction allowed by both ends; every other line is rejected with port 0.
// False when no audio line can be accepted (the caller answers 488).
bool answerOffer(const media::CodecManager& codecs, const SdpSession& offer, const SdpMedia& localAudio,
                 SdpDir wantDir, std::vector<SdpMedia>* answerLines, AudioNegotiation* neg,
                 std::string* error, unsigned profiles = kProfileAvp | kProfileSavp);

// Settles what the remote's answer to our audio line (at offerIndex) chose.
bool applyAnswer(const media::CodecManager& codecs, const SdpMedia& offered, int offerIndex,
                 const SdpSession& answer, AudioNegotiation* neg, std::string* error);

}  // namespace qp::stack::call
