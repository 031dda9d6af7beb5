// Audio device layer: factories (PulseAudio, null, WAV file) registered with one registry that numbers their
// devices globally. -1 is the default capture device, -2 the default playback device, -3 "no device".
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/media/MediaStatus.h"

namespace qp::stack::media {

inline constexpr int kDefaultCaptureDev = -1;
inline constexpr int kDefaultPlaybackDev = -2;
inline constexpr int kNoDevice = -3;
inline constexpr size_t kMaxDeviceUidLength = 255;

struct AudioDeviceInfo {
    std::string name;
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    unsigned defaultSamplesPerSec = 0;
    std::string driver;
    std::string uid;  // stable, at most kMaxDeviceUidLength characters
};

enum class AudioDir { Capture = 1, Playback = 2, CapturePlayback = 3 };

struct AudioStreamParam {
    AudioDir dir = AudioDir::CapturePlayback;
    int captureDev = kDefaultCaptureDev;  // factory-local index inside a factory, global in the registry
    int playbackDev = kDefaultPlaybackDev;
    unsigned clockRate = 44100;
    unsigned channelCount = 1;
    unsigned samplesPerFrame = 882;  // 20 ms
    unsigned bitsPerSample = 16;
    unsigned ecTailMs = 0;  // echo canceller tail; 0 = off
};

// Capture delivers and playback requests exactly samplesPerFrame samples per call, on a device thread.
using CaptureCallback = std::function<void(const int16_t* samples, unsigned count)>;
using PlaybackCallback = std::function<void(int16_t* samples, unsigned count)>;

class AudioDevStream {
public:
    virtual ~AudioDevStream() = default;
    virtual Status start() = 0;
    virtual Status stop() = 0;
    virtual const AudioStreamParam& param() const = 0;
    virtual Status getOutputVolume(unsigned*) const { return kEAudioInvalidCap; }
    virtual Status setOutputVolume(unsigned) { return kEAudioInvalidCap; }
    // The callbacks come from a clock of the stream's own that keeps real time (not from a sound server's
    // requests, which can stall): nothing needs to watch them for lateness.
    virtual bool keepsOwnTime() const { return false; }
};

class AudioDeviceFactory {
public:
    virtual ~AudioDeviceFactory() = default;
    virtual const char* name() const = 0;
    virtual Status refresh() = 0;
    virtual unsigned devCount() const = 0;
    virtual Status devInfo(unsigned index, AudioDeviceInfo* info) const = 0;
    // Factory-local index of the default devices; -1 when the factory has none.
    virtual int defaultCapture() const;
    virtual int defaultPlayback() const;
    // captureDev/playbackDev in param are factory-local indexes here.
    virtual Status createStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                                std::unique_ptr<AudioDevStream>* out) = 0;
    // Called (on any thread) when the set of devices or the defaults change.
    virtual void setChangeCallback(std::function<void()>) {}
};

class AudioDeviceRegistry {
public:
    static AudioDeviceRegistry& instance();
    AudioDeviceRegistry() = default;
    ~AudioDeviceRegistry() { clear(); }
    AudioDeviceRegistry(const AudioDeviceRegistry&) = delete;
    AudioDeviceRegistry& operator=(const AudioDeviceRegistry&) = delete;

    Status registerFactory(std::shared_ptr<AudioDeviceFactory> factory);
    Status unregisterFactory(AudioDeviceFactory* factory);
    void clear();

    Status refresh();
    unsigned devCount() const;
    Status devInfo(int index, AudioDeviceInfo* info) const;
    // Resolves -1/-2 to a global index; kEAudioInvalidDevice when there is no such device.
    Status lookup(int index, AudioDir dir, int* global) const;
    Status createStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                        std::unique_ptr<AudioDevStream>* out) const;
    void setChangeCallback(std::function<void()> cb);

private:
    bool locate(int global, AudioDeviceFactory** f, int* local) const;

    mutable std::recursive_mutex m_mutex;
    std::vector<std::shared_ptr<AudioDeviceFactory>> m_factories;
    // Its own lock, taken last: a factory's notification reads it on the factory's thread while holding that
    // thread's own lock, which refresh() may take under m_mutex.
    mutable std::mutex m_changeCbMutex;
    std::function<void()> m_changeCb;
};

// Null device (one device, in and out) and WAV-file device. Both run on a hand-driven clock (pump) when
// manual, otherwise on a thread that keeps real time (at a low real-time priority where the system allows,
// as it may send the calls' RTP).
class ClockedAudioStream : public AudioDevStream {
public:
    ClockedAudioStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                       bool manual);
    ~ClockedAudioStream() override;
    Status start() override;
    Status stop() override;
    const AudioStreamParam& param() const override { return m_param; }
    bool keepsOwnTime() const override { return !m_manual; }
    // Runs n frames now (manual streams; also allowed while a thread runs, for tests).
    void pump(unsigned frames);
    bool running() const { return m_running; }
    void setDestroyCallback(std::function<void()> cb) { m_onDestroy = std::move(cb); }
    // Frames run per wake of the clock thread (set before start): a clock nobody hears may run a whole
    // packet's worth at once, waking half or a quarter as often.
    void setFramesPerWake(unsigned n) { m_framesPerWake = std::max(1u, n); }

protected:
    virtual void fillCapture(int16_t* samples, unsigned count);
    virtual void takePlayback(const int16_t* samples, unsigned count);

private:
    AudioStreamParam m_param;
    CaptureCallback m_cap;
    PlaybackCallback m_play;
    bool m_manual;
    std::atomic<bool> m_running{false};
    std::mutex m_pumpMutex;
    std::vector<int16_t> m_buf;
    struct Thread;
    std::unique_ptr<Thread> m_thread;
    std::function<void()> m_onDestroy;
    unsigned m_framesPerWake = 1;
};

class NullAudioFactory : public AudioDeviceFactory {
public:
    explicit NullAudioFactory(bool manualClock = false) : m_manual(manualClock) {}
    const char* name() const override { return "null"; }
    Status refresh() override { return kOk; }
    unsigned devCount() const override { return 1; }
    Status devInfo(unsigned index, AudioDeviceInfo* info) const override;
    Status createStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                        std::unique_ptr<AudioDevStream>* out) override;
    // The streams made by this factory, for hand clocking (tests and benchmarks).
    std::vector<ClockedAudioStream*> streams() const;

private:
    bool m_manual;
    mutable std::mutex m_mutex;
    std::shared_ptr<std::vector<ClockedAudioStream*>> m_streams =
        std::make_shared<std::vector<ClockedAudioStream*>>();
};

class WavFileAudioFactory : public AudioDeviceFactory {
public:
    // Capture reads capturePath (16-bit mono at the stream rate, silence after its end); playback writes
    // playbackPath. Either may be empty.
    WavFileAudioFactory(std::string capturePath, std::string playbackPath, bool manualClock = true);
    const char* name() const override { return "wavfile"; }
    Status refresh() override { return kOk; }
    unsigned devCount() const override { return 1; }
    Status devInfo(unsigned index, AudioDeviceInfo* info) const override;
    Status createStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                        std::unique_ptr<AudioDevStream>* out) override;

private:
    std::string m_capturePath, m_playbackPath;
    bool m_manual;
};

// Registers the platform's device factory: PulseAudio's devices while a server answers, the null device
// otherwise, decided again at each refresh (one log line when there is no server at the start). Returns the
// factory registered.
std::shared_ptr<AudioDeviceFactory> registerDefaultAudioFactory(AudioDeviceRegistry& registry);

}  // namespace qp::stack::media
