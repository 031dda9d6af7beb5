#include "stack/media/JitterBuffer.h"

#include <algorithm>

namespace qp::stack::media {

namespace {
constexpr unsigned kAdaptWindow = 50;      // gets between delay adjustments (one second at 20 ms)
constexpr unsigned kRegretWindows = 8;     // a late packet this soon after a drop makes the next one wait
constexpr unsigned kMaxQuietWindows = 16;  // longest wait for a drop
constexpr unsigned kSpareWindows = 64;     // quiet windows that give the spare frame back
constexpr unsigned kDrainWait = 3;         // gets a drained buffer conceals before it fills up again
constexpr int64_t kMarginUs = 3000;  // less time to spare than this before a packet is late: a near miss
constexpr int64_t kTrimMarginUs = kMarginUs + 1000;  // what a drop must leave: a little above a near miss
constexpr unsigned kNearMissWindows = 5;  // windows after filling or a late packet in which near misses count
// Windows in a row with room for more reader steps than before: the reader's phase moved.
constexpr unsigned kPhaseMovedWindows = 4;
// Windows after filling or a late packet whose margin in time says nothing yet: the reader's clock may still
// be finding its phase (a sound device's first second). The next one sets the delay.
constexpr unsigned kSettleWindows = 1;
// Once the delay is set (and looked at again for a few windows, while the reader's clock may still move),
// a margin found unneeded goes only after this many quiet windows in a row show it: a kind stretch does not
// lower it, and giving back and taking again would move the delay twice. A reader whose phase moves is
// followed on its own.
constexpr unsigned kSettledWindows = 5;
constexpr unsigned kHoldWindows = 30;
// Extra margin kept per width of the jitter seen (the spread of time to spare within a window), and its cap.
constexpr int64_t kSpanMarginDiv = 8;
constexpr int64_t kMaxSpanMarginUs = 6000;
// A late packet holds playout back by what it needed, but never more than this many frames at once.
constexpr unsigned kMaxHoldFrames = 2;
// Gets since the last late packet before another one counts as lone (5 s at 20 ms): a lone late packet is
// dropped, not followed.
constexpr uint64_t kLoneQuietGets = 5 * kAdaptWindow;
// Frames missing in a row, the buffer empty, at which it is a stall and the delay follows.
constexpr unsigned kStallFrames = 3;
// Quiet windows after a stall that show what of the delay it added the packets do not need; and after that
// delay is dropped, the windows in which lateness shows it was needed after all.
constexpr unsigned kShedWindows = 2;
constexpr unsigned kShedRegretWindows = 8;
}  // namespace

JitterBuffer::JitterBuffer(unsigned ptimeMs, unsigned initPrefetch, unsigned minPrefetch,
                           unsigned maxPrefetch, unsigned maxFrames, unsigned stepMs)
    : m_ptime(std::max(1u, ptimeMs)),
      m_minPrefetch(std::max(1u, minPrefetch)),
      m_maxPrefetch(std::max(std::max(1u, minPrefetch), maxPrefetch)),
      m_maxFrames(std::max(maxFrames, maxPrefetch + 2)),
      m_step(stepMs == 0 ? m_ptime : std::min(stepMs, m_ptime)),
      m_slots(m_maxFrames),
      m_prefetch(std::clamp(initPrefetch, m_minPrefetch, m_maxPrefetch)) {
    m_readDevUs.reserve(4 * kAdaptWindow);
    std::fill(std::begin(m_windowMaxTransitUs), std::end(m_windowMaxTransitUs), INT64_MIN);
    m_st.minPrefetch = m_minPrefetch;
    m_st.maxPrefetch = m_maxPrefetch;
    m_st.prefetch = m_prefetch;
}

void JitterBuffer::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    clearEntries();
    m_head = -1;
    m_lastExt = -1;
    m_prefetching = true;
    m_windowsPlayed = 0;
    m_minHeld = ~0u;
    m_lateInWindow = 0;
    m_trim = 0;
    m_skipSteps = 0;
    m_holdSteps = 0;
    m_quietWindows = 0;
    m_quietMinHeld = ~0u;
    m_quietMinSlackUs = INT64_MAX;
    m_roomyWindows = 0;
    m_roomyMinSlackUs = INT64_MAX;
    m_drainedGets = 0;
    m_skippedInRow = 0;
    m_lastLateGet = 0;
    m_loneHead = -1;
    m_loneOpen = false;
    m_settled = false;
    m_quietNeeded = 1;
    m_spare = 0;
    m_minTransitUs = INT64_MAX;
    m_maxTransitUs = INT64_MIN;
    m_spanUs = 0;
    m_lastReadUs = m_lastReadExt = -1;
    m_refOffsetUs = INT64_MIN;
    m_readDevUs.clear();
    m_laterWindows = 0;
    m_playedOffsetUs = m_stallBaseUs = INT64_MIN;
    m_shedQuietWindows = 0;
    m_shedMinSlackUs = INT64_MAX;
    m_windowsSinceShed = ~0u / 2;
    m_shedRegretted = false;
    std::fill(std::begin(m_windowMaxTransitUs), std::end(m_windowMaxTransitUs), INT64_MIN);
}

