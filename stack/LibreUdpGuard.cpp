// Requests libre 1.1.0 drops while decoding them, seen first on our SIP UDP sockets. libre gives no receive
// hook before its decoder, but a UDP socket takes receive helpers that run before it; libre hands the socket
// out only with a message it received there (`sip_msg::sock`), so each new UDP transport sends itself one
// probe request to be found. On those sockets:
// - a request of another SIP version is answered 505, one whose CSeq has no number 400 (libre would drop
// both);
// - a request whose top Via has no branch (RFC 2543) gets one made from what identifies its transaction
//   (Call-ID, CSeq number, From tag, sent-by), so libre takes it like any other and its ACK or CANCEL
//   finds the same transaction.
// TCP and TLS connections are libre's own, with no such helper: there those requests stay dropped.
#include "stack/LibreStackImpl.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string_view>

namespace qp::stack {

namespace {

constexpr int kGuardLayer = -1000;  // before any other helper
const char* const kProbePrefix = "qp-udp-probe-";

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

struct RawHeader {
    std::string_view name, value;
    size_t valueEnd = 0;  // offset of the line's end in the message
};

// The head of a request as text: first line and single-line headers. False for anything that is not a
// request with a complete head (libre decides about those).
bool splitHead(std::string_view text, std::string_view* firstLine, std::vector<RawHeader>* headers) {
    const size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
        return false;
    }
    size_t pos = text.find("\r\n");
    *firstLine = text.substr(0, pos);
    if (firstLine->substr(0, 4) == "SIP/") {
        return false;  // a response
    }
    while (pos < headEnd) {
        const size_t start = pos + 2;
        const size_t end = text.find("\r\n", start);
        const std::string_view line = text.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers->push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1)), end});
        }
        pos = end;
    }
    return true;
}

const RawHeader* findHeader(const std::vector<RawHeader>& headers, std::string_view name,
                            std::string_view compact = {}) {
    for (const auto& h : headers) {
        if (equalNoCase(h.name, name) || (!compact.empty() && equalNoCase(h.name, compact))) {
            return &h;
        }
    }
    return nullptr;
}

bool cseqHasNumber(std::string_view value) {
    size_t digits = 0;
    while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) {
        ++digits;
    }
    return digits > 0 && digits <= 10 && digits < value.size() &&
           (value[digits] == ' ' || value[digits] == '\t');
}

std::string tagOf(std::string_view from) {
    for (size_t p = 0; (p = from.find(';', p)) != std::string_view::npos; ++p) {
        std::string_view param = trim(from.substr(p + 1));
        if (param.size() > 4 && equalNoCase(param.substr(0, 4), "tag=")) {
            return std::string(param.substr(4, param.find_first_of(";>, \t") - 4));
        }
    }
    return {};
}

// A stateless answer built from the request's own lines (every Via, From, To, Call-ID, CSeq).
std::string answerFor(int code, const char* reason, const std::vector<RawHeader>& headers) {
    std::string out = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const auto& h : headers) {
        for (const char* n : {"Via", "v", "From", "f", "To", "t", "Call-ID", "i", "CSeq"}) {
            if (equalNoCase(h.name, n)) {
                out += std::string(h.name) + ": " + std::string(h.value) + "\r\n";
                break;
            }
        }
    }
    return out + "Content-Length: 0\r\n\r\n";
}

void sendAnswer(struct udp_sock* us, const struct sa* dst, const std::string& text) {
    struct mbuf* mb = mbuf_alloc(text.size());
    if (!mb) {
        return;
    }
    (void)mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    mb->pos = 0;
    (void)udp_send(us, dst, mb);
    mem_deref(mb);
}

