// The tunnel library's parts on their own: the connection's address choice, the multiplexer's sends, the
// clock, the dedicated thread, random frames from a server, and the reconnect delay.
#include "testing/TestTiming.h"
#include "tunnel/tests/TunnelFixture.h"

namespace {

// A line built from what the server sent (ten MiB, line feeds, control characters) reaches the logger as one
// bounded line that tells the whole size.
TEST(TunnelLogger, EveryLineIsOneBoundedLine) {
    tunnel::test::RecordingLogger logger;
    const std::string huge =
        "bridge 3: \nTUNNEL: forged\r\x1b[2J\x7f\xC2\x85\xE2\x80\xA8" + std::string(10 * 1024 * 1024, '\n');
    logger.Log("%s", huge.c_str());
    logger.Log("closed %d", 3);
    const auto& lines = logger.sink()->lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("bridge 3: \\nTUNNEL: forged\\r\\x1b[2J\\x7f\\u0085\\u2028\\n\\n", 0), 0u);
    EXPECT_LE(lines[0].size(), qp::logline::kMaxBytes);
    // The size told is that of the raw text before escaping: 36 bytes of prefix plus 10,485,760
    // line feeds gives "(10485796 bytes)". It ends the line, so the cut has to leave room for it.
    const std::string told = "(" + std::to_string(huge.size()) + " bytes)";
    EXPECT_EQ(lines[0].substr(lines[0].size() - told.size()), told);
    EXPECT_EQ(lines[1], "closed 3");
}

// Answers with a fixed list on the next pass of the loop.
class FixedResolver : public IDnsResolver {
public:
    FixedResolver(IEventManager* loop, std::vector<sockaddr_storage> answer)
        : m_loop(loop), m_answer(std::move(answer)) {}
    void ResolveTunnelName(void* token, const std::string&, uint16_t, bool, int32_t,
                           ICallback* callback) override {
        struct Fire : ITimerHandler {
            std::function<void()> f;
            void HandleTimer(uint32_t, uint64_t) override { f(); }
        };
        auto fire = std::make_unique<Fire>();
        // The token is looked up when the timer fires, not when it is set, so a resolution
        // cancelled in between gives no callback. The timer holds bare pointers to the resolver
        // and the callback.
        fire->f = [this, token, callback] {
            if (m_live.count(token))
                callback->OnDnsResolved(token, m_answer);
        };
        m_live.insert(token);
        // Going through a zero-delay timer lets the caller return from ResolveTunnelName before
        // its callback runs.
        m_loop->addTimer(std::move(fire), 0, false);
    }
    void CancelResolution(void* token) override { m_live.erase(token); }

private:
    IEventManager* m_loop;
    std::vector<sockaddr_storage> m_answer;
    std::set<void*> m_live;
};

}  // namespace

