// What a stream carries: every codec's tone through to the bridge, loss, reordering and duplicates counted,
// RFC 2833 digits, voice activity, long packets, the call's direction (the playout delay:
// StreamPlayoutTest.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/tests/MediaTestUtil.h"
#include "stack/media/tests/StreamFixture.h"

namespace qp::stack::media {
namespace {

using testutil::ScriptedTransport;
using testutil::StreamTest;

// For every codec: tone -> encode -> RTP over loopback UDP -> jitter buffer -> decode -> bridge (44.1 kHz).
TEST_F(StreamTest, EveryCodecCarriesAToneThroughTheBridge) {
    for (const CodecEntry& e : mgr.enumCodecs()) {
        // Both transports are bound before either stream is made, because each stream is given the
        // other's port and port 0 lets the system choose it.
        auto ta = udp(), tb = udp();
        auto a = stream(e.id, ta, local(tb));
        auto b = stream(e.id, tb, local(ta));
        sendTone(*a, 25);
        // UDP packets arrive asynchronously, so nothing is read until all 25 are counted.
        ASSERT_TRUE(waitFor([&] { return b->stat().rx.packets == 25; }))
            << e.id << " " << b->stat().rx.packets;

        ConferenceBridge bridge;
        int slot;
        ASSERT_EQ(bridge.addPort(b, &slot), kOk);
        // Connecting to slot 0 puts the stream's audio into the frame that tick() fills.
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        std::vector<int16_t> out, frame(441);
        // Each tick gives 441 samples, 10 ms at 44.1 kHz, so 40 ticks make 400 ms.
        for (int i = 0; i < 40; ++i) {
            bridge.tick(nullptr, frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        // Frames 10 to 29 are kept: 200 ms of steady tone, clear of the silence and the edge at
        // playout start.
        std::vector<int16_t> mid(out.begin() + 441 * 10, out.begin() + 441 * 30);
        const double on = testutil::goertzel(mid, 44100, 1000);
        EXPECT_GT(on, 0.01) << e.id;
        // The sent tone is 1 kHz, so 1900 Hz should hold next to nothing; 20 dB between them rules
        // out noise or a badly distorted decode.
        EXPECT_GT(testutil::db(on / testutil::goertzel(mid, 44100, 1900)), 20) << e.id;
        EXPECT_EQ(b->stat().remoteSsrc, a->localSsrc());
        bridge.removePort(slot);
    }
}

TEST_F(StreamTest, CountsLossReorderAndDuplicates) {
    auto ta = udp(), tb = udp();
    auto scripted = std::make_shared<ScriptedTransport>(ta);
    // Indices count from 0: packet 5 never leaves, 10 goes out after 11, and 15 goes out twice.
    scripted->dropAt = 5;
    scripted->holdAt = 10;
    scripted->dupAt = 15;
    auto a = stream("PCMU/8000/1", scripted, local(tb));
    auto b = stream("PCMU/8000/1", tb, local(ta));
    sendTone(*a, 20);
    ASSERT_TRUE(waitFor([&] {
        StreamStat st = b->stat();
        // 20 packets less the dropped one are 19, and the repeat makes 20 arrivals, so this sum is
        // reached only with the last of them.
        return st.rx.packets + st.rx.dup == 20;
    }));
    StreamStat st = b->stat();
    EXPECT_EQ(st.rx.packets, 19u);
    // Packet 10 is late but does come, so only packet 5 remains as loss.
    EXPECT_EQ(st.rx.loss, 1u);
    EXPECT_EQ(st.rx.reorder, 1u);
    EXPECT_EQ(st.rx.dup, 1u);
    EXPECT_EQ(st.tx.packets, 0u);

    std::vector<int16_t> pcm(80);
    // 60 reads of 10 ms ask for 600 ms, while 20 packets hold at most 400 ms, so the buffer must
    // run dry.
    for (int i = 0; i < 60; ++i) {
        b->getFrame(pcm.data(), 80);
    }
    JitterBufferState jb = b->jitterBufferState();
    EXPECT_EQ(jb.frameSize, 160u);
    EXPECT_EQ(jb.lost, 1u);
    EXPECT_GT(jb.discard, 0u);  // 19 packets at once exceed the playout delay: the buffer sheds frames
    EXPECT_GT(jb.empty, 0u);    // drained at the end
    // The scripted transport returns kOk for the packet it drops, so the sender still counts all
    // 20.
    EXPECT_EQ(a->stat().tx.packets, 20u);
}

TEST_F(StreamTest, Rfc2833DigitsArriveAndAreRefusedWithoutTelephoneEvent) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto a = stream("PCMU/8000/1", ta, MediaAddress{"127.0.0.1", 2});
    auto b = stream("PCMU/8000/1", tb, MediaAddress{"127.0.0.1", 4});
    std::string heard;
    b->setDtmfCallback([&](char d) { heard += d; });
    ASSERT_EQ(a->dialDtmf("1#"), kOk);
    // The digits go out as frames are put into the stream, so the tone's 600 ms drive them; the
    // check after it does not wait and relies on delivery being done by then.
    sendTone(*a, 30);
    EXPECT_EQ(heard, "1#");

    StreamConfig cfg;
    mgr.findCodec("PCMU/8000/1", &cfg.codec);
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    // With no payload type for events, dialDtmf() must refuse at once; the stream need not even be
    // started.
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
    // 20 frames of 10 ms would fill ten packets if silence were sent.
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
    // With detection off the same silence is sent: the 5 packets of tone plus 10 of silence.
    EXPECT_EQ(a->stat().tx.packets, 15u);
}

TEST_F(StreamTest, PlaysLongerPacketsWhole) {
    // A peer that packs 60 ms per packet: all of it is played, not just our own 20 ms.
    auto [ta, tb] = MemoryMediaTransport::pair();
    StreamConfig cfg;
    ASSERT_EQ(mgr.findCodec("PCMA/8000/1", &cfg.codec), kOk);
    ASSERT_EQ(mgr.getDefaultParam(cfg.codec, &cfg.param), kOk);
    // Only the sender gets six 10 ms frames per packet; b is made by stream() and keeps the
    // codec's default.
    cfg.param.setting.framesPerPacket = 6;
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    std::shared_ptr<MediaStream> a;
    ASSERT_EQ(MediaStream::create(mgr, cfg, ta, &a), kOk);
    ASSERT_EQ(a->start(), kOk);
    auto b = stream("PCMA/8000/1", tb, MediaAddress{"127.0.0.1", 4});
    // sendTone() goes by the sender's own packet time, so 4 packets take 24 frames, 240 ms.
    sendTone(*a, 4);
    ASSERT_EQ(b->stat().rx.packets, 4u);
    std::vector<int16_t> out(80);
    unsigned audible = 0;
    for (int i = 0; i < 30; ++i) {
        b->getFrame(out.data(), 80);
        // Each 10 ms read is judged alone. Playing just 20 ms of each packet would give about 8
        // audible reads, far below the 18 asked for.
        audible += testutil::goertzel(out, 8000, 1000) > 0.01 ? 1 : 0;
    }
    EXPECT_GE(audible, 18u);  // 240 ms of tone, less the playout start
    EXPECT_EQ(b->jitterBufferState().lost, 0u);
}

TEST_F(StreamTest, DirectionStopsSendingOrReceiving) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto a = stream("PCMU/8000/1", ta, {"127.0.0.1", 4000});
    auto b = stream("PCMU/8000/1", tb, {"127.0.0.1", 4000});
    // The first argument governs sending, the second receiving.
    a->setDirection(false, true);  // we answered recvonly or inactive
    sendTone(*a, 5);
    EXPECT_EQ(ta->rtpSent(), 0u);
    a->setDirection(true, true);
    sendTone(*a, 5);
    // Exactly 5 also shows that the frames put in while sending was off were not kept and sent
    // later.
    EXPECT_EQ(ta->rtpSent(), 5u);
    b->setDirection(true, false);  // sendonly: what arrives is not played
    sendTone(*a, 5);
    // These are the 5 packets from before the change; the 5 sent since are not even counted as
    // received.
    EXPECT_EQ(b->stat().rx.packets, 5u);
}

}  // namespace
}  // namespace qp::stack::media
