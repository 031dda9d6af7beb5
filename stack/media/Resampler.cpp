#include "stack/media/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

namespace qp::stack::media {

namespace {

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

Resampler::Resampler(unsigned inRate, unsigned outRate, unsigned inFrame, unsigned outFrame, int quality)
    : m_inRate(inRate), m_outRate(outRate), m_inFrame(inFrame), m_outFrame(outFrame) {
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
    for (SpeexResamplerState* st : {m_first, m_second}) {
        if (st != nullptr) {
            speex_resampler_reset_mem(st);
            speex_resampler_skip_zeros(st);
        }
    }
    m_pending.clear();
}

void Resampler::process(const int16_t* in, int16_t* out) {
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
