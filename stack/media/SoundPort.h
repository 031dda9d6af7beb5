// Joins an audio device stream to the media world: either it plays (and records into) one port, or it feeds
// the conference bridge (capture becomes slot 0's source, slot 0's mix is played).
//
// For the bridge the port keeps the bridge's time: one tick per frame of a steady clock. While the device
// asks for playback on time, its request runs the tick (and plays the tick's mix at once); captured frames
// wait in a queue until a tick takes them. When the device is a frame late (a hiccup, a stall, suspended,
// unplugged, or never delivering) a clock of the port's own runs the
// tick in its place, so the calls' RTP keeps its time, with silence in place of missing capture. The mix of
// such a tick waits for the device's late request, so a device that comes back plays every frame in order
// and its delay does not move; after a longer stall the oldest waiting mixes are dropped, and requests that
// come early in a burst get silence. The schedule starts at the device's first request, however long after
// the port that comes, and then follows the device's steady phase (it moves to where the device's requests
// come when they come evenly), so "late" means late for this device. The port's clock is a
// watch armed for the moment the device would be late: each tick moves it on, so while the device keeps time
// the watch never wakes (hand-pumped for tests instead). A device that asks for several frames at a time
// moves it once per request burst, after the last frame (the frames before it leave an earlier deadline
// standing, unless it would fall before the burst's next request). A device whose requests come from a clock
// of its own (the null device's thread) cannot fall behind the way a sound server can, and gets no watch.
//
// Threads: the device calls onCapture/onPlayback on its threads, the watch runs on its own; ticks are
// serialised by m_tickMutex, the capture queue by m_mutex. Creation and destruction on any thread, never
// inside a callback.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "stack/media/AudioDevice.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/DeadlineThread.h"
#include "stack/media/MediaPort.h"

namespace qp::stack::media {

class SoundPort {
public:
    // Playback on dev at clockRate, samplesPerFrame per device callback. The port must run at clockRate.
    static Status createPlayer(const AudioDeviceRegistry& registry, int dev, unsigned clockRate,
                               unsigned samplesPerFrame, std::unique_ptr<SoundPort>* out);
    // Feeds the bridge from the device, one device frame per bridge frame. ecTailMs 0 = no echo cancelling.
    // manualClock: the bridge is ticked only by clock()->pump (tests).
    static Status createForBridge(const AudioDeviceRegistry& registry, int captureDev, int playbackDev,
                                  ConferenceBridge& bridge, unsigned ecTailMs,
                                  std::unique_ptr<SoundPort>* out, bool manualClock = false);
    ~SoundPort();

    // Starts the device with this port as its source/sink (player mode).
    Status connect(std::shared_ptr<MediaPort> port);
    void disconnect();
    AudioDevStream* stream() const { return m_stream.get(); }
    // The hand-pumped clock that ticks the bridge (bridge mode with manualClock), null otherwise.
    ClockedAudioStream* clock() const { return m_clock.get(); }
    // Moves the hand-pumped clock's time on without a tick, as when its thread is held up (tests).
    void holdManualClock(int64_t us);
    // With the hand-pumped clock: when the real clock's watch would wake, on that clock's time. A test that
    // pumps the clock at those moments (and only then) runs the port as the watch would (tests).
    int64_t manualWatchDueUs();
    // The real clock's watch (bridge mode without manualClock, for a device that does not keep its own
    // time), null otherwise; for its counts.
    const DeadlineThread* watch() const { return m_watch.get(); }

private:
    // Frames between the device and the clock, oldest first. A full queue drops its oldest frame (the
    // consumer stalled: latency stays bounded). A consumer that finds nothing plays silence, and the frames
    // that then come late are dropped (a stalled producer costs audio, not delay); underruns that recur
    // soon show the queue is too short, and it keeps one frame spare until a minute passes without one.
    // Frames that stayed unused through a whole window are dropped. So the delay holds still through stalls
    // and bursts, and comes back to where it was once the lateness that raised it is long over.
    class FrameQueue {
    public:
        void push(const int16_t* s, unsigned n);
        // producerLate: the tick runs for a device known to be late, so finding nothing says nothing about
        // the queue's length (the late frame is simply dropped when it comes).
        bool pop(int16_t* s, unsigned n, bool producerLate = false);

