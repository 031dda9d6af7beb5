// G.722 sub-band ADPCM at 64 kbit/s: 16 kHz audio, one byte per two samples (six bits for the low band, two
// for the high band), bit-exact with the standard's fixed-point arithmetic, so any conforming peer decodes
// what we send and we decode what it sends sample for sample.
//
// Our own rather than a library's because it is most of a wide-band call's own work: the band-splitting
// filters run over a block at a time (no per-sample history shifting, loops the compiler vectorises), the low
// band's quantiser level comes from one division and a table, and the predictors adapt one sample after
// another as the standard has them. Where the synthesis filter's sum leaves 16 bits the output saturates: a
// sum wrapped round would be a full-scale click.
//
// An Encoder or Decoder is one direction of one call: not shared between threads, no allocation after
// construction. Any byte is a valid code, so decode() takes whatever the network brings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp::stack::media::g722 {

// Past pairs of each phase the band-splitting filter reads besides the current one (its 24 taps: 12 a phase).
constexpr size_t kFilterHistory = 11;

// One band's adaptive quantiser and pole-zero predictor.
struct Band {
    int s = 0;           // the predicted signal
    int sz = 0;          // the zero section's part of it
    int r1 = 0, r2 = 0;  // reconstructed signal, last two, doubled (saturated) as the poles take it
    int p1 = 0, p2 = 0;  // partial reconstruction, last two
    int a1 = 0, a2 = 0;  // pole coefficients
    int b[6] = {};       // zero coefficients
    int d2[6] = {};      // quantised differences, newest first, doubled (saturated) as the zeros take them
    int nb = 0;          // log scale factor
    int det = 0;         // scale factor

    explicit Band(int initialDet) : det(initialDet) {}
    // Adapts the predictor to a new quantised difference and predicts the next sample.
    void update(int dq);
};

class Encoder {
public:
    Encoder() { reset(); }
    void reset();
    // Encodes samples / 2 codes from samples of 16 kHz audio (a trailing odd sample is not used); returns the
    // number of bytes written.
    size_t encode(const int16_t* pcm, size_t samples, uint8_t* out);

private:
    static constexpr size_t kBlockPairs = 80;
    size_t encodeBlock(const int16_t* pcm, size_t pairs, uint8_t* out);

    int16_t m_even[kFilterHistory] = {};  // the last input pairs' first samples, oldest first
    int16_t m_odd[kFilterHistory] = {};   // and their second samples
    Band m_low{32};
    Band m_high{8};
};

class Decoder {
public:
    Decoder() { reset(); }
    void reset();
    // Decodes bytes codes into 2 × bytes samples of 16 kHz audio; returns the number of samples written.
    size_t decode(const uint8_t* codes, size_t bytes, int16_t* pcm);

private:
    static constexpr size_t kBlockPairs = 80;
    size_t decodeBlock(const uint8_t* codes, size_t pairs, int16_t* pcm);

    int16_t m_sums[kFilterHistory] = {};   // the last low + high band values, oldest first
    int16_t m_diffs[kFilterHistory] = {};  // the last low − high band values
    Band m_low{32};
    Band m_high{8};
};

}  // namespace qp::stack::media::g722
