// RTP through the tunnel: compressed both ways, over TCP before the UDP channel stands, other senders
// ignored, and sends from threads other than the loop's.
#include "testing/TestTiming.h"
#include "tunnel/tests/TunnelFixture.h"

using tunnel::test::TunnelTest;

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
        ASSERT_TRUE(server->waitFor([&] { return server->rtp().size() == 2; },
                                    qp::test::msecs(qp::test::kStepBound)));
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
                server->waitFor([&] { return server->rtp().size() + 100 >= size_t(i); },
                                qp::test::msecs(qp::test::kStepBound));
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
        EXPECT_TRUE(
            server->waitFor([&] { return server->rtp().size() == 1; }, qp::test::msecs(qp::test::kStepBound)))
            << "the loop's own send";
        sendFromMediaThread(2);
        EXPECT_TRUE(
            server->waitFor([&] { return server->rtp().size() == 2; }, qp::test::msecs(qp::test::kStepBound)))
            << "no pass needed";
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
        ASSERT_TRUE(server->waitFor([&] { return server->rtp().size() == 5; },
                                    qp::test::msecs(qp::test::kStepBound)));
        std::vector<uint16_t> order;
        for (const DecodedRtp& d : server->rtp()) {
            order.push_back(ReadBe16(d.packet.data() + 2));
            EXPECT_EQ(d.packet, packet(order.back()));
            EXPECT_TRUE(d.viaUdp);
        }
        EXPECT_EQ(order, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    });
}
