/*
 * Drives a G729 codec and its factory through the media stack's codec interfaces. The fixture
 * gives its tests a freshly opened codec, and they follow the media path: parse cuts a packet into
 * frames, encode turns 80-sample blocks into bytes, and decode turns one frame back into samples.
 * The tests after the fixture's own check the process-wide state: the count of live channels, and
 * the registration that the pjmedia functions add to a codec manager and take away again.
 */
#include "engine/G729CodecFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stack/media/CodecManager.h"

namespace media = qp::stack::media;

namespace {

const media::CodecInfo kG729{media::MediaType::Audio, 18, "G729", 8000, 1};

// Power of one frequency in a block (Goertzel).
double tonePower(const int16_t* x, size_t n, double freq, double rate) {
    // Coefficient of the two-term recurrence below. At a rate of 8000, 1000 Hz gives 2·cos(π/4),
    // about 1.414, and 2500 Hz gives about -0.765.
    const double k = 2.0 * std::cos(2.0 * M_PI * freq / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude from the last two states alone. It is not divided by the block length, so
    // compare only results taken over the same n.
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Allocates a codec from the test's own factory and opens it with that factory's default
// parameters. The codec is declared after the factory, so it is destroyed first, while its factory
// still exists.
class G729CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        media::Codec* raw = nullptr;
        ASSERT_EQ(factory.allocCodec(kG729, &raw), media::kOk);
        // Ownership is taken before the next assertion, which returns from SetUp when it fails and
        // would otherwise leak the codec.
        codec.reset(raw);
        media::CodecParam param;
        ASSERT_EQ(factory.defaultAttr(kG729, &param), media::kOk);
        ASSERT_EQ(codec->open(param), media::kOk);
    }
    G729CodecFactory factory;
    std::unique_ptr<media::Codec, media::CodecDeleter> codec;
};

TEST_F(G729CodecTest, FactoryDescribesOneStaticG729Codec) {
    EXPECT_EQ(factory.testAlloc(kG729), media::kOk);
    // The encoding name matches regardless of case. The three cases after it change one field each
    // (clock rate, channels, media type), so each of those must be checked by itself.
    EXPECT_EQ(factory.testAlloc({media::MediaType::Audio, 18, "g729", 8000, 1}), media::kOk);
    EXPECT_EQ(factory.testAlloc({media::MediaType::Audio, 18, "G729", 16000, 1}), media::kECodecUnsupported);
    EXPECT_EQ(factory.testAlloc({media::MediaType::Audio, 18, "G729", 8000, 2}), media::kECodecUnsupported);
    EXPECT_EQ(factory.testAlloc({media::MediaType::Video, 18, "G729", 8000, 1}), media::kECodecUnsupported);
    EXPECT_EQ(factory.testAlloc({media::MediaType::Audio, 0, "PCMU", 8000, 1}), media::kECodecUnsupported);

    media::CodecParam param;
    ASSERT_EQ(factory.defaultAttr(kG729, &param), media::kOk);
    EXPECT_EQ(param.info.pt, 18u);
    EXPECT_EQ(param.info.clockRate, 8000u);
    // 8000 bits per second over a 10 ms frame is 80 bits, which is the 10-byte frame the other
    // tests count on.
    EXPECT_EQ(param.info.avgBps, 8000u);
    EXPECT_EQ(param.info.maxBps, 8000u);
    EXPECT_EQ(param.info.frameTimeMs, 10u);
    EXPECT_EQ(param.setting.framesPerPacket, 1u);
    EXPECT_FALSE(param.setting.vad);
    EXPECT_FALSE(param.setting.cng);
    EXPECT_FALSE(param.setting.plc);
    EXPECT_TRUE(param.setting.penh);
    ASSERT_EQ(param.setting.decFmtp.size(), 1u);
    EXPECT_EQ(param.setting.decFmtp[0].name, "annexb");
    EXPECT_EQ(param.setting.decFmtp[0].value, "no");
    EXPECT_TRUE(param.setting.encFmtp.empty());
    EXPECT_EQ(factory.defaultAttr({media::MediaType::Audio, 0, "PCMU", 8000, 1}, &param),
              media::kEInvalidArg);

    // The count goes in as the room in the array and comes out as the number written. Zero room is
    // an argument error, not an empty success; room for two comes back as one.
    media::CodecInfo infos[2];
    unsigned count = 0;
    EXPECT_EQ(factory.enumCodecs(&count, infos), media::kEInvalidArg);
    count = 2;
    ASSERT_EQ(factory.enumCodecs(&count, infos), media::kOk);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(media::CodecManager::codecId(infos[0]), "G729/8000/1");
    EXPECT_EQ(infos[0].pt, 18u);

    // A factory takes back only codecs it allocated. The refusal must leave the codec untouched,
    // because its real owner frees it on the next line.
    G729CodecFactory other;
    media::Codec* foreign = nullptr;
    ASSERT_EQ(other.allocCodec(kG729, &foreign), media::kOk);
    EXPECT_EQ(factory.deallocCodec(foreign), media::kEInvalidArg);
    EXPECT_EQ(other.deallocCodec(foreign), media::kOk);
}

TEST_F(G729CodecTest, ParseSplitsWholeTenByteFrames) {
    struct Case {
        size_t payload;
        unsigned room;
        unsigned frames;
    };
    // Payload bytes, room in the frame array, expected frames. 13 bytes give one frame and the 3
    // left over are dropped; 30 bytes hold three frames, but room for one yields one. A short or
    // empty payload still succeeds, with a count of zero.
    const Case cases[] = {{20, 8, 2}, {13, 8, 1}, {9, 8, 0}, {0, 8, 0}, {30, 1, 1}, {80, 8, 8}};
    std::vector<uint8_t> pkt(100);
    for (const Case& c : cases) {
        media::Frame frames[8];
        unsigned count = c.room;
        ASSERT_EQ(codec->parse(pkt.data(), c.payload, 1000, &count, frames), media::kOk);
        ASSERT_EQ(count, c.frames) << c.payload << " bytes";
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(frames[i].type, media::FrameType::Audio);
            // Frames point into the packet instead of holding a copy, so the packet buffer must
            // outlive them.
            EXPECT_EQ(frames[i].buf, pkt.data() + 10 * i);
            EXPECT_EQ(frames[i].size, 10u);
            // Timestamps count samples: at 8000 Hz a 10 ms frame spans 80, so the frames of a
            // packet stamped 1000 get 1000, 1080, 1160 and so on.
            EXPECT_EQ(frames[i].timestamp, 1000u + 80 * i);
        }
    }
    media::Frame frames[1];
    EXPECT_EQ(codec->parse(pkt.data(), 10, 0, nullptr, frames), media::kEInvalidArg);
}

