// Adaptive jitter buffer of RTP payloads indexed by sequence number, one entry per packet. It is driven by
// get() once per packet time (no clock of its own) and keeps the counters the engine reports. Its delay
// follows the arrivals it observes: a packet that comes too late holds playout back (unless it is a lone one
// after a quiet stretch of a few seconds: its frame was concealed when it was missing, so it is dropped and
// the delay stays; a second within those seconds, a stall of several frames, or one while the depth is
// still being chosen moves it; a lone late packet leaves no margin to give back on), and frames that sat
// unused in the buffer through a whole window (the fewest held at any get stayed above the minimum) are
// dropped, so the delay settles at what the jitter needs and no standing queue builds up; a drop that a
// late packet soon proves wrong keeps a spare frame from then on, so steady jitter holds one depth.
// Given arrival and read times the delay is set once, early in the call, and then holds: the first window
// after filling is not judged (the reader's clock may still be finding its phase), the next sets the delay
// on what the packets had to spare, keeping a margin that grows with the spread of transit seen so far,
// and the few after it are judged each on its own while the device finds its phase; from then on a
// surplus goes only once it has lasted many quiet windows (less what drops took off since), and a near
// miss (a packet read less than a few ms after it came) soon after a move plays later at once. The
// reader's phase is followed on its own, keeping playout where it was in time: reads that all come a step
// sooner hold playout back by that step at once, reads a step or more later for two windows give it all back
// (no more than the packets have to spare). A stall (three frames or more missing in a row, a burst of
// packets held up on the way) plays everything later: once the packets come steadily again for two windows,
// what it added and they do not need goes, back to where playout was before it and no earlier (lateness
// soon after keeps the delay from then on). A reader whose clock let time go (skip()) moves playout on by
// as much, so its delay does not move at all. A late packet holds playout back by what it needed (no more
// than to cover the last seconds' jitter again when it was within it), not a whole frame. A reader on a clock
// finer than the packet time (a 10 ms bridge reading 20 ms packets) can start a packet part-way: the delay
// then moves in those finer steps both ways (get()'s skipMs), so it settles within a step of what the jitter
// needs at the reader's phase, not within a whole packet. The refill level after the buffer drains follows
// the burst level seen between gets.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace qp::stack::media {

struct JitterBufferState {
    unsigned frameSize = 0;  // largest payload seen, bytes
    unsigned minPrefetch = 0, maxPrefetch = 0;
    unsigned burst = 0;                                 // current burst level, frames
    unsigned prefetch = 0;                              // current playout delay target, frames
    unsigned size = 0;                                  // frames held now
    unsigned avgDelay = 0, minDelay = 0, maxDelay = 0;  // ms
    unsigned lost = 0;                                  // frames missing at playout
    unsigned discard = 0;  // frames dropped (late, duplicate, overflow, delay reduction)
    unsigned empty = 0;    // gets answered with nothing to play
};

class JitterBuffer {
public:
    enum class Result { Frame, Missing, Empty };

    // ptimeMs: time of one entry; prefetch limits in frames. stepMs: the reader's clock, when finer than
    // ptimeMs (0: whole frames only); such a reader honours get()'s skipMs.
    JitterBuffer(unsigned ptimeMs, unsigned initPrefetch = 2, unsigned minPrefetch = 1,
                 unsigned maxPrefetch = 12, unsigned maxFrames = 50, unsigned stepMs = 0);

