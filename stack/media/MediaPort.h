// A source and/or sink of 16-bit mono audio at its own clock rate. The conference bridge asks each port for
// 10 ms of samples at the port's rate per tick and hands it 10 ms back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qp::stack::media {

class MediaPort {
public:
    MediaPort(std::string name, unsigned clockRate, unsigned samplesPerFrame)
        : m_name(std::move(name)), m_clockRate(clockRate), m_samplesPerFrame(samplesPerFrame) {}
    virtual ~MediaPort() = default;
    MediaPort(const MediaPort&) = delete;
    MediaPort& operator=(const MediaPort&) = delete;

    const std::string& name() const { return m_name; }
    unsigned clockRate() const { return m_clockRate; }
    unsigned channelCount() const { return 1; }
    unsigned samplesPerFrame() const { return m_samplesPerFrame; }

    // Writes count samples; false means "no audio" (the caller treats it as silence).
    virtual bool getFrame(int16_t* samples, unsigned count) = 0;
    // Takes count samples (silence arrives as zeros).
    virtual void putFrame(const int16_t* samples, unsigned count) = 0;
    // The bridge calls this on its clock's thread at the start of every tick, before it takes any frame: a
    // port fed from the network reads what has arrived here instead of on another thread.
    virtual void receive() {}
    // The bridge no longer ticks this port (removed, or its clock stopped): input must arrive without
    // receive() again. Any thread, never inside a tick.
    virtual void unclocked() {}
    // The clock let this many of its frames go by without ticks (its thread was held up): a port that
    // stamps its output with media time moves that time on by as much, so it keeps following the wall
    // clock. On the clock's thread, between ticks.
    virtual void skipped(unsigned frames) { (void)frames; }

private:
    std::string m_name;
    unsigned m_clockRate;
    unsigned m_samplesPerFrame;
};

}  // namespace qp::stack::media
