/*
 * Packs RTP packets into length-prefixed blocks and restores them, leaving out header bytes that a
 * stream context can supply. The encoder picks the block form from the context's flags and the
 * packet's distance to its reference. The form goes into the top five bits of the first
 * little-endian word, the block length into the lower eleven. The enumerator walks a payload by
 * those lengths, and each block is rebuilt inside the same buffer, so reading modifies the
 * payload.
 */
#include "tunnel/RTPData2.h"

#include <cstring>

namespace tunnel {

namespace {

// RTP header length including CSRC list, extension and padding; 0 when it does not fit the packet.
size_t ConsistentHeaderLength(const uint8_t* d, size_t s) {
    // The low four bits of byte 0 count CSRC entries of four bytes: 0x82 gives 12 + 8 = 20.
    size_t h = 12 + 4 * size_t(d[0] & 0x0F);
    if (d[0] & 0x10) {
        if (h + 4 > s)
            return 0;
        // The extension length counts 32-bit words after its own four-byte header, so 2 adds 4 + 8
        // = 12 bytes.
        h += 4 + 4 * size_t(ReadBe16(d + h + 2));
    }
    // The packet's last byte holds the padding length.
    if (d[0] & 0x20)
        h += d[s - 1];
    // Equality fails too: at least one payload byte must remain.
    return h < s ? h : 0;
}

int WriteStreamRaw(const uint8_t* d, size_t s, uint16_t streamWord, uint8_t* out) {
    size_t len = s + 4;
    if (len > kMaxBlockLength)
        return kRtpTooLong;
    WriteLe16(out, uint16_t(kStreamRaw | len));
    WriteLe16(out + 2, streamWord);
    std::memcpy(out + 4, d, s);
    return int(len);
}

}  // namespace

int EncodeRtpBlock(const uint8_t* d, size_t s, const uint8_t remote6[6], MSCBlock* c, uint8_t* out) {
    // Without a usable context the block carries the address itself. This kind has no kind bits,
    // so the length alone is the header word.
    if (!c || !(c->flags & MSCBlock::Enabled) || c->streamId == 0) {
        size_t len = s + 8;
        if (len > kMaxBlockLength)
            return kRtpTooLong;
        WriteLe16(out, uint16_t(len));
        std::memcpy(out + 2, remote6, 6);
        std::memcpy(out + 8, d, s);
        return int(len);
    }
    // Twelve header bytes and one more; this keeps the fixed offsets and the s - 12 copies below
    // within the packet.
    if (s < 13)
        return kRtpTooShort;
    // No form below is longer than s + 4, so this one check covers them all.
    if (s + 4 > kMaxBlockLength)
        return kRtpTooLong;

    // The id fills the upper eleven bits; the low five stay free for delta bits or the mark of a
    // missing SSRC.
    const uint16_t streamWord = uint16_t(c->streamId << 5);
    // Another version than 2, an RTCP report (second byte 0xC8 or 0xC9) or an inconsistent header
    // is sent unchanged.
    if ((d[0] & 0xC0) != 0x80 || (d[1] & 0xFE) == 0xC8 || ConsistentHeaderLength(d, s) == 0) {
        return WriteStreamRaw(d, s, streamWord, out);
    }

    // Byte 0 can go only when it is 0x80, the constant the decoder puts back.
    const bool omitB0 = d[0] == 0x80;
    const bool omitB1 = (c->flags & MSCBlock::PayloadByteKnown) && c->payloadByte == d[1];
    const uint16_t bits = uint16_t((omitB0 ? kOmitByte0 : 0) | (omitB1 ? kOmitByte1 : 0));

    auto putFirstBytes = [&](uint8_t* q) {
        if (!omitB0)
            *q++ = d[0];
        if (!omitB1)
            *q++ = d[1];
        return q;
    };

    // An SSRC the context does not hold must travel in the block. With neither leading byte
    // dropped, this form would be as long as the raw one, so raw is used.
    if (!(c->flags & MSCBlock::SsrcKnown) || std::memcmp(c->ssrc, d + 8, 4) != 0) {
        if (!omitB0 && !omitB1)
            return WriteStreamRaw(d, s, streamWord, out);
        uint8_t* q = putFirstBytes(out + 4);
        std::memcpy(q, d + 2, s - 2);
        size_t len = size_t(q - out) + s - 2;
        WriteLe16(out, uint16_t(kFullHeader | bits | len));
        WriteLe16(out + 2, streamWord);
        return int(len);
    }

    if (c->flags & MSCBlock::ReferenceValid) {
        // Unsigned subtraction survives wrap-around: reference sequence 65535 and packet sequence
        // 1 give 2.
        const uint32_t dts = ReadBe32(d + 4) - c->refTimestamp;
        const uint16_t dseq = uint16_t(ReadBe16(d + 2) - c->refSequence);
        bool exact = false;
        unsigned k = 0;
        if (dseq != 0) {
            int32_t sdts = static_cast<int32_t>(dts);
            // The sequence form needs a timestamp step of 80, 160, 240 or 320 per packet: dseq 3
            // and dts 480 give step 160 and k = 2.
            if (sdts % int32_t(dseq) == 0) {
                int32_t step = sdts / int32_t(dseq);
                if (step > 0 && step % 80 == 0 && step / 80 <= 4) {
                    exact = true;
                    k = unsigned(step / 80);
                }
            }
        }
        if (exact && dseq <= 2046) {
            // Bits 3 and 4 hold k - 1, bits 0 to 2 the top of dseq: k = 2 and dseq = 300 add 8 +
            // 1, and out[4] is 44.
            WriteLe16(out + 2, uint16_t(streamWord + (k - 1) * 8 + (dseq >> 8)));
            out[4] = uint8_t(dseq & 0xFF);
            uint8_t* q = putFirstBytes(out + 5);
            std::memcpy(q, d + 12, s - 12);
            size_t len = size_t(q - out) + s - 12;
            WriteLe16(out, uint16_t(kSequenceDelta | bits | len));
            return int(len);
        }
        // The timestamp distance has 21 bits, five of them in the stream word. A timestamp just
        // behind the reference wraps to a huge value and fails here.
        if (dts <= 0x1FFFFF && !(exact && dseq >= 2048)) {
            WriteLe16(out + 2, uint16_t(streamWord + (dts >> 16)));
            WriteLe16(out + 4, uint16_t(dts & 0xFFFF));
            uint8_t* q = putFirstBytes(out + 6);
            q[0] = d[2];
            q[1] = d[3];
            std::memcpy(q + 2, d + 12, s - 12);
            size_t len = size_t(q - out) + 2 + s - 12;
            WriteLe16(out, uint16_t(kTimestampDelta | bits | len));
            return int(len);
        }
    }

    // Out of reach of the reference: full header without SSRC from now on, until a new context.
    c->flags = uint8_t(c->flags & ~MSCBlock::ReferenceValid);
    // Bit 4 tells the decoder to take the SSRC from its context.
    WriteLe16(out + 2, uint16_t(streamWord + 0x10));
    uint8_t* q = putFirstBytes(out + 4);
    std::memcpy(q, d + 2, 6);
    std::memcpy(q + 6, d + 12, s - 12);
    size_t len = size_t(q - out) + 6 + s - 12;
    WriteLe16(out, uint16_t(kFullHeader | bits | len));
    return int(len);
}

uint16_t RTPData2::RTPBlock::port() const {
    // A header value above the maximum length has kind bits set, so no address follows.
    if (m_length < 8 || header() > kMaxBlockLength)
        return 0;
    return ReadBe16(m_block + 2);
}

uint8_t* RTPData2::RTPBlock::getData(uint16_t& length, const MSCBlock* c) {
    length = 0;
    uint8_t* p = m_block;
    const uint16_t h = ReadLe16(p);
    const size_t L = h & 0x7FF;
    uint8_t* const end = p + L;
    if (h <= kMaxBlockLength) {
        if (L < 8)
            return nullptr;
        length = uint16_t(L - 8);
        return p + 8;
    }
    if ((h & 0xF800) == kStreamRaw) {
        if (L < 4)
            return nullptr;
        length = uint16_t(L - 4);
        return p + 4;
    }
    const uint16_t top = h & 0xE000;
    if (top != kFullHeader && top != kTimestampDelta && top != kSequenceDelta)
        return nullptr;
    if (L < 4)
        return nullptr;
    const bool omitB0 = h & kOmitByte0;
    const bool omitB1 = h & kOmitByte1;
    const uint16_t sw = ReadLe16(p + 2);
    const bool ssrcCarried = top == kFullHeader && !(sw & 0x10);

    if (!c && (omitB1 || !ssrcCarried)) {
        // Zeroing the header word makes later calls on this block fail too, even with a context.
        WriteLe16(p, 0);
        return nullptr;
    }

    size_t fixed = top == kSequenceDelta ? 5 : top == kTimestampDelta ? 6 : 4;
    size_t carried = size_t(!omitB0) + size_t(!omitB1);
    if (L < fixed + carried)
        return nullptr;
    uint8_t* q = p + fixed;
    const uint8_t b0 = omitB0 ? 0x80 : *q++;
    const uint8_t b1 = omitB1 ? c->payloadByte : *q++;

    if (ssrcCarried) {
        if (size_t(end - q) < 10)
            return nullptr;  // seq, ts and SSRC must follow
        // Sequence, timestamp and SSRC already stand in order, so the two bytes go right before
        // them, if need be over the stream word, which has been read.
        q[-2] = b0;
        q[-1] = b1;
        length = uint16_t(end - q + 2);
        return q - 2;
    }

    // Assembled aside because its final place overlaps bytes still to be read.
    uint8_t header[12];
    header[0] = b0;
    header[1] = b1;
    uint8_t* rest;
    if (top == kFullHeader) {
        if (size_t(end - q) < 6)
            return nullptr;
        std::memcpy(header + 2, q, 6);
        rest = q + 6;
    } else if (top == kTimestampDelta) {
        if (size_t(end - q) < 2)
            return nullptr;
        uint32_t delta = (uint32_t(sw & 0x1F) << 16) | ReadLe16(p + 4);
        header[2] = q[0];
        header[3] = q[1];
        WriteBe32(header + 4, c->refTimestamp + delta);
        rest = q + 2;
    } else {
        // Reverses the encoder's packing: low bits 9 and p[4] = 44 give delta 300 and k = 2, so
        // the timestamp advances by 48000.
        uint32_t delta = (uint32_t(sw & 0x07) << 8) | p[4];
        uint32_t k = ((sw >> 3) & 0x03) + 1;
        WriteBe16(header + 2, uint16_t(c->refSequence + delta));
        WriteBe32(header + 4, c->refTimestamp + delta * 80 * k);
        rest = q;
    }
    std::memcpy(header + 8, c->ssrc, 4);
    // The payload stays put and the header is laid before it. With both bytes omitted, a sequence
    // block starts its packet at p - 7, over the end of the preceding block, so that block's
    // packet must be used up first.
    uint8_t* packet = rest - 12;
    std::memcpy(packet, header, 12);
    length = uint16_t(end - packet);
    return packet;
}

bool RTPData2::Enumerator::next(RTPBlock& block) {
    if (m_done || m_consumed + 2 > m_count)
        return false;
    uint8_t* p = m_blocks + m_consumed;
    size_t len = ReadLe16(p) & 0x7FF;
    // A length of 0 would never advance, and one past the end would read foreign bytes; either
    // ends the walk for good.
    if (len < 2 || m_consumed + len > m_count) {
        m_done = true;
        return false;
    }
    block = RTPBlock(p, uint16_t(len));
    m_consumed += len;
    return true;
}

}  // namespace tunnel
