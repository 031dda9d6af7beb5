#include "stack/media/SoundPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qp::stack::media {

namespace {
constexpr unsigned kQueueWindow = 100;       // pops (one second of 10 ms frames)
constexpr unsigned kRegretPops = 100;        // an underrun this soon after a drop shows the frame was needed
constexpr unsigned kUnderrunWindow = 10;     // two underruns this close show the queue is too short
constexpr unsigned kSpareQuietWindows = 64;  // windows without an underrun that give the spare frame back
constexpr unsigned kMaxOwed = 50;            // late frames dropped after a stall, at most (half a second)
constexpr unsigned kPhaseWindow = 50;        // device requests between moves of the schedule (half a second)
constexpr int64_t kPhaseStepUs = 2000;       // the schedule moves this far per tick at most
constexpr int64_t kBurstGapDiv = 4;          // requests under a quarter frame apart are one burst
}  // namespace

void SoundPort::FrameQueue::push(const int16_t* s, unsigned n) {
    if (n != m_frame) {  // the first frame, or the device changed its frame size: start afresh
        m_frame = n;
        m_ring.assign(kMaxFrames * n, 0);
        m_head = m_queued = 0;
    }
    m_underrun = false;  // the producer is back: an underrun from here on is a new one
    if (m_owed > 0) {
        --m_owed;  // its time has passed: the consumer played silence in its place
        return;
    }
    if (m_queued == kMaxFrames) {
        m_head = (m_head + 1) % kMaxFrames;
        --m_queued;
    }
    std::memcpy(&m_ring[((m_head + m_queued) % kMaxFrames) * n], s, n * sizeof(int16_t));
    ++m_queued;
}

bool SoundPort::FrameQueue::pop(int16_t* s, unsigned n, bool producerLate) {
    m_fewest = std::min(m_fewest, m_queued);
    ++m_popsSinceTrim;
    ++m_popsSinceUnderrun;
    if (++m_pops == kQueueWindow) {
        // The lateness that asked for a spare frame is long over (a minute without an underrun): it goes
        // with the window's unused frames, and the delay is back where it was before.
        if (m_spare > 0 && m_popsSinceUnderrun >= kSpareQuietWindows * kQueueWindow) {
            m_spare = 0;
        }
        // Frames that waited at every pop of the window were never needed: drop them, but for the spare.
        for (size_t i = 1 + m_spare; i < m_fewest && m_queued > 0; ++i) {
            m_head = (m_head + 1) % kMaxFrames;
            --m_queued;
            m_popsSinceTrim = 0;
        }
        m_pops = 0;
        m_fewest = ~size_t(0);
    }
    if (m_queued == 0) {
        if (m_frame != 0) {
            // A frame that comes after its time is dropped, so a late or stalled producer costs audio, not
            // delay. Underruns that recur (two within a tenth of a second, or one soon after a drop) show
            // the queue is too short for the two threads' timing: that frame is let in late instead, and
            // one frame is kept spare until a minute passes without one. A lone one now and then (the
            // producer a little late once, or a tick run for a late device) costs its frame only: the delay
            // does not step up for good.
            if (!m_underrun && !producerLate) {
                if (m_popsSinceUnderrun > kUnderrunWindow) {
                    m_recentUnderruns = 0;
                }
                ++m_recentUnderruns;
                m_popsSinceUnderrun = 0;
            }
            const bool again = m_popsSinceTrim <= kRegretPops || m_recentUnderruns >= 2;
            if (!m_underrun && again && !producerLate) {
                m_spare = 1;
            } else {
                m_owed = std::min(m_owed + 1, kMaxOwed);
            }
            m_underrun = true;
        }
        return false;
    }
    m_underrun = false;
    const bool fits = m_frame == n;
    if (fits) {
        std::memcpy(s, &m_ring[m_head * m_frame], n * sizeof(int16_t));
    }
    m_head = (m_head + 1) % kMaxFrames;
    --m_queued;
    return fits;
}