TEST(Connection, PrefersIpv6AndKeepsTheResolvedPort) {
    int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one; getsockname reads it back below for the
    // resolver's answer and the final check.
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    if (v6 < 0 || ::bind(v6, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(v6, 1) != 0) {
        if (v6 >= 0)
            ::close(v6);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    socklen_t len = sizeof local;
    ::getsockname(v6, reinterpret_cast<sockaddr*>(&local), &len);
    sockaddr_storage v6Address{};
    std::memcpy(&v6Address, &local, sizeof local);

    EventManagerImpl loop;
    RecordingLogger logger;
    FixedResolver resolver(&loop, {MakeIpv4Address("127.0.0.1", 9), v6Address});
    struct Statuses : IConnectionListener {
        std::vector<BridgeStatus> seen;
        void OnBridgeStatus(BridgeStatus status) override { seen.push_back(status); }
        void OnPacketArrived(IMemBuffer&) override {}
    } statuses;
    BridgeConfig config;
    config.serverHost = "tunnel";
    // Differs from both resolved ports (unless the kernel happens to pick it), so the serverPort()
    // check shows that the port came from the chosen address and not from here.
    config.serverPort = 5090;
    Connection connection(&logger, &loop, &resolver, &statuses, config, 1);
    ASSERT_TRUE(PumpUntil(&loop, [&] { return statuses.seen.size() >= 2; }));
    EXPECT_EQ(statuses.seen, (std::vector<BridgeStatus>{Resolving, Connecting}));
    EXPECT_EQ(connection.GetAddress(), "::1");
    EXPECT_EQ(connection.serverPort(), ntohs(local.sin6_port));
    // A listening socket turns readable once a connection is waiting, so the attempt is seen
    // without accepting it.
    pollfd p{v6, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 2000), 1) << "the client connects to the IPv6 address";
    ::close(v6);
}

TEST(Multiplexer, ShortSendsAreResumedAndFramesStayWhole) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // With small buffers on both ends the socket fills long before the 200 frames, about 620 kB in
    // all, are written.
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Must come before the first send: nothing reads the other end yet, so a blocking socket would
    // hang this thread once the buffers are full.
    SetNonBlockingIo(fds[0]);
    EventManagerImpl loop;
    RecordingLogger logger;
    struct NoErrors : IMuxCallback {
        int errors = 0;
        void OnMuxError(bool) override { ++errors; }
    } callback;
    TunnelTimings timing;
    // Puts the keep-alive tick 1,000 seconds away, so no frame of the multiplexer's own gets into
    // the stream, whose length is compared exactly.
    timing.keepAliveTickMs = 1000000;
    MultiplexerImpl mux(&logger, &loop, 1, fds[0], -1, &callback, timing);

    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i) {
        // Each payload is one byte longer than the last and the filler letter rotates, so a lost,
        // swapped or torn frame shows up in the length or in the content.
        std::string payload = "Sip0" + std::string(3000 + i, char('a' + i % 26));
        MemBuffer buffer(payload.data(), payload.size(), true);
        // A refused payload is not recorded, so it must leave no bytes at all in the stream; the
        // total checked below would be off otherwise.
        if (!mux.deliver2(buffer))
            break;
        sent.push_back(payload);
    }
    EXPECT_GT(mux.pendingBytes(), 0u) << "the socket must have refused part of a frame";
    ASSERT_GE(sent.size(), 20u);

    // Drain the peer while the loop resumes the rest.
    std::string stream;
    // With nothing to read, recv returns -1 at once and the loop gets its pass; a blocking read
    // would stop the very sends it waits for.
    SetNonBlockingIo(fds[1]);
    size_t expected = 0;
    // Every frame costs its payload plus a four-byte header.
    for (const auto& s : sent)
        expected += s.size() + 4;
    auto deadline = std::chrono::steady_clock::now() + qp::test::kStepBound;
    while (stream.size() < expected && std::chrono::steady_clock::now() < deadline) {
        char chunk[65536];
        ssize_t n = ::recv(fds[1], chunk, sizeof chunk, 0);
        if (n > 0)
            stream.append(chunk, size_t(n));
        loop.processEventsFor(1);
    }
    ASSERT_EQ(stream.size(), expected);
    size_t offset = 0;
    for (const auto& s : sent) {
        // The header starts with the payload length in little-endian order, not counting the
        // header itself: the first frame says 3004 and the next one starts at offset 3008. The
        // assertions stop the walk at the first wrong length, before the offset can leave the
        // stream.
        uint16_t length = ReadLe16(reinterpret_cast<const uint8_t*>(stream.data() + offset));
        ASSERT_EQ(length, s.size());
        ASSERT_EQ(stream.compare(offset + 4, length, s), 0);
        offset += 4 + length;
    }
    EXPECT_EQ(mux.pendingBytes(), 0u);
    EXPECT_EQ(callback.errors, 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Multiplexer, SendingToAClosedPeerFailsWithoutASignal) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    EventManagerImpl loop;
    RecordingLogger logger;
    struct Errors : IMuxCallback {
        void OnMuxError(bool) override {}
    } callback;
    TunnelTimings timing;
    timing.keepAliveTickMs = 1000000;
    MultiplexerImpl mux(&logger, &loop, 1, fds[0], -1, &callback, timing);
    MemBuffer keepAlive("LAPK", 4, true);
    EXPECT_FALSE(mux.deliver2(keepAlive));  // the process is still here: no SIGPIPE
    EXPECT_TRUE(AnyLineContains(logger.sink(), "couldn't send packet header to TCP destination"));
    ::close(fds[0]);
}

