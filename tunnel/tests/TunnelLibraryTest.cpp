#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "testing/faketunnel/FakeTunnelServer.h"
#include "tunnel/Connection.h"
#include "tunnel/DnsResolverImpl.h"
#include "tunnel/MultiplexerImpl.h"
#include "tunnel/RTPData2.h"
#include "tunnel/SocketUtils.h"
#include "tunnel/StdThread.h"
#include "tunnel/TunnelException.h"
#include "tunnel/TunnelLibraryImpl.h"
#include "tunnel/tests/TunnelTestSupport.h"

using namespace tunnel;
using faketunnel::DecodedRtp;
using tunnel::test::AllLines;
using tunnel::test::AnyLineContains;
using tunnel::test::CountLinesContaining;
using tunnel::test::MakeRtp;
using tunnel::test::PumpFor;
using tunnel::test::PumpUntil;
using tunnel::test::RecordingListener;
using tunnel::test::RecordingLogger;
using tunnel::test::RecordingReceiver;
using tunnel::test::ShortTimings;

namespace {

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override { createLibrary(); }
    void TearDown() override {
        if (HasFailure())
            std::printf("The library's log:\n%s", AllLines(logs).c_str());
        lib = nullptr;
        server.reset();
    }

    void createLibrary() {
        auto loopOwned = std::make_unique<EventManagerImpl>();
        loop = loopOwned.get();
        auto logger = std::make_unique<RecordingLogger>();
        logs = logger->sink();
        ITunnelLibrary::Config config;
        config.dnsResolver = CreateDnsResolver(logger.get(), loop, 5);
        config.logger = std::move(logger);
        config.eventManager = std::move(loopOwned);
        lib = ITunnelLibrary::Create(std::move(config));
        impl = static_cast<TunnelLibraryImpl*>(lib.get());
    }

    void startServer(faketunnel::Options options = faketunnel::Options()) {
        serverOptions = options;
        server = std::make_unique<faketunnel::FakeTunnelServer>(options);
        ASSERT_TRUE(server->start());
    }

    BridgeConfig bridgeConfig(int32_t maxAttempts = 1) {
        BridgeConfig c;
        c.id = 123456;
        c.serverHost = "127.0.0.1";
        c.serverPort = server ? server->port() : 9;
        c.password = "secret";
        c.connectionName = "TESTS";
        c.instance = "inst-1";
        c.maxConnectionAttempts = maxAttempts;
        c.listener = listener;
        c.timing = ShortTimings();
        return c;
    }

    // The UDP channel must sit on the TCP connection's ephemeral port. The kernel shares such a port
    // between connections to different servers, so when several clients run at once another one may
    // already hold it for UDP: the attempt then fails, as it should, which says nothing about the code
    // under test. connectBridge starts over with a fresh server; later attempts are accounted for.
    static constexpr const char* kPortTaken = "Couldn't bind UDP socket";
    int portTaken() const { return CountLinesContaining(logs, kPortTaken); }

    // Runs the test's body again with a fresh library and server when the port was taken meanwhile (the
    // body then returns early): such a test never ends skipped.
    void retryingOnPortTaken(const std::function<void()>& body) {
        for (int round = 0; round < 5; ++round) {
            if (round > 0) {
                lib = nullptr;
                server.reset();
                listener = new RecordingListener;
                createLibrary();
            }
            body();
            if (HasFatalFailure() || portTaken() == 0)
                return;
        }
        FAIL() << "this connection's UDP port was held by another client in every round";
    }

