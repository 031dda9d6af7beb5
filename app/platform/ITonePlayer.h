// A sound player for the application's own sounds, bound to one device. Main thread only. `finished` is
// called once per play on the main thread: from inside stop() when stopped, posted when the sound ran out.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class ITonePlayer {
public:
    virtual ~ITonePlayer() = default;
    virtual bool play() = 0;
    virtual void stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool isPlaying() const = 0;
    virtual void setLoops(bool loops) = 0;
    virtual void setVolume(double volume) = 0;
    virtual void setFinished(std::function<void()> finished) = 0;
};

class ITonePlayerFactory {
public:
    virtual ~ITonePlayerFactory() = default;
    // A player for a sound resource ("dtmf-0", "ringtone", ...) on the device with this UID (empty: the
    // default device); nullptr when the resource is missing.
    virtual std::unique_ptr<ITonePlayer> createResource(const QString& name, const QString& deviceUid) = 0;
    // The same for a file of the user's (voicemail, recordings).
    virtual std::unique_ptr<ITonePlayer> createFile(const QString& path, const QString& deviceUid) = 0;
};

// Other programs' music, paused during calls.
class IMusicPlayers {
public:
    virtual ~IMusicPlayers() = default;
    // Pauses every player that plays; true when one was paused.
    virtual bool pausePlaying() = 0;
    // Resumes the players paused by pausePlaying.
    virtual void resumePaused() = 0;
};

// Told about a file player's progress by its sound id (voicemail and recordings tabs).
class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void onAudioPlayStarted(int) {}
    virtual void onAudioPlayPaused(int) {}
    virtual void onAudioPlayStopped(int) {}
};
