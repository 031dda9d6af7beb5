/*
 * Resolves the chosen microphone, speaker and ringing devices against what the audio system lists,
 * keeps the results until a rebuild asks again, and passes news of devices and levels out through
 * hooks. Audio system notices land in onAudioChange; a changed device count or default goes on to
 * triggerDeviceUpdate, whose quiet timer ends in onTimedChange, where players and microphone are
 * set up afresh. Preference changes enter through onPreferencesChanged, which compares them with
 * copies first taken in init, so init has to run before it. Level calls act on the UIDs resolved
 * last.
 */
#include "app/lines/SIPSoundManager.h"

#include <algorithm>
#include <chrono>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/Preferences.h"
#include "app/core/ToolsDurations.h"

namespace {

void sysLog(const QString& line) {
    corelog::write(line);
}

}  // namespace

SIPSoundManager::SIPSoundManager(Preferences& prefs, IAudioSystem& audio, SoundManagerHooks hooks)
    : m_prefs(prefs), m_audio(audio), m_hooks(std::move(hooks)) {}

// The listener goes first so that no new notices are queued; closures already waiting in the main
// loop then find the flag down or the weak pointer expired, and leave the object alone.
SIPSoundManager::~SIPSoundManager() {
    m_audio.setListener(nullptr);
    *m_alive = false;
}

// Order matters: the jack state and the default UIDs must be known before updateDevicesForPlayers,
// which falls back to those defaults and derives the volume ceilings from them. The refreshes pass
// false because the full setup follows at the end anyway.
void SIPSoundManager::init() {
    m_deviceCount = computeDevicesList();
    m_quietTimer = std::make_unique<ResetableTimer>([this](const QVariant&) { onTimedChange(); });
    findBuiltIns();
    refreshDefaultOutputDeviceEx(false);
    refreshDefaultInputDeviceEx(false);
    // The audio system calls from its own threads: only post, the work runs on the main thread.
    std::weak_ptr<bool> alive = m_alive;
    m_audio.setListener([this, alive](IAudioSystem::Change change, const QString& uid) {
        MainLoop::instance().post([this, alive, change, uid] {
            if (auto a = alive.lock(); a && *a)
                onAudioChange(change, uid);
        });
    });
    // These copies are the baseline that onPreferencesChanged compares against to find out which
    // choice the user altered.
    m_prefMicUid = m_prefs.m_strMicAudioDriverUID();
    m_prefSpeakerUid = m_prefs.m_strSpeakerAudioDriverUID();
    m_prefRingUid = m_prefs.m_strRingingAudioDriverUID();
    m_chatSound = m_prefs.m_strSndIncomingChat();
    updateDevicesForPlayers();
    updateDevicesForMic();
}

void SIPSoundManager::ringingStop() {
    if (m_tones)
        m_tones->ringingStop();
}

void SIPSoundManager::dialtoneStop() {
    if (m_tones)
        m_tones->dialtoneStop();
}

void SIPSoundManager::onAudioChange(IAudioSystem::Change change, const QString& uid) {
    switch (change) {
        // The count covers named, non-aggregate devices, so an aggregate device coming or going
        // leaves it as it was and starts no update.
        case IAudioSystem::Change::DeviceList: {
            const int count = computeDevicesList();
            if (count != m_deviceCount) {
                m_deviceCount = count;
                triggerDeviceUpdate();
            }
            break;
        }
        case IAudioSystem::Change::DefaultOutput:
            refreshDefaultOutputDeviceEx(true);
            break;
        case IAudioSystem::Change::DefaultInput:
            refreshDefaultInputDeviceEx(true);
            break;
        // Separate tests rather than an else chain, because speaker and ringing are often the same
        // device and both levels then need reading. An unresolved UID may be stale, hence the
        // flags.
        case IAudioSystem::Change::Volume:
            if (m_micResolved && uid == m_micUid)
                showMicVolume();
            if (m_speakerResolved && uid == m_speakerUid)
                showSpeakerVolume();
            if (m_ringResolved && uid == m_ringUid)
                showRingingVolume();
            break;
        case IAudioSystem::Change::Jack:
            m_jack = m_audio.jackConnected();
            sysLog(QStringLiteral("SYS: jack speaker changed %1").arg(m_jack ? 1 : 0));
            tellViewsLater();
            break;
    }
}