TEST_F(G729CodecTest, EncodeAndDecodeLengthRules) {
    std::vector<int16_t> pcm(320, 0);
    std::vector<uint8_t> bits(64);
    struct EncodeCase {
        size_t samples;
        size_t room;
        media::Status status;
        size_t bytes;
    };
    // Each 80 samples become 10 bytes. 100 samples are not a whole number of frames, and 160
    // samples need 20 bytes, so room for 19 is refused instead of giving a shortened result.
    const EncodeCase encodeCases[] = {
        {160, 64, media::kOk, 20},
        {80, 10, media::kOk, 10},
        {320, 40, media::kOk, 40},
        {100, 64, media::kECodecPcmFrameLength, 0},
        {160, 19, media::kECodecFrameTooShort, 0},
    };
    for (const EncodeCase& c : encodeCases) {
        // Frame sizes are in bytes, hence two per 16-bit sample.
        media::Frame in{media::FrameType::Audio, pcm.data(), c.samples * 2, 4242};
        media::Frame out{media::FrameType::None, bits.data(), 0, 0};
        ASSERT_EQ(codec->encode(in, c.room, &out), c.status) << c.samples << " samples";
        if (c.status == media::kOk) {
            EXPECT_EQ(out.size, c.bytes);
            EXPECT_EQ(out.timestamp, 4242u);
            EXPECT_EQ(out.type, media::FrameType::Audio);
        }
    }

    struct DecodeCase {
        size_t bytes;
        size_t room;
        media::Status status;
    };
    // Decode takes exactly one frame at a time; splitting a packet is the work of parse. The room
    // is in bytes too: 80 samples need 160, so 159 fails.
    const DecodeCase decodeCases[] = {
        {10, 160, media::kOk},
        {11, 160, media::kECodecFrameLength},
        {9, 160, media::kECodecFrameLength},
        {10, 159, media::kECodecPcmTooShort},
    };
    for (const DecodeCase& c : decodeCases) {
        media::Frame in{media::FrameType::Audio, bits.data(), c.bytes, 77};
        media::Frame out{media::FrameType::None, pcm.data(), 0, 0};
        ASSERT_EQ(codec->decode(in, c.room, &out), c.status) << c.bytes << " bytes, room " << c.room;
        if (c.status == media::kOk) {
            EXPECT_EQ(out.size, 160u);
            EXPECT_EQ(out.timestamp, 77u);
        }
    }
    media::Frame out{media::FrameType::None, pcm.data(), 0, 0};
    // A frame without type or data is an argument error, distinct from the wrong-length status
    // above. Recovery is refused even on an open codec, in line with the plc setting being off by
    // default.
    EXPECT_EQ(codec->decode(media::Frame{}, 160, &out), media::kEInvalidArg);
    EXPECT_EQ(codec->recover(160, &out), media::kEInvalidOp);
}