int64_t JitterBuffer::recentMaxTransitUs() const {
    int64_t m = m_maxTransitUs;
    for (int64_t t : m_windowMaxTransitUs) {
        m = std::max(m, t);
    }
    return m;
}

bool JitterBuffer::loneAllowed() const {
    return !m_prefetching && m_windowsPlayed > kNearMissWindows && m_gets - m_lastLateGet > kLoneQuietGets;
}

int64_t JitterBuffer::extend(uint16_t seq) {
    if (m_lastExt < 0) {
        m_lastExt = seq;
        return seq;
    }
    // Nearest value to the last extended number with these low 16 bits.
    const int64_t base = m_lastExt & ~int64_t(0xffff);
    int64_t best = base + seq;
    for (int64_t cand : {base - 0x10000 + seq, base + 0x10000 + seq}) {
        if (std::llabs(cand - m_lastExt) < std::llabs(best - m_lastExt)) {
            best = cand;
        }
    }
    if (best > m_lastExt) {
        m_lastExt = best;
    }
    return best;
}

void JitterBuffer::put(uint16_t seq, const uint8_t* payload, size_t size, uint32_t timestamp,
                       int64_t arrivalUs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_st.frameSize = std::max<unsigned>(m_st.frameSize, unsigned(size));
    ++m_putsSinceGet;
    const int64_t ext = extend(seq);
    if (m_head < 0) {
        m_head = ext;
    }
    if (ext < m_head) {
        if (m_count == 0 && m_prefetching) {
            // Still filling: an earlier packet simply starts the buffer earlier.
            m_head = ext;
        } else {
            ++m_st.discard;  // too late to play
            if (ext < m_loneHead) {
                return;  // a frame of a gap already judged (a lone late packet's, or a stall followed)
            }
            if (loneAllowed()) {
                // The first late packet after a quiet stretch: its frame was concealed when it was missing,
                // and that is all it costs; the delay stays. It leaves no margin to give back on.
                m_lastLateGet = m_gets;
                m_loneHead = m_head;
                m_loneOpen = true;
                if (arrivalUs >= 0) {
                    m_minSlackUs = std::min<int64_t>(m_minSlackUs, 0);
                } else {
                    m_quietWindows = 0;
                    m_quietMinHeld = ~0u;
                }
                m_trim = 0;
                m_skipSteps = 0;
                return;
            }
            // Late again within a few seconds, or while the depth is being chosen: play later from now on,
            // by what this packet needed (when its times are known; a frame otherwise).
            m_lastLateGet = m_gets;
            ++m_lateInWindow;
            // Enough to leave the margin over this packet; if it was no later than the last seconds' latest
            // (the reader reads sooner than it did), enough to cover those again, not more.
            unsigned steps = frameSteps();
            if (arrivalUs >= 0 && m_lastReadUs >= 0) {
                const int64_t frameUs = int64_t(m_ptime) * 1000, transitUs = arrivalUs - ext * frameUs;
                const int64_t recentUs = recentMaxTransitUs();
                const int64_t offsetUs = m_lastReadUs - m_lastReadExt * frameUs;
                const int64_t neededUs = transitUs > recentUs ? transitUs + trimMarginUs() - offsetUs
                                                              : recentUs + kMarginUs - offsetUs;
                steps = std::clamp(stepsFor(neededUs), 1u, kMaxHoldFrames * frameSteps());
            }
            if (!m_prefetching) {
                m_holdSteps = std::max(m_holdSteps, steps);
                m_holdForReader = false;
            }
            noteLateness();
            m_trim = 0;
            m_skipSteps = 0;
            return;
        }
    }
    if (ext - m_head >= int64_t(m_maxFrames)) {
        // Far ahead: a jump in the sender's sequence or a very long stall. Drop what is held and restart
        // there.
        const int64_t gap = ext - m_head - int64_t(m_maxFrames) + 1;
        for (int64_t i = 0; i < gap && m_count > 0; ++i) {
            if (entry(0).present) {
                ++m_st.discard;
            }
            popFront();
        }
        m_head += gap;
        if (ext - m_head >= int64_t(m_maxFrames)) {
            clearEntries();
            m_head = ext;
        }
    }
    const size_t idx = size_t(ext - m_head);
    for (; m_count <= idx; ++m_count) {
        entry(m_count).present = false;
    }
    Entry& e = entry(idx);
    if (e.present) {
        ++m_st.discard;  // duplicate
        return;
    }
    e.present = true;
    e.ts = timestamp;
    e.arrivalUs = arrivalUs;
    if (arrivalUs >= 0) {
        const int64_t transitUs = arrivalUs - ext * int64_t(m_ptime) * 1000;
        if (ext == m_waitedExt) {
            m_waitedExt = -1;
            m_rejudge = transitUs <= recentMaxTransitUs();
        }
        m_minTransitUs = std::min(m_minTransitUs, transitUs);
        m_maxTransitUs = std::max(m_maxTransitUs, transitUs);
    }
    e.data.assign(payload, payload + size);
}

