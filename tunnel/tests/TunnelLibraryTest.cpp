// The tunnel library against the fake tunnel server: login, keep-alives, SIP both ways, reconnection rules,
// the queue before connecting, and the facade's ids, ports and lifetime.
#include "testing/TestTiming.h"
#include "tunnel/tests/TunnelFixture.h"

using tunnel::test::TunnelTest;

TEST_F(TunnelTest, LogsInAndKeepsBothChannelsAlive) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    ASSERT_GE(listener->statuses.size(), 3u);
    EXPECT_EQ(std::vector<BridgeStatus>(listener->statuses.begin(), listener->statuses.begin() + 3),
              (std::vector<BridgeStatus>{Resolving, Connecting, Connected}));

    // Connected is the client's view of the login; the server's record of it is polled for
    // separately.
    ASSERT_TRUE(waitServer([&] { return server->logins().size() == 1; }));
    std::vector<faketunnel::Login> logins = server->logins();
    EXPECT_TRUE(logins[0].layoutOk);
    EXPECT_EQ(logins[0].hash, server->expectedHash());
    EXPECT_EQ(logins[0].parsed.id, 123456u);
    EXPECT_EQ(logins[0].parsed.instance, "inst-1");

    // A confirmation follows only a UDP keep-alive that came back with the right string, as the
    // next test shows, so it proves the UDP channel in both directions. Waiting for two of each
    // also shows that the timers repeat.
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

