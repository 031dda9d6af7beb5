#include "app/tabs/TabAudioPlayer.h"

void TabAudioPlayer::gotFile(const SoundFile& file) {
    release();
    m_soundfile = file;
    if (m_player)
        m_player->audioCreate(file.m_fullFilename, file.m_soundid, this, true);
}

void TabAudioPlayer::release() {
    if (!m_soundfile)
        return;
    const int id = loadedId();
    m_soundfile.reset();
    if (m_player)
        m_player->audioRelease(id);
}

void TabAudioPlayer::onAudioDeviceChanged() {
    if (!m_soundfile || !m_player)
        return;
    const int was = state();
    const SoundFile file = *m_soundfile;
    m_player->audioRelease(file.m_soundid);
    m_player->audioCreate(file.m_fullFilename, file.m_soundid, this, was == 2);
}

void TabAudioPlayer::onAudioPlayStarted(int id) {
    if (isLoaded(id) && changed)
        changed();
}

void TabAudioPlayer::onAudioPlayPaused(int id) {
    if (isLoaded(id) && changed)
        changed();
}

void TabAudioPlayer::onAudioPlayStopped(int id) {
    if (!isLoaded(id))
        return;
    m_soundfile.reset();
    if (changed)
        changed();
}
