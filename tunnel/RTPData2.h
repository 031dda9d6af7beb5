// RTP0 payloads: one or more blocks, each an RTP packet sent plain or with its header compressed
// against the stream context the server gave for its stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tunnel/WireFormat.h"

namespace tunnel {

enum RtpBlockKind : uint16_t {
    kAddressedRaw = 0x0000,
    kStreamRaw = 0x8000,
    kFullHeader = 0xC000,
    kTimestampDelta = 0xE000,
    kSequenceDelta = 0x2000,
    kOmitByte0 = 0x1000,
    kOmitByte1 = 0x0800,
};

constexpr int kRtpTooShort = -3;
constexpr int kRtpTooLong = -4;

// Writes exactly one block for the RTP packet d of s bytes at out (room for s + 8 bytes). remote6 is
// the remote media address as port and IPv4 address, both in network order. The context may be
// changed: a packet that cannot be expressed against its reference clears ReferenceValid.
// Answers the block length, kRtpTooShort, or kRtpTooLong when the block would exceed 2047 bytes.
int EncodeRtpBlock(const uint8_t* d, size_t s, const uint8_t remote6[6], MSCBlock* context, uint8_t* out);

// View of an RTP0 payload (tag included).
class RTPData2 : public Packet {
public:
    RTPData2(uint8_t* payload, size_t size) : m_payload(payload), m_size(size) {}
    uint32_t getType() const override { return kTagRtp; }
    const uint8_t* getData() const override { return m_payload; }
    size_t getSize() const override { return m_size; }

    class RTPBlock {
    public:
        RTPBlock() = default;
        RTPBlock(uint8_t* block, uint16_t length) : m_block(block), m_length(length) {}
        uint16_t header() const { return ReadLe16(m_block); }
        uint16_t length() const { return m_length; }
        // The stream id of compressed and stream raw kinds.
        uint16_t streamId() const { return m_length >= 4 ? uint16_t(ReadLe16(m_block + 2) >> 5) : 0; }
        // The port of an addressed raw block (host order), else 0.
        uint16_t port() const;
        // Rebuilds the RTP packet in place (up to 7 bytes before the block are overwritten: the caller's
        // buffer must hold at least 8 bytes before the first block). None, with length 0, when the
        // block is invalid or needs a context it was not given.
        uint8_t* getData(uint16_t& length, const MSCBlock* context);

    private:
        uint8_t* m_block = nullptr;
        uint16_t m_length = 0;
    };

    class Enumerator {
    public:
        // count bytes of blocks, starting right after the tag.
        Enumerator(uint8_t* blocks, size_t count) : m_blocks(blocks), m_count(count) {}
        bool next(RTPBlock& block);

    private:
        uint8_t* m_blocks;
        size_t m_count;
        size_t m_consumed = 0;
        bool m_done = false;
    };

    Enumerator blocks() { return Enumerator(m_payload + 4, m_size > 4 ? m_size - 4 : 0); }

private:
    uint8_t* m_payload;
    size_t m_size;
};

}  // namespace tunnel