// Runs a bridge against a server that leaves UDP keep-alives unanswered, then against one that
// echoes them with another string. In both rounds the client must send no confirmation, yet the
// bridge stays connected, since that status rests on the TCP side.
TEST_F(TunnelTest, UnansweredOrMismatchedUdpKeepAlivesAreNotConfirmed) {
    for (bool wrongString : {false, true}) {
        SCOPED_TRACE(wrongString ? "wrong string" : "no answer");
        faketunnel::Options options;
        options.echoUdpKeepAlive = wrongString;
        options.wrongEchoAuth = wrongString;
        startServer(options);
        // Both rounds share the listener; without this the first round's Connected would satisfy
        // connectBridge at once.
        listener->statuses.clear();
        int32_t id = 0;
        ASSERT_TRUE(connectBridge(id));
        ASSERT_TRUE(waitServer([&] { return server->udpKeepAlives() >= 3; }));
        // Gives a wrongly sent confirmation another 50 ms to arrive before the zero is checked.
        PumpFor(loop, 50);
        EXPECT_EQ(server->confirmations(), 0);
        EXPECT_EQ(listener->count(Disconnected), 0);
        if (wrongString) {
            EXPECT_TRUE(AnyLineContains(logs, "Channel mismatch"));
        }
        EXPECT_FALSE(AnyLineContains(logs, "not-the-key"));
        // The bridge goes before startServer replaces the server, so that it cannot notice the
        // loss and add statuses to the next round.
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
    // Four sends, three arrivals. The fourth argument marks a request and the last is a status
    // code. The 100 response returns true but is swallowed, while the final INVITE goes out
    // although it carries code 100, because the filter applies to responses.
    EXPECT_TRUE(lib->SendSipPacket(id, invite.data(), invite.size(), true, 0));
    EXPECT_TRUE(lib->SendSipPacket(id, trying.data(), trying.size(), false, 100));
    EXPECT_TRUE(lib->SendSipPacket(id, ok.data(), ok.size(), false, 200));
    EXPECT_TRUE(lib->SendSipPacket(id, invite.data(), invite.size(), true, 100));
    ASSERT_TRUE(waitServer([&] { return server->sipMessages().size() >= 3; }));
    // Leaves time for a surplus message, so that the exact count below can fail.
    PumpFor(loop, 30);
    std::vector<std::string> got = server->sipMessages();
    ASSERT_EQ(got.size(), 3u) << "a 100 response is never sent";
    EXPECT_EQ(got[0], invite);
    // The bridge's Via goes directly under the status line, above the one already there. It names
    // the server's address and port, and its branch ends in the bridge id.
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
    // A Via is taken out only if it is the topmost, carries the tunneltid mark and has another Via
    // below it. Row two lacks the second Via, in row three the mark sits on the lower one, and row
    // four has none, so those three come through unchanged.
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
        // The loopback call delivers to the listener before it returns, so the result is checked
        // without pumping the loop.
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
    // 8,184 - 128 = 8,056 bytes is the longest response accepted. The reserve is a fixed size and
    // does not shrink when the Via turns out shorter.
    const std::string largestResponse = response(8184 - 128);
    EXPECT_TRUE(lib->SendSipPacket(id, largestResponse.data(), largestResponse.size(), false, 200));
    ASSERT_TRUE(waitServer([&] { return server->sipMessages().size() == 2; }));
    const std::string got = server->sipMessages()[1];
    const size_t statusLine = std::string("SIP/2.0 200 OK\r\n").size();
    EXPECT_NE(got.find("\r\nVia: "), std::string::npos);
    ASSERT_GT(got.size(), largestResponse.size());
    // The Via splits the response after its 16-byte status line, so the remaining 8,056 - 16 =
    // 8,040 bytes must form the end of what arrived.
    EXPECT_EQ(got.substr(got.size() - (largestResponse.size() - statusLine)),
              largestResponse.substr(statusLine))
        << "whole, with the Via";

    // One byte more is refused whole, with a log line, and nothing is sent.
    for (auto [message, isRequest] :
         {std::pair{request(8185), true}, std::pair{response(8184 - 127), false}}) {
        {
            // Old lines are dropped so that "refused" has to come from this round's send. The
            // inner scope gives the mutex back before that send, which logs.
            std::lock_guard<std::mutex> lock(logs->mutex);
            logs->lines.clear();
        }
        // The request has 8,185 bytes and the response 8,184 - 127 = 8,057. A refusal returns
        // false, unlike the swallowed 100 response in the test above, which returns true.
        EXPECT_FALSE(lib->SendSipPacket(id, message.data(), message.size(), isRequest, isRequest ? 0 : 200));
        EXPECT_TRUE(AnyLineContains(logs, "refused"));
    }
    PumpFor(loop, 50);
    EXPECT_EQ(server->sipMessages().size(), 2u);

    // The server may send frames far larger than the first read buffer.
    std::string longIncoming =
        "MESSAGE sip:b SIP/2.0\r\nVia: SIP/2.0/UDP pbx\r\nCall-ID: big\r\n\r\n" + std::string(60000, 'n');
    // A frame length has 16 bits, at most 65,535, so this text of a little over 60,000 bytes still
    // travels as a single frame and must reach the listener as a single message.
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
    // The last argument makes the server spoil the complement in the frame header. The payload
    // opens with the 4-byte tag Sip0, which the listener does not get to see, hence substr(4)
    // below.
    server->sendPayload(std::vector<uint8_t>(sip.begin(), sip.end()), false, true);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->messages.size() == 1; }));
    EXPECT_EQ(listener->messages[0], sip.substr(4));
}

