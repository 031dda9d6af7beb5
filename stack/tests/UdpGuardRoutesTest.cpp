// Requests over a real UDP socket whose head libre reads otherwise than a line-by-line reader would: a
// control character that reaches a header libre copies would come back in an answer to a source anyone can
// forge. Each is sent to the stack followed by a plain OPTIONS; whatever comes back before that OPTIONS'
// answer is the request's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stack/LibreStack.h"
#include "stack/tests/StackTestSupport.h"
#include "stack/tests/UdpStackTest.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::test;

namespace {

class UdpGuardRoutesTest : public UdpStackTest {
protected:
    void SetUp() override {
        UdpStackTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(peer.open());
    }

    // What the stack sent back to `datagram`, in order: every datagram that came before the answer to
    // an OPTIONS sent after it.
    std::vector<std::string> answersTo(const std::string& datagram, const std::string& sentinelId) {
        EXPECT_TRUE(peer.send(datagram, localPort));
        EXPECT_TRUE(peer.send(
            lines({"OPTIONS sip:alice@127.0.0.1 SIP/2.0", via("z9hG4bK-" + sentinelId),
                   "From: <sip:pbx@127.0.0.1>;tag=s", "To: <sip:alice@127.0.0.1>", "Call-ID: " + sentinelId,
                   "CSeq: 1 OPTIONS", "Max-Forwards: 70", "Content-Length: 0"}),
            localPort));
        std::vector<std::string> out;
        for (;;) {
            const std::string answer = peer.receive(static_cast<int>(qp::test::kStepBound.count()));
            if (answer.empty()) {
                ADD_FAILURE() << "no answer to the OPTIONS sent after the request";
                return out;
            }
            if (answer.find("\r\nCall-ID: " + sentinelId + "\r\n") != std::string::npos) {
                return out;
            }
            out.push_back(answer);
        }
    }

    std::string via(const std::string& branch) const {
        return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=" + branch + ";rport";
    }
    static std::string lines(const std::vector<std::string>& l, const std::string& eol = "\r\n") {
        std::string out;
        for (const auto& s : l) {
            out += s + eol;
        }
        return out + eol;
    }

    UdpPeer peer;
};

// The answer with each control character shown, for a failure message.
std::string shown(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

// A control character other than HT that is not part of a line end (CR LF) or a folded line.
bool hasStrayControl(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            ++i;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return true;
        }
    }
    return false;
}