// Annex B: silence descriptors only when VAD is on and the remote did not say annexb=no; received ones
// (two bytes, at the end of a packet) are decoded.
TEST_F(G729CodecTest, AnnexBFollowsTheRemotesFmtp) {
    // Reopens the fixture's codec with the given settings, encodes 50 frames of silence (half a
    // second) and returns the total bytes produced. The total is what matters, since with silence
    // suppression the size may differ from frame to frame.
    auto silenceBytes = [&](bool vad, std::vector<media::FmtpParam> fmtp) {
        media::CodecParam p;
        EXPECT_EQ(factory.defaultAttr(kG729, &p), media::kOk);
        p.setting.vad = vad;
        p.setting.encFmtp = std::move(fmtp);
        EXPECT_EQ(codec->open(p), media::kOk);
        std::vector<int16_t> pcm(80, 0);
        size_t total = 0;
        for (int i = 0; i < 50; ++i) {
            uint8_t bits[10];
            media::Frame out{media::FrameType::None, bits, 0, 0};
            EXPECT_EQ(codec->encode({media::FrameType::Audio, pcm.data(), 160, 0}, sizeof bits, &out),
                      media::kOk);
            total += out.size;
        }
        return total;
    };
    // Without suppression the 50 frames take 10 bytes each, 500 in all. An "annexb=no" from the
    // remote gives the same total even with VAD on.
    EXPECT_EQ(silenceBytes(false, {}), 500u);
    EXPECT_EQ(silenceBytes(true, {{"annexb", "no"}}), 500u);
    // Only an upper bound is set, as the number of full frames sent before silence is detected is
    // up to the encoder; under 100 bytes means fewer than ten full frames out of 50.
    EXPECT_LT(silenceBytes(true, {{"annexb", "yes"}}), 100u);
    // A remote that says nothing about annexb is treated as if it had said yes.
    EXPECT_LT(silenceBytes(true, {}), 100u);

    // 12 bytes are one 10-byte frame plus a two-byte tail, which parse keeps as a frame of its
    // own, unlike the 3-byte tail in the parse test.
    std::vector<uint8_t> pkt(12, 0);
    media::Frame frames[4];
    unsigned count = 4;
    ASSERT_EQ(codec->parse(pkt.data(), 12, 0, &count, frames), media::kOk);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(frames[1].size, 2u);
    int16_t out[80];
    media::Frame dec{media::FrameType::None, out, 0, 0};
    EXPECT_EQ(codec->decode(frames[1], sizeof out, &dec), media::kOk);
    // Two bytes still decode to a full 10 ms: 80 samples, 160 bytes.
    EXPECT_EQ(dec.size, 160u);
}

TEST_F(G729CodecTest, AToneSurvivesEncodeAndDecode) {
    constexpr int kFrames = 100;  // one second
    std::vector<int16_t> decoded;
    for (int f = 0; f < kFrames; ++f) {
        int16_t pcm[80];
        for (int i = 0; i < 80; ++i) {
            // The sample index runs on across frames, so the sine has no phase jump at a frame
            // edge.
            pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * (f * 80 + i) / 8000.0));
        }
        uint8_t bits[10];
        media::Frame in{media::FrameType::Audio, pcm, sizeof pcm, 0};
        media::Frame enc{media::FrameType::None, bits, 0, 0};
        ASSERT_EQ(codec->encode(in, sizeof bits, &enc), media::kOk);
        int16_t out[80];
        media::Frame dec{media::FrameType::None, out, 0, 0};
        ASSERT_EQ(codec->decode(enc, sizeof out, &dec), media::kOk);
        decoded.insert(decoded.end(), out, out + 80);
    }
    // 8000 samples were decoded; dropping the first half leaves 4000 to measure.
    const int16_t* tail = decoded.data() + 4000;  // past the codec's start-up
    // 4000 samples at 8000 Hz put the analysis steps 2 Hz apart, so both 1000 and 2500 Hz lie
    // exactly on a step and a clean tone at one hardly leaks into the other.
    const double at1k = tonePower(tail, 4000, 1000, 8000);
    const double at2k5 = tonePower(tail, 4000, 2500, 8000);
    // A factor of 100 in power is 20 dB. Comparing frequencies rather than samples tolerates the
    // delay and waveform changes of a lossy codec.
    EXPECT_GT(at1k, 100 * at2k5);
    EXPECT_GT(at1k, 0.0);
}

