// Our G.722 against spandsp's, which conforms to the standard's test sequences: the same codes from the same
// audio, the same audio from the same codes (any bytes, as a network may bring), whatever the frame sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "stack/media/G722.h"
#include "stack/media/tests/ReferenceG722.h"

namespace qp::stack::media {
namespace {

constexpr size_t kSeconds = 3;
constexpr size_t kSamples = 16000 * kSeconds;

std::vector<int16_t> signal(const std::function<double(size_t, std::mt19937&)>& at) {
    std::mt19937 rng(7);
    std::vector<int16_t> pcm(kSamples);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = int16_t(std::clamp(std::lround(at(i, rng)), -32768L, 32767L));
    }
    return pcm;
}

std::vector<uint8_t> referenceEncode(const std::vector<int16_t>& pcm) {
    return testutil::referenceEncode(pcm.data(), pcm.size());
}

std::vector<int16_t> referenceDecode(const std::vector<uint8_t>& codes) {
    return testutil::referenceDecode(codes.data(), codes.size());
}

// Frame sizes in pairs of samples: the codec's own 10 ms, a whole packet, and sizes across its inner blocks.
const size_t kChunkPairs[] = {80, 160, 1, 79, 81, 241};

std::vector<uint8_t> encodeInChunks(const std::vector<int16_t>& pcm, size_t chunkPairs) {
    g722::Encoder encoder;
    std::vector<uint8_t> codes(pcm.size() / 2);
    for (size_t pair = 0; pair < codes.size(); pair += chunkPairs) {
        const size_t n = std::min(chunkPairs, codes.size() - pair);
        EXPECT_EQ(encoder.encode(pcm.data() + 2 * pair, 2 * n, codes.data() + pair), n);
    }
    return codes;
}

std::vector<int16_t> decodeInChunks(const std::vector<uint8_t>& codes, size_t chunkPairs) {
    g722::Decoder decoder;
    std::vector<int16_t> pcm(codes.size() * 2);
    for (size_t pair = 0; pair < codes.size(); pair += chunkPairs) {
        const size_t n = std::min(chunkPairs, codes.size() - pair);
        EXPECT_EQ(decoder.decode(codes.data() + pair, n, pcm.data() + 2 * pair), 2 * n);
    }
    return pcm;
}

// Equal to the reference's, but where ours saturates and spandsp wraps round: at most `railed` samples, each
// at full scale in ours.
void expectSameAudio(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, size_t railed,
                     const std::string& what) {
    ASSERT_EQ(ours.size(), reference.size()) << what;
    size_t differing = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == reference[i]) {
            continue;
        }
        ++differing;
        if (!testutil::sameSample(ours[i], reference[i]) && wrong++ < 3) {
            ADD_FAILURE() << what << ": sample " << i << " is " << ours[i] << ", the reference's "
                          << reference[i];
        }
    }
    EXPECT_EQ(wrong, 0u) << what;
    EXPECT_LE(differing, railed) << what << ": more samples at full scale than the reference wraps";
}

struct Signal {
    const char* name;
    std::function<double(size_t, std::mt19937&)> at;
    size_t railed = 0;  // decoded samples where the reference wraps round and ours stays at full scale
};

const Signal kSignals[] = {
    {"silence", [](size_t, std::mt19937&) { return 0.0; }},
    {"a low and a high tone",
     [](size_t i, std::mt19937&) {
         return 9000 * std::sin(2 * M_PI * 440 * double(i) / 16000) +
                4000 * std::sin(2 * M_PI * 5200 * double(i) / 16000);
     }},
    {"quiet noise", [](size_t, std::mt19937& rng) { return std::normal_distribution<>(0, 300)(rng); }},
    {"full-scale noise", [](size_t, std::mt19937& rng) { return double(int16_t(rng())); }, 56},
    {"a full-scale square wave",
     [](size_t i, std::mt19937&) { return (i / 9) % 2 != 0 ? 32767.0 : -32768.0; }, 12200},
    {"bursts of a sweep between silence",
     [](size_t i, std::mt19937&) {
         const double t = double(i) / 16000;
         return (i / 4000) % 2 != 0 ? 0.0 : 20000 * std::sin(2 * M_PI * (100 + 3000 * t) * t);
     }},
};

