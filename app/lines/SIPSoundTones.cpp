/*
 * Plays the application's sounds through players bound to a device when they are created, which is
 * why a device change replaces them instead of redirecting them. updateDevicesForPlayers builds
 * the set and has to run before any tone can sound; until then, or when a sound is missing, the
 * pointers are null and the start and stop methods do nothing. Small wrapper classes add what a
 * bare player lacks: a number of plays, an action at the end, or progress reports to a delegate.
 * Voicemail and recording files use a separate player addressed by sound id.
 */
#include "app/lines/SIPSoundTones.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"

// A sound played a fixed number of times (the tweet once, the busy tone three times).
class SIPSoundTones::Counted {
public:
    // A count of zero or less is taken as one play. The handler captures this, which holds because
    // the wrapper owns the player and lives on the heap at a fixed address.
    Counted(std::unique_ptr<ITonePlayer> player, int plays)
        : m_player(std::move(player)), m_plays(plays > 0 ? plays : 1), m_left(m_plays) {
        m_player->setFinished([this] { onFinished(); });
    }
    void play() {
        m_manualStop = false;
        m_left = m_plays;
        m_player->play();
    }
    // The flag is raised before the player stops, so that if stopping reports a finish, onFinished
    // does not start the sound again.
    void stop() {
        m_manualStop = true;
        m_player->stop();
    }
    bool isPlaying() const { return m_player->isPlaying(); }

private:
    // With three plays, the first two finishes leave 2 and 1 and start the sound again; the third
    // leaves 0, restores the count to 3 and ends.
    void onFinished() {
        --m_left;
        if (m_manualStop || m_left <= 0) {
            m_left = m_plays;
            return;
        }
        m_player->play();
    }
    std::unique_ptr<ITonePlayer> m_player;
    int m_plays;
    int m_left;
    bool m_manualStop = false;
};

// The intercom tone: its action runs when the tone ends by itself.
class SIPSoundTones::Intercom {
public:
    explicit Intercom(std::unique_ptr<ITonePlayer> player) : m_player(std::move(player)) {
        m_player->setFinished([this] {
            // Taking the action out first makes it run at most once. It is posted instead of
            // called here, so it may stop or rebuild the intercom player without doing so inside
            // that player's own callback.
            std::function<void()> action = std::exchange(m_action, nullptr);
            if (action)
                MainLoop::instance().post(action);
        });
    }
    // stop() clears the previous action, so the new one must be stored after it. The argument is
    // taken by value, which keeps it intact even if it was copied from m_action.
    void restart(std::function<void()> action) {
        stop();
        m_action = std::move(action);
        m_player->play();
    }
    void stop() {
        // Cleared before the player stops, so a finish reported by the stop finds nothing to run.
        m_action = nullptr;
        m_player->stop();
    }
    bool isPlaying() const { return m_player->isPlaying(); }
    const std::function<void()>& action() const { return m_action; }

private:
    std::unique_ptr<ITonePlayer> m_player;
    std::function<void()> m_action;
};

// A voicemail or recording file with its sound id and the delegate told of its progress.
class SIPSoundTones::FilePlayer {
public:
    FilePlayer(std::unique_ptr<ITonePlayer> player, int id, AudioPlayerDelegate* delegate)
        : m_player(std::move(player)), m_id(id), m_delegate(delegate) {
        // The flags are cleared before the delegate is told, so a delegate that asks for the state
        // gets 1, loaded.
        m_player->setFinished([this] {
            m_playing = m_paused = false;
            if (m_delegate)
                m_delegate->onAudioPlayStopped(m_id);
        });
    }
    int state(int id) const {
        if (id != m_id)
            return 0;
        // m_playing stays true during a pause, so the paused flag has to be tested first.
        return m_paused ? 3 : (m_playing ? 2 : 1);
    }
    bool play() {
        // A paused file goes on from where it was; otherwise it starts anew. The flags change, and
        // the delegate hears of it, only when the player accepts.
        const bool ok = m_paused ? m_player->resume() : m_player->play();
        if (ok) {
            m_playing = true;
            m_paused = false;
            if (m_delegate)
                m_delegate->onAudioPlayStarted(m_id);
        }
        return ok;
    }
    bool pause() {
        if (!m_playing)
            return false;
        m_paused = m_player->pause();
        if (m_paused && m_delegate)
            m_delegate->onAudioPlayPaused(m_id);
        return m_paused;
    }
    void stop() { m_player->stop(); }
    void forgetDelegate() { m_delegate = nullptr; }

private:
    std::unique_ptr<ITonePlayer> m_player;
    int m_id;
    AudioPlayerDelegate* m_delegate;
    bool m_playing = false;
    bool m_paused = false;
};

