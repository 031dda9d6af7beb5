// RTP through the tunnel's header compression: compress + frame on the client, enumerate + rebuild on
// the receiving side, for a steady 20 ms G.711 stream and for a mixed stream. The plain-copy reference
// (copying the packet in and out of a frame) runs in the same program.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tunnel/MemBufferImpl.h"
#include "tunnel/RTPData2.h"
#include "tunnel/WireFormat.h"

using namespace tunnel;

namespace {

const uint8_t kRemote[6] = {0x1F, 0x40, 10, 0, 0, 1};
constexpr uint32_t kSsrc = 0xABCD0001;

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, uint8_t b1, size_t payload) {
    std::vector<uint8_t> p(12 + payload, 0x55);
    p[0] = 0x80;
    p[1] = b1;
    WriteBe16(&p[2], seq);
    WriteBe32(&p[4], ts);
    WriteBe32(&p[8], ssrc);
    return p;
}

MSCBlock Context(uint16_t seq, uint32_t ts) {
    MSCBlock c;
    c.streamId = 5;
    WriteBe32(c.ssrc, kSsrc);
    c.refSequence = seq;
    c.refTimestamp = ts;
    c.payloadByte = 0;
    c.flags = MSCBlock::Enabled | MSCBlock::PayloadByteKnown | MSCBlock::SsrcKnown | MSCBlock::ReferenceValid;
    return c;
}

// One packet through the client's sending side and the receiver's rebuild; answers the datagram size.
size_t RoundTrip(const std::vector<uint8_t>& packet, MSCBlock& sender, const MSCBlock& receiver,
                 MemBuffer& frame) {
    uint8_t* p = frame.getArray();
    WriteLe32(p + 4, kTagRtp);
    int len = EncodeRtpBlock(packet.data(), packet.size(), kRemote, &sender, p + 8);
    frame.setSize(8 + size_t(len));
    WriteFrameHeader(p, uint16_t(len + 4));

    RTPData2::Enumerator blocks(p + 8, size_t(len));
    RTPData2::RTPBlock block;
    while (blocks.next(block)) {
        uint16_t n = 0;
        uint8_t* rebuilt = block.getData(n, &receiver);
        benchmark::DoNotOptimize(rebuilt);
        benchmark::DoNotOptimize(n);
    }
    return size_t(len) + 4;  // RTP0 tag + block: the UDP payload
}

void Report(benchmark::State& state, size_t packets, size_t wireBytes, size_t rtpBytes) {
    state.SetItemsProcessed(int64_t(packets));
    // Bytes that stand in for the 12-byte RTP header: the datagram minus the RTP payload.
    state.counters["header_B_per_pkt"] = double(wireBytes - (rtpBytes - 12 * packets)) / double(packets);
    state.counters["block_fields_B_per_pkt"] =
        double(wireBytes - 4 * packets - (rtpBytes - 12 * packets)) / double(packets);
    state.counters["plain_header_B"] = 12;
}

void BM_PlainCopyReference(benchmark::State& state) {
    std::vector<uint8_t> packet = Rtp(1, 160, kSsrc, 0, 160);
    std::vector<uint8_t> out(packet.size());
    MemBuffer frame;
    size_t packets = 0, wire = 0, rtp = 0;
    for (auto _ : state) {
        uint8_t* p = frame.getArray();
        std::memcpy(p + 4, packet.data(), packet.size());
        frame.setSize(4 + packet.size());
        std::memcpy(out.data(), p + 4, packet.size());
        benchmark::DoNotOptimize(out.data());
        ++packets;
        wire += packet.size();
        rtp += packet.size();
    }
    state.SetItemsProcessed(int64_t(packets));
    state.counters["header_B_per_pkt"] = 12;
    state.counters["block_fields_B_per_pkt"] = 12;
    state.counters["plain_header_B"] = 12;
    benchmark::DoNotOptimize(wire + rtp);
}
BENCHMARK(BM_PlainCopyReference);

void BM_SteadyG711RoundTrip(benchmark::State& state) {
    MemBuffer frame;
    uint16_t seq = 1000;
    uint32_t ts = 8000;
    MSCBlock sender = Context(seq, ts);
    MSCBlock receiver = sender;
    std::vector<uint8_t> packet = Rtp(seq, ts, kSsrc, 0, 160);
    size_t packets = 0, wire = 0, rtp = 0, sinceContext = 0;
    for (auto _ : state) {
        ++seq;
        ts += 160;
        WriteBe16(&packet[2], seq);
        WriteBe32(&packet[4], ts);
        if (++sinceContext == 1000) {  // the server refreshes the context now and then
            sender = receiver = Context(uint16_t(seq - 1), ts - 160);
            sinceContext = 1;
        }
        wire += RoundTrip(packet, sender, receiver, frame);
        rtp += packet.size();
        ++packets;
    }
    Report(state, packets, wire, rtp);
}
BENCHMARK(BM_SteadyG711RoundTrip);

void BM_MixedStreamRoundTrip(benchmark::State& state) {
    MemBuffer frame;
    MSCBlock reference = Context(1000, 8000);
    std::vector<std::vector<uint8_t>> mix = {
        Rtp(1001, 8160, kSsrc, 0, 160),            // sequence delta
        Rtp(1002, 8320, kSsrc, 0x80, 160),         // marker: byte 1 carried
        Rtp(1003, 8400, kSsrc, 0, 160),            // uneven step: timestamp delta
        Rtp(1004, 8640, 0x01020304, 0, 160),       // other source: full header
        Rtp(0, 0, kSsrc, 0xC9, 20),                // RTCP: stream raw
        Rtp(1005, 8000 + 0x300000, kSsrc, 0, 33),  // out of reach: full header without SSRC
    };
    size_t packets = 0, wire = 0, rtp = 0, i = 0;
    for (auto _ : state) {
        MSCBlock sender = reference;  // each packet against the same reference
        const auto& packet = mix[i++ % mix.size()];
        wire += RoundTrip(packet, sender, reference, frame);
        rtp += packet.size();
        ++packets;
    }
    Report(state, packets, wire, rtp);
}
BENCHMARK(BM_MixedStreamRoundTrip);

}  // namespace

BENCHMARK_MAIN();