int64_t JitterBuffer::trimMarginUs() const {
    const int64_t span =
        std::max(m_spanUs, m_minTransitUs == INT64_MAX ? 0 : m_maxTransitUs - m_minTransitUs);
    return kTrimMarginUs + std::min(span / kSpanMarginDiv, kMaxSpanMarginUs);
}

int64_t JitterBuffer::stepsToSpare(int64_t slackUs) const {
    const int64_t margin = trimMarginUs();
    return slackUs < margin ? -1 : (slackUs - margin) / (int64_t(m_step) * 1000);
}

unsigned JitterBuffer::stepsFor(int64_t us) const {
    const int64_t stepUs = int64_t(m_step) * 1000;
    return us <= 0 ? 0 : unsigned(std::min<int64_t>((us + stepUs - 1) / stepUs, 1000));
}

void JitterBuffer::noteRead(int64_t nowUs) {
    m_lastReadExt = m_head;
    m_lastReadUs = nowUs;
    if (nowUs >= 0 && m_readDevUs.size() < 4 * kAdaptWindow) {
        const int64_t offsetUs = nowUs - m_head * int64_t(m_ptime) * 1000;
        m_readDevUs.push_back(offsetUs - (m_refOffsetUs == INT64_MIN ? 0 : m_refOffsetUs));
    }
}

