#include "engine/PjsipMediaPlayer.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/MTObjects.h"
#include "engine/EngineLog.h"
#include "engine/IBizCallFactory.h"
#include "engine/StackThread.h"
#include "stack/Worker.h"
#include "stack/media/AudioDevice.h"
#include "stack/media/WavPorts.h"

namespace media = qp::stack::media;

namespace {

constexpr unsigned kClockRate = 8000;
constexpr unsigned kSamplesPerFrame = 160;  // 20 ms

// One playback: the file's port and the device stream that pulls from it.
struct SndData {
    uint64_t handle = 0;
    std::unique_ptr<media::AudioDevStream> stream;
    std::shared_ptr<media::WavPlayerPort> player;
    bool loop = false;

    // Stops the device first, so that nothing pulls from the player once it is gone.
    void Release() {
        if (handle == 0) {
            return;
        }
        handle = 0;
        if (stream) {
            stream->stop();
            stream.reset();
        }
        if (player) {
            player->setEofCallback(nullptr);
            player.reset();
        }
    }
    ~SndData() { Release(); }
};

struct Module {
    MTObjects::CriticalSection cs;
    bool initialised = false;
    std::unordered_map<uint64_t, std::shared_ptr<SndData>> sounds;
    uint64_t nextHandle = 1;
};

Module& module() {
    static Module m;
    return m;
}

void CloseSnd(uint64_t handle) {
    Module& m = module();
    std::shared_ptr<SndData> data;
    {
        MTObjects::SynchLocker<> lock(m.cs);
        auto it = m.sounds.find(handle);
        if (it == m.sounds.end()) {
            return;
        }
        data = std::move(it->second);
        m.sounds.erase(it);
    }
    data->Release();
}

// Under the module lock. The stop always happens later on the worker, never inside a device callback.
void ScheduleStop(uint64_t handle) {
    if (qp::stack::Worker::instance().post([handle] { CloseSnd(handle); }) != qp::stack::PostResult::Ok) {
        VceLog(2, "MediaPlayer", "cannot schedule the stop of playback %llu: the stack is not running",
               static_cast<unsigned long long>(handle));
    }
}

void OnEof(const std::weak_ptr<media::WavPlayerPort>& weakPlayer, uint64_t handle) {
    if (auto player = weakPlayer.lock()) {
        player->setEofCallback(nullptr);  // once per playback
    }
    Module& m = module();
    MTObjects::SynchLocker<> lock(m.cs);
    auto it = m.sounds.find(handle);
    if (it != m.sounds.end() && !it->second->loop) {
        ScheduleStop(handle);
    }
}

}  // namespace

void PjsipMediaPlayer::Init() {
    Module& m = module();
    MTObjects::SynchLocker<> lock(m.cs);
    m.initialised = true;
}

void PjsipMediaPlayer::Destroy() {
    Module& m = module();
    std::unordered_map<uint64_t, std::shared_ptr<SndData>> taken;
    {
        MTObjects::SynchLocker<> lock(m.cs);
        if (!m.initialised) {
            return;
        }
        m.initialised = false;
        taken.swap(m.sounds);
    }
    for (auto& entry : taken) {
        entry.second->Release();
    }
}

uint64_t PjsipMediaPlayer::PlayFileOnDevice(int deviceIndex, const std::string& path, bool loop) {
    if (!RegisterCurThreadInPjsip()) {
        return 0;
    }
    Module& m = module();
    // Declared before the lock: a half-built playback is released after the lock is dropped, since
    // stopping its device waits for a device thread that may be waiting for this lock.
    std::shared_ptr<SndData> data;
    MTObjects::SynchLocker<> lock(m.cs);
    if (!m.initialised) {
        return 0;
    }
    data = std::make_shared<SndData>();
    data->handle = m.nextHandle;
    data->loop = loop;

    if (media::WavPlayerPort::create(path, loop, kSamplesPerFrame, &data->player) != media::kOk) {
        return 0;
    }
    if (data->player->clockRate() != kClockRate) {
        return 0;  // the device stream runs at 8 kHz and does not resample
    }
    media::AudioStreamParam param;
    param.dir = media::AudioDir::Playback;
    param.playbackDev = deviceIndex;
    param.clockRate = kClockRate;
    param.channelCount = 1;
    param.samplesPerFrame = kSamplesPerFrame;
    param.bitsPerSample = 16;
    std::weak_ptr<media::WavPlayerPort> weakPlayer = data->player;
    auto pull = [weakPlayer](int16_t* samples, unsigned count) {
        auto player = weakPlayer.lock();
        if (!player || !player->getFrame(samples, count)) {
            std::fill(samples, samples + count, int16_t(0));
        }
    };
    if (media::AudioDeviceRegistry::instance().createStream(param, nullptr, pull, &data->stream) !=
        media::kOk) {
        return 0;
    }
    const uint64_t handle = data->handle;
    data->player->setEofCallback([weakPlayer, handle] { OnEof(weakPlayer, handle); });
    if (data->stream->start() != media::kOk) {
        return 0;
    }
    m.sounds.emplace(handle, std::move(data));
    ++m.nextHandle;
    return handle;
}

uint64_t PjsipMediaPlayer::PlayFileOnDevice(const char* deviceUid, const std::string& path, bool loop) {
    if (deviceUid == nullptr) {
        return 0;
    }
    int device = media::kDefaultPlaybackDev;
    {
        MTObjects::SynchLocker<> lock(audioDeviceCs);
        auto& registry = media::AudioDeviceRegistry::instance();
        registry.refresh();
        const int count = static_cast<int>(registry.devCount());
        for (int i = 0; i < count; ++i) {
            media::AudioDeviceInfo info;
            if (registry.devInfo(i, &info) == media::kOk && info.outputCount > 0 && info.uid == deviceUid) {
                device = i;
                break;
            }
        }
    }
    return PlayFileOnDevice(device, path, loop);
}

void PjsipMediaPlayer::StopPlaying(uint64_t handle) {
    if (!RegisterCurThreadInPjsip()) {
        return;
    }
    Module& m = module();
    MTObjects::SynchLocker<> lock(m.cs);
    if (handle == 0 || !m.initialised || m.sounds.find(handle) == m.sounds.end()) {
        return;
    }
    ScheduleStop(handle);
}

bool PjsipMediaPlayer::IsPlaying(uint64_t handle) {
    Module& m = module();
    MTObjects::SynchLocker<> lock(m.cs);
    return m.sounds.find(handle) != m.sounds.end();
}
