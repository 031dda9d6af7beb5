/*
 * Packs RTP packets into tunnel blocks, unpacks them and compares kind, length and bytes with
 * fixed expectations. A round trip encodes with a sender's context, walks the result with the
 * enumerator and rebuilds the packet with a receiver's context. The two are separate objects,
 * because encoding can clear the sender's ReferenceValid flag while the receiver keeps its
 * reference. Other cases feed the enumerator hand-laid and random bytes, pass a whole frame to
 * MediaHub, and check blocks against golden bytes, so that encoder and decoder cannot merely agree
 * with each other.
 */
#include <gtest/gtest.h>

#include <random>

#include "tunnel/MediaHub.h"
#include "tunnel/RTPData2.h"
#include "tunnel/tests/TunnelTestSupport.h"

using namespace tunnel;
using tunnel::test::MakeRtp;

namespace {

const uint8_t kRemote[6] = {0x1F, 0x40, 192, 168, 1, 20};  // port 8000

// The reference is sequence 100 at timestamp 16000. At 160 units a packet, sequence 110 belongs to
// 16000 + 10 * 160 = 17600, the pair used below for a packet in step. payloadByte is compared with
// the whole second RTP byte, so 0x88 (marker plus type 8) does not match 8.
MSCBlock G711Context(uint16_t streamId = 7) {
    MSCBlock c;
    c.streamId = streamId;
    c.ssrc[0] = 0xAB;
    c.ssrc[1] = 0xCD;
    c.ssrc[2] = 0x00;
    c.ssrc[3] = 0x01;
    c.refTimestamp = 16000;
    c.refSequence = 100;
    c.payloadByte = 8;
    c.flags = MSCBlock::Enabled | MSCBlock::PayloadByteKnown | MSCBlock::SsrcKnown | MSCBlock::ReferenceValid;
    return c;
}

// length is negative when the encoder refuses, and the other fields then stay zero or empty.
// rebuilt is also empty when getData returns null.
struct Encoded {
    int length;
    uint16_t kind;
    std::vector<uint8_t> rebuilt;
    uint16_t streamId;
};

// Compresses one packet into an RTP0 frame and reads it back the way a receiver does.
Encoded RoundTrip(const std::vector<uint8_t>& packet, MSCBlock* sendContext, const MSCBlock* receiveContext) {
    // Blocks start 8 bytes into a frame, after its header and tag. The encoder is told no
    // capacity, so the buffer must fit the largest growth, the 8 bytes of an addressed raw block.
    // The room in front is needed too: 5 bytes of compressed header turn back into 12 RTP bytes.
    std::vector<uint8_t> frame(8 + packet.size() + 8);
    int len = EncodeRtpBlock(packet.data(), packet.size(), kRemote, sendContext, frame.data() + 8);
    Encoded e{len, 0, {}, 0};
    if (len < 0)
        return e;
    frame.resize(8 + size_t(len));
    RTPData2::Enumerator blocks(frame.data() + 8, size_t(len));
    RTPData2::RTPBlock block;
    if (!blocks.next(block))
        return e;
    // The top five bits name the block kind and the low eleven hold its length: 0x3809 is kind
    // 0x3800 with 9 bytes.
    e.kind = block.header() & 0xF800;
    e.streamId = block.streamId();
    uint16_t n = 0;
    uint8_t* rebuilt = block.getData(n, receiveContext);
    if (rebuilt)
        e.rebuilt.assign(rebuilt, rebuilt + n);
    EXPECT_FALSE(blocks.next(block));
    return e;
}

}  // namespace

