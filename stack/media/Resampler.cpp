#include "stack/media/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qp::stack::media {

namespace {

// The half-band filter: 4 * kPairs - 1 taps, of which only the centre (1/2) and kPairs symmetric pairs at
// odd distances from it are not zero. A Kaiser-windowed sinc: at 16 kHz it passes up to 3.2 kHz within
// 0.01 dB (3.4 kHz 0.1 dB down) and stops from 4.8 kHz over 74 dB down.
constexpr int kPairs = 12;
constexpr int kReach = 2 * kPairs - 1;  // the outermost tap's distance from the centre

// Tap k (0-based) sits at distance 2k + 1 from the centre on both sides.
const std::array<float, kPairs>& halfbandTaps() {
    static const std::array<float, kPairs> taps = [] {
        const auto bessel0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 40; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        constexpr double kBeta = 7.5;
        std::array<double, kPairs> t{};
        double sum = 0;
        for (int k = 0; k < kPairs; ++k) {
            const double n = 2 * k + 1;
            const double r = n / (kReach + 1);
            t[size_t(k)] =
                std::sin(M_PI * n / 2) / (M_PI * n) * bessel0(kBeta * std::sqrt(1 - r * r)) / bessel0(kBeta);
            sum += t[size_t(k)];
        }
        // Unit gain at 0 Hz: the pairs add up to the other half beside the centre's.
        std::array<float, kPairs> out{};
        for (int k = 0; k < kPairs; ++k) {
            out[size_t(k)] = float(t[size_t(k)] * 0.25 / sum);
        }
        return out;
    }();
    return taps;
}

// Rounded half away from zero and saturated.
inline int16_t toPcm(float v) {
    return int16_t(int32_t(std::clamp(v + std::copysign(0.5f, v), -32768.0f, 32767.0f)));
}

SpeexResamplerState* make(unsigned in, unsigned out, int quality) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, in, out, quality, &err);
    if (err != RESAMPLER_ERR_SUCCESS || st == nullptr) {
        return nullptr;
    }
    speex_resampler_skip_zeros(st);
    return st;
}

// Runs all of in through st, appending to out.
void run(SpeexResamplerState* st, const int16_t* in, size_t n, std::vector<int16_t>& out,
         std::vector<int16_t>& scratch) {
    while (n > 0) {
        spx_uint32_t inLen = spx_uint32_t(n);
        spx_uint32_t outLen = spx_uint32_t(scratch.size());
        speex_resampler_process_int(st, 0, in, &inLen, scratch.data(), &outLen);
        out.insert(out.end(), scratch.begin(), scratch.begin() + outLen);
        if (inLen == 0 && outLen == 0) {
            break;
        }
        in += inLen;
        n -= inLen;
    }
}

}  // namespace

// Halves or doubles the rate of fixed frames. Keeps the input samples the filter still reaches (as floats)
// ahead of each frame's. Halving keeps even and odd input samples apart: the centre of each output is an
// odd one, all its other taps fall on even ones, so both are read in runs. Outputs are worked out kBlock at
// a time, each tap across the whole block, loops the compiler turns into vector code.
class Resampler::Halfband {
public:
    Halfband(bool down, unsigned inFrame) : m_down(down), m_frame(inFrame) {
        // The filter reaches kReach samples back from the newest output's farthest tap: 2 * kReach input
        // samples when halving (kReach in each half), kReach when doubling.
        m_history = kReach;
        const size_t n = m_history + (down ? inFrame / 2 : inFrame) + kBlock;
        m_even.assign(n, 0.0f);
        m_odd.assign(down ? n : 0, 0.0f);
    }

    void reset() {
        std::fill(m_even.begin(), m_even.end(), 0.0f);
        std::fill(m_odd.begin(), m_odd.end(), 0.0f);
    }

    void process(const int16_t* in, int16_t* out) {
        const std::array<float, kPairs>& c = halfbandTaps();
        if (m_down) {
            const size_t outs = m_frame / 2;
            float* e = m_even.data();
            float* o = m_odd.data();
            for (size_t i = 0; i < outs; i += kBlock) {
                const int16_t* p = in + 2 * i;
                float* pe = e + m_history + i;
                float* po = o + m_history + i;
                forBlock<kBlock>(std::min(kBlock, outs - i), [&](size_t j) {
                    pe[j] = float(p[2 * j]);
                    po[j] = float(p[2 * j + 1]);
                });
            }
            // Output m: the centre o[m + kPairs - 1], taps e[m + kPairs - 1 - k] and e[m + kPairs + k].
            for (size_t m = 0; m < outs; m += kBlock) {
                float acc[kBlock];
                for (size_t j = 0; j < kBlock; ++j) {
                    acc[j] = 0.5f * o[m + j + kPairs - 1];
                }
                for (size_t k = 0; k < kPairs; ++k) {
                    const float* lo = e + m + kPairs - 1 - k;
                    const float* hi = e + m + kPairs + k;
                    for (size_t j = 0; j < kBlock; ++j) {
                        acc[j] += c[k] * (lo[j] + hi[j]);
                    }
                }
                store(acc, out + m, std::min(kBlock, outs - m));
            }
            std::memmove(e, e + outs, m_history * sizeof(float));
            std::memmove(o, o + outs, m_history * sizeof(float));
        } else {
            float* x = m_even.data();
            for (size_t i = 0; i < m_frame; i += kBlock) {
                const int16_t* p = in + i;
                float* px = x + m_history + i;
                forBlock<kBlock>(std::min(kBlock, m_frame - i), [&](size_t j) { px[j] = float(p[j]); });
            }
            // Between input samples: the zero-stuffed signal through the filter at twice the gain, taps
            // x[i + kPairs - 1 - k] and x[i + kPairs + k]. On them: the sample itself (the centre's 1/2,
            // doubled).
            for (size_t i = 0; i < m_frame; i += kBlock) {
                float acc[kBlock] = {};
                for (size_t k = 0; k < kPairs; ++k) {
                    const float* lo = x + i + kPairs - 1 - k;
                    const float* hi = x + i + kPairs + k;
                    for (size_t j = 0; j < kBlock; ++j) {
                        acc[j] += c[k] * (lo[j] + hi[j]);
                    }
                }
                float both[2 * kBlock];
                for (size_t j = 0; j < kBlock; ++j) {
                    both[2 * j] = x[i + j + kPairs - 1];
                    both[2 * j + 1] = 2 * acc[j];
                }
                store(both, out + 2 * i, 2 * std::min(kBlock, m_frame - i));
            }
            std::memmove(x, x + m_frame, m_history * sizeof(float));
        }
    }

private:
    static constexpr size_t kBlock = 8;

