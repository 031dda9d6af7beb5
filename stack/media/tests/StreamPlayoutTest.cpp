// When a stream plays what arrives: its delay through the jitter buffer, on the bridge's 10 ms clock,
// against a fake clock, told packet by packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "stack/Worker.h"
#include "stack/media/AudioCodecs.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"

namespace qp::stack::media {
namespace {

class StreamPlayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Worker::instance().start(); }
    void SetUp() override { ASSERT_EQ(registerAudioCodecs(mgr), kOk); }

    struct Played {
        std::vector<int64_t> delaysUs;  // per packet: send time to its first sample played; -1 never heard
        std::vector<int64_t> atUs;      // when that sample played
        JitterBufferState jb;           // at the end
    };
    // The clock's thread held up (-1: never): its ticks from atUs until forUs later do not run; then the
    // bridge lets that time go as the sound port does (MediaPort::skipped for all but the last two frames,
    // which it ticks at once).
    struct Hold {
        int64_t atUs, forUs;
    };

    // A peer's 20 ms PCMU packets reach the stream arrivalUs(k) after their send times (k * 20 ms); the
    // bridge's clock reads it every 10 ms from firstReadUs, and once, at movedAtUs, ticks again at once (a
    // device answering a step earlier from then on). Each packet is one u-law value throughout, so the
    // output shows when each starts playing.
    Played play(int packets, const std::function<int64_t(int)>& arrivalUs, int64_t firstReadUs,
                int64_t movedAtUs = -1, Hold hold = {-1, 0}) {
        auto decoded = [](uint8_t u) {  // G.711 u-law
            u = uint8_t(~u);
            const int t = ((int(u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
            return int16_t((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
        };
        auto value = [](int k) { return uint8_t(0x10 + (k % 32) * 2); };
        auto [ta, tb] = MemoryMediaTransport::pair();
        int64_t now = 1'000'000;
        StreamConfig cfg;
        EXPECT_EQ(mgr.findCodec("PCMU/8000/1", &cfg.codec), kOk);
        cfg.clockUs = [&] { return uint64_t(now); };
        cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
        std::shared_ptr<MediaStream> b;
        EXPECT_EQ(MediaStream::create(mgr, cfg, tb, &b), kOk);
        EXPECT_EQ(b->start(), kOk);
        std::vector<std::pair<int64_t, int>> arrivals;  // (µs after the first send time, packet)
        for (int k = 0; k < packets; ++k) {
            arrivals.emplace_back(int64_t(k) * 20000 + arrivalUs(k), k);
        }
        std::sort(arrivals.begin(), arrivals.end());
        size_t sent = 0;
        int next = 0;  // the packet whose start is looked for
        int16_t last = 0;
        Played out;
        std::vector<int16_t> pcm(80);
        bool moved = false;
        unsigned missed = 0;  // ticks of a hold
        for (int64_t t = firstReadUs; next < packets && t < packets * 20000LL + 500000; t += 10000) {
            if (!moved && movedAtUs >= 0 && t >= movedAtUs) {
                moved = true;
                t -= 10000;
            }
            if (hold.atUs >= 0 && t >= hold.atUs && t < hold.atUs + hold.forUs) {
                ++missed;
                continue;
            }
            for (; sent < arrivals.size() && arrivals[sent].first <= t; ++sent) {
                const int k = arrivals[sent].second;
                uint8_t pkt[12 + 160];
                std::memset(pkt, 0, 12);
                pkt[0] = 0x80;
                pkt[2] = uint8_t(k >> 8);
                pkt[3] = uint8_t(k);
                const uint32_t ts = uint32_t(k) * 160;
                pkt[4] = uint8_t(ts >> 24);
                pkt[5] = uint8_t(ts >> 16);
                pkt[6] = uint8_t(ts >> 8);
                pkt[7] = uint8_t(ts);
                pkt[11] = 1;
                std::memset(pkt + 12, value(k), 160);
                now = 1'000'000 + arrivals[sent].first;
                ta->sendRtp(pkt, sizeof pkt);
            }
            now = 1'000'000 + t;
            if (missed > 2) {
                b->skipped(missed - 2);
            }
            // (The ticks caught up after a hold count at the times they were due.)
            const unsigned caughtUp = std::min(missed, 2u);
            for (unsigned tick = 0; tick <= caughtUp; ++tick) {
                const int64_t dueUs = t - int64_t(caughtUp - tick) * 10000;
                b->receive();
                b->getFrame(pcm.data(), 80);
                for (int i = 0; i < 80 && next < packets; ++i) {
                    // Packets concealed or dropped are passed over: the next ones' values are looked for too.
                    for (int k = next; k < std::min(next + 16, packets); ++k) {
                        if (pcm[size_t(i)] == decoded(value(k)) && last != pcm[size_t(i)]) {
                            out.delaysUs.resize(size_t(k), -1);
                            out.atUs.resize(size_t(k), -1);
                            out.delaysUs.push_back(dueUs + i * 125 - int64_t(k) * 20000);
                            out.atUs.push_back(dueUs + i * 125);
                            next = k + 1;
                            break;
                        }
                    }
                    last = pcm[size_t(i)];
                }
            }
            missed = 0;
        }
        out.jb = b->jitterBufferState();
        b->stop();
        return out;
    }

    // The one delay a stream settles at, read at this phase, when packets come at their send times.
    int64_t calmDelayUs(int phase) {
        const Played calm = play(
            500, [](int) { return int64_t(0); }, phase * 1000);
        EXPECT_GT(calm.delaysUs.size(), size_t(400));
        return calm.delaysUs.size() > 400 ? calm.delaysUs[400] : -1;
    }

    CodecManager mgr;
};

TEST_F(StreamPlayoutTest, PlaysWithinATickOfWhatTheJitterNeedsAtEveryReadPhase) {
    // A peer's 20 ms packets reach the stream 0..20 ms after their send times; the bridge's 10 ms clock
    // reads it at every phase of the packet time. Where whole packets leave most of a packet time to spare,
    // the stream starts a packet part-way, and from then on every packet plays no later than its latest
    // arrival plus the buffer's margin (4 ms and an eighth of the spread) and one tick.
    constexpr int kPackets = 1000, kSettled = 350, kJitterMs = 20,
                  kBound = kJitterMs + 4 + (kJitterMs + 7) / 8 + 10;
    for (int phase = 0; phase < 20; ++phase) {
        SCOPED_TRACE("reads at " + std::to_string(phase) + " ms of the packet time");
        uint32_t lcg = 2654435761u * uint32_t(phase + 1);
        std::vector<int64_t> jitter(kPackets);
        for (int64_t& j : jitter) {
            lcg = lcg * 1664525u + 1013904223u;
            j = int64_t((lcg >> 8) % (kJitterMs * 1000 + 1));
        }
        const Played p = play(
            kPackets, [&](int k) { return jitter[size_t(k)]; }, phase * 1000);
        ASSERT_GT(p.delaysUs.size(), size_t(kSettled) + 100);
        unsigned played = 0;
        int64_t lo = INT64_MAX, hi = 0;
        for (size_t k = kSettled; k < p.delaysUs.size(); ++k) {
            if (p.delaysUs[k] >= 0) {
                ++played;
                lo = std::min(lo, p.delaysUs[k]);
                hi = std::max(hi, p.delaysUs[k]);
            }
        }
        EXPECT_GT(played, unsigned(p.delaysUs.size() - kSettled) * 98 / 100);
        EXPECT_EQ(lo, hi);  // one delay once settled
        EXPECT_LE(hi, kBound * 1000);
    }
}

TEST_F(StreamPlayoutTest, TheDelayIsSetBeforeTheCallsFirstSecondsAreOverAndHoldsWhenTheReaderMoves) {
    // +-10 ms of jitter, read at every phase of the packet time. By 2.5 s into the call the stream plays
    // at one delay and keeps it; a device that starts answering a step earlier (the reads come 10 ms
    // sooner) makes a few packets late, and the stream holds playout back by that step alone, so what it
    // plays is back at the same delay in wall time (holding back a whole packet would leave it a step
    // later until the buffer gives the step back).
    constexpr int kPackets = 800;
    constexpr int64_t kSetByUs = 7'000'000, kMovedAtUs = 10'000'000, kBackByUs = 14'000'000;
    for (bool moves : {false, true}) {
        for (int phase = 0; phase < 20; phase += 3) {
            SCOPED_TRACE(std::string(moves ? "the reader a step earlier at 10 s" : "steady reader") +
                         ", reads at " + std::to_string(phase) + " ms of the packet time");
            uint32_t lcg = 7368787u * uint32_t(phase + 1);
            std::vector<int64_t> jitter(kPackets);
            for (int64_t& j : jitter) {
                lcg = lcg * 1664525u + 1013904223u;
                j = int64_t((lcg >> 8) % 20001u);
            }
            const Played p = play(
                kPackets, [&](int k) { return jitter[size_t(k)]; }, phase * 1000, moves ? kMovedAtUs : -1);
            ASSERT_GT(p.delaysUs.size(), size_t(kPackets) * 9 / 10);
            std::vector<int64_t> before, after;
            for (size_t k = 0; k < p.delaysUs.size(); ++k) {
                if (p.delaysUs[k] < 0 || p.atUs[k] < kSetByUs) {
                    continue;
                }
                if (!moves || p.atUs[k] < kMovedAtUs - 10000) {
                    before.push_back(p.delaysUs[k]);
                } else if (p.atUs[k] >= kBackByUs) {
                    after.push_back(p.delaysUs[k]);
                }
            }
            ASSERT_FALSE(before.empty());
            EXPECT_EQ(*std::min_element(before.begin(), before.end()),
                      *std::max_element(before.begin(), before.end()));
            if (moves) {
                ASSERT_FALSE(after.empty());
                EXPECT_EQ(*std::min_element(after.begin(), after.end()), before.front());
                EXPECT_EQ(*std::max_element(after.begin(), after.end()), before.front());
            }
        }
    }
}

TEST_F(StreamPlayoutTest, AHoldOfPartOfAPacketConcealsOnlyThatPartAndPlaysLaterByNoMore) {
    // No jitter, so the delay settles at one value d, read at every phase of the packet time. Then playout
    // is held back by an odd number of the bridge's 10 ms steps: the buffer asks the stream to conceal
    // only part of a packet (get()'s skip on a Missing). Concealing the whole packet instead would leave
    // every later packet a step later than asked, until the buffer found that surplus again seconds on.
    struct Case {
        const char* what;
        int lateMs;        // packets 400 and 450 come this long after their read time (0: none late)
        bool readerMoves;  // the bridge reads a step sooner from packet 450's send time on
        int64_t laterUs;   // the delay, as heard, from then on: d + laterUs
    };
    const Case cases[] = {
        // The second late packet within seconds: its frame waited for, then a hold of the one step that
        // leaves the margin over it.
        {"late by a little over a packet", 22, false, 20000 + 10000},
        // ... a hold of three steps: a whole packet, then half of one.
        {"late by nearly two packets", 38, false, 20000 + 30000},
        // A step to spare: the reads come sooner, the stream holds playout back a step and is where it was.
        {"the reader a step sooner", 0, true, 0},
    };
    constexpr int kPackets = 700, kEvent = 450;
    int phasesWithAStepToSpare = 0;
    for (const Case& c : cases) {
        for (int phase = 0; phase < 20; ++phase) {
            SCOPED_TRACE(std::string(c.what) + ", reads at " + std::to_string(phase) +
                         " ms of the packet time");
            const int64_t d = calmDelayUs(phase);
            if (c.readerMoves && d < 10000) {
                continue;  // packets would come late at the reads a step sooner: the late rows' case
            }
            phasesWithAStepToSpare += c.readerMoves ? 1 : 0;
            auto arrivalUs = [&](int k) {
                const bool late = c.lateMs > 0 && (k == kEvent - 50 || k == kEvent);
                return late ? d + c.lateMs * 1000 : 0;
            };
            const Played p = play(kPackets, arrivalUs, phase * 1000, c.readerMoves ? kEvent * 20000LL : -1);
            ASSERT_GT(p.delaysUs.size(), size_t(kEvent + 150));
            EXPECT_EQ(p.delaysUs[kEvent - 60], d);
            // Within a second of the event the hold is done: no packet in the next three seconds plays
            // later than d + later, and from a second on every one plays at just that.
            int64_t latestUs = INT64_MIN;
            std::vector<size_t> elsewhere;
            for (size_t k = kEvent + 1; k < kEvent + 150; ++k) {
                latestUs = std::max(latestUs, p.delaysUs[k]);
                if (k >= kEvent + 50 && p.delaysUs[k] != d + c.laterUs) {
                    elsewhere.push_back(k);
                }
            }
            EXPECT_EQ(latestUs, d + c.laterUs);
            EXPECT_TRUE(elsewhere.empty()) << elsewhere.size() << " packets, the first " << elsewhere[0]
                                           << " at " << p.delaysUs[elsewhere[0]] << " µs";
        }
    }
    EXPECT_GT(phasesWithAStepToSpare, 0);
}

TEST_F(StreamPlayoutTest, AReaderAStepSoonerWithLessThanAStepToSpareIsBackWhereItPlayedWithinSeconds) {
    // No jitter; at the read phases that leave less than a step to spare, the bridge starts reading a step
    // sooner. The packets it then reads come late: two are passed over, and the buffer waits a whole
    // packet for the next, which came within the jitter already covered. The step too many that wait
    // added is given back within a few seconds, not after the half a minute a surplus must otherwise last.
    constexpr int kPackets = 1000, kMoveAt = 450, kBackBy = kMoveAt + 250;
    int phasesWithLessToSpare = 0;
    for (int phase = 0; phase < 20; ++phase) {
        SCOPED_TRACE("reads at " + std::to_string(phase) + " ms of the packet time");
        const int64_t d = calmDelayUs(phase);
        if (d >= 10000) {
            continue;  // a step to spare: held back by the step at once (the test above)
        }
        ++phasesWithLessToSpare;
        const Played p = play(
            kPackets, [](int) { return int64_t(0); }, phase * 1000, kMoveAt * 20000LL);
        ASSERT_EQ(p.delaysUs.size(), size_t(kPackets));
        std::vector<size_t> elsewhere;
        for (size_t k = kBackBy; k < kPackets; ++k) {
            if (p.delaysUs[k] != d) {
                elsewhere.push_back(k);
            }
        }
        EXPECT_TRUE(elsewhere.empty()) << elsewhere.size() << " packets, the first " << elsewhere[0] << " at "
                                       << p.delaysUs[elsewhere[0]] << " µs, not " << d;
    }
    EXPECT_GT(phasesWithLessToSpare, 0);
}

TEST_F(StreamPlayoutTest, AStallOrALateBurstAddsNoDelayOnceThePacketsComeSteadilyAgain) {
    // +-20 ms of jitter (packets reach the stream 0..40 ms after their send times), read at every phase of
    // the packet time. At 20 s the packets sent over 120 ms all come at its end (the peer or the network
    // held up): playout may go later while they come, but once the packets come steadily again it is back
    // where it was within a few seconds, and never earlier (packets made late by a delay taken too far).
    // That holds too when the jitter died down before the burst, so the packets have more to spare than
    // the burst added: what goes is what the burst added, no more. When the bridge's clock is held that
    // long instead, the time it let go is let go in playout as well: no packet sent after it plays later
    // than before. Both at once (the whole machine held) is back within seconds too. A second burst soon
    // after the first one's delay went shows that delay was needed: what the second adds stays. Every
    // packet is either heard once or counted as discarded.
    constexpr int kPackets = 1500;
    constexpr int64_t kEventUs = 20'000'000, kHeldUs = 120'000, kSettledUs = 10'000'000,
                      kBackByUs = 4'000'000, kNever = INT64_MAX;
    struct Case {
        const char* name;
        bool burst, clockHeld;
        int64_t calmFromUs;  // packets sent from then on come with no jitter
        int64_t againAtUs;   // a second burst, as the first
    };
    const Case cases[] = {
        {"a burst of packets 120 ms late", true, false, kNever, kNever},
        {"the bridge's clock held 120 ms", false, true, kNever, kNever},
        {"the whole machine held 120 ms", true, true, kNever, kNever},
        {"a burst once the jitter died down", true, false, 8'000'000, kNever},
        {"a second burst soon after the first went", true, false, kNever, 26'000'000},
    };
    for (const Case& c : cases) {
        for (int phase = 0; phase < 20; ++phase) {
            SCOPED_TRACE(std::string(c.name) + ", reads at " + std::to_string(phase) +
                         " ms of the packet time");
            uint32_t lcg = 2246822519u * uint32_t(phase + 1);
            std::vector<int64_t> jitter(kPackets);
            for (int64_t& j : jitter) {
                lcg = lcg * 1664525u + 1013904223u;
                j = int64_t((lcg >> 8) % 40001u);
            }
            auto heldUntil = [&](int64_t sentUs, int64_t atUs) {
                return c.burst && sentUs >= atUs && sentUs < atUs + kHeldUs ? atUs + kHeldUs - sentUs : 0;
            };
            auto arrivalUs = [&](int k) {
                const int64_t sentUs = int64_t(k) * 20000;
                return heldUntil(sentUs, kEventUs) + heldUntil(sentUs, c.againAtUs) +
                       (sentUs >= c.calmFromUs ? 0 : jitter[size_t(k)]);
            };
            const Hold hold = c.clockHeld ? Hold{kEventUs + phase * 1000 + 1, kHeldUs} : Hold{-1, 0};
            const Played p = play(kPackets, arrivalUs, phase * 1000, -1, hold);
            std::vector<int64_t> before, after, back, kept;
            int64_t secondAdded = INT64_MAX;  // the least delay a second after the second burst
            unsigned heard = 0;
            for (size_t k = 0; k < p.delaysUs.size(); ++k) {
                if (p.delaysUs[k] < 0) {
                    continue;
                }
                ++heard;
                const int64_t at = p.atUs[k];
                if (at < kSettledUs) {
                    continue;
                }
                (at < kEventUs ? before : after).push_back(p.delaysUs[k]);
                if (at >= kEventUs + kBackByUs && at < c.againAtUs) {
                    back.push_back(p.delaysUs[k]);
                }
                if (at >= c.againAtUs + 1'000'000 && at < c.againAtUs + 1'500'000) {
                    secondAdded = std::min(secondAdded, p.delaysUs[k]);
                }
                if (c.againAtUs != kNever && at >= c.againAtUs + kBackByUs) {
                    kept.push_back(p.delaysUs[k]);
                }
            }
            ASSERT_FALSE(before.empty());
            ASSERT_GT(back.size(), size_t(c.againAtUs == kNever ? 250 : 40));  // seconds of them
            const int64_t d = *std::max_element(before.begin(), before.end());
            EXPECT_EQ(*std::min_element(before.begin(), before.end()), d);
            EXPECT_EQ(*std::min_element(after.begin(), after.end()), d) << "earlier than before";
            EXPECT_EQ(*std::max_element(back.begin(), back.end()), d) << "not back where it was";
            if (!c.burst) {
                const auto firstSentAfter = size_t((kEventUs + kHeldUs) / 20000);
                EXPECT_EQ(*std::max_element(p.delaysUs.begin() + long(firstSentAfter), p.delaysUs.end()), d)
                    << "later after the hold";
            }
            if (c.againAtUs != kNever && secondAdded > d) {  // the second burst played later still
                ASSERT_FALSE(kept.empty());
                EXPECT_GT(*std::min_element(kept.begin(), kept.end()), d) << "the second burst's delay went";
            }
            EXPECT_EQ(heard + p.jb.discard + p.jb.size, unsigned(kPackets));
        }
    }
}

}  // namespace
}  // namespace qp::stack::media