bool onDatagram(struct sa* src, struct mbuf* mb, void* arg) {
    auto* us = static_cast<struct udp_sock*>(arg);
    const std::string_view text(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    std::string_view first;
    std::vector<RawHeader> headers;
    if (!splitHead(text, &first, &headers)) {
        return false;
    }
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) {
        return false;
    }
    const std::string_view method = first.substr(0, sp1);
    const std::string_view version = first.substr(sp2 + 1);
    const bool ack = method == "ACK";
    if (version.size() > 4 && equalNoCase(version.substr(0, 4), "SIP/") && version != "SIP/2.0") {
        StackLog::writef(2, kLibreSender, "%.*s of version %.*s refused", static_cast<int>(method.size()),
                         method.data(), static_cast<int>(version.size()), version.data());
        if (!ack) {
            sendAnswer(us, src, answerFor(505, "Version Not Supported", headers));
        }
        return true;
    }
    const RawHeader* cseq = findHeader(headers, "CSeq");
    if (cseq && !cseqHasNumber(cseq->value)) {
        StackLog::writef(2, kLibreSender, "%.*s with a CSeq without number refused",
                         static_cast<int>(method.size()), method.data());
        if (!ack) {
            sendAnswer(us, src, answerFor(400, "Bad CSeq", headers));
        }
        return true;
    }
    const RawHeader* via = findHeader(headers, "Via", "v");
    if (!via || !cseq) {
        return false;
    }
    const std::string_view top = via->value.substr(0, via->value.find(','));
    std::string lower(top);
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (lower.find(";branch=") != std::string::npos || lower.find("; branch=") != std::string::npos) {
        return false;
    }
    // RFC 2543: the same identity gives the INVITE, its CANCEL and its ACK the same branch.
    const RawHeader* callId = findHeader(headers, "Call-ID", "i");
    const RawHeader* from = findHeader(headers, "From", "f");
    const std::string_view sentBy = trim(top.substr(0, top.find(';')));
    const std::string_view cseqNum = cseq->value.substr(0, cseq->value.find_first_of(" \t"));
    const size_t h =
        std::hash<std::string>{}(std::string(callId ? callId->value : "") + "|" + std::string(cseqNum) + "|" +
                                 (from ? tagOf(from->value) : "") + "|" + std::string(sentBy));
    char branch[48];
    snprintf(branch, sizeof branch, ";branch=z9hG4bK-2543-%016zx", h);
    const size_t at = static_cast<size_t>(top.data() + top.size() - text.data());
    std::string mended;
    mended.reserve(text.size() + sizeof branch);
    mended.append(text.substr(0, at)).append(branch).append(text.substr(at));
    const size_t start = mb->pos;
    mb->end = start;
    if (mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(mended.data()), mended.size()) != 0) {
        return true;  // nothing left to hand on
    }
    mb->pos = start;
    StackLog::writef(4, kLibreSender, "%.*s without a Via branch (RFC 2543) taken",
                     static_cast<int>(method.size()), method.data());
    return false;
}

}  // namespace

void LibreStack::Impl::guardUdp(const struct sip_msg* msg) {
    if (msg->tp != SIP_TRANSP_UDP || !msg->sock || udpGuarded.count(msg->sock)) {
        return;
    }
    auto* us = static_cast<struct udp_sock*>(msg->sock);
    struct udp_helper* uh = nullptr;
    // The socket owns the helper and frees it with itself.
    if (int err = udp_register_helper(&uh, us, kGuardLayer, nullptr, onDatagram, us)) {
        StackLog::error(2, kLibreSender, err, "UDP request check not installed");
        return;
    }
    udpGuarded.insert(msg->sock);
}

bool LibreStack::Impl::isUdpProbe(const struct sip_msg* msg) {
    const std::string id = plToString(msg->callid);
    auto it = udpProbes.find(id);
    if (it == udpProbes.end()) {
        return false;
    }
    udpProbes.erase(it);
    return true;
}

void LibreStack::Impl::probeUdp(const NetAddr& local, bool v6) {
    const std::string id = kProbePrefix + uniqueLowerString();
    struct sa dst {};
    if (sa_set_str(&dst, local.host.c_str(), local.port) != 0) {
        return;
    }
    const std::string host = v6 ? "[" + local.host + "]" : local.host;
    const std::string text =
        "OPTIONS sip:probe@" + host + ":" + std::to_string(local.port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
        host + ";branch=z9hG4bK-" + id + "\r\nFrom: <sip:probe@" + host + ">;tag=probe\r\nTo: <sip:probe@" +
        host + ">\r\nCall-ID: " + id + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 0\r\nContent-Length: 0\r\n\r\n";
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (sendto(fd, text.data(), text.size(), 0, &dst.u.sa, dst.len) == static_cast<ssize_t>(text.size())) {
        udpProbes.insert(id);
    }
    close(fd);
}

}  // namespace qp::stack
