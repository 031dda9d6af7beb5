// The call's quality figure: the calculator's table, the 5 s trace, and PjsipCall sampling a real stream
// of the FakeCallControl on a test clock.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/CallStatistics.h"
#include "engine/StatisticsPack.h"
#include "engine/StatisticsSampler.h"
#include "engine/tests/PjsipCallFixture.h"
#include "stack/media/CodecManager.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"

using namespace enginetest;
using _qor::pjvce::Statrace;
using _qor::pjvce::statistics::Calculator;
using _qor::pjvce::statistics::Quality;
using _qor::pjvce::statistics::Snapshot;
using _qor::pjvce::statistics::Snapshots;

namespace {

constexpr uint64_t kSecond = 1'000'000'000;

struct Counters {
    uint64_t frameSize = 160, rxLoss = 0, jbLost = 0, jbDiscard = 0, jbEmpty = 0, rxDiscard = 0,
             rxReorder = 0, rxDup = 0;
};

Snapshot snap(uint64_t seconds, const Counters& c = {}) {
    Snapshot s;
    s.time = seconds * kSecond;
    s.frameSize = c.frameSize;
    s.rxLoss = c.rxLoss;
    s.jbLost = c.jbLost;
    s.jbDiscard = c.jbDiscard;
    s.jbEmpty = c.jbEmpty;
    s.rxDiscard = c.rxDiscard;
    s.rxReorder = c.rxReorder;
    s.rxDup = c.rxDup;
    return s;
}

TEST(CallStatistics, QualityFromTheOldestAndNewestSnapshot) {
    const Snapshot start = snap(0);
    struct Case {
        const char* name;
        Counters newest;
        double quality, known;
    } cases[] = {
        {"nothing lost", {}, 0.0, 0.0},
        {"no frame size", {.frameSize = 0, .rxLoss = 400}, 0.0, 0.0},
        {"fewer losses than a frame's bytes", {.rxLoss = 100, .jbLost = 50}, 1.0, 1.0},
        {"jitter-buffer losses", {.rxLoss = 320, .jbLost = 1, .jbEmpty = 2}, 0.0625, 1.0},
        {"jitter-buffer share capped at 1", {.rxLoss = 160, .jbLost = 10}, 0.0, 1.0},
        {"misordered share of discards",
         {.rxLoss = 10, .rxDiscard = 1, .rxReorder = 2, .rxDup = 1},
         0.125,
         1.0},
        {"both", {.rxLoss = 480, .jbLost = 1, .jbEmpty = 1, .rxDiscard = 1, .rxReorder = 3}, 0.03125, 1.0},
    };
    for (const Case& c : cases) {
        const Quality q = Calculator::Calc(Snapshots{snap(5, c.newest)}, Snapshots{start}, {});
        EXPECT_DOUBLE_EQ(q.quality, c.quality) << c.name;
        EXPECT_EQ(q.qualityKnown, c.known) << c.name;
        EXPECT_EQ(q.secondary, 1.0) << c.name;
        EXPECT_EQ(q.secondaryKnown, 0.0) << c.name;
    }
    EXPECT_EQ(Calculator::Calc({}, {}, {}).quality, 1.0) << "no snapshot at all";
    EXPECT_EQ(Calculator::Calc({}, {}, {}).qualityKnown, 0.0);

    // Only fresh snapshots: the oldest is fresh's last; only history: the newest is history's first.
    const Snapshot lossy = snap(2, {.rxLoss = 320, .jbLost = 1, .jbEmpty = 2});
    EXPECT_DOUBLE_EQ(Calculator::Calc(Snapshots{lossy, snap(1)}, {}, {}).quality, 0.0625);
    EXPECT_DOUBLE_EQ(Calculator::Calc({}, Snapshots{lossy, snap(1)}, {}).quality, 0.0625);
    // Counters that went backwards (a peer restarting them) give a figure in range, never garbage.
    const Quality back = Calculator::Calc(Snapshots{snap(2)}, Snapshots{lossy}, {});
    EXPECT_GE(back.quality, 0.0);
    EXPECT_LE(back.quality, 1.0);
}

TEST(CallStatistics, TraceKeepsTheWindowAndOneOlderSnapshot) {
    Statrace t;
    for (uint64_t s = 0; s <= 7; ++s) {
        t.Add(snap(s));
    }
    auto times = [](const Snapshots& l) {
        std::vector<uint64_t> v;
        for (const Snapshot& s : l) {
            v.push_back(s.time / kSecond);
        }
        return v;
    };
    using V = std::vector<uint64_t>;
    V seenFresh, seenHistory, seenExpired;
    auto record = [&](const Snapshots& f, const Snapshots& h, const Snapshots& e) {
        seenFresh = times(f);
        seenHistory = times(h);
        seenExpired = times(e);
    };
    t.Update(record);
    EXPECT_EQ(seenFresh, (V{7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(seenHistory.empty());
    EXPECT_TRUE(t.fresh.empty());
    EXPECT_EQ(times(t.history), (V{7, 6, 5, 4, 3, 2, 1, 0}));

    // Cut-off 3 s: 2 s is the first one before it and stays; 1 and 0 expire. 3 s itself is not before it.
    t.Add(snap(8));
    t.Update(record);
    EXPECT_EQ(seenFresh, (V{8}));
    EXPECT_EQ(seenHistory, (V{7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(seenExpired, (V{1, 0}));
    EXPECT_EQ(times(t.history), (V{8, 7, 6, 5, 4, 3, 2}));

    // Nothing fresh: the window ends at the newest of history.
    t.Update(record);
    EXPECT_TRUE(seenFresh.empty());
    EXPECT_TRUE(seenExpired.empty());
    EXPECT_EQ(times(t.history), (V{8, 7, 6, 5, 4, 3, 2}));
}

// One timer serves every sampled call, yet each is due a period after it joined and then a period after
// each sample, in the order they are due, and a call that left is not sampled again.
TEST(PhaseQueueTest, EachItemKeepsItsOwnPhase) {
    using V = std::vector<int>;
    struct Step {
        uint64_t now;
        char op;  // '+' add, '-' remove, '?' take the due ones
        int item;
        V due;          // '?': what is taken
        uint64_t next;  // the front's due time after the step (0: empty)
    };
    const int a = 1, b = 2, c = 3;
    const Step steps[] = {
        {0, '+', a, {}, 1000},     {300, '+', b, {}, 1000},
        {500, '+', a, {}, 1000},  // already queued: keeps its phase
        {999, '?', 0, {}, 1000},   {1000, '?', 0, {a}, 1300},
        {1350, '?', 0, {b}, 2000},  // late: next due a period after the sample
        {1400, '+', c, {}, 2000},  {2500, '?', 0, {a, b, c}, 3500},  // overdue ones in due order
        {2500, '-', b, {}, 3500},  {3500, '?', 0, {a, c}, 4500},
        {3600, '-', a, {}, 4500},  {3600, '-', c, {}, 0},
        {9000, '?', 0, {}, 0},
    };
    PhaseQueue<int> q(1000);
    int keys[4];
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.now << " " << s.op << s.item);
        if (s.op == '+') {
            q.add(&keys[s.item], s.item, s.now);
        } else if (s.op == '-') {
            EXPECT_EQ(q.remove(&keys[s.item]), s.item);
        } else {
            EXPECT_EQ(q.takeDue(s.now), s.due);
        }
        EXPECT_EQ(q.nextDueMs().value_or(0), s.next);
    }
    EXPECT_TRUE(q.empty());
}

// Sampling a call's stream: RTP made by hand into the stream the FakeCallControl hands out.
class CallStatisticsTest : public PjsipCallTest {
protected:
    void SetUp() override {
        PjsipCallTest::SetUp();
        ASSERT_EQ(qp::stack::media::registerAudioCodecs(codecs), qp::stack::media::kOk);
        PjsipCall::SetStatisticsClock([this] { return now.load(); });
    }
    void TearDown() override {
        PjsipCall::SetStatisticsClock(nullptr);
        PjsipCallTest::TearDown();
    }
    // A started PCMU stream and the far end of its transport.
    std::shared_ptr<qp::stack::media::MediaStream> makeStream(
        std::shared_ptr<qp::stack::media::MemoryMediaTransport>* far) {
        auto [near, farEnd] = qp::stack::media::MemoryMediaTransport::pair();
        qp::stack::media::StreamConfig cfg;
        EXPECT_EQ(codecs.findCodec("PCMU/8000/1", &cfg.codec), qp::stack::media::kOk);
        cfg.remoteRtp = {"127.0.0.1", 4000};
        std::shared_ptr<qp::stack::media::MediaStream> s;
        EXPECT_EQ(qp::stack::media::MediaStream::create(codecs, cfg, near, &s), qp::stack::media::kOk);
        EXPECT_EQ(s->start(), qp::stack::media::kOk);
        EXPECT_EQ(
            farEnd->attach(
                {"127.0.0.1", 4000}, nullptr, [](const uint8_t*, size_t) {}, [](const uint8_t*, size_t) {}),
            qp::stack::media::kOk);
        *far = farEnd;
        return s;
    }
    // PCMU packets with these sequence numbers from the far end.
    static void sendRtp(qp::stack::media::MemoryMediaTransport& far, std::initializer_list<uint16_t> seqs) {
        for (uint16_t seq : seqs) {
            std::vector<uint8_t> p(12 + 160, 0xff);
            p[0] = 0x80;
            p[1] = 0;
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
            const uint32_t ts = uint32_t(seq) * 160;
            for (int i = 0; i < 4; ++i) {
                p[4 + i] = uint8_t(ts >> (24 - 8 * i));
                p[8 + i] = uint8_t(0x12345678u >> (24 - 8 * i));
            }
            far.sendRtp(p.data(), p.size());
        }
    }
    std::vector<ICall::StreamStatistics> sample(PjsipCall& c, uint64_t seconds) {
        now = seconds * kSecond;
        onWorker([&] { c.UpdateStatistics(); });
        return c.GetStreamStatistics();
    }

    qp::stack::media::CodecManager codecs;
    std::atomic<uint64_t> now{0};
};

TEST_F(CallStatisticsTest, QualityOfTheSampledStream) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    EXPECT_TRUE(sample(*c, 0).empty()) << "no stream yet";

    std::shared_ptr<qp::stack::media::MemoryMediaTransport> far;
    std::shared_ptr<qp::stack::media::MediaStream> s = makeStream(&far);
    calls.setStream(id, s);
    sendRtp(*far, {1, 2, 3});
    std::vector<ICall::StreamStatistics> st = sample(*c, 1);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].ssrc, s->localSsrc());
    EXPECT_EQ(st[0].quality, 0.0) << "nothing lost: not known";
    EXPECT_EQ(st[0].qualityKnown, 0.0);

    sendRtp(*far, {5, 6});  // 4 lost
    st = sample(*c, 2);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].quality, 1.0);
    EXPECT_EQ(st[0].qualityKnown, 1.0);

