// The tunnel's event loop and resolver over the stack: sockets watched through the FakeStack and read
// with the growing reader, writability notices, timers on the TimerHeap, look-ups with a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/TimerHeap.h"
#include "engine/tunnel/PjsipEventManager.h"
#include "stack/FakeStack.h"
#include "stack/Worker.h"
#include "testing/TestTiming.h"

using qp::stack::FakeStack;
using qp::stack::kFdRead;
using qp::stack::kFdWrite;
using qp::stack::Worker;
using namespace std::chrono_literals;

namespace {

// Takes units of `unit` bytes; records what it took and each failed read.
class Units : public tunnel::IDataHandler {
public:
    Units(size_t unit, std::vector<std::string>* out) : m_unit(unit), m_out(out) {}
    // The return value is the number of bytes taken from the front of `data`. Zero leaves them
    // with the reader, which offers them again together with what arrives next.
    size_t HandleRead(const uint8_t* data, size_t n) override {
        // An empty read is how the reader reports a failure or the end of the stream, so it must
        // be told apart from a unit that is merely incomplete.
        if (n == 0) {
            m_out->push_back("<failed>");
            return 0;
        }
        if (n < m_unit) {
            return 0;
        }
        m_out->emplace_back(reinterpret_cast<const char*>(data), m_unit);
        return m_unit;
    }

private:
    size_t m_unit;
    std::vector<std::string>* m_out;
};

// Runs the loop and the resolver on the real worker but over a FakeStack, so descriptor events and
// look-up answers happen when a test fires them, while timers run in real time. fds[0] is the end
// given to the loop; fds[1] is the peer that the test writes to.
class TunnelEventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Worker::instance().start());
        ASSERT_TRUE(stack.start({}));
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    void TearDown() override {
        // The loop and the resolver are used on the worker, so they are destroyed there too, while
        // it still runs. This has to come before the heap is cleared and the worker stopped.
        onWorker([&] {
            loop.reset();
            resolver.reset();
        });
        heap.Clear();
        ::close(fds[1]);
        Worker::instance().stop();
    }
    void onWorker(const std::function<void()>& fn) { Worker::instance().postAndWait(fn); }

    FakeStack stack;
    TimerHeap heap;
    // Declared after `stack` and `heap` because its initializer uses both: members are built in
    // declaration order and destroyed in reverse.
    std::unique_ptr<VCE::PjsipEventManager> loop = std::make_unique<VCE::PjsipEventManager>(&stack, heap);
    std::unique_ptr<VCE::PjsipDnsResolver> resolver = std::make_unique<VCE::PjsipDnsResolver>(&stack, heap);
    int fds[2] = {-1, -1};
};

TEST_F(TunnelEventLoopTest, SocketBytesAreOfferedWholeAndPartialUnitsWait) {
    std::vector<std::string> got, second;
    onWorker([&] {
        loop->addSocketHandler(fds[0], std::make_unique<Units>(4, &got));
        // A one-byte unit would take whatever arrives, so `second` staying empty proves that the
        // later handler was dropped and did not replace the first.
        loop->addSocketHandler(fds[0], std::make_unique<Units>(1, &second));  // the first stays
    });
    EXPECT_EQ(stack.watchedEvents(fds[0]), kFdRead);
    // Ten bytes with a unit of 4 give two whole units and leave "cc" waiting. The two bytes
    // written next complete it to "cccc", which shows that the remainder is kept between reads.
    ASSERT_EQ(::write(fds[1], "aaaabbbbcc", 10), 10);
    onWorker([&] { stack.fireFd(fds[0], kFdRead); });
    EXPECT_EQ(got, (std::vector<std::string>{"aaaa", "bbbb"}));
    ASSERT_EQ(::write(fds[1], "cc", 2), 2);
    onWorker([&] { stack.fireFd(fds[0], kFdRead); });
    EXPECT_EQ(got, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
    EXPECT_TRUE(second.empty());
    // Removing closes the descriptor and ends the watch.
    onWorker([&] { loop->removeSocketHandler(fds[0]); });
    // F_GETFD fails with -1 on a descriptor that is not open, so this checks the close itself and
    // not just the loop's bookkeeping.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(stack.watchedEvents(fds[0]), 0);
}

TEST_F(TunnelEventLoopTest, UnitsLargerThan8192BytesArriveWhole) {
    std::vector<std::string> got;
    onWorker([&] { loop->addSocketHandler(fds[0], std::make_unique<Units>(20000, &got)); });
    const std::string big(20000, 'x');
    // Nothing reads until fireFd is called, so the whole unit has to fit in the socket's buffer or
    // this write would block the test.
    ASSERT_EQ(::write(fds[1], big.data(), big.size()), ssize_t(big.size()));
    // One readable event need not drain 20000 bytes, so the event is repeated until the unit
    // arrives. The bound of ten makes a reader that cannot grow fail instead of looping forever.
    for (int i = 0; i < 10 && got.empty(); ++i) {
        onWorker([&] { stack.fireFd(fds[0], kFdRead); });
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], big);
}

