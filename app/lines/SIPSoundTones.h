// The application's own sounds: touch tones, dial, opener (a silent loop while touch tones mute the
// microphones), calling, busy (three plays), tweet (one play, never over the ring tone), ring, intercom (with
// an action when it ends by itself), chat sound, the file player of voicemails and recordings, and the
// pausing of other music during calls. Players come from a factory and are rebuilt as a whole when the
// devices change, keeping what sounded. Main thread only.
#pragma once

#include <QPointer>
#include <array>
#include <functional>
#include <memory>

#include "app/lines/SIPSoundManager.h"
#include "app/platform/ITonePlayer.h"

class SIPSoundTones : public ISoundTonesStop {
public:
    SIPSoundTones(ITonePlayerFactory& factory, IMusicPlayers* music = nullptr);
    ~SIPSoundTones() override;

    // Called before each touch tone (the line manager's touch-tone mute).
    void setTouchtoneHook(std::function<void()> hook) { m_touchtoneHook = std::move(hook); }

    // Rebuilds every player, the chat sound (`chatSound`, empty: none) too.
    void updateDevicesForPlayers(const QString& speakerUid, const QString& ringingUid,
                                 const QString& chatSound);
    void updateDevicesForNotifications(const QString& chatSound);

    void playTouchtone(int index);  // 0-9, 10 "*", 11 "#"
    void openerPlay();
    void openerStop();
    void dialtoneStart();
    void dialtoneStop() override;
    void callingStart();
    void callingStop();
    void busyStart();
    void busyStop();
    void ringingStart();
    void ringingStop() override;
    bool isRinging() const;
    void tweetStart();
    // `action` runs when the intercom tone has played to its end, not when it was stopped.
    void intercomStart(std::function<void()> action);
    void intercomStop();
    void incomingChat();

    void stopITunes();
    void startITunes();

    int createSoundId() { return m_audioSeed++; }
    void audioCreate(const QString& path, int soundId, AudioPlayerDelegate* delegate, bool play);
    void audioPlay(int soundId);
    void audioPause(int soundId);
    void audioStop(int soundId);
    int audioGetState(int soundId) const;  // 0 not this id, 1 loaded, 2 playing, 3 paused
    void audioRelease(int soundId);
    void audioRelease();

private:
    class Counted;
    class Intercom;
    class FilePlayer;

    std::unique_ptr<ITonePlayer> make(const char* name, const QString& uid, bool loops);

    ITonePlayerFactory& m_factory;
    IMusicPlayers* m_music;
    std::function<void()> m_touchtoneHook;
    QString m_speakerUid, m_ringingUid, m_chatName;
    std::array<std::unique_ptr<ITonePlayer>, 12> m_touch;
    std::unique_ptr<ITonePlayer> m_dial, m_opener, m_calling, m_ring, m_chat;
    std::unique_ptr<Counted> m_tweet, m_busy;
    std::unique_ptr<Intercom> m_intercom;
    std::unique_ptr<FilePlayer> m_file;
    int m_currentSoundId = -1;
    int m_audioSeed = 0;
    bool m_musicPaused = false;
};
