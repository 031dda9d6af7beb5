#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "stack/Worker.h"
#include "stack/media/AudioCodecs.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/SrtpTransport.h"
#include "stack/media/UdpMediaTransport.h"
#include "stack/media/tests/MediaTestUtil.h"
#include "stack/tests/StackTestSupport.h"

namespace qp::stack::media {
namespace {

using namespace std::chrono_literals;

// Sends through the inner transport, but drops, swaps and repeats packets by their index.
class ScriptedTransport : public MediaTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<MediaTransport> inner) : inner(std::move(inner)) {}
    Status getInfo(MediaTransportInfo* i) const override { return inner->getInfo(i); }
    Status attach(const MediaAddress& r, const MediaAddress* rc, RxHandler a, RxHandler b) override {
        return inner->attach(r, rc, std::move(a), std::move(b));
    }
    void detach() override { inner->detach(); }
    Status sendRtp(const void* d, size_t n) override {
        const unsigned i = index++;
        std::vector<uint8_t> pkt(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
        if (i == dropAt) {
            return kOk;
        }
        if (i == holdAt) {
            held = pkt;  // sent after the next one
            return kOk;
        }
        inner->sendRtp(pkt.data(), pkt.size());
        if (i == holdAt + 1 && !held.empty()) {
            inner->sendRtp(held.data(), held.size());
        }
        if (i == dupAt) {
            inner->sendRtp(pkt.data(), pkt.size());
        }
        return kOk;
    }
    Status sendRtcp2(const MediaAddress* a, const void* d, size_t n) override {
        return inner->sendRtcp2(a, d, n);
    }
    Status encodeSdp(const std::string& l, const std::string* r) override { return inner->encodeSdp(l, r); }
    Status simulateLost(unsigned d, unsigned p) override { return inner->simulateLost(d, p); }

    std::shared_ptr<MediaTransport> inner;
    unsigned index = 0, dropAt = ~0u, holdAt = ~0u, dupAt = ~0u;
    std::vector<uint8_t> held;
};

// Passes everything through and counts, per thread, the RTP and RTCP handed up to the stream.
class ThreadTally : public MediaTransport {
public:
    explicit ThreadTally(std::shared_ptr<MediaTransport> inner) : inner(std::move(inner)) {}
    Status getInfo(MediaTransportInfo* i) const override { return inner->getInfo(i); }
    Status attach(const MediaAddress& r, const MediaAddress* rc, RxHandler onRtp, RxHandler onRtcp) override {
        auto count = [](RxHandler h, std::atomic<int>* onWorker, std::atomic<int>* elsewhere) {
            return [h = std::move(h), onWorker, elsewhere](const uint8_t* d, size_t n) {
                ++(Worker::instance().isWorkerThread() ? *onWorker : *elsewhere);
                h(d, n);
            };
        };
        return inner->attach(r, rc, count(std::move(onRtp), &rtpOnWorker, &rtpElsewhere),
                             count(std::move(onRtcp), &rtcpOnWorker, &rtcpElsewhere));
    }
    void detach() override { inner->detach(); }
    Status sendRtp(const void* d, size_t n) override { return inner->sendRtp(d, n); }
    Status sendRtcp2(const MediaAddress* a, const void* d, size_t n) override {
        return inner->sendRtcp2(a, d, n);
    }
    Status encodeSdp(const std::string& l, const std::string* r) override { return inner->encodeSdp(l, r); }
    Status simulateLost(unsigned d, unsigned p) override { return inner->simulateLost(d, p); }
    void pollRtp() override { inner->pollRtp(); }
    void releaseRtp() override { inner->releaseRtp(); }
    uint64_t rtpAgeUs() const override { return inner->rtpAgeUs(); }

