#include "stack/media/G722.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace qp::stack::media::g722 {

namespace {

// The standard's tables.
// Band-splitting filter: the even-numbered of its 24 symmetric taps, and the odd-numbered (the same
// reversed). Padded with zeros to 16 so that each output is one fixed-length loop the compiler turns into
// vector code.
constexpr size_t kTaps = 16;
constexpr int16_t kQmfEven[kTaps] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};
constexpr int16_t kQmfOdd[kTaps] = {-11, 53, -156, 362, -805, 3876, 951, -210, 32, 12, -11, 3};
// Low band: quantiser decision levels, codes for negative and positive differences by level.
constexpr int kQ6[30] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,
                         422,  473,  530,  587,  650,  714,  786,  858,  940,  1023,
                         1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919};
constexpr uint8_t kIln[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                              18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
constexpr uint8_t kIlp[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                              46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
// Low band: four-bit inverse quantiser (the predictor's), six-bit one (the output's), log scale steps.
constexpr int kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                          20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int kQm6[64] = {
    -136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192, -10232,
    -9360, -8576, -7856, -7192, -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,  -3168,  -2776,
    -2400, -2032, -1688, -1360, -1040,  -728,   24808,  21904,  19008,  16704,  14984,  13512,  12280,
    11192, 10232, 9360,  8576,  7856,   7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,
    3168,  2776,  2400,  2032,  1688,   1360,   1040,   728,    432,    136,    -432,   -136};
constexpr int kRl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
// Both bands: the scale factor's mantissa by the log's fraction.
constexpr int kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                          2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                          3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
// High band: codes, inverse quantiser, log scale steps.
constexpr int kIhn[3] = {0, 1, 0};
constexpr int kIhp[3] = {0, 3, 2};
constexpr int kQm2[4] = {-7408, -1616, 7408, 1616};
constexpr int kRh2[4] = {2, 1, 2, 1};
constexpr int kWh[3] = {0, -214, 798};

// One step of the band-splitting filter (analysis and synthesis alike): the even taps over one phase's last
// 16 values, the odd taps over the other's.
struct Taps {
    int32_t even;
    int32_t odd;
};
inline Taps filter(const int16_t* evenPhase, const int16_t* oddPhase) {
    Taps t{0, 0};
    for (size_t i = 0; i < kTaps; ++i) {
        t.even += int32_t(evenPhase[i]) * kQmfEven[i];
        t.odd += int32_t(oddPhase[i]) * kQmfOdd[i];
    }
    return t;
}

// min and max rather than std::clamp: GCC makes two conditional moves of these and branches of that.
inline int clampTo(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}
inline int sat16(int v) {
    return clampTo(v, -32768, 32767);
}

// The log scale factor's step and the scale factor it gives; shift is 8 for the low band, 10 for the high.
inline void scale(Band& band, int step, int ceiling, int shift) {
    band.nb = clampTo(((band.nb * 127) >> 7) + step, 0, ceiling);
    const int mantissa = kIlb[(band.nb >> 6) & 31];
    const int exponent = shift - (band.nb >> 11);
    band.det = (exponent < 0 ? mantissa << -exponent : mantissa >> exponent) << 2;
}

inline void adaptLow(Band& band, int code) {
    const int dq = (band.det * kQm4[code >> 2]) >> 15;
    scale(band, kWl[kRl42[code >> 2]], 18432, 8);
    band.update(dq);
}

inline void adaptHigh(Band& band, int code) {
    const int dq = (band.det * kQm2[code]) >> 15;
    scale(band, kWh[kRh2[code]], 22528, 10);
    band.update(dq);
}

// The low band's quantiser level: the first of levels 1 to 29 whose threshold (kQ6[level] * det >> 12) the
// magnitude stays under, 30 past the last. magnitude >= kQ6[i] * det >> 12 exactly when
// kQ6[i] <= ((magnitude + 1) * 4096 - 1) / det, so one division and a table by that quotient find it, which
// is shorter than any search in the chain from one sample to the next.
constexpr int kLastDecision = 2919;
constexpr auto kLevelByQuotient = [] {
    std::array<uint8_t, kLastDecision + 1> levels{};
    int level = 1;
    for (int q = 0; q <= kLastDecision; ++q) {
        while (level < 30 && kQ6[level] <= q) {
            ++level;
        }
        levels[size_t(q)] = uint8_t(level);
    }
    return levels;
}();

inline int lowLevel(int magnitude, int det) {
    const int quotient = (((magnitude + 1) << 12) - 1) / det;
    return kLevelByQuotient[size_t(std::min(quotient, kLastDecision))];
}

}  // namespace

void Band::update(int dq) {
    // x * 32640 >> 15 and x * 32512 >> 15 (the leaks) are x + (-x >> 8) and x + (-x >> 7), exactly.
    const int p = sat16(sz + dq);
    const bool samePast = (p ^ p1) >= 0;

    // Second pole.
    int wd = sat16(a1 * 4);
    wd = std::min(samePast ? -wd : wd, 32767);
    const int pole2 = clampTo((wd >> 7) + ((p ^ p2) >= 0 ? 128 : -128) + a2 + (-a2 >> 7), -12288, 12288);
    // First pole, kept inside the stability triangle.
    const int bound = 15360 - pole2;
    const int pole1 = clampTo((samePast ? 192 : -192) + a1 + (-a1 >> 8), -bound, bound);

    // Zeros: sign-sign adaptation against the last six differences (no saturation needed: the leak keeps
    // them inside 16 bits), then the differences move on.
    const int step = dq == 0 ? 0 : 128;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        const int flip = (d2[i] ^ dq) >> 31;  // 0 for the same sign, -1 for the other
        b[i] += ((step ^ flip) - flip) + (-b[i] >> 8);
    }
    d2[5] = d2[4];  // by hand: a loop here becomes a call to memmove
    d2[4] = d2[3];
    d2[3] = d2[2];
    d2[2] = d2[1];
    d2[1] = d2[0];
    d2[0] = sat16(dq + dq);
    r2 = r1;
    r1 = sat16(2 * sat16(s + dq));
    p2 = p1;
    p1 = p;
    a1 = pole1;
    a2 = pole2;

    const int poles = sat16(((a1 * r1) >> 15) + ((a2 * r2) >> 15));
    int zeros = 0;
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        zeros += (b[i] * d2[i]) >> 15;
    }
    sz = sat16(zeros);
    s = sat16(poles + sz);
}

