// The conference bridge: a fixed clock (44,100 Hz, 10 ms frames by default) that mixes audio between slots
// along directed connections. Slot 0 is the sound device: the device's capture is its source and the mix sent
// to it is the device's playback. Mixing accumulates in 32 bits and saturates to 16 bits.
//
// tick() runs one frame; whoever owns the sound device (a device callback, or a test/benchmark by hand) calls
// it. It first lets every port receive (MediaPort::receive: streams read their RTP there, on the clock's
// thread). All other operations may run on any thread; a mutex guards the slot table, and a tick holds it
// throughout, so a port is never removed during its tick. A removed port, every port once the owner of the
// clock says it stopped (clockStopped), and every port left when the bridge goes, is told it is no longer
// ticked (MediaPort::unclocked). The sound-use handler hears when slot 0 gains its first connection or loses
// its last one, so the device's owner can open it for whatever plays into it or records from it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/media/MediaPort.h"
#include "stack/media/MediaStatus.h"

namespace qp::stack::media {

class Resampler;

class ConferenceBridge {
public:
    static constexpr unsigned kDefaultClockRate = 44100;
    static constexpr unsigned kFrameMs = 10;

    // resampleQuality is speexdsp's 0..10. 2 keeps aliases near 70 dB down and the telephone band within
    // 0.3 dB up to 3.2 kHz, at about half the cost of 3 (the media path's largest cost).
    explicit ConferenceBridge(unsigned clockRate = kDefaultClockRate, unsigned maxSlots = 254,
                              int resampleQuality = 2);
    ~ConferenceBridge();
    ConferenceBridge(const ConferenceBridge&) = delete;
    ConferenceBridge& operator=(const ConferenceBridge&) = delete;

    unsigned clockRate() const { return m_clockRate; }
    unsigned samplesPerFrame() const { return m_spf; }
    unsigned maxSlots() const { return unsigned(m_slots.size()); }
    unsigned portCount() const;

    // Adds a port at the first free slot above 0; the bridge keeps a reference until removePort.
    Status addPort(std::shared_ptr<MediaPort> port, int* slot);
    // Removes the port and every connection to or from it. Slot 0 cannot be removed.
    Status removePort(int slot);

    // Directed: audio of src is heard by dst. level scales it (1.0 unchanged, 0 silent).
    Status connect(int src, int dst, float level = 1.0f);
    Status disconnect(int src, int dst);
    bool isConnected(int src, int dst) const;
    std::vector<int> listenersOf(int src) const;

    // Transmit level: what the bridge sends to the port. Receive level: what it takes from the port.
    Status adjustTxLevel(int slot, float level);
    Status adjustRxLevel(int slot, float level);
    // Last frame's mean signal level, 0..255, of the audio sent to (tx) and taken from (rx) the slot.
    Status getSignalLevel(int slot, unsigned* txLevel, unsigned* rxLevel) const;
    std::string portName(int slot) const;
    std::shared_ptr<MediaPort> port(int slot) const;

    // Whether any connection leads to or from slot 0 (the sound device is wanted).
    bool isSoundInUse() const;
    // Called, outside the bridge's lock and on the thread that made the change, when isSoundInUse() changes.
    // Changes on two threads may report out of order: read isSoundInUse() again where that matters.
    void setSoundUseHandler(std::function<void(bool inUse)> handler);

    // One frame: captured is slot 0's source (null = silence), playback receives the mix for slot 0
    // (may be null). Both hold samplesPerFrame() samples.
    void tick(const int16_t* captured, int16_t* playback);
    // The clock's owner let this many frames go without ticks: every port hears of it (MediaPort::skipped).
    void skip(unsigned frames);
    // The clock stopped (the sound device closed): ports take their input without ticks until the next one.
    void clockStopped();

private:
    struct Slot;
    bool validSlot(int slot) const;
    bool soundInUseLocked() const;
    void reportSoundUse(bool inUse);
    std::unique_ptr<Resampler> takeResampler(unsigned inRate, unsigned outRate, unsigned inFrame,
                                             unsigned outFrame);
    void keepResampler(std::unique_ptr<Resampler> r);

    unsigned m_clockRate;
    unsigned m_spf;
    int m_quality;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Slot>> m_slots;
    size_t m_end = 1;  // one past the highest slot in use: the clock walks no further
    std::vector<int32_t> m_mix;
    std::vector<int16_t> m_tmp;
    // Resamplers of removed ports, cleared, for the next port at the same rate: building one computes its
    // filter table, which costs more than the rest of a call's set-up. Guarded by m_spareMutex (taken
    // without m_mutex, so never against the clock).
    std::mutex m_spareMutex;
    std::vector<std::unique_ptr<Resampler>> m_spare;
    std::mutex m_useMutex;  // taken without m_mutex
    std::function<void(bool)> m_useHandler;
};

// Mean absolute level of a frame scaled to 0..255.
unsigned signalLevel(const int16_t* samples, unsigned count);

}  // namespace qp::stack::media