Status SoundPort::createPlayer(const AudioDeviceRegistry& registry, int dev, unsigned clockRate,
                               unsigned samplesPerFrame, std::unique_ptr<SoundPort>* out) {
    if (out == nullptr || clockRate == 0 || samplesPerFrame == 0) {
        return kEInvalidArg;
    }
    std::unique_ptr<SoundPort> sp(new SoundPort());
    AudioStreamParam p;
    p.dir = AudioDir::Playback;
    p.playbackDev = dev;
    p.clockRate = clockRate;
    p.samplesPerFrame = samplesPerFrame;
    SoundPort* raw = sp.get();
    if (Status st = registry.createStream(
            p, nullptr, [raw](int16_t* s, unsigned n) { raw->onPlayback(s, n); }, &sp->m_stream);
        st != kOk) {
        return st;
    }
    *out = std::move(sp);
    return kOk;
}

Status SoundPort::createForBridge(const AudioDeviceRegistry& registry, int captureDev, int playbackDev,
                                  ConferenceBridge& bridge, unsigned ecTailMs,
                                  std::unique_ptr<SoundPort>* out, bool manualClock) {
    if (out == nullptr) {
        return kEInvalidArg;
    }
    std::unique_ptr<SoundPort> sp(new SoundPort());
    sp->m_bridge = &bridge;
    AudioStreamParam p;
    p.dir = AudioDir::CapturePlayback;
    p.captureDev = captureDev;
    p.playbackDev = playbackDev;
    p.clockRate = bridge.clockRate();
    p.samplesPerFrame = bridge.samplesPerFrame();
    p.ecTailMs = ecTailMs;
    SoundPort* raw = sp.get();
    auto cap = [raw](const int16_t* s, unsigned n) { raw->onCapture(s, n); };
    auto play = [raw](int16_t* s, unsigned n) { raw->onPlayback(s, n); };
    sp->m_plays = true;
    Status st = registry.createStream(p, cap, play, &sp->m_stream);
    if (st != kOk) {
        // A device without input still plays (and the other way round).
        p.dir = AudioDir::Playback;
        st = registry.createStream(p, nullptr, play, &sp->m_stream);
        if (st != kOk) {
            p.dir = AudioDir::Capture;
            sp->m_plays = false;
            st = registry.createStream(p, cap, nullptr, &sp->m_stream);
        }
    }
    if (st != kOk) {
        return st;
    }
    AudioStreamParam clock;
    clock.dir = AudioDir::Playback;
    clock.clockRate = bridge.clockRate();
    clock.samplesPerFrame = bridge.samplesPerFrame();
    sp->m_cap.resize(clock.samplesPerFrame);
    sp->m_mix.resize(clock.samplesPerFrame);
    sp->m_waiting.resize(kMaxWaitingMixes * clock.samplesPerFrame);
    sp->m_manual = manualClock;
    sp->m_frameUs = int64_t(clock.samplesPerFrame) * 1000000 / clock.clockRate;
    if (manualClock) {
        sp->m_clock = std::make_unique<ClockedAudioStream>(
            clock, nullptr, [raw](int16_t*, unsigned) { raw->onClock(); }, true);
    } else if (!sp->m_stream->keepsOwnTime()) {
        sp->m_watch = std::make_unique<DeadlineThread>([raw] { raw->onClock(); });
        if (!sp->m_watch->start()) {
            return kENoMem;
        }
    }
    if (Status s2 = sp->m_stream->start(); s2 != kOk) {
        return s2;
    }
    if (sp->m_clock) {
        sp->m_clock->start();
    } else if (sp->m_watch) {
        std::lock_guard<std::mutex> lock(sp->m_tickMutex);
        sp->m_armedUs = sp->nowUs();  // its first run sets the bridge's time going
        sp->m_watch->arm(sp->m_armedUs);
    }
    *out = std::move(sp);
    return kOk;
}

SoundPort::~SoundPort() {
    // First: no tick runs while the device goes.
    if (m_clock) {
        m_clock->stop();
    }
    // The device may still be running a tick that moves the watch on: it finds the watch gone, under the
    // tick lock, before the watch's descriptors are closed.
    std::unique_ptr<DeadlineThread> watch;
    {
        std::lock_guard<std::mutex> lock(m_tickMutex);
        watch = std::move(m_watch);
    }
    if (watch) {
        watch->stop();
    }
    if (m_stream) {
        m_stream->stop();
    }
}

Status SoundPort::connect(std::shared_ptr<MediaPort> port) {
    if (!port) {
        return kEInvalidArg;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_port = std::move(port);
    }
    return m_stream->start();
}

void SoundPort::disconnect() {
    m_stream->stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port.reset();
}

