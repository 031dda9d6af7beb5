// Where a message's description is: the body, or the SDP part of a multipart body; nothing usable is
// named, for a 415 or a log line.
#include <gtest/gtest.h>

#include <string>

#include "stack/call/SdpBody.h"

namespace qp::stack::call {
namespace {

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0\r\n";
const std::string kPidf = "<?xml version=\"1.0\"?>\r\n<presence entity=\"pres:a@example.com\"/>\r\n";

std::string part(const std::string& headers, const std::string& content) {
    return headers + "\r\n" + content;
}

TEST(SdpBody, FindsTheDescription) {
    const struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        SdpBodyKind kind;
        std::string sdp = {};  // kind Sdp: the description; Unsupported: a piece of the reason
    } cases[] = {
        {"no body", "application/sdp", "", SdpBodyKind::None},
        {"a plain offer", "Application/SDP", kSdp, SdpBodyKind::Sdp, kSdp},
        {"an unknown type", "application/unknownformat", "<audio/>", SdpBodyKind::Unsupported,
         "a body of type application/unknownformat"},
        {"no type at all", "", kSdp, SdpBodyKind::Unsupported, "(none)"},
        {"SDP then a location", "multipart/mixed;boundary=unique-boundary-1",
         "--unique-boundary-1\r\n" + part("Content-Type: application/sdp\r\n", kSdp) +
             "\r\n--unique-boundary-1\r\n" +
             part("Content-Type: application/pidf+xml\r\nContent-ID: <a@b>\r\n", kPidf) +
             "\r\n--unique-boundary-1--\r\n",
         SdpBodyKind::Sdp, kSdp},
        {"a location first, a quoted boundary, a preamble, padding, lone LFs",
         "multipart/mixed; charset=utf-8; BOUNDARY=\"b;1 x\"",
         "preamble\r\n--b;1 x  \r\n" + part("content-type:application/pidf+xml\r\n", kPidf) +
             "\r\n--b;1 x\n" +
             part("Content-Type: application/sdp\r\nContent-Disposition: session\r\n", kSdp) +
             "\r\n--b;1 x--\r\nepilogue",
         SdpBodyKind::Sdp, kSdp},
        {"nested in an alternative", "multipart/mixed;boundary=outer",
         "--outer\r\n" +
             part("Content-Type: multipart/alternative;boundary=inner\r\n",
                  "--inner\r\n" + part("Content-Type: text/plain\r\n", "hi") + "\r\n--inner\r\n" +
                      part("Content-Type: application/sdp\r\n", kSdp) + "\r\n--inner--") +
             "\r\n--outer--\r\n",
         SdpBodyKind::Sdp, kSdp},
        {"two alternatives: the last is preferred", "multipart/alternative;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\n", kSdp) + "\r\n--b\r\n" +
             part("Content-Type: application/sdp\r\n", kSdp + "a=sendonly\r\n") + "\r\n--b--\r\n",
         SdpBodyKind::Sdp, kSdp + "a=sendonly\r\n"},
        {"the last alternative unreadable, the one before it read", "multipart/alternative;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\n", kSdp) + "\r\n--b\r\n" +
             part("Content-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n", "dj0w") +
             "\r\n--b\r\n" + part("Content-Type: text/plain\r\n", "hi"),
         SdpBodyKind::Sdp, kSdp},
        {"the boundary inside a line is no delimiter", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\n", "a=x:--b\r\n" + kSdp) + "\r\n--b--",
         SdpBodyKind::Sdp, "a=x:--b\r\n" + kSdp},
        {"an ISUP part and a location", "multipart/mixed;boundary=b",
         "--b\r\n" +
             part("Content-Type: application/ISUP;version=itu-t92+\r\n", std::string("\x01\x00\x49", 3)) +
             "\r\n--b\r\n" + part("Content-Type: application/pidf+xml\r\n", kPidf) + "\r\n--b--\r\n",
         SdpBodyKind::Unsupported,
         "no application/sdp part among 2 parts (a body of type application/ISUP; a body of type "
         "application/pidf+xml)"},
        {"a part without headers is text", "multipart/mixed;boundary=b", "--b\r\n\r\n" + kSdp + "\r\n--b--",
         SdpBodyKind::Unsupported, "text/plain"},
        {"an encoded SDP part", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n", "dj0w") +
             "\r\n--b--",
         SdpBodyKind::Unsupported, "a part of type application/sdp in base64"},
        {"multipart without a boundary", "multipart/mixed", "--\r\n" + kSdp, SdpBodyKind::Unsupported,
         "without a boundary"},
        {"no delimiter in the body", "multipart/mixed;boundary=b", kSdp, SdpBodyKind::Unsupported,
         "without parts"},
        {"a boundary of 71 characters", "multipart/mixed;boundary=" + std::string(71, 'b'),
         "--" + std::string(71, 'b') + "\r\n" + part("Content-Type: application/sdp\r\n", kSdp) + "\r\n--" +
             std::string(71, 'b') + "--",
         SdpBodyKind::Unsupported, "71 characters"},
    };
    for (const Case& c : cases) {
        const SdpBody found = findSdp(c.contentType, c.body);
        EXPECT_EQ(found.kind, c.kind) << c.what << ": " << found.why;
        if (c.kind == SdpBodyKind::Sdp) {
            EXPECT_EQ(found.sdp, c.sdp) << c.what;
        } else if (c.kind == SdpBodyKind::Unsupported) {
            EXPECT_NE(found.why.find(c.sdp), std::string::npos) << c.what << ": " << found.why;
        }
    }
}

