// The RFC 4475 torture messages sent to a stack with calls over UDP and over TCP: for each, the answer
// it gets on each transport (or none), so a change in what any of them gets shows here.
#include <gtest/gtest.h>

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "stack/call/tests/CallTestSupport.h"
#include "stack/call/tests/Rfc4475Messages.h"
#include "testing/TestTiming.h"

namespace qp::stack::call::test {
namespace {

using qp::stack::test::UdpPeer;

// A header's value (first of its name or compact name, case aside), or "".
std::string valueOf(const std::string& msg, const char* name, const char* compact) {
    size_t pos = msg.find("\r\n");
    const size_t headEnd = msg.find("\r\n\r\n");
    while (pos != std::string::npos && pos < headEnd) {
        const size_t start = pos + 2;
        const size_t end = msg.find("\r\n", start);
        const std::string line = msg.substr(start, end - start);
        const size_t colon = line.find(':');
        std::string n = line.substr(0, colon);
        while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) {
            n.pop_back();
        }
        if (colon != std::string::npos &&
            (strcasecmp(n.c_str(), name) == 0 || strcasecmp(n.c_str(), compact) == 0)) {
            const size_t v = line.find_first_not_of(" \t", colon + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
        pos = end;
    }
    return {};
}

int statusOf(const std::string& msg) {
    return msg.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(msg.c_str() + 8) : 0;
}

// The message with its top Via's sent-by made `hop`, so that every answer comes back to the test over
// loopback whatever the message says; nothing else of it changes. Folded Vias included.
std::string withHop(const std::string& msg, const std::string& hop) {
    size_t pos = msg.find("\r\n");
    const size_t headEnd = msg.find("\r\n\r\n");
    while (pos != std::string::npos && pos < headEnd) {
        const size_t start = pos + 2;
        const size_t colon = msg.find(':', start);
        std::string name = msg.substr(start, colon == std::string::npos ? 0 : colon - start);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
            name.pop_back();
        }
        if (strcasecmp(name.c_str(), "via") == 0 || strcasecmp(name.c_str(), "v") == 0) {
            size_t at = colon;
            for (int slashes = 0; slashes < 2 && at != std::string::npos; ++slashes) {
                at = msg.find('/', at + 1);
            }
            if (at == std::string::npos) {
                return msg;
            }
            const char* space = " \t\r\n";
            at = msg.find_first_not_of(space, at + 1);              // the transport
            at = msg.find_first_of(space, at);                      // its end
            at = msg.find_first_not_of(space, at);                  // the sent-by
            const size_t end = msg.find_first_of(" \t\r\n;,", at);  // its end
            return msg.substr(0, at) + hop + msg.substr(end);
        }
        pos = msg.find("\r\n", start);
    }
    return msg;
}

// A TCP connection to the stack, reading whole messages off the stream.
class TcpPeer {
public:
    ~TcpPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool connect(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool send(const std::string& text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // The next message, or "" after `timeoutMs` or when the stack closed the connection.
    std::string receive(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (std::string msg = take(); !msg.empty()) {
                return msg;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (closed_ || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                return {};
            }
            buf_.append(buf, static_cast<size_t>(n));
        }
    }
    uint16_t localPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
    }

private:
    std::string take() {
        const size_t headEnd = buf_.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            return {};
        }
        const std::string length = valueOf(buf_.substr(0, headEnd + 4), "Content-Length", "l");
        const size_t total = headEnd + 4 + static_cast<size_t>(std::atoi(length.c_str()));
        if (buf_.size() < total) {
            return {};
        }
        std::string msg = buf_.substr(0, total);
        buf_.erase(0, total);
        return msg;
    }