void Encoder::reset() {
    std::fill(std::begin(m_even), std::end(m_even), int16_t(0));
    std::fill(std::begin(m_odd), std::end(m_odd), int16_t(0));
    m_low = Band(32);
    m_high = Band(8);
}

size_t Encoder::encode(const int16_t* pcm, size_t samples, uint8_t* out) {
    size_t written = 0;
    for (size_t pairs = samples / 2; pairs > 0;) {
        const size_t n = std::min(pairs, kBlockPairs);
        written += encodeBlock(pcm, n, out + written);
        pcm += 2 * n;
        pairs -= n;
    }
    return written;
}

size_t Encoder::encodeBlock(const int16_t* pcm, size_t pairs, uint8_t* out) {
    // The filter's input split into its two phases, with the history in front: even[k + kFilterHistory] and
    // odd[k + kFilterHistory] are pair k's samples.
    int16_t even[kBlockPairs + kTaps - 1] = {};
    int16_t odd[kBlockPairs + kTaps - 1] = {};
    std::copy(std::begin(m_even), std::end(m_even), even);
    std::copy(std::begin(m_odd), std::end(m_odd), odd);
    for (size_t k = 0; k < pairs; ++k) {
        even[k + kFilterHistory] = pcm[2 * k];
        odd[k + kFilterHistory] = pcm[2 * k + 1];
    }
    int32_t lowIn[kBlockPairs];
    int32_t highIn[kBlockPairs];
    for (size_t k = 0; k < pairs; ++k) {
        const Taps t = filter(even + k, odd + k);
        lowIn[k] = (t.odd + t.even) >> 14;
        highIn[k] = (t.odd - t.even) >> 14;
    }
    std::copy(even + pairs, even + pairs + kFilterHistory, m_even);
    std::copy(odd + pairs, odd + pairs + kFilterHistory, m_odd);

    for (size_t k = 0; k < pairs; ++k) {
        const int el = sat16(lowIn[k] - m_low.s);
        const int level = lowLevel(el >= 0 ? el : -(el + 1), m_low.det);
        const int low = el < 0 ? kIln[level] : kIlp[level];
        adaptLow(m_low, low);

        const int eh = sat16(highIn[k] - m_high.s);
        const int mh = (eh >= 0 ? eh : -(eh + 1)) >= ((564 * m_high.det) >> 12) ? 2 : 1;
        const int high = eh < 0 ? kIhn[mh] : kIhp[mh];
        adaptHigh(m_high, high);

        out[k] = uint8_t((high << 6) | low);
    }
    return pairs;
}

void Decoder::reset() {
    std::fill(std::begin(m_sums), std::end(m_sums), int16_t(0));
    std::fill(std::begin(m_diffs), std::end(m_diffs), int16_t(0));
    m_low = Band(32);
    m_high = Band(8);
}

size_t Decoder::decode(const uint8_t* codes, size_t bytes, int16_t* pcm) {
    size_t written = 0;
    while (bytes > 0) {
        const size_t n = std::min(bytes, kBlockPairs);
        written += decodeBlock(codes, n, pcm + written);
        codes += n;
        bytes -= n;
    }
    return written;
}

size_t Decoder::decodeBlock(const uint8_t* codes, size_t pairs, int16_t* pcm) {
    // The bands' reconstructed signals as sum and difference, history in front: sums[k + kFilterHistory] is
    // pair k's.
    int16_t sums[kBlockPairs + kTaps - 1] = {};
    int16_t diffs[kBlockPairs + kTaps - 1] = {};
    std::copy(std::begin(m_sums), std::end(m_sums), sums);
    std::copy(std::begin(m_diffs), std::end(m_diffs), diffs);
    for (size_t k = 0; k < pairs; ++k) {
        const int low = codes[k] & 0x3F;
        const int high = codes[k] >> 6;
        const int rlow = clampTo(m_low.s + ((m_low.det * kQm6[low]) >> 15), -16384, 16383);
        adaptLow(m_low, low);
        const int rhigh = clampTo(m_high.s + ((m_high.det * kQm2[high]) >> 15), -16384, 16383);
        adaptHigh(m_high, high);
        sums[k + kFilterHistory] = int16_t(rlow + rhigh);
        diffs[k + kFilterHistory] = int16_t(rlow - rhigh);
    }
    for (size_t k = 0; k < pairs; ++k) {
        const Taps t = filter(sums + k, diffs + k);
        pcm[2 * k] = int16_t(sat16(t.odd >> 11));
        pcm[2 * k + 1] = int16_t(sat16(t.even >> 11));
    }
    std::copy(sums + pairs, sums + pairs + kFilterHistory, m_sums);
    std::copy(diffs + pairs, diffs + pairs + kFilterHistory, m_diffs);
    return 2 * pairs;
}

}  // namespace qp::stack::media::g722
