/*
 * Presents the devices of several audio backends as one numbered list, and runs streams that are
 * driven by a timer instead of hardware. The registry turns a global index, or a default-device
 * constant, into a backend and its local index, then lets that backend create the stream. A
 * clocked stream pumps frames through its capture and playback callbacks, either from its own
 * thread or, in manual mode, when pump is called from outside. The null and WAV-file backends
 * build on it, and differ in where captured samples come from and where played ones go.
 */
#include "stack/media/AudioDevice.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

#include "stack/media/DeadlineThread.h"
#include "stack/media/WavPorts.h"

namespace qp::stack::media {

// Picks the lowest index that reports an input; a device whose devInfo fails is skipped. -1 means
// none.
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
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static AudioDeviceRegistry registry;
    return registry;
}

Status AudioDeviceRegistry::registerFactory(std::shared_ptr<AudioDeviceFactory> factory) {
    if (!factory) {
        return kEInvalidArg;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Duplicates are found by pointer, so two separate factories of the same kind can both be
    // registered.
    if (std::find(m_factories.begin(), m_factories.end(), factory) != m_factories.end()) {
        return kEInvalidOp;
    }
    // The factory gets a relay, not the current callback, so one set later through
    // setChangeCallback still reaches factories registered earlier.
    factory->setChangeCallback([this] {
        std::function<void()> cb;
        {
            // The callback is copied under its own mutex and called with that mutex released, so
            // it may itself call setChangeCallback without deadlock.
            std::lock_guard<std::mutex> l(m_changeCbMutex);
            cb = m_changeCb;
        }
        if (cb) {
            cb();
        }
    });
    m_factories.push_back(std::move(factory));
    return kOk;
}

// A factory's change callback is taken away outside the lock: that waits for a notification under way.
Status AudioDeviceRegistry::unregisterFactory(AudioDeviceFactory* factory) {
    std::shared_ptr<AudioDeviceFactory> gone;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = std::find_if(m_factories.begin(), m_factories.end(),
                               [&](const auto& f) { return f.get() == factory; });
        if (it == m_factories.end()) {
            return kENotFound;
        }
        // This reference keeps the factory alive after the erase, until its callback has been
        // removed below.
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
        // The swap empties the registry in one step under the lock; the callbacks are then removed
        // outside it, for the same reason as in unregisterFactory.
        gone.swap(m_factories);
    }
    for (auto& f : gone) {
        f->setChangeCallback(nullptr);
    }
}

void AudioDeviceRegistry::setChangeCallback(std::function<void()> cb) {
    std::lock_guard<std::mutex> lock(m_changeCbMutex);
    m_changeCb = std::move(cb);
}

Status AudioDeviceRegistry::refresh() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Status result = kOk;
    // A failing factory doesn't keep the others from refreshing; the last failure is what gets
    // returned.
    for (auto& f : m_factories) {
        if (Status st = f->refresh(); st != kOk) {
            result = st;
        }
    }
    return result;
}

unsigned AudioDeviceRegistry::devCount() const {
    // The mutex is recursive because lookup calls this while already holding it.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unsigned n = 0;
    for (const auto& f : m_factories) {
        n += f->devCount();
    }
    return n;
}

// Takes no lock itself: callers hold m_mutex, and the raw factory pointer is only sure to stay
// valid while they do. Global indexes follow registration order. With backends of 2 and 3 devices,
// global 3 becomes 3 - 2 = 1, the second device of the second backend. Removing a backend
// therefore shifts the indexes of those after it.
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
    // Negative values other than the two default constants go in as Playback, and lookup then
    // rejects them.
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
    // A real index is only checked against the range; dir isn't compared with what the device can
    // do.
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
    // For either default constant it is dir, not the constant, that decides which default is
    // sought. The first backend that has one wins, and base counts the devices before it: after a
    // backend of 2 devices without an input, local default 1 gives global 3.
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
    // Held until the backend's createStream returns, so no factory can be unregistered between the
    // lookup and its use.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (out == nullptr) {
        return kEInvalidArg;
    }
    // Anything but pure playback captures, and anything but pure capture plays, so a two-way
    // stream sets both flags.
    const bool wantCap = param.dir != AudioDir::Playback;
    const bool wantPlay = param.dir != AudioDir::Capture;
    // Tested before lookup, so a direction that is wanted but switched off reports kEAudioInit and
    // not an invalid device.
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
    // The results of locate aren't checked: lookup has just accepted these indexes under the same
    // lock.
    if (wantCap) {
        locate(capG, &fc, &lc);
    }
    if (wantPlay) {
        locate(playG, &fp, &lp);
    }
    if (wantCap && wantPlay && fc != fp) {
        return kEAudioInvalidDevice;  // one stream cannot span two backends
    }
    // The backend knows only its own numbering, so it gets a copy with local indexes; an unused
    // direction carries -1.
    AudioStreamParam local = param;
    local.captureDev = lc;
    local.playbackDev = lp;
    // With both directions wanted the two pointers are equal by now; with one, the other is null.
    return (fc != nullptr ? fc : fp)->createStream(local, std::move(cap), std::move(play), out);
}

