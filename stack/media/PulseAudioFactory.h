// PulseAudio devices (also served by PipeWire's Pulse server): sources and sinks listed with the default
// input first and the default output second; streams driven by a threaded main loop per stream; echo
// cancelling through speexdsp when both directions run and a tail is set; device-list changes through a
// subscription. PulseAudio's client library is loaded (PulseLibrary.h) only once a server looks reachable:
// without one a refresh lists nothing and costs no more than a look at the environment and a few paths.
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
    // kEAudioInit when no server answers. A refresh that finds a server starts the change watch a callback
    // was set for.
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

    // How long one listing or stream start waits for a server that took the connection but does not answer.
    // A data-race build answers far slower: its first suppressed report alone reads every library's symbols.
#ifdef __SANITIZE_THREAD__
    static constexpr int kAnswerSeconds = 8;
#else
    static constexpr int kAnswerSeconds = 3;
#endif

private:
    struct Watch;
    void stopWatch();
    void watchIfWanted();

    std::mutex m_watchMutex;
    std::function<void()> m_changeCb;
    std::unique_ptr<Watch>
        m_watch;  // device-change subscription while a callback is set and a server answers
    mutable std::mutex m_mutex;
    std::vector<AudioDeviceInfo> m_devices;
    int m_defaultIn = -1, m_defaultOut = -1;
};

}  // namespace qp::stack::media
