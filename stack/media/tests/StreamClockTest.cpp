// A stream on the bridge's clock: the clock reads the RTP of the streams it ticks, the worker what no clock
// reads, and a transport closes only after its clock gave its socket back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stack/Worker.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/SrtpTransport.h"
#include "stack/media/UdpMediaTransport.h"
#include "stack/media/tests/MediaTestUtil.h"
#include "stack/media/tests/StreamFixture.h"
#include "stack/tests/StackTestSupport.h"

namespace qp::stack::media {
namespace {

using namespace std::chrono_literals;
using testutil::StreamTest;
using testutil::ThreadTally;

// While a bridge ticks a stream, its RTP is read by the clock just before it plays: the worker handles none
// of it (it does not even wake for it), the audio arrives whole, RTCP stays on the worker, and once the
// stream leaves the bridge the worker receives again. Plain and SRTP.
TEST_F(StreamTest, TheBridgeClockReadsItsStreamsRtpAndTheWorkerNone) {
    for (const bool srtp : {false, true}) {
        SCOPED_TRACE(srtp ? "srtp" : "plain");
        auto ua = udp(), ub = udp();
        std::shared_ptr<MediaTransport> ta = ua, tb = ub;
        if (srtp) {
            auto sa = std::make_shared<SrtpTransport>(ua, SrtpUse::Mandatory);
            auto sb = std::make_shared<SrtpTransport>(ub, SrtpUse::Mandatory);
            std::string answer;
            ASSERT_EQ(sb->answerOffer(sa->createOffer(), &answer), kOk);
            ASSERT_EQ(sa->acceptAnswer({answer}), kOk);
            ta = sa;
            tb = sb;
        }
        auto tally = std::make_shared<ThreadTally>(tb);
        StreamConfig cfg;
        ASSERT_EQ(mgr.findCodec("PCMU/8000/1", &cfg.codec), kOk);
        cfg.rtcpIntervalMs = 100;
        cfg.remoteRtp = local(ub);
        std::shared_ptr<MediaStream> a;
        ASSERT_EQ(MediaStream::create(mgr, cfg, ta, &a), kOk);
        ASSERT_EQ(a->start(), kOk);
        auto b = stream("PCMU/8000/1", tally, local(ua));

        ConferenceBridge bridge;
        int slot;
        ASSERT_EQ(bridge.addPort(b, &slot), kOk);
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        std::vector<int16_t> out, frame(441);
        bridge.tick(nullptr, frame.data());
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));  // the socket has been handed over

        sendTone(*a, 25);
        ASSERT_TRUE(waitFor([&] { return tally->rtcpOnWorker >= 2; }));
        // Two more turns of the loop: a worker still watching the RTP socket would have read it by now.
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        EXPECT_EQ(tally->rtpOnWorker, 0);
        EXPECT_EQ(b->stat().rx.packets, 0u);