TEST(G729ChannelsTest, OpeningAndClosingManyTimesLeavesNoChannelBehind) {
    G729CodecFactory factory;
    // The counter is static and shared by the whole process, so the checks are relative to its
    // value here.
    const int before = G729Codec::liveChannels();
    media::CodecParam param;
    factory.defaultAttr(kG729, &param);
    for (int i = 0; i < 50; ++i) {
        media::Codec* codec = nullptr;
        ASSERT_EQ(factory.allocCodec(kG729, &codec), media::kOk);
        ASSERT_EQ(codec->open(param), media::kOk);
        ASSERT_EQ(codec->open(param), media::kOk);  // reopened without closing
        // An open codec accounts for two channels. The second open must not add to them: the count
        // would be four if the first pair were kept.
        EXPECT_EQ(G729Codec::liveChannels(), before + 2);
        // Even rounds close twice, which must be harmless; odd rounds leave the closing to
        // deallocCodec.
        if (i % 2 == 0) {
            codec->close();
            codec->close();
        }
        factory.deallocCodec(codec);  // closes an open codec
    }
    EXPECT_EQ(G729Codec::liveChannels(), before);

    media::Codec* closed = nullptr;
    ASSERT_EQ(factory.allocCodec(kG729, &closed), media::kOk);
    int16_t pcm[80] = {};
    uint8_t bits[10];
    media::Frame in{media::FrameType::Audio, pcm, sizeof pcm, 0};
    media::Frame out{media::FrameType::None, bits, 0, 0};
    EXPECT_EQ(closed->encode(in, sizeof bits, &out), media::kEInvalidOp);  // never opened
    factory.deallocCodec(closed);
}

TEST(CodecRegistrationTest, G729ComesFirstThenTheStacksCodecs) {
    media::CodecManager manager;
    // A null configuration is accepted and selects the defaults, whereas a null manager is an
    // error.
    ASSERT_EQ(pjmedia_codec_register_audio_codecs(&manager, nullptr), media::kOk);
    const auto codecs = manager.enumCodecs();
    ASSERT_GE(codecs.size(), 3u);
    EXPECT_EQ(codecs[0].id, "G729/8000/1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(codecs[1].id.rfind("speex/", 0), 0u) << codecs[1].id;
    for (const auto& c : codecs) {
        EXPECT_EQ(c.id.find("iLBC"), std::string::npos);
    }
    media::CodecParam param;
    media::CodecInfo info;
    ASSERT_EQ(manager.findCodec("G729/8000/1", &info), media::kOk);
    ASSERT_EQ(manager.getDefaultParam(info, &param), media::kOk);
    EXPECT_EQ(param.setting.decFmtp.at(0).value, "no");

    // Takes no manager: the registration is remembered globally, and G729 disappears from the
    // manager it was added to. A second call finds nothing registered and reports an invalid
    // operation.
    EXPECT_EQ(pjmedia_codec_g729_deinit(), media::kOk);
    EXPECT_NE(manager.enumCodecs().at(0).id, "G729/8000/1");
    EXPECT_EQ(pjmedia_codec_g729_deinit(), media::kEInvalidOp);
}

TEST(CodecRegistrationTest, ArgumentChecks) {
    media::CodecManager manager;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(nullptr, nullptr), media::kEInvalidArg);
    EXPECT_EQ(pjmedia_codec_g729_init(nullptr), media::kEInvalidArg);
    AudioCodecConfig cfg;
    cfg.ilbcMode = 25;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(&manager, &cfg), media::kEInvalidArg);
    // The bad mode has to be rejected before anything is registered, so a failed call leaves the
    // manager empty.
    EXPECT_TRUE(manager.enumCodecs().empty());
    cfg.ilbcMode = 20;
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(&manager, &cfg), media::kOk);
    EXPECT_EQ(manager.enumCodecs().at(0).id, "G729/8000/1");
    // Undoes the global registration while the local manager still exists, so none is left for a
    // later test.
    EXPECT_EQ(pjmedia_codec_g729_deinit(), media::kOk);
}

}  // namespace