SIPSoundTones::SIPSoundTones(ITonePlayerFactory& factory, IMusicPlayers* music)
    : m_factory(factory), m_music(music) {}

// The delegate is not owned, so it is dropped before the members go and cannot be called while the
// file player is torn down.
SIPSoundTones::~SIPSoundTones() {
    if (m_file)
        m_file->forgetDelegate();
}

// Returns null, with a log line, when the factory has no such sound; callers have to allow for
// that.
std::unique_ptr<ITonePlayer> SIPSoundTones::make(const char* name, const QString& uid, bool loops) {
    std::unique_ptr<ITonePlayer> p = m_factory.createResource(QString::fromLatin1(name), uid);
    if (!p) {
        corelog::write(QStringLiteral("SND: missing sound [%1]").arg(QLatin1String(name)));
        return nullptr;
    }
    p->setLoops(loops);
    return p;
}

// Works in a fixed order: note what is playing, stop it, replace the players, then start the same
// sounds from their beginning. A busy tone thus gets its full three plays again. Touch tones are
// stopped and not resumed, and the file player is left as it is.
void SIPSoundTones::updateDevicesForPlayers(const QString& speakerUid, const QString& ringingUid,
                                            const QString& chatSound) {
    m_speakerUid = speakerUid;
    m_ringingUid = ringingUid;
    for (auto& t : m_touch) {
        if (t)
            t->stop();
    }
    auto playing = [](const auto& p) { return p && p->isPlaying(); };
    const bool dial = playing(m_dial), opener = playing(m_opener), calling = playing(m_calling);
    const bool tweet = playing(m_tweet), busy = playing(m_busy), intercom = playing(m_intercom);
    const bool ring = playing(m_ring);
    // An intercom call is still answered when its tone moves to the new device.
    const std::function<void()> intercomAction = intercom ? m_intercom->action() : nullptr;
    for (ITonePlayer* p : {m_dial.get(), m_opener.get(), m_calling.get(), m_ring.get()}) {
        if (p)
            p->stop();
    }
    if (m_tweet)
        m_tweet->stop();
    if (m_busy)
        m_busy->stop();
    if (m_intercom)
        m_intercom->stop();

    static const char* keys[12] = {"dtmf-0", "dtmf-1", "dtmf-2", "dtmf-3", "dtmf-4",    "dtmf-5",
                                   "dtmf-6", "dtmf-7", "dtmf-8", "dtmf-9", "dtmf-star", "dtmf-hash"};
    // The order of the names is the index that playTouchtone takes.
    for (int i = 0; i < 12; ++i)
        m_touch[i] = make(keys[i], speakerUid, false);
    m_dial = make("dialtone", speakerUid, true);
    m_opener = make("silence", speakerUid, true);
    if (m_opener)
        m_opener->setVolume(0.0);
    m_calling = make("alerting", speakerUid, true);
    auto tw = make("tweeting", speakerUid, false);
    m_tweet = tw ? std::make_unique<Counted>(std::move(tw), 1) : nullptr;
    auto bz = make("busy", speakerUid, false);
    m_busy = bz ? std::make_unique<Counted>(std::move(bz), 3) : nullptr;
    auto ic = make("intercom", ringingUid, false);
    m_intercom = ic ? std::make_unique<Intercom>(std::move(ic)) : nullptr;
    m_ring = make("ringtone", ringingUid, true);

    // What sounded keeps sounding on the new devices.
    if (dial && m_dial)
        m_dial->play();
    if (opener && m_opener)
        m_opener->play();
    if (calling && m_calling)
        m_calling->play();
    if (tweet && m_tweet)
        m_tweet->play();
    if (busy && m_busy)
        m_busy->play();
    if (intercom && m_intercom)
        m_intercom->restart(intercomAction);
    if (ring && m_ring)
        m_ring->play();
    updateDevicesForNotifications(chatSound);
}

// Uses the ringing device stored by updateDevicesForPlayers, which therefore sets it before
// calling here. With an empty name the old player is dropped and none is made, so incomingChat
// stays silent.
void SIPSoundTones::updateDevicesForNotifications(const QString& chatSound) {
    m_chatName = chatSound;
    bool wasPlaying = false;
    if (m_chat) {
        wasPlaying = m_chat->isPlaying();
        m_chat->stop();
        m_chat.reset();
    }
    if (chatSound.isEmpty())
        return;
    m_chat = m_factory.createResource(chatSound, m_ringingUid);
    if (!m_chat)
        return;
    m_chat->setLoops(false);
    if (wasPlaying)
        m_chat->play();
}

