/*
 * Builds and parses the tunnel's byte layouts at explicit offsets, so host padding never reaches
 * the wire. Socket addresses pass through ClipAddress into an integer key, which ClippedKey masks
 * for lookups. Outgoing SIP and stream context packets are written once, in their constructors,
 * with the tag in front.
 */
#include "tunnel/WireFormat.h"

#include "tunnel/TunnelException.h"

namespace tunnel {

ClippedAddress MakeClippedAddress(uint16_t portNetworkOrder, uint32_t ipv4NetworkOrder) {
    uint8_t bytes[8];
    bytes[0] = 16;
    bytes[1] = 2;
    std::memcpy(bytes + 2, &portNetworkOrder, 2);
    std::memcpy(bytes + 4, &ipv4NetworkOrder, 4);
    return ClippedFromBytes(bytes);
}

ClippedAddress ClippedFromBytes(const uint8_t bytes[8]) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return static_cast<ClippedAddress>(value);
}

void ClippedToBytes(ClippedAddress address, uint8_t bytes[8]) {
    uint64_t value = static_cast<uint64_t>(address);
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
}

// Bytes 0 and 1 sit in the low 16 bits, so 0x0100007FE2130210 becomes 0x0100007FE2130000.
ClippedAddress ClippedKey(ClippedAddress address) {
    return static_cast<ClippedAddress>(static_cast<uint64_t>(address) & ~uint64_t(0xFFFF));
}

ClippedAddress ClipAddress(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET)
        throw TunnelException("Only IPV4 or IPV6 addresses supported");
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return MakeClippedAddress(in.sin_port, in.sin_addr.s_addr);
}

SipPacket::SipPacket(const char* message, size_t size, bool isRequest, int32_t code, uint64_t createdMs)
    : m_isRequest(isRequest), m_code(code), m_createdMs(createdMs) {
    m_data.resize(4 + size);
    WriteLe32(m_data.data(), kTagSip);
    // memcpy must not get a null pointer even for zero bytes; an empty message leaves just the
    // tag.
    if (size)
        std::memcpy(m_data.data() + 4, message, size);
}

MSCBlock MSCBlock::fromBytes(const uint8_t b[kSize]) {
    MSCBlock c;
    std::memcpy(c.reserved, b, 8);
    c.streamId = ReadLe16(b + 8);
    std::memcpy(c.clipped, b + 10, 8);
    std::memcpy(c.ssrc, b + 18, 4);
    c.refTimestamp = ReadLe32(b + 22);
    c.payloadByte = b[26];
    c.flags = b[27];
    c.refSequence = ReadLe16(b + 28);
    return c;
}

void MSCBlock::toBytes(uint8_t b[kSize]) const {
    std::memcpy(b, reserved, 8);
    WriteLe16(b + 8, streamId);
    std::memcpy(b + 10, clipped, 8);
    std::memcpy(b + 18, ssrc, 4);
    WriteLe32(b + 22, refTimestamp);
    b[26] = payloadByte;
    b[27] = flags;
    WriteLe16(b + 28, refSequence);
}

MSCData::MSCData(const MSCBlock& block) {
    WriteLe32(m_data, kTagStreamContext);
    block.toBytes(m_data + 4);
}

}  // namespace tunnel