void JitterBuffer::followReader() {
    std::vector<int64_t>& d = m_readDevUs;
    if (d.size() < kAdaptWindow / 2) {
        return;
    }
    std::sort(d.begin(), d.end());
    const int64_t stepUs = int64_t(m_step) * 1000, lo = d[d.size() / 10], mid = d[d.size() / 2],
                  hi = d[d.size() * 9 / 10];
    if (m_refOffsetUs == INT64_MIN) {
        m_refOffsetUs = mid;  // the delay was just set: the reader's phase is here
        return;
    }
    const int64_t moveSteps = (std::llabs(mid) + stepUs / 2) / stepUs;
    if (hi <= -stepUs * 7 / 10) {
        // Reads come a step or more sooner: hold playout back by as much, at once (packets are at risk).
        const auto steps = unsigned(std::min<int64_t>(moveSteps, kMaxHoldFrames * frameSteps()));
        m_refOffsetUs -= int64_t(steps) * stepUs;  // where the reader is now; the hold brings it back
        m_holdSteps = std::max(m_holdSteps, steps);
        m_holdForReader = true;
        m_laterWindows = 0;
        m_laterDroppedUs = 0;
    } else if (lo >= stepUs * 7 / 10) {
        // Reads come a step or more later: once that lasts, give it all back at once (whole frames dropped,
        // the rest in steps), so playout is where it was in time, not a step every other window (a reader
        // held up for a while reads packets a tenth of a second later). What the packets have to spare
        // bounds it: drops of the surplus the move left in the buffer may have given part of it back
        // already. The reader's phase is where it now reads, less what is given back.
        if (++m_laterWindows >= 2 && m_step < m_ptime) {
            const int64_t spare = m_minSlackUs == INT64_MAX
                                      ? 0
                                      : std::clamp<int64_t>(stepsToSpare(m_minSlackUs + kMarginUs), 0,
                                                            int64_t(m_maxFrames) * frameSteps());
            const auto steps = unsigned(std::clamp<int64_t>(moveSteps - m_laterDroppedUs / stepUs, 0, spare));
            m_laterDroppedUs = 0;
            m_refOffsetUs += moveSteps * stepUs;
            m_trim = std::max(m_trim, steps / frameSteps());
            m_skipSteps = std::max(m_skipSteps, steps % frameSteps());
            m_laterWindows = 0;
        }
    } else {
        m_laterWindows = 0;
        m_laterDroppedUs = 0;
    }
}