TEST(RtpCompression, EveryBlockKindRebuildsTheOriginalPacket) {
    const uint32_t ssrc = 0xABCD0001;
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        uint8_t flags;  // context flags (0: no context)
        uint16_t streamId;
        uint16_t kind;
        int lengthDelta;  // block length minus packet length
    };
    const uint8_t all =
        MSCBlock::Enabled | MSCBlock::PayloadByteKnown | MSCBlock::SsrcKnown | MSCBlock::ReferenceValid;
    // 0x81 is version 2 with a CSRC count of 1, so four CSRC bytes follow the 12-byte header. Byte
    // 0 is then not the plain 0x80 and has to travel in the block.
    std::vector<uint8_t> withCsrc = MakeRtp(110, 16000 + 1600, ssrc, 8);
    withCsrc[0] = 0x81;
    withCsrc.insert(withCsrc.begin() + 12, {1, 2, 3, 4});
    std::vector<uint8_t> rtcp = MakeRtp(0, 0, ssrc, 0xC9, 20);
    // The deltas follow from what replaces the 12-byte RTP header. Kind 0x3800 needs 2 bytes of
    // header word, 2 of stream word and 1 of sequence delta: 5 - 12 = -7; carrying byte 1 or byte
    // 0 as well gives -6. Kind 0xF800 takes 8 bytes (-4), 0xD800 takes 10 (-2), or 14 with the
    // SSRC (+2). With neither SSRC nor payload byte known it is 15 (+3). Raw blocks keep the RTP
    // header and add 4 or 8.
    const Case cases[] = {
        {"no context", MakeRtp(110, 17600, ssrc, 8), 0, 7, kAddressedRaw, 8},
        {"enabled but stream id 0", MakeRtp(110, 17600, ssrc, 8), all, 0, kAddressedRaw, 8},
        {"context not enabled", MakeRtp(110, 17600, ssrc, 8), all & ~MSCBlock::Enabled, 7, kAddressedRaw, 8},
        {"G.711 ten packets on", MakeRtp(110, 17600, ssrc, 8), all, 7, 0x3800, -7},
        {"marker bit", MakeRtp(110, 17600, ssrc, 0x88), all, 7, 0x3000, -6},
        {"CSRC keeps byte 0", withCsrc, all, 7, 0x2800, -6},
        {"step not exact", MakeRtp(110, 16000 + 1000, ssrc, 8), all, 7, 0xF800, -4},
        {"timestamp far ahead", MakeRtp(110, 16000 + 0x200000, ssrc, 8), all, 7, 0xD800, -2},
        {"other SSRC", MakeRtp(110, 17600, 0x01020304, 8), all, 7, 0xD800, +2},
        {"SSRC unknown, byte 1 unknown", MakeRtp(110, 17600, ssrc, 8), MSCBlock::Enabled, 7, 0xD000, +3},
        {"no reference", MakeRtp(110, 17600, ssrc, 8), all & ~MSCBlock::ReferenceValid, 7, 0xD800, -2},
        {"RTCP receiver report", rtcp, all, 7, kStreamRaw, 4},
        {"not version 2", MakeRtp(110, 17600, ssrc, 8, 160, 0x40), all, 7, kStreamRaw, 4},
    };
    for (const Case& c : cases) {
        MSCBlock context = G711Context(c.streamId);
        context.flags = c.flags;
        // Copied before encoding, because the encoder may clear ReferenceValid in its own context,
        // which the receiver would not notice.
        MSCBlock receiver = context;
        Encoded e = RoundTrip(c.packet, c.flags ? &context : nullptr, &receiver);
        ASSERT_GT(e.length, 0) << c.what;
        EXPECT_EQ(e.kind, c.kind) << c.what;
        EXPECT_EQ(e.length - int(c.packet.size()), c.lengthDelta) << c.what;
        EXPECT_EQ(e.rebuilt, c.packet) << c.what;
        // An addressed raw block holds a port and an address where the others have the stream
        // word, so its stream id means nothing.
        if (c.kind != kAddressedRaw) {
            EXPECT_EQ(e.streamId, c.streamId) << c.what;
        }
    }
}