    // f(j) for j < n (at most N): a whole block with a constant count, which the compiler turns into vector
    // code, a short one sample by sample.
    template <size_t N, class F>
    static void forBlock(size_t n, F&& f) {
        if (n == N) {
            for (size_t j = 0; j < N; ++j) {
                f(j);
            }
            return;
        }
        for (size_t j = 0; j < n; ++j) {
            f(j);
        }
    }
    template <size_t N>
    static void store(const float (&v)[N], int16_t* out, size_t n) {
        forBlock<N>(n, [&](size_t j) { out[j] = toPcm(v[j]); });
    }

    bool m_down;
    size_t m_frame;    // input samples per frame
    size_t m_history;  // samples kept ahead of a frame's, per half when halving
    // Halving: the even and odd input samples; doubling: the input in m_even. kBlock spare at the end, so a
    // block running past the frame reads within them.
    std::vector<float> m_even, m_odd;
};

Resampler::Resampler(unsigned inRate, unsigned outRate, unsigned inFrame, unsigned outFrame, int quality)
    : m_inRate(inRate), m_outRate(outRate), m_inFrame(inFrame), m_outFrame(outFrame) {
    // Designed to the default quality's figures: a higher quality asked for gets speexdsp's longer filter.
    const bool halves = inRate == 2 * outRate && inFrame == 2 * outFrame;
    const bool doubles = outRate == 2 * inRate && outFrame == 2 * inFrame;
    if ((halves || doubles) && quality <= 2 && inFrame > 0) {
        m_halfband = std::make_unique<Halfband>(halves, inFrame);
        return;
    }
    // An integer step k at the high rate, then the rest between the middle and the low rate. The middle rate
    // stays well above the low one so that the two filters do not eat into the pass band together.
    const bool down = inRate > outRate;
    const unsigned high = down ? inRate : outRate;
    const unsigned low = down ? outRate : inRate;
    unsigned best = 0;
    for (unsigned k = 2; low != 0 && k <= 10; ++k) {
        if (high % k == 0 && uint64_t(high / k) * 2 >= uint64_t(low) * 3) {
            best = k;
        }
    }
    if (best != 0) {
        const unsigned mid = high / best;
        m_first = make(inRate, mid, quality);
        m_second = make(mid, outRate, quality);
        if (m_second == nullptr && m_first != nullptr) {
            speex_resampler_destroy(m_first);
            m_first = nullptr;
        }
    } else {
        m_first = make(inRate, outRate, quality);
    }
    const size_t big = std::max<size_t>(inFrame, outFrame) * 2 + 64;
    m_scratch.resize(big);
    m_mid.reserve(big);
    m_pending.reserve(big);
}

Resampler::~Resampler() {
    if (m_first != nullptr) {
        speex_resampler_destroy(m_first);
    }
    if (m_second != nullptr) {
        speex_resampler_destroy(m_second);
    }
}

void Resampler::reset() {
    if (m_halfband) {
        m_halfband->reset();
    }
    for (SpeexResamplerState* st : {m_first, m_second}) {
        if (st != nullptr) {
            speex_resampler_reset_mem(st);
            speex_resampler_skip_zeros(st);
        }
    }
    m_pending.clear();
}

void Resampler::process(const int16_t* in, int16_t* out) {
    if (m_halfband) {
        m_halfband->process(in, out);
        return;
    }
    if (m_first == nullptr) {
        std::memset(out, 0, m_outFrame * sizeof(int16_t));
        return;
    }
    if (m_second == nullptr) {
        run(m_first, in, m_inFrame, m_pending, m_scratch);
    } else {
        m_mid.clear();
        run(m_first, in, m_inFrame, m_mid, m_scratch);
        run(m_second, m_mid.data(), m_mid.size(), m_pending, m_scratch);
    }
    // The filter delay makes the first frames short; pad at the front so that later frames stay aligned.
    if (m_pending.size() < m_outFrame) {
        m_pending.insert(m_pending.begin(), m_outFrame - m_pending.size(), 0);
    }
    std::copy_n(m_pending.begin(), m_outFrame, out);
    m_pending.erase(m_pending.begin(), m_pending.begin() + m_outFrame);
    // Never let rounding build up latency.
    if (m_pending.size() > m_outFrame) {
        m_pending.erase(m_pending.begin(), m_pending.end() - m_outFrame);
    }
}

}  // namespace qp::stack::media