void SoundPort::onCapture(const int16_t* s, unsigned n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bridge == nullptr) {
        if (m_port) {
            m_port->putFrame(s, n);
        }
        return;
    }
    m_captured.push(s, n);
}

void SoundPort::onPlayback(int16_t* s, unsigned n) {
    if (m_bridge == nullptr) {
        std::shared_ptr<MediaPort> port;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            port = m_port;
        }
        if (!port || !port->getFrame(s, n)) {
            std::memset(s, 0, n * sizeof(int16_t));
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_tickMutex);
    const int64_t now = nowUs();
    if (m_dueUs < 0) {
        m_dueUs = now;
    }
    if (!m_deviceAsked && n == m_mix.size()) {
        takeDevicePhaseLocked(now);
    }
    const bool moreComing = burstContinuesLocked(now);
    // Only a burst's first request shows the device's phase: the others ask ahead by design.
    const bool burstStart = m_inBurst == 1;
    if (n != m_mix.size()) {
        std::memset(s, 0, n * sizeof(int16_t));
        return;
    }
    if (m_waitingCount > 0) {
        // The clock ticked for this frame while the device was late: play its mix now, in order.
        std::memcpy(s, &m_waiting[m_waitingHead * n], n * sizeof(int16_t));
        const int64_t due = m_waitingDueUs[m_waitingHead];
        m_waitingHead = (m_waitingHead + 1) % kMaxWaitingMixes;
        --m_waitingCount;
        if (burstStart) {
            followDevice(now - due);
        }
        return;
    }
    if (now + kLeadFrames * m_frameUs >= m_dueUs) {
        if (burstStart) {
            followDevice(now - m_dueUs);
        }
        tickLocked(s, now - m_dueUs > m_frameUs / 2);
        armWatchLocked(false, moreComing);
    } else {
        // Asked ahead of time (a burst after a stall, or a device faster than the clock): the bridge keeps
        // its time and this frame stays silent.
        std::memset(s, 0, n * sizeof(int16_t));
    }
}

void SoundPort::takeDevicePhaseLocked(int64_t now) {
    // The clock has kept the bridge's time since the port was made; the device's stream starts some time
    // later (a sound server's first request, a device thread a busy machine is slow to run). The mixes
    // ticked meanwhile had nobody to hear them, and playing them would leave the device a frame or two
    // behind the schedule until the first phase window ends, with the clock stepping in at every frame: the
    // schedule takes the device's phase at once instead. Whole frames the clock fell behind by (its thread
    // held up) are time let go, as in onClock.
    m_deviceAsked = true;
    m_waitingHead = m_waitingCount = 0;
    if (const int64_t behind = (now - m_dueUs) / m_frameUs; behind > 0) {
        m_bridge->skip(unsigned(std::min<int64_t>(behind, ~0u)));
    }
    m_dueUs = now;
}

void SoundPort::followDevice(int64_t offsetUs) {
    // Measured against the schedule once the move still under way is made: a request that came while the
    // schedule moved would otherwise pull the next move by what was left of this one.
    offsetUs -= m_phaseShiftUs;
    if (m_phaseCount == 0) {
        m_phaseMinUs = m_phaseMaxUs = offsetUs;
        m_phaseFewestInBurst = ~0u;
    }
    m_phaseMinUs = std::min(m_phaseMinUs, offsetUs);
    if (m_lastBurst > 0) {
        m_phaseFewestInBurst = std::min(m_phaseFewestInBurst, m_lastBurst);
    }
    m_phaseMaxUs = std::max(m_phaseMaxUs, offsetUs);
    if (++m_phaseCount < kPhaseWindow) {
        return;
    }
    m_phaseCount = 0;
    // A device that came evenly through the window (within a frame) but never at its frames' times runs at
    // a phase of its own: move the schedule to it, so the clock waits a whole grace for this device's
    // hiccups instead of stepping in at every one (or never). Windows with a stall or a burst in them say
    // nothing of the phase.
    // A device that asked for two or more frames every time runs half a frame behind its first frame's
    // time: that request then has half a frame to spare before the clock steps in, and the next (a frame
    // ahead of the first) half a frame before it counts as early.
    if (m_phaseMaxUs - m_phaseMinUs < m_frameUs) {
        const bool inPairs = m_phaseFewestInBurst != ~0u && m_phaseFewestInBurst > 1;
        m_phaseShiftUs += m_phaseMinUs - (inPairs ? m_frameUs / 2 : 0);
    }
}

