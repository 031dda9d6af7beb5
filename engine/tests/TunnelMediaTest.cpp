// The tunnel's media transport against a recording library: local and remote registrations, where RTP and
// RTCP go, the size limit, loss simulation, delivery by local port, the RTP/AVP check, and the release of
// the ports on the library's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/tunnel/TunnelMediaTransport.h"
#include "tunnel/ITunnelLibrary.h"

using namespace qp::stack::media;
using VCE::TunnelMediaTransport;

namespace {

std::string addrText(const sockaddr_storage& ss) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(v4->sin_port));
}

// Records what the transport asks of the library; hands out local ports 4000, 4001, ...
class RecordingLibrary : public tunnel::ITunnelLibrary {
public:
    void Barrier() override { log.push_back("barrier"); }
    int32_t AddBridge(const tunnel::BridgeConfig&) override { return -1; }
    bool RemoveBridge(int32_t) override { return false; }
    void ResumeBridge(int32_t) override {}
    void PauseBridge(int32_t) override {}
    uint16_t RegisterLocalMediaTransport(int32_t bridge, const tunnel::TransportConfig& c) override {
        // Port 0 stands for a refusal, and nothing is logged or stored for it.
        if (refusePorts) {
            return 0;
        }
        const uint16_t port = nextPort++;
        // Stored in step with nextPort, so the receiver of port p sits at index p - 4000, which
        // deliver relies on. The holder also keeps the receiver alive after the transport has
        // gone.
        receivers.push_back(c.receiver);
        log.push_back("local " + std::to_string(bridge) + " " + std::to_string(port) +
                      (c.rtp ? " rtp" : " rtcp"));
        return port;
    }
    void UnregisterLocalMediaTransport(int32_t bridge, uint16_t port) override {
        log.push_back("unlocal " + std::to_string(bridge) + " " + std::to_string(port));
    }
    void RegisterRemoteMediaTransport(int32_t, const sockaddr_storage& a) override {
        log.push_back("remote " + addrText(a));
    }
    void UnregisterRemoteMediaTransport(int32_t, const sockaddr_storage& a) override {
        log.push_back("unremote " + addrText(a));
    }
    void OnNetworkStateChanged(tunnel::NetworkState) override {}
    bool SendSipPacket(int32_t, const char*, size_t, bool, int32_t) override { return false; }
    void SendRtpPacket(int32_t bridge, const sockaddr_storage& to, const uint8_t*, size_t size) override {
        sent.push_back(std::to_string(bridge) + " " + addrText(to) + " " + std::to_string(size));
    }
    void LoopbackSipPacket(int32_t, const char*, size_t, bool, int32_t) override {}

    // Works for ports that were handed out; at() throws for others. Unregistering does not remove
    // a receiver, so a test can still deliver to a port that was given back.
    void deliver(uint16_t port, const std::string& bytes) {
        // The hub delivers by local port to the receiver registered for it.
        receivers.at(port - 4000)
            ->OnMediaReceived(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    bool refusePorts = false;
    uint16_t nextPort = 4000;
    std::vector<std::string> log;
    std::vector<std::string> sent;
    std::vector<MTObjects::THolder<tunnel::IMediaReceiver>> receivers;
};

// Gives each test a transport on bridge 7 with local ports 4000 and 4001. What the transport posts
// to the library's thread lands in `queued` and runs when the test calls runQueued, so everything
// happens on one thread in a known order.
class TunnelMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is for looking into the recorder; `holder` owns it and must outlive its
        // use.
        lib = new RecordingLibrary;
        holder = MTObjects::THolder<tunnel::ITunnelLibrary>(lib);
        t = TunnelMediaTransport::create(
            holder, 7, "192.0.2.10", [this](std::function<void()> fn) { queued.push_back(std::move(fn)); });
        ASSERT_TRUE(t);
    }
    void runQueued() {
        // The queue is emptied before anything runs, so a closure that posts more work does not
        // change the vector being walked. Such work waits for the next runQueued.
        auto q = std::move(queued);
        queued.clear();
        for (auto& fn : q) {
            fn();
        }
    }
    Status sendRtp(size_t size) {
        std::vector<uint8_t> p(size, 0x80);
        return t->sendRtp(p.data(), p.size());
    }

    RecordingLibrary* lib = nullptr;
    MTObjects::THolder<tunnel::ITunnelLibrary> holder;
    std::vector<std::function<void()>> queued;
    // Declared last so that it is destroyed first: its destructor posts the release of the ports,
    // and `queued` must still exist to take it.
    std::shared_ptr<TunnelMediaTransport> t;
};