TEST(Clock, TickCountIsMonotonicMilliseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The reference is read before the tick and rounded down to whole milliseconds, so a tick from
    // the same clock can be equal or later but not earlier.
    uint64_t monotonic = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    uint64_t tick = stdGetTickCount();
    EXPECT_GE(tick, monotonic);
    // The subtraction is unsigned: a tick behind the reference would wrap to a huge value and fail
    // here too. The one-second margin allows for a busy machine.
    EXPECT_LT(tick - monotonic, 1000u);
}

TEST(DedicatedThread, RunsTheLibraryOnItsOwnThread) {
    faketunnel::FakeTunnelServer server;
    ASSERT_TRUE(server.start());
    // Callbacks come on the library's thread while the test thread reads the results: the mutex
    // guards the set of thread ids, and the flag is atomic because the wait below polls it without
    // the lock.
    struct ThreadListener : IBridgeListener {
        bool MTRefIsValid() override { return true; }
        void OnBridgeStatus(IBridge*, BridgeStatus status) override {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
            if (status == Connected)
                connected = true;
        }
        void OnSipPacketArrived(IBridge*, const char*, size_t) override {}
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::atomic<bool> connected{false};
    };
    MTObjects::THolder<ThreadListener> listener(new ThreadListener);
    auto loop = std::make_unique<EventManagerImpl>();
    auto logger = std::make_unique<RecordingLogger>();
    // Taken before the logger moves into the config, since the log is still read after the library
    // has been released.
    auto logs = logger->sink();
    ITunnelLibrary::Config config;
    config.dedicatedThread = true;
    // The resolver keeps working with these bare pointers after the moves below, because moving a
    // unique_ptr leaves the object where it is. Built after the moves, it would get null pointers.
    config.dnsResolver = CreateDnsResolver(logger.get(), loop.get(), 5);
    config.logger = std::move(logger);
    config.eventManager = std::move(loop);
    MTObjects::THolder<ITunnelLibrary> lib = ITunnelLibrary::Create(std::move(config));

    BridgeConfig bridge;
    bridge.serverHost = "127.0.0.1";
    bridge.serverPort = server.port();
    bridge.password = "secret";
    bridge.listener = listener;
    bridge.timing = ShortTimings();
    int32_t id = lib->AddBridge(bridge);
    // Waits without pumping: a pass of the loop from here would run callbacks on the test's thread
    // and spoil the check on thread ids.
    ASSERT_TRUE(
        server.waitFor([&] { return listener->connected.load(); }, qp::test::msecs(qp::test::kStepBound)));
    std::string options = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    lib->SendSipPacket(id, options.data(), options.size(), true, 0);
    ASSERT_TRUE(server.waitFor([&] { return server.sipMessages().size() == 1; },
                               qp::test::msecs(qp::test::kStepBound)));
    // Released before the checks so that the stop line is already in the log.
    lib = nullptr;
    std::lock_guard<std::mutex> lock(listener->mutex);
    EXPECT_EQ(listener->threads.size(), 1u);
    EXPECT_EQ(listener->threads.count(std::this_thread::get_id()), 0u);
    EXPECT_TRUE(AnyLineContains(logs, "Tunnel library stopped"));
}