    ::testing::AssertionResult connectBridge(int32_t& id, int32_t maxAttempts = 1) {
        for (int round = 0; round < 3; ++round) {
            if (round > 0) {
                lib->RemoveBridge(id);
                server = std::make_unique<faketunnel::FakeTunnelServer>(serverOptions);
                if (!server->start())
                    return ::testing::AssertionFailure() << "the server did not start again";
                listener->statuses.clear();
                std::lock_guard<std::mutex> lock(logs->mutex);
                logs->lines.clear();
            }
            id = lib->AddBridge(bridgeConfig(maxAttempts));
            if (!PumpUntil(loop, [&] { return listener->count(Connected) >= 1 || portTaken() > 0; }))
                break;
            if (listener->count(Connected) >= 1)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "never connected";
    }

    // Connected only says the TCP side stands. The server learns where to send UDP from the client's
    // first datagram, a keep-alive one timer tick later; anything it sends via UDP before that is lost.
    ::testing::AssertionResult connectBridgeWithUdp(int32_t& id) {
        ::testing::AssertionResult connected = connectBridge(id);
        if (!connected)
            return connected;
        if (waitServer([&] { return server->knowsUdpPeer(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the client's UDP channel never reached the server";
    }

    Bridge* bridge(int32_t id) { return impl->findBridge(id); }

    bool waitServer(const std::function<bool()>& predicate, int timeoutMs = 10000) {
        return PumpUntil(loop, predicate, timeoutMs);
    }

    EventManagerImpl* loop = nullptr;
    std::shared_ptr<RecordingLogger::Lines> logs;
    MTObjects::THolder<ITunnelLibrary> lib;
    TunnelLibraryImpl* impl = nullptr;
    std::unique_ptr<faketunnel::FakeTunnelServer> server;
    faketunnel::Options serverOptions;
    MTObjects::THolder<RecordingListener> listener{new RecordingListener};
};

}  // namespace

TEST_F(TunnelTest, LogsInAndKeepsBothChannelsAlive) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    ASSERT_GE(listener->statuses.size(), 3u);
    EXPECT_EQ(std::vector<BridgeStatus>(listener->statuses.begin(), listener->statuses.begin() + 3),
              (std::vector<BridgeStatus>{Resolving, Connecting, Connected}));

    ASSERT_TRUE(waitServer([&] { return server->logins().size() == 1; }));
    std::vector<faketunnel::Login> logins = server->logins();
    EXPECT_TRUE(logins[0].layoutOk);
    EXPECT_EQ(logins[0].hash, server->expectedHash());
    EXPECT_EQ(logins[0].parsed.id, 123456u);
    EXPECT_EQ(logins[0].parsed.instance, "inst-1");

    ASSERT_TRUE(waitServer([&] {
        return server->tcpKeepAlives() >= 2 && server->udpKeepAlives() >= 2 && server->confirmations() >= 2;
    }));
    EXPECT_TRUE(server->udpFromClientPort()) << "the UDP channel sits on the TCP connection's local port";
    EXPECT_EQ(bridge(id)->GetTunnelAddress(), "127.0.0.1");
    EXPECT_EQ(listener->count(Disconnected), 0);
    // The authorisation string is a credential: it never reaches the log.
    EXPECT_FALSE(AnyLineContains(logs, "udp-channel-key"));
    EXPECT_TRUE(AnyLineContains(logs, "Tunnel connection established as slave and reliable"));
}

TEST_F(TunnelTest, UnansweredOrMismatchedUdpKeepAlivesAreNotConfirmed) {
    for (bool wrongString : {false, true}) {
        SCOPED_TRACE(wrongString ? "wrong string" : "no answer");
        faketunnel::Options options;
        options.echoUdpKeepAlive = wrongString;
        options.wrongEchoAuth = wrongString;
        startServer(options);
        listener->statuses.clear();
        int32_t id = 0;
        ASSERT_TRUE(connectBridge(id));
        ASSERT_TRUE(waitServer([&] { return server->udpKeepAlives() >= 3; }));
        PumpFor(loop, 50);
        EXPECT_EQ(server->confirmations(), 0);
        EXPECT_EQ(listener->count(Disconnected), 0);
        if (wrongString) {
            EXPECT_TRUE(AnyLineContains(logs, "Channel mismatch"));
        }
        EXPECT_FALSE(AnyLineContains(logs, "not-the-key"));
        lib->RemoveBridge(id);
        PumpFor(loop, 10);
    }
}

TEST_F(TunnelTest, SipTravelsBothWaysWithTheTunnelVia) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    const std::string invite = "INVITE sip:200@pbx SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060\r\n\r\n";
    const std::string trying = "SIP/2.0 100 Trying\r\nVia: SIP/2.0/TCP pbx\r\n\r\n";
    const std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP pbx\r\n\r\n";
    EXPECT_TRUE(lib->SendSipPacket(id, invite.data(), invite.size(), true, 0));
    EXPECT_TRUE(lib->SendSipPacket(id, trying.data(), trying.size(), false, 100));
    EXPECT_TRUE(lib->SendSipPacket(id, ok.data(), ok.size(), false, 200));
    EXPECT_TRUE(lib->SendSipPacket(id, invite.data(), invite.size(), true, 100));
    ASSERT_TRUE(waitServer([&] { return server->sipMessages().size() >= 3; }));
    PumpFor(loop, 30);
    std::vector<std::string> got = server->sipMessages();
    ASSERT_EQ(got.size(), 3u) << "a 100 response is never sent";
    EXPECT_EQ(got[0], invite);
    EXPECT_EQ(got[1], "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(server->port()) +
                          ";rport;branch=qortnl-iPhoneTID-" + std::to_string(id) +
                          "\r\nVia: SIP/2.0/TCP pbx\r\n\r\n");
    EXPECT_EQ(got[2], invite);

    server->sendSip("OPTIONS sip:me SIP/2.0\r\nVia: SIP/2.0/UDP pbx;branch=z9hG4bK1\r\nCall-ID: a\r\n\r\n");
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->messages.size() == 1; }));
    EXPECT_EQ(listener->messages[0],
              "OPTIONS sip:me SIP/2.0\r\nVia: SIP/2.0/UDP pbx;branch=z9hG4bK1\r\nCall-ID: a\r\n\r\n");
}

