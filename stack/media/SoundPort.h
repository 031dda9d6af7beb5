// Joins an audio device stream to the media world: either it plays (and records into) one port, or it clocks
// the conference bridge (capture becomes slot 0's source, slot 0's mix is played).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "stack/media/AudioDevice.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaPort.h"

namespace qp::stack::media {

class SoundPort {
public:
    // Playback on dev at clockRate, samplesPerFrame per device callback. The port must run at clockRate.
    static Status createPlayer(const AudioDeviceRegistry& registry, int dev, unsigned clockRate,
                               unsigned samplesPerFrame, std::unique_ptr<SoundPort>* out);
    // Clocks the bridge: one device frame is one bridge frame. ecTailMs 0 = no echo cancelling.
    static Status createForBridge(const AudioDeviceRegistry& registry, int captureDev, int playbackDev,
                                  ConferenceBridge& bridge, unsigned ecTailMs,
                                  std::unique_ptr<SoundPort>* out);
    ~SoundPort();

    // Starts the device with this port as its source/sink (player mode).
    Status connect(std::shared_ptr<MediaPort> port);
    void disconnect();
    AudioDevStream* stream() const { return m_stream.get(); }

private:
    SoundPort() = default;
    void onCapture(const int16_t* s, unsigned n);
    void onPlayback(int16_t* s, unsigned n);

    std::unique_ptr<AudioDevStream> m_stream;
    ConferenceBridge* m_bridge = nullptr;
    bool m_captureOnly = false;
    std::mutex m_mutex;
    std::shared_ptr<MediaPort> m_port;
    // Capture frames waiting for the next bridge tick: a ring of kMaxQueued frames, allocated once (the
    // device calls back a hundred times a second).
    static constexpr size_t kMaxQueued = 4;
    std::vector<int16_t> m_ring;
    unsigned m_ringFrame = 0;  // samples per frame in the ring
    size_t m_head = 0;         // oldest waiting frame
    size_t m_queued = 0;
    std::vector<int16_t> m_cap;          // the frame taken for this tick
    size_t m_fewestQueued = ~size_t(0);  // fewest capture frames waiting at a tick in this window
    unsigned m_ticksInWindow = 0;
};

}  // namespace qp::stack::media