// ---- clocked streams
// ---------------------------------------------------------------------------------------

namespace {

// The clock thread sleeps on a futex with an absolute deadline: one system call per wake. A condition
// variable's timed wait makes a second one (it takes its mutex back as contended, so unlocking it wakes
// nobody through the kernel), a third of what the thread spends in the kernel while it sends a call's RTP.
void sleepUntil(std::atomic<uint32_t>& quit, std::chrono::steady_clock::time_point deadline) {
    // The deadline is split into whole seconds and the rest: 1500000000 ns becomes 1 s and
    // 500000000 ns. Being absolute, it can be reused unchanged when a signal interrupts the wait.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    // FUTEX_WAIT_BITSET measures an absolute time on CLOCK_MONOTONIC, the steady clock's.
    while (syscall(SYS_futex, reinterpret_cast<uint32_t*>(&quit), FUTEX_WAIT_BITSET_PRIVATE, 0u, &ts, nullptr,
                   FUTEX_BITSET_MATCH_ANY) != 0 &&
           errno == EINTR) {
    }
}

// The caller must store a nonzero quit first. The kernel compares quit with 0 before it puts the
// thread to sleep, so a thread that is only about to wait returns at once and the wake isn't lost.
void wakeSleeper(std::atomic<uint32_t>& quit) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&quit), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

// State of one run of the clock thread. It is made anew by each start that needs a thread and
// freed only after the join, as the thread reads quit through it.
struct ClockedAudioStream::Thread {
    std::thread thread;
    std::atomic<uint32_t> quit{0};
    // The futex call works on a plain 32-bit word, so the atomic must have the same size and no
    // hidden lock.
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
};

ClockedAudioStream::ClockedAudioStream(const AudioStreamParam& param, CaptureCallback cap,
                                       PlaybackCallback play, bool manual)
    : m_param(param), m_cap(std::move(cap)), m_play(std::move(play)), m_manual(manual) {
    // Room for one frame of all channels, with a channel count of 0 taken as 1: 160 samples and 2
    // channels give 320. Both directions share this buffer.
    m_buf.resize(param.samplesPerFrame * std::max(1u, param.channelCount));
}

// Any derived part is already gone here, so a class that overrides fillCapture or takePlayback
// must call stop in its own destructor. The destroy callback runs last, when the clock thread has
// ended.
ClockedAudioStream::~ClockedAudioStream() {
    stop();
    if (m_onDestroy) {
        m_onDestroy();
    }
}

Status ClockedAudioStream::start() {
    // The exchange lets only one caller start the clock; a repeated start returns kOk and changes
    // nothing.
    if (m_running.exchange(true)) {
        return kOk;
    }
    if (!m_manual) {
        // Set before the thread is launched, since its loop reads m_thread straight away.
        m_thread = std::make_unique<Thread>();
        m_thread->thread = std::thread([this] {
            raiseMediaClockPriority();
            // Read once per start, so a later setFramesPerWake has no effect on a running clock.
            const unsigned frames = m_framesPerWake;
            // Time covered by one wake: 160 samples at 8000 Hz and 1 frame give 20000
            // microseconds. The 64-bit cast comes first so that the product doesn't wrap.
            const auto period = std::chrono::microseconds(uint64_t(m_param.samplesPerFrame) * frames *
                                                          1000000 / std::max(1u, m_param.clockRate));
            auto next = std::chrono::steady_clock::now();
            while (m_thread->quit.load() == 0) {
                pump(frames);
                // Steps from the previous deadline, not from the current time, so the time spent
                // in pump doesn't add up as drift. After a delay the deadlines already past return
                // at once, and the loop catches up.
                next += period;
                sleepUntil(m_thread->quit, next);
            }
        });
    }
    return kOk;
}

