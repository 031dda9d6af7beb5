/*
 * Turns queued tones into 16-bit samples, one frame per getFrame() call. play() converts durations
 * to sample counts, and playDigits() maps keys to frequency pairs and hands them to play().
 * m_index and m_pos mark the place in the queue and persist between frames, so a tone can span
 * frames and a frame can hold parts of several tones. One mutex guards the queue and this
 * position. Without looping, the queue is emptied once it runs out, so rewind() has an effect only
 * before that.
 */
#include "stack/media/ToneGenerator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qp::stack::media {

namespace {

// sin(2 pi f (pos + k) / rate) for k = 0, 1, ... by rotation; a frequency of 0 gives 0.
class Oscillator {
public:
    Oscillator(unsigned freq, uint64_t pos, double rate) {
        const double w = 2 * std::numbers::pi * freq / rate;
        const double ph = 2 * std::numbers::pi * double(pos) / rate * freq;
        m_cos = std::cos(ph);
        m_sin = std::sin(ph);
        m_stepCos = std::cos(w);
        m_stepSin = std::sin(w);
    }
    double next() {
        const double v = m_sin;
        // The new cosine needs the old sine, so it is computed before m_sin is overwritten.
        const double c = m_cos * m_stepCos - m_sin * m_stepSin;
        m_sin = m_sin * m_stepCos + m_cos * m_stepSin;
        m_cos = c;
        return v;
    }

private:
    double m_cos, m_sin, m_stepCos, m_stepSin;
};

// Rounded half away from zero, as lround, but inline (the amplitude keeps it within 16 bits).
inline int16_t toPcm(double v) {
    // The cast truncates toward zero: 2.5 becomes 3.0, then 3, and -2.5 becomes -3.
    return int16_t(v + std::copysign(0.5, v));
}

}  // namespace

ToneGenerator::ToneGenerator(std::string name, unsigned clockRate, unsigned samplesPerFrame, bool loop)
    : MediaPort(std::move(name), clockRate, samplesPerFrame), m_loop(loop) {}

bool ToneGenerator::dtmfFrequencies(char digit, unsigned* low, unsigned* high) {
    static const char kKeys[] = "123a456b789c*0#d";
    static const unsigned kLow[] = {697, 770, 852, 941};
    static const unsigned kHigh[] = {1209, 1336, 1477, 1633};
    const char* p = std::strchr(kKeys, std::tolower(static_cast<unsigned char>(digit)));
    // strchr() also matches the terminator, so a zero digit would give index 16 and read past
    // kLow.
    if (digit == 0 || p == nullptr) {
        return false;
    }
    // Keys are laid out in rows of four: '5' is at index 5, so row 1 gives 770 Hz and column 1
    // gives 1336 Hz.
    const size_t i = size_t(p - kKeys);
    *low = kLow[i / 4];
    *high = kHigh[i % 4];
    return true;
}

Status ToneGenerator::play(const std::vector<ToneDesc>& tones) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // All or nothing: no tone is queued if the total is too large. Tones already played still
    // count until the queue is emptied.
    if (m_tones.size() + tones.size() > kMaxTones) {
        return kETooBig;
    }
    const uint64_t rate = clockRate();
    for (const ToneDesc& t : tones) {
        const unsigned volume = t.volume == 0 ? kDefaultVolume : std::min(t.volume, 32767u);
        // Two sines can peak together, so each gets half: the default 12288 becomes 6144 per
        // frequency.
        const double amp = (t.freq1 != 0 && t.freq2 != 0) ? volume / 2.0 : volume;
        // The 64-bit rate keeps the product from overflowing; 100 ms at 8000 Hz gives 800 samples,
        // and fractions are dropped.
        m_tones.push_back(Tone{t.freq1, t.freq2, t.onMs * rate / 1000, t.offMs * rate / 1000, amp});
    }
    return kOk;
}

Status ToneGenerator::playDigits(const std::vector<DigitDesc>& digits) {
    std::vector<ToneDesc> tones;
    for (const DigitDesc& d : digits) {
        ToneDesc t;
        if (!dtmfFrequencies(d.digit, &t.freq1, &t.freq2)) {
            // Nothing has been queued yet, so one unknown digit rejects the whole string.
            return kEInvalidArg;
        }
        t.onMs = d.onMs;
        t.offMs = d.offMs;
        t.volume = d.volume;
        tones.push_back(t);
    }
    // play() takes the mutex itself; it is not recursive, so it must not be held here.
    return play(tones);
}

void ToneGenerator::rewind() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index = 0;
    m_pos = 0;
}

void ToneGenerator::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tones.clear();
    m_index = 0;
    m_pos = 0;
}

bool ToneGenerator::isBusy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A tone that ends exactly on a frame boundary still counts as busy until the next getFrame(),
    // which moves past it.
    return m_index < m_tones.size();
}

bool ToneGenerator::getFrame(int16_t* samples, unsigned count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_index >= m_tones.size()) {
        // The caller's buffer is left untouched here.
        return false;
    }
    const double rate = clockRate();
    unsigned i = 0;
    while (i < count) {
        if (m_index >= m_tones.size()) {
            if (!m_loop || m_tones.empty()) {
                // The rest of the last frame is padded with silence, and the call still returns
                // true.
                std::memset(samples + i, 0, (count - i) * sizeof(int16_t));
                m_tones.clear();
                m_index = 0;
                m_pos = 0;
                break;
            }
            m_index = 0;
        }
        const Tone& t = m_tones[m_index];
        const uint64_t total = t.onSamples + t.offSamples;
        if (m_pos >= total) {
            ++m_index;
            m_pos = 0;
            // A looping queue whose tones are all empty would spin forever.
            if (m_index >= m_tones.size() && m_loop && total == 0) {
                bool allEmpty = true;
                for (const Tone& x : m_tones) {
                    allEmpty = allEmpty && x.onSamples + x.offSamples == 0;
                }
                if (allEmpty) {
                    m_tones.clear();
                }
            }
            // No samples were written, so the loop comes round again to wrap, finish or start the
            // next tone.
            continue;
        }
        if (m_pos < t.onSamples) {
            // A run of the tone: each frequency's sine is the previous sample's phase turned by one step, two
            // multiplications a sample instead of a sin() call; the run starts from the exact phase, so the
            // error cannot build up beyond a frame.
            const auto n = unsigned(std::min<uint64_t>(count - i, t.onSamples - m_pos));
            Oscillator a(t.f1, m_pos, rate);
            if (t.f2 == 0) {  // a single tone: the second would only add zeros
                for (unsigned k = 0; k < n; ++k) {
                    samples[i + k] = toPcm(a.next() * t.amp);
                }
            } else {
                Oscillator b(t.f2, m_pos, rate);
                for (unsigned k = 0; k < n; ++k) {
                    samples[i + k] = toPcm((a.next() + b.next()) * t.amp);
                }
            }
            m_pos += n;
            i += n;
            continue;
        }
        const auto n = unsigned(std::min<uint64_t>(count - i, total - m_pos));
        std::memset(samples + i, 0, n * sizeof(int16_t));
        m_pos += n;
        i += n;
    }
    return true;
}

}  // namespace qp::stack::media
