// Byte layout of everything the tunnel client and server exchange. Tunnel fields are little-endian;
// fields copied from RTP headers and socket addresses keep network order.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tunnel {

constexpr uint32_t MakeTag(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kTagFirstPacket = MakeTag("YSMA");
constexpr uint32_t kTagSip = MakeTag("Sip0");
constexpr uint32_t kTagStreamContext = MakeTag("MSC0");
constexpr uint32_t kTagRtp = MakeTag("RTP0");
constexpr uint32_t kTagAuthorization = MakeTag("APDU");
constexpr uint32_t kTagKeepAlive = MakeTag("LAPK");

constexpr size_t kFrameHeaderSize = 4;
constexpr size_t kMaxFramePayload = 0xFFFF;
// The tunnel server reads each frame into an 8,192-byte buffer, header included: a SIP message travels
// whole in one frame whose payload (tag and message) holds at most 8,188 bytes.
constexpr size_t kServerFrameBuffer = 8192;
constexpr size_t kMaxSipFramePayload = kServerFrameBuffer - kFrameHeaderSize;
constexpr size_t kMaxSipMessage = kMaxSipFramePayload - 4;
// Room kept in a response for the Via the bridge puts in front of its headers.
constexpr size_t kResponseViaRoom = 128;
constexpr size_t kMscPayloadSize = 34;
constexpr size_t kMaxBlockLength = 2047;

inline uint16_t ReadLe16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t ReadBe16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t ReadBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Length and its complement; the receiver never checks the complement.
inline void WriteFrameHeader(uint8_t* out, uint16_t payloadLength) {
    WriteLe16(out, payloadLength);
    WriteLe16(out + 2, uint16_t(payloadLength ^ 0xFFFF));
}

// The 8-byte key of a remote media transport: {16, 2, port, IPv4}. It is composed field by field (a
// Linux sockaddr_in has no length byte), and lookups compare only port and address, bytes 2 to 7,
// since the first two bytes are the sender's business.
using ClippedAddress = int64_t;
ClippedAddress MakeClippedAddress(uint16_t portNetworkOrder, uint32_t ipv4NetworkOrder);
ClippedAddress ClippedFromBytes(const uint8_t bytes[8]);
void ClippedToBytes(ClippedAddress address, uint8_t bytes[8]);
ClippedAddress ClippedKey(ClippedAddress address);
// Throws TunnelException "Only IPV4 or IPV6 addresses supported" for anything but IPv4.
ClippedAddress ClipAddress(const sockaddr_storage& address);

class Packet {
public:
    virtual ~Packet() = default;
    virtual uint32_t getType() const = 0;
    virtual const uint8_t* getData() const = 0;
    virtual size_t getSize() const = 0;
};

// One outgoing SIP message, tag included.
class SipPacket : public Packet {
public:
    SipPacket(const char* message, size_t size, bool isRequest, int32_t code, uint64_t createdMs);
    uint32_t getType() const override { return kTagSip; }
    const uint8_t* getData() const override { return m_data.data(); }
    size_t getSize() const override { return m_data.size(); }
    bool isRequest() const { return m_isRequest; }
    int32_t code() const { return m_code; }
    uint64_t createdMs() const { return m_createdMs; }

private:
    std::vector<uint8_t> m_data;
    bool m_isRequest;
    int32_t m_code;
    uint64_t m_createdMs;
};

// The 30-byte stream context the server sends for one remote media transport.
struct MSCBlock {
    enum Flags : uint8_t { Enabled = 0x80, PayloadByteKnown = 0x40, SsrcKnown = 0x20, ReferenceValid = 0x10 };
    static constexpr size_t kSize = 30;

    uint8_t reserved[8] = {};
    uint16_t streamId = 0;
    uint8_t clipped[8] = {};
    uint8_t ssrc[4] = {};  // RTP byte order
    uint32_t refTimestamp = 0;
    uint8_t payloadByte = 0;
    uint8_t flags = 0;
    uint16_t refSequence = 0;

    static MSCBlock fromBytes(const uint8_t bytes[kSize]);
    void toBytes(uint8_t bytes[kSize]) const;
};

// The "MSC0" payload view.
class MSCData : public Packet {
public:
    explicit MSCData(const MSCBlock& block);
    uint32_t getType() const override { return kTagStreamContext; }
    const uint8_t* getData() const override { return m_data; }
    size_t getSize() const override { return kMscPayloadSize; }

private:
    uint8_t m_data[kMscPayloadSize];
};

}  // namespace tunnel
