// The relay of a Tunnel slot: what libre writes comes out as whole messages (keep-alives skipped), an
// INVITE is answered 100 Trying on the spot, and an account bound to the slot registers through it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "stack/LibreStack.h"
#include "stack/tests/StackTestSupport.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::test;

namespace {

// Fixture for the relay tests. Each test opens a relay slot, connects a plain TCP socket or libre
// itself to the port it listens on, and compares what the handler received with what was written.
// `stack` is declared first and so destroyed last; `TearDown` stops it while `mu` and `got`, which
// the handler uses through `this`, still exist.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack.setCallbacks(&rec);
        ASSERT_TRUE(stack.start({}));
    }
    void TearDown() override { stack.stop(); }

    // Opens the slot on the worker and returns its id. The handler records each message first and
    // runs `extra` after that, so a test that sees an effect of `extra` can already read the
    // message in `got`.
    TransportId open(RelaySend extra = {}) {
        return onWorker([&] {
            return stack.openRelay([this, extra](const RelayMessage& m) {
                {
                    // The lock ends before `extra` runs: `mu` is not recursive, so an `extra` that
                    // called `messages()` with it held would block itself.
                    std::lock_guard<std::mutex> l(mu);
                    got.push_back(m);
                }
                if (extra) {
                    extra(m);
                }
                return true;
            });
        });
    }
    // Returns a copy taken under the lock, so a test can look through it while the handler goes on
    // adding.
    std::vector<RelayMessage> messages() {
        std::lock_guard<std::mutex> l(mu);
        return got;
    }
    // True once at least `n` messages are there. More than `n` passes too, so a test that needs an
    // exact number checks the size itself.
    bool waitMessages(size_t n) {
        return qp::test::pollUntil([&] { return messages().size() >= n; }, qp::test::kStepBound,
                                   std::chrono::milliseconds(10));
    }

    LibreStack stack;
    Recorder rec;
    std::mutex mu;
    std::vector<RelayMessage> got;
};

// Reads what arrived within a moment.
std::string readSome(int fd, int timeoutMs = qp::test::msecs(qp::test::kStepBound)) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    // The full timeout applies only until the first bytes; after them 100 ms of silence ends the
    // read. An answer split over several segments is thus joined, while a missing answer takes the
    // whole timeout and gives an empty string.
    while (::poll(&p, 1, out.empty() ? timeoutMs : 100) > 0) {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the other side closed the connection and a negative value an error; either
        // way what was read so far is returned.
        if (n <= 0) {
            break;
        }
        out.append(buf, size_t(n));
    }
    return out;
}

// The body `v=0` with its CR LF is 5 bytes, which Content-Length must match: the relay finds the
// end of the message by it, and the first test cuts inside these bytes.
const std::string kInvite =
    "INVITE sip:200@pbx.test SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-r1\r\n"
    "From: <sip:201@pbx.test>;tag=f1\r\n"
    "To: <sip:200@pbx.test>\r\n"
    "Call-ID: relay-1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Length: 5\r\n"
    "\r\n"
    "v=0\r\n";