TEST_F(TunnelTest, WithOneAttemptALostConnectionIsRetriedOnceSilently) {
    // The body may run up to five times, each time with a new library and server. Returning early
    // on a taken UDP port leads to the next round, where counts such as accepted() start from zero
    // again.
    retryingOnPortTaken([&] {
        startServer();
        int32_t id = 0;
        ASSERT_TRUE(connectBridge(id, 1));
        server->closeClient();
        // The wait needs the second condition: if the silent retry finds its UDP port taken, the
        // second Connected may not come.
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 2 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        EXPECT_EQ(listener->count(Disconnected), 0);
        // One accept for the first connection and one for the silent retry.
        EXPECT_EQ(server->accepted(), 2);

        // Now the retry fails too: that is reported, once, and the bridge gives up.
        server->setRejectClients(true);
        server->closeClient();
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Disconnected) == 1; }));
        // Gives an unwanted further attempt 400 ms to show itself in either count.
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
    // Port 0 lets the kernel choose a free port; getsockname then writes that port back for the
    // second row.
    sockaddr_storage any = MakeIpv4Address("127.0.0.1", 0);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)), 0);
    socklen_t len = sizeof any;
    ::getsockname(refusing, reinterpret_cast<sockaddr*>(&any), &len);

    struct Case {
        const char* what;
        std::function<void(BridgeConfig&)> setup;
    };
    // The rows fail at three stages: after the TCP accept, during the TCP connect, and before
    // there is an address to connect to. Whatever the stage, the one permitted attempt must end in
    // one Disconnected with no second Resolving.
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
        // A bridge that gave up stays registered, so bridge(id) still finds it, but it holds no
        // connection any more.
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
        // Giving up does not remove the bridge, so the same id can be resumed and starts
        // connecting again. The second ResumeBridge below finds it already running and leaves only
        // a log line.
        lib->ResumeBridge(id);
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 1 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        lib->ResumeBridge(id);
        EXPECT_TRUE(AnyLineContains(logs, "already resumed"));
        // One accept for the rejected attempt and one after resuming; the second ResumeBridge
        // added none.
        EXPECT_EQ(server->accepted(), 2);
    });
}

TEST_F(TunnelTest, WithUnlimitedAttemptsEveryLossIsReportedAndRetried) {
    startServer();
    int32_t id = 0;
    // A limit of 0 means unlimited attempts. Unlike with a limit of 1, no loss is passed over in
    // silence.
    ASSERT_TRUE(connectBridge(id, 0));
    for (int loss = 1; loss <= 2; ++loss) {
        server->closeClient();
        ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == loss + 1; }));
        // An attempt that finds the UDP port taken fails with a Disconnected of its own and is
        // retried, so those are added: two losses and one taken port make 3. This is also why the
        // test needs no repetition from outside.
        EXPECT_EQ(listener->count(Disconnected), loss + portTaken()) << "each failed attempt is reported too";
    }
}

TEST_F(TunnelTest, ALateFirstFrameTimesTheConnectionOut) {
    faketunnel::Options options;
    options.authDelayMs = 2000;
    startServer(options);
    BridgeConfig config = bridgeConfig(1);
    // The server holds its first frame back for 2,000 ms, so the 300 ms limit passes first. An
    // open TCP connection without that frame must not count as Connected.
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
        // Must exceed the 200 ms delay, or the attempt would time out before the queue could be
        // sent.
        config.timing.connectTimeoutMs = 2000;
        int32_t id = lib->AddBridge(config);
        for (int i = 0; i < 120; ++i) {
            std::string m = "MESSAGE sip:" + std::to_string(i) + " SIP/2.0\r\n\r\n";
            // The call returns true even when the queue is full: the new message is taken and the
            // oldest gives way.
            EXPECT_TRUE(lib->SendSipPacket(id, m.data(), m.size(), true, 0));
        }
        // Checked before the loop is pumped, while everything is still queued. Of the 120 messages
        // numbers 0 to 20 are gone, and 21 to 119 make 99.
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
    // Messages expire after 200 ms while the server stays silent for 1,000 ms, so they grow too
    // old before there is a connection to send them on.
    config.timing.sipMaxAgeMs = 200;
    int32_t id = lib->AddBridge(config);
    std::string m = "MESSAGE sip:x SIP/2.0\r\n\r\n";
    lib->SendSipPacket(id, m.data(), m.size(), true, 0);
    lib->SendSipPacket(id, m.data(), m.size(), true, 0);
    EXPECT_EQ(bridge(id)->queueSize(), 2u) << "a message just added is never dropped for age";
    ASSERT_TRUE(PumpUntil(loop, [&] { return bridge(id)->queueSize() == 0; }));
}