    private:
        static constexpr size_t kMaxFrames = 8;
        std::vector<int16_t> m_ring;
        unsigned m_frame = 0;  // samples per frame in the ring
        size_t m_head = 0;     // oldest waiting frame
        size_t m_queued = 0;
        size_t m_fewest = ~size_t(0);  // fewest frames waiting at a pop in this window
        unsigned m_pops = 0;
        unsigned m_popsSinceTrim = ~0u / 2;
        unsigned m_spare = 0;  // frames kept above what the window showed unused
        unsigned m_owed = 0;   // frames to drop as they come: silence was played in their place
        unsigned m_popsSinceUnderrun = ~0u / 2;
        unsigned m_recentUnderruns = 0;  // underruns in a row no more than kUnderrunWindow pops apart
        bool m_underrun = false;         // the last pop found nothing
    };

    // A device may ask for a frame up to this early; the clock ticks for it once it is this late. Mixes
    // of the clock's ticks wait for the device, this many at most.
    static constexpr int64_t kLeadFrames = 1;
    static constexpr int64_t kGraceFrames = 1;
    static constexpr unsigned kMaxCatchUp = 2;
    static constexpr unsigned kMaxWaitingMixes = 2;

    SoundPort() = default;
    void onCapture(const int16_t* s, unsigned n);
    void onPlayback(int16_t* s, unsigned n);
    void onClock();
    // Under m_tickMutex. Null playback: the clock ticks for the device; the mix waits for it. deviceLate:
    // the device is behind this tick's time, so its capture for it may well not be in yet.
    void tickLocked(int16_t* playback, bool deviceLate);
    // Under m_tickMutex, at the device's first playback request: the schedule moves to it.
    void takeDevicePhaseLocked(int64_t now);
    // Under m_tickMutex: the first request of a burst came this late for its frame.
    void followDevice(int64_t offsetUs);
    // Under m_tickMutex: the watch wakes when the device would be late. ran: the watch has just run (its
    // timer is spent). moreComing: the device's next request is expected at once (within its burst).
    void armWatchLocked(bool ran, bool moreComing = false);
    // Under m_tickMutex, at each playback request: whether another follows at once, judged by the size of
    // the device's last burst of requests.
    bool burstContinuesLocked(int64_t now);
    // How late the device may be before the port's clock ticks for it; without playback there is no device
    // to wait for.
    int64_t graceUs() const { return m_plays ? kGraceFrames * m_frameUs : 0; }
    int64_t nowUs() const;

    std::unique_ptr<AudioDevStream> m_stream;
    std::unique_ptr<ClockedAudioStream> m_clock;  // manual clock
    std::unique_ptr<DeadlineThread> m_watch;      // real clock
    ConferenceBridge* m_bridge = nullptr;
    bool m_plays = false;  // the device has a playback side (bridge mode)
    std::mutex m_mutex;
    std::shared_ptr<MediaPort> m_port;
    FrameQueue m_captured;  // device -> tick
    // The bridge's time: ticks run when due, by the device's playback request or, if that is late, by the
    // clock. Under m_tickMutex, as are the tick's frames.
    std::mutex m_tickMutex;
    bool m_manual = false;
    int64_t m_frameUs = 10000;
    int64_t m_dueUs = -1;        // when the next tick is due (steady clock, or m_fakeUs)
    int64_t m_fakeUs = 0;        // a hand-pumped clock's time
    int64_t m_armedUs = 0;       // the watch's deadline
    bool m_deviceAsked = false;  // the device has made its first playback request
    std::vector<int16_t> m_cap;
    std::vector<int16_t> m_mix;
    // Mixes of ticks the clock ran for a late device, oldest first, with the times they were due.
    std::vector<int16_t> m_waiting;  // kMaxWaitingMixes frames
    int64_t m_waitingDueUs[kMaxWaitingMixes] = {};
    unsigned m_waitingHead = 0, m_waitingCount = 0;
    // The device's requests over the current window: how late they came for their frames.
    // Only the first request of each of the device's bursts counts (the others ask ahead by design).
    int64_t m_phaseMinUs = 0, m_phaseMaxUs = 0;
    unsigned m_phaseCount = 0;
    unsigned m_phaseFewestInBurst = ~0u;  // the fewest requests a burst of the window held
    int64_t m_phaseShiftUs = 0;           // still to move the schedule by, a step per tick
    // The device's requests in bursts (several frames per callback): when the last came, how many so far in
    // this burst, how many in the last whole one.
    int64_t m_lastRequestUs = 0;
    unsigned m_inBurst = 0, m_lastBurst = 0;
};

}  // namespace qp::stack::media