TEST(RtpCompression, SteadyG711StreamUsesSequenceDeltasUntilOutOfReach) {
    const uint32_t ssrc = 0xABCD0001;
    MSCBlock context = G711Context();
    const MSCBlock reference = context;
    auto packetAt = [&](unsigned n) { return MakeRtp(uint16_t(100 + n), 16000 + 160 * n, ssrc, 8); };

    Encoded ten = RoundTrip(packetAt(10), &context, &reference);
    EXPECT_EQ(ten.kind, 0x3800);
    EXPECT_EQ(ten.length, int(packetAt(10).size()) - 7);

    Encoded far = RoundTrip(packetAt(2047), &context, &reference);
    EXPECT_EQ(far.kind, 0xF800);
    EXPECT_EQ(far.rebuilt, packetAt(2047));
    EXPECT_TRUE(context.flags & MSCBlock::ReferenceValid);

    // The timestamp is not the obstacle: 2048 * 160 = 327,680 is well under 0x200000. It is the
    // sequence delta, one past 2047, that forces the full header and makes the sender drop its
    // reference.
    Encoded beyond = RoundTrip(packetAt(2048), &context, &reference);
    EXPECT_EQ(beyond.kind, 0xD800);
    EXPECT_FALSE(context.flags & MSCBlock::ReferenceValid);
    EXPECT_EQ(beyond.rebuilt, packetAt(2048));

    // Until a new context arrives, even a packet close to the reference goes as a full header.
    Encoded after = RoundTrip(packetAt(3), &context, &reference);
    EXPECT_EQ(after.kind, 0xD800);
    EXPECT_EQ(after.rebuilt, packetAt(3));
}

TEST(RtpCompression, DeltaRanges) {
    const uint32_t ssrc = 0xABCD0001;
    struct Case {
        uint16_t seqDelta;
        uint32_t tsDelta;
        uint16_t kind;
    };
    // Kind 0x3800 wants a timestamp delta of exactly k * 80 per sequence step, with k from 1 to 4:
    // 320 is k = 4, while 400 would be k = 5 and falls to 0xF800. That kind holds 21 timestamp
    // bits, so 0x1FFFFF fits and 0x200000 does not. 0xFFFFFF00 is minus 256 in 32 bits: the packet
    // lies behind the reference and needs the full header.
    const Case cases[] = {
        {1, 80, 0x3800},       {2046, 2046 * 320, 0x3800}, {4, 4 * 400, 0xF800},
        {0, 0x1FFFFF, 0xF800}, {0, 0x200000, 0xD800},      {3, 0xFFFFFF00u, 0xD800},
    };
    for (const Case& c : cases) {
        MSCBlock context = G711Context();
        const MSCBlock reference = context;
        std::vector<uint8_t> packet = MakeRtp(uint16_t(100 + c.seqDelta), 16000 + c.tsDelta, ssrc, 8);
        Encoded e = RoundTrip(packet, &context, &reference);
        EXPECT_EQ(e.kind, c.kind) << c.seqDelta << " " << c.tsDelta;
        EXPECT_EQ(e.rebuilt, packet) << c.seqDelta << " " << c.tsDelta;
    }
}

TEST(RtpCompression, ShortAndLongPackets) {
    MSCBlock context = G711Context();
    uint8_t out[4096];
    std::vector<uint8_t> twelve = MakeRtp(1, 1, 1, 8, 0);
    EXPECT_EQ(EncodeRtpBlock(twelve.data(), twelve.size(), kRemote, &context, out), kRtpTooShort);
    // 12 + 2040 = 2052 bytes is more than the 2047 that eleven length bits can state, with or
    // without a context.
    std::vector<uint8_t> huge = MakeRtp(1, 1, 1, 8, 2040);
    EXPECT_EQ(EncodeRtpBlock(huge.data(), huge.size(), kRemote, nullptr, out), kRtpTooLong);
    EXPECT_EQ(EncodeRtpBlock(huge.data(), huge.size(), kRemote, &context, out), kRtpTooLong);
}

TEST(RtpCompression, CompressedBlocksNeedAContext) {
    MSCBlock context = G711Context();
    std::vector<uint8_t> packet = MakeRtp(110, 17600, 0xABCD0001, 8);
    // The receiver has nothing to fill the left-out fields from, so getData returns null and not a
    // half-built packet. The kind is still readable, as it stands in the block's own header word.
    Encoded e = RoundTrip(packet, &context, nullptr);
    EXPECT_EQ(e.kind, 0x3800);
    EXPECT_TRUE(e.rebuilt.empty());
}

