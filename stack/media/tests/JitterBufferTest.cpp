#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stack/media/JitterBuffer.h"

namespace qp::stack::media {
namespace {

TEST(JitterBuffer, LateDuplicateMissingAndEmpty) {
    JitterBuffer jb(20, 2, 1, 8);
    std::vector<uint8_t> out;
    uint32_t ts = 0;
    const uint8_t payload[3] = {1, 2, 3};
    using R = JitterBuffer::Result;
    EXPECT_EQ(jb.get(&out, &ts), R::Empty);  // nothing yet
    jb.put(100, payload, 3, 0);
    EXPECT_EQ(jb.get(&out, &ts), R::Empty);  // prefetching: one of two
    jb.put(101, payload, 3, 160);
    jb.put(101, payload, 3, 160);  // duplicate
    jb.put(103, payload, 3, 480);
    EXPECT_EQ(jb.get(&out, &ts), R::Frame);
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(jb.get(&out, &ts), R::Frame);
    EXPECT_EQ(jb.get(&out, &ts), R::Missing);  // 102 never came
    jb.put(102, payload, 3, 320);              // too late now
    EXPECT_EQ(jb.get(&out, &ts), R::Missing);  // ... so playout is held back one frame
    EXPECT_EQ(jb.get(&out, &ts), R::Frame);
    EXPECT_EQ(ts, 480u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(jb.get(&out, &ts), R::Missing);  // drained: the next packet is waited for a little
    }
    EXPECT_EQ(jb.get(&out, &ts), R::Empty);  // ... then the sender has paused
    jb.put(104, payload, 3, 640);
    EXPECT_EQ(jb.get(&out, &ts), R::Empty);  // filling up again
    JitterBufferState st = jb.state();
    EXPECT_EQ(st.lost, 1u);
    EXPECT_EQ(st.discard, 2u);
    EXPECT_EQ(st.empty, 7u);
    EXPECT_EQ(st.frameSize, 3u);
}

TEST(JitterBuffer, BurstsRaiseThePlayoutDelay) {
    JitterBuffer jb(20, 1, 1, 10);
    const uint8_t payload[1] = {0};
    uint16_t seq = 0;
    // Packets arrive in bursts of four every fourth get.
    for (int i = 0; i < 200; ++i) {
        if (i % 4 == 0) {
            for (int k = 0; k < 4; ++k, ++seq) {
                jb.put(seq, payload, 1, seq * 160u);
            }
        }
        jb.get(nullptr, nullptr);
    }
    JitterBufferState st = jb.state();
    EXPECT_EQ(st.burst, 4u);
    EXPECT_EQ(st.prefetch, 5u);
    EXPECT_GT(st.avgDelay, 0u);
}

// Packets sent every 20 ms reach the buffer at their send time + arrivalMs[i]. The reader plays tickMs of
// audio a tick (20: a packet a read) and asks for the next packet when it has played the last, starting it
// part-way when the buffer says to skip. Per frame played: how long after its send time its first sample
// played (ms; a skipped start counts as played when the rest of it did); and how many reads were concealed.
struct Playout {
    std::vector<int> delays;
    std::vector<int> playedAtMs;  // when each of those frames was read
    unsigned concealed = 0;
    std::vector<int> concealedAtMs;
};
// withTimes: the buffer is told when each packet arrived and when it is read. From movedAtMs on, the reader
// ticks movedByMs later.
Playout playThrough(JitterBuffer& jb, const std::vector<int>& arrivalMs, int firstReadMs = -10,
                    bool withTimes = false, int tickMs = 20, int movedAtMs = -1, int movedByMs = 0) {
    std::vector<std::pair<int, uint16_t>> arrivals;  // (time, seq)
    for (size_t i = 0; i < arrivalMs.size(); ++i) {
        arrivals.emplace_back(int(i) * 20 + arrivalMs[i], uint16_t(i));
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint8_t payload[1] = {0};
    Playout out;
    size_t next = 0;
    int left = 0;  // ms of the packet in hand still to play
    for (int t = firstReadMs; t < int(arrivalMs.size()) * 20 + 500; t += tickMs) {
        for (; next < arrivals.size() && arrivals[next].first <= t; ++next) {
            jb.put(arrivals[next].second, payload, 1, arrivals[next].second * 160u,
                   withTimes ? int64_t(arrivals[next].first) * 1000 : -1);
        }
        if (left <= 0) {
            uint32_t ts = 0;
            unsigned skip = 0;
            const JitterBuffer::Result r = jb.get(nullptr, &ts, withTimes ? int64_t(t) * 1000 : -1, &skip);
            if (r == JitterBuffer::Result::Frame) {
                out.delays.push_back(t - int(skip) - int(ts / 160) * 20);
                out.playedAtMs.push_back(t);
            } else if (r == JitterBuffer::Result::Missing && next < arrivals.size()) {
                ++out.concealed;  // (after the last packet the buffer only waits for more)
                out.concealedAtMs.push_back(t);
            }
            left = 20 - int(skip);
        }
        left -= tickMs;
        if (movedAtMs >= 0 && t < movedAtMs && t + tickMs >= movedAtMs) {
            t += movedByMs;
            movedAtMs = -1;
        }
    }
    return out;
}

int percentile(std::vector<int> v, int p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

TEST(JitterBuffer, DelayFollowsTheArrivalJitter) {
    // 40 s of packets; the first 5 s are the buffer finding its level and are not judged.
    constexpr int kPackets = 2000, kSettled = 250;
    uint32_t lcg = 12345;
    auto uniform = [&](int lo, int hi) {
        lcg = lcg * 1664525u + 1013904223u;
        return lo + int((lcg >> 8) % uint32_t(hi - lo + 1));
    };
    struct Case {
        const char* name;
        std::function<int(int)> arrival;  // packet index -> ms after its send time
        int maxMedian, maxSpread;         // ms, over the settled part (spread: p90 - p10)
        unsigned maxConcealed;
    };
    const Case cases[] = {
        {"steady", [](int) { return 5; }, 40, 0, 0},
        {"uniform +-20 ms", [&](int) { return 20 + uniform(-20, 20); }, 60, 20, kPackets / 50},
        // Nothing for 300 ms, then the held-back packets all at once: the buffer must not keep that depth.
        {"one stall", [](int i) { return 5 + (i >= 500 && i < 515 ? (515 - i) * 20 : 0); }, 40, 0, 3},
        // A 60 ms spike every 2 s: the depth it needs is kept, not grown further.
        {"periodic spikes", [](int i) { return 5 + (i % 100 == 50 ? 60 : 0); }, 80, 20, kPackets / 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> arrival(kPackets);
        for (int i = 0; i < kPackets; ++i) {
            arrival[size_t(i)] = c.arrival(i);
        }
        JitterBuffer jb(20);
        Playout p = playThrough(jb, arrival);
        ASSERT_GT(p.delays.size(), size_t(kPackets * 9 / 10));
        std::vector<int> settled(p.delays.begin() + kSettled, p.delays.end());
        const int median = percentile(settled, 50);
        EXPECT_LE(median, c.maxMedian);
        EXPECT_LE(percentile(settled, 90) - percentile(settled, 10), c.maxSpread);
        EXPECT_LE(p.concealed, c.maxConcealed);
        // Steady: the last ten seconds play no later than the ten after settling.
        std::vector<int> early(settled.begin(), settled.begin() + 500),
            late(settled.end() - 500, settled.end());
        EXPECT_LE(percentile(late, 50), percentile(early, 50) + 20);
    }
}

TEST(JitterBuffer, SteadyJitterSettlesOnOneDelay) {
    // A minute of packets with the same jitter throughout, read at every phase of the packet time: once
    // settled (after 5 s) the playout delay may still find its level once or twice, but must not step back
    // and forth between two depths (drop a frame, then miss it) for the rest of the call.
    constexpr int kPackets = 3000, kSettled = 250;
    for (int jitter : {10, 20}) {
        for (int draw = 0; draw < 10; ++draw) {
            SCOPED_TRACE("jitter +-" + std::to_string(jitter) + " ms, draw " + std::to_string(draw));
            uint32_t lcg = 7919u * uint32_t(draw + 1);
            std::vector<int> arrival(kPackets);
            for (int& a : arrival) {
                lcg = lcg * 1664525u + 1013904223u;
                a = jitter + int((lcg >> 8) % uint32_t(2 * jitter + 1)) - jitter;
            }
            JitterBuffer jb(20);
            Playout p = playThrough(jb, arrival, draw * 2);
            ASSERT_GT(p.delays.size(), size_t(kPackets * 9 / 10));
            int changes = 0;
            for (size_t i = kSettled + 1; i < p.delays.size(); ++i) {
                changes += p.delays[i] != p.delays[i - 1] ? 1 : 0;
            }
            EXPECT_LE(changes, 3);
            EXPECT_LE(percentile(p.delays, 50), 2 * jitter + 40);
        }
    }
}

TEST(JitterBuffer, ANearMissOrABackloggedStartDoesNotMoveTheDelayLater) {
    // +-20 ms of jitter, read at every phase of the packet time, told when packets arrive and are read.
    // Where the depth the jitter needs leaves a packet under 3 ms to spare, a rare packet a little later
    // still (3 ms past the jitter, every 10 s) must find the buffer one frame deeper already: found only
    // when it comes, it moves the delay in the middle of the call. And a reader that starts with a second
    // of packets waiting must not keep a frame more for the whole call than one that starts on time.
    constexpr int kPackets = 3000, kSettled = 350;
    for (bool backlog : {false, true}) {
        for (int phase = 0; phase < 20; ++phase) {
            SCOPED_TRACE(std::string(backlog ? "a second waiting at the start" : "on time") + ", reads at " +
                         std::to_string(phase) + " ms of the packet time");
            uint32_t lcg = 104729u * uint32_t(phase + 1);
            std::vector<int> arrival(kPackets);
            for (size_t i = 0; i < arrival.size(); ++i) {
                lcg = lcg * 1664525u + 1013904223u;
                arrival[i] = i % 500 == 499 ? 43 : int((lcg >> 8) % 41u);  // 0..40 ms; 3 ms past that
            }
            JitterBuffer jb(20);
            Playout p = playThrough(jb, arrival, (backlog ? 1000 : 0) + phase, true);
            ASSERT_GT(p.delays.size(), size_t(kPackets * 9 / 10));
            const std::vector<int> settled(p.delays.begin() + kSettled, p.delays.end());
            EXPECT_EQ(*std::min_element(settled.begin(), settled.end()),
                      *std::max_element(settled.begin(), settled.end()));
            EXPECT_LE(percentile(settled, 50), 80);
        }
    }
}

TEST(JitterBuffer, AReaderWithFinerStepsPlaysWithinAStepOfWhatTheJitterNeeds) {
    // 20 ms packets read by a 10 ms clock at every phase of the packet time, told when packets arrive and
    // are read. Whole frames alone leave up to a packet time more than the jitter needs at an unlucky phase
    // (a call whose delay is a frame above another's); with the reader's steps the delay settles within a
    // step of the latest arrival plus the margin, and holds there. A reader whose ticks move 9 ms later (a
    // sound device finding its phase in the first second, or coming back at another phase mid-call) is
    // judged at its new phase.
    constexpr int kPackets = 3000, kStepMs = 10, kMarginMs = 4;
    struct Case {
        const char* name;
        int jitter;        // arrivals spread over 0..2*jitter ms after the send time
        bool lateOutlier;  // and one packet 3 ms past that every 10 s
        int movedAtMs;     // the reader's ticks move 9 ms later then (-1: never)
        int settledMs;     // judged from then on
    };
    const Case cases[] = {
        {"steady", 0, false, -1, 7000},
        {"+-5 ms", 5, false, -1, 7000},
        {"+-10 ms", 10, false, -1, 7000},
        {"+-20 ms", 20, false, -1, 7000},
        {"+-20 ms, a packet 3 ms past it every 10 s", 20, true, -1, 7000},
        {"+-20 ms, the reader 9 ms later after 1 s", 20, false, 1000, 8000},
        {"+-20 ms, the reader 9 ms later after 20 s", 20, false, 20000, 28000},
    };
    for (const Case& c : cases) {
        for (int phase = 0; phase < 20; ++phase) {
            SCOPED_TRACE(std::string(c.name) + ", reads at " + std::to_string(phase) +
                         " ms of the packet time");
            uint32_t lcg = 15485863u * uint32_t(phase + 1);
            std::vector<int> arrival(kPackets);
            for (size_t i = 0; i < arrival.size(); ++i) {
                lcg = lcg * 1664525u + 1013904223u;
                arrival[i] = c.lateOutlier && i % 500 == 499 ? 2 * c.jitter + 3
                                                             : int((lcg >> 8) % uint32_t(2 * c.jitter + 1));
            }
            JitterBuffer jb(20, 2, 1, 12, 50, kStepMs);
            Playout p = playThrough(jb, arrival, phase, true, kStepMs, c.movedAtMs, 9);
            ASSERT_GT(p.delays.size(), size_t(kPackets * 9 / 10));
            const std::vector<int> settled(p.delays.begin() + c.settledMs / 20, p.delays.end());
            const int lo = *std::min_element(settled.begin(), settled.end());
            const int hi = *std::max_element(settled.begin(), settled.end());
            EXPECT_EQ(lo, hi);  // one delay once settled
            // The margin grows by an eighth of the jitter's spread.
            const int spread = 2 * c.jitter + (c.lateOutlier ? 3 : 0);
            EXPECT_LE(hi, spread + kMarginMs + (spread + 7) / 8 + kStepMs);
            EXPECT_LE(p.concealed, 3u);
        }
    }
}

TEST(JitterBuffer, ALoneLatePacketCostsItsFrameAndRepeatedLatenessMovesTheDelay) {
    // +-20 ms of jitter (+-5 where it rises) read by a 10 ms clock at every phase of the packet time, told
    // when packets arrive and are read; each run is set against the same arrivals without the event. A
    // packet past the jitter after a quiet stretch is concealed when it is missing and dropped when it comes:
    // the delay stays where it was. Lateness that repeats within a few seconds, a stall, or jitter that rises
    // is followed: the delay moves within a few seconds, and where the lateness lasts the rest of the call
    // plays with no more than a lone frame concealed.
    constexpr int kPackets = 3000, kStepMs = 10, kSettledMs = 5000, kFollowMs = 3000;
    struct Case {
        const char* name;
        std::function<int(int, int)> arrival;  // (packet index, drawn 0..40 ms) -> ms after its send time
        bool follows;  // false: the delay unchanged, one concealed frame per lone late packet
        bool lasts;    // the lateness goes on: at most a lone frame concealed once followed
        int eventMs;   // when the event starts
    };
    const auto lone = [](int i, int a) {
        // 25, 30, 40 and 50 ms past the jitter (past the margin it settles on) at 10, 21, 33 and 47 s.
        switch (i) {
            case 500:
                return 65;
            case 1050:
                return 70;
            case 1650:
                return 80;
            case 2350:
                return 90;
            default:
                return a;
        }
    };
    const Case cases[] = {
        {"lone late packets", lone, false, false, 0},
        {"two late packets 2 s apart", [](int i, int a) { return i == 1000 || i == 1100 ? 70 : a; }, true,
         false, 20000},
        {"a late packet every second", [](int i, int a) { return i >= 1000 && i % 50 == 0 ? 70 : a; }, true,
         true, 20000},
        {"a 200 ms stall", [](int i, int a) { return i >= 1000 && i < 1010 ? a + (1010 - i) * 20 : a; }, true,
         false, 20000},
        {"jitter rises from +-5 to +-20 ms", [](int i, int a) { return i < 1000 ? 15 + a / 4 : a; }, true,
         true, 20000},
    };
    const auto delaysIn = [](const Playout& o, int fromMs, int toMs) {
        std::vector<int> d;
        for (size_t k = 0; k < o.delays.size(); ++k) {
            if (o.playedAtMs[k] >= fromMs && o.playedAtMs[k] < toMs) {
                d.push_back(o.delays[k]);
            }
        }
        return d;
    };
    const auto concealedFrom = [](const Playout& o, int fromMs) {
        return std::count_if(o.concealedAtMs.begin(), o.concealedAtMs.end(),
                             [&](int t) { return t >= fromMs; });
    };
    for (const Case& c : cases) {
        for (int phase = 0; phase < 20; ++phase) {
            SCOPED_TRACE(std::string(c.name) + ", reads at " + std::to_string(phase) +
                         " ms of the packet time");
            uint32_t lcg = 2654435761u * uint32_t(phase + 1);
            std::vector<int> arrival(kPackets), control(kPackets);
            for (int i = 0; i < kPackets; ++i) {
                lcg = lcg * 1664525u + 1013904223u;
                const int drawn = int((lcg >> 8) % 41u);
                arrival[size_t(i)] = c.arrival(i, drawn);
                control[size_t(i)] =
                    c.arrival(c.follows ? std::min(i, 999) : 0, drawn);  // as before the event
            }
            JitterBuffer jb(20, 2, 1, 12, 50, kStepMs), plain(20, 2, 1, 12, 50, kStepMs);
            const Playout p = playThrough(jb, arrival, phase, true, kStepMs);
            const Playout q = playThrough(plain, control, phase, true, kStepMs);
            ASSERT_GT(p.delays.size(), size_t(kPackets * 9 / 10));
            const int extraConcealed = int(concealedFrom(p, kSettledMs) - concealedFrom(q, kSettledMs));
            if (!c.follows) {
                const std::vector<int> d = delaysIn(p, kSettledMs, INT_MAX),
                                       before = delaysIn(q, kSettledMs, INT_MAX);
                EXPECT_EQ(*std::min_element(d.begin(), d.end()), *std::max_element(d.begin(), d.end()));
                EXPECT_EQ(d.front(), before.front());
                EXPECT_EQ(extraConcealed, 4);
                continue;
            }
            const std::vector<int> before = delaysIn(p, kSettledMs, c.eventMs),
                                   after = delaysIn(p, c.eventMs, c.eventMs + kFollowMs);
            ASSERT_FALSE(before.empty());
            ASSERT_FALSE(after.empty());
            EXPECT_GT(*std::max_element(after.begin(), after.end()), before.back());
            EXPECT_LE(extraConcealed,
                      7);  // a frame late and one held back per move (in up to two parts), a lone one
            if (c.lasts) {
                // (an arrival later than any before it may still come: a lone one costs its frame)
                EXPECT_LE(concealedFrom(p, c.eventMs + kFollowMs), 1);
            }
        }
    }
}

TEST(JitterBuffer, TheDelayIsSetInTheFirstSecondsAndHoldsThroughJitterAndReaderMoves) {
    // A call's first chirps come a few seconds in: the delay must be set by then, on the jitter seen so
    // far with a margin that covers a little more, and hold for the rest of the call. 20 ms packets read
    // by a 10 ms clock at every phase of the packet time, told when packets arrive and are read. A reader
    // that moves by a step (a sound device answering at another phase) gets the same playout in wall time
    // back within a few seconds, moved once, and so does one held up a tenth of a second; jitter that
    // narrows for good gives its margin back, once.
    constexpr int kPackets = 3000, kStepMs = 10, kSetByMs = 7000;
    struct Case {
        const char* name;
        std::function<int(int, int)> arrival;  // (packet index, drawn 0..40 ms) -> ms after its send time
        int movedAtMs, movedByMs;              // the reader's ticks move then (-1: never)
        int eventMs, graceMs;                  // delays in [eventMs, eventMs + graceMs) are not judged
        bool lower;                            // the delay after the event is lower than before
    };
    const Case cases[] = {
        {"+-20 ms", [](int, int a) { return a; }, -1, 0, INT_MAX, 0, false},
        {"+-20 ms, the first 3 s 6 ms kinder", [](int i, int a) { return i < 150 ? a * 34 / 40 : a; }, -1, 0,
         INT_MAX, 0, false},
        {"+-20 ms, the sender up to 4 ms late one packet in 25",
         [](int i, int a) { return i % 25 == 7 ? a + (i / 25) % 5 : a; }, -1, 0, INT_MAX, 0, false},
        {"+-20 ms, the reader a step earlier at 20 s", [](int, int a) { return a; }, 20000, -kStepMs, 20000,
         3000, false},
        {"+-20 ms, the reader a step later at 20 s", [](int, int a) { return a; }, 20000, kStepMs, 20000,
         6000, false},
        // (Held up, and nobody said the time was gone: it is given back whole, not a step at a time, and no
        // more than that.)
        {"+-20 ms, the reader 120 ms later at 20 s", [](int, int a) { return a; }, 20000, 120, 20000, 4000,
         false},
        {"+-20 ms, then +-5 ms from 15 s", [](int i, int a) { return i < 750 ? a : 15 + a / 4; }, -1, 0,
         15000, 33000, true},
    };
    for (const Case& c : cases) {
        for (int phase = 0; phase < 20; ++phase) {
            SCOPED_TRACE(std::string(c.name) + ", reads at " + std::to_string(phase) +
                         " ms of the packet time");
            uint32_t lcg = 40503u * uint32_t(phase + 7);
            std::vector<int> arrival(kPackets);
            for (int i = 0; i < kPackets; ++i) {
                lcg = lcg * 1664525u + 1013904223u;
                arrival[size_t(i)] = c.arrival(i, int((lcg >> 8) % 41u));
            }
            JitterBuffer jb(20, 2, 1, 12, 50, kStepMs);
            const Playout p = playThrough(jb, arrival, phase, true, kStepMs, c.movedAtMs, c.movedByMs);
            ASSERT_GT(p.delays.size(), size_t(kPackets * 9 / 10));
            std::vector<int> before, after;
            for (size_t k = 0; k < p.delays.size(); ++k) {
                const int at = p.playedAtMs[k];
                if (at >= kSetByMs && at < c.eventMs - kStepMs) {
                    before.push_back(p.delays[k]);
                } else if (c.eventMs != INT_MAX && at >= c.eventMs + c.graceMs) {
                    after.push_back(p.delays[k]);
                }
            }
            ASSERT_FALSE(before.empty());
            EXPECT_EQ(*std::min_element(before.begin(), before.end()),
                      *std::max_element(before.begin(), before.end()));
            EXPECT_LE(before.front(), 40 + 20);  // the jitter, the margin and a step at most
            if (!after.empty()) {
                EXPECT_EQ(*std::min_element(after.begin(), after.end()),
                          *std::max_element(after.begin(), after.end()));
                if (c.lower) {
                    EXPECT_LT(after.front(), before.front());
                } else {
                    EXPECT_EQ(after.front(), before.front());
                }
            }
            const auto concealed = std::count_if(p.concealedAtMs.begin(), p.concealedAtMs.end(),
                                                 [](int t) { return t >= kSetByMs; });
            EXPECT_LE(concealed, c.movedAtMs >= 0 ? 4 : 1);
        }
    }
}

TEST(JitterBuffer, SequenceWrapKeepsOrder) {
    JitterBuffer jb(20, 2, 1, 8);
    const uint8_t payload[1] = {0};
    for (uint16_t s : {uint16_t(65534), uint16_t(65535), uint16_t(0), uint16_t(1)}) {
        jb.put(s, payload, 1, s);
    }
    std::vector<uint32_t> order;
    uint32_t ts;
    while (jb.get(nullptr, &ts) == JitterBuffer::Result::Frame) {
        order.push_back(ts);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{65534, 65535, 0, 1}));
}

TEST(JitterBuffer, PayloadsComeOutAsTheyWentInWhileItsSlotsAreReused) {
    // Eight slots, used over and over: payloads of changing lengths, a packet never sent, a jump far ahead
    // and a reset. Each frame read is exactly the packet put (no byte of an earlier, longer one in a slot),
    // a gap is Missing (not a slot's earlier packet), and the reader's buffer keeps its storage.
    JitterBuffer jb(20, 1, 1, 4, 8);
    using R = JitterBuffer::Result;
    auto packet = [](int k) {
        return std::vector<uint8_t>(size_t(k % 3 == 0 ? 160 : 1 + k % 40), uint8_t(k));
    };
    std::vector<uint8_t> out;
    out.reserve(160);
    const uint8_t* storage = out.data();
    auto put = [&](uint16_t seq, int k) {
        const std::vector<uint8_t> p = packet(k);
        jb.put(seq, p.data(), p.size(), uint32_t(k));
    };
    // k < 0: a gap is read.
    auto get = [&](int k) {
        SCOPED_TRACE("packet " + std::to_string(k));
        uint32_t ts = 0;
        ASSERT_EQ(jb.get(&out, &ts), k < 0 ? R::Missing : R::Frame);
        if (k >= 0) {
            EXPECT_EQ(ts, uint32_t(k));
            EXPECT_EQ(out, packet(k));
            EXPECT_EQ(out.data(), storage);
        }
    };
    int k = 0;
    for (; k < 30; ++k) {
        put(uint16_t(k), k);
        get(k);
    }
    put(uint16_t(k + 1), k + 1);  // k never comes
    get(-1);
    get(k + 1);
    for (k += 2; k < 50; ++k) {
        put(uint16_t(k), k);
        get(k);
    }
    // Far ahead: what is held goes and the buffer starts again where the packet fits in its slots (seven
    // frames concealed first).
    put(uint16_t(k + 1000), k);
    for (int i = 0; i < 7; ++i) {
        get(-1);
    }
    get(k);
    for (++k; k < 70; ++k) {
        put(uint16_t(k + 1000), k);
        get(k);
    }
    jb.reset();  // fills up again to the prefetch level reached (two frames) before it plays
    put(uint16_t(k + 40000), k);
    for (; k < 90; ++k) {
        put(uint16_t(k + 1 + 40000), k + 1);
        get(k);
    }
}

}  // namespace
}  // namespace qp::stack::media