void JitterBuffer::adapt(unsigned held) {
    if (!m_prefetching) {
        m_minHeld = std::min(m_minHeld, held);
    }
    if (++m_getsInWindow < kAdaptWindow) {
        return;
    }
    bool nearMiss = false;
    // The delay is being set: each window's margin is judged on its own (the reader's clock may still be
    // finding its phase, in either direction), and one with too little to spare plays later at once.
    const bool settling = m_lastReadUs >= 0 && (!m_settled || m_settledWindows < kSettledWindows);
    if (!m_prefetching && ++m_windowsPlayed <= kNearMissWindows && m_lateInWindow == 0 && m_settled &&
        m_minSlackUs < kMarginUs) {
        // A near miss while the depth is being chosen: a packet came within a hair of being late. Play
        // later now (by what leaves the margin), while it costs a step at the start, rather than at the
        // first late packet some time into the call. Later, only packets that do come late move the delay.
        m_holdSteps = std::max(1u, stepsFor(trimMarginUs() - m_minSlackUs));
        m_holdForReader = false;
        m_trim = 0;
        m_skipSteps = 0;
        nearMiss = true;
    }
    // Frames held at every get of quiet windows (no late packet) were never needed: drop the surplus. A
    // late packet soon after such a drop shows a frame was needed after all: from then on one frame is kept
    // spare (and a surplus must last longer before it goes), so steady jitter settles on one depth instead
    // of stepping back and forth between two. A long quiet stretch gives the spare frame back.
    if (nearMiss) {
        // The depth moves: what is left of the margin is judged again from here, so a reader with finer
        // steps than a frame gives back what the added frame overshot.
        m_quietWindows = 0;
        m_quietMinHeld = ~0u;
        m_quietMinSlackUs = INT64_MAX;
        m_roomyWindows = 0;
        m_roomyMinSlackUs = INT64_MAX;
    } else if (m_lateInWindow == 0 && m_minSlackUs != INT64_MAX && m_windowsPlayed <= kSettleWindows) {
        // Quiet, but not yet judged: the reader may still be settling.
    } else if (m_lateInWindow == 0) {
        ++m_quietWindows;
        m_quietMinHeld = std::min(m_quietMinHeld, m_minHeld);
        if (m_minTransitUs != INT64_MAX) {
            m_spanUs = std::max(m_spanUs, m_maxTransitUs - m_minTransitUs);
        }
        // Reads whose phase moved later (the reader's clock settling after the start, or a device that
        // came back at another phase) leave more to spare than the windows before: once several in a row
        // have room for more steps than the margin judged so far, it is judged from them alone.
        if (m_minSlackUs != INT64_MAX && m_quietMinSlackUs != INT64_MAX &&
            stepsToSpare(m_minSlackUs) > stepsToSpare(m_quietMinSlackUs)) {
            m_roomyMinSlackUs = std::min(m_roomyMinSlackUs, m_minSlackUs);
            if (++m_roomyWindows >= kPhaseMovedWindows) {
                m_quietMinSlackUs = m_roomyMinSlackUs;
                m_roomyWindows = 0;
                m_roomyMinSlackUs = INT64_MAX;
            }
        } else {
            m_roomyWindows = 0;
            m_roomyMinSlackUs = INT64_MAX;
        }
        m_quietMinSlackUs = (settling || m_rejudge) && m_minSlackUs != INT64_MAX
                                ? m_minSlackUs
                                : std::min(m_quietMinSlackUs, m_minSlackUs);
    } else {
        // (Given times, the margin in time does this job: a late packet soon after a drop is judged by how
        // late it was.)
        if (m_windowsSinceTrim <= kRegretWindows && m_lastReadUs < 0) {
            m_spare = 1;
            m_quietNeeded = std::max(m_quietNeeded, std::min(m_quietNeeded * 2, kMaxQuietWindows));
        }
        m_quietWindows = 0;
        m_quietMinHeld = ~0u;
        m_quietMinSlackUs = INT64_MAX;
        m_roomyWindows = 0;
        m_roomyMinSlackUs = INT64_MAX;
        m_windowsSinceLate = 0;
        if (m_settled || m_lastReadUs < 0) {
            m_windowsPlayed = 0;  // the depth moves: near misses choose it again
        }
    }
    ++m_windowsSinceTrim;
    if (++m_windowsSinceLate >= kSpareWindows && m_spare > 0) {
        --m_spare;
        m_windowsSinceLate = 0;
    }
    // Judged in blocks of that many windows; while settling, or once after waiting longer than needed,
    // each window on its own.
    if (m_quietWindows >= ((settling || m_rejudge) && m_lateInWindow == 0 ? 1 : m_quietNeeded)) {
        m_rejudge = false;
        const bool held = m_quietMinHeld != ~0u && m_quietMinHeld > m_minPrefetch + m_spare;
        unsigned frames = held ? m_quietMinHeld - m_minPrefetch - m_spare : 0, steps = 0;
        if (m_quietMinSlackUs != INT64_MAX) {
            // Each frame dropped takes a packet time off every packet's margin: keep kTrimMarginUs,
            // judged on every quiet window since a late packet or a near miss last moved the depth (one
            // window may just have been kind). What is left under a frame goes in the reader's steps (the
            // packet to play is there, so that needs no frame held above the minimum), unless a late
            // packet showed a frame spare is needed.
            const int64_t surplusUs = m_quietMinSlackUs - trimMarginUs();
            const int64_t frameUs = int64_t(m_ptime) * 1000, stepUs = int64_t(m_step) * 1000;
            frames = unsigned(std::clamp<int64_t>(surplusUs / frameUs, 0, frames));
            if (m_step < m_ptime && m_spare == 0 && surplusUs > 0) {
                steps = unsigned(
                    std::min<int64_t>((surplusUs - frames * frameUs) / stepUs, m_ptime / m_step - 1));
            }
        }
        // (Once set, only a window well under the margin moves it up again: a window's latest packet
        // varies a little.)
        if (settling && m_quietMinSlackUs != INT64_MAX &&
            m_quietMinSlackUs < trimMarginUs() - (m_settled ? kMarginUs : 0)) {
            // Setting the delay: too little to spare plays later now, by what leaves the margin.
            m_holdSteps = std::max(m_holdSteps, stepsFor(trimMarginUs() - m_quietMinSlackUs));
            m_holdForReader = false;
            m_quietMinSlackUs += int64_t(m_holdSteps) * m_step * 1000;
        }
        if (held) {
            m_trim = frames;
        }
        m_skipSteps = steps;
        if (frames > 0 || steps > 0) {
            m_windowsSinceTrim = 0;
            // What was seen still counts, less what the drop takes off every packet's margin: one kind
            // window after a drop does not make the next.
            const unsigned dropped = frames * frameSteps() + steps;
            if (m_quietMinSlackUs != INT64_MAX) {
                m_quietMinSlackUs -= int64_t(dropped) * m_step * 1000;
            }
            if (m_shedMinSlackUs != INT64_MAX) {
                m_shedMinSlackUs -= int64_t(dropped) * m_step * 1000;
            }
            m_roomyWindows = 0;
            m_roomyMinSlackUs = INT64_MAX;
        }
        m_quietWindows = 0;
        m_quietMinHeld = ~0u;
        if (!settling) {
            m_shedRegretted = false;  // the standing delay is judged afresh from here
        }
        if (m_quietMinSlackUs != INT64_MAX && !m_settled) {
            m_settled = true;  // the delay is set on the first judged window
            m_settledWindows = 0;
            m_refOffsetUs = INT64_MIN;
        }
    }
    shedBuiltUp();
    if (m_settled && ++m_settledWindows == kSettledWindows) {
        // Set: from here a surplus must last, and the reader's phase is followed on its own.
        m_quietNeeded = std::max(m_quietNeeded, kHoldWindows);
        m_refOffsetUs = INT64_MIN;
    } else if (!settling && !m_prefetching) {
        followReader();
    }
    m_readDevUs.clear();
    m_minHeld = ~0u;
    m_minSlackUs = INT64_MAX;
    m_windowIndex = (m_windowIndex + 1) % std::size(m_windowMaxTransitUs);
    m_windowMaxTransitUs[m_windowIndex] = m_maxTransitUs;
    m_minTransitUs = INT64_MAX;
    m_maxTransitUs = INT64_MIN;
    m_lateInWindow = 0;
    // Burst level: most packets that arrived between two gets in this window. Refill just above it.
    m_burst = m_burstMax;
    const unsigned target = std::clamp(m_burst + 1, m_minPrefetch, m_maxPrefetch);
    if (target > m_prefetch) {
        m_prefetch = target;
    } else if (target < m_prefetch) {
        --m_prefetch;  // shrink slowly
    }
    m_getsInWindow = 0;
    m_burstMax = 0;
}