TEST_F(TunnelTest, IncomingViaOfTheServerIsStrippedOnlyWhenAnotherFollows) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"BYE x SIP/2.0\r\nVia: SIP/2.0/UDP s;branch=tunneltid-1\r\nVia: SIP/2.0/UDP pbx\r\n\r\n",
         "BYE x SIP/2.0\r\nVia: SIP/2.0/UDP pbx\r\n\r\n"},
        {"BYE x SIP/2.0\r\nVia: SIP/2.0/UDP s;branch=tunneltid-1\r\n\r\n",
         "BYE x SIP/2.0\r\nVia: SIP/2.0/UDP s;branch=tunneltid-1\r\n\r\n"},
        {"BYE x SIP/2.0\r\nVia: SIP/2.0/UDP a\r\nVia: SIP/2.0/UDP b;tunneltid\r\n\r\n",
         "BYE x SIP/2.0\r\nVia: SIP/2.0/UDP a\r\nVia: SIP/2.0/UDP b;tunneltid\r\n\r\n"},
        {"BYE x SIP/2.0\r\n\r\n", "BYE x SIP/2.0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        listener->messages.clear();
        lib->LoopbackSipPacket(id, c.in.data(), c.in.size(), true, 0);
        ASSERT_EQ(listener->messages.size(), 1u);
        EXPECT_EQ(listener->messages[0], c.out);
    }
}

TEST_F(TunnelTest, LongSipMessagesAreNeverCut) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    // The server reads a frame into 8,192 bytes: 4 of header, 4 of tag, 8,184 of request; a response also
    // gets the bridge's Via (128 bytes are kept for it).
    auto request = [](size_t size) {
        std::string head = "MESSAGE sip:a SIP/2.0\r\n\r\n";
        return head + std::string(size - head.size(), 'm');
    };
    auto response = [](size_t size) {
        std::string head = "SIP/2.0 200 OK\r\n\r\n";
        return head + std::string(size - head.size(), 'r');
    };
    const std::string largest = request(8184);
    EXPECT_TRUE(lib->SendSipPacket(id, largest.data(), largest.size(), true, 0));
    ASSERT_TRUE(waitServer([&] { return server->sipMessages().size() == 1; }));
    EXPECT_EQ(server->sipMessages()[0], largest);
    const std::string largestResponse = response(8184 - 128);
    EXPECT_TRUE(lib->SendSipPacket(id, largestResponse.data(), largestResponse.size(), false, 200));
    ASSERT_TRUE(waitServer([&] { return server->sipMessages().size() == 2; }));
    const std::string got = server->sipMessages()[1];
    const size_t statusLine = std::string("SIP/2.0 200 OK\r\n").size();
    EXPECT_NE(got.find("\r\nVia: "), std::string::npos);
    ASSERT_GT(got.size(), largestResponse.size());
    EXPECT_EQ(got.substr(got.size() - (largestResponse.size() - statusLine)),
              largestResponse.substr(statusLine))
        << "whole, with the Via";

    // One byte more is refused whole, with a log line, and nothing is sent.
    for (auto [message, isRequest] :
         {std::pair{request(8185), true}, std::pair{response(8184 - 127), false}}) {
        {
            std::lock_guard<std::mutex> lock(logs->mutex);
            logs->lines.clear();
        }
        EXPECT_FALSE(lib->SendSipPacket(id, message.data(), message.size(), isRequest, isRequest ? 0 : 200));
        EXPECT_TRUE(AnyLineContains(logs, "refused"));
    }
    PumpFor(loop, 50);
    EXPECT_EQ(server->sipMessages().size(), 2u);

    // The server may send frames far larger than the first read buffer.
    std::string longIncoming =
        "MESSAGE sip:b SIP/2.0\r\nVia: SIP/2.0/UDP pbx\r\nCall-ID: big\r\n\r\n" + std::string(60000, 'n');
    server->sendSip(longIncoming);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->messages.size() == 1; }));
    EXPECT_EQ(listener->messages[0], longIncoming);
    EXPECT_EQ(listener->count(Disconnected), 0);
}

TEST_F(TunnelTest, FramesWithAWrongComplementAreStillTaken) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    std::string sip = "Sip0NOTIFY sip:x SIP/2.0\r\n\r\n";
    server->sendPayload(std::vector<uint8_t>(sip.begin(), sip.end()), false, true);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->messages.size() == 1; }));
    EXPECT_EQ(listener->messages[0], sip.substr(4));
}

