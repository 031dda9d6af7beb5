#include "stack/media/AudioDevice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "stack/media/WavPorts.h"

namespace qp::stack::media {

int AudioDeviceFactory::defaultCapture() const {
    for (unsigned i = 0; i < devCount(); ++i) {
        AudioDeviceInfo info;
        if (devInfo(i, &info) == kOk && info.inputCount > 0) {
            return int(i);
        }
    }
    return -1;
}

int AudioDeviceFactory::defaultPlayback() const {
    for (unsigned i = 0; i < devCount(); ++i) {
        AudioDeviceInfo info;
        if (devInfo(i, &info) == kOk && info.outputCount > 0) {
            return int(i);
        }
    }
    return -1;
}

// ---- registry
// ----------------------------------------------------------------------------------------------

AudioDeviceRegistry& AudioDeviceRegistry::instance() {
    static AudioDeviceRegistry registry;
    return registry;
}

Status AudioDeviceRegistry::registerFactory(std::shared_ptr<AudioDeviceFactory> factory) {
    if (!factory) {
        return kEInvalidArg;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (std::find(m_factories.begin(), m_factories.end(), factory) != m_factories.end()) {
        return kEInvalidOp;
    }
    factory->setChangeCallback([this] {
        std::function<void()> cb;
        {
            std::lock_guard<std::recursive_mutex> l(m_mutex);
            cb = m_changeCb;
        }
        if (cb) {
            cb();
        }
    });
    m_factories.push_back(std::move(factory));
    return kOk;
}

// A factory's change callback is taken away outside the lock: that waits for a notification under way,
// and the notification takes the lock to read m_changeCb.
Status AudioDeviceRegistry::unregisterFactory(AudioDeviceFactory* factory) {
    std::shared_ptr<AudioDeviceFactory> gone;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = std::find_if(m_factories.begin(), m_factories.end(),
                               [&](const auto& f) { return f.get() == factory; });
        if (it == m_factories.end()) {
            return kENotFound;
        }
        gone = std::move(*it);
        m_factories.erase(it);
    }
    gone->setChangeCallback(nullptr);
    return kOk;
}

void AudioDeviceRegistry::clear() {
    std::vector<std::shared_ptr<AudioDeviceFactory>> gone;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        gone.swap(m_factories);
    }
    for (auto& f : gone) {
        f->setChangeCallback(nullptr);
    }
}

void AudioDeviceRegistry::setChangeCallback(std::function<void()> cb) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_changeCb = std::move(cb);
}

Status AudioDeviceRegistry::refresh() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Status result = kOk;
    for (auto& f : m_factories) {
        if (Status st = f->refresh(); st != kOk) {
            result = st;
        }
    }
    return result;
}

unsigned AudioDeviceRegistry::devCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unsigned n = 0;
    for (const auto& f : m_factories) {
        n += f->devCount();
    }
    return n;
}

bool AudioDeviceRegistry::locate(int global, AudioDeviceFactory** f, int* local) const {
    if (global < 0) {
        return false;
    }
    int left = global;
    for (const auto& fac : m_factories) {
        const int n = int(fac->devCount());
        if (left < n) {
            *f = fac.get();
            *local = left;
            return true;
        }
        left -= n;
    }
    return false;
}

Status AudioDeviceRegistry::devInfo(int index, AudioDeviceInfo* info) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int global = index;
    if (index < 0) {
        if (Status st =
                lookup(index, index == kDefaultCaptureDev ? AudioDir::Capture : AudioDir::Playback, &global);
            st != kOk) {
            return st;
        }
    }
    AudioDeviceFactory* f = nullptr;
    int local = 0;
    if (info == nullptr || !locate(global, &f, &local)) {
        return kEAudioInvalidDevice;
    }
    return f->devInfo(unsigned(local), info);
}

Status AudioDeviceRegistry::lookup(int index, AudioDir dir, int* global) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= 0) {
        if (unsigned(index) >= devCount()) {
            return kEAudioInvalidDevice;
        }
        *global = index;
        return kOk;
    }
    if (index != kDefaultCaptureDev && index != kDefaultPlaybackDev) {
        return kEAudioInvalidDevice;
    }
    int base = 0;
    for (const auto& f : m_factories) {
        const int local = dir == AudioDir::Capture ? f->defaultCapture() : f->defaultPlayback();
        if (local >= 0) {
            *global = base + local;
            return kOk;
        }
        base += int(f->devCount());
    }
    return kEAudioInvalidDevice;
}