void JitterBuffer::noteLateness() {
    if (m_windowsSinceShed <= kShedRegretWindows) {
        m_shedRegretted = true;
    }
}

void JitterBuffer::noteStall() {
    if (m_stallBaseUs == INT64_MIN) {
        m_stallBaseUs = m_playedOffsetUs;  // a stall already under way keeps where playout was before it
    }
    // What the stall added goes by shedBuiltUp and no further: the frame waited for when the buffer ran dry
    // came with the stall, so it says nothing of a reader that reads sooner (judged alone, the next window
    // took the standing delay down with the stall's).
    m_waitedExt = -1;
}

void JitterBuffer::shedBuiltUp() {
    ++m_windowsSinceShed;
    if (m_lateInWindow > 0 || m_prefetching) {
        m_shedQuietWindows = 0;
        m_shedMinSlackUs = INT64_MAX;
        return;
    }
    if (m_stallBaseUs == INT64_MIN) {
        return;
    }
    m_shedMinSlackUs = std::min(m_shedMinSlackUs, m_minSlackUs);
    if (++m_shedQuietWindows < kShedWindows || m_shedMinSlackUs == INT64_MAX) {
        return;
    }
    // What those windows had to spare above the margin, up to how much later than before the stall the
    // packets now play: playout comes back to where it was, no earlier. Whole frames are dropped, the rest
    // goes in the reader's steps.
    const int64_t stepUs = int64_t(m_step) * 1000;
    // (Less any drop still to be made: the long wait may have judged this window too.)
    const int64_t builtUp = m_playedOffsetUs == INT64_MIN ? 0
                                                          : (m_playedOffsetUs - m_stallBaseUs) / stepUs -
                                                                int64_t(m_trim * frameSteps() + m_skipSteps);
    const int64_t spareSteps = stepsToSpare(m_shedMinSlackUs + kMarginUs);
    const auto spare =
        m_shedRegretted ? 0u : unsigned(std::clamp<int64_t>(std::min(spareSteps, builtUp), 0, 1000));
    const unsigned frames = spare / frameSteps(), steps = m_step < m_ptime ? spare % frameSteps() : 0;
    const unsigned shed = frames * frameSteps() + steps;
    m_trim += frames;
    m_skipSteps += steps;
    if (m_quietMinSlackUs != INT64_MAX) {
        m_quietMinSlackUs -= int64_t(shed) * stepUs;
    }
    m_stallBaseUs = INT64_MIN;  // what was not shed was needed
    m_shedQuietWindows = 0;
    m_shedMinSlackUs = INT64_MAX;
    if (shed > 0) {
        m_windowsSinceShed = 0;
        m_windowsSinceTrim = 0;
    }
}