TEST_F(TunnelMediaTest, RegistersBothLocalPortsAndReportsThemAsTheTransportsAddress) {
    // Both ports are registered while the transport is created, RTP first, without anything having
    // to run from the queue.
    EXPECT_EQ(lib->log, (std::vector<std::string>{"local 7 4000 rtp", "local 7 4001 rtcp"}));
    MediaTransportInfo info;
    ASSERT_EQ(t->getInfo(&info), kOk);
    EXPECT_EQ(info.localRtp, (MediaAddress{"192.0.2.10", 4000}));
    EXPECT_EQ(info.localRtcp, (MediaAddress{"192.0.2.10", 4001}));
    EXPECT_STREQ(t->typeName(), "udp");

    lib->log.clear();
    t.reset();
    // Destroying the transport only posts the release. The expected log holds both unregistrations
    // before the barrier, so the barrier comes after the last use of the ports.
    runQueued();  // given back on the library's thread
    EXPECT_EQ(lib->log, (std::vector<std::string>{"unlocal 7 4000", "unlocal 7 4001", "barrier"}));
}

TEST_F(TunnelMediaTest, RefusedPortGivesNoTransport) {
    lib->refusePorts = true;
    // One refused registration is enough to make create return null, so callers must check the
    // pointer before using it.
    EXPECT_FALSE(TunnelMediaTransport::create(holder, 7, "192.0.2.10", [](std::function<void()>) {}));
}