Status AudioDeviceRegistry::createStream(const AudioStreamParam& param, CaptureCallback cap,
                                         PlaybackCallback play, std::unique_ptr<AudioDevStream>* out) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (out == nullptr) {
        return kEInvalidArg;
    }
    const bool wantCap = param.dir != AudioDir::Playback;
    const bool wantPlay = param.dir != AudioDir::Capture;
    if ((wantCap && param.captureDev == kNoDevice) || (wantPlay && param.playbackDev == kNoDevice)) {
        return kEAudioInit;
    }
    int capG = -1, playG = -1;
    if (wantCap && lookup(param.captureDev, AudioDir::Capture, &capG) != kOk) {
        return kEAudioInvalidDevice;
    }
    if (wantPlay && lookup(param.playbackDev, AudioDir::Playback, &playG) != kOk) {
        return kEAudioInvalidDevice;
    }
    AudioDeviceFactory *fc = nullptr, *fp = nullptr;
    int lc = -1, lp = -1;
    if (wantCap) {
        locate(capG, &fc, &lc);
    }
    if (wantPlay) {
        locate(playG, &fp, &lp);
    }
    if (wantCap && wantPlay && fc != fp) {
        return kEAudioInvalidDevice;  // one stream cannot span two backends
    }
    AudioStreamParam local = param;
    local.captureDev = lc;
    local.playbackDev = lp;
    return (fc != nullptr ? fc : fp)->createStream(local, std::move(cap), std::move(play), out);
}

// ---- clocked streams
// ---------------------------------------------------------------------------------------

struct ClockedAudioStream::Thread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool quit = false;
};

ClockedAudioStream::ClockedAudioStream(const AudioStreamParam& param, CaptureCallback cap,
                                       PlaybackCallback play, bool manual)
    : m_param(param), m_cap(std::move(cap)), m_play(std::move(play)), m_manual(manual) {
    m_buf.resize(param.samplesPerFrame * std::max(1u, param.channelCount));
}

ClockedAudioStream::~ClockedAudioStream() {
    stop();
    if (m_onDestroy) {
        m_onDestroy();
    }
}

Status ClockedAudioStream::start() {
    if (m_running.exchange(true)) {
        return kOk;
    }
    if (!m_manual) {
        m_thread = std::make_unique<Thread>();
        m_thread->thread = std::thread([this] {
            const unsigned frames = m_framesPerWake;
            const auto period = std::chrono::microseconds(uint64_t(m_param.samplesPerFrame) * frames *
                                                          1000000 / std::max(1u, m_param.clockRate));
            auto next = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(m_thread->mutex);
            while (!m_thread->quit) {
                lock.unlock();
                pump(frames);
                lock.lock();
                next += period;
                m_thread->cv.wait_until(lock, next, [this] { return m_thread->quit; });
            }
        });
    }
    return kOk;
}

Status ClockedAudioStream::stop() {
    if (!m_running.exchange(false)) {
        return kOk;
    }
    if (m_thread) {
        {
            std::lock_guard<std::mutex> lock(m_thread->mutex);
            m_thread->quit = true;
        }
        m_thread->cv.notify_all();
        m_thread->thread.join();
        m_thread.reset();
    }
    return kOk;
}

void ClockedAudioStream::fillCapture(int16_t* samples, unsigned count) {
    std::memset(samples, 0, count * sizeof(int16_t));
}

void ClockedAudioStream::takePlayback(const int16_t*, unsigned) {}

void ClockedAudioStream::pump(unsigned frames) {
    std::lock_guard<std::mutex> lock(m_pumpMutex);
    const unsigned n = unsigned(m_buf.size());
    for (unsigned i = 0; i < frames && m_running; ++i) {
        if (m_param.dir != AudioDir::Playback && m_cap) {
            fillCapture(m_buf.data(), n);
            m_cap(m_buf.data(), n);
        }
        if (m_param.dir != AudioDir::Capture && m_play) {
            m_play(m_buf.data(), n);
            takePlayback(m_buf.data(), n);
        }
    }
}

// ---- null device
// -------------------------------------------------------------------------------------------

Status NullAudioFactory::devInfo(unsigned index, AudioDeviceInfo* info) const {
    if (index != 0 || info == nullptr) {
        return kEAudioInvalidDevice;
    }
    *info = AudioDeviceInfo{"Null Audio", 1, 1, 44100, "null", "null-audio"};
    return kOk;
}