    // arrivalUs/nowUs: when the packet arrived and when it is read, on one clock (µs); negative: unknown.
    // With them the buffer keeps a margin in time, not only in frames, before the next packet would be late.
    void put(uint16_t seq, const uint8_t* payload, size_t size, uint32_t timestamp, int64_t arrivalUs = -1);
    // Frame: payload copied out; Missing: a gap to conceal; Empty: nothing to play (prefetching or drained).
    // skipMs (0 mostly): leave out this much of the frame's (or the concealed frame's) start, so the next
    // get comes that much sooner; a Frame so plays every later packet earlier, a Missing holds playout back
    // by less than a frame.
    Result get(std::vector<uint8_t>* payload, uint32_t* timestamp, int64_t nowUs = -1,
               unsigned* skipMs = nullptr);
    // The reader let this many frames' time go without gets (its clock's thread was held up, and that time
    // is gone): playout moves on by as much, so what arrives next plays as long after it was sent as
    // before. The frames of that time are dropped, and those that come later are dropped as late without
    // moving the delay.
    void skip(unsigned frames);
    JitterBufferState state() const;
    void reset();

private:
    struct Entry {
        bool present = false;
        uint32_t ts = 0;
        int64_t arrivalUs = -1;
        std::vector<uint8_t> data;  // keeps its capacity for the packets that later use this slot
    };
    // The frames from m_head on sit in a ring of m_maxFrames slots made once, each slot's payload buffer
    // reused, so a steady call allocates nothing per packet. A slot leaves the ring as it is; one that
    // joins it is marked not present first.
    Entry& entry(size_t i) {
        const size_t j = m_first + i;
        return m_slots[j < m_slots.size() ? j : j - m_slots.size()];
    }
    void popFront() {
        m_first = m_first + 1 < m_slots.size() ? m_first + 1 : 0;
        --m_count;
    }
    void clearEntries() { m_first = m_count = 0; }
    unsigned heldFrames() const;
    int64_t extend(uint16_t seq);
    void adapt(unsigned held);
    // Reader steps a margin leaves above the least a drop must leave; -1 under that.
    int64_t stepsToSpare(int64_t slackUs) const;
    // The least time to spare a drop must leave: a little above a near miss, more where the jitter is wide.
    int64_t trimMarginUs() const;
    // Reader steps that cover this long, rounded up; a reader that cannot start a packet part-way moves in
    // whole frames.
    unsigned stepsFor(int64_t us) const;
    unsigned frameSteps() const { return m_ptime / m_step; }
    // The latest transit seen over the last windows and this one; INT64_MIN: none.
    int64_t recentMaxTransitUs() const;
    // A late packet now would be lone: the depth is chosen and none came late for a few seconds.
    bool loneAllowed() const;
    // A frame was read (or concealed in its place) now: note it against the reader's phase.
    void noteRead(int64_t nowUs);
    // At a window's end, once the delay is set: a reader whose reads all moved by a step or more keeps its
    // playout where it was in time.
    void followReader();
    // Lateness that moves the delay (a late packet followed, a stall): a drop of built-up delay just before
    // it was too soon.
    void noteLateness();
    // A stall was found: where playout was before it is kept (the first of several).
    void noteStall();
    // At a window's end: once packets came steadily for a few windows after a stall (a late burst), the
    // delay it added that those windows did not need goes.
    void shedBuiltUp();