void SoundPort::holdManualClock(int64_t us) {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    m_fakeUs += us;
}

int64_t SoundPort::manualWatchDueUs() {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    return m_armedUs;
}

void SoundPort::onClock() {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    if (m_manual) {
        m_fakeUs += m_frameUs;
    }
    const int64_t now = nowUs();
    if (m_dueUs < 0) {
        m_dueUs = now;
    }
    // The device is late (a hiccup, stalled, suspended, gone; without playback there is no device to wait
    // for): tick for it. After a longer hold of this thread, let the older time go (whole frames, on the
    // schedule's phase) and catch up a packet's worth at most: the calls hear of the time let go, so their
    // timestamps keep to the wall clock across the gap, and what they send after it is of now.
    if (const int64_t late = now - (m_dueUs + graceUs()); late >= 0) {
        const int64_t due = late / m_frameUs + 1;
        if (due > kMaxCatchUp) {
            const int64_t frames = due - kMaxCatchUp;
            m_dueUs += frames * m_frameUs;
            m_bridge->skip(unsigned(std::min<int64_t>(frames, ~0u)));
        }
    }
    while (now >= m_dueUs + graceUs()) {
        tickLocked(nullptr, m_plays);
    }
    armWatchLocked(true);
}

bool SoundPort::burstContinuesLocked(int64_t now) {
    if (m_inBurst > 0 && now - m_lastRequestUs < m_frameUs / kBurstGapDiv) {
        ++m_inBurst;
    } else {
        m_lastBurst = m_inBurst;
        m_inBurst = 1;
    }
    m_lastRequestUs = now;
    return m_inBurst < m_lastBurst;
}

void SoundPort::armWatchLocked(bool ran, bool moreComing) {
    if (!m_watch && !m_manual) {
        return;
    }
    // A deadline up to a frame early stands while it still leaves the device a frame: should the device be
    // that late, the watch wakes, finds it not late enough and arms the exact one. So does an earlier one
    // while the device's burst goes on, unless it falls before the burst's next request can come: its next
    // request moves the timer, a moment from now (a device a little behind its phase would otherwise wake
    // the watch between two requests of every burst). A deadline later than the exact one never stands: the
    // watch would step in late.
    const int64_t due = m_dueUs + graceUs();
    const int64_t slack = std::clamp<int64_t>(graceUs() - m_frameUs, 0, m_frameUs);
    const bool waitsForBurst = moreComing && m_armedUs >= nowUs() + m_frameUs / kBurstGapDiv;
    if (ran || m_armedUs > due || (m_armedUs < due - slack && !waitsForBurst)) {
        if (m_watch) {
            m_watch->arm(due);
        }
        m_armedUs = due;
    }
}

void SoundPort::tickLocked(int16_t* playback, bool deviceLate) {
    const bool forDevice = playback != nullptr;
    bool haveCapture;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        haveCapture = m_captured.pop(m_cap.data(), unsigned(m_cap.size()), deviceLate);
    }
    int16_t* mix = m_mix.data();
    if (!forDevice && m_plays) {
        // The mix waits for the device's late request; the oldest goes when too many wait.
        const unsigned n = unsigned(m_mix.size());
        if (m_waitingCount == kMaxWaitingMixes) {
            m_waitingHead = (m_waitingHead + 1) % kMaxWaitingMixes;
            --m_waitingCount;
        }
        const unsigned at = (m_waitingHead + m_waitingCount) % kMaxWaitingMixes;
        m_waitingDueUs[at] = m_dueUs;
        ++m_waitingCount;
        mix = &m_waiting[at * n];
    }
    m_bridge->tick(haveCapture ? m_cap.data() : nullptr, forDevice ? playback : mix);
    // The schedule moves to the device's phase a little at each tick, so no gap between two sends grows by
    // more than that.
    const int64_t step = std::clamp(m_phaseShiftUs, -kPhaseStepUs, kPhaseStepUs);
    m_phaseShiftUs -= step;
    m_dueUs += m_frameUs + step;
    for (unsigned i = 0; i < m_waitingCount; ++i) {
        m_waitingDueUs[(m_waitingHead + i) % kMaxWaitingMixes] += step;
    }
}

int64_t SoundPort::nowUs() const {
    if (m_manual) {
        return m_fakeUs;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace qp::stack::media