TEST_F(TunnelTest, CompressedRtpTravelsBothWays) {
    retryingOnPortTaken([&] {
        startServer();
        int32_t id = 0;
        ASSERT_TRUE(connectBridge(id));
        const sockaddr_storage pbxMedia = MakeIpv4Address("127.0.0.1", 40000);
        lib->RegisterRemoteMediaTransport(id, pbxMedia);
        MTObjects::THolder<RecordingReceiver> receiver(new RecordingReceiver);
        uint16_t localPort = lib->RegisterLocalMediaTransport(id, TransportConfig{receiver, true});

        const uint32_t ssrc = 0x11223344;
        auto send = [&](const std::vector<uint8_t>& packet) {
            lib->SendRtpPacket(id, pbxMedia, packet.data(), packet.size());
        };
        std::vector<std::vector<uint8_t>> sent;
        sent.push_back(MakeRtp(1000, 8000, ssrc, 0));  // no context yet: addressed raw
        send(sent.back());
        ASSERT_TRUE(waitServer([&] { return server->rtp().size() == 1; }));
        DecodedRtp first = server->rtp()[0];
        EXPECT_EQ(first.kind, kAddressedRaw);
        EXPECT_EQ(ReadBe16(first.remote), 40000);
        EXPECT_EQ(first.remote[2], 127);

        MSCBlock context;
        context.streamId = 3;
        context.clipped[0] = 16;
        context.clipped[1] = 2;
        std::memcpy(context.clipped + 2, first.remote, 6);
        std::memcpy(context.ssrc, first.packet.data() + 8, 4);
        context.refTimestamp = 8000;
        context.refSequence = 1000;
        context.payloadByte = 0;
        context.flags =
            MSCBlock::Enabled | MSCBlock::PayloadByteKnown | MSCBlock::SsrcKnown | MSCBlock::ReferenceValid;
        server->sendContext(context, true);
        ASSERT_TRUE(
            PumpUntil(loop, [&] { return bridge(id)->streamContext(ClipAddress(pbxMedia)) != nullptr; }));

        std::vector<uint8_t> rtcp = MakeRtp(0, 0, ssrc, 0xC8, 40);
        const std::vector<std::pair<std::vector<uint8_t>, uint16_t>> plan = {
            {MakeRtp(1001, 8160, ssrc, 0), 0x3800},        // steady G.711
            {MakeRtp(1002, 8320, ssrc, 0x80), 0x3000},     // marker bit
            {MakeRtp(1003, 8400, ssrc, 0), 0xF800},        // step not exact
            {MakeRtp(1004, 8640, 0x55555555, 0), 0xD800},  // another SSRC
            {rtcp, kStreamRaw},
            {MakeRtp(1005, 8000 + 0x300000, ssrc, 0), 0xD800},  // out of reach: full header, SSRC omitted
        };
        for (const auto& [packet, kind] : plan) {
            sent.push_back(packet);
            send(packet);
        }
        ASSERT_TRUE(waitServer([&] { return server->rtp().size() == sent.size(); }));
        std::vector<DecodedRtp> got = server->rtp();
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, plan[i - 1].second) << "packet " << i;
            EXPECT_EQ(got[i].packet, sent[i]) << "packet " << i;
            EXPECT_EQ(got[i].streamId, 3) << "packet " << i;
            EXPECT_TRUE(got[i].viaUdp);
        }
        EXPECT_FALSE(bridge(id)->streamContext(ClipAddress(pbxMedia))->flags & MSCBlock::ReferenceValid);

        // Server to client: addressed raw blocks for the local port, over UDP and over TCP.
        std::vector<uint8_t> down1 = MakeRtp(7, 70, 0x99, 0), down2 = MakeRtp(8, 80, 0x99, 0);
        server->sendRtp(localPort, down1, true);
        server->sendRtp(localPort, down2, false);
        ASSERT_TRUE(PumpUntil(loop, [&] { return receiver->size() == 2; }));
        // The two channels do not keep order between each other.
        EXPECT_EQ(receiver->packets[0].first, localPort);
        const auto& a = receiver->packets[0].second;
        const auto& b = receiver->packets[1].second;
        EXPECT_TRUE((a == down1 && b == down2) || (a == down2 && b == down1));

        // A new connection forgets the contexts: media goes addressed raw until new ones arrive.
        lib->PauseBridge(id);
        lib->ResumeBridge(id);
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 2 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        EXPECT_EQ(bridge(id)->streamContext(ClipAddress(pbxMedia)), nullptr);
        EXPECT_TRUE(bridge(id)->hasRemoteTransport(ClipAddress(pbxMedia)));
    });
}