    std::shared_ptr<MediaTransport> inner;
    std::atomic<int> rtpOnWorker{0}, rtpElsewhere{0}, rtcpOnWorker{0}, rtcpElsewhere{0};
};

class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Worker::instance().start(); }
    void SetUp() override {
        ASSERT_TRUE(Worker::instance().isRunning());
        ASSERT_EQ(registerAudioCodecs(mgr), kOk);
    }

    std::shared_ptr<UdpMediaTransport> udp() {
        std::shared_ptr<UdpMediaTransport> t;
        EXPECT_EQ(UdpMediaTransport::create("127.0.0.1", 0, &t), kOk);
        return t;
    }
    static MediaAddress local(const std::shared_ptr<MediaTransport>& t) {
        MediaTransportInfo info;
        t->getInfo(&info);
        return info.localRtp;
    }
    std::shared_ptr<MediaStream> stream(const std::string& id, std::shared_ptr<MediaTransport> t,
                                        const MediaAddress& remote) {
        StreamConfig cfg;
        EXPECT_EQ(mgr.findCodec(id, &cfg.codec), kOk) << id;
        cfg.remoteRtp = remote;
        std::shared_ptr<MediaStream> s;
        EXPECT_EQ(MediaStream::create(mgr, cfg, std::move(t), &s), kOk);
        EXPECT_EQ(s->start(), kOk);
        return s;
    }
    // Sends `packets` packets of a 1 kHz tone.
    static void sendTone(MediaStream& s, unsigned packets) {
        const unsigned rate = s.clockRate();
        const unsigned tenMs = rate / 100;
        const unsigned frames = packets * s.ptimeMs() / 10;
        for (unsigned f = 0; f < frames; ++f) {
            auto tone = testutil::sine(rate, 1000, tenMs, 8000, size_t(f) * tenMs);
            s.putFrame(tone.data(), tenMs);
        }
    }
    static bool waitFor(const std::function<bool()>& cond) {
        for (int i = 0; i < 2000 && !cond(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return cond();
    }
    CodecManager mgr;
};

// For every codec: tone -> encode -> RTP over loopback UDP -> jitter buffer -> decode -> bridge (44.1 kHz).
TEST_F(StreamTest, EveryCodecCarriesAToneThroughTheBridge) {
    for (const CodecEntry& e : mgr.enumCodecs()) {
        auto ta = udp(), tb = udp();
        auto a = stream(e.id, ta, local(tb));
        auto b = stream(e.id, tb, local(ta));
        sendTone(*a, 25);
        ASSERT_TRUE(waitFor([&] { return b->stat().rx.packets == 25; }))
            << e.id << " " << b->stat().rx.packets;

        ConferenceBridge bridge;
        int slot;
        ASSERT_EQ(bridge.addPort(b, &slot), kOk);
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        std::vector<int16_t> out, frame(441);
        for (int i = 0; i < 40; ++i) {
            bridge.tick(nullptr, frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        std::vector<int16_t> mid(out.begin() + 441 * 10, out.begin() + 441 * 30);
        const double on = testutil::goertzel(mid, 44100, 1000);
        EXPECT_GT(on, 0.01) << e.id;
        EXPECT_GT(testutil::db(on / testutil::goertzel(mid, 44100, 1900)), 20) << e.id;
        EXPECT_EQ(b->stat().remoteSsrc, a->localSsrc());
        bridge.removePort(slot);
    }
}

// While a bridge ticks a stream, its RTP is read by the clock just before it plays: the worker handles none
// of it (it does not even wake for it), the audio arrives whole, RTCP stays on the worker, and once the
// stream leaves the bridge the worker receives again. Plain and SRTP.
TEST_F(StreamTest, TheBridgeClockReadsItsStreamsRtpAndTheWorkerNone) {
    for (const bool srtp : {false, true}) {
        SCOPED_TRACE(srtp ? "srtp" : "plain");
        auto ua = udp(), ub = udp();
        std::shared_ptr<MediaTransport> ta = ua, tb = ub;
        if (srtp) {
            auto sa = std::make_shared<SrtpTransport>(ua, SrtpUse::Mandatory);
            auto sb = std::make_shared<SrtpTransport>(ub, SrtpUse::Mandatory);
            std::string answer;
            ASSERT_EQ(sb->answerOffer(sa->createOffer(), &answer), kOk);
            ASSERT_EQ(sa->acceptAnswer({answer}), kOk);
            ta = sa;
            tb = sb;
        }
        auto tally = std::make_shared<ThreadTally>(tb);
        StreamConfig cfg;
        ASSERT_EQ(mgr.findCodec("PCMU/8000/1", &cfg.codec), kOk);
        cfg.rtcpIntervalMs = 100;
        cfg.remoteRtp = local(ub);
        std::shared_ptr<MediaStream> a;
        ASSERT_EQ(MediaStream::create(mgr, cfg, ta, &a), kOk);
        ASSERT_EQ(a->start(), kOk);
        auto b = stream("PCMU/8000/1", tally, local(ua));

        ConferenceBridge bridge;
        int slot;
        ASSERT_EQ(bridge.addPort(b, &slot), kOk);
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        std::vector<int16_t> out, frame(441);
        bridge.tick(nullptr, frame.data());
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));  // the socket has been handed over

        sendTone(*a, 25);
        ASSERT_TRUE(waitFor([&] { return tally->rtcpOnWorker >= 2; }));
        // Two more turns of the loop: a worker still watching the RTP socket would have read it by now.
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        EXPECT_EQ(tally->rtpOnWorker, 0);
        EXPECT_EQ(b->stat().rx.packets, 0u);

        for (int i = 0; i < 60; ++i) {
            bridge.tick(nullptr, frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(b->stat().rx.packets, 25u);
        EXPECT_EQ(tally->rtpElsewhere, 25);
        EXPECT_EQ(tally->rtpOnWorker, 0);
        EXPECT_EQ(tally->rtcpElsewhere, 0);
        std::vector<int16_t> mid(out.begin() + 441 * 10, out.begin() + 441 * 40);
        const double on = testutil::goertzel(mid, 44100, 1000);
        EXPECT_GT(on, 0.01);
        EXPECT_GT(testutil::db(on / testutil::goertzel(mid, 44100, 1900)), 20);

        // Out of the bridge, nobody ticks the stream: the worker reads its RTP again.
        ASSERT_EQ(bridge.removePort(slot), kOk);
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        sendTone(*a, 5);
        EXPECT_TRUE(waitFor([&] { return b->stat().rx.packets == 30; })) << b->stat().rx.packets;
        EXPECT_EQ(tally->rtpOnWorker, 5);
    }
}

// A packet read late by a clock carries how long it waited, so arrival jitter is measured from when it came;
// one the worker reads as it arrives carries none.
TEST_F(StreamTest, RtpReadByAClockKnowsHowLongItWaited) {
    auto t = udp(), peer = udp();
    std::atomic<int> got{0};
    std::atomic<uint64_t> age{~0ull};
    ASSERT_EQ(t->attach(
                  local(peer), nullptr,
                  [&](const uint8_t*, size_t) {
                      age = t->rtpAgeUs();
                      ++got;
                  },
                  nullptr),
              kOk);
    ASSERT_EQ(peer->attach(local(t), nullptr, nullptr, nullptr), kOk);
    const uint8_t pkt[12] = {0x80};
    ASSERT_EQ(peer->sendRtp(pkt, sizeof pkt), kOk);
    ASSERT_TRUE(waitFor([&] { return got == 1; }));  // on the worker
    EXPECT_EQ(age, 0u);

    t->pollRtp();
    ASSERT_TRUE(Worker::instance().postAndWait([] {}));
    ASSERT_EQ(peer->sendRtp(pkt, sizeof pkt), kOk);
    std::this_thread::sleep_for(30ms);
    t->pollRtp();
    ASSERT_EQ(got, 2);
    EXPECT_GE(age, 30000u);
    EXPECT_LT(age, 10000000u);
    EXPECT_EQ(t->rtpAgeUs(), 0u);  // only while the packet is handed up
}

// Streams come and go (their sockets closed on the worker) while a clock thread ticks the bridge and reads
// their RTP: every stream still hears its peer, and no transport closes while a clock reads it (a stream
// leaves the bridge, giving its socket back, before its transport can close).
TEST_F(StreamTest, StreamsCloseWhileTheClockReadsThem) {
    stack::test::LogCapture logs;
    ConferenceBridge bridge;
    std::atomic<bool> quit{false};
    std::thread clock([&] {
        std::vector<int16_t> frame(441);
        while (!quit) {
            bridge.tick(nullptr, frame.data());
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto ta = udp(), tb = udp();
        auto a = stream("PCMU/8000/1", ta, local(tb));
        auto b = stream("PCMU/8000/1", tb, local(ta));
        int slot;
        ASSERT_EQ(bridge.addPort(b, &slot), kOk);
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        sendTone(*a, 3);
        EXPECT_TRUE(waitFor([&] { return b->stat().rx.packets == 3; })) << round;
        sendTone(*a, 3);  // left unread in the socket as it closes
        if (round % 2 == 0) {
            tb.reset();
            b->stop();
        }
        ASSERT_EQ(bridge.removePort(slot), kOk);
    }
    quit = true;
    clock.join();
    EXPECT_EQ(logs.all().find("closed while a clock reads it"), std::string::npos) << logs.all();
}

// The order above is checked where the socket closes: a transport that a clock still reads when it closes
// (nobody gave it back) is reported. One given back, or whose stream was in a bridge that went first (the
// bridge lets go of its streams), is not.
TEST_F(StreamTest, ATransportClosedWhileAClockReadsItIsReported) {
    enum class Ending { StillRead, GivenBack, BridgeGoesFirst };
    struct Case {
        const char* name;
        Ending ending;
        bool reported;
    };
    const Case cases[] = {{"still read by a clock", Ending::StillRead, true},
                          {"given back", Ending::GivenBack, false},
                          {"its bridge went first", Ending::BridgeGoesFirst, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack::test::LogCapture logs;
        auto t = udp();
        if (c.ending == Ending::BridgeGoesFirst) {
            auto bridge = std::make_unique<ConferenceBridge>();
            int slot;
            ASSERT_EQ(bridge->addPort(stream("PCMU/8000/1", t, MediaAddress{"127.0.0.1", 9}), &slot), kOk);
            std::vector<int16_t> frame(441);
            bridge->tick(nullptr, frame.data());  // the clock asks for the socket
            ASSERT_TRUE(Worker::instance().postAndWait([] {}));
            t.reset();
            bridge.reset();  // the stream, and with it the transport, goes with the bridge
        } else {
            t->pollRtp();
            ASSERT_TRUE(Worker::instance().postAndWait([] {}));
            if (c.ending == Ending::GivenBack) {
                t->releaseRtp();
            }
            t.reset();
        }
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        EXPECT_EQ(logs.all().find("closed while a clock reads it") != std::string::npos, c.reported)
            << logs.all();
    }
}

// A clock that stops (held on purpose here, as a hung sound server would hold it) loses its streams' RTP
// to the worker within a few packet times, with a log line; when it runs again it reads the RTP itself.
TEST_F(StreamTest, AStalledClockGivesItsRtpToTheWorkerUntilItRunsAgain) {
    stack::test::LogCapture logs;
    auto ua = udp(), ub = udp();
    auto tally = std::make_shared<ThreadTally>(ub);
    auto a = stream("PCMU/8000/1", ua, local(ub));
    auto b = stream("PCMU/8000/1", tally, local(ua));
    ConferenceBridge bridge;
    int slot;
    ASSERT_EQ(bridge.addPort(b, &slot), kOk);
    ASSERT_EQ(bridge.connect(slot, 0), kOk);
    std::atomic<bool> hold{false}, quit{false};
    std::atomic<int> ticks{0};
    std::thread clock([&] {
        std::vector<int16_t> frame(441);
        while (!quit) {
            if (!hold) {
                bridge.tick(nullptr, frame.data());
                ++ticks;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    auto ticksFromNow = [&](int n) {
        const int until = ticks + n;
        return waitFor([&] { return ticks >= until; });
    };
    ASSERT_TRUE(ticksFromNow(3));
    sendTone(*a, 5);
    ASSERT_TRUE(waitFor([&] { return tally->rtpElsewhere == 5; })) << tally->rtpElsewhere;
    EXPECT_EQ(tally->rtpOnWorker, 0);

    hold = true;
    const int held = ticks;
    std::this_thread::sleep_for(20ms);  // a tick under way ends
    sendTone(*a, 5);
    EXPECT_TRUE(waitFor([&] { return tally->rtpOnWorker == 5; })) << tally->rtpOnWorker;
    EXPECT_LE(ticks - held, 1);
    EXPECT_NE(logs.all().find("media clock has not read RTP"), std::string::npos) << logs.all();

    hold = false;
    ASSERT_TRUE(ticksFromNow(3));
    ASSERT_TRUE(Worker::instance().postAndWait([] {}));  // the socket has been handed over again
    sendTone(*a, 5);
    EXPECT_TRUE(waitFor([&] { return tally->rtpElsewhere == 10; })) << tally->rtpElsewhere;
    EXPECT_EQ(tally->rtpOnWorker, 5);
    EXPECT_EQ(b->stat().rx.packets, 15u);
    quit = true;
    clock.join();
    bridge.removePort(slot);
}

TEST_F(StreamTest, CountsLossReorderAndDuplicates) {
    auto ta = udp(), tb = udp();
    auto scripted = std::make_shared<ScriptedTransport>(ta);
    scripted->dropAt = 5;
    scripted->holdAt = 10;
    scripted->dupAt = 15;
    auto a = stream("PCMU/8000/1", scripted, local(tb));
    auto b = stream("PCMU/8000/1", tb, local(ta));
    sendTone(*a, 20);
    ASSERT_TRUE(waitFor([&] {
        StreamStat st = b->stat();
        return st.rx.packets + st.rx.dup == 20;
    }));
    StreamStat st = b->stat();
    EXPECT_EQ(st.rx.packets, 19u);
    EXPECT_EQ(st.rx.loss, 1u);
    EXPECT_EQ(st.rx.reorder, 1u);
    EXPECT_EQ(st.rx.dup, 1u);
    EXPECT_EQ(st.tx.packets, 0u);

    std::vector<int16_t> pcm(80);
    for (int i = 0; i < 60; ++i) {
        b->getFrame(pcm.data(), 80);
    }
    JitterBufferState jb = b->jitterBufferState();
    EXPECT_EQ(jb.frameSize, 160u);
    EXPECT_EQ(jb.lost, 1u);
    EXPECT_GT(jb.discard, 0u);  // 19 packets at once exceed the playout delay: the buffer sheds frames
    EXPECT_GT(jb.empty, 0u);    // drained at the end
    EXPECT_EQ(a->stat().tx.packets, 20u);
}

TEST_F(StreamTest, Rfc2833DigitsArriveAndAreRefusedWithoutTelephoneEvent) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto a = stream("PCMU/8000/1", ta, MediaAddress{"127.0.0.1", 2});
    auto b = stream("PCMU/8000/1", tb, MediaAddress{"127.0.0.1", 4});
    std::string heard;
    b->setDtmfCallback([&](char d) { heard += d; });
    ASSERT_EQ(a->dialDtmf("1#"), kOk);
    sendTone(*a, 30);
    EXPECT_EQ(heard, "1#");

    StreamConfig cfg;
    mgr.findCodec("PCMU/8000/1", &cfg.codec);
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    cfg.txEventPt = -1;
    std::shared_ptr<MediaStream> noEvents;
    ASSERT_EQ(MediaStream::create(mgr, cfg, MemoryMediaTransport::pair().first, &noEvents), kOk);
    EXPECT_EQ(noEvents->dialDtmf("5"), kERemoteNoRfc2833);
}

TEST_F(StreamTest, VadSendsSpeechAndNotSilence) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto a = stream("PCMU/8000/1", ta, MediaAddress{"127.0.0.1", 2});
    auto b = stream("PCMU/8000/1", tb, MediaAddress{"127.0.0.1", 4});
    a->setVad(true);
    std::vector<int16_t> silence(80, 0);
    for (int i = 0; i < 20; ++i) {
        a->putFrame(silence.data(), 80);
    }
    EXPECT_EQ(a->stat().tx.packets, 0u);
    sendTone(*a, 5);
    EXPECT_EQ(a->stat().tx.packets, 5u);
    EXPECT_EQ(b->stat().rx.packets, 5u);
    EXPECT_EQ(b->stat().rx.loss, 0u);  // the pause is not loss: sequence numbers stay contiguous
    a->setVad(false);
    for (int i = 0; i < 20; ++i) {
        a->putFrame(silence.data(), 80);
    }
    EXPECT_EQ(a->stat().tx.packets, 15u);
}

TEST_F(StreamTest, PlaysLongerPacketsWhole) {
    // A peer that packs 60 ms per packet: all of it is played, not just our own 20 ms.
    auto [ta, tb] = MemoryMediaTransport::pair();
    StreamConfig cfg;
    ASSERT_EQ(mgr.findCodec("PCMA/8000/1", &cfg.codec), kOk);
    ASSERT_EQ(mgr.getDefaultParam(cfg.codec, &cfg.param), kOk);
    cfg.param.setting.framesPerPacket = 6;
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    std::shared_ptr<MediaStream> a;
    ASSERT_EQ(MediaStream::create(mgr, cfg, ta, &a), kOk);
    ASSERT_EQ(a->start(), kOk);
    auto b = stream("PCMA/8000/1", tb, MediaAddress{"127.0.0.1", 4});
    sendTone(*a, 4);
    ASSERT_EQ(b->stat().rx.packets, 4u);
    std::vector<int16_t> out(80);
    unsigned audible = 0;
    for (int i = 0; i < 30; ++i) {
        b->getFrame(out.data(), 80);
        audible += testutil::goertzel(out, 8000, 1000) > 0.01 ? 1 : 0;
    }
    EXPECT_GE(audible, 18u);  // 240 ms of tone, less the playout start
    EXPECT_EQ(b->jitterBufferState().lost, 0u);
}

TEST_F(StreamTest, RtcpGivesRoundTripTimeAndRemoteLoss) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto lossy = std::make_shared<ScriptedTransport>(tb);  // b -> a loses one packet
    lossy->dropAt = 3;
    uint64_t now = 1'000'000'000;
    StreamConfig cfg;
    mgr.findCodec("PCMU/8000/1", &cfg.codec);
    cfg.rtcpIntervalMs = 100;
    cfg.clockUs = [&] { return now; };
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    std::shared_ptr<MediaStream> a, b;
    ASSERT_EQ(MediaStream::create(mgr, cfg, ta, &a), kOk);
    ASSERT_EQ(MediaStream::create(mgr, cfg, lossy, &b), kOk);
    a->start();
    b->start();
    for (int i = 0; i < 20; ++i) {
        sendTone(*a, 1);
        now += 20'000;
        sendTone(*b, 1);
    }
    EXPECT_GT(a->stat().rtcpReceived, 0u);
    EXPECT_GT(a->stat().rtcpSent, 0u);
    // b answers a's report 20 ms after it arrives; the exchange itself takes no time.
    EXPECT_NEAR(double(a->stat().rttUs), 0.0, 100.0);
    EXPECT_EQ(a->stat().rx.loss, 1u);
    EXPECT_EQ(b->stat().tx.loss, 1u);  // as a reported it
}

// The sound thread sends (and reports, every 20 ms of media here) while the peer's RTP arrives on the worker:
// the report reads what the receiving side changes only under its lock (ThreadSanitizer builds check it).
TEST_F(StreamTest, ReportsWhileRtpArrivesOnTheWorker) {
    auto ta = udp();
    auto tb = udp();
    StreamConfig cfg;
    ASSERT_EQ(mgr.findCodec("PCMU/8000/1", &cfg.codec), kOk);
    cfg.rtcpIntervalMs = 20;
    std::shared_ptr<MediaStream> a, b;
    cfg.remoteRtp = local(tb);
    ASSERT_EQ(MediaStream::create(mgr, cfg, ta, &a), kOk);
    cfg.remoteRtp = local(ta);
    ASSERT_EQ(MediaStream::create(mgr, cfg, tb, &b), kOk);
    a->start();
    b->start();
    std::thread peer([&] {
        for (int i = 0; i < 100; ++i) {
            sendTone(*b, 1);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 100; ++i) {
        sendTone(*a, 1);
        std::this_thread::sleep_for(1ms);
    }
    peer.join();
    EXPECT_TRUE(waitFor([&] { return a->stat().rx.packets > 50 && a->stat().rtcpReceived > 0; }));
    EXPECT_GT(a->stat().rtcpSent, 50u);
    a->stop();
    b->stop();
}

TEST_F(StreamTest, HugeTimestampJumpAndRemoteJitterSaturate) {
    auto [mine, peer] = MemoryMediaTransport::pair();
    auto b = stream("PCMU/8000/1", mine, local(peer));
    auto rtp = [&](uint16_t seq, uint32_t ts) {
        std::vector<uint8_t> p(12 + 160, 0xff);
        p[0] = 0x80;
        p[1] = 0;  // PCMU
        p[2] = uint8_t(seq >> 8);
        p[3] = uint8_t(seq);
        for (int i = 0; i < 4; ++i) {
            p[4 + i] = uint8_t(ts >> (24 - 8 * i));
            p[8 + i] = uint8_t(0x1234567u >> (24 - 8 * i));
        }
        peer->sendRtp(p.data(), p.size());
    };
    rtp(1, 0);
    rtp(2, 0x7fffffffu);
    rtp(3, 0);
    EXPECT_EQ(b->stat().rx.jitterUs, 0xffffffffu);

    // A receiver report about our stream with the largest jitter field.
    std::vector<uint8_t> rr(32, 0);
    rr[0] = 0x81;  // one block
    rr[1] = 201;
    rr[3] = 7;  // 8 words
    const uint32_t ssrc = b->localSsrc();
    for (int i = 0; i < 4; ++i) {
        rr[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
        rr[20 + i] = 0xff;  // jitter
    }
    peer->sendRtcp2(nullptr, rr.data(), rr.size());
    EXPECT_EQ(b->stat().tx.jitterUs, 0xffffffffu);
}

class SrtpTest : public StreamTest {};

TEST_F(SrtpTest, BothWaysEncryptedAndWrongKeyRefused) {
    auto ua = udp(), ub = udp();
    auto sa = std::make_shared<SrtpTransport>(ua, SrtpUse::Mandatory);
    auto sb = std::make_shared<SrtpTransport>(ub, SrtpUse::Mandatory);
    EXPECT_EQ(sa->sdpProtocol(), "RTP/SAVP");
    auto offer = sa->createOffer();
    ASSERT_EQ(offer.size(), 2u);
    std::string answer;
    ASSERT_EQ(sb->answerOffer(offer, &answer), kOk);
    ASSERT_EQ(answer.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << answer;
    ASSERT_EQ(sa->acceptAnswer({answer}), kOk);

    auto a = stream("PCMU/8000/1", sa, local(ub));
    auto b = stream("PCMU/8000/1", sb, local(ua));
    sendTone(*a, 10);
    sendTone(*b, 10);
    ASSERT_TRUE(waitFor([&] { return a->stat().rx.packets == 10 && b->stat().rx.packets == 10; }));
    EXPECT_EQ(sa->authFailures() + sb->authFailures(), 0u);

    // A third party that offers different keys: a's packets fail authentication at c and never reach its
    // stream.
    auto uc = udp();
    auto sc = std::make_shared<SrtpTransport>(uc, SrtpUse::Mandatory);
    std::string other;
    ASSERT_EQ(sc->answerOffer(SrtpTransport(ua, SrtpUse::Mandatory).createOffer(), &other), kOk);
    auto c = stream("PCMU/8000/1", sc, local(ua));
    a->stop();
    auto a2 = stream("PCMU/8000/1", sa, local(uc));
    sendTone(*a2, 10);
    ASSERT_TRUE(waitFor([&] { return sc->authFailures() == 10; }));
    EXPECT_EQ(c->stat().rx.packets, 0u);
}

TEST_F(SrtpTest, RtcpIsProtectedToo) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto sa = std::make_shared<SrtpTransport>(ta, SrtpUse::Optional);
    auto sb = std::make_shared<SrtpTransport>(tb, SrtpUse::Optional);
    std::string answer;
    ASSERT_EQ(sb->answerOffer(sa->createOffer(), &answer), kOk);
    ASSERT_EQ(sa->acceptAnswer({answer}), kOk);
    ASSERT_TRUE(sa->active() && sb->active());
    StreamConfig cfg;
    mgr.findCodec("PCMU/8000/1", &cfg.codec);
    cfg.rtcpIntervalMs = 100;
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    std::shared_ptr<MediaStream> a, b;
    ASSERT_EQ(MediaStream::create(mgr, cfg, sa, &a), kOk);
    ASSERT_EQ(MediaStream::create(mgr, cfg, sb, &b), kOk);
    a->start();
    b->start();
    for (int i = 0; i < 12; ++i) {
        sendTone(*a, 1);
        sendTone(*b, 1);
    }
    EXPECT_GT(a->stat().rtcpReceived, 0u);
    EXPECT_GT(b->stat().rtcpReceived, 0u);
    EXPECT_EQ(a->stat().rx.packets, 12u);
    EXPECT_EQ(sa->authFailures() + sb->authFailures(), 0u);
}

TEST_F(SrtpTest, NegotiationRules) {
    auto t = MemoryMediaTransport::pair().first;
    SrtpTransport mandatory(t, SrtpUse::Mandatory);
    std::string answer;
    EXPECT_EQ(mandatory.answerOffer({}, &answer), kESrtpNotSecure);
    EXPECT_EQ(mandatory.answerOffer({"1 AES_CM_128_HMAC_SHA1_80 inline:notbase64!!"}, &answer),
              kESrtpNotSecure);
    EXPECT_EQ(mandatory.encodeSdp("RTP/AVP", nullptr), kESdpTransportUnsupported);

    SrtpTransport optional(t, SrtpUse::Optional);
    EXPECT_EQ(optional.sdpProtocol(), "RTP/AVP");
    EXPECT_EQ(optional.answerOffer({}, &answer), kOk);
    EXPECT_FALSE(optional.active());
    EXPECT_TRUE(answer.empty());
    optional.createOffer();
    EXPECT_EQ(
        optional.acceptAnswer({"7 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"}),
        kESrtpNotSecure);  // a tag we never offered
}

TEST_F(StreamTest, CarriesRtpOverIpv6) {
    std::shared_ptr<UdpMediaTransport> ta, tb;
    if (UdpMediaTransport::create("::1", 0, &ta) != kOk || UdpMediaTransport::create("::1", 0, &tb) != kOk) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    EXPECT_EQ(local(ta).ip, "::1");
    auto a = stream("PCMA/8000/1", ta, local(tb));
    auto b = stream("PCMA/8000/1", tb, local(ta));
    sendTone(*a, 5);
    EXPECT_TRUE(waitFor([&] { return b->stat().rx.packets == 5; }));
}

TEST_F(StreamTest, DirectionStopsSendingOrReceiving) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto a = stream("PCMU/8000/1", ta, {"127.0.0.1", 4000});
    auto b = stream("PCMU/8000/1", tb, {"127.0.0.1", 4000});
    a->setDirection(false, true);  // we answered recvonly or inactive
    sendTone(*a, 5);
    EXPECT_EQ(ta->rtpSent(), 0u);
    a->setDirection(true, true);
    sendTone(*a, 5);
    EXPECT_EQ(ta->rtpSent(), 5u);
    b->setDirection(true, false);  // sendonly: what arrives is not played
    sendTone(*a, 5);
    EXPECT_EQ(b->stat().rx.packets, 5u);
}

// RTP from the peer's negotiated address, or from the first source before that address spoke (NAT);
// anything else is dropped and counted.
TEST_F(StreamTest, UdpTransportTakesOnlyThePeersRtp) {
    auto t = udp(), peer = udp(), natted = udp(), stranger = udp();
    std::atomic<int> got{0};
    ASSERT_EQ(t->attach(
                  local(peer), nullptr, [&](const uint8_t*, size_t) { ++got; }, nullptr),
              kOk);
    auto sendFrom = [&](const std::shared_ptr<UdpMediaTransport>& from) {
        ASSERT_EQ(from->attach(local(t), nullptr, nullptr, nullptr), kOk);
        const uint8_t pkt[12] = {0x80};
        EXPECT_EQ(from->sendRtp(pkt, sizeof pkt), kOk);
        from->detach();
    };
    auto foreign = [&] {
        MediaTransportInfo i;
        t->getInfo(&i);
        return i.rtpForeign;
    };
    // Before the peer's own address is heard, the first source is taken, and answered.
    std::atomic<int> natGot{0};
    sendFrom(natted);
    ASSERT_TRUE(waitFor([&] { return got == 1; }));
    ASSERT_EQ(natted->attach(
                  local(t), nullptr, [&](const uint8_t*, size_t) { ++natGot; }, nullptr),
              kOk);
    const uint8_t pkt[12] = {0x80};
    ASSERT_EQ(t->sendRtp(pkt, sizeof pkt), kOk);
    EXPECT_TRUE(waitFor([&] { return natGot == 1; }));
    natted->detach();
    sendFrom(stranger);
    ASSERT_TRUE(waitFor([&] { return foreign() == 1; }));
    // The negotiated address wins from then on.
    sendFrom(peer);
    ASSERT_TRUE(waitFor([&] { return got == 2; }));
    sendFrom(natted);
    sendFrom(stranger);
    EXPECT_TRUE(waitFor([&] { return foreign() == 3; }));
    sendFrom(peer);
    EXPECT_TRUE(waitFor([&] { return got == 3; }));

    // An unspecified address (old-style hold) is never sent to.
    auto held = udp();
    ASSERT_EQ(held->attach({"0.0.0.0", 40000}, nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(held->sendRtp(pkt, sizeof pkt), kOk);
}

TEST_F(StreamTest, UdpTransportRules) {
    auto t = udp();
    MediaTransportInfo info;
    ASSERT_EQ(t->getInfo(&info), kOk);
    EXPECT_EQ(info.localRtp.port % 2, 0);
    EXPECT_EQ(info.localRtcp.port, info.localRtp.port + 1);
    EXPECT_EQ(t->sendRtp("x", 1), kEInvalidOp);  // not attached
    ASSERT_EQ(t->attach(MediaAddress{"127.0.0.1", 40000}, nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(t->attach(MediaAddress{"127.0.0.1", 40002}, nullptr, nullptr, nullptr), kEInvalidOp);
    EXPECT_EQ(t->simulateLost(kDirEncoding, 101), kEInvalidArg);
    EXPECT_EQ(t->encodeSdp("RTP/AVP", nullptr), kOk);
    const std::string savp = "RTP/SAVP", tls = "UDP/TLS/RTP/SAVPF";
    EXPECT_EQ(t->encodeSdp("RTP/AVP", &tls), kESdpTransportUnsupported);
    t->mediaCreate(kMediaOptNoTransportChecking);
    EXPECT_EQ(t->encodeSdp("RTP/AVP", &tls), kOk);

    ASSERT_EQ(t->setQosType(3), kOk);
    for (int fd : {info.rtpSock, info.rtcpSock}) {
        int tos = 0;
        socklen_t len = sizeof(tos);
        ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
        EXPECT_EQ(tos, 0xb8);
    }
    EXPECT_EQ(t->setQosType(7), kEInvalidArg);
}

}  // namespace
}  // namespace qp::stack::media
