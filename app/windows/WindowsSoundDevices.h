// What the preferences window asks of the sound manager: the device lists and the live device volumes. The
// sound manager answers volume reads through the window's onMicVolumeChanged and the like (the application
// wires its hooks to the open window). SIPSoundDevices adapts the real sound manager. Main thread only.
#pragma once

#include <QString>
#include <vector>

#include "app/lines/DriverInfo.h"

class SIPSoundManager;

class WindowsSoundDevices {
public:
    virtual ~WindowsSoundDevices() = default;
    // The default entry, then the devices; the index of `uid` (0 when none matches, -1 for no list).
    virtual int audioEnumDevices2(bool output, std::vector<DriverInfo>& list, const QString& uid) = 0;
    virtual void audioSetMicLevel(double level) = 0;
    virtual void audioSetSoundsLevel(double level) = 0;
    virtual void audioSetRingLevel(double level) = 0;
    virtual void showMicVolume() = 0;
    virtual void showSpeakerVolume() = 0;
    virtual void showRingingVolume() = 0;
};

class SIPSoundDevices : public WindowsSoundDevices {
public:
    explicit SIPSoundDevices(SIPSoundManager& manager) : m_manager(manager) {}
    int audioEnumDevices2(bool output, std::vector<DriverInfo>& list, const QString& uid) override;
    void audioSetMicLevel(double level) override;
    void audioSetSoundsLevel(double level) override;
    void audioSetRingLevel(double level) override;
    void showMicVolume() override;
    void showSpeakerVolume() override;
    void showRingingVolume() override;

private:
    SIPSoundManager& m_manager;
};
