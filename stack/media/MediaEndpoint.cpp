/*
 * Clocks the conference bridge from one source at a time: a sound port on the registry's devices
 * or, when a side has no device or the port fails to open, a timed stream whose callback ticks the
 * bridge. openSound() chooses the source from the stored indexes; closeSound() removes it and
 * tells the bridge that its clock stopped. One mutex guards the indexes, both clock holders and
 * the transport hook, and it is released before a device is destroyed or the hook is called.
 */
#include "stack/media/MediaEndpoint.h"

#include "stack/StackLog.h"

namespace qp::stack::media {

MediaEndpoint::MediaEndpoint(const MediaConfig& config, AudioDeviceRegistry& registry)
    : m_config(config), m_registry(registry), m_bridge(config.clockRate, 254, config.resampleQuality) {}

MediaEndpoint::~MediaEndpoint() {
    closeSound();
}

void MediaEndpoint::setSoundDevice(int captureDev, int playbackDev) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_captureDev = captureDev;
    m_playbackDev = playbackDev;
}

void MediaEndpoint::getSoundDevice(int* captureDev, int* playbackDev) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (captureDev != nullptr) {
        *captureDev = m_captureDev;
    }
    if (playbackDev != nullptr) {
        *playbackDev = m_playbackDev;
    }
}

Status MediaEndpoint::openSound() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Either holder counts as open, so a repeated call keeps the running clock, and new device
    // indexes wait until closeSound() has run.
    if (m_sound || m_nullStream) {
        return kOk;
    }
    // One missing side is enough: with capture set to kNoDevice, a valid playback device is not
    // tried either.
    if (m_captureDev != kNoDevice && m_playbackDev != kNoDevice) {
        const Status st = SoundPort::createForBridge(m_registry, m_captureDev, m_playbackDev, m_bridge,
                                                     m_config.ecTailMs, &m_sound);
        if (st == kOk) {
            return kOk;
        }
        StackLog::writef(1, "media",
                         "cannot open sound device (capture %d, playback %d): %s; using the null device",
                         m_captureDev, m_playbackDev, statusText(st));
    }
    // The bridge still needs its clock: a null device on a real-time thread.
    AudioStreamParam p;
    p.clockRate = m_bridge.clockRate();
    p.samplesPerFrame = m_bridge.samplesPerFrame();
    ConferenceBridge* bridge = &m_bridge;
    auto null = std::make_unique<ClockedAudioStream>(
        p, nullptr, [bridge](int16_t* s, unsigned) { bridge->tick(nullptr, s); }, false);
    // Nobody hears this clock: one wake per packet time is enough for the calls' streams.
    null->setFramesPerWake(m_config.ptimeMs / ConferenceBridge::kFrameMs);
    m_nullStream = std::move(null);
    return m_nullStream->start();
}

void MediaEndpoint::closeSound() {
    std::unique_ptr<SoundPort> sound;
    std::unique_ptr<AudioDevStream> null;
    {
        // Both holders are emptied in one locked step, so a second closeSound() finds nothing and
        // does not report the clock stopped twice.
        std::lock_guard<std::mutex> lock(m_mutex);
        sound = std::move(m_sound);
        null = std::move(m_nullStream);
    }
    // Destroyed outside the lock: stopping waits for the device thread, which may be inside the bridge.
    if (sound || null) {
        sound.reset();
        null.reset();
        m_bridge.clockStopped();  // the calls' RTP goes back to the worker until a clock runs again
    }
}

bool MediaEndpoint::isSoundOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sound || m_nullStream;
}

bool MediaEndpoint::isNullSound() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nullStream != nullptr;
}

void MediaEndpoint::setCreateTransportHook(CreateMediaTransportHook hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

std::shared_ptr<MediaTransport> MediaEndpoint::applyCreateTransportHook(int callId, unsigned mediaIndex,
                                                                        std::shared_ptr<MediaTransport> base,
                                                                        unsigned flags) {
    // Copied under the lock and called outside it, so a hook that calls back into this endpoint
    // does not deadlock, and replacing the hook meanwhile cannot destroy the one running.
    CreateMediaTransportHook hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_hook;
    }
    if (!hook) {
        return base;
    }
    std::shared_ptr<MediaTransport> replaced = hook(callId, mediaIndex, base, flags);
    // A hook that returns null leaves the call on its base transport.
    return replaced ? replaced : base;
}

}  // namespace qp::stack::media
