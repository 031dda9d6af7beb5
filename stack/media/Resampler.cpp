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

inline int16_t toPcm(float v) {
    v = std::clamp(v, -32768.0f, 32767.0f);
    return int16_t(v >= 0 ? v + 0.5f : v - 0.5f);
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
// ahead of each frame's.
class Resampler::Halfband {
public:
    Halfband(bool down, unsigned inFrame)
        : m_down(down), m_history(down ? 2 * kReach : kReach), m_buf(m_history + inFrame, 0.0f) {}

    void reset() { std::fill(m_buf.begin(), m_buf.end(), 0.0f); }

    void process(const int16_t* in, int16_t* out) {
        const std::array<float, kPairs>& c = halfbandTaps();
        const size_t frame = m_buf.size() - m_history;
        float* b = m_buf.data();
        for (size_t i = 0; i < frame; ++i) {
            b[m_history + i] = float(in[i]);
        }
        if (m_down) {
            // Output m is centred on b[2m + kReach]; its taps reach kReach either way.
            for (size_t m = 0; m < frame / 2; ++m) {
                const float* x = b + 2 * m + kReach;
                float acc = 0.5f * x[0];
                for (int k = 0; k < kPairs; ++k) {
                    acc += c[size_t(k)] * (x[-(2 * k + 1)] + x[2 * k + 1]);
                }
                out[m] = toPcm(acc);
            }
        } else {
            // Between input samples: the zero-stuffed signal through the filter at twice the gain. On them:
            // the sample itself (the centre's 1/2, doubled); the taps reach kPairs input samples either way.
            for (size_t i = 0; i < frame; ++i) {
                const float* x = b + i + kPairs - 1;
                float acc = 0;
                for (int k = 0; k < kPairs; ++k) {
                    acc += c[size_t(k)] * (x[-k] + x[k + 1]);
                }
                out[2 * i] = toPcm(x[0]);
                out[2 * i + 1] = toPcm(2 * acc);
            }
        }
        std::memmove(b, b + frame, m_history * sizeof(float));
    }

private:
    bool m_down;
    size_t m_history;
    std::vector<float> m_buf;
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
