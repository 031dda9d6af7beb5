// The shared fixture of the media stream tests (StreamClockTest, StreamContentTest, StreamRtcpTest,
// StreamSrtpTest, StreamUdpTest): streams over loopback UDP or in-memory transports with the codecs
// registered, a tone to send, a wait for what arrives on the worker; and two transports wrapped around
// another, one that loses, swaps and repeats packets on cue, one that counts which thread hands RTP and RTCP
// up to the stream. The worker runs for the whole suite; each test owns its streams and transports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stack/Worker.h"
#include "stack/media/AudioCodecs.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"
#include "stack/media/tests/MediaTestUtil.h"
#include "testing/TestTiming.h"

namespace qp::stack::media::testutil {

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
    static bool waitFor(const std::function<bool()>& cond) { return qp::test::pollUntil(cond); }
    CodecManager mgr;
};

}  // namespace qp::stack::media::testutil