Status NullAudioFactory::createStream(const AudioStreamParam& param, CaptureCallback cap,
                                      PlaybackCallback play, std::unique_ptr<AudioDevStream>* out) {
    if (out == nullptr || param.samplesPerFrame == 0 || param.clockRate == 0) {
        return kEInvalidArg;
    }
    auto s = std::make_unique<ClockedAudioStream>(param, std::move(cap), std::move(play), m_manual);
    // Nobody hears this device: frames run in 20 ms batches, a packet's worth, so its clock wakes as often as
    // the calls send.
    const unsigned frameMs = unsigned(uint64_t(param.samplesPerFrame) * 1000 / param.clockRate);
    s->setFramesPerWake(frameMs > 0 ? 20 / frameMs : 1);
    ClockedAudioStream* raw = s.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams->push_back(raw);
    }
    std::weak_ptr<std::vector<ClockedAudioStream*>> list = m_streams;
    s->setDestroyCallback([this, list, raw] {
        if (auto l = list.lock()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            l->erase(std::remove(l->begin(), l->end(), raw), l->end());
        }
    });
    *out = std::move(s);
    return kOk;
}

std::vector<ClockedAudioStream*> NullAudioFactory::streams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return *m_streams;
}

// ---- WAV-file device
// ---------------------------------------------------------------------------------------

namespace {

class WavFileStream : public ClockedAudioStream {
public:
    WavFileStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play, bool manual,
                  std::shared_ptr<WavPlayerPort> in, std::shared_ptr<WavWriterPort> out)
        : ClockedAudioStream(param, std::move(cap), std::move(play), manual),
          m_in(std::move(in)),
          m_out(std::move(out)) {}
    ~WavFileStream() override {
        stop();
        if (m_out) {
            m_out->close();
        }
    }

protected:
    void fillCapture(int16_t* samples, unsigned count) override {
        if (!m_in || !m_in->getFrame(samples, count)) {
            std::memset(samples, 0, count * sizeof(int16_t));
        }
    }
    void takePlayback(const int16_t* samples, unsigned count) override {
        if (m_out) {
            m_out->putFrame(samples, count);
        }
    }

private:
    std::shared_ptr<WavPlayerPort> m_in;
    std::shared_ptr<WavWriterPort> m_out;
};

}  // namespace

WavFileAudioFactory::WavFileAudioFactory(std::string capturePath, std::string playbackPath, bool manualClock)
    : m_capturePath(std::move(capturePath)), m_playbackPath(std::move(playbackPath)), m_manual(manualClock) {}

Status WavFileAudioFactory::devInfo(unsigned index, AudioDeviceInfo* info) const {
    if (index != 0 || info == nullptr) {
        return kEAudioInvalidDevice;
    }
    *info = AudioDeviceInfo{"WAV file",
                            m_capturePath.empty() ? 0u : 1u,
                            m_playbackPath.empty() ? 0u : 1u,
                            44100,
                            "wavfile",
                            ("wav:" + m_capturePath + "|" + m_playbackPath).substr(0, kMaxDeviceUidLength)};
    return kOk;
}

Status WavFileAudioFactory::createStream(const AudioStreamParam& param, CaptureCallback cap,
                                         PlaybackCallback play, std::unique_ptr<AudioDevStream>* out) {
    if (out == nullptr || param.samplesPerFrame == 0 || param.clockRate == 0) {
        return kEInvalidArg;
    }
    std::shared_ptr<WavPlayerPort> in;
    std::shared_ptr<WavWriterPort> writer;
    if (param.dir != AudioDir::Playback) {
        if (m_capturePath.empty()) {
            return kEAudioInvalidDevice;
        }
        if (Status st = WavPlayerPort::create(m_capturePath, false, param.samplesPerFrame, &in); st != kOk) {
            return st;
        }
        if (in->clockRate() != param.clockRate) {
            return kECodecUnsupported;
        }
    }
    if (param.dir != AudioDir::Capture) {
        if (m_playbackPath.empty()) {
            return kEAudioInvalidDevice;
        }
        if (Status st =
                WavWriterPort::create(m_playbackPath, param.clockRate, param.samplesPerFrame, &writer);
            st != kOk) {
            return st;
        }
    }
    *out = std::make_unique<WavFileStream>(param, std::move(cap), std::move(play), m_manual, std::move(in),
                                           std::move(writer));
    return kOk;
}

}  // namespace qp::stack::media