// A list that cannot be read counts as 0, the same as no devices at all.
int SIPSoundManager::computeDevicesList() {
    std::vector<AudioDevice> list;
    if (!m_audio.devices(list))
        return 0;
    return int(std::count_if(list.begin(), list.end(), [](const AudioDevice& d) {
        // The name prefix is tested besides the flag, so such a device is left out even when it is
        // not marked as aggregate.
        return !d.name.isEmpty() && !d.aggregate && !d.name.startsWith(QLatin1String("VPAUAggregate"));
    }));
}

// The first built-in device with a UID wins in each direction, and a UID already found is kept.
// The jack is asked about only when there is a built-in output; otherwise m_jack stays false.
void SIPSoundManager::findBuiltIns() {
    std::vector<AudioDevice> list;
    if (!m_audio.devices(list)) {
        sysLog(QStringLiteral("SYS: failed to install audio builtin output, cannot retrieve devices info"));
        return;
    }
    for (const AudioDevice& d : list) {
        if (d.builtIn && d.output && m_builtInOutUid.isEmpty() && !d.uid.isEmpty())
            m_builtInOutUid = d.uid;
        if (d.builtIn && d.input && m_builtInInUid.isEmpty() && !d.uid.isEmpty())
            m_builtInInUid = d.uid;
    }
    if (!m_builtInOutUid.isEmpty())
        m_jack = m_audio.jackConnected();
}

// The name stays empty when the list cannot be read or does not hold the default. The new values
// are stored before the notification, so whoever reacts to it sees the new default; a change of
// name alone notifies nobody.
void SIPSoundManager::refreshDefaultOutputDeviceEx(bool notify) {
    const QString uid = m_audio.defaultOutput();
    QString name;
    std::vector<AudioDevice> list;
    if (m_audio.devices(list)) {
        for (const AudioDevice& d : list) {
            if (d.output && d.uid == uid)
                name = d.name;
        }
    }
    const bool changed = uid != m_defaultOutUid;
    m_defaultOutUid = uid;
    m_defaultOutName = name;
    if (notify && changed)
        triggerDeviceUpdate();
}

void SIPSoundManager::refreshDefaultInputDeviceEx(bool notify) {
    const QString uid = m_audio.defaultInput();
    if (uid.isEmpty())
        sysLog(QStringLiteral("SYS: WARNING - no microphone or audio input present"));
    else
        sysLog(QStringLiteral("SYS: default input device is now %1").arg(uid));
    const bool changed = uid != m_defaultInUid;
    m_defaultInUid = uid;
    if (notify && changed)
        triggerDeviceUpdate();
}

// The direction has to match as well as the UID: an input-only device asked for as an output gives
// the default output. Both out pointers may be null. For a default input the name comes back
// empty, since a name is kept for the default output alone.
bool SIPSoundManager::audioGetDeviceID2(bool output, const QString& uid, QString* outUid, QString* outName) {
    std::vector<AudioDevice> list;
    if (!uid.isEmpty() && m_audio.devices(list)) {
        for (const AudioDevice& d : list) {
            if ((output ? d.output : d.input) && d.uid == uid) {
                if (outUid)
                    *outUid = d.uid;
                if (outName)
                    *outName = d.name;
                return true;
            }
        }
    }
    // A missing or unnamed choice falls back to the system default.
    const QString def = output ? m_defaultOutUid : m_defaultInUid;
    if (outUid)
        *outUid = def;
    if (outName)
        *outName = output ? m_defaultOutName : QString();
    return !def.isEmpty();
}

// The address is cleared up front, so a false result never leaves an old one behind.
bool SIPSoundManager::isBluetoothDevice(const QString& uid, QString* address) {
    if (address)
        address->clear();
    std::vector<AudioDevice> list;
    if (uid.isEmpty() || !m_audio.devices(list))
        return false;
    for (const AudioDevice& d : list) {
        if (d.uid == uid && d.bluetooth) {
            if (address)
                *address = d.bluetoothAddress;
            return true;
        }
    }
    return false;
}

