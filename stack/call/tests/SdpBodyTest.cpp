// Where a request's offer is: the body, or the SDP part of a multipart body; nothing usable is a 415.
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
        std::string sdp = {};
    } cases[] = {
        {"no body", "application/sdp", "", SdpBodyKind::None},
        {"a plain offer", "Application/SDP", kSdp, SdpBodyKind::Sdp, kSdp},
        {"an unknown type", "application/unknownformat", "<audio/>", SdpBodyKind::Unsupported},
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
        {"the boundary inside a line is no delimiter", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\n", "a=x:--b\r\n" + kSdp) + "\r\n--b--",
         SdpBodyKind::Sdp, "a=x:--b\r\n" + kSdp},
        {"no SDP part", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/pidf+xml\r\n", kPidf) + "\r\n--b--\r\n",
         SdpBodyKind::Unsupported},
        {"a part without headers is text", "multipart/mixed;boundary=b", "--b\r\n\r\n" + kSdp + "\r\n--b--",
         SdpBodyKind::Unsupported},
        {"a part never closed", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\n", kSdp), SdpBodyKind::Unsupported},
        {"an encoded SDP part", "multipart/mixed;boundary=b",
         "--b\r\n" + part("Content-Type: application/sdp\r\nContent-Transfer-Encoding: base64\r\n", "dj0w") +
             "\r\n--b--",
         SdpBodyKind::Unsupported},
        {"multipart without a boundary", "multipart/mixed", "--\r\n" + kSdp, SdpBodyKind::Unsupported},
        {"a boundary of 71 characters", "multipart/mixed;boundary=" + std::string(71, 'b'),
         "--" + std::string(71, 'b') + "\r\n" + part("Content-Type: application/sdp\r\n", kSdp) + "\r\n--" +
             std::string(71, 'b') + "--",
         SdpBodyKind::Unsupported},
    };
    for (const Case& c : cases) {
        std::string sdp;
        EXPECT_EQ(findSdp(c.contentType, c.body, &sdp), c.kind) << c.what;
        if (c.kind == SdpBodyKind::Sdp) {
            EXPECT_EQ(sdp, c.sdp) << c.what;
        }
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
    std::string sdp;
    EXPECT_EQ(findSdp(type, "--top\r\n" + body + "\r\n--top--", &sdp), SdpBodyKind::Unsupported);
}

}  // namespace
}  // namespace qp::stack::call
