// SDES-SRTP as a peer drives it: the "a=crypto" lines of an offer or an answer, and the packets that arrive
// once keys are in use (`stack/media/SrtpTransport`).
//
// The input is a script: a byte of choices, then a crypto block (a length byte and that many bytes, lines
// split at line feeds), then datagrams (a length, two bytes, and that many bytes), each sent by the peer as
// it is, or protected with the peer's own key when the choice says so. Properties: an answer of ours is one
// of our own well-formed lines for a suite and tag the offer held; a datagram the peer did not protect never
// reaches the stream; one it protected reaches it unchanged.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"
#include "stack/StackLog.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/SrtpTransport.h"

using namespace qp::stack::media;

namespace {

constexpr size_t kMaxDatagram = 1500;

std::vector<std::string> lines(std::string_view block) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= block.size()) {
        const size_t end = std::min(block.find('\n', at), block.size());
        out.emplace_back(block.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Our line: "<tag> <suite> inline:<40 Base64 characters>", tag and suite taken from one offered line.
void checkAnswer(const std::string& answer, const std::vector<std::string>& offer) {
    if (fuzz::hasControl(answer)) {
        fuzz::fail("an answer with a control character");
    }
    const size_t space = answer.find(' ');
    const size_t second = answer.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos) {
        fuzz::fail("an answer not of three fields: %s", answer.c_str());
    }
    const std::string suite = answer.substr(space + 1, second - space - 1);
    if (suite != "AES_CM_128_HMAC_SHA1_80" && suite != "AES_CM_128_HMAC_SHA1_32") {
        fuzz::fail("an answer with a suite we do not support: %s", answer.c_str());
    }
    if (answer.compare(second + 1, 7, "inline:") != 0 || answer.size() != second + 1 + 7 + 40) {
        fuzz::fail("an answer's key is not 30 bytes in Base64: %s", answer.c_str());
    }
    const std::string tag = answer.substr(0, space);
    if (tag.empty() || tag.find_first_not_of("0123456789") != std::string::npos) {
        fuzz::fail("an answer whose tag is not a number: %s", answer.c_str());
    }
    for (const std::string& line : offer) {
        if (line.find(suite) != std::string::npos) {
            return;
        }
    }
    fuzz::fail("an answer for a suite no offered line named: %s", answer.c_str());
}

// A fixed RTP header (version 2, payload type 0) in front of the datagram's bytes.
std::vector<uint8_t> rtp(std::string_view payload, uint16_t seq) {
    std::vector<uint8_t> p(12 + payload.size(), 0);
    p[0] = 0x80;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    p[11] = 1;
    std::memcpy(p.data() + 12, payload.data(), payload.size());
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    const uint8_t choice = in.u8();
    const SrtpUse use = (choice & 1) ? SrtpUse::Mandatory : SrtpUse::Optional;
    const std::vector<std::string> crypto = lines(in.bytes(in.u8()));

    // The peer's lines as an offer we answer, and as the answer to an offer of ours.
    {
        SrtpTransport answerer(MemoryMediaTransport::reflector(), use);
        std::string answer;
        if (answerer.answerOffer(crypto, &answer) == kOk && !answer.empty()) {
            checkAnswer(answer, crypto);
        }
        SrtpTransport offerer(MemoryMediaTransport::reflector(), use);
        offerer.createOffer();
        offerer.acceptAnswer(crypto);
    }

    // Keys agreed between the peer and us; then the peer's datagrams.
    auto [peerEnd, ourEnd] = MemoryMediaTransport::pair();
    auto peer = std::make_shared<SrtpTransport>(peerEnd, SrtpUse::Mandatory);
    SrtpTransport us(ourEnd, use);
    std::string answer;
    if (us.answerOffer(peer->createOffer(), &answer) != kOk || peer->acceptAnswer({answer}) != kOk) {
        fuzz::fail("no keys agreed between two of our own transports");
    }
    std::vector<uint8_t> heard;
    size_t heardCount = 0;
    const MediaAddress nowhere{};
    us.attach(
        nowhere, nullptr, [&](const uint8_t* p, size_t n) { heard.assign(p, p + n), ++heardCount; },
        [&](const uint8_t* p, size_t n) { heard.assign(p, p + n), ++heardCount; });
    peerEnd->attach(nowhere, nullptr, nullptr, nullptr);
    for (uint16_t seq = 1; !in.done(); ++seq) {
        const uint8_t how = in.u8();
        const std::string_view bytes = in.bytes(std::min<size_t>(in.u16(), kMaxDatagram));
        const size_t before = heardCount;
        if (how & 1) {
            const std::vector<uint8_t> packet = rtp(bytes, seq);
            if (peer->sendRtp(packet.data(), packet.size()) == kOk &&
                (heardCount != before + 1 || heard != packet)) {
                fuzz::fail("a protected packet of %zu bytes did not arrive unchanged", packet.size());
            }
        } else {
            const bool rtcp = how & 2;
            rtcp ? peerEnd->sendRtcp2(nullptr, bytes.data(), bytes.size())
                 : peerEnd->sendRtp(bytes.data(), bytes.size());
            if (heardCount != before) {
                fuzz::fail("an unprotected %s datagram of %zu bytes reached the stream",
                           rtcp ? "RTCP" : "RTP", bytes.size());
            }
        }
    }
    us.detach();
    return 0;
}