TEST_F(TunnelTest, RtpBeforeTheUdpChannelGoesOverTcp) {
    retryingOnPortTaken([&] {
        faketunnel::Options options;
        options.speakFirst = false;  // the first frame will confirm TCP without authorising UDP
        startServer(options);
        int32_t id = lib->AddBridge(bridgeConfig());
        const sockaddr_storage pbxMedia = MakeIpv4Address("127.0.0.1", 40002);
        lib->RegisterRemoteMediaTransport(id, pbxMedia);
        ASSERT_TRUE(waitServer([&] { return server->accepted() == 1; }));
        server->sendSip("OPTIONS sip:x SIP/2.0\r\n\r\n");
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->messages.size() == 1 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        EXPECT_EQ(listener->count(Connected), 0);

        // Sent from a media thread: framing onto TCP needs the loop (a short send resumes on
        // writability), so the packet waits for it; once UDP is up, it leaves at once.
        std::vector<uint8_t> packet = MakeRtp(1, 160, 5, 0);
        auto sendFromMediaThread = [&] {
            std::thread media([&] { lib->SendRtpPacket(id, pbxMedia, packet.data(), packet.size()); });
            media.join();
        };
        sendFromMediaThread();
        EXPECT_EQ(lib->GetRtpSendCounts().queued, 1u);
        ASSERT_TRUE(waitServer([&] { return server->rtp().size() == 1; }));
        EXPECT_FALSE(server->rtp()[0].viaUdp);

        server->sendAuthorization("udp-channel-key", false);
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 1; }));
        sendFromMediaThread();
        EXPECT_EQ(lib->GetRtpSendCounts().atOnce, 1u);
        ASSERT_TRUE(server->waitFor([&] { return server->rtp().size() == 2; }, 5000));
        EXPECT_TRUE(server->rtp()[1].viaUdp);
    });
}

TEST_F(TunnelTest, UdpChannelIgnoresOtherSenders) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridgeWithUdp(id));
    const sockaddr_storage pbxMedia = MakeIpv4Address("127.0.0.1", 40004);
    lib->RegisterRemoteMediaTransport(id, pbxMedia);
    MSCBlock context;
    context.streamId = 9;
    context.clipped[0] = 16;
    context.clipped[1] = 2;
    WriteBe16(context.clipped + 2, 40004);
    context.clipped[4] = 127;
    context.clipped[7] = 1;
    context.flags = MSCBlock::Enabled;
    MSCData payload(context);

    sockaddr_storage clientUdp{};
    socklen_t len = sizeof clientUdp;
    ASSERT_EQ(
        ::getsockname(bridge(id)->connection()->udpSocket(), reinterpret_cast<sockaddr*>(&clientUdp), &len),
        0);
    int intruder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::sendto(intruder, payload.getData(), payload.getSize(), 0,
                       reinterpret_cast<sockaddr*>(&clientUdp), len),
              ssize_t(payload.getSize()));
    PumpFor(loop, 50);
    ::close(intruder);
    EXPECT_EQ(bridge(id)->streamContext(ClipAddress(pbxMedia)), nullptr);

    server->sendContext(context, true);
    ASSERT_TRUE(PumpUntil(loop, [&] { return bridge(id)->streamContext(ClipAddress(pbxMedia)) != nullptr; }));
    EXPECT_EQ(bridge(id)->streamContext(ClipAddress(pbxMedia))->streamId, 9);
}

TEST_F(TunnelTest, WithOneAttemptALostConnectionIsRetriedOnceSilently) {
    retryingOnPortTaken([&] {
        startServer();
        int32_t id = 0;
        ASSERT_TRUE(connectBridge(id, 1));
        server->closeClient();
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 2 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        EXPECT_EQ(listener->count(Disconnected), 0);
        EXPECT_EQ(server->accepted(), 2);

        // Now the retry fails too: that is reported, once, and the bridge gives up.
        server->setRejectClients(true);
        server->closeClient();
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Disconnected) == 1; }));
        PumpFor(loop, 400);
        EXPECT_EQ(listener->count(Disconnected), 1);
        EXPECT_EQ(server->accepted(), 3);
        EXPECT_TRUE(
            AnyLineContains(logs, "maximum connection attempts reached, don't schedule reconnection"));
    });
}