TEST_F(TunnelEventLoopTest, EndOfStreamIsReportedOnceThenTheSocketIsNoLongerRead) {
    std::vector<std::string> got;
    onWorker([&] { loop->addSocketHandler(fds[0], std::make_unique<Units>(4, &got)); });
    ::shutdown(fds[1], SHUT_WR);
    // After the peer's shutdown a read returns 0 bytes, which reaches the handler as an empty
    // HandleRead.
    onWorker([&] { stack.fireFd(fds[0], kFdRead); });
    EXPECT_EQ(got, (std::vector<std::string>{"<failed>"}));
    // A stream at its end stays readable, so keeping the watch would report the same end over and
    // over.
    EXPECT_EQ(stack.watchedEvents(fds[0]), 0);
    EXPECT_EQ(loop->socketCount(), 1u) << "the tunnel removes it";
}

TEST_F(TunnelEventLoopTest, WritableNoticeComesOnceAndCanBeCancelled) {
    std::vector<std::string> got;
    int notices = 0;
    onWorker([&] {
        loop->addSocketHandler(fds[0], std::make_unique<Units>(4, &got));
        EXPECT_FALSE(loop->notifyWhenWritable(fds[1], [] {})) << "not a watched socket";
        EXPECT_TRUE(loop->notifyWhenWritable(fds[0], [&] { ++notices; }));
    });
    EXPECT_EQ(stack.watchedEvents(fds[0]), kFdRead | kFdWrite);
    // Both events fire within one worker call, so nothing else can run between them. The first
    // uses up the notice and drops the write interest; the second finds nothing to call.
    onWorker([&] {
        stack.fireFd(fds[0], kFdWrite);
        stack.fireFd(fds[0], kFdWrite);
    });
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(stack.watchedEvents(fds[0]), kFdRead);
    onWorker([&] {
        loop->notifyWhenWritable(fds[0], [&] { ++notices; });
        // Cancelling also withdraws the write interest, which the watched events below confirm; an
        // idle socket is nearly always writable and would otherwise keep waking the loop.
        loop->cancelWritable(fds[0]);
        stack.fireFd(fds[0], kFdWrite);
    });
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(stack.watchedEvents(fds[0]), kFdRead);
}

