// The media receive path of a call: RTP and RTCP as a peer sends them, into a stream of one of our codecs
// (over an in-memory transport, on a fake clock), through the jitter buffer, the codec's decoder and
// concealment, played out at the bridge's 10 ms ticks. Or the jitter buffer alone, with any packet time,
// reader step and depth limits, and arrival and read times of the input's choosing.
//
// The input is a script. Stream: a codec byte, a settings byte, then commands: a raw RTP or RTCP datagram, an
// RTP packet built around the input's payload (sequence and timestamp steps, the audio or event payload
// type, a new source), a receiver report about our own source, or a run of ticks. Every tick must play a
// whole frame, and the buffer never holds more than its limit.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/G729CodecFactory.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"
#include "stack/StackLog.h"
#include "stack/media/CodecManager.h"
#include "stack/media/JitterBuffer.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"

using namespace qp::stack::media;

namespace {

constexpr size_t kMaxDatagram = 1500;

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

const CodecManager& codecs() {
    static CodecManager* manager = [] {
        auto* m = new CodecManager;
        AudioCodecConfig config;
        if (pjmedia_codec_register_audio_codecs(m, &config) != kOk) {
            fuzz::fail("codecs not registered");
        }
        return m;
    }();
    return *manager;
}

void stream(fuzz::Script& in) {
    const std::vector<CodecEntry> table = codecs().enumCodecs();
    const CodecEntry& entry = table[in.u8() % table.size()];
    const uint8_t settings = in.u8();

    uint64_t nowUs = 1'000'000;
    StreamConfig cfg;
    cfg.codec = entry.info;
    if (codecs().getDefaultParam(cfg.codec, &cfg.param) != kOk) {
        return;
    }
    cfg.param.setting.framesPerPacket = 1 + (settings & 3);
    cfg.rxEventPt = settings & 4 ? 101 : -1;
    cfg.jbMaxFrames = 8 + (settings >> 3);
    cfg.remoteRtp = {"127.0.0.1", 4000};
    cfg.clockUs = [&nowUs] { return nowUs; };

    auto [peer, ours] = MemoryMediaTransport::pair();
    std::shared_ptr<MediaStream> s;
    if (MediaStream::create(codecs(), cfg, ours, &s) != kOk || s->start() != kOk) {
        fuzz::fail("no stream for %s", entry.id.c_str());
    }
    if (peer->attach(
            {"127.0.0.1", 5000}, nullptr, [](const uint8_t*, size_t) {}, [](const uint8_t*, size_t) {}) !=
        kOk) {
        fuzz::fail("peer not attached");
    }
    s->setDtmfCallback([](char) {});
    // The buffer makes room for its largest depth and two more.
    const unsigned limit = std::max(cfg.jbMaxFrames, cfg.jbMax + 2);
    const unsigned tick = s->samplesPerFrame();
    std::vector<int16_t> pcm(tick + 1);
    std::vector<uint8_t> pkt;
    uint16_t seq = 0;
    uint32_t ts = 0, ssrc = 0x1234;
    uint32_t sent = 0;

    while (!in.done()) {
        const uint8_t op = in.u8();
        switch (op % 5) {
            case 0: {  // a datagram as it came
                const std::string_view raw = in.bytes(in.u16() % (kMaxDatagram + 1));
                peer->sendRtp(raw.data(), raw.size());
                ++sent;
                break;
            }
            case 1: {  // an RTP packet around the input's payload
                const uint8_t flags = in.u8();
                seq = uint16_t(seq + int8_t(in.u8()));
                ts += uint32_t(int8_t(in.u8())) * 80;
                if (flags & 1) {
                    ssrc = in.u32();
                }
                const std::string_view payload = in.bytes(in.u16() % (kMaxDatagram - 12));
                const unsigned pt = flags & 2 ? 101 : flags & 4 ? in.u8() & 0x7f : entry.info.pt;
                pkt.assign(12 + payload.size(), 0);
                pkt[0] = 0x80;
                pkt[1] = uint8_t((flags & 8 ? 0x80 : 0) | pt);
                put16(&pkt[2], seq);
                put32(&pkt[4], ts);
                put32(&pkt[8], ssrc);
                std::memcpy(pkt.data() + 12, payload.data(), payload.size());
                peer->sendRtp(pkt.data(), pkt.size());
                ++sent;
                break;
            }
            case 2: {  // a compound RTCP datagram as it came
                const std::string_view raw = in.bytes(in.u16() % (kMaxDatagram + 1));
                peer->sendRtcp2(nullptr, raw.data(), raw.size());
                break;
            }
            case 3: {  // a sender report with one report block on our source
                pkt.assign(52, 0);
                pkt[0] = 0x81;
                pkt[1] = 200;
                put16(&pkt[2], 12);
                put32(&pkt[4], ssrc);
                for (size_t i = 8; i < 28; ++i) {
                    pkt[i] = in.u8();
                }
                put32(&pkt[28], s->localSsrc());
                for (size_t i = 32; i < 52; ++i) {
                    pkt[i] = in.u8();
                }
                peer->sendRtcp2(nullptr, pkt.data(), pkt.size());
                break;
            }
            default: {  // ticks of the bridge, a packet's arrival apart from the next at most
                const unsigned n = 1 + in.u8() % 16;
                for (unsigned i = 0; i < n; ++i) {
                    nowUs += 10'000;
                    s->receive();
                    pcm[tick] = 0x5a5a;
                    (void)s->getFrame(pcm.data(), tick);
                    if (pcm[tick] != 0x5a5a) {
                        fuzz::fail("a tick wrote past its frame");
                    }
                    const JitterBufferState jb = s->jitterBufferState();
                    if (jb.size > limit) {
                        fuzz::fail("%u frames held, at most %u", jb.size, limit);
                    }
                }
                break;
            }
        }
    }
    if (s->stat().rx.packets > sent) {
        fuzz::fail("%u packets counted, %u sent", s->stat().rx.packets, sent);
    }
    s->stop();
}

void jitterBuffer(fuzz::Script& in) {
    static const unsigned ptimes[] = {10, 20, 30, 40, 60};
    const unsigned ptime = ptimes[in.u8() % 5];
    const unsigned step = in.u8() % 2 ? 10 : 0;
    const unsigned init = in.u8() % 16, minimum = in.u8() % 16, maximum = in.u8() % 32;
    const unsigned maxFrames = in.u8();
    JitterBuffer jb(ptime, init, minimum, maximum, maxFrames, step);
    const unsigned limit = std::max(maxFrames, std::max(std::max(1u, minimum), maximum) + 2);
    int64_t clock = 0;
    std::vector<uint8_t> payload;
    uint32_t timestamp = 0;
    while (!in.done()) {
        const uint8_t op = in.u8();
        clock += int64_t(in.u8()) * 250;  // µs, in quarter milliseconds
        if (op & 1) {
            const uint16_t seq = in.u16();
            const std::string_view data = in.bytes(in.u8());
            jb.put(seq, reinterpret_cast<const uint8_t*>(data.data()), data.size(), in.u32(),
                   op & 2 ? -1 : clock);
        } else {
            unsigned skipMs = 0;
            const auto result = jb.get(&payload, &timestamp, op & 2 ? -1 : clock, &skipMs);
            if (result == JitterBuffer::Result::Frame && payload.size() > 255) {
                fuzz::fail("a frame of %zu bytes from puts of 255 at most", payload.size());
            }
            if (skipMs > ptime) {
                fuzz::fail("skips %u ms of a %u ms frame", skipMs, ptime);
            }
        }
        if (jb.state().size > limit) {
            fuzz::fail("%u frames held, at most %u", jb.state().size, limit);
        }
    }
}

}  // namespace

// The log lines are formatted (their cost counts) but go nowhere.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    if (in.u8() & 1) {
        jitterBuffer(in);
    } else {
        stream(in);
    }
    return 0;
}