TEST_F(TunnelTest, AFailedFirstAttemptIsReportedOnceWhateverTheCause) {
    startServer();
    server->setRejectClients(true);
    // A bound socket that never listens refuses connections for as long as it holds the port.
    int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage any = MakeIpv4Address("127.0.0.1", 0);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)), 0);
    socklen_t len = sizeof any;
    ::getsockname(refusing, reinterpret_cast<sockaddr*>(&any), &len);

    struct Case {
        const char* what;
        std::function<void(BridgeConfig&)> setup;
    };
    const Case cases[] = {
        {"closed right after accept", [](BridgeConfig&) {}},
        {"connection refused", [&](BridgeConfig& c) { c.serverPort = GetPort(any); }},
        {"name not resolved in time", [](BridgeConfig& c) { c.timing.dnsTimeoutMs = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener->statuses.clear();
        BridgeConfig config = bridgeConfig(1);
        c.setup(config);
        int32_t id = lib->AddBridge(config);
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Disconnected) == 1; }));
        PumpFor(loop, 250);
        EXPECT_EQ(listener->count(Disconnected), 1);
        EXPECT_EQ(listener->count(Resolving), 1) << "no second attempt";
        EXPECT_EQ(bridge(id)->connection(), nullptr);
        lib->RemoveBridge(id);
    }
    ::close(refusing);
    EXPECT_TRUE(AnyLineContains(logs, "maximum connection attempts reached, don't schedule reconnection"));
}

TEST_F(TunnelTest, ResumeAfterGivingUpTriesAgain) {
    retryingOnPortTaken([&] {
        startServer();
        server->setRejectClients(true);
        int32_t id = lib->AddBridge(bridgeConfig(1));
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Disconnected) == 1; }));
        server->setRejectClients(false);
        lib->ResumeBridge(id);
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 1 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        lib->ResumeBridge(id);
        EXPECT_TRUE(AnyLineContains(logs, "already resumed"));
        EXPECT_EQ(server->accepted(), 2);
    });
}

TEST_F(TunnelTest, WithUnlimitedAttemptsEveryLossIsReportedAndRetried) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id, 0));
    for (int loss = 1; loss <= 2; ++loss) {
        server->closeClient();
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == loss + 1; }));
        EXPECT_EQ(listener->count(Disconnected), loss + portTaken()) << "each failed attempt is reported too";
    }
}

TEST_F(TunnelTest, ALateFirstFrameTimesTheConnectionOut) {
    faketunnel::Options options;
    options.authDelayMs = 2000;
    startServer(options);
    BridgeConfig config = bridgeConfig(1);
    config.timing.connectTimeoutMs = 300;
    lib->AddBridge(config);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Disconnected) == 1; }));
    EXPECT_TRUE(AnyLineContains(logs, "Failed to connect to remote tunnel"));
    EXPECT_EQ(listener->count(Connected), 0);
}

