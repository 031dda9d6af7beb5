/*
 * Runs codecs from a manager filled by registerAudioCodecs, checking how they are listed, looked
 * up, ranked and configured, then how they encode, decode and parse. Control takes one path
 * throughout: an id or name resolves to a CodecInfo, which yields default parameters and a codec
 * instance, and the codec is opened with those parameters before it is given frames. A Frame
 * points at the test's own buffer and counts its size in bytes, so 80 PCM samples go in as 160.
 * The output capacity is passed separately, and the codec writes the resulting size into the
 * output Frame.
 */
#include <gtest/gtest.h>

#include "stack/media/AudioCodecs.h"
#include "stack/media/CodecManager.h"
#include "stack/media/tests/MediaTestUtil.h"

namespace qp::stack::media {
namespace {

using testutil::goertzel;

// Uses EXPECT because gtest's ASSERT macros need a function returning void, so a failed step is
// reported but does not stop the ones after it. The defaults stay in *param for callers that need
// the clock rate or frame time.
CodecPtr openCodec(const CodecManager& mgr, const std::string& id, CodecParam* param) {
    CodecInfo info;
    EXPECT_EQ(mgr.findCodec(id, &info), kOk) << id;
    EXPECT_EQ(mgr.getDefaultParam(info, param), kOk);
    CodecPtr codec;
    EXPECT_EQ(mgr.allocCodec(info, &codec), kOk);
    EXPECT_EQ(codec->open(*param), kOk);
    return codec;
}

class CodecManagerTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so priorities changed in one test cannot reorder
    // the table seen by another.
    void SetUp() override { ASSERT_EQ(registerAudioCodecs(mgr), kOk); }
    CodecManager mgr;
};

TEST_F(CodecManagerTest, TableKeepsRegistrationOrderAndIds) {
    std::vector<std::string> ids;
    for (const CodecEntry& e : mgr.enumCodecs()) {
        ids.push_back(e.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"speex/8000/1", "speex/16000/1", "speex/32000/1", "GSM/8000/1",
                                             "PCMU/8000/1", "PCMA/8000/1", "G722/16000/1"}));
    EXPECT_EQ(mgr.findCodec("iLBC/8000/1", nullptr), kENotFound);
}

TEST_F(CodecManagerTest, PriorityReordersAndDisables) {
    ASSERT_EQ(mgr.setPriority("PCMA", kCodecPrioHighest), kOk);
    ASSERT_EQ(mgr.setPriority("speex", kCodecPrioDisabled), kOk);
    auto codecs = mgr.enumCodecs();
    // A bare name is enough to set a priority. Disabled entries remain in the enumeration, sorted
    // to the end, yet lookup by name no longer finds them.
    EXPECT_EQ(codecs.front().id, "PCMA/8000/1");
    EXPECT_EQ(codecs.back().priority, kCodecPrioDisabled);
    CodecInfo info;
    EXPECT_EQ(mgr.findCodecByName("speex", 8000, 1, &info), kENotFound);
    EXPECT_EQ(mgr.setPriority("nothing", 1), kENotFound);
}

TEST_F(CodecManagerTest, DefaultParameters) {
    struct Case {
        const char* id;
        unsigned pt, clock, maxBps, ptimeMs;
    } cases[] = {
        {"PCMU/8000/1", 0, 8000, 64000, 20},   {"PCMA/8000/1", 8, 8000, 64000, 20},
        {"GSM/8000/1", 3, 8000, 13200, 20},    {"G722/16000/1", 9, 16000, 64000, 20},
        {"speex/8000/1", 97, 8000, 15000, 20}, {"speex/16000/1", 98, 16000, 27800, 20},
    };
    for (const Case& c : cases) {
        CodecInfo info;
        ASSERT_EQ(mgr.findCodec(c.id, &info), kOk) << c.id;
        CodecParam p;
        ASSERT_EQ(mgr.getDefaultParam(info, &p), kOk);
        EXPECT_EQ(info.pt, c.pt) << c.id;
        EXPECT_EQ(p.info.clockRate, c.clock) << c.id;
        EXPECT_EQ(p.info.maxBps, c.maxBps) << c.id;
        // Packet time is a product, since a codec's frame may be shorter than its packet: G722
        // frames of 160 samples at 16 kHz last 10 ms, so 20 ms takes two.
        EXPECT_EQ(p.info.frameTimeMs * p.setting.framesPerPacket, c.ptimeMs) << c.id;
    }
}

