// The system's audio devices as the sound manager sees them: list, defaults, per-device volume and mute, the
// headphone jack of the built-in output, and change notices. Devices are named by a UID that survives
// restarts and re-plugging and is the same string the engine's audio layer uses as the device GUID.
// Notices arrive on a thread of the implementation's choosing.
#pragma once

#include <QString>
#include <functional>
#include <vector>

struct AudioDevice {
    QString uid;
    QString name;
    bool input = false;
    bool output = false;
    bool aggregate = false;      // a virtual device made of others; never offered
    bool builtIn = false;        // the computer's own audio (the one with the headphone jack)
    bool bluetooth = false;      // on the Bluetooth bus
    QString bluetoothAddress{};  // its address as "AA:BB:CC:DD:EE:FF" when the system names one
    bool worn = false;           // worn or held to the ear (headset, headphones, handset): no loudspeaker
};

class IAudioSystem {
public:
    enum class Change { DeviceList, DefaultOutput, DefaultInput, Volume, Jack };

    virtual ~IAudioSystem() = default;

    // False when the list cannot be read.
    virtual bool devices(std::vector<AudioDevice>& out) = 0;
    // UID of the default output / input; empty when there is none.
    virtual QString defaultOutput() = 0;
    virtual QString defaultInput() = 0;
    // Volume 0..1; false when the device has no volume.
    virtual bool volume(const QString& uid, bool input, double* value) = 0;
    virtual bool setVolume(const QString& uid, bool input, double value) = 0;
    virtual bool setMute(const QString& uid, bool input, bool mute) = 0;
    // Headphones are plugged into the built-in output.
    virtual bool jackConnected() = 0;
    // `uid` is set for Change::Volume. Called on any thread; nullptr stops the notices.
    virtual void setListener(std::function<void(Change change, const QString& uid)> listener) = 0;
};