TEST_F(TunnelEventLoopTest, TimersRunOnTheHeapUntilRemoved) {
    std::atomic<int> once{0}, repeating{0};
    tunnel::TimerToken onceToken = nullptr, repeatToken = nullptr;
    onWorker([&] {
        onceToken = loop->addTimer(std::make_unique<tunnel::CallbackTimer>([&] { ++once; }), 1, false);
        repeatToken = loop->addTimer(std::make_unique<tunnel::CallbackTimer>([&] { ++repeating; }), 1, true);
    });
    qp::test::pollUntil([&] { return once != 0 && repeating >= 3; }, qp::test::kStepBound, 2ms);
    ASSERT_EQ(once, 1);
    ASSERT_GE(repeating, 3);
    onWorker([&] {
        // The token of a one-shot timer outlives its run, so removal has to accept a token that is
        // no longer known, as well as null.
        loop->removeTimer(onceToken);  // fired already: nothing to do
        loop->removeTimer(repeatToken);
        loop->removeTimer(nullptr);
    });
    // The count is stable here: timers run on the worker, and the removal was done there and
    // waited for. The 20 ms sleep then covers about twenty periods of the 1 ms timer, and the
    // empty post flushes anything still queued.
    const int after = repeating;
    std::this_thread::sleep_for(20ms);
    onWorker([] {});
    EXPECT_EQ(repeating, after);
    EXPECT_EQ(loop->timerCount(), 0u);
}

// Records each answer under its token, which the tests pass as a C string. A success is logged
// with the port of the first address, read as IPv4.
class Answers : public tunnel::IDnsResolver::ICallback {
public:
    void OnDnsResolved(void* token, const std::vector<sockaddr_storage>& a) override {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a.at(0));
        got.push_back(std::string(static_cast<const char*>(token)) + " ok " +
                      std::to_string(ntohs(v4->sin_port)));
    }
    void OnDnsFailed(void* token) override {
        got.push_back(std::string(static_cast<const char*>(token)) + " failed");
    }
    std::vector<std::string> got;
};

TEST_F(TunnelEventLoopTest, OneAnswerPerTokenNoneAfterCancelAndLateAnswersFail) {
    Answers answers;
    // The addresses of these arrays are the tokens, and their text labels the answers. They are
    // arrays because a string literal does not convert to the void* a token needs.
    char a[] = "a", b[] = "b", c[] = "c";
    onWorker([&] {
        resolver->ResolveTunnelName(a, "tunnel.example:5090", 5090, false, 5000, &answers);
        resolver->ResolveTunnelName(a, "other.example", 5090, false, 5000, &answers);  // a is pending
        resolver->ResolveTunnelName(b, "b.example", 5091, false, 5000, &answers);
        // With a time limit of 0 the deadline has passed by the time the answer is given, after
        // the 5 ms sleep below.
        resolver->ResolveTunnelName(c, "c.example", 5092, false, 0, &answers);
    });
    auto r = stack.resolves();
    // Four requests make three look-ups, since the second one for `a` is ignored. The indexes are
    // therefore 0 for a, 1 for b and 2 for c.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].host, "tunnel.example");
    EXPECT_TRUE(answers.got.empty()) << "never inside the request";
    onWorker([&] { resolver->CancelResolution(b); });
    std::this_thread::sleep_for(5ms);
    onWorker([&] {
        stack.completeResolve(r[0].id, 0, {{"127.0.0.1", 5090}});
        stack.completeResolve(r[1].id, 0, {{"127.0.0.1", 5091}});
        stack.completeResolve(r[2].id, 0, {{"127.0.0.1", 5092}});
    });
    // The cancelled `b` stays silent although its look-up completes. The order also shows that `c`
    // fails when its late answer comes in, not at the moment its deadline passes.
    EXPECT_EQ(answers.got, (std::vector<std::string>{"a ok 5090", "c failed"}));
}

TEST(TunnelHostName, HostOfEachServerNameForm) {
    // The bare IPv6 address is the delicate form: cutting at its last colon, as for
    // "tunnel.example:5090", would leave "2001:db8:". Only brackets can separate a port from such
    // an address.
    const std::pair<const char*, const char*> cases[] = {
        {"[2001:db8::1]:5090", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1"},
        {"tunnel.example:5090", "tunnel.example"},
        {"tunnel.example", "tunnel.example"},
        {"2001:db8::1", "2001:db8::1"},
    };
    for (auto [name, host] : cases) {
        EXPECT_EQ(VCE::PjsipDnsResolver::ExtractHost(name), host) << name;
    }
}

}  // namespace
