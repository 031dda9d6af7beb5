// The tunnel's framing as the client receives it: a TCP byte stream cut into frames, whose RTP0 payloads are
// split into blocks and rebuilt into RTP packets, MSC0 stream contexts and the YSMA login payload. The
// first byte picks the stream, or a round trip: an RTP packet written as a block against a context and
// rebuilt from it must come back byte for byte.
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tunnel/DemultiplexerImpl.h"
#include "tunnel/FirstPacket.h"
#include "tunnel/RTPData2.h"

using namespace tunnel;

namespace {

struct NullLogger : ILogger {
    void WriteLine(std::string_view) override {}
};

struct Frames : IDemuxCallback {
    std::vector<std::vector<uint8_t>> frames;
    void OnPacket(const IMemBuffer& frame) override {
        frames.emplace_back(frame.getArray(), frame.getArray() + frame.getSize());
    }
};

void readRtp(std::vector<uint8_t>& frame, const MSCBlock* context) {
    RTPData2::Enumerator blocks(frame.data() + 8, frame.size() - 8);
    RTPData2::RTPBlock block;
    while (blocks.next(block)) {
        (void)block.port();
        (void)block.streamId();
        uint16_t length = 0;
        const uint8_t* packet = block.getData(length, context);
        if (packet && (packet < frame.data() || packet + length > frame.data() + frame.size())) {
            fuzz::fail("rebuilt packet outside its frame");
        }
    }
}

void stream(const uint8_t* data, size_t size) {
    NullLogger logger;
    Frames got;
    DemuxTcpHandler tcp(&logger, &got, 1);
    // As the event loop does: offer what is buffered until the handler takes nothing more.
    size_t at = 0;
    while (at < size) {
        const size_t used = tcp.HandleRead(data + at, size - at);
        if (used == 0) {
            break;
        }
        if (used > size - at) {
            fuzz::fail("handler took more than it was given");
        }
        at += used;
    }
    MSCBlock context;
    bool haveContext = false;
    for (auto& frame : got.frames) {
        if (frame.size() < kFrameHeaderSize || ReadLe16(frame.data()) + kFrameHeaderSize != frame.size()) {
            fuzz::fail("frame length does not match its header");
        }
        if (frame.size() < 8) {
            continue;  // no tag: the bridge drops it
        }
        const uint32_t tag = ReadLe32(frame.data() + 4);
        if (tag == kTagStreamContext && frame.size() >= 8 + MSCBlock::kSize) {
            context = MSCBlock::fromBytes(frame.data() + 8);
            uint8_t back[MSCBlock::kSize];
            context.toBytes(back);
            if (std::memcmp(back, frame.data() + 8, sizeof back) != 0) {
                fuzz::fail("stream context does not write back as read");
            }
            haveContext = true;
        } else if (tag == kTagRtp) {
            readRtp(frame, haveContext ? &context : nullptr);
        } else if (tag == kTagFirstPacket) {
            FirstPacket::Parsed parsed;
            (void)FirstPacket::parse(frame.data() + 4, frame.size() - 4, parsed);
        }
    }
}

void roundTrip(const uint8_t* data, size_t size) {
    if (size < MSCBlock::kSize + 6) {
        return;
    }
    MSCBlock context = MSCBlock::fromBytes(data);
    const uint8_t* remote6 = data + MSCBlock::kSize;
    const uint8_t* rtp = data + MSCBlock::kSize + 6;
    const size_t rtpSize = size - MSCBlock::kSize - 6;
    std::vector<uint8_t> frame(8 + rtpSize + 8);
    const int written = EncodeRtpBlock(rtp, rtpSize, remote6, &context, frame.data() + 8);
    if (written < 0) {
        return;
    }
    if (size_t(written) + 8 > frame.size()) {
        fuzz::fail("block of %d bytes for a packet of %zu", written, rtpSize);
    }
    RTPData2::RTPBlock block(frame.data() + 8, uint16_t(written));
    uint16_t length = 0;
    const uint8_t* back = block.getData(length, &context);
    if (!back || length != rtpSize || std::memcmp(back, rtp, rtpSize) != 0) {
        fuzz::fail("packet of %zu bytes comes back as %u bytes", rtpSize, unsigned(length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzz::takeByte(data, size) & 1) {
        roundTrip(data, size);
    } else {
        stream(data, size);
    }
    return 0;
}