TEST_F(TunnelMediaTest, RtcpGoesToTheGivenAddressOrTheRtpPortPlusOne) {
    struct Case {
        const char* name;
        std::optional<MediaAddress> rtcp;
        const char* expected;
    } cases[] = {
        {"none", std::nullopt, "198.51.100.5:5001"},
        {"no host address", MediaAddress{"", 7000}, "198.51.100.5:5001"},
        {"given", MediaAddress{"198.51.100.6", 7001}, "198.51.100.6:7001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib->log.clear();
        lib->sent.clear();
        // A null pointer means that no RTCP address was given. Attaching again in each round works
        // because the round before ended with detach; a second attach on top of the first is
        // refused.
        ASSERT_EQ(t->attach({"198.51.100.5", 5000}, c.rtcp ? &*c.rtcp : nullptr, nullptr, nullptr), kOk);
        EXPECT_EQ(lib->log, (std::vector<std::string>{"remote 198.51.100.5:5000",
                                                      std::string("remote ") + c.expected}));
        const uint8_t packet[8] = {};
        // RTCP is sent before RTP, and the expected list has the same order, so the queue must
        // preserve the order of the sends.
        EXPECT_EQ(t->sendRtcp(packet, sizeof packet), kOk);
        EXPECT_EQ(sendRtp(12), kOk);
        runQueued();
        EXPECT_EQ(lib->sent, (std::vector<std::string>{std::string("7 ") + c.expected + " 8",
                                                       "7 198.51.100.5:5000 12"}));
        t->detach();
        // The log is read without running the queue, so detach has to unregister the remote
        // addresses directly, with RTCP last.
        EXPECT_EQ(lib->log.back(), std::string("unremote ") + c.expected);
    }
}

TEST_F(TunnelMediaTest, SecondAttachIsRefusedAndKeepsTheFirst) {
    ASSERT_EQ(t->attach({"198.51.100.5", 5000}, nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(t->attach({"198.51.100.9", 9000}, nullptr, nullptr, nullptr), kEInvalidOp);
    EXPECT_EQ(sendRtp(20), kOk);
    runQueued();
    EXPECT_EQ(lib->sent, (std::vector<std::string>{"7 198.51.100.5:5000 20"}));
}

TEST_F(TunnelMediaTest, SendsNeedAnAttachmentAndRtpFitsTheTunnel) {
    EXPECT_EQ(sendRtp(12), kEInvalidOp);
    EXPECT_EQ(t->sendRtcp("x", 1), kEInvalidOp);
    ASSERT_EQ(t->attach({"198.51.100.5", 5000}, nullptr, nullptr, nullptr), kOk);
    // The limit is inclusive: 1472 bytes pass and 1473 are refused before being queued, so a
    // single packet shows up in `sent`.
    EXPECT_EQ(sendRtp(1473), kETooBig);
    EXPECT_EQ(sendRtp(1472), kOk);
    runQueued();
    EXPECT_EQ(lib->sent, (std::vector<std::string>{"7 198.51.100.5:5000 1472"}));
}

TEST_F(TunnelMediaTest, FullSendLossDropsRtpButNeverRtcp) {
    // The loss is a percentage, so 101 is out of range. At 100 each packet is dropped for certain,
    // which keeps the test free of chance.
    EXPECT_EQ(t->simulateLost(kDirEncoding, 101), kEInvalidArg);
    ASSERT_EQ(t->simulateLost(kDirEncoding, 100), kOk);
    ASSERT_EQ(t->attach({"198.51.100.5", 5000}, nullptr, nullptr, nullptr), kOk);
    for (int i = 0; i < 20; ++i) {
        // A simulated loss still reports kOk, as a loss on the network would: the sender cannot
        // tell.
        EXPECT_EQ(sendRtp(12), kOk);
    }
    EXPECT_EQ(t->sendRtcp("x", 1), kOk);
    runQueued();
    EXPECT_EQ(lib->sent, (std::vector<std::string>{"7 198.51.100.5:5001 1"}));
}

TEST_F(TunnelMediaTest, ReceivedPacketsGoToTheHandlerOfTheirPortWhileAttached) {
    std::vector<std::string> got;
    auto handler = [&got](const char* tag) {
        // The handler refers to `got` and keeps the tag's pointer, so both must outlive the
        // attachment; the tags are string literals and do.
        return [&got, tag](const uint8_t* d, size_t n) {
            got.push_back(std::string(tag) + ":" + std::string(reinterpret_cast<const char*>(d), n));
        };
    };
    // Nothing is attached yet, so this packet is dropped and not kept for the handler that comes
    // later.
    lib->deliver(4001, "early");
    ASSERT_EQ(t->attach({"198.51.100.5", 5000}, nullptr, handler("rtp"), handler("rtcp")), kOk);
    lib->deliver(4000, "a");
    lib->deliver(4001, "b");
    // Hands the receiver a port that is neither of the transport's two. It must be ignored, not
    // treated as RTP because it came through the RTP registration.
    lib->receivers.front()->OnMediaReceived(4002, reinterpret_cast<const uint8_t*>("x"), 1);
    t->detach();
    lib->deliver(4001, "late");
    EXPECT_EQ(got, (std::vector<std::string>{"rtp:a", "rtcp:b"}));

    t.reset();
    lib->deliver(4000, "after destroy");  // the hub may still hold the receiver
    EXPECT_EQ(got.size(), 2u);
}

TEST_F(TunnelMediaTest, OnlyPlainRtpIsOfferedUnlessCheckingIsOff) {
    const std::string avp = "RTP/AVP", savp = "RTP/SAVP", lower = "rtp/avp";
    EXPECT_EQ(t->encodeSdp(avp, nullptr), kOk);
    // The second argument is a further protocol to check, or null if there is none. The comparison
    // ignores case, and either value being unsupported fails the call.
    EXPECT_EQ(t->encodeSdp(lower, &avp), kOk);
    EXPECT_EQ(t->encodeSdp(savp, nullptr), kESdpTransportUnsupported);
    EXPECT_EQ(t->encodeSdp(avp, &savp), kESdpTransportUnsupported);
    // The option lifts the check for the calls after it, so the refusals have to be tested first.
    ASSERT_EQ(t->mediaCreate(kMediaOptNoTransportChecking), kOk);
    EXPECT_EQ(t->encodeSdp(savp, &savp), kOk);
}

TEST_F(TunnelMediaTest, OnlyIpv4RemotesAreTaken) {
    // The tunnel addresses media by IPv4 address and port; the library throws on anything else.
    const MediaAddress v4{"198.51.100.5", 5000}, v6{"2001:db8::5", 5000};
    EXPECT_EQ(t->attach(v6, nullptr, nullptr, nullptr), kEInvalidArg);
    // The RTP address is fine here and the RTCP one is not. Both must be checked before either is
    // registered, or a refused attach would leave the RTP address behind; the log still holds just
    // the two local ports from SetUp.
    EXPECT_EQ(t->attach(v4, &v6, nullptr, nullptr), kEInvalidArg);
    EXPECT_EQ(lib->log.size(), 2u) << "nothing registered";
    // A refused attach does not count as attached, so a valid one still succeeds afterwards.
    ASSERT_EQ(t->attach(v4, nullptr, nullptr, nullptr), kOk);
    EXPECT_EQ(t->sendRtcp2(&v6, "x", 1), kEInvalidArg);
    EXPECT_TRUE(lib->sent.empty());
}

}  // namespace
