// Tone generator port: dual-frequency tones with on/off cadence and DTMF digits, generated sample-exactly at
// the port's clock rate. With looping on, the queued tones repeat until stopped.
#pragma once

#include <mutex>
#include <vector>

#include "stack/media/MediaPort.h"
#include "stack/media/MediaStatus.h"

namespace qp::stack::media {

struct ToneDesc {
    unsigned freq1 = 0;  // Hz; 0 = none
    unsigned freq2 = 0;
    unsigned onMs = 0;
    unsigned offMs = 0;
    unsigned volume = 0;  // peak amplitude of the sum; 0 = default
};

struct DigitDesc {
    char digit = 0;  // 0-9, *, #, A-D (either case)
    unsigned onMs = 0;
    unsigned offMs = 0;
    unsigned volume = 0;
};

class ToneGenerator : public MediaPort {
public:
    static constexpr unsigned kDefaultVolume = 12288;
    static constexpr unsigned kMaxTones = 32;

    ToneGenerator(std::string name, unsigned clockRate, unsigned samplesPerFrame, bool loop);

    // Appends to the queue; kETooBig when it would exceed kMaxTones, kEInvalidArg for an unknown digit.
    Status play(const std::vector<ToneDesc>& tones);
    Status playDigits(const std::vector<DigitDesc>& digits);
    // Starts the queue again from its first tone.
    void rewind();
    // Empties the queue.
    void stop();
    bool isBusy() const;

    bool getFrame(int16_t* samples, unsigned count) override;
    void putFrame(const int16_t*, unsigned) override {}

    static bool dtmfFrequencies(char digit, unsigned* low, unsigned* high);

private:
    struct Tone {
        unsigned f1, f2;
        uint64_t onSamples, offSamples;
        double amp;
    };
    mutable std::mutex m_mutex;
    bool m_loop;
    std::vector<Tone> m_tones;
    size_t m_index = 0;
    uint64_t m_pos = 0;  // sample position inside the current tone
};

}  // namespace qp::stack::media