    int fd_ = -1;
    std::string buf_;
    bool closed_ = false;
};

// Cases of our own around the receive check, on both transports.
std::vector<Torture> ownSet() {
    const auto options = [](const std::string& callId, const std::string& via, const std::string& cseq,
                            const std::string& extra = {}) {
        return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\n" + via + "\r\nFrom: <sip:pbx@192.0.2.7>;tag=f1\r\n" +
               "To: <sip:alice@127.0.0.1>\r\nCall-ID: " + callId + "\r\n" + cseq + "\r\n" + extra +
               "Contact: <sip:pbx@192.0.2.7:5070>\r\nUser-Agent: the test's peer\r\nMax-Forwards: "
               "70\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string via = "Via: SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-own;rport";
    return {
        {"folded CSeq", options("own-folded-cseq", via, "CSeq: 7\r\n OPTIONS"), 200, 200},
        {"branch on a continuation line",
         options("own-folded-branch", "Via: SIP/2.0/UDP 192.0.2.7:5070\r\n ;branch=z9hG4bK-folded-7",
                 "CSeq: 1 OPTIONS"),
         200,
         200,
         {";branch=z9hG4bK-folded-7"},
         {"z9hG4bK-2543"}},  // the peer's branch, not one made for an RFC 2543 request
        {"CSeq without number",
         options("own-cseq-nan", via, "CSeq: x OPTIONS"),
         400,
         0,
         {"\r\nTo: <sip:alice@127.0.0.1>;tag=", ";received=127.0.0.1;rport=", ";branch=z9hG4bK-own;"}},
        {"bare LF in Call-ID, bad CSeq", options("own-lf\nX-Injected: yes", via, "CSeq: x OPTIONS"), 0, 0},
        {"bare CR in From, bad version",
         "OPTIONS sip:alice@127.0.0.1 SIP/3.0\r\n" + via +
             "\r\nFrom: <sip:p@h>;tag=1\rX-Injected: yes\r\nTo: <sip:a@h>\r\nCall-ID: own-cr\r\nCSeq: 1 "
             "OPTIONS\r\nContent-Length: 0\r\n\r\n",
         0, 0},
        {"NUL in To, bad version",
         "OPTIONS sip:alice@127.0.0.1 SIP/3.0\r\n" + via + "\r\nFrom: <sip:p@h>;tag=1\r\nTo: <sip:a@h>" +
             std::string(1, '\0') +
             "X-Injected: yes\r\nCall-ID: own-nul\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         0, 0},
        {"13-byte bad version", "X Y SIP/9\r\n\r\n", 0, 0},
    };
}

// Requests libre would answer over UDP, each with a control character in one header an answer copies:
// none may come back (the source can be forged). A lower-case version is answered.
std::vector<Torture> controlSet() {
    struct Header {
        const char* name;
        std::string value;
    };
    const auto request = [](const char* method, const std::string& id, const std::vector<Header>& change) {
        std::vector<Header> headers = {{"Via", "SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-" + id + ";rport"},
                                       {"From", "<sip:pbx@192.0.2.7>;tag=f1"},
                                       {"To", "<sip:alice@127.0.0.1>"},
                                       {"Call-ID", id},
                                       {"CSeq", std::string("1 ") + method}};
        for (const Header& h : change) {
            auto it = std::find_if(headers.begin(), headers.end(),
                                   [&](const Header& o) { return std::string(o.name) == h.name; });
            if (it != headers.end()) {
                it->value = h.value;
            } else {
                headers.push_back(h);
            }
        }
        std::string out = std::string(method) + " sip:alice@127.0.0.1 SIP/2.0\r\n";
        for (const Header& h : headers) {
            out += std::string(h.name) + ": " + h.value + "\r\n";
        }
        return out + "Contact: <sip:pbx@192.0.2.7:5070>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    std::string lowerCase = request("OPTIONS", "own-lower-version", {});
    lowerCase.replace(lowerCase.find(" SIP/2.0\r\n"), 8, " sip/2.0");
    return {
        {"bare CR in Call-ID", request("OPTIONS", "own-cc-cr\rX-Injected: cr", {}), 0, 0, {}, {"X-Injected"}},
        {"bare LF in From",
         request("OPTIONS", "own-cc-lf", {{"From", "<sip:pbx@192.0.2.7>;tag=f1\nX-Injected: lf"}}), 0, 0},
        {"NUL in To",
         request("OPTIONS", "own-cc-nul", {{"To", std::string("<sip:alice@127.0.0.1>") + '\0' + "X"}}), 0, 0},
        {"ESC in Via",
         request("OPTIONS", "own-cc-esc",
                 {{"Via", "SIP/2.0/UDP 192.0.2.7:5070;branch=z9hG4bK-esc\x1b[2J;rport"}}),
         0, 0},
        {"DEL in CSeq", request("OPTIONS", "own-cc-del", {{"CSeq", "1 OPTIONS\x7f"}}), 0, 0},
        {"bare LF in the Record-Route of an INVITE",
         request("INVITE", "own-cc-rr", {{"Record-Route", "<sip:p@192.0.2.7;lr>\nX-Injected: rr"}}), 0, 0},
        {"version in lower case", lowerCase, 200, 0},
    };
}

class TortureTest : public CallStackTest {
protected:
    void SetUp() override {
        CallStackTest::SetUp();
        TransportSpec spec;
        spec.type = TransportType::Tcp;
        spec.bindHost = "127.0.0.1";
        const TransportId t = onWorker([&] { return stack.addTransport(spec); });
        ASSERT_NE(t, kInvalidId);
        tcpPort = onWorker([&] { return stack.transportInfo(t)->local.port; });
    }

    // A request the stack answers 200 at once; its answer closes the wait for those before it.
    static std::string sentinel(const std::string& callId, const char* transport) {
        return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/" + std::string(transport) +
               " 127.0.0.1;rport;branch=z9hG4bK-" + callId +
               "\r\nFrom: <sip:s@127.0.0.1>;tag=s\r\nTo: "
               "<sip:alice@127.0.0.1>\r\nCall-ID: " +
               callId + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

    // The status of the last answer to `c` before the stack answered the sentinel (0: none), every
    // answer kept in `seen`. Each case has a peer of its own, so an answer belongs to it unless it names
    // another Call-ID that the case sent (a second request in the same datagram or stream).
    template <class Receive>
    static int lastAnswer(const Torture& c, const std::string& sentinelId, Receive receive, int timeoutMs,
                          std::string* last) {
        const std::string callId = valueOf(c.text, "Call-ID", "i");
        int code = 0;
        for (;;) {
            // Once answered, a short silence ends the wait (the sentinel may have become a body).
            const std::string msg = receive(code != 0 ? std::min(timeoutMs, 1500) : timeoutMs);
            const std::string id = valueOf(msg, "Call-ID", "i");
            if (msg.empty() || id == sentinelId) {
                return code;
            }
            if (id == callId || c.text.find("Call-ID: " + id + "\r\n") == std::string::npos) {
                code = statusOf(msg);
                *last = msg;
            }
        }
    }

    static void expectHas(const Torture& c, const std::string& answer) {
        for (const auto& s : c.has) {
            EXPECT_TRUE(answer.empty() || answer.find(s) != std::string::npos) << s << "\n" << answer;
        }
        for (const auto& s : c.hasNot) {
            EXPECT_EQ(answer.find(s), std::string::npos) << s << "\n" << answer;
        }
    }

    // Each transport on a stack of its own: the same message again would be a retransmission.
    void checkAll(const std::vector<Torture>& set, bool overTcp) {
        for (size_t i = 0; i < set.size(); ++i) {
            const Torture& c = set[i];
            SCOPED_TRACE(std::string(overTcp ? "TCP: " : "UDP: ") + c.name);
            const std::string sentinelId = "sentinel-" + std::to_string(i);
            std::string seen;  // the last answer
            if (!overTcp) {
                // A socket of its own, kept to the end, so no two messages share a sent-by: many share a
                // branch, and would be taken for retransmissions.
                UdpPeer& udp = *udpPeers.emplace_back(std::make_unique<UdpPeer>());
                ASSERT_TRUE(udp.open());
                ASSERT_TRUE(udp.send(withHop(c.text, "127.0.0.1:" + std::to_string(udp.port())), port));
                ASSERT_TRUE(udp.send(sentinel(sentinelId, "UDP"), port));
                const int got = lastAnswer(
                    c, sentinelId, [&](int ms) { return udp.receive(ms); },
                    qp::test::msecs(qp::test::kStepBound), &seen);
                EXPECT_EQ(got, c.udp) << seen;
                expectHas(c, seen);
            } else {
                TcpPeer& tcp = *tcpPeers.emplace_back(std::make_unique<TcpPeer>());
                ASSERT_TRUE(tcp.connect(tcpPort));
                ASSERT_TRUE(tcp.send(withHop(c.text, "127.0.0.1:" + std::to_string(tcp.localPort()))));
                (void)tcp.send(sentinel(sentinelId, "TCP"));
                // A message whose length libre cannot tell keeps the sentinel as its body: where no answer
                // is due, a short silence ends the wait.
                const int got = lastAnswer(
                    c, sentinelId, [&](int ms) { return tcp.receive(ms); },
                    qp::test::msecs(c.tcp != 0 ? qp::test::kStepBound : qp::test::kQuietWindow), &seen);
                EXPECT_EQ(got, c.tcp) << seen;
                expectHas(c, seen);
            }
        }
    }

    uint16_t tcpPort = 0;
    std::vector<std::unique_ptr<UdpPeer>> udpPeers;
    std::vector<std::unique_ptr<TcpPeer>> tcpPeers;
};

TEST_F(TortureTest, Rfc4475OverUdp) {
    checkAll(rfc4475Messages(), false);
}

TEST_F(TortureTest, Rfc4475OverTcp) {
    checkAll(rfc4475Messages(), true);
}

TEST_F(TortureTest, ReceiveCheckOverUdp) {
    checkAll(ownSet(), false);
}

TEST_F(TortureTest, ControlCharactersGetNoAnswerOverUdp) {
    checkAll(controlSet(), false);
}

TEST_F(TortureTest, ReceiveCheckOverTcp) {
    checkAll(ownSet(), true);
}

}  // namespace
}  // namespace qp::stack::call::test