// Plays a 16-bit PCM WAV file on a PulseAudio sink from a thread of its own, with looping, volume and pause;
// the end of a play is posted to the main loop. The player factory finds the application's sounds under
// <resources>/sounds. Main thread for every operation; without a sound server a play fails quietly.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/platform/ITonePlayer.h"

class PulseTonePlayer : public ITonePlayer {
public:
    // nullptr when the file is not a PCM WAV of 16-bit samples.
    static std::unique_ptr<PulseTonePlayer> fromFile(const QString& path, const QString& deviceUid);
    ~PulseTonePlayer() override;

    bool play() override;
    void stop() override;
    bool pause() override;
    bool resume() override;
    bool isPlaying() const override { return m_playing; }
    void setLoops(bool loops) override { m_loops = loops; }
    void setVolume(double volume) override { m_volume = volume; }
    void setFinished(std::function<void()> finished) override { m_finished = std::move(finished); }

    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    size_t frames() const { return m_samples.size() / size_t(m_channels); }
    size_t samples() const { return m_samples.size(); }

private:
    PulseTonePlayer() = default;
    void start();
    // Stops the thread; keeps the position.
    void halt();
    void run(uint64_t generation);

    std::vector<int16_t> m_samples;
    int m_rate = 8000;
    int m_channels = 1;
    QString m_device;
    std::atomic<bool> m_loops{false};
    std::atomic<double> m_volume{1.0};
    std::function<void()> m_finished;

    std::thread m_thread;
    std::atomic<bool> m_stopFlag{false};
    std::atomic<size_t> m_position{0};
    bool m_playing = false;
    bool m_paused = false;
    // Bumped at each start and stop: a natural end posted by an older play is ignored.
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
};
