/*
 * Helpers behind the SIP value types: transport numbers are split into a base type and an IPv6
 * flag, addresses are printed, headers looked up, and received messages turned into pager reports.
 * The transport predicates go through baseType(), so a type and its IPv6 variant get the same
 * answer. The only state kept between calls is the random generator of uniqueLowerString(), one
 * per thread.
 */
#include "stack/SipTypes.h"

#include <strings.h>
#include <random>

namespace qp::stack {

bool isIpv6(TransportType t) {
    // Bit 128 marks the IPv6 variants: Udp6 is 129 = 128 + 1, while Tunnel (8) lacks the bit and
    // counts as not IPv6.
    return static_cast<int>(t) & 128;
}

bool isReliable(TransportType t) {
    return baseType(t) != TransportType::Udp;
}

bool isSecure(TransportType t) {
    return baseType(t) == TransportType::Tls;
}

TransportType baseType(TransportType t) {
    // Clearing bit 128 maps Tcp6 to Tcp: 130 & 127 = 2.
    return t == TransportType::Tunnel ? t : static_cast<TransportType>(static_cast<int>(t) & 127);
}

TransportType withFamily(TransportType base, bool ipv6) {
    base = baseType(base);
    // The tunnel has no IPv6 variant; setting the bit would give 136, which is no enumerator.
    if (base == TransportType::Tunnel || !ipv6) {
        return base;
    }
    return static_cast<TransportType>(static_cast<int>(base) | 128);
}

const char* transportName(TransportType t) {
    switch (baseType(t)) {
        case TransportType::Udp:
            return "UDP";
        case TransportType::Tls:
            return "TLS";
        default:
            return "TCP";
    }
}

std::string NetAddr::toString() const {
    // A numeric IPv6 host has colons of its own, so the brackets keep the port distinguishable.
    if (isIpv6()) {
        return "[" + host + "]:" + std::to_string(port);
    }
    return host + ":" + std::to_string(port);
}

// The pointer refers into `headers`: it holds only while the message lives and that list is
// unchanged.
const std::string* SipMessage::header(std::string_view exactName) const {
    for (const auto& h : headers) {
        if (h.name == exactName) {
            return &h.value;
        }
    }
    return nullptr;
}

std::vector<const std::string*> SipMessage::headersNoCase(std::string_view name) const {
    std::vector<const std::string*> out;
    for (const auto& h : headers) {
        // The sizes are compared first because strncasecmp looks at name.size() characters only:
        // "Contact" would otherwise match "Contact-Extra".
        if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
            out.push_back(&h.value);
        }
    }
    return out;
}

std::string uniqueLowerString() {
    // One generator per thread, seeded on the thread's first call, so no lock is needed.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char* const kHex = "0123456789abcdef";
    std::string s(32, '0');
    for (size_t i = 0; i < s.size(); i += 16) {
        uint64_t v = gen();
        for (size_t j = 0; j < 16; ++j) {
            // Each 64-bit draw fills 16 characters, lowest four bits first: a value ending in hex
            // 1a starts with "a1". Two draws make the 32.
            s[i + j] = kHex[(v >> (4 * j)) & 15];
        }
    }
    return s;
}

const char* reasonPhrase(int code) {
    switch (code) {
        case 100:
            return "Trying";
        case 180:
            return "Ringing";
        case 181:
            return "Call Is Being Forwarded";
        case 182:
            return "Queued";
        case 183:
            return "Session Progress";
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Moved Temporarily";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 415:
            return "Unsupported Media Type";
        case 420:
            return "Bad Extension";
        case 480:
            return "Temporarily Unavailable";
        case 481:
            return "Call/Transaction Does Not Exist";
        case 486:
            return "Busy Here";
        case 487:
            return "Request Terminated";
        case 488:
            return "Not Acceptable Here";
        case 489:
            return "Bad Event";
        case 500:
            return "Server Internal Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Server Time-out";
        case 600:
            return "Busy Everywhere";
        case 603:
            return "Decline";
        case 604:
            return "Does Not Exist Anywhere";
        case 606:
            return "Not Acceptable";
        default:
            // An empty string rather than null, so the result can be used as text without a check.
            return "";
    }
}

std::string uriUser(const std::string& uri) {
    auto colon = uri.find(':');
    auto at = uri.find('@');
    // An '@' before the first colon means there is no scheme in front of the user part.
    if (colon == std::string::npos || at == std::string::npos || at < colon) {
        return {};
    }
    // For "sip:bob@host" the colon is at 3 and the '@' at 7, so 3 characters from position 4 give
    // "bob".
    return uri.substr(colon + 1, at - colon - 1);
}

PagerInfo pagerInfoFor(const SipMessage& m, AccountId account, int callId) {
    PagerInfo p;
    p.callId = callId;
    p.account = account;
    p.from = m.fromUri;
    p.to = m.toUri;
    if (const auto* contact = m.header("Contact")) {
        p.contact = *contact;
    }
    p.mimeType = m.contentType;
    p.body = m.body;
    // A full copy, so the report can outlive `m`.
    p.request = std::make_shared<SipMessage>(m);
    return p;
}

}  // namespace qp::stack