TEST_F(UdpGuardRoutesTest, NoControlCharacterComesBackInAnAnswer) {
    const std::string nul(1, '\0');
    struct Route {
        const char* what;
        std::string method = "OPTIONS";
        std::vector<std::string> headers;     // replacing the plain header of the same name, or added
        std::string eol = "\r\n";             // after each line
        std::string headEnd = {};             // after the last header, in place of two `eol`
        std::vector<std::string> first = {};  // lines right after the request line
    };
    const Route routes[] = {
        // A CR before the colon is a blank to libre.
        {"CR after the name of Call-ID", "OPTIONS", {"Call-ID\r: r1\rX-Injected: y"}},
        {"CR after the name of Via",
         "OPTIONS",
         {"Via\r: SIP/2.0/UDP h;branch=z9hG4bK-r2;rport\rX-Injected: y"}},
        {"CR after the name of From", "OPTIONS", {"From\r: <sip:pbx@h>;tag=r3\rX-Injected: y"}},
        {"CR after the name of To", "OPTIONS", {"To\r: <sip:alice@h>\rX-Injected: y"}},
        {"CR after the name of CSeq", "OPTIONS", {"CSeq\r: 1 OPTIONS\rX-Injected: y"}},
        // NULs before a name leave libre's header kind unchanged.
        {"NUL before Call-ID", "OPTIONS", {nul + "Call-ID: r6\rX-Injected: y"}},
        {"NULs before To", "OPTIONS", {nul + nul + "To: <sip:alice@h>\x1b[2J"}},
        // libre ends a line at a bare LF and the head at LF LF or CR LF LF.
        {"LF line ends", "OPTIONS", {"Call-ID: r8\rX-Injected: y"}, "\n"},
        {"head ending CR LF LF", "OPTIONS", {"Call-ID: r9\rX-Injected: y"}, "\r\n", "\r\n\n"},
        {"head ending LF CR LF", "OPTIONS", {"Call-ID: r10\x1b[31m"}, "\r\n", "\n\r\n"},
        // A bare LF inside another header's line starts a header of its own.
        {"Call-ID after a bare LF in Subject", "OPTIONS", {"Subject: hi\nCall-ID: r11\rX-Injected: y"}},
        {"From after a bare LF in Contact",
         "OPTIONS",
         {"Contact: <sip:pbx@h>\nFrom: <sip:pbx@h>;tag=r12\x1b[2J"}},
        // A request whose method starts like a version is a request to libre (501).
        {"method SIP/2.0", "SIP/2.0", {"Call-ID: r13\rX-Injected: y", "CSeq: 1 SIP/2.0"}},
        {"method SIP/x", "SIP/x", {"Call-ID: r14\x1b[2J", "CSeq: 1 SIP/x"}},
        // Blanks, CR and LF between a name and its colon.
        {"folded before the colon of Call-ID", "OPTIONS", {"Call-ID \r\n\t: r15\rX-Injected: y"}},
        {"LF and blanks before the colon of Call-ID", "OPTIONS", {"Call-ID \n : r16\rX-Injected: y"}},
        {"CR and blanks before the colon of CSeq", "OPTIONS", {"CSeq \r \t: 1 OPTIONS\x1b[2J"}},
        {"0x1F in Call-ID", "OPTIONS", {"Call-ID: r18\x1f"}},
        // libre looks for the end of the head past the request line's own line end only.
        {"a blank line and a folded line after the request line",
         "OPTIONS",
         {"Call-ID: r19\x1b[2J"},
         "\r\n",
         {},
         {"", " X: y"}},
    };
    for (size_t i = 0; i < std::size(routes); ++i) {
        const Route& r = routes[i];
        SCOPED_TRACE(r.what);
        const std::string branch = "z9hG4bK-route-" + std::to_string(i);
        // Max-Forwards, which no answer copies, before Call-ID: a line joined to it stays unseen by a
        // reader that looks for control characters in copied headers only.
        std::vector<std::string> head = {r.method + " sip:alice@127.0.0.1 SIP/2.0",
                                         via(branch),
                                         "From: <sip:pbx@127.0.0.1>;tag=f1",
                                         "To: <sip:alice@127.0.0.1>",
                                         "Max-Forwards: 70",
                                         "Call-ID: route-" + std::to_string(i),
                                         "CSeq: 1 " + r.method,
                                         "Content-Length: 0"};
        for (const std::string& h : r.headers) {
            // The plain header whose name the route's line starts with, blanks, CR, LF and NUL aside.
            std::string name;
            for (const char c : h) {
                if (c == ':' || c == '\n') {
                    break;
                }
                if (c != '\0' && c != '\r' && c != ' ' && c != '\t') {
                    name += c;
                }
            }
            bool replaced = false;
            for (std::string& line : head) {
                if (line.rfind(name + ":", 0) == 0) {
                    line = h;
                    replaced = true;
                }
            }
            if (!replaced) {
                head.insert(head.end() - 1, h);
            }
        }
        head.insert(head.begin() + 1, r.first.begin(), r.first.end());
        std::string datagram = lines(head, r.eol);
        if (!r.headEnd.empty()) {
            datagram.replace(datagram.size() - 2 * r.eol.size(), std::string::npos, r.headEnd);
        }
        for (const std::string& answer : answersTo(datagram, "sentinel-" + std::to_string(i))) {
            EXPECT_FALSE(hasStrayControl(answer)) << shown(answer);
            ADD_FAILURE() << "answered:\n" << shown(answer);
        }
    }
}

}  // namespace