TEST(G722, EncodesAsTheReferenceDoesWhateverTheFrameSize) {
    for (const Signal& s : kSignals) {
        const std::vector<int16_t> pcm = signal(s.at);
        const std::vector<uint8_t> reference = referenceEncode(pcm);
        for (size_t chunk : kChunkPairs) {
            const std::vector<uint8_t> ours = encodeInChunks(pcm, chunk);
            ASSERT_EQ(ours.size(), reference.size());
            const auto diff = std::mismatch(ours.begin(), ours.end(), reference.begin());
            EXPECT_TRUE(diff.first == ours.end())
                << s.name << " in chunks of " << chunk << " pairs: code " << (diff.first - ours.begin())
                << " is " << int(*diff.first) << ", the reference's " << int(*diff.second);
        }
    }
}

TEST(G722, DecodesAsTheReferenceDoesWhateverTheCodes) {
    std::mt19937 rng(11);
    std::vector<uint8_t> anyBytes(kSamples / 2);
    for (uint8_t& b : anyBytes) {
        b = uint8_t(rng());
    }
    // A run of the largest high-band code of either sign drives the high band past its range within about
    // 40 codes, where the decoder clamps it; random codes never get there.
    std::vector<uint8_t> highBandRuns;
    for (const uint8_t code : {0x80, 0x3f, 0xbf, 0x00}) {
        highBandRuns.insert(highBandRuns.end(), 2000, code);
    }
    struct Input {
        std::string name;
        std::vector<uint8_t> codes;
        size_t railed;  // samples where the reference wraps round and ours stays at full scale
    };
    std::vector<Input> inputs = {{"any bytes", anyBytes, 233},
                                 {"runs of one high-band code", highBandRuns, 4006}};
    for (const Signal& s : kSignals) {
        inputs.push_back({std::string("the codes of ") + s.name, referenceEncode(signal(s.at)), s.railed});
    }
    for (const Input& in : inputs) {
        const std::vector<int16_t> reference = referenceDecode(in.codes);
        for (size_t chunk : kChunkPairs) {
            expectSameAudio(decodeInChunks(in.codes, chunk), reference, in.railed,
                            in.name + " in chunks of " + std::to_string(chunk));
        }
    }
}

// A loud square wave's overshoot goes past full scale after decoding; a sample that wrapped round would be a
// full-scale click of the other sign.
TEST(G722, LoudAudioSaturatesInsteadOfWrappingRound) {
    const std::vector<int16_t> pcm = signal(kSignals[4].at);
    const std::vector<int16_t> decoded = decodeInChunks(encodeInChunks(pcm, 80), 80);
    // The codec delays by 22 samples; the middle of each plateau keeps its sign.
    constexpr size_t kDelay = 22;
    size_t flipped = 0;
    size_t railed = 0;
    for (size_t i = 1000; i + kDelay < pcm.size(); ++i) {
        if (i % 9 == 4) {
            flipped += (decoded[i + kDelay] < 0) != (pcm[i] < 0);
        }
        railed += decoded[i] == 32767 || decoded[i] == -32768;
    }
    EXPECT_EQ(flipped, 0u);
    EXPECT_GT(railed, 0u) << "the signal no longer reaches full scale: the test shows nothing";
}

// An encoder and decoder used for one call and reset for the next behave as new ones.
TEST(G722, ResetStartsAgainFromScratch) {
    const std::vector<int16_t> pcm = signal(kSignals[1].at);
    const std::vector<uint8_t> reference = referenceEncode(pcm);
    const std::vector<int16_t> referenceAudio = referenceDecode(reference);
    g722::Encoder encoder;
    g722::Decoder decoder;
    for (int call = 0; call < 2; ++call) {
        std::vector<uint8_t> codes(pcm.size() / 2);
        encoder.encode(pcm.data(), pcm.size(), codes.data());
        std::vector<int16_t> audio(pcm.size());
        decoder.decode(codes.data(), codes.size(), audio.data());
        EXPECT_EQ(codes, reference) << "call " << call;
        EXPECT_EQ(audio, referenceAudio) << "call " << call;
        encoder.reset();
        decoder.reset();
    }
}

}  // namespace
}  // namespace qp::stack::media
