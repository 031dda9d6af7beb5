/*
 * Exercises the event loop and what runs on it: timers, socket readers, the cross-thread task
 * queue, the demultiplexer handlers and the name resolver. A typical test registers a handler that
 * appends to a local vector, drives the loop itself and compares the vector with the exact
 * sequence expected. Timer tests replace the clock, so nothing waits; socket tests use real local
 * sockets and pump until data arrives. Handlers keep plain pointers to those vectors, which must
 * outlive the last pass.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "testing/TestTiming.h"
#include "tunnel/DemultiplexerImpl.h"
#include "tunnel/DnsResolverImpl.h"
#include "tunnel/EventManagerImpl.h"
#include "tunnel/TaskSchedulers.h"
#include "tunnel/WireFormat.h"
#include "tunnel/tests/TunnelTestSupport.h"

using namespace tunnel;
using tunnel::test::PumpUntil;
using tunnel::test::RecordingLogger;

namespace {

// The returned function holds a pointer to this object, so the clock must outlive the loop; tests
// move time by writing now.
class FakeClock {
public:
    uint64_t now = 1000;
    EventManagerImpl::Clock clock() {
        return [this] { return now; };
    }
};

class RecordingTimer : public ITimerHandler {
public:
    RecordingTimer(std::vector<std::string>* trace, std::string name, std::function<void()> action = {})
        : m_trace(trace), m_name(std::move(name)), m_action(std::move(action)) {}
    void HandleTimer(uint32_t, uint64_t now) override {
        m_trace->push_back(m_name + "@" + std::to_string(now));
        if (m_action)
            m_action();
    }

private:
    std::vector<std::string>* m_trace;
    std::string m_name;
    std::function<void()> m_action;
};

// On a stream, returning 0 means the frame is incomplete and the same bytes must be offered again
// with more behind them; otherwise the count consumed, header included, is returned. A zero length
// signals failure and is recorded as an entry of its own.
class Collector : public IDataHandler {
public:
    explicit Collector(std::vector<std::string>* out) : m_out(out) {}
    // Consumes one complete frame at a time.
    size_t HandleRead(const uint8_t* data, size_t n) override {
        if (n == 0) {
            m_out->push_back("<failed>");
            return 0;
        }
        if (n < 4)
            return 0;
        size_t frame = ReadLe16(data) + 4u;
        if (n < frame)
            return 0;
        m_out->emplace_back(reinterpret_cast<const char*>(data + 4), frame - 4);
        return frame;
    }

private:
    std::vector<std::string>* m_out;
};

// Frame("one") gives the bytes 03 00 FC FF and then the three letters. The length field has 16
// bits, so a payload may hold at most 65,535 bytes.
std::string Frame(const std::string& payload) {
    std::string f(4, '\0');
    WriteFrameHeader(reinterpret_cast<uint8_t*>(f.data()), uint16_t(payload.size()));
    return f + payload;
}

}  // namespace

// All three timers are due on the single pass at 1020, so the order comes from their due times: a
// was due at 1010, while b and c tie at 1020 and keep the order they were added in. Handlers get
// the time of the pass, not their due time.
TEST(EventManager, TimersFireInDueOrderOnTheirClock) {
    FakeClock clock;
    EventManagerImpl loop(clock.clock());
    std::vector<std::string> trace;
    loop.addTimer(std::make_unique<RecordingTimer>(&trace, "b"), 20, false);
    loop.addTimer(std::make_unique<RecordingTimer>(&trace, "a"), 10, false);
    loop.addTimer(std::make_unique<RecordingTimer>(&trace, "c"), 20, false);
    loop.processEventsFor(0);
    EXPECT_TRUE(trace.empty());
    clock.now += 20;
    loop.processEventsFor(0);
    EXPECT_EQ(trace, (std::vector<std::string>{"a@1020", "b@1020", "c@1020"}));
    EXPECT_EQ(loop.timerCount(), 0u);
}

// The timer first fires at 3000 and its handler pushes the clock to 3030. The next firing is due
// at 5000; counted from the handler's end it would be due at 5030, and the pass at 5000 would miss
// it.
TEST(EventManager, RepeatingTimerIsMeasuredFromEachFiring) {
    FakeClock clock;
    EventManagerImpl loop(clock.clock());
    std::vector<std::string> trace;
    // The handler takes 30 ms of the clock.
    loop.addTimer(std::make_unique<RecordingTimer>(&trace, "t", [&] { clock.now += 30; }), 2000, true);
    for (uint64_t at : {3000u, 5000u, 7000u}) {
        clock.now = at;
        loop.processEventsFor(0);
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"t@3000", "t@5000", "t@7000"}));
}

// All three timers are due in the pass at 1005. The first removes the second before its turn, so
// that one must not fire; the third removes itself while its handler runs, so the handler must
// stay alive until it returns.
TEST(EventManager, HandlersMayRemoveTimersIncludingTheirOwn) {
    FakeClock clock;
    EventManagerImpl loop(clock.clock());
    std::vector<std::string> trace;
    TimerToken victim = nullptr;
    TimerToken self = nullptr;
    loop.addTimer(std::make_unique<RecordingTimer>(&trace, "first", [&] { loop.removeTimer(victim); }), 5,
                  false);
    victim = loop.addTimer(std::make_unique<RecordingTimer>(&trace, "victim"), 5, false);
    self = loop.addTimer(std::make_unique<RecordingTimer>(&trace, "self", [&] { loop.removeTimer(self); }), 5,
                         true);
    // Null and a token matching no live timer must both leave the timers alone.
    loop.removeTimer(nullptr);
    loop.removeTimer(reinterpret_cast<TimerToken>(uintptr_t(999)));
    clock.now += 5;
    loop.processEventsFor(0);
    // At 1010 the repeating timer would fire again if its own removal had been lost.
    clock.now += 5;
    loop.processEventsFor(0);
    EXPECT_EQ(trace, (std::vector<std::string>{"first@1005", "self@1005"}));
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(EventManager, ReadsFramesWholeWhateverTheSegmentation) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EventManagerImpl loop;
    std::vector<std::string> got;
    loop.addSocketHandler(fds[0], std::make_unique<Collector>(&got));
    // Its output is null, so if it replaced the first collector, the first frame would crash the
    // test.
    loop.addSocketHandler(fds[0], std::make_unique<Collector>(nullptr));  // duplicate: the first stays

    std::string two = Frame("one") + Frame("two");
    ASSERT_EQ(::send(fds[1], two.data(), two.size(), 0), ssize_t(two.size()));
    ASSERT_TRUE(PumpUntil(&loop, [&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));

    // Three bytes are less than a frame header, so the collector returns 0 and the loop must keep
    // them until the rest arrives.
    std::string split = Frame("split");
    ::send(fds[1], split.data(), 3, 0);
    loop.processEventsFor(20);
    EXPECT_EQ(got.size(), 2u);
    ::send(fds[1], split.data() + 3, split.size() - 3, 0);
    ASSERT_TRUE(PumpUntil(&loop, [&] { return got.size() == 3; }));
    EXPECT_EQ(got[2], "split");
    loop.removeSocketHandler(fds[0]);
    ::close(fds[1]);
}

TEST(EventManager, FramesLargerThanTheFirstBufferAreDeliveredNotStalled) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EventManagerImpl loop;
    std::vector<std::string> got;
    loop.addSocketHandler(fds[0], std::make_unique<Collector>(&got));
    // 65,535 is the largest length the header can state, giving a frame of 65,539 bytes. The read
    // buffer must grow to hold it whole, since the collector consumes nothing before the last
    // byte.
    std::string big(65535, 'x');
    big[0] = 'S';
    std::string frame = Frame(big) + Frame("after");
    // A blocking send of this much can fill the socket buffer and wait for a reader, so it needs
    // its own thread.
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t n = ::send(fds[1], frame.data() + sent, frame.size() - sent, 0);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    });
    bool done = PumpUntil(&loop, [&] { return got.size() == 2; });
    // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a joinable
    // std::thread ends the process.
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(got[0], big);
    EXPECT_EQ(got[1], "after");
    loop.removeSocketHandler(fds[0]);
    ::close(fds[1]);
}

// A closed peer leaves the socket readable for good, so a loop that went on polling it would add
// another entry on the extra passes.
TEST(EventManager, EndOfStreamIsReportedOnceAndNotPolledAgain) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EventManagerImpl loop;
    std::vector<std::string> got;
    loop.addSocketHandler(fds[0], std::make_unique<Collector>(&got));
    ::close(fds[1]);
    ASSERT_TRUE(PumpUntil(&loop, [&] { return !got.empty(); }));
    for (int i = 0; i < 5; ++i)
        loop.processEventsFor(1);
    EXPECT_EQ(got, (std::vector<std::string>{"<failed>"}));
    loop.removeSocketHandler(fds[0]);
}

// A UDP socket connected to the server gets ECONNREFUSED once after a datagram met a closed port; media
// arriving afterwards must still be read.
TEST(EventManager, UdpSocketKeepsReadingAfterPortUnreachable) {
    auto bound = [](uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    auto portOf = [](int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    };
    // The server's port is closed and then opened again; another process may take it in between: retry.
    int client = -1, server = -1;
    for (int attempt = 0; attempt < 20 && server < 0; ++attempt) {
        int first = bound(0);
        ASSERT_GE(first, 0);
        const uint16_t port = portOf(first);
        client = bound(0);
        ASSERT_GE(client, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // A connected UDP socket accepts datagrams only from its peer's address and port, so the
        // server must come back on this very port for its later datagram to be read.
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ::close(first);
        ASSERT_EQ(::send(client, "x", 1, 0), 1);  // answered by ICMP port unreachable
        server = bound(port);
        if (server < 0)
            ::close(client);
    }
    ASSERT_GE(server, 0);
    EventManagerImpl loop;
    std::vector<std::string> got;
    loop.addSocketHandler(client, std::make_unique<Collector>(&got));
    // These passes let the loop meet the pending error before any media exists. The final
    // comparison allows one entry only, so the error must not reach the collector as a failure.
    for (int i = 0; i < 5; ++i)
        loop.processEventsFor(1);
    sockaddr_in back{};
    back.sin_family = AF_INET;
    back.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    back.sin_port = htons(portOf(client));
    const std::string frame = Frame("media");
    ASSERT_EQ(
        ::sendto(server, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&back), sizeof back),
        ssize_t(frame.size()));
    ASSERT_TRUE(PumpUntil(&loop, [&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<std::string>{"media"}));
    loop.removeSocketHandler(client);
    ::close(server);
}

// Media arrives in bursts on one UDP socket: one read takes every datagram waiting (up to a batch), and
// each is offered whole; a datagram the handler cannot use is dropped, never joined to the next.
TEST(EventManager, OneReadOffersEveryWaitingDatagramWhole) {
    auto bound = [] {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
        return std::make_pair(fd, a);
    };
    auto [receiver, at] = bound();
    auto [sender, from] = bound();
    ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    auto send = [&](const std::string& datagram) {
        ASSERT_EQ(::send(sender, datagram.data(), datagram.size(), 0), ssize_t(datagram.size()));
    };
    send(Frame("a"));
    send("xy");  // too short for a frame header
    send(Frame("c"));
    // With the three above, this makes kDatagramBatch + 2 datagrams, two more than one read takes.
    for (size_t i = 3; i < ReadingSocketHandler::kDatagramBatch + 2; ++i)
        send(Frame(std::to_string(i)));

    std::vector<std::string> got;
    ReadingSocketHandler reader(receiver, std::make_unique<Collector>(&got));
    reader.HandleRead(receiver);
    std::vector<std::string> expected = {"a", "c"};
    // The unusable datagram counts towards the batch: the first read delivers a, c and the numbers
    // up to kDatagramBatch - 1, leaving two for the second read.
    for (size_t i = 3; i < ReadingSocketHandler::kDatagramBatch; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(got, expected);
    reader.HandleRead(receiver);
    expected.push_back(std::to_string(ReadingSocketHandler::kDatagramBatch));
    expected.push_back(std::to_string(ReadingSocketHandler::kDatagramBatch + 1));
    EXPECT_EQ(got, expected);
    reader.HandleRead(receiver);  // nothing waits
    // An empty queue is no failure: the collector gets no entry and the reader still wants
    // polling.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(reader.wantsRead());
    ::close(receiver);
    ::close(sender);
    (void)from;
}

// An fd_set as used by select() holds descriptors below 1024 only, so a loop built on it would
// fail here. The soft limit may be raised as far as the hard limit without privileges, which makes
// room for descriptor 1500.
TEST(EventManager, WatchesDescriptorsAbove1024) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1600)
        GTEST_SKIP() << "descriptor limit too low";
    if (limit.rlim_cur < 1600) {
        limit.rlim_cur = 1600;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int high = ::dup2(fds[0], 1500);
    ASSERT_EQ(high, 1500);
    ::close(fds[0]);
    EventManagerImpl loop;
    std::vector<std::string> got;
    loop.addSocketHandler(high, std::make_unique<Collector>(&got));
    std::string f = Frame("high");
    ::send(fds[1], f.data(), f.size(), 0);
    ASSERT_TRUE(PumpUntil(&loop, [&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], "high");
    loop.removeSocketHandler(high);
    ::close(fds[1]);
}

// The poster is joined before the loop runs at all, so neither Run nor Barrier may wait for the
// loop, or the join would hang. The tasks run later on the test thread, so order needs no lock.
TEST(QueueTaskScheduler, TasksFromAnotherThreadRunInOrderOnTheLoopThread) {
    EventManagerImpl loop;
    RecordingLogger logger;
    QueueTaskScheduler scheduler(&loop, &logger);
    std::vector<int> order;
    std::atomic<int> ranElsewhere{0};
    const auto loopThread = std::this_thread::get_id();
    std::thread poster([&] {
        for (int i = 1; i <= 3; ++i) {
            scheduler.Run([&, i] {
                order.push_back(i);
                if (std::this_thread::get_id() != loopThread)
                    ++ranElsewhere;
            });
        }
        scheduler.Barrier();
    });
    poster.join();
    ASSERT_TRUE(PumpUntil(&loop, [&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ranElsewhere.load(), 0);
}

TEST(QueueTaskScheduler, ManyPostersNeverBlockOrLoseTasks) {
    EventManagerImpl loop;
    RecordingLogger logger;
    QueueTaskScheduler scheduler(&loop, &logger);
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                scheduler.Run([&] { ++ran; });
        });
    }
    std::thread pump([&] {
        while (!stop)
            loop.processEventsFor(2);
    });
    for (auto& t : posters)
        t.join();
    // Posting has ended but tasks may still be queued, so the pump gets a bounded time to drain
    // them; a lost task then fails the count instead of hanging the test.
    auto deadline = std::chrono::steady_clock::now() + qp::test::kStepBound;
    while (ran < 80000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The pump thread uses the loop by reference and must end before it is destroyed.
    stop = true;
    pump.join();
    EXPECT_EQ(ran.load(), 80000);
}

// The TCP handler consumes nothing when given 3 of 8 bytes, then reports the whole frame with its
// header, and turns a zero-length read into an empty reliable frame. The UDP handler reports
// nothing for a zero-length read, so five calls give three entries.
TEST(DemultiplexerTcp, ReportsFramesAndFailures) {
    struct Sink : IDemuxCallback {
        std::vector<std::pair<size_t, bool>> frames;
        void OnPacket(const IMemBuffer& frame) override {
            frames.emplace_back(frame.getSize(), frame.isReliable());
        }
    } sink;
    RecordingLogger logger;
    DemuxTcpHandler tcp(&logger, &sink, 1);
    DemuxUdpHandler udp(&logger, &sink, 1);
    std::string f = Frame("abcd");
    EXPECT_EQ(tcp.HandleRead(reinterpret_cast<const uint8_t*>(f.data()), 3), 0u);
    EXPECT_EQ(tcp.HandleRead(reinterpret_cast<const uint8_t*>(f.data()), f.size()), f.size());
    EXPECT_EQ(tcp.HandleRead(reinterpret_cast<const uint8_t*>(f.data()), 0), 0u);
    std::vector<uint8_t> datagram(200, 1);
    EXPECT_EQ(udp.HandleRead(datagram.data(), datagram.size()), 200u);
    EXPECT_EQ(udp.HandleRead(datagram.data(), 0), 0u);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.frames[0], std::make_pair(size_t(8), true));
    EXPECT_EQ(sink.frames[1], std::make_pair(size_t(0), true));
    // The reported size is four more than the 200 bytes that arrived, while HandleRead returned
    // 200.
    EXPECT_EQ(sink.frames[2], std::make_pair(size_t(204), false));
}

namespace {

// Keeping outcomes in a list lets a test tell one callback from two, and spot one made too early.
struct DnsRecorder : IDnsResolver::ICallback {
    std::vector<std::string> events;
    std::vector<sockaddr_storage> addresses;
    void OnDnsResolved(void*, const std::vector<sockaddr_storage>& found) override {
        events.push_back("resolved");
        addresses = found;
    }
    void OnDnsFailed(void*) override { events.push_back("failed"); }
};

}  // namespace

TEST(DnsResolver, ResolvesNumericHostsOnALaterPass) {
    EventManagerImpl loop;
    RecordingLogger logger;
    DnsResolverImpl resolver(&logger, &loop, 5);
    DnsRecorder recorder;
    int token;
    resolver.ResolveTunnelName(&token, "127.0.0.1", 5090, false, 2000, &recorder);
    EXPECT_TRUE(recorder.events.empty()) << "never inside the call";
    resolver.ResolveTunnelName(&token, "127.0.0.2", 5090, false, 2000, &recorder);
    EXPECT_TRUE(test::AnyLineContains(logger.sink(), "already scheduled"));
    ASSERT_TRUE(PumpUntil(&loop, [&] { return !recorder.events.empty(); }));
    ASSERT_EQ(recorder.events, (std::vector<std::string>{"resolved"}));
    ASSERT_FALSE(recorder.addresses.empty());
    auto& in = reinterpret_cast<const sockaddr_in&>(recorder.addresses[0]);
    EXPECT_EQ(in.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // Cancelling after the result was delivered must be accepted too.
    resolver.CancelResolution(&token);
}

// The first request must fail although its numeric host would resolve. The second is cancelled
// before any pass, so it must report neither success nor failure.
TEST(DnsResolver, TimeoutZeroFailsAtOnceAndCancelSuppressesTheCallback) {
    EventManagerImpl loop;
    RecordingLogger logger;
    DnsResolverImpl resolver(&logger, &loop, 5);
    DnsRecorder recorder;
    int first, second;
    resolver.ResolveTunnelName(&first, "127.0.0.1", 0, false, 0, &recorder);
    resolver.ResolveTunnelName(&second, "127.0.0.1", 0, false, 1000, &recorder);
    resolver.CancelResolution(&second);
    ASSERT_TRUE(PumpUntil(&loop, [&] { return !recorder.events.empty(); }));
    // Without this extra time the test could end before a stray callback from the cancelled
    // request showed up.
    test::PumpFor(&loop, 50);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"failed"}));
    EXPECT_TRUE(test::AnyLineContains(logger.sink(), "Timed resolver failed in 0 msec"));
}
