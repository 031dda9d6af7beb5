// The media endpoint: codec manager, conference bridge and the sound device that clocks the bridge.
// Capture/playback device indexes follow the registry (-1/-2 defaults); "no device" (-3) on either side, or a
// device that cannot be opened, runs the bridge on a null device so that calls still flow.
#pragma once

#include <memory>
#include <mutex>

#include "stack/media/AudioDevice.h"
#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaTransport.h"
#include "stack/media/SoundPort.h"

namespace qp::stack::media {

struct MediaConfig {
    unsigned clockRate = ConferenceBridge::kDefaultClockRate;
    unsigned ptimeMs = 20;
    bool vad = false;
    unsigned ecTailMs = 0;  // 0: no echo cancelling
    int resampleQuality = 2;
};

class MediaEndpoint {
public:
    explicit MediaEndpoint(const MediaConfig& config = MediaConfig{},
                           AudioDeviceRegistry& registry = AudioDeviceRegistry::instance());
    ~MediaEndpoint();

    const MediaConfig& config() const { return m_config; }
    CodecManager& codecManager() { return m_codecs; }
    ConferenceBridge& bridge() { return m_bridge; }

    // Stored; used the next time the sound device opens (an open device is not reopened).
    void setSoundDevice(int captureDev, int playbackDev);
    void getSoundDevice(int* captureDev, int* playbackDev) const;
    void setNullSoundDevice() { setSoundDevice(kNoDevice, kNoDevice); }

    // Opens the sound device for the bridge (idempotent). Falls back to a null device with one log line.
    Status openSound();
    void closeSound();
    bool isSoundOpen() const;
    // True when the bridge runs on the null device.
    bool isNullSound() const;

    // The per-call hook that may replace a call's media transport.
    void setCreateTransportHook(CreateMediaTransportHook hook);
    std::shared_ptr<MediaTransport> applyCreateTransportHook(int callId, unsigned mediaIndex,
                                                             std::shared_ptr<MediaTransport> base,
                                                             unsigned flags);

private:
    MediaConfig m_config;
    AudioDeviceRegistry& m_registry;
    CodecManager m_codecs;
    ConferenceBridge m_bridge;
    mutable std::mutex m_mutex;
    int m_captureDev = kDefaultCaptureDev;
    int m_playbackDev = kDefaultPlaybackDev;
    std::unique_ptr<SoundPort> m_sound;
    std::unique_ptr<AudioDevStream> m_nullStream;
    CreateMediaTransportHook m_hook;
};

}  // namespace qp::stack::media
