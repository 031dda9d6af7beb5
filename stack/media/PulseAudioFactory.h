// PulseAudio devices (also served by PipeWire's Pulse server): sources and sinks listed with the default
// input first and the default output second; streams driven by a threaded main loop per stream; echo
// cancelling through speexdsp when both directions run and a tail is set; device-list changes through a
// subscription.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "stack/media/AudioDevice.h"

namespace qp::stack::media {

class PulseAudioFactory : public AudioDeviceFactory {
public:
    PulseAudioFactory();
    ~PulseAudioFactory() override;
    const char* name() const override { return "pulse"; }
    // kEAudioInit when no server answers.
    Status refresh() override;
    unsigned devCount() const override;
    Status devInfo(unsigned index, AudioDeviceInfo* info) const override;
    int defaultCapture() const override;
    int defaultPlayback() const override;
    Status createStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                        std::unique_ptr<AudioDevStream>* out) override;
    void setChangeCallback(std::function<void()> cb) override;

    // True when a server answers (used to pick this factory or the null device).
    static bool serverAvailable();

private:
    struct Watch;
    void stopWatch();

    std::mutex m_watchMutex;
    std::unique_ptr<Watch> m_watch;  // device-change subscription while a callback is set
    mutable std::mutex m_mutex;
    std::vector<AudioDeviceInfo> m_devices;
    int m_defaultIn = -1, m_defaultOut = -1;
};

}  // namespace qp::stack::media