// Clears m_running first, so that a pump under way ends after its current frame, then sets quit
// and wakes the thread to cut its sleep short. As it joins that thread, it must not be called from
// a callback the thread is running.
Status ClockedAudioStream::stop() {
    if (!m_running.exchange(false)) {
        return kOk;
    }
    if (m_thread) {
        m_thread->quit.store(1);
        wakeSleeper(m_thread->quit);
        m_thread->thread.join();
        m_thread.reset();
    }
    return kOk;
}

// A plain clocked stream captures silence; derived classes override this to supply real samples.
void ClockedAudioStream::fillCapture(int16_t* samples, unsigned count) {
    std::memset(samples, 0, count * sizeof(int16_t));
}

void ClockedAudioStream::takePlayback(const int16_t*, unsigned) {}

void ClockedAudioStream::pump(unsigned frames) {
    // Keeps two pump calls from using m_buf at once. It stays locked during the callbacks, so they
    // must not call pump on the same stream.
    std::lock_guard<std::mutex> lock(m_pumpMutex);
    const unsigned n = unsigned(m_buf.size());
    // Checks m_running before each frame, so pump does nothing before start, also in manual mode,
    // and a stop takes effect between frames.
    for (unsigned i = 0; i < frames && m_running; ++i) {
        if (m_param.dir != AudioDir::Playback && m_cap) {
            fillCapture(m_buf.data(), n);
            m_cap(m_buf.data(), n);
        }
        // Playback reuses the buffer after capture, so m_play is expected to fill all n samples
        // before takePlayback sees them.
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
    // Zero is refused here because the clock rate is a divisor below, and a frame without samples
    // would give the clock no period.
    if (out == nullptr || param.samplesPerFrame == 0 || param.clockRate == 0) {
        return kEInvalidArg;
    }
    auto s = std::make_unique<ClockedAudioStream>(param, std::move(cap), std::move(play), m_manual);
    // Nobody hears this device: frames run in 20 ms batches, a packet's worth, so its clock wakes as often as
    // the calls send.
    const unsigned frameMs = unsigned(uint64_t(param.samplesPerFrame) * 1000 / param.clockRate);
    // Frames of 80 samples at 8000 Hz last 10 ms, so 2 run per wake. Frames under 1 ms round down
    // to 0 and run singly, which also avoids dividing by zero.
    s->setFramesPerWake(frameMs > 0 ? 20 / frameMs : 1);
    ClockedAudioStream* raw = s.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list doesn't own its streams; each entry is taken out by the destroy callback set
        // below.
        m_streams->push_back(raw);
    }
    // A weak reference lets a stream outlive the factory: once the list is gone the callback does
    // nothing, and so doesn't touch the factory's mutex either.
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
    // Returns a copy, so the caller can walk it without the lock, but a pointer in it is good only
    // while its owner keeps that stream.
    return *m_streams;
}

// ---- WAV-file device
// ---------------------------------------------------------------------------------------

namespace {

// A clocked stream whose capture comes from a WAV player and whose playback goes to a WAV writer.
// Either port may be null when its direction isn't used.
class WavFileStream : public ClockedAudioStream {
public:
    WavFileStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play, bool manual,
                  std::shared_ptr<WavPlayerPort> in, std::shared_ptr<WavWriterPort> out)
        : ClockedAudioStream(param, std::move(cap), std::move(play), manual),
          m_in(std::move(in)),
          m_out(std::move(out)) {}
    ~WavFileStream() override {
        // The clock thread calls the overrides below, which use m_in and m_out, so it must end
        // before those members are destroyed and before the writer is closed. The base
        // destructor's own stop then finds nothing left to do.
        stop();
        if (m_out) {
            m_out->close();
        }
    }

protected:
    void fillCapture(int16_t* samples, unsigned count) override {
        // Without a player, or when it delivers no frame, the buffer is cleared, so the callback
        // gets silence and not samples left from an earlier frame.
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
    // There is a single device, index 0. An empty path reports 0 channels for its direction, which
    // makes the default-device search pass over it.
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
        // Nothing here resamples, so the file must have the stream's rate: an 8000 Hz file is
        // refused for a 16000 Hz stream.
        if (in->clockRate() != param.clockRate) {
            return kECodecUnsupported;
        }
    }
    // The writer is created only after the capture side has passed its checks, so a bad capture
    // file fails before the playback path is used.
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
