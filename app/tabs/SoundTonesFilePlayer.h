// The tabs' file player over the lines' sound tones (the application's one audio-file player). Header only,
// so that qp_tabs itself does not link the lines library; the application includes it where it wires TabDeps.
#pragma once

#include "app/lines/SIPSoundTones.h"
#include "app/tabs/TabDeps.h"

class SoundTonesFilePlayer : public IAudioFilePlayer {
public:
    explicit SoundTonesFilePlayer(SIPSoundTones& tones) : m_tones(tones) {}
    int createSoundId() override { return m_tones.createSoundId(); }
    void audioCreate(const QString& path, int soundId, AudioPlayerDelegate* delegate, bool play) override {
        m_tones.audioCreate(path, soundId, delegate, play);
    }
    void audioPlay(int soundId) override { m_tones.audioPlay(soundId); }
    void audioPause(int soundId) override { m_tones.audioPause(soundId); }
    void audioStop(int soundId) override { m_tones.audioStop(soundId); }
    void audioRelease(int soundId) override { m_tones.audioRelease(soundId); }
    int audioGetState(int soundId) const override { return m_tones.audioGetState(soundId); }

private:
    SIPSoundTones& m_tones;
};
