// The UDP transport under a stream: IPv6, whose RTP it takes (the peer, or a NATed first source), and its
// rules (even RTP port, one attach, SDP transports, QoS marking).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>

#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"
#include "stack/media/tests/StreamFixture.h"
#include "testing/RunnerProbes.h"

namespace qp::stack::media {
namespace {

using testutil::StreamTest;

TEST_F(StreamTest, CarriesRtpOverIpv6) {
    if (!qp::test::hasIpv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    std::shared_ptr<UdpMediaTransport> ta, tb;
    ASSERT_EQ(UdpMediaTransport::create("::1", 0, &ta), kOk);
    ASSERT_EQ(UdpMediaTransport::create("::1", 0, &tb), kOk);
    EXPECT_EQ(local(ta).ip, "::1");
    auto a = stream("PCMA/8000/1", ta, local(tb));
    auto b = stream("PCMA/8000/1", tb, local(ta));
    sendTone(*a, 5);
    EXPECT_TRUE(waitFor([&] { return b->stat().rx.packets == 5; }));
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