JitterBuffer::Result JitterBuffer::get(std::vector<uint8_t>* payload, uint32_t* timestamp, int64_t nowUs,
                                       unsigned* skipMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_gets;
    if (skipMs != nullptr) {
        *skipMs = 0;
    }
    m_burstMax = std::max(m_burstMax, m_putsSinceGet);
    m_putsSinceGet = 0;

    const unsigned held = heldFrames();
    adapt(held);
    m_delaySum += uint64_t(held) * m_ptime;
    ++m_delayCount;
    const unsigned delay = held * m_ptime;
    m_st.minDelay = m_delayCount == 1 ? delay : std::min(m_st.minDelay, delay);
    m_st.maxDelay = std::max(m_st.maxDelay, delay);

    if (m_prefetching) {
        if (m_count < m_prefetch || held == 0) {
            ++m_st.empty;
            return Result::Empty;
        }
        m_prefetching = false;
    }
    if (m_count == 0) {
        // Ran dry: the next packet comes late, or never. After a quiet stretch its frame is concealed and
        // passed over, as a lone late packet costs no more; so is the next if it is missing too. A run
        // longer than that is a stall: for a few gets the next packet is waited for, concealed, and plays
        // that much later, as a late packet would; refilling to the prefetch level would add several
        // frames at once. Longer, the sender has paused: fill up again when it resumes.
        ++m_drainedGets;
        if (m_head >= 0 && m_drainedGets == m_skippedInRow + 1 && m_skippedInRow + 1 < kStallFrames &&
            (m_skippedInRow > 0 || loneAllowed())) {
            ++m_skippedInRow;
            noteRead(nowUs);
            ++m_head;
            ++m_st.lost;
            if (m_loneOpen) {
                m_loneHead = m_head;  // the same gap as the lone late packet
            }
            return Result::Missing;
        }
        ++m_lateInWindow;
        ++m_st.empty;
        m_lastLateGet = m_gets;
        noteLateness();
        m_loneHead = std::max(m_loneHead, m_head);  // frames passed over come late: the stall is followed
        if (m_head >= 0 && m_drainedGets <= kDrainWait) {
            if (m_drainedGets >= kStallFrames) {
                noteStall();  // three frames or more missing in a row, not a late packet
            }
            // The first get that waits (after any frames passed over) notes the frame: if it then comes
            // within the jitter already covered, the wait was a reader that moved sooner, not the network.
            m_waitedExt = m_drainedGets == m_skippedInRow + 1 ? m_head : -1;
            if (m_settled) {
                m_refOffsetUs = INT64_MIN;  // played later for the packets' sake: the phase is found again
                m_readDevUs.clear();
            }
            return Result::Missing;
        }
        if (m_head >= 0) {
            noteStall();
        }
        m_prefetching = true;
        m_windowsPlayed = 0;
        m_refOffsetUs = INT64_MIN;
        return Result::Empty;
    }
    m_drainedGets = 0;
    m_skippedInRow = 0;
    if (m_holdSteps > 0) {
        // Concealed; everything held now plays that much later. A reader that can start a frame part-way
        // conceals only the steps asked for.
        const unsigned steps = skipMs != nullptr ? std::min(m_holdSteps, frameSteps()) : frameSteps();
        m_holdSteps -= std::min(m_holdSteps, steps);
        if (skipMs != nullptr) {
            *skipMs = (frameSteps() - steps) * m_step;
        }
        if (m_holdForReader && m_refOffsetUs != INT64_MIN) {
            m_refOffsetUs += int64_t(steps) * m_step * 1000;
        } else if (m_settled) {
            // Held back for the packets' sake: the reader's phase is found again from here.
            m_refOffsetUs = INT64_MIN;
            m_readDevUs.clear();
        }
        return Result::Missing;
    }
    // Too much delay built up (a burst is over, or a window showed a surplus): drop one frame per get.
    if ((held > 2 * m_prefetch + 1 || (m_trim > 0 && held > m_minPrefetch)) && entry(0).present) {
        if (m_trim == 0 || held <= m_minPrefetch) {
            m_laterDroppedUs += int64_t(m_ptime) * 1000;  // (a reader that reads later may be why)
        }
        popFront();
        ++m_head;
        ++m_st.discard;
        m_trim -= m_trim > 0 ? 1 : 0;
        if (m_refOffsetUs != INT64_MIN) {
            m_refOffsetUs -= int64_t(m_ptime) * 1000;
        }
    }
    // Still intact after it leaves the ring: no packet is put while this get runs.
    const Entry& e = entry(0);
    popFront();
    noteRead(nowUs);
    ++m_head;
    if (!e.present) {
        ++m_st.lost;
        if (m_loneOpen) {
            m_loneHead = m_head;
        }
        return Result::Missing;
    }
    m_loneOpen = false;
    if (nowUs >= 0) {
        m_playedOffsetUs = nowUs - (m_head - 1) * int64_t(m_ptime) * 1000;
    }
    if (nowUs >= 0 && e.arrivalUs >= 0) {
        m_minSlackUs = std::min(m_minSlackUs, nowUs - e.arrivalUs);
    }
    if (skipMs != nullptr && m_skipSteps > 0) {
        *skipMs = m_skipSteps * m_step;
        m_skipSteps = 0;
        if (m_refOffsetUs != INT64_MIN) {
            m_refOffsetUs -= int64_t(*skipMs) * 1000;
        }
    }
    if (payload != nullptr) {
        payload->assign(e.data.begin(), e.data.end());  // into the caller's buffer, which keeps its capacity
    }
    if (timestamp != nullptr) {
        *timestamp = e.ts;
    }
    return Result::Frame;
}

void JitterBuffer::skip(unsigned frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_head < 0 || m_prefetching) {
        return;  // nothing plays yet: the delay is chosen when it does
    }
    for (unsigned i = 0; i < frames; ++i) {
        if (m_count > 0) {
            m_st.discard += entry(0).present ? 1 : 0;
            popFront();
        }
        ++m_head;
    }
    // Packets of that time still to come are as late as the frames let go, not lateness to follow.
    m_loneHead = std::max(m_loneHead, m_head);
}

unsigned JitterBuffer::heldFrames() const {
    unsigned held = 0;
    for (size_t i = 0, j = m_first; i < m_count; ++i, j = j + 1 < m_slots.size() ? j + 1 : 0) {
        held += m_slots[j].present ? 1 : 0;
    }
    return held;
}

JitterBufferState JitterBuffer::state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    JitterBufferState st = m_st;
    st.burst = m_burst;
    st.prefetch = m_prefetch;
    st.size = heldFrames();
    st.avgDelay = m_delayCount == 0 ? 0 : unsigned(m_delaySum / m_delayCount);
    return st;
}

}  // namespace qp::stack::media