TEST_F(TunnelTest, SipQueueKeepsAtMost99MessagesUntilConnected) {
    retryingOnPortTaken([&] {
        faketunnel::Options options;
        options.authDelayMs = 200;
        startServer(options);
        BridgeConfig config = bridgeConfig();
        config.timing.connectTimeoutMs = 2000;
        int32_t id = lib->AddBridge(config);
        for (int i = 0; i < 120; ++i) {
            std::string m = "MESSAGE sip:" + std::to_string(i) + " SIP/2.0\r\n\r\n";
            EXPECT_TRUE(lib->SendSipPacket(id, m.data(), m.size(), true, 0));
        }
        EXPECT_EQ(bridge(id)->queueSize(), 99u);
        ASSERT_TRUE(waitServer([&] { return server->sipMessages().size() == 99 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        EXPECT_EQ(server->sipMessages().front(), "MESSAGE sip:21 SIP/2.0\r\n\r\n");
        EXPECT_EQ(server->sipMessages().back(), "MESSAGE sip:119 SIP/2.0\r\n\r\n");
    });
}

TEST_F(TunnelTest, QueuedSipMessagesAgeOut) {
    faketunnel::Options options;
    options.authDelayMs = 1000;
    startServer(options);
    BridgeConfig config = bridgeConfig();
    config.timing.connectTimeoutMs = 3000;
    config.timing.sipMaxAgeMs = 200;
    int32_t id = lib->AddBridge(config);
    std::string m = "MESSAGE sip:x SIP/2.0\r\n\r\n";
    lib->SendSipPacket(id, m.data(), m.size(), true, 0);
    lib->SendSipPacket(id, m.data(), m.size(), true, 0);
    EXPECT_EQ(bridge(id)->queueSize(), 2u) << "a message just added is never dropped for age";
    ASSERT_TRUE(PumpUntil(loop, [&] { return bridge(id)->queueSize() == 0; }));
}

TEST_F(TunnelTest, RtpFromAMediaThreadIsSafeWhileTheLoopRunsInline) {
    faketunnel::Options options;
    options.autoContext = true;
    startServer(options);
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    const sockaddr_storage pbxMedia = MakeIpv4Address("127.0.0.1", 40006);
    lib->RegisterRemoteMediaTransport(id, pbxMedia);
    constexpr int kPackets = 2000;
    std::atomic<bool> done{false};
    std::thread media([&] {
        for (int i = 0; i < kPackets; ++i) {
            std::vector<uint8_t> p = MakeRtp(uint16_t(i), uint32_t(160 * i), 0xA1B2C3D4, 0);
            lib->SendRtpPacket(id, pbxMedia, p.data(), p.size());
            // Keep few packets in flight so the loopback socket never overflows.
            if (i % 50 == 49)
                server->waitFor([&] { return server->rtp().size() + 100 >= size_t(i); }, 10000);
        }
        done = true;
    });
    // Meanwhile the event thread keeps replacing what the sends use.
    int rounds = 0;
    while (!done) {
        loop->processEventsFor(1);
        if (++rounds % 20 == 0)
            lib->RegisterRemoteMediaTransport(id, pbxMedia);
    }
    media.join();
    PumpUntil(loop, [&] { return server->rtp().size() >= size_t(kPackets); });
    std::vector<DecodedRtp> got = server->rtp();
    EXPECT_EQ(got.size(), size_t(kPackets));
    for (const DecodedRtp& d : got) {
        ASSERT_GE(d.packet.size(), 12u);
        uint16_t seq = ReadBe16(d.packet.data() + 2);
        ASSERT_EQ(d.packet, MakeRtp(seq, uint32_t(160 * seq), 0xA1B2C3D4, 0)) << "kind " << d.kind;
    }
}

// RTP leaves at once from the loop's thread, and from any other thread while the library is free; while
// the loop is inside the library, another thread's packets wait for the loop's next pass, in order, and so
// does every packet behind them.
TEST_F(TunnelTest, RtpFromAnotherThreadLeavesAtOnceUnlessTheLoopIsInsideTheLibrary) {
    retryingOnPortTaken([&] {
        startServer();
        int32_t id = 0;
        ASSERT_TRUE(connectBridgeWithUdp(id));
        if (portTaken() > 0)
            return;
        const sockaddr_storage pbxMedia = MakeIpv4Address("127.0.0.1", 40008);
        lib->RegisterRemoteMediaTransport(id, pbxMedia);
        auto packet = [](uint16_t seq) { return MakeRtp(seq, 160u * seq, 0x0BADCAFE, 0); };
        auto sendFromMediaThread = [&](uint16_t seq) {
            std::thread media([&] {
                const std::vector<uint8_t> p = packet(seq);
                lib->SendRtpPacket(id, pbxMedia, p.data(), p.size());
            });
            media.join();
        };
        auto counts = [&] { return lib->GetRtpSendCounts(); };

        const std::vector<uint8_t> first = packet(1);
        lib->SendRtpPacket(id, pbxMedia, first.data(), first.size());
        EXPECT_TRUE(server->waitFor([&] { return server->rtp().size() == 1; }, 5000))
            << "the loop's own send";
        sendFromMediaThread(2);
        EXPECT_TRUE(server->waitFor([&] { return server->rtp().size() == 2; }, 5000)) << "no pass needed";
        EXPECT_EQ(counts().atOnce, 1u);

        // A received packet runs the receiver inside the library: a send meanwhile is queued, and so is
        // the next one, made after the receiver returned but before the loop took the first.
        struct SendingReceiver : RecordingReceiver {
            std::function<void()> onFirst;
            void OnMediaReceived(uint16_t port, const uint8_t* data, size_t size) override {
                RecordingReceiver::OnMediaReceived(port, data, size);
                if (onFirst)
                    std::exchange(onFirst, nullptr)();
            }
        };
        MTObjects::THolder<SendingReceiver> receiver(new SendingReceiver);
        receiver->onFirst = [&] { sendFromMediaThread(3); };
        const uint16_t localPort = lib->RegisterLocalMediaTransport(id, TransportConfig{receiver, true});
        server->sendRtp(localPort, packet(100), false);
        ASSERT_TRUE(PumpUntil(loop, [&] { return receiver->size() == 1; }));
        sendFromMediaThread(4);
        EXPECT_EQ(counts().queued, 2u);
        EXPECT_EQ(server->rtp().size(), 2u);
        ASSERT_TRUE(waitServer([&] { return server->rtp().size() == 4; }));
        sendFromMediaThread(5);
        EXPECT_EQ(counts().atOnce, 2u) << "the queue is empty again";
        ASSERT_TRUE(server->waitFor([&] { return server->rtp().size() == 5; }, 5000));
        std::vector<uint16_t> order;
        for (const DecodedRtp& d : server->rtp()) {
            order.push_back(ReadBe16(d.packet.data() + 2));
            EXPECT_EQ(d.packet, packet(order.back()));
            EXPECT_TRUE(d.viaUdp);
        }
        EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    });
}

TEST_F(TunnelTest, ABridgeRemovedFromItsOwnCallbackIsFreedSafely) {
    retryingOnPortTaken([&] {
        startServer();
        struct Remover : RecordingListener {
            ITunnelLibrary* lib = nullptr;
            int32_t id = 0;
            void OnBridgeStatus(IBridge* bridge, BridgeStatus status) override {
                RecordingListener::OnBridgeStatus(bridge, status);
                if (status == Connected)
                    lib->RemoveBridge(id);
            }
        };
        MTObjects::THolder<Remover> remover(new Remover);
        remover->lib = lib.get();
        BridgeConfig config = bridgeConfig();
        config.listener = remover;
        remover->id = lib->AddBridge(config);
        ASSERT_TRUE(PumpUntil(loop, [&] { return remover->count(Connected) == 1 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        ASSERT_TRUE(waitServer([&] { return server->clientClosed() == 1; }));
        EXPECT_EQ(bridge(remover->id), nullptr);
    });
}

TEST_F(TunnelTest, DestroyingTheLibraryClosesEveryConnection) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    lib = nullptr;
    EXPECT_TRUE(server->waitFor([&] { return server->clientClosed() == 1; }, 10000));
}

TEST_F(TunnelTest, FacadeHandsOutIdsAndPorts) {
    BridgeConfig zero;
    zero.serverHost = "0.0.0.0";
    zero.connectionName = "ZERO";
    EXPECT_EQ(lib->AddBridge(zero), -1);
    EXPECT_TRUE(AnyLineContains(logs, "Bridge::Initializing rejected for connection [ZERO], zero addr"));

    struct Case {
        uint16_t next;
        std::vector<bool> rtp;
        std::vector<uint16_t> ports;
    };
    const Case cases[] = {
        {10000, {true, true}, {10000, 10002}},
        {10000, {true, false}, {10000, 10001}},
        {39999, {true, true, false}, {40000, 10000, 10001}},
        {40000, {false}, {10001}},
    };
    for (const Case& c : cases) {
        impl->setNextLocalPort(c.next);
        for (size_t i = 0; i < c.rtp.size(); ++i) {
            TransportConfig config;
            config.rtp = c.rtp[i];
            EXPECT_EQ(lib->RegisterLocalMediaTransport(42, config), c.ports[i])
                << "from " << c.next << " #" << i;
        }
    }

    sockaddr_storage v6{};
    v6.ss_family = AF_INET6;
    uint8_t byte = 0;
    EXPECT_THROW(lib->SendRtpPacket(1, v6, &byte, 1), TunnelException);
    EXPECT_THROW(lib->RegisterRemoteMediaTransport(1, v6), TunnelException);
    // Unknown bridges are ignored.
    lib->PauseBridge(77);
    lib->LoopbackSipPacket(77, "x", 1, true, 0);

    BridgeConfig named;
    named.serverHost = "localhost";  // names are accepted; this one never leaves the machine
    named.timing = ShortTimings();
    named.timing.dnsTimeoutMs = 0;
    int32_t a = lib->AddBridge(named);
    int32_t b = lib->AddBridge(named);
    EXPECT_EQ(b, a + 1);
}

TEST_F(TunnelTest, AuthorisationEdgeCases) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    // A bare tag with no string changes nothing.
    server->sendPayload({'A', 'P', 'D', 'U'}, false);
    PumpFor(loop, 30);
    EXPECT_EQ(listener->count(Connected), 1);
    // A new string over TCP while slave is taken and reported as connected again.
    server->sendAuthorization("second-key", false);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 2; }));
    EXPECT_FALSE(AnyLineContains(logs, "second-key"));
}

TEST_F(TunnelTest, FakeServerRelaysSipToALocalPeer) {
    int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage peerAddress = MakeIpv4Address("127.0.0.1", 0);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&peerAddress), sizeof(sockaddr_in)), 0);
    socklen_t len = sizeof peerAddress;
    ::getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddress), &len);
    faketunnel::Options options;
    options.sipPeer = reinterpret_cast<sockaddr_in&>(peerAddress);
    startServer(options);
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));

    const std::string request = "REGISTER sip:pbx SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060\r\n\r\n";
    lib->SendSipPacket(id, request.data(), request.size(), true, 0);
    char buffer[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = -1;
    ASSERT_TRUE(PumpUntil(loop, [&] {
        got = ::recvfrom(peer, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
        return got > 0;
    }));
    EXPECT_EQ(std::string(buffer, size_t(got)), request);

    const std::string answer = "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5060\r\n\r\n";
    ::sendto(peer, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->messages.size() == 1; }));
    EXPECT_EQ(listener->messages[0], answer) << "the server's own Via is gone again";
    ::close(peer);
}
