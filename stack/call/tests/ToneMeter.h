// The ear of the two-process audio tests: a bridge port that keeps what the bridge sends it (after a
// settling time) and tells how much of that energy is at one frequency (Goertzel over 40 ms blocks).
// The bridge's clock thread writes; the agent's main thread reads; a mutex guards the samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "stack/media/MediaPort.h"

namespace qp::stack::test {

class ToneMeter : public media::MediaPort {
public:
    static constexpr unsigned kRate = 8000;
    static constexpr unsigned kFrame = 80;

    ToneMeter() : MediaPort("meter", kRate, kFrame) {}
    bool getFrame(int16_t*, unsigned) override { return false; }
    void putFrame(const int16_t* s, unsigned n) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_frames > 30) {
            m_samples.insert(m_samples.end(), s, s + n);
        }
    }
    // Forgets what was heard so far (a new measurement starts after the settling time again).
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames = 0;
        m_samples.clear();
        m_blocks.clear();
    }
    size_t sampleCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples.size();
    }
    // Share of the energy at `hz`, summed over 40 ms blocks so that a gap (a digit sent instead of
    // audio) shifting the phase does not cancel the tone out.
    double share(double hz) {
        std::lock_guard<std::mutex> lock(m_mutex);
        double tone = 0, energy = 0;
        for (const Block& b : blocks(hz)) {
            tone += b.tone;
            energy += b.energy;
        }
        return energy > 0 ? tone / energy : 0;
    }
    // Whether a second of sound was heard, most of its energy at `hz`: what a measurement waits for. The
    // second's blocks need not follow each other: on a busy machine the other side's audio may come late
    // or in pieces. Cheap to ask again and again: each block is measured once.
    bool heard(double hz) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t sound = 0;
        double tone = 0, energy = 0;
        for (const Block& b : blocks(hz)) {
            sound += b.energy > 0;
            tone += b.tone;
            energy += b.energy;
        }
        return sound >= kRate / kBlock && tone > energy / 2;
    }

private:
    struct Block {
        double tone, energy;
    };
    static constexpr size_t kBlock = kRate / 25;

    // The 40-ms blocks heard so far at `hz`, measuring only the ones not measured yet.
    const std::vector<Block>& blocks(double hz) {
        if (hz != m_blocksHz) {
            m_blocksHz = hz;
            m_blocks.clear();
        }
        for (size_t b = m_blocks.size() * kBlock; b + kBlock <= m_samples.size(); b += kBlock) {
            double re = 0, im = 0, energy = 0;
            for (size_t i = 0; i < kBlock; ++i) {
                double x = m_samples[b + i];
                double w = 2 * M_PI * hz * static_cast<double>(i) / kRate;
                re += x * std::cos(w);
                im += x * std::sin(w);
                energy += x * x;
            }
            m_blocks.push_back({2 * (re * re + im * im) / static_cast<double>(kBlock), energy});
        }
        return m_blocks;
    }

    std::mutex m_mutex;
    unsigned m_frames = 0;
    std::vector<int16_t> m_samples;
    double m_blocksHz = -1;
    std::vector<Block> m_blocks;
};

}  // namespace qp::stack::test