    // Held: the stream stays tracked but takes no snapshots; the loss is still in the window.
    media(id, CallMediaStatus::LocalHold);
    sendRtp(*far, {7});
    st = sample(*c, 3);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].qualityKnown, 1.0);

    // More than a window later the loss has left it.
    media(id, CallMediaStatus::Active);
    sample(*c, 9);
    st = sample(*c, 10);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].qualityKnown, 0.0);

    // Another stream (a re-INVITE to another source): its trace starts from empty.
    std::shared_ptr<qp::stack::media::MemoryMediaTransport> far2;
    std::shared_ptr<qp::stack::media::MediaStream> s2 = makeStream(&far2);
    ASSERT_NE(s2->localSsrc(), s->localSsrc());
    calls.setStream(id, s2);
    st = sample(*c, 11);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].ssrc, s2->localSsrc());

    // Media gone: nothing tracked.
    calls.setStream(id, nullptr);
    EXPECT_TRUE(sample(*c, 12).empty());
}

// The engine's sampler holds the call from its active media to its end, and lets it go with the worker.
TEST_F(CallStatisticsTest, TheSamplerHoldsTheCallWhileItsMediaIsUp) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    EXPECT_TRUE(StatisticsSampler::instance().contains(c.get()));
    state(id, InviteState::Disconnected, 200);
    EXPECT_FALSE(StatisticsSampler::instance().contains(c.get()));

    THolder<PjsipCall> other = established(&id);
    ASSERT_TRUE(StatisticsSampler::instance().contains(other.get()));
    Worker::instance().stop();
    EXPECT_FALSE(StatisticsSampler::instance().contains(other.get()));
    ASSERT_TRUE(Worker::instance().start());
}

TEST_F(CallStatisticsTest, RawCountersPerMediaLine) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    std::shared_ptr<qp::stack::media::MemoryMediaTransport> far;
    calls.setStream(id, makeStream(&far));
    sendRtp(*far, {1, 2, 4});
    calls.editInfo(id, [](qp::stack::call::CallInfo& i) {
        qp::stack::call::CallMediaInfo video;
        video.type = qp::stack::call::CallMediaType::Video;
        i.media.push_back(video);
    });
    const std::vector<_qor::pjvce::pj::StatisticsPack> packs = c->GetPjsipStatistics();
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_EQ(packs[0].stat.rx.packets, 3u);
    EXPECT_EQ(packs[0].stat.rx.loss, 1u);
    EXPECT_EQ(packs[0].jbuf.frameSize, 160u);
    EXPECT_EQ(packs[1].stat.rx.packets, 0u);
    EXPECT_EQ(packs[1].jbuf.frameSize, 0u);

    calls.setStream(id, nullptr);
    onWorker([&] { c->drop(0); });
    state(id, InviteState::Disconnected, 200);
    EXPECT_TRUE(c->GetPjsipStatistics().empty()) << "no stack call any more";
}

}  // namespace