TEST(RtpEnumerator, StopsAtBlocksThatDoNotFit) {
    struct Case {
        const char* what;
        std::vector<uint16_t> lengths;  // header words of blocks laid one after the other
        size_t count;                   // bytes offered
        size_t expected;
    };
    // These header words are plain lengths, counted from the start of each block. In the third row
    // 12 + 30 = 42 exceeds the 30 bytes offered, so the walk ends after one block and hands out no
    // shortened one.
    const Case cases[] = {
        {"one exact block", {12}, 12, 1},
        {"first block too long", {40}, 12, 0},
        {"second claims too much", {12, 30}, 30, 1},
        {"zero length ends the list", {12, 0, 12}, 36, 1},
        {"three blocks", {10, 12, 14}, 36, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(std::max<size_t>(c.count, 64), 0);
        size_t offset = 0;
        for (uint16_t len : c.lengths) {
            WriteLe16(bytes.data() + offset, len);
            // A zero length still moves the write position by 12, which puts a well-formed block
            // behind it: the enumerator must stop at the zero and not skip ahead.
            offset += len ? len : 12;
        }
        RTPData2::Enumerator blocks(bytes.data(), c.count);
        RTPData2::RTPBlock block;
        size_t n = 0;
        while (blocks.next(block))
            ++n;
        EXPECT_EQ(n, c.expected) << c.what;
    }
}

TEST(RtpEnumerator, RandomBytesNeverReachOutsideTheFrame) {
    std::mt19937 random(7);
    MSCBlock context = G711Context();
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> frame(8 + random() % 64);
        for (auto& b : frame)
            b = uint8_t(random());
        // Guard bytes around the frame catch writes outside it.
        std::vector<uint8_t> guarded(frame.size() + 32, 0xEE);
        std::copy(frame.begin(), frame.end(), guarded.begin() + 16);
        RTPData2::Enumerator blocks(guarded.data() + 16 + 8, frame.size() - 8);
        RTPData2::RTPBlock block;
        while (blocks.next(block)) {
            uint16_t n = 0;
            // Odd rounds have a context and can rebuild headers, even rounds take the path without
            // one. A rebuilt packet may begin before its block, so the lower bound checked is the
            // frame's start.
            uint8_t* packet = block.getData(n, (round & 1) ? &context : nullptr);
            if (packet) {
                EXPECT_GE(packet, guarded.data() + 16);
                EXPECT_LE(packet + n, guarded.data() + 16 + frame.size());
            }
        }
        for (size_t i = 0; i < 16; ++i) {
            ASSERT_EQ(guarded[i], 0xEE);
            ASSERT_EQ(guarded[guarded.size() - 1 - i], 0xEE);
        }
    }
}

TEST(MediaHub, DeliversAddressedBlocksByPortInOrder) {
    MediaHub hub;
    MTObjects::THolder<test::RecordingReceiver> rtp(new test::RecordingReceiver);
    MTObjects::THolder<test::RecordingReceiver> rtcp(new test::RecordingReceiver);
    MTObjects::THolder<test::RecordingReceiver> late(new test::RecordingReceiver);
    hub.RegisterLocalTransport(10000, rtp);
    hub.RegisterLocalTransport(10001, rtcp);
    hub.RegisterLocalTransport(10000, late);  // the first registration stays

    // The first four bytes are a placeholder: the length is known only once the blocks are in, and
    // WriteFrameHeader fills it in below.
    MemBuffer frame;
    frame.append(uint32_t(0));
    frame.append(uint32_t(kTagRtp));
    auto addBlock = [&](uint16_t header, uint16_t port, const std::vector<uint8_t>& packet) {
        uint8_t head[8] = {};
        WriteLe16(head, header);
        WriteBe16(head + 2, port);
        frame.append(head, 8);
        frame.append(packet.data(), packet.size());
    };
    auto p1 = MakeRtp(1, 1, 1, 0, 20), p2 = MakeRtp(2, 2, 2, 0, 20), p3 = MakeRtp(3, 3, 3, 0, 20);
    addBlock(uint16_t(8 + p1.size()), 10000, p1);
    addBlock(uint16_t(8 + p2.size()), 10001, p2);
    addBlock(uint16_t(8 + p1.size()), 12000, p1);             // nobody there
    addBlock(uint16_t(0x3800 | (8 + p1.size())), 10000, p1);  // compressed: never delivered
    addBlock(uint16_t(8 + p3.size()), 10000, p3);
    WriteFrameHeader(frame.getArray(), uint16_t(frame.getSize() - 4));

    hub.OnRtpPacketArrived(nullptr, frame);
    // p3 arriving shows that neither the unknown port nor the compressed block ends the walk over
    // the frame.
    ASSERT_EQ(rtp->packets.size(), 2u);
    EXPECT_EQ(rtp->packets[0].second, p1);
    EXPECT_EQ(rtp->packets[1].second, p3);
    ASSERT_EQ(rtcp->packets.size(), 1u);
    EXPECT_EQ(rtcp->packets[0].first, 10001);
    EXPECT_TRUE(late->packets.empty());

    hub.UnregisterLocalTransport(10000);
    EXPECT_EQ(hub.size(), 1u);
}