TEST_F(RelayTest, CutsWholeMessagesSkipsKeepAlivesAndAnswersInviteWithTrying) {
    const TransportId id = open();
    ASSERT_NE(id, kInvalidId);
    const uint16_t port = onWorker([&] { return stack.transportInfo(id)->relayPort; });
    ASSERT_NE(port, 0);

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string response =
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-o1\r\nFrom: "
        "<sip:201@pbx.test>;tag=f2\r\n"
        "To: <sip:x@pbx.test>;tag=t2\r\nCall-ID: relay-2\r\nCSeq: 7 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // A keep-alive, the INVITE cut inside its body, then a response right behind it.
    const std::string stream = "\r\n\r\n" + kInvite + "\r\n" + response;
    // The 4 is the leading CR LF CR LF, and the 2 holds back the last CR LF of the body. The first
    // send thus ends after `v=0`, with 3 of the 5 body bytes out and all headers complete.
    const size_t cut = 4 + kInvite.size() - 2;
    ASSERT_EQ(::send(fd, stream.data(), cut, 0), ssize_t(cut));
    // Gives the relay time to read the first part, so that an empty list below comes from the two
    // missing bytes and not from checking too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(messages().empty()) << "the INVITE is not whole yet";
    // One send carries the end of the INVITE, a lone CR LF and the whole response, so the relay
    // has to go on cutting after the first message it completes.
    ASSERT_EQ(::send(fd, stream.data() + cut, stream.size() - cut, 0), ssize_t(stream.size() - cut));
    ASSERT_TRUE(waitMessages(2));
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, kInvite);
    EXPECT_TRUE(m[0].isRequest);
    EXPECT_EQ(m[0].method, "INVITE");
    // The CR LF between the two messages belongs to neither text: it is skipped like the
    // keep-alive at the start.
    EXPECT_EQ(m[1].text, response);
    EXPECT_FALSE(m[1].isRequest);
    EXPECT_EQ(m[1].code, 200);
    // A response has no method in its first line; `OPTIONS` can only come from its `CSeq: 7
    // OPTIONS`.
    EXPECT_EQ(m[1].method, "OPTIONS");

    // Comparing everything read until the line falls silent also shows that the keep-alives and
    // the 200 drew no answer. The To goes back without a tag, as it came.
    const std::string trying = readSome(fd);
    EXPECT_EQ(trying,
              "SIP/2.0 100 Trying\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-r1\r\n"
              "From: <sip:201@pbx.test>;tag=f1\r\nTo: <sip:200@pbx.test>\r\nCall-ID: relay-1\r\n"
              "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");

    // What the far side sends is written into the connection with the relay on its route.
    const std::string options = "OPTIONS sip:201@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    // With no Record-Route in the request, the relay's own goes right below the request line.
    EXPECT_TRUE(onWorker([&] { return stack.relayDeliver(id, options); }));
    EXPECT_EQ(readSome(fd), "OPTIONS sip:201@127.0.0.1 SIP/2.0\r\nRecord-Route: <sip:127.0.0.1:" +
                                std::to_string(port) + ";transport=tcp;lr>\r\nContent-Length: 0\r\n\r\n");
    ::close(fd);
    EXPECT_TRUE(onWorker([&] { return stack.removeTransport(id); }));
    // The same call that returned true above is refused once the slot is removed.
    EXPECT_FALSE(onWorker([&] { return stack.relayDeliver(id, options); }));
}