bool SIPSoundManager::isBluetoothDeviceConnected(const QString& address) {
    std::vector<AudioDevice> list;
    if (address.isEmpty() || !m_audio.devices(list))
        return false;
    for (const AudioDevice& d : list)
        if (d.bluetooth && d.bluetoothAddress.compare(address, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The answer, including "none", is kept until updateDevicesForPlayers lowers m_speakerResolved, so
// a changed preference or default has no effect here before that. The ringing device is kept the
// same way, and the microphone until updateDevicesForMic.
bool SIPSoundManager::audioGetUsableSpeakerDevice(QString* uid) {
    if (!m_speakerResolved) {
        m_speakerPresent =
            audioGetDeviceID2(true, m_prefs.m_strSpeakerAudioDriverUID(), &m_speakerUid, &m_speakerName);
        // Reset before the search, so that a list that cannot be read does not leave the previous
        // device's flag in place.
        m_speakerWorn = false;
        std::vector<AudioDevice> list;
        if (m_speakerPresent && m_audio.devices(list)) {
            for (const AudioDevice& d : list)
                if (d.output && d.uid == m_speakerUid)
                    m_speakerWorn = d.worn;
        }
        m_speakerResolved = true;
    }
    if (uid)
        *uid = m_speakerUid;
    return m_speakerPresent;
}

bool SIPSoundManager::audioGetUsableRingingDevice(QString* uid) {
    if (!m_ringResolved) {
        m_ringPresent = audioGetDeviceID2(true, m_prefs.m_strRingingAudioDriverUID(), &m_ringUid, nullptr);
        m_ringResolved = true;
    }
    if (uid)
        *uid = m_ringUid;
    return m_ringPresent;
}

bool SIPSoundManager::audioGetUsableMicDevice(QString* uid) {
    if (!m_micResolved) {
        m_micPresent = audioGetDeviceID2(false, m_prefs.m_strMicAudioDriverUID(), &m_micUid, nullptr);
        m_micResolved = true;
    }
    if (uid)
        *uid = m_micUid;
    return m_micPresent;
}

// An entry's id is its position in the unfiltered device list plus one, while the return value is
// a row of the filtered list. With an input-only device followed by outputs A and B, the output
// rows are default, A (id 2) and B (id 3), and choosing B returns row 2. On -1 the list is left
// empty.
int SIPSoundManager::audioEnumDevices2(bool output, std::vector<DriverInfo>& list,
                                       const QString& selectedUid) {
    sysLog(QStringLiteral("VCE: enumerating audio devices"));
    list.clear();
    std::vector<AudioDevice> devices;
    if (!m_audio.devices(devices))
        return -1;
    list.push_back({DriverInfo::kDefaultId,
                    output ? QStringLiteral("Default output device") : QStringLiteral("Default input device"),
                    QString()});
    int selected = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        const AudioDevice& d = devices[i];
        if (d.aggregate || d.uid.isEmpty() || d.name.isEmpty() || !(output ? d.output : d.input))
            continue;
        list.push_back({uint32_t(i + 1), d.name, d.uid});
        if (!selectedUid.isEmpty() && d.uid == selectedUid)
            selected = int(list.size()) - 1;
    }
    return selected;
}

// Drops the kept speaker and ringing devices, resolves them again, sets the volume ceilings, reads
// the levels and finally has the players rebuilt. The hook comes last so that the computed levels
// already belong to the new devices when it runs.
void SIPSoundManager::updateDevicesForPlayers() {
    m_speakerResolved = m_ringResolved = false;
    m_speakerName.clear();
    QString speaker, ringing;
    audioGetUsableSpeakerDevice(&speaker);
    audioGetUsableRingingDevice(&ringing);
    // With the jack in, both ceilings are 0.3 whatever the devices; otherwise 1.0 is kept for the
    // system default output. The ceiling scales the computed level above a floor of 0.1: at level
    // 0.5 a ceiling of 1.0 gives 0.9 * 0.5 + 0.1 = 0.55, and 0.3 gives 0.2.
    if (m_jack) {
        m_ringMax = m_soundsMax = 0.3;
    } else {
        m_ringMax = ringing == m_defaultOutUid ? 1.0 : 0.3;
        m_soundsMax = speaker == m_defaultOutUid ? 1.0 : 0.3;
    }
    showSpeakerVolume();
    showRingingVolume();
    if (m_hooks.playersRebuilt)
        m_hooks.playersRebuilt(speaker, ringing, m_chatSound);
}

void SIPSoundManager::updateDevicesForMic() {
    m_micResolved = false;
    m_micUid.clear();
    audioGetUsableMicDevice(nullptr);
    m_micMax = 1.0;
    m_micMixer = 0.25;
    sysLog(QStringLiteral("SYS: Set mic max level:%1 mixer:%2")
               .arg(m_micMax, 0, 'f', 6)
               .arg(m_micMixer, 0, 'f', 6));
    showMicVolume();
}

// The hook is looked up when the delay has passed, so one replaced meanwhile by setHooks is the
// one called. The liveness test must stay first in the condition, before m_hooks is touched.
void SIPSoundManager::tellViewsLater() {
    std::weak_ptr<bool> alive = m_alive;
    MainLoop::instance().postDelayed(std::chrono::milliseconds(kViewDelayMs), nullptr, [this, alive] {
        if (auto a = alive.lock(); a && *a && m_hooks.audioDeviceChanged)
            m_hooks.audioDeviceChanged();
    });
}

// With the engine running, the first change of a burst tells the views at once, and later ones
// just push the quiet period on. Changes at 0, 2 and 4 s rebuild the devices at 7 s, with the
// views told at about 0.1 and 7.1 s. With the engine not started, an open preferences window is
// the only one told.
void SIPSoundManager::triggerDeviceUpdate() {
    if (m_hooks.engineStarted && m_hooks.engineStarted()) {
        if (!m_bDevicesChanging)
            tellViewsLater();
        m_bDevicesChanging = true;
        if (m_quietTimer)
            m_quietTimer->trigger(kQuietPeriodS);
    }
    if (m_hooks.preferencesWindowOpen && m_hooks.preferencesWindowOpen() &&
        m_hooks.preferencesAudioSystemChanged)
        m_hooks.preferencesAudioSystemChanged();
}

// The flag stays up during the rebuild and falls before the views are told, so they find
// devicesChanging() false unless another change has begun.
void SIPSoundManager::onTimedChange() {
    onPreferencesChanged(false);
    m_bDevicesChanging = false;
    tellViewsLater();
}

// False means the devices themselves changed, so everything is resolved again even though the
// preferences are the same. True means the user edited the preferences, and just the parts that
// differ are rebuilt.
void SIPSoundManager::onPreferencesChanged(bool fromPreferences) {
    if (!fromPreferences) {
        updateDevicesForPlayers();
        updateDevicesForMic();
        return;
    }
    if (m_hooks.engineAudioSystemChanged)
        m_hooks.engineAudioSystemChanged();
    // Comparing also stores the new value, so a second call with the same preferences reports no
    // change. The three device choices are compared before any branch, or a skipped comparison
    // would leave an old copy behind.
    auto changed = [](QString& kept, const QString& now) {
        if (kept == now)
            return false;
        kept = now;
        return true;
    };
    const bool mic = changed(m_prefMicUid, m_prefs.m_strMicAudioDriverUID());
    const bool speaker = changed(m_prefSpeakerUid, m_prefs.m_strSpeakerAudioDriverUID());
    const bool ringing = changed(m_prefRingUid, m_prefs.m_strRingingAudioDriverUID());
    if (ringing || speaker) {
        updateDevicesForPlayers();
    } else if (changed(m_chatSound, m_prefs.m_strSndIncomingChat())) {
        if (m_hooks.notificationsRebuilt)
            m_hooks.notificationsRebuilt(m_chatSound);
    }
    if (mic)
        updateDevicesForMic();
    // A change of the ringing device alone is finished by the player rebuild above and starts no
    // quiet period.
    if (mic || speaker)
        triggerDeviceUpdate();
}

// The built-in output is judged by the jack, other devices by the worn flag found when the speaker
// was resolved. The built-in output with the jack in gives the earpiece word and false; a named
// device not worn at the ear gives its own name and true.
QString SIPSoundManager::getSpeakerMode(bool* loudspeaker) const {
    const bool builtIn = !m_builtInOutUid.isEmpty() && m_speakerUid == m_builtInOutUid;
    const bool earpiece = builtIn ? m_jack : m_speakerWorn;
    if (loudspeaker)
        *loudspeaker = !earpiece;
    // Without a sound server there is no device and no name; a sink's description may be empty too.
    if (!builtIn && !m_speakerName.isEmpty())
        return m_speakerName;
    return tools::translate(builtIn && m_jack ? QStringLiteral(".lb.audio.earpiece")
                                              : QStringLiteral(".lb.audio.speaker"));
}

// Does nothing when no device was resolved. The mute is lifted before the volume is set, since a
// muted device would stay silent at any level.
void SIPSoundManager::setLevel(Which which, double value) {
    const QString uid = which == Mic ? m_micUid : (which == Speaker ? m_speakerUid : m_ringUid);
    if (uid.isEmpty())
        return;
    m_audio.setMute(uid, which == Mic, false);
    m_audio.setVolume(uid, which == Mic, value);
}

// The microphone level is kept here because showVolume does not store it; the ring and sounds
// levels are stored there when read back from the device.
void SIPSoundManager::audioSetMicLevel(double level) {
    m_micLevel = level;
    setLevel(Mic, level);
}

void SIPSoundManager::audioSetRingLevel(double level) {
    setLevel(Ringing, level);
}

void SIPSoundManager::audioSetSoundsLevel(double level) {
    setLevel(Speaker, level);
}

// Steps by 0.1 in either direction, upwards when `down` is false. The clamp makes the limits
// exact: 0.95 goes up to 1.0, and a further step equals the kept level and returns without
// touching the device.
void SIPSoundManager::audioDecreaseRingLevel(bool down) {
    const double next = std::clamp(m_ringLevel + (down ? -0.1 : 0.1), 0.0, 1.0);
    if (next == m_ringLevel)
        return;
    m_ringLevel = next;
    setLevel(Ringing, next);
}

void SIPSoundManager::audioDecreaseSoundsLevel(bool down) {
    const double next = std::clamp(m_soundsLevel + (down ? -0.1 : 0.1), 0.0, 1.0);
    if (next == m_soundsLevel)
        return;
    m_soundsLevel = next;
    setLevel(Speaker, next);
}

// The microphone is read only for an open preferences window, as its value is kept nowhere.
// Speaker and ringing are read even when it is closed, because the step methods start from these
// levels. A failed read leaves the kept level as it was.
void SIPSoundManager::showVolume(Which which) {
    const QString uid = which == Mic ? m_micUid : (which == Speaker ? m_speakerUid : m_ringUid);
    const bool open = m_hooks.preferencesWindowOpen && m_hooks.preferencesWindowOpen();
    if (which == Mic && !open)
        return;
    double value = 0;
    if (uid.isEmpty() || !m_audio.volume(uid, which == Mic, &value)) {
        // Indexed by Which, so the order must follow that enum.
        static const char* names[] = {"mic", "speaker", "ringing"};
        sysLog(QStringLiteral("SYS: cannot get %1 level").arg(QLatin1String(names[which])));
        return;
    }
    if (which == Speaker)
        m_soundsLevel = value;
    else if (which == Ringing)
        m_ringLevel = value;
    if (open && m_hooks.preferencesVolumeChanged)
        m_hooks.preferencesVolumeChanged(which, float(value));
}

void SIPSoundManager::showMicVolume() {
    showVolume(Mic);
}

void SIPSoundManager::showSpeakerVolume() {
    showVolume(Speaker);
}

void SIPSoundManager::showRingingVolume() {
    showVolume(Ringing);
}