// Blocks worked out by hand from the wire format, apart from the library's code (which the fake server
// shares): stream 3, reference sequence 0 and timestamp 0, payload byte 0, SSRC 11 22 33 44; each packet
// carries the payload "abcd".
TEST(RtpCompression, BlocksMatchGoldenBytes) {
    auto packet = [](uint8_t b1, uint16_t seq, uint32_t ts) {
        return std::vector<uint8_t>{0x80,
                                    b1,
                                    uint8_t(seq >> 8),
                                    uint8_t(seq),
                                    uint8_t(ts >> 24),
                                    uint8_t(ts >> 16),
                                    uint8_t(ts >> 8),
                                    uint8_t(ts),
                                    0x11,
                                    0x22,
                                    0x33,
                                    0x44,
                                    'a',
                                    'b',
                                    'c',
                                    'd'};
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        std::vector<uint8_t> block;
    };
    const Case cases[] = {
        // 0x3800 | 9; stream word 3 << 5 + (k - 1 = 1) << 3; sequence delta 10.
        {"sequence delta", packet(0x00, 10, 1600), {0x09, 0x38, 0x68, 0x00, 0x0A, 'a', 'b', 'c', 'd'}},
        // The marker bit makes byte 1 differ from the payload byte: it is carried, kind 0x3000.
        {"sequence delta with b1",
         packet(0x80, 10, 1600),
         {0x0A, 0x30, 0x68, 0x00, 0x0A, 0x80, 'a', 'b', 'c', 'd'}},
        // 2047 packets on: 0xF800 | 12; stream word + bits 16-20 of 327,520 (4); low 16 bits 0xFF60; seq.
        {"timestamp delta",
         packet(0x00, 2047, 327520),
         {0x0C, 0xF8, 0x64, 0x00, 0x60, 0xFF, 0x07, 0xFF, 'a', 'b', 'c', 'd'}},
        // 2048 packets on: 0xD800 | 14; stream word with 0x10; seq and timestamp as in the packet.
        {"full header, SSRC omitted",
         packet(0x00, 2048, 327680),
         {0x0E, 0xD8, 0x70, 0x00, 0x08, 0x00, 0x00, 0x05, 0x00, 0x00, 'a', 'b', 'c', 'd'}},
    };
    for (const Case& c : cases) {
        // Reference sequence, timestamp and payload byte stay at their defaults, which the golden
        // blocks take to be zero.
        MSCBlock context;
        context.streamId = 3;
        context.ssrc[0] = 0x11;
        context.ssrc[1] = 0x22;
        context.ssrc[2] = 0x33;
        context.ssrc[3] = 0x44;
        context.flags =
            MSCBlock::Enabled | MSCBlock::PayloadByteKnown | MSCBlock::SsrcKnown | MSCBlock::ReferenceValid;
        uint8_t out[64] = {};
        const int len = EncodeRtpBlock(c.packet.data(), c.packet.size(), kRemote, &context, out);
        // Has to stop the test on an error code: a negative length would give the vector below an
        // invalid range.
        ASSERT_GT(len, 0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(out, out + len), c.block) << c.what;
    }
    // Without a context: 0x0000 | 24, then port and address in network order, then the packet.
    const std::vector<uint8_t> d = packet(0x00, 10, 1600);
    uint8_t out[64] = {};
    const int len = EncodeRtpBlock(d.data(), d.size(), kRemote, nullptr, out);
    std::vector<uint8_t> golden = {0x18, 0x00, 0x1F, 0x40, 192, 168, 1, 20};
    golden.insert(golden.end(), d.begin(), d.end());
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), golden);
}