        for (int i = 0; i < 60; ++i) {
            bridge.tick(nullptr, frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(b->stat().rx.packets, 25u);
        EXPECT_EQ(tally->rtpElsewhere, 25);
        EXPECT_EQ(tally->rtpOnWorker, 0);
        EXPECT_EQ(tally->rtcpElsewhere, 0);
        std::vector<int16_t> mid(out.begin() + 441 * 10, out.begin() + 441 * 40);
        const double on = testutil::goertzel(mid, 44100, 1000);
        EXPECT_GT(on, 0.01);
        EXPECT_GT(testutil::db(on / testutil::goertzel(mid, 44100, 1900)), 20);

        // Out of the bridge, nobody ticks the stream: the worker reads its RTP again.
        ASSERT_EQ(bridge.removePort(slot), kOk);
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        sendTone(*a, 5);
        EXPECT_TRUE(waitFor([&] { return b->stat().rx.packets == 30; })) << b->stat().rx.packets;
        EXPECT_EQ(tally->rtpOnWorker, 5);
    }
}

// Whether the socket bound to 127.0.0.1:port holds a datagram not read yet (the kernel's receive queue, as
// /proc/net/udp shows it).
bool queuedAt(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        if (address == local) {
            return queues.substr(queues.find(':') + 1) != "00000000";
        }
    }
    return false;
}

// Whether the kernel stamps datagrams as they arrive. The first socket that asks for stamps turns that on
// through deferred kernel work, which a busy machine may run late; until then a datagram is stamped as it is
// read and seems not to have waited at all. One probe datagram per call, read once it is queued: stamped on
// arrival, it carries a time before the read began.
class ArrivalStamps {
public:
    ArrivalStamps() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        const int on = 1;
        m_ok = m_rx >= 0 && m_tx >= 0 && ::bind(m_rx, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
               ::getsockname(m_rx, reinterpret_cast<sockaddr*>(&at), &len) == 0 &&
               ::setsockopt(m_rx, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
               ::connect(m_tx, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~ArrivalStamps() {
        ::close(m_rx);
        ::close(m_tx);
    }
    bool stampedOnArrival() {
        if (!m_ok)
            return false;
        if (!m_sent)
            m_sent = ::send(m_tx, "x", 1, 0) == 1;
        pollfd p{m_rx, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            return false;
        m_sent = false;
        timespec before{};
        clock_gettime(CLOCK_REALTIME, &before);
        char data[4], control[CMSG_SPACE(sizeof(timespec))];
        iovec iov{data, sizeof data};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (::recvmsg(m_rx, &m, MSG_DONTWAIT) != 1)
            return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec at;
                std::memcpy(&at, CMSG_DATA(c), sizeof at);
                return at.tv_sec < before.tv_sec ||
                       (at.tv_sec == before.tv_sec && at.tv_nsec < before.tv_nsec);
            }
        }
        return false;
    }

private:
    int m_rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int m_tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool m_ok = false;
    bool m_sent = false;
};

// A packet read late by a clock carries how long it waited, so arrival jitter is measured from when it came;
// one the worker reads as it arrives carries none.
TEST_F(StreamTest, RtpReadByAClockKnowsHowLongItWaited) {
    auto t = udp(), peer = udp();
    std::atomic<int> got{0};
    std::atomic<uint64_t> age{~0ull};
    ASSERT_EQ(t->attach(
                  local(peer), nullptr,
                  [&](const uint8_t*, size_t) {
                      age = t->rtpAgeUs();
                      ++got;
                  },
                  nullptr),
              kOk);
    ASSERT_EQ(peer->attach(local(t), nullptr, nullptr, nullptr), kOk);
    const uint8_t pkt[12] = {0x80};
    ASSERT_EQ(peer->sendRtp(pkt, sizeof pkt), kOk);
    ASSERT_TRUE(waitFor([&] { return got == 1; }));  // on the worker
    EXPECT_EQ(age, 0u);
    ArrivalStamps stamps;
    ASSERT_TRUE(waitFor([&] { return stamps.stampedOnArrival(); })) << "the kernel never stamped an arrival";

    // The clock reads from here. The packet waits 30 ms once it is in the socket (on a busy machine loopback
    // delivery itself waits for the kernel's soft-interrupt thread), then the clock reads it. Should the
    // clock look stalled meanwhile (no read for a while), the worker takes the socket back and reads the
    // packet itself: that step is tried again.
    bool readByClock = false;
    for (int attempt = 0; attempt < 3 && !readByClock; ++attempt) {
        t->pollRtp();
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        const int before = got;
        ASSERT_EQ(peer->sendRtp(pkt, sizeof pkt), kOk);
        ASSERT_TRUE(waitFor([&] { return got > before || queuedAt(local(t).port); }));
        if (got > before) {
            continue;
        }
        std::this_thread::sleep_for(30ms);
        t->pollRtp();
        ASSERT_EQ(got, before + 1);
        readByClock = age != 0;
    }
    ASSERT_TRUE(readByClock);
    EXPECT_GE(age, 30000u);
    EXPECT_LT(age, 10000000u);
    EXPECT_EQ(t->rtpAgeUs(), 0u);  // only while the packet is handed up
}

// Streams come and go (their sockets closed on the worker) while a clock thread ticks the bridge and reads
// their RTP: every stream still hears its peer, and no transport closes while a clock reads it (a stream
// leaves the bridge, giving its socket back, before its transport can close).
TEST_F(StreamTest, StreamsCloseWhileTheClockReadsThem) {
    stack::test::LogCapture logs;
    ConferenceBridge bridge;
    std::atomic<bool> quit{false};
    std::thread clock([&] {
        std::vector<int16_t> frame(441);
        while (!quit) {
            bridge.tick(nullptr, frame.data());
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 20; ++round) {
        auto ta = udp(), tb = udp();
        auto a = stream("PCMU/8000/1", ta, local(tb));
        auto b = stream("PCMU/8000/1", tb, local(ta));
        int slot;
        ASSERT_EQ(bridge.addPort(b, &slot), kOk);
        ASSERT_EQ(bridge.connect(slot, 0), kOk);
        sendTone(*a, 3);
        EXPECT_TRUE(waitFor([&] { return b->stat().rx.packets == 3; })) << round;
        sendTone(*a, 3);  // left unread in the socket as it closes
        if (round % 2 == 0) {
            tb.reset();
            b->stop();
        }
        ASSERT_EQ(bridge.removePort(slot), kOk);
    }
    quit = true;
    clock.join();
    EXPECT_EQ(logs.all().find("closed while a clock reads it"), std::string::npos) << logs.all();
}

// The order above is checked where the socket closes: a transport that a clock still reads when it closes
// (nobody gave it back) is reported. One given back, or whose stream was in a bridge that went first (the
// bridge lets go of its streams), is not.
TEST_F(StreamTest, ATransportClosedWhileAClockReadsItIsReported) {
    enum class Ending { StillRead, GivenBack, BridgeGoesFirst };
    struct Case {
        const char* name;
        Ending ending;
        bool reported;
    };
    const Case cases[] = {{"still read by a clock", Ending::StillRead, true},
                          {"given back", Ending::GivenBack, false},
                          {"its bridge went first", Ending::BridgeGoesFirst, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack::test::LogCapture logs;
        auto t = udp();
        if (c.ending == Ending::BridgeGoesFirst) {
            auto bridge = std::make_unique<ConferenceBridge>();
            int slot;
            ASSERT_EQ(bridge->addPort(stream("PCMU/8000/1", t, MediaAddress{"127.0.0.1", 9}), &slot), kOk);
            std::vector<int16_t> frame(441);
            bridge->tick(nullptr, frame.data());  // the clock asks for the socket
            ASSERT_TRUE(Worker::instance().postAndWait([] {}));
            t.reset();
            bridge.reset();  // the stream, and with it the transport, goes with the bridge
        } else {
            t->pollRtp();
            ASSERT_TRUE(Worker::instance().postAndWait([] {}));
            if (c.ending == Ending::GivenBack) {
                t->releaseRtp();
            }
            t.reset();
        }
        ASSERT_TRUE(Worker::instance().postAndWait([] {}));
        EXPECT_EQ(logs.all().find("closed while a clock reads it") != std::string::npos, c.reported)
            << logs.all();
    }
}

// A clock that stops (held on purpose here, as a hung sound server would hold it) loses its streams' RTP
// to the worker within a few packet times, with a log line; when it runs again it reads the RTP itself.
TEST_F(StreamTest, AStalledClockGivesItsRtpToTheWorkerUntilItRunsAgain) {
    stack::test::LogCapture logs;
    auto ua = udp(), ub = udp();
    auto tally = std::make_shared<ThreadTally>(ub);
    auto a = stream("PCMU/8000/1", ua, local(ub));
    auto b = stream("PCMU/8000/1", tally, local(ua));
    ConferenceBridge bridge;
    int slot;
    ASSERT_EQ(bridge.addPort(b, &slot), kOk);
    ASSERT_EQ(bridge.connect(slot, 0), kOk);
    std::atomic<bool> hold{false}, quit{false};
    std::atomic<int> ticks{0};
    std::thread clock([&] {
        std::vector<int16_t> frame(441);
        while (!quit) {
            if (!hold) {
                bridge.tick(nullptr, frame.data());
                ++ticks;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    auto ticksFromNow = [&](int n) {
        const int until = ticks + n;
        return waitFor([&] { return ticks >= until; });
    };
    ASSERT_TRUE(ticksFromNow(3));
    sendTone(*a, 5);
    ASSERT_TRUE(waitFor([&] { return tally->rtpElsewhere == 5; })) << tally->rtpElsewhere;
    EXPECT_EQ(tally->rtpOnWorker, 0);

    hold = true;
    const int held = ticks;
    std::this_thread::sleep_for(20ms);  // a tick under way ends
    sendTone(*a, 5);
    EXPECT_TRUE(waitFor([&] { return tally->rtpOnWorker == 5; })) << tally->rtpOnWorker;
    EXPECT_LE(ticks - held, 1);
    EXPECT_NE(logs.all().find("media clock has not read RTP"), std::string::npos) << logs.all();

    hold = false;
    ASSERT_TRUE(ticksFromNow(3));
    ASSERT_TRUE(Worker::instance().postAndWait([] {}));  // the socket has been handed over again
    sendTone(*a, 5);
    EXPECT_TRUE(waitFor([&] { return tally->rtpElsewhere == 10; })) << tally->rtpElsewhere;
    EXPECT_EQ(tally->rtpOnWorker, 5);
    EXPECT_EQ(b->stat().rx.packets, 15u);
    quit = true;
    clock.join();
    bridge.removePort(slot);
}

}  // namespace
}  // namespace qp::stack::media