// Where a splitter slips: bodies as senders write them that a strict reading of delimiters, parameters
// and part headers gets wrong. Each must still yield the description (or, for a line that only looks like
// a delimiter, keep it inside its part).
TEST(SdpBody, SplitterSlips) {
    const std::string location = part("Content-Type: application/pidf+xml\r\n", kPidf);
    const std::string sdpPart = part("Content-Type: application/sdp\r\n", kSdp);
    const struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        std::string sdp;
    } cases[] = {
        {"the closing delimiter missing: the last part runs to the end", "multipart/mixed;boundary=b",
         "--b\r\n" + location + "\r\n--b\r\n" + sdpPart, kSdp},
        {"the closing delimiter missing after the only part", "multipart/mixed;boundary=b",
         "--b\r\n" + sdpPart, kSdp},
        {"a folded part header", "multipart/mixed;boundary=b",
         "--b\r\n" + location + "\r\n--b\r\n" + part("Content-Type:\r\n application/sdp\r\n", kSdp) +
             "\r\n--b--\r\n",
         kSdp},
        {"a part header folded with a tab and a lone LF", "multipart/mixed;boundary=b",
         "--b\n" +
             part("Content-Disposition: session;\n\thandling=required\nContent-Type: "
                  "application/sdp;\n\tcharset=utf-8\n",
                  kSdp) +
             "\n--b--\n",
         kSdp},
        {"a folded Content-Type header", "multipart/mixed;\r\n boundary=b",
         "--b\r\n" + sdpPart + "\r\n--b--\r\n", kSdp},
        {"a parameter without a value before the boundary", "multipart/mixed; foo; boundary=x",
         "--x\r\n" + sdpPart + "\r\n--x--\r\n", kSdp},
        {"a quoted parameter holding '; boundary=' before the real one",
         "multipart/mixed; note=\"a; boundary=wrong\"; boundary=x", "--x\r\n" + sdpPart + "\r\n--x--\r\n",
         kSdp},
        {"a line that starts with the delimiter and goes on stays in its part", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\n", kSdp + "--bx\r\n--b--x\r\n") + "\r\n--b\r\n" +
             location + "\r\n--b--\r\n",
         kSdp + "--bx\r\n--b--x\r\n"},
    };
    for (const Case& c : cases) {
        const SdpBody found = findSdp(c.contentType, c.body);
        EXPECT_EQ(found.kind, SdpBodyKind::Sdp) << c.what << ": " << found.why;
        EXPECT_EQ(found.sdp, c.sdp) << c.what;
    }
}

// Multiparts inside multiparts go a few levels deep only, however deep the body nests.
TEST(SdpBody, NestingIsBounded) {
    std::string body = part("Content-Type: application/sdp\r\n", kSdp);
    for (int level = 0; level < 50; ++level) {
        const std::string b = "b" + std::to_string(level);
        body = part("Content-Type: multipart/mixed;boundary=" + b + "\r\n",
                    "--" + b + "\r\n" + body + "\r\n--" + b + "--");
    }
    const std::string type = "multipart/mixed;boundary=top";
    const SdpBody found = findSdp(type, "--top\r\n" + body + "\r\n--top--");
    EXPECT_EQ(found.kind, SdpBodyKind::Unsupported);
    EXPECT_NE(found.why.find("nested more than"), std::string::npos) << found.why;
}

}  // namespace
}  // namespace qp::stack::call
