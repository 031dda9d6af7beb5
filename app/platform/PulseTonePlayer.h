// Plays a 16-bit PCM WAV file on a PulseAudio sink from a thread of its own, with looping, volume and pause;
// the end of a play is posted to the main loop. The player factory finds the application's sounds under
// <resources>/sounds. Main thread for every operation; without a sound server a play fails quietly.
//
// The factory never reads a disk on the main thread: each sound is read and decoded on Qt's thread pool,
// the application's own once (its players on every device share the decoded tone), a user's file (a
// voicemail, a recording) for each player. A player asked to play before its tone is there starts when it
// arrives; one whose file was refused (past caps::kToneFile, unreadable, no WAV we play) plays nothing, ends
// at once as without a sound server, and its file is named in a log line.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/ITonePlayer.h"

// A sound as decoded from its WAV file, never changed after: shared by the players of it.
struct PulseTone {
    std::vector<int16_t> samples;
    int rate = 8000;
    int channels = 1;

    // The tone in the file at `path`, read on the calling thread; nullptr when it is none, `why` telling why
    // ("larger than 67108864 bytes", "not a WAV file").
    static std::shared_ptr<const PulseTone> read(const QString& path, QString* why);
};

// A tone on its way from the pool, then read: main thread only.
struct PulseToneLoad {
    bool done = false;
    std::shared_ptr<const PulseTone> tone;       // once done; null when it was refused
    std::vector<std::function<void()>> waiting;  // told when done

    // Starts reading `path` on the pool; a refusal is logged, naming the file.
    static std::shared_ptr<PulseToneLoad> start(const QString& path);
};

class PulseTonePlayer : public ITonePlayer {
public:
    // Reads on the calling thread: for tests and tools. nullptr when the file is not a PCM WAV of 16-bit
    // samples.
    static std::unique_ptr<PulseTonePlayer> fromFile(const QString& path, const QString& deviceUid);
    // A player of the tone `load` brings, on the device `deviceUid`.
    PulseTonePlayer(std::shared_ptr<PulseToneLoad> load, const QString& deviceUid);
    ~PulseTonePlayer() override;

    bool play() override;
    void stop() override;
    bool pause() override;
    bool resume() override;
    bool isPlaying() const override { return m_playing; }
    void setLoops(bool loops) override { m_loops = loops; }
    void setVolume(double volume) override { m_volume = volume; }
    void setFinished(std::function<void()> finished) override { m_finished = std::move(finished); }

    // The tone is still being read.
    bool loading() const { return m_loading; }
    // The tone played: null while loading or when refused.
    const std::shared_ptr<const PulseTone>& tone() const { return m_tone; }
    int sampleRate() const { return m_tone ? m_tone->rate : 0; }
    int channels() const { return m_tone ? m_tone->channels : 0; }
    size_t frames() const { return m_tone ? m_tone->samples.size() / size_t(m_tone->channels) : 0; }
    size_t samples() const { return m_tone ? m_tone->samples.size() : 0; }

private:
    void arrived(std::shared_ptr<const PulseTone> tone);
    void start();
    // Stops the thread; keeps the position.
    void halt();
    void run(uint64_t generation, std::shared_ptr<const PulseTone> tone);

    std::shared_ptr<const PulseTone> m_tone;
    bool m_loading = false;
    QString m_device;
    std::atomic<bool> m_loops{false};
    std::atomic<double> m_volume{1.0};
    std::function<void()> m_finished;

    std::thread m_thread;
    std::atomic<bool> m_stopFlag{false};
    std::atomic<size_t> m_position{0};
    bool m_playing = false;
    bool m_paused = false;
    // Bumped at each start and stop: a natural end posted by an older play is ignored. Its weak copies also
    // tell a late arrival of the tone that the player is gone.
    std::shared_ptr<std::atomic<uint64_t>> m_generation = std::make_shared<std::atomic<uint64_t>>(0);
};

class PulseTonePlayerFactory : public ITonePlayerFactory {
public:
    // `soundFolder` holds "<name>.wav"; empty: the resources' "sounds" folder.
    explicit PulseTonePlayerFactory(const QString& soundFolder = QString());
    std::unique_ptr<ITonePlayer> createResource(const QString& name, const QString& deviceUid) override;
    std::unique_ptr<ITonePlayer> createFile(const QString& path, const QString& deviceUid) override;

private:
    QString m_folder;
    // The application's sounds by name, read once: the folder does not change while the program runs.
    std::map<QString, std::shared_ptr<PulseToneLoad>> m_tones;
};
