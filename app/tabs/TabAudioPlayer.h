// The play state the voicemails and recordings tabs share: at most one loaded sound (a downloaded file and
// its sound id) on the application's one file player, forgotten on the player's stop report, a release or a
// new download, and re-created on a new speaker device. Main thread only.
#pragma once

#include "app/kelvo/QKViews.h"
#include "app/tabs/TabDeps.h"

#include <QString>
#include <functional>
#include <optional>

class TabAudioPlayer : public AudioPlayerDelegate {
public:
    explicit TabAudioPlayer(IAudioFilePlayer*& player) : m_player(player) {}

    int loadedId() const { return m_soundfile ? m_soundfile->m_soundid : -1; }
    bool isLoaded(int soundId) const { return m_soundfile && m_soundfile->m_soundid == soundId; }
    // 0 none, 1 loaded, 2 playing, 3 paused.
    int state() const { return m_soundfile && m_player ? m_player->audioGetState(loadedId()) : 0; }
    bool isPlaying(int soundId) const { return isLoaded(soundId) && state() == 2; }

    void gotFile(const SoundFile& file);
    void release();
    void play() {
        if (m_soundfile && m_player)
            m_player->audioPlay(loadedId());
    }
    void pause() {
        if (m_soundfile && m_player)
            m_player->audioPause(loadedId());
    }
    void stop() {
        if (m_player)
            m_player->audioStop(loadedId());
    }
    void onAudioDeviceChanged();

    // What a list row of the sound `soundId` shows and offers: the state column's image (in the light or
    // the dark scheme) and tooltip key follow whether it plays.
    QString stateImage(int soundId, bool light) const {
        const QString name = isPlaying(soundId) ? QStringLiteral("pause2") : QStringLiteral("resume2");
        return light ? name + QStringLiteral("_white") : name;
    }
    const char* stateTipKey(int soundId) const {
        return isPlaying(soundId) ? ".vm.tip.stop" : ".vm.tip.play";
    }
    // Play: a loaded sound that is not playing; one not loaded yet when it can be downloaded.
    bool canPlay(int soundId, bool canDownload) const {
        return isLoaded(soundId) ? state() == 1 || state() == 3 : canDownload;
    }
    bool canStop(int soundId) const { return isLoaded(soundId) && (state() == 2 || state() == 3); }
    bool canPause(int soundId) const { return isLoaded(soundId) && state() == 2; }
    // Pause or stop the sound when it is the loaded one; false when it is not.
    bool pause(int soundId) {
        if (!isLoaded(soundId))
            return false;
        pause();
        return true;
    }
    bool stop(int soundId) {
        if (!isLoaded(soundId))
            return false;
        stop();
        return true;
    }

    void onAudioPlayStarted(int id) override;
    void onAudioPlayPaused(int id) override;
    void onAudioPlayStopped(int id) override;

    std::function<void()> changed;  // the state column must be redrawn

private:
    IAudioFilePlayer*& m_player;
    std::optional<SoundFile> m_soundfile;
};