TEST(Bandwidth, AsAndTiasFromMaxBitRate) {
    auto lines = bandwidthLines(64000);
    ASSERT_EQ(lines.size(), 2u);
    // TIAS is the codec's own rate in bit/s, while AS is in kbit/s and includes packet headers,
    // hence 84 rather than 64. A rate of zero yields no lines at all.
    EXPECT_EQ(lines[0], (std::pair<std::string, uint32_t>{"TIAS", 64000}));
    EXPECT_EQ(lines[1], (std::pair<std::string, uint32_t>{"AS", 84}));
    EXPECT_TRUE(bandwidthLines(0).empty());
}

// G.711 against ITU-T G.191 reference values, and every code word survives decode -> encode unchanged.
TEST_F(CodecManagerTest, G711IsBitExact) {
    for (const char* id : {"PCMU/8000/1", "PCMA/8000/1"}) {
        CodecParam p;
        CodecPtr codec = openCodec(mgr, id, &p);
        const bool ulaw = id[3] == 'U';
        // Blocks start at 0, 80, 160 and 240. The last one wraps after 255 to codes 0 to 63, so
        // all 256 codes are covered while every call still gets a full 80.
        for (unsigned base = 0; base < 256; base += 80) {
            uint8_t codes[80];
            for (unsigned i = 0; i < 80; ++i) {
                codes[i] = uint8_t((base + i) & 0xff);
            }
            int16_t pcm[80];
            Frame in{FrameType::Audio, codes, 80, 0}, out{FrameType::None, pcm, 0, 0};
            ASSERT_EQ(codec->decode(in, sizeof(pcm), &out), kOk);
            uint8_t again[80];
            Frame enc{FrameType::None, again, 0, 0};
            ASSERT_EQ(codec->encode(Frame{FrameType::Audio, pcm, 160, 0}, sizeof(again), &enc), kOk);
            for (unsigned i = 0; i < 80; ++i) {
                EXPECT_EQ(again[i], codes[i]) << id << " code " << unsigned(codes[i]);
            }
        }
        int16_t pcm[80] = {0};
        // -32768 has no positive counterpart in 16 bits, so an encoder that simply negates it
        // overflows.
        pcm[0] = INT16_MIN;  // must be the loudest negative code, not silence
        pcm[1] = 0;
        uint8_t bytes[80];
        Frame enc{FrameType::None, bytes, 0, 0};
        ASSERT_EQ(codec->encode(Frame{FrameType::Audio, pcm, 160, 0}, sizeof(bytes), &enc), kOk);
        // A-law flips alternate bits with 0x55: 0x2a stands for 0x7f, negative at full magnitude,
        // and 0xd5 for 0x80, positive zero. Mu-law inverts all bits, giving 0x00 and 0xff.
        EXPECT_EQ(bytes[0], ulaw ? 0x00 : 0x2a) << id;
        EXPECT_EQ(bytes[1], ulaw ? 0xff : 0xd5) << id;
        int16_t dec[80];
        Frame out{FrameType::None, dec, 0, 0};
        ASSERT_EQ(codec->decode(Frame{FrameType::Audio, bytes, 80, 0}, sizeof(dec), &out), kOk);
        EXPECT_EQ(dec[0], ulaw ? -32124 : -32256) << id;
    }
}

TEST_F(CodecManagerTest, FrameErrors) {
    CodecParam p;
    CodecPtr gsm = openCodec(mgr, "GSM/8000/1", &p);
    int16_t pcm[200] = {0};
    uint8_t out[100];
    Frame o{FrameType::None, out, 0, 0};
    // A GSM frame is 160 samples against 33 bytes. Each call breaks one condition and keeps the
    // others valid, so the code returned identifies the check that fired.
    EXPECT_EQ(gsm->encode(Frame{FrameType::Audio, pcm, 100 * 2, 0}, sizeof(out), &o), kECodecPcmFrameLength);
    EXPECT_EQ(gsm->encode(Frame{FrameType::Audio, pcm, 160 * 2, 0}, 10, &o), kECodecFrameTooShort);
    Frame d{FrameType::None, pcm, 0, 0};
    EXPECT_EQ(gsm->decode(Frame{FrameType::Audio, out, 32, 0}, sizeof(pcm), &d), kECodecFrameLength);
    EXPECT_EQ(gsm->decode(Frame{FrameType::Audio, out, 33, 0}, 100, &d), kECodecPcmTooShort);
    EXPECT_EQ(gsm->recover(sizeof(pcm), &d), kEInvalidOp);

    // A 2-packet G.722 payload plus a stray byte parses into two frames at t and t + 160.
    CodecPtr g722 = openCodec(mgr, "G722/16000/1", &p);
    uint8_t payload[161] = {0};
    Frame frames[4];
    // Goes in as the capacity of frames and comes back as the number filled: 161 bytes hold two
    // 80-byte frames, and the odd byte is dropped.
    unsigned n = 4;
    ASSERT_EQ(g722->parse(payload, sizeof(payload), 1000, &n, frames), kOk);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(frames[1].timestamp, 1160u);
    EXPECT_EQ(frames[1].size, 80u);
}

