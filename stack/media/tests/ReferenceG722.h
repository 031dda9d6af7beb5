// spandsp's G.722 (which conforms to the standard's test sequences) as the reference our codec is held
// against by its tests, its fuzzing harness and media_bench. Header only; link PkgConfig::QP_SPANDSP.
#pragma once

#include <cmath>  // before spandsp: its telephony.h defines math names that break a later <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
// telephony.h defines what g722.h needs
#include <spandsp/g722.h>
}

namespace qp::stack::media::testutil {

inline std::vector<uint8_t> referenceEncode(const int16_t* pcm, size_t samples) {
    g722_encode_state_t* state = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> codes(samples / 2 + 1);
    codes.resize(size_t(g722_encode(state, codes.data(), pcm, int(samples))));
    g722_encode_free(state);
    return codes;
}

inline std::vector<int16_t> referenceDecode(const uint8_t* codes, size_t bytes) {
    g722_decode_state_t* state = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> pcm(2 * bytes + 2);
    pcm.resize(size_t(g722_decode(state, pcm.data(), codes, int(bytes))));
    g722_decode_free(state);
    return pcm;
}

// Whether our decoded sample agrees with the reference's. Where the synthesis filter's sum leaves 16 bits we
// saturate and spandsp wraps round, to any value (the sum can reach six times full scale).
inline bool sameSample(int16_t ours, int16_t reference) {
    return ours == reference || ours == INT16_MAX || ours == INT16_MIN;
}

}  // namespace qp::stack::media::testutil
