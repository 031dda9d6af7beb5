// Fixed-frame sample-rate conversion over speexdsp: every call turns one input frame into exactly one
// output frame (a short start is padded with silence), so the bridge clock never drifts.
//
// Ratios such as 44,100 <-> 8,000 Hz make speexdsp interpolate its filter table for every sample, which is
// slow. Where the higher rate divides by an integer k and leaves a middle rate well above the lower one
// (44,100 / 3 = 14,700 for 8 kHz), the conversion runs in two stages: an integer decimation or interpolation
// by k (speexdsp's fast direct form) and a step between the middle and the low rate.
//
// An exact 2:1 step either way (the engine's 16 kHz bridge against a narrow-band call, every tick both ways)
// runs a half-band filter of our own instead: half its taps are zero and the centre is 1/2, so it needs a
// third of the multiplications of speexdsp's general filter at the default quality, with aliases and images
// over 70 dB down and the telephone band flat to 3.2 kHz at 16 <-> 8 kHz.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace qp::stack::media {

class Resampler {
public:
    // quality 0..10 (speexdsp's scale).
    Resampler(unsigned inRate, unsigned outRate, unsigned inFrame, unsigned outFrame, int quality = 2);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const { return m_first != nullptr || m_halfband != nullptr; }
    void process(const int16_t* in, int16_t* out);
    void reset();

    unsigned inRate() const { return m_inRate; }
    unsigned outRate() const { return m_outRate; }
    unsigned inFrame() const { return m_inFrame; }
    unsigned outFrame() const { return m_outFrame; }
    unsigned stages() const { return m_second != nullptr ? 2 : 1; }
    // True when the step runs on the half-band filter rather than speexdsp.
    bool halfband() const { return m_halfband != nullptr; }

private:
    class Halfband;
    std::unique_ptr<Halfband> m_halfband;  // exact 2:1 steps
    SpeexResamplerState_* m_first = nullptr;
    SpeexResamplerState_* m_second = nullptr;  // only for two-stage conversions
    unsigned m_inRate, m_outRate;
    unsigned m_inFrame, m_outFrame;
    std::vector<int16_t> m_pending;  // produced but not yet handed out
    std::vector<int16_t> m_mid;      // between the stages
    std::vector<int16_t> m_scratch;
};

}  // namespace qp::stack::media