    mutable std::mutex m_mutex;
    unsigned m_ptime, m_minPrefetch, m_maxPrefetch, m_maxFrames;
    unsigned m_step;             // the reader's step, ms; m_ptime when it reads whole frames only
    std::vector<Entry> m_slots;  // the ring: m_count frames from m_slots[m_first], which is m_head
    size_t m_first = 0, m_count = 0;
    int64_t m_head = -1;  // extended sequence number of the next frame to play
    int64_t m_lastExt = -1;
    bool m_prefetching = true;
    unsigned m_windowsPlayed = 0;  // windows judged since (re)filling, or since the last late packet
    unsigned m_prefetch;
    unsigned m_putsSinceGet = 0;
    unsigned m_burstMax = 0;  // largest burst in the current window
    unsigned m_burst = 0;
    unsigned m_getsInWindow = 0;
    unsigned m_minHeld = ~0u;  // fewest frames held at a get in the current window
    unsigned m_lateInWindow = 0;
    unsigned m_trim = 0;            // surplus frames still to drop, one per get
    unsigned m_skipSteps = 0;       // surplus reader steps still to give back, at the next frame played
    unsigned m_quietWindows = 0;    // windows in a row without a late packet
    unsigned m_quietMinHeld = ~0u;  // fewest frames held at a get through those windows
    // Least time a played packet had to spare (read time - arrival) in this window, and through the quiet
    // windows since the depth last moved; INT64_MAX when unknown.
    int64_t m_minSlackUs = INT64_MAX, m_quietMinSlackUs = INT64_MAX;
    // Windows in a row, and the least to spare through them, that left room for more reader steps than
    // m_quietMinSlackUs does.
    unsigned m_roomyWindows = 0;
    int64_t m_roomyMinSlackUs = INT64_MAX;
    unsigned m_quietNeeded = 1;  // quiet windows a surplus must last before it is dropped
    unsigned m_spare = 0;        // a frame kept above the surplus once a late packet proved it needed
    unsigned m_windowsSinceTrim = ~0u / 2;
    unsigned m_windowsSinceLate = 0;
    unsigned m_drainedGets = 0;   // gets in a row that found the buffer empty while playing
    unsigned m_skippedInRow = 0;  // of those, frames passed over as a lone gap
    unsigned m_holdSteps = 0;     // reader steps to hold playout back by, from the next get (a late packet)
    // Given times: the first judgement of the margin is done; a later surplus must last m_quietNeeded
    // windows. Transit (arrival less the packet's place in the stream) seen in this window, and the widest
    // spread of it in one window so far: how wide the jitter is, whatever the reader does.
    bool m_settled = false;
    unsigned m_settledWindows = 0;  // windows since the delay was set
    int64_t m_minTransitUs = INT64_MAX, m_maxTransitUs = INT64_MIN, m_spanUs = 0;
    // The latest transit of each of the last windows (INT64_MIN: none), newest at m_windowIndex.
    int64_t m_windowMaxTransitUs[16];
    unsigned m_windowIndex = 0;
    // When the last frame was read and which (extended sequence number); -1: unknown.
    int64_t m_lastReadUs = -1, m_lastReadExt = -1;
    // The reader's phase once the delay is set: when, after its place in the stream, a packet is read
    // (INT64_MIN: not yet known), moved by the buffer's own steps; and this window's reads against it.
    int64_t m_refOffsetUs = INT64_MIN;
    std::vector<int64_t> m_readDevUs;
    unsigned m_laterWindows = 0;  // windows in a row whose reads all came a step or more late
    // Frames dropped for a buffer over its burst level meanwhile: they gave part of the move back.
    int64_t m_laterDroppedUs = 0;
    bool m_holdForReader = false;  // m_holdSteps keeps the playout where it was as the reader moved
    // Once a stall (three frames or more missing in a row, the buffer empty) plays everything later, it may
    // go again: when, after the packets' place in the stream, the last frame was read, and when the last one
    // before the stall was (INT64_MIN: unknown, no stall); the quiet windows in a row since the last
    // lateness and the least a packet had to spare in them; windows since such delay was last dropped, and
    // whether lateness soon after showed it needed (then it stays until the standing delay is judged again).
    int64_t m_playedOffsetUs = INT64_MIN, m_stallBaseUs = INT64_MIN;
    unsigned m_shedQuietWindows = 0;
    int64_t m_shedMinSlackUs = INT64_MAX;
    unsigned m_windowsSinceShed = ~0u / 2;
    bool m_shedRegretted = false;
    // The frame a drained buffer waited a frame for; once it came within the jitter already covered (the
    // reader reads sooner, and a frame was more than it needed), the next quiet window is judged on its own.
    int64_t m_waitedExt = -1;
    bool m_rejudge = false;
    uint64_t m_gets = 0;
    uint64_t m_lastLateGet = 0;  // m_gets at the last late packet or stall
    // Late packets before this frame belong to a gap already judged; m_loneOpen: the gap of the last lone
    // late packet still runs (no frame played since).
    int64_t m_loneHead = -1;
    bool m_loneOpen = false;
    uint64_t m_delaySum = 0, m_delayCount = 0;
    JitterBufferState m_st;
};

}  // namespace qp::stack::media
