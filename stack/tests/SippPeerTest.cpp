// The SIPp peer is listening only when the port is SIPp's own: with test runs side by side, a free port can
// be taken by another process between the asking and SIPp's bind. A peer kept from the CPU takes the copies
// of a request that piled up meanwhile, and still fails on a message its scenario did not expect.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "stack/tests/SippPeer.h"

namespace qp::stack::test {
namespace {

// A UDP socket of this process on 127.0.0.1:`port`; -1 when the port is taken.
int holdUdp(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const SippOptions kUas = sippScenario("register_plain.xml", {{"expires", "3600"}});

TEST(SippPeer, APortHeldByAnotherProcessIsNotSippListening) {
    const uint16_t port = freePort();
    const int held = holdUdp(port);
    ASSERT_GE(held, 0);
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(kUas, port));
    // The port is in the table all along, but not as SIPp's: it could not bind it and ends.
    EXPECT_FALSE(sipp.waitListening());
    EXPECT_FALSE(sipp.running());
    ::close(held);
}

TEST(SippPeer, APortOfItsChoosingTakenBeforeItBindsIsChosenAgain) {
    SippPeer sipp;
    int held = -1;
    uint16_t taken = 0;
    // Take SIPp's port before it binds (it has to start first); a SIPp that was quicker is stopped.
    for (int i = 0; i < 20 && held < 0; ++i) {
        ASSERT_TRUE(sipp.start(kUas));
        taken = sipp.port();
        held = holdUdp(taken);
        if (held < 0) {
            sipp.stop();
        }
    }
    ASSERT_GE(held, 0) << "SIPp bound its port before the test could take it, every time";
    EXPECT_TRUE(sipp.waitListening()) << sipp.errors();
    EXPECT_NE(sipp.port(), taken);
    EXPECT_TRUE(sipp.running());
    ::close(held);
}

// A caller on a UDP socket of the test's own: a request sent again is the same bytes, as a retransmission is.
class RawCaller {
public:
    RawCaller() : fd_(holdUdp(0)) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawCaller() { ::close(fd_); }

    void send(const std::string& message, uint16_t to) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The first response that starts with `status` for `cseq` ("1 INVITE"); empty when none came in time.
    std::string await(const std::string& status, const std::string& cseq) const {
        qp::test::Deadline deadline(qp::test::kStepBound);
        char buf[4096];
        while (!deadline.expired()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                const std::string m(buf, n > 0 ? static_cast<size_t>(n) : 0);
                if (m.rfind(status, 0) == 0 && m.find("\r\nCSeq: " + cseq + "\r\n") != std::string::npos) {
                    return m;
                }
            }
        }
        return {};
    }
    std::string request(const std::string& method, int cseq, const std::string& to, uint16_t sipp,
                        const std::string& branch, const std::string& body = {}) const {
        const std::string p = std::to_string(port_);
        return method + " sip:300@127.0.0.1:" + std::to_string(sipp) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + p + ";branch=z9hG4bK" + branch +
               ";rport\r\nMax-Forwards: 70\r\nTo: " + to +
               "\r\nFrom: <sip:201@127.0.0.1>;tag=caller\r\nCall-ID: burst@127.0.0.1\r\nCSeq: " +
               std::to_string(cseq) + " " + method + "\r\nContact: <sip:201@127.0.0.1:" + p + ">\r\n" +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

// The header's value in `message` ("To" gives "<sip:...>;tag=...").
std::string header(const std::string& message, const std::string& name) {
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + name.size() + 4;
    return message.substr(from, message.find("\r\n", from) - from);
}

TEST(SippPeer, CopiesOfATakenRequestPassAndAnythingElseUnexpectedFails) {
    const struct {
        const char* what;
        int invites;  // copies of the INVITE, all there before SIPp runs again
        int infos;    // copies of an INFO the scenario has no place for, after the ACK
        int result;   // of wait()
    } cases[] = {
        {"the INVITE and three retransmissions", 4, 0, 0},
        {"an INFO it did not expect", 1, 1, 1},
        {"an INFO it did not expect, sent again", 1, 2, 1},
    };
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 10000 RTP/AVP 0\r\n"
        "a=rtpmap:0 PCMU/8000\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SippPeer sipp;
        ASSERT_TRUE(sipp.start(sippScenario("call/uas_answer_bye_in.xml")));
        ASSERT_TRUE(sipp.waitListening()) << sipp.errors();
        RawCaller caller;
        const std::string callee = "<sip:300@127.0.0.1>";
        ASSERT_TRUE(sipp.suspend());
        for (int i = 0; i < c.invites; ++i) {
            caller.send(caller.request("INVITE", 1, callee, sipp.port(), "invite", sdp), sipp.port());
        }
        sipp.resume();
        const std::string ok = caller.await("SIP/2.0 200", "1 INVITE");
        ASSERT_FALSE(ok.empty()) << sipp.messages() << sipp.errors();
        const std::string to = header(ok, "To");
        caller.send(caller.request("ACK", 1, to, sipp.port(), "ack"), sipp.port());
        for (int i = 0; i < c.infos; ++i) {
            caller.send(caller.request("INFO", 2, to, sipp.port(), "info"), sipp.port());
        }
        caller.send(caller.request("BYE", 3, to, sipp.port(), "bye"), sipp.port());
        EXPECT_FALSE(caller.await("SIP/2.0 200", "3 BYE").empty()) << sipp.messages() << sipp.errors();
        EXPECT_EQ(sipp.wait(), c.result) << sipp.messages() << sipp.errors();
    }
}

}  // namespace
}  // namespace qp::stack::test