// Each codec carries a 1 kHz tone: after encode and decode the tone dominates a neighbour frequency.
TEST_F(CodecManagerTest, EveryCodecCarriesATone) {
    for (const CodecEntry& e : mgr.enumCodecs()) {
        CodecParam p;
        CodecPtr codec = openCodec(mgr, e.id, &p);
        const unsigned rate = p.info.clockRate;
        const unsigned spf = rate * p.info.frameTimeMs / 1000;
        // Forty whole frames, so the loop never hands the encoder a partial one.
        auto tone = testutil::sine(rate, 1000, spf * 40);
        std::vector<int16_t> decoded;
        for (size_t off = 0; off < tone.size(); off += spf) {
            uint8_t bytes[1024];
            Frame enc{FrameType::None, bytes, 0, 0};
            ASSERT_EQ(
                codec->encode(Frame{FrameType::Audio, tone.data() + off, spf * 2, 0}, sizeof(bytes), &enc),
                kOk)
                << e.id;
            int16_t pcm[1024];
            Frame dec{FrameType::None, pcm, 0, 0};
            ASSERT_EQ(codec->decode(enc, sizeof(pcm), &dec), kOk) << e.id;
            decoded.insert(decoded.end(), pcm, pcm + dec.size / 2);
        }
        // Only the last 100 ms is measured, leaving out the codec's start-up. Both probes make
        // whole cycles in it, 100 at 1000 Hz and 170 at 1700 Hz, so the tone does not leak into
        // its neighbour.
        std::vector<int16_t> tail(decoded.end() - long(rate / 10), decoded.end());
        const double on = goertzel(tail, rate, 1000);
        const double off = goertzel(tail, rate, 1700);
        // The ratio below says nothing about loudness, so this check catches output that is nearly
        // silent.
        EXPECT_GT(on, 0.02) << e.id;
        EXPECT_GT(testutil::db(on / off), 20) << e.id;
    }
}

// The remote's "mode" sets the narrow-band bit rate our encoder sends it.
TEST_F(CodecManagerTest, SpeexFollowsTheRemotesMode) {
    auto frameBytes = [&](std::vector<FmtpParam> fmtp) {
        CodecParam p;
        CodecInfo info;
        EXPECT_EQ(mgr.findCodecByName("speex", 8000, 1, &info), kOk);
        EXPECT_EQ(mgr.getDefaultParam(info, &p), kOk);
        // Has to be set between fetching the defaults and open(), which is why openCodec is not
        // used here.
        p.setting.encFmtp = std::move(fmtp);
        CodecPtr codec;
        EXPECT_EQ(mgr.allocCodec(info, &codec), kOk);
        EXPECT_EQ(codec->open(p), kOk);
        auto tone = testutil::sine(8000, 1000, 160);
        uint8_t bytes[256];
        Frame enc{FrameType::None, bytes, 0, 0};
        EXPECT_EQ(codec->encode(Frame{FrameType::Audio, tone.data(), 320, 0}, sizeof bytes, &enc), kOk);
        return enc.size;
    };
    const size_t standard = frameBytes({});
    // At 20 ms a frame, 2.15 kbit/s is 43 bits, about 6 bytes, against some 38 bytes at the
    // default 15 kbit/s.
    EXPECT_LT(frameBytes({{"mode", "1,any"}}), standard / 2);  // mode 1: 2.15 kbit/s
    // Neither "any" nor an out-of-range number selects a mode, so the frame size stays at the
    // default.
    EXPECT_EQ(frameBytes({{"mode", "any"}}), standard);
    EXPECT_EQ(frameBytes({{"mode", "99"}}), standard);
}

}  // namespace
}  // namespace qp::stack::media
