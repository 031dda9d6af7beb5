// The keeper of audio devices: which devices the user chose for the microphone, the speaker (call sounds and
// tones) and the ringing (ring tone, intercom, chat sound), resolved by UID with a fall-back to the system
// defaults; device and default changes with a 3 s quiet period; the built-in output's headphone jack;
// volume levels for the preferences window. One object lives with the hub; main thread only. The audio
// system's notices arrive on its own threads and are only posted to the main loop here.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/HubNeighbours.h"
#include "app/core/ResetableTimer.h"
#include "app/lines/DriverInfo.h"
#include "app/platform/IAudioSystem.h"

class Preferences;

// The tones side (SIPSoundTones), which the hub reaches through the sound manager.
class ISoundTonesStop {
public:
    virtual ~ISoundTonesStop() = default;
    virtual void ringingStop() = 0;
    virtual void dialtoneStop() = 0;
};

// Where the sound manager's news goes; each hook may be empty.
struct SoundManagerHooks {
    std::function<void()> audioDeviceChanged;  // the main view and the voicemail/recordings tabs
    std::function<bool()> preferencesWindowOpen;
    std::function<void()> preferencesAudioSystemChanged;
    std::function<void(int which, float level)> preferencesVolumeChanged;  // 0 mic, 1 speaker, 2 ringing
    std::function<bool()> engineStarted;
    std::function<void()> engineAudioSystemChanged;
    // The chat sound is built with the players (it plays on the ringing device), under the manager's name.
    std::function<void(const QString& speakerUid, const QString& ringingUid, const QString& chatSound)>
        playersRebuilt;
    std::function<void(const QString& chatSound)> notificationsRebuilt;
};

class SIPSoundManager : public ISoundManager {
public:
    enum Which { Mic = 0, Speaker = 1, Ringing = 2 };
    static constexpr double kQuietPeriodS = 3.0;
    static constexpr int kViewDelayMs = 100;

    SIPSoundManager(Preferences& prefs, IAudioSystem& audio, SoundManagerHooks hooks = {});
    ~SIPSoundManager() override;

    // ISoundManager
    void init() override;
    void ringingStop() override;
    void dialtoneStop() override;
    void refreshDefaultInputDeviceEx(bool notify) override;
    void refreshDefaultOutputDeviceEx(bool notify) override;
    void onPreferencesChanged(bool fromPreferences) override;

    void setHooks(SoundManagerHooks hooks) { m_hooks = std::move(hooks); }
    void setTones(ISoundTonesStop* tones) { m_tones = tones; }
    bool devicesChanging() const { return m_bDevicesChanging; }

    // The device of the direction with this UID, or the default; false when there is none at all.
    bool audioGetDeviceID2(bool output, const QString& uid, QString* outUid, QString* outName);
    bool audioGetUsableSpeakerDevice(QString* uid);
    bool audioGetUsableRingingDevice(QString* uid);
    bool audioGetUsableMicDevice(QString* uid);
    // The default entry first, then the devices of the direction; the index of `selectedUid` (0 when none
    // matches, -1 when the list cannot be read).
    int audioEnumDevices2(bool output, std::vector<DriverInfo>& list, const QString& selectedUid);

    // What the in-call Speaker button says, never empty: the chosen device's name, the word for the built-in
    // earpiece (jack in) or speaker, or the word for the speaker when the device has no name or there is
    // none. `loudspeaker`: whether the sound comes out of a loudspeaker, i.e. not the built-in output with
    // the jack in and not a device worn at the ear.
    QString getSpeakerMode(bool* loudspeaker) const;
    // Whether the device is on the Bluetooth bus; `address` gets its address, empty when none is known.
    bool isBluetoothDevice(const QString& uid, QString* address);
    // Whether a Bluetooth device with this address is connected: the audio system lists only those.
    bool isBluetoothDeviceConnected(const QString& address);
    bool isMicrophonePresent() const { return !m_defaultInUid.isEmpty(); }
    bool jackConnected() const { return m_jack; }

    void audioSetMicLevel(double level);
    void audioSetRingLevel(double level);
    void audioSetSoundsLevel(double level);
    void audioDecreaseRingLevel(bool down);
    void audioDecreaseSoundsLevel(bool down);
    double computeMiclevel() const { return (m_micMax - 0.1) * m_micLevel + 0.1; }
    double computeRinglevel() const { return (m_ringMax - 0.1) * m_ringLevel + 0.1; }
    double computeSoundslevel() const { return (m_soundsMax - 0.1) * m_soundsLevel + 0.1; }
    double ringingMaximum() const { return m_ringMax; }
    double soundsMaximum() const { return m_soundsMax; }
    void showMicVolume();
    void showSpeakerVolume();
    void showRingingVolume();

    void updateDevicesForPlayers();
    void updateDevicesForMic();
    void triggerDeviceUpdate();
    const QString& chatSound() const { return m_chatSound; }

private:
    void onAudioChange(IAudioSystem::Change change, const QString& uid);
    int computeDevicesList();
    void findBuiltIns();
    void tellViewsLater();
    void onTimedChange();
    void showVolume(Which which);
    void setLevel(Which which, double value);

    Preferences& m_prefs;
    IAudioSystem& m_audio;
    SoundManagerHooks m_hooks;
    ISoundTonesStop* m_tones = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_bDevicesChanging = false;
    std::unique_ptr<ResetableTimer> m_quietTimer;
    int m_deviceCount = 0;

    QString m_defaultOutUid, m_defaultOutName, m_defaultInUid;
    QString m_builtInOutUid, m_builtInInUid;
    bool m_micResolved = false, m_speakerResolved = false, m_ringResolved = false;
    bool m_micPresent = false, m_speakerPresent = false, m_ringPresent = false;
    QString m_micUid, m_speakerUid, m_ringUid, m_speakerName;
    bool m_speakerWorn = false;
    QString m_prefMicUid, m_prefSpeakerUid, m_prefRingUid;
    QString m_chatSound;
    bool m_jack = false;

    double m_micLevel = 1.0, m_micMax = 1.0, m_micMixer = 0.25;
    double m_ringMax = 1.0, m_ringLevel = 1.0, m_soundsMax = 1.0, m_soundsLevel = 1.0;
};
