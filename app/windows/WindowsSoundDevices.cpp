/*
 * Passes each request for device lists, level changes and volume readings straight to the sound
 * manager and adds no logic of its own. The manager is held by reference, so it must outlive the
 * adapter.
 */
#include "app/windows/WindowsSoundDevices.h"

#include "app/lines/SIPSoundManager.h"

int SIPSoundDevices::audioEnumDevices2(bool output, std::vector<DriverInfo>& list, const QString& uid) {
    return m_manager.audioEnumDevices2(output, list, uid);
}
void SIPSoundDevices::audioSetMicLevel(double level) {
    m_manager.audioSetMicLevel(level);
}
void SIPSoundDevices::audioSetSoundsLevel(double level) {
    m_manager.audioSetSoundsLevel(level);
}
void SIPSoundDevices::audioSetRingLevel(double level) {
    m_manager.audioSetRingLevel(level);
}
void SIPSoundDevices::showMicVolume() {
    m_manager.showMicVolume();
}
void SIPSoundDevices::showSpeakerVolume() {
    m_manager.showSpeakerVolume();
}
void SIPSoundDevices::showRingingVolume() {
    m_manager.showRingingVolume();
}
