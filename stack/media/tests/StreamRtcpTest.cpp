// A stream's RTCP: round-trip time and the loss the peer reports, reports sent while the peer's RTP arrives
// on another thread, and fields at their limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/tests/StreamFixture.h"

namespace qp::stack::media {
namespace {

using namespace std::chrono_literals;
using testutil::ScriptedTransport;
using testutil::StreamTest;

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

}  // namespace
}  // namespace qp::stack::media