TEST_F(TunnelTest, ABridgeRemovedFromItsOwnCallbackIsFreedSafely) {
    retryingOnPortTaken([&] {
        startServer();
        // Removes the bridge from inside that bridge's own status call. The bridge is still on the
        // call stack when RemoveBridge runs, so its memory must outlive the callback.
        struct Remover : RecordingListener {
            ITunnelLibrary* lib = nullptr;
            int32_t id = 0;
            void OnBridgeStatus(IBridge* bridge, BridgeStatus status) override {
                // Recorded first, so that the Connected the test waits for is counted before the
                // bridge goes away.
                RecordingListener::OnBridgeStatus(bridge, status);
                if (status == Connected)
                    lib->RemoveBridge(id);
            }
        };
        MTObjects::THolder<Remover> remover(new Remover);
        remover->lib = lib.get();
        BridgeConfig config = bridgeConfig();
        config.listener = remover;
        // The id is in place before the loop is pumped, and the callback needs it by the time
        // Connected arrives.
        remover->id = lib->AddBridge(config);
        ASSERT_TRUE(PumpUntil(loop, [&] { return remover->count(Connected) == 1 || portTaken() > 0; }));
        if (portTaken() > 0)
            return;
        // Removal has to close the TCP connection as well, not just forget the id.
        ASSERT_TRUE(waitServer([&] { return server->clientClosed() == 1; }));
        EXPECT_EQ(bridge(remover->id), nullptr);
    });
}

TEST_F(TunnelTest, DestroyingTheLibraryClosesEveryConnection) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    // This also destroys the event manager, which the library owns, so loop must not be used from
    // here on. The wait below therefore goes through the server's own waitFor and not through
    // waitServer, which would pump that loop.
    lib = nullptr;
    EXPECT_TRUE(
        server->waitFor([&] { return server->clientClosed() == 1; }, qp::test::msecs(qp::test::kStepBound)));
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
    // RTP transports get the next even port and the others the next odd one, within 10000 to
    // 40000. From 39999 an RTP transport moves up to 40000, the next one wraps around to 10000,
    // and the odd one after it gets 10001. Starting at 40000, an odd port would be 40001, which is
    // out of range, so the search wraps and yields 10001.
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
            // No bridge has been added successfully at this point, yet ports are handed out for id
            // 42 all the same.
            EXPECT_EQ(lib->RegisterLocalMediaTransport(42, config), c.ports[i])
                << "from " << c.next << " #" << i;
        }
    }

    // These two calls accept IPv4 addresses only. The address family is checked even though no
    // bridge with id 1 has been added, whereas the calls further down quietly ignore an unknown
    // id.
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
    // Ids rise by one, and two equal configurations still make two separate bridges.
    EXPECT_EQ(b, a + 1);
}

TEST_F(TunnelTest, AuthorisationEdgeCases) {
    startServer();
    int32_t id = 0;
    ASSERT_TRUE(connectBridge(id));
    // A bare tag with no string changes nothing.
    server->sendPayload({'A', 'P', 'D', 'U'}, false);
    // A tag with nothing behind it must not pass for a new, empty string, which would raise
    // Connected a second time.
    PumpFor(loop, 30);
    EXPECT_EQ(listener->count(Connected), 1);
    // A new string over TCP while slave is taken and reported as connected again.
    server->sendAuthorization("second-key", false);
    ASSERT_TRUE(PumpUntil(loop, [&] { return listener->count(Connected) == 2; }));
    EXPECT_FALSE(AnyLineContains(logs, "second-key"));
}

TEST_F(TunnelTest, FakeServerRelaysSipToALocalPeer) {
    // Plays the SIP server behind the tunnel: a plain UDP socket on a port the kernel picks,
    // handed to the fake server as its SIP peer.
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
        // MSG_DONTWAIT keeps the call from blocking, so the client's loop goes on running between
        // tries. Once a datagram arrives, from holds the address the server relays from, which the
        // answer below is sent to.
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