// The hook runs first, even for an index out of range or a tone that is missing. Stopping before
// playing lets the same key pressed twice quickly sound from the start again.
void SIPSoundTones::playTouchtone(int index) {
    if (m_touchtoneHook)
        m_touchtoneHook();
    if (index < 0 || index > 11 || !m_touch[index])
        return;
    m_touch[index]->stop();
    m_touch[index]->play();
}

namespace {

// A loop already playing is left alone, so repeated start calls do not make it jump back to its
// beginning.
void startLoop(const std::unique_ptr<ITonePlayer>& p) {
    if (p && !p->isPlaying())
        p->play();
}

void stopPlayer(const std::unique_ptr<ITonePlayer>& p) {
    if (p)
        p->stop();
}

}  // namespace

void SIPSoundTones::openerPlay() {
    startLoop(m_opener);
}

void SIPSoundTones::openerStop() {
    stopPlayer(m_opener);
}

void SIPSoundTones::dialtoneStart() {
    startLoop(m_dial);
}

void SIPSoundTones::dialtoneStop() {
    stopPlayer(m_dial);
}

void SIPSoundTones::callingStart() {
    startLoop(m_calling);
}

void SIPSoundTones::callingStop() {
    stopPlayer(m_calling);
}

// A second call while the tone sounds neither restarts it nor refills its count of plays.
void SIPSoundTones::busyStart() {
    if (m_busy && !m_busy->isPlaying())
        m_busy->play();
}

void SIPSoundTones::busyStop() {
    if (m_busy)
        m_busy->stop();
}

void SIPSoundTones::ringingStart() {
    startLoop(m_ring);
}

void SIPSoundTones::ringingStop() {
    stopPlayer(m_ring);
}

bool SIPSoundTones::isRinging() const {
    return m_ring && m_ring->isPlaying();
}

void SIPSoundTones::tweetStart() {
    if (isRinging() || !m_tweet)
        return;
    m_tweet->stop();
    m_tweet->play();
}

// An intercom tone still playing is cut short and its action dropped without running.
void SIPSoundTones::intercomStart(std::function<void()> action) {
    if (m_intercom)
        m_intercom->restart(std::move(action));
}

void SIPSoundTones::intercomStop() {
    if (m_intercom)
        m_intercom->stop();
}

void SIPSoundTones::incomingChat() {
    if (!m_chat)
        return;
    m_chat->stop();
    m_chat->play();
}

// The flag is raised only when something was really paused and is not lowered by a later call that
// pauses nothing, so startITunes resumes just the music stopped here, and once.
void SIPSoundTones::stopITunes() {
    if (m_music && m_music->pausePlaying())
        m_musicPaused = true;
}

void SIPSoundTones::startITunes() {
    if (!m_musicPaused)
        return;
    m_musicPaused = false;
    if (m_music)
        m_music->resumePaused();
}

// The previous file is released first, so one file is loaded at a time. If the new one cannot be
// opened, the current id stays -1 and audioGetState gives 0 for the requested sound. The id is set
// before audioPlay, which ignores any other.
void SIPSoundTones::audioCreate(const QString& path, int soundId, AudioPlayerDelegate* delegate, bool play) {
    audioRelease();
    std::unique_ptr<ITonePlayer> p = m_factory.createFile(path, m_speakerUid);
    if (!p)
        return;
    m_file = std::make_unique<FilePlayer>(std::move(p), soundId, delegate);
    m_currentSoundId = soundId;
    if (play)
        audioPlay(soundId);
}

// Calls with an id other than the loaded one are ignored, so a view still holding an older sound
// cannot disturb the current one. Pause and stop follow the same rule.
void SIPSoundTones::audioPlay(int soundId) {
    if (m_file && soundId == m_currentSoundId)
        m_file->play();
}

void SIPSoundTones::audioPause(int soundId) {
    if (m_file && soundId == m_currentSoundId)
        m_file->pause();
}

void SIPSoundTones::audioStop(int soundId) {
    if (m_file && soundId == m_currentSoundId)
        m_file->stop();
}

int SIPSoundTones::audioGetState(int soundId) const {
    return m_file ? m_file->state(soundId) : 0;
}

void SIPSoundTones::audioRelease(int soundId) {
    if (soundId == m_currentSoundId)
        audioRelease();
}

// Resets the id to -1, which createSoundId does not hand out at the start, as its ids count up
// from 0.
void SIPSoundTones::audioRelease() {
    if (m_file) {
        m_file->stop();
        m_file.reset();
    }
    m_currentSoundId = -1;
}