TEST(Bridge, RandomFramesFromTheServerAreHandledWithoutHarm) {
    EventManagerImpl loop;
    RecordingLogger logger;
    FixedResolver silent(&loop, {});
    MTObjects::THolder<RecordingListener> listener(new RecordingListener);
    BridgeConfig config;
    config.serverHost = "127.0.0.1";
    config.listener = listener;
    Bridge bridge(&logger, &loop, &silent, 1, config);
    const sockaddr_storage media = MakeIpv4Address("10.0.0.1", 4000);
    bridge.RegisterRemoteMediaTransport(ClipAddress(media));
    MTObjects::THolder<RecordingReceiver> receiver(new RecordingReceiver);
    bridge.mediaHub().RegisterLocalTransport(10000, receiver);

    // The fixed seed gives the same frames on every run, so a failing round can be repeated.
    std::mt19937 random(11);
    const uint32_t tags[] = {kTagSip, kTagStreamContext, kTagRtp, kTagAuthorization, 0x12345678};
    for (int round = 0; round < 20000; ++round) {
        // Sizes run from 4 to 83 bytes: there is always room for the frame header, but often too
        // little for the fields behind it.
        size_t size = 4 + random() % 80;
        MemBuffer frame;
        for (size_t i = 0; i < size; ++i)
            frame.append(uint8_t(random()));
        // Purely random tags would hardly ever match, so one of four known tags or an unknown one
        // is written wherever bytes 4 to 7 exist.
        if (size >= 8)
            WriteLe32(frame.getArray() + 4, tags[random() % 5]);
        // About three frames in four get a header with the true length; the rest keep random
        // header bytes, so lengths that disagree with the buffer are tried as well.
        if (random() % 4)
            WriteFrameHeader(frame.getArray(), uint16_t(size - 4));
        // Writes a value from 2048 to 10239, a range that includes the local port 10000 registered
        // above.
        if (size >= 12 && random() % 2)
            WriteLe16(frame.getArray() + 10, uint16_t(0x0800 + random() % 0x2000));
        bridge.OnPacketArrived(frame);
    }
    // The counts are only reported; the test passes by getting through all the rounds.
    SUCCEED() << listener->messages.size() << " messages, " << receiver->size() << " packets";
}

// The bridge waits the configured 5,000 ms between connection attempts: measured on the event loop's own
// clock against a server that accepts and hangs up at once.
TEST(TunnelReconnect, DefaultDelayIsFiveSecondsOnTheLoopsClock) {
    // Non-blocking, so that acceptAll ends when no connection is waiting instead of stalling the
    // pump.
    int lsn = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lsn, 8), 0);
    ASSERT_EQ(::getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int accepted = 0;
    auto acceptAll = [&] {
        for (int c; (c = ::accept(lsn, nullptr, nullptr)) >= 0;) {
            ++accepted;
            ::close(c);
        }
        return accepted;
    };

    // The loop reads its time through a reference to this variable, so its clock moves only when
    // the test adds to it.
    uint64_t now = 1000;
    auto loopOwned = std::make_unique<EventManagerImpl>([&] { return now; });
    // Ownership goes to the library through the config; this pointer is for pumping and must not
    // be used once the library is released.
    EventManagerImpl* loop = loopOwned.get();
    auto logger = std::make_unique<RecordingLogger>();
    auto logs = logger->sink();
    ITunnelLibrary::Config config;
    config.dnsResolver = CreateDnsResolver(logger.get(), loop, 5);
    config.logger = std::move(logger);
    config.eventManager = std::move(loopOwned);
    MTObjects::THolder<ITunnelLibrary> lib = ITunnelLibrary::Create(std::move(config));
    MTObjects::THolder<RecordingListener> listener{new RecordingListener};

    BridgeConfig c;
    c.id = 7;
    c.serverHost = "127.0.0.1";
    c.serverPort = ntohs(a.sin_port);
    c.password = "secret";
    c.connectionName = "TESTS";
    c.instance = "inst-1";
    c.maxConnectionAttempts = 0;
    c.listener = listener;
    EXPECT_EQ(c.timing.reconnectDelayMs, 5000u);
    lib->AddBridge(c);
    // Runs up to 400 passes, accepting and hanging up after each one, and stops early once the
    // condition holds.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            loop->processEventsFor(5);
            acceptAll();
        }
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return AnyLineContains(logs, "scheduling reconnection in 5000ms"); }))
        << AllLines(logs);
    ASSERT_EQ(accepted, 1);
    // The retry was scheduled at 1000 and is due at 6000; this brings the clock to 5999, one
    // millisecond short.
    now += 4999;
    // A condition that never holds uses up all 400 passes, giving an early attempt every chance to
    // show.
    pumpUntil([] { return false; });
    EXPECT_EQ(accepted, 1) << "no attempt before the delay";
    now += 1;
    EXPECT_TRUE(pumpUntil([&] { return accepted == 2; })) << AllLines(logs);
    lib = nullptr;
    ::close(lsn);
}
