// The audio system over PulseAudio (also PipeWire's Pulse server): sinks and sources named by their Pulse
// names, which are also the engine's device GUIDs; defaults from the server; volume and mute per device;
// the headphone port of the on-board card as the jack; changes through a subscription. One threaded Pulse
// loop; notices arrive on its thread. Without a server every query fails soft and one line is logged; the
// client library is loaded (stack/media/PulseLibrary.h) only when a server looks reachable at construction.
#pragma once

#include <QString>
#include <functional>
#include <mutex>

#include "app/platform/IAudioSystem.h"

struct pa_context;
struct pa_threaded_mainloop;

class PulseAudioSystem : public IAudioSystem {
public:
    PulseAudioSystem();
    ~PulseAudioSystem() override;

    bool isConnected() const { return m_ready; }

    bool devices(std::vector<AudioDevice>& out) override;
    QString defaultOutput() override;
    QString defaultInput() override;
    bool volume(const QString& uid, bool input, double* value) override;
    bool setVolume(const QString& uid, bool input, double value) override;
    bool setMute(const QString& uid, bool input, bool mute) override;
    bool jackConnected() override;
    void setListener(std::function<void(Change change, const QString& uid)> listener) override;

    struct Snapshot;

private:
    // Reads the server's state under the loop lock; false without a server.
    bool snapshot(Snapshot& out);
    void onEvent(unsigned facility, unsigned type, unsigned index);
    void notify(Change change, const QString& uid);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_ctx = nullptr;
    bool m_ready = false;
    std::mutex m_listenerMutex;
    std::function<void(Change, const QString&)> m_listener;
    // Last seen defaults and jack, to tell which changed (Pulse thread only).
    QString m_lastOut, m_lastIn;
    bool m_lastJack = false;
};
