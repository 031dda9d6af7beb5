// A session description as plain values: what the call layer offers and answers, what the engine's
// SDP hooks edit, and what a received body parses into. Text in and out is RFC 4566; only the fields
// a voice call uses are modelled, every other attribute is carried through as it came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp::stack::call {

// Values as in the SDP direction attributes, from the point of view of the side that wrote them.
enum class SdpDir { Inactive = 0, RecvOnly = 1, SendOnly = 2, SendRecv = 3 };

const char* sdpDirName(SdpDir dir);  // "inactive", "recvonly", "sendonly", "sendrecv"
// The same stream seen from the other end: sendonly <-> recvonly.
SdpDir mirrored(SdpDir dir);
// What both ends allow together (an offer's direction against ours).
SdpDir intersect(SdpDir a, SdpDir b);
inline bool sends(SdpDir d) {
    return d == SdpDir::SendOnly || d == SdpDir::SendRecv;
}
inline bool receives(SdpDir d) {
    return d == SdpDir::RecvOnly || d == SdpDir::SendRecv;
}

struct SdpFormat {
    int pt = -1;
    std::string name;  // encoding name; empty: no rtpmap known
    unsigned clockRate = 8000;
    unsigned channels = 1;
    std::string fmtp;    // parameters after "a=fmtp:<pt> "; empty: no fmtp line
    bool rtpmap = true;  // write an rtpmap line (static payload types may go without)
    bool operator==(const SdpFormat&) const = default;
};

struct SdpAttr {
    std::string name;
    std::string value;  // empty for a flag attribute
    bool operator==(const SdpAttr&) const = default;
};

struct SdpBandwidth {
    std::string type;  // "AS", "TIAS", ...
    uint32_t value = 0;
    bool operator==(const SdpBandwidth&) const = default;
};

struct SdpMedia {
    std::string type = "audio";
    uint16_t port = 0;  // 0: the line is rejected or disabled
    std::string proto = "RTP/AVP";
    std::vector<SdpFormat> formats;
    std::string connAddr;  // own connection address; empty: the session's
    std::vector<SdpBandwidth> bandwidths;
    std::vector<SdpAttr> attrs;  // everything but rtpmap, fmtp and the direction
    SdpDir dir = SdpDir::SendRecv;

    const SdpFormat* format(int pt) const;
    // The first format with this encoding name (case-insensitive), or null.
    const SdpFormat* formatByName(std::string_view name) const;
    const SdpAttr* attr(std::string_view name) const;
    std::vector<std::string> attrValues(std::string_view name) const;
    void removeAttrs(std::string_view name);
    bool isRtp() const;  // an RTP profile ("RTP/AVP", "RTP/SAVP", ...)
};

struct SdpSession {
    std::string originUser = "-";
    uint64_t sessionId = 0;
    uint64_t sessionVersion = 0;
    std::string originAddr;
    std::string sessionName = "-";
    std::string connAddr;
    std::vector<SdpBandwidth> bandwidths;
    std::vector<SdpAttr> attrs;
    std::vector<SdpMedia> media;

    // The connection address of a media line (its own, else the session's).
    std::string mediaAddr(const SdpMedia& m) const { return m.connAddr.empty() ? connAddr : m.connAddr; }
    // Index of the first media line of this type with a non-zero port, or -1.
    int firstActive(std::string_view type) const;
};

std::string encodeSdp(const SdpSession& sdp);
// False (with a reason in *error) for a body that is not a usable description: no v=0 or o= line, a
// media line that cannot be read, an address that is neither numeric nor a host name, a port out of
// range, a control character (a bare CR) inside a line.
bool parseSdp(std::string_view text, SdpSession* out, std::string* error = nullptr);

}  // namespace qp::stack::call