// The relay record-routes like a hop, so that libre sends a dialog's requests through it and not to the
// far side's Contact: above a request's Record-Routes, below a response's. Its own Route and Record-Route
// lines never leave; other hops' do.
TEST_F(RelayTest, NamesItselfOnTheRouteInwardsAndTakesItselfOffOutwards) {
    const TransportId id = open();
    ASSERT_NE(id, kInvalidId);
    const uint16_t port = onWorker([&] { return stack.transportInfo(id)->relayPort; });
    // The relay's own hop, built from the port it was given at run time. The same line is expected
    // on the way in and has to vanish on the way out.
    const std::string hop = "Record-Route: <sip:127.0.0.1:" + std::to_string(port) + ";transport=tcp;lr>\r\n";
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    const std::string rr = "Record-Route: <sip:pbx.test;lr>\r\n";
    const std::string request = "BYE sip:201@127.0.0.1 SIP/2.0\r\n" + rr + "Content-Length: 0\r\n\r\n";
    const std::string response = "SIP/2.0 200 OK\r\n" + rr + "Content-Length: 0\r\n\r\n";
    EXPECT_TRUE(onWorker([&] { return stack.relayDeliver(id, request); }));
    EXPECT_EQ(readSome(fd), "BYE sip:201@127.0.0.1 SIP/2.0\r\n" + hop + rr + "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(onWorker([&] { return stack.relayDeliver(id, response); }));
    // A caller reads the Record-Routes of a response from the bottom up, a callee those of a
    // request from the top down, so the last place here and the first place above both make the
    // relay libre's next hop. There are no others after it, only the blank line.
    EXPECT_EQ(readSome(fd), "SIP/2.0 200 OK\r\n" + rr + "Content-Length: 0\r\n" + hop + "\r\n");

    const std::string route = "Route: <sip:127.0.0.1:" + std::to_string(port) + ";transport=tcp;lr>\r\n";
    const std::string other = "Route: <sip:pbx.test;lr>\r\n";
    const std::string head =
        "BYE sip:200@pbx.test SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK-h1\r\n"
        "From: <sip:201@pbx.test>;tag=f1\r\nTo: <sip:200@pbx.test>;tag=t1\r\n"
        "Call-ID: relay-3\r\nCSeq: 2 BYE\r\n";
    // Two lines name the relay and one names another hop. Only headers are taken out, so the
    // Content-Length of 4 still fits `body`.
    const std::string out = head + route + other + hop + "Content-Length: 4\r\n\r\nbody";
    ASSERT_EQ(::send(fd, out.data(), out.size(), 0), ssize_t(out.size()));
    ASSERT_TRUE(waitMessages(1));
    // The BYE is message 0 although two messages were delivered before it: `relayDeliver` writes
    // to the connection and does not feed the handler.
    EXPECT_EQ(messages().at(0).text, head + other + "Content-Length: 4\r\n\r\nbody");
    ::close(fd);
}

// The far side's answer to a REGISTER: its dialog headers, a tag, and the Contact as asked for.
std::string okFor(const std::string& request) {
    std::istringstream in(request);
    std::string line, out = "SIP/2.0 200 OK\r\n";
    // `getline` cuts at the LF and leaves the CR, so the blank line that ends the headers reads as
    // a single CR.
    while (std::getline(in, line) && line != "\r") {
        for (const char* h : {"Via:", "From:", "Call-ID:", "CSeq:", "Contact:"}) {
            if (line.rfind(h, 0) == 0) {
                out += line + "\n";
            }
        }
        if (line.rfind("To:", 0) == 0) {
            // Drops the CR left by `getline` before adding the tag; otherwise the CR would stand
            // in the middle of the line, before `;tag=reg`.
            out += line.substr(0, line.size() - 1) + ";tag=reg\r\n";
        }
    }
    return out + "Content-Length: 0\r\n\r\n";
}

TEST_F(RelayTest, AccountRegistersThroughTheRelay) {
    TransportId id = kInvalidId;
    // `id` is captured by reference because it gets its value only when `open` returns; the
    // handler reads it later, when the REGISTER arrives. Other requests, such as the NOTIFY below,
    // are recorded but not answered.
    id = open([&](const RelayMessage& m) {
        if (m.isRequest && m.method == "REGISTER") {
            stack.relayDeliver(id, okFor(m.text));
        }
        return true;
    });
    ASSERT_NE(id, kInvalidId);
    // libre opens its connection to the relay through a TCP transport of its own.
    TransportSpec tcp;
    tcp.type = TransportType::Tcp;
    tcp.bindHost = "127.0.0.1";
    ASSERT_NE(onWorker([&] { return stack.addTransport(tcp); }), kInvalidId);
    AccountConfig cfg;
    cfg.identity = "sip:alice@pbx.invalid";
    // The `.invalid` domain is reserved and never resolves, so the REGISTER can only succeed by
    // way of the slot set in `cfg.transport`.
    cfg.registrarUri = "sip:pbx.invalid;transport=tcp";
    cfg.transport = id;
    cfg.forcedContact = "sip:alice@127.0.0.1:5060;rinstance=0-ab";
    cfg.keepAliveSec = 0;
    const AccountId acc = onWorker([&] { return stack.addAccount(cfg, true); });
    ASSERT_TRUE(onWorker([&] { return stack.setRegistration(acc, true); }));
    ASSERT_TRUE(rec.waitRegs(1));
    const RegState st = rec.locked([&] { return rec.regs.at(0).state; });
    EXPECT_EQ(st.code, 200);
    EXPECT_GT(st.expires, 0u);
    ASSERT_TRUE(st.response);
    EXPECT_TRUE(onWorker([&] { return stack.isFromAccountServer(*st.response, acc); }));
    // No wait is needed: the REGISTER was recorded before its answer was made, and the answer has
    // already been reported.
    EXPECT_EQ(messages().at(0).text.rfind("REGISTER sip:pbx.invalid;transport=tcp SIP/2.0", 0), 0u);

    // An out-of-dialog request of the account names the Contact it registered, not the relay's address.
    OutRequest notify;
    notify.method = "NOTIFY";
    notify.headers = {{"Event", "talk"}};
    ASSERT_TRUE(onWorker([&] { return stack.sendRequest(acc, notify, [](const RequestOutcome&) {}); }));
    ASSERT_TRUE(waitMessages(2));
    // Message 0 is the REGISTER, so the NOTIFY is message 1. The Contact checked below is
    // `forcedContact`, put in angle brackets.
    const std::string sent = messages().at(1).text;
    EXPECT_EQ(sent.rfind("NOTIFY ", 0), 0u) << sent;
    EXPECT_NE(sent.find("\r\nContact: <sip:alice@127.0.0.1:5060;rinstance=0-ab>\r\n"), std::string::npos)
        << sent;
}

}  // namespace
