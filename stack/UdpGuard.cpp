#include "stack/UdpGuard.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "stack/HeaderText.h"

namespace qp::stack::udpguard {

namespace {

constexpr size_t npos = std::string_view::npos;

using headertext::equalNoCase;
using headertext::trim;

// Why libre could read `head` otherwise than as lines ending CR LF, or copy a control character from it
// into an answer: the first control character (HT aside, DEL included) that is not part of a CR LF. Empty
// when there is none. libre ends a line at a bare LF, reads a CR as a blank and takes NUL as part of a
// header's name, so nothing less than the whole head can be judged by its lines.
std::string strayControl(std::string_view head) {
    for (size_t i = 0; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') {
            ++i;
        } else if (c == '\r') {
            return "a bare CR";
        } else if (c == '\n') {
            return "a bare LF";
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char out[32];
            snprintf(out, sizeof out, "control character 0x%02x", c);
            return out;
        }
    }
    return {};
}

// RFC 3261 25.1: what a method and a header name are made of.
bool isToken(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && std::string_view("-.!%*_+`'~").find(ch) == npos) {
            return false;
        }
    }
    return true;
}

// The request line as libre's decoder reads it: what comes before the first LF, the CRs before that LF
// aside, as method, URI and version separated by single spaces; the version is all the rest. False where
// libre finds no start line.
struct StartLine {
    std::string_view method, version;
    size_t end = 0;  // past its LF, where libre starts to read headers
};

bool readStartLine(std::string_view text, StartLine* out) {
    const size_t lf = text.find('\n');
    if (lf == npos) {
        return false;
    }
    std::string_view line = text.substr(0, lf);
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const size_t sp1 = line.find_first_of(" \t\r");
    if (sp1 == 0 || sp1 == npos || line[sp1] != ' ') {
        return false;
    }
    const size_t sp2 = line.find_first_of(" \t\r", sp1 + 1);
    if (sp2 == sp1 + 1 || sp2 == npos || line[sp2] != ' ') {
        return false;
    }
    out->method = line.substr(0, sp1);
    out->end = lf + 1;
    out->version = line.substr(sp2 + 1);
    return out->version.find('\r') == npos;
}

// Request text for the log: printable ASCII only, short, or a stand-in.
std::string forLog(std::string_view s, const char* standIn) {
    if (s.empty() || s.size() > 32) {
        return standIn;
    }
    for (const char ch : s) {
        if (ch <= ' ' || ch >= 0x7f) {
            return standIn;
        }
    }
    return std::string(s);
}

struct Header {
    std::string_view name;
    std::string value;  // unfolded: each line break with the whitespace after it is one space
    size_t begin = 0;   // the header's lines in the datagram, continuation lines included;
    size_t end = 0;     // `end` is the offset of its last CR LF
};

struct Head {
    std::vector<Header> headers;
    bool wellFormed = true;  // every line is a header named by a token, or the continuation of one
};

// The head of a request whose every line ends CR LF, with its folded lines joined: the header lines from
// the end of the request line to `headEnd`, where the blank line is.
void readHead(std::string_view text, size_t headEnd, Head* head) {
    size_t pos = text.find("\r\n");
    while (pos < headEnd) {
        const size_t start = pos + 2;
        const size_t end = text.find("\r\n", start);
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (head->headers.empty()) {
                head->wellFormed = false;
            } else {
                Header& h = head->headers.back();
                const std::string_view more = trim(line);
                if (!more.empty()) {
                    h.value.append(h.value.empty() ? "" : " ").append(more);
                }
                h.end = end;
            }
        } else if (const size_t colon = line.find(':'); colon != npos) {
            head->headers.push_back(
                {trim(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))), start, end});
            head->wellFormed = head->wellFormed && isToken(head->headers.back().name);
        } else {
            head->wellFormed = false;
        }
        pos = end;
    }
}

const Header* findHeader(const Head& head, std::string_view name, std::string_view compact = {}) {
    for (const auto& h : head.headers) {
        if (equalNoCase(h.name, name) || (!compact.empty() && equalNoCase(h.name, compact))) {
            return &h;
        }
    }
    return nullptr;
}

// The headers a response copies, by full and compact name.
struct Copied {
    const char* name;
    const char* compact;
};
constexpr Copied kCopied[] = {{"Via", "v"}, {"From", "f"}, {"To", "t"}, {"Call-ID", "i"}, {"CSeq", ""}};

// Where a quoted string or a bracketed URI does not hide it: the offset of the first of `stops`, or npos.
// Brackets enclose a URI in a name-addr (From, To) only: in a Via, `<` is just a character.
size_t findOutside(std::string_view v, std::string_view stops, size_t from = 0, bool brackets = true) {
    bool quoted = false;
    int angle = 0;
    for (size_t i = from; i < v.size(); ++i) {
        const char c = v[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' && brackets) {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (angle == 0 && stops.find(c) != npos) {
            return i;
        }
    }
    return npos;
}

struct Param {
    std::string_view name, value;
    bool hasValue = false;
};

// The header parameters of one header value (or of one element of a list): what follows each `;` that
// lies outside quotes (and brackets, unless `brackets` is false: a Via). `*base` gets what comes before
// the first.
std::vector<Param> paramsOf(std::string_view v, std::string_view* base = nullptr, bool brackets = true) {
    std::vector<Param> out;
    size_t at = findOutside(v, ";", 0, brackets);
    if (base) {
        *base = trim(v.substr(0, at));
    }
    while (at != npos) {
        const size_t next = findOutside(v, ";", at + 1, brackets);
        const std::string_view p = v.substr(at + 1, next == npos ? npos : next - at - 1);
        const size_t eq = p.find('=');
        out.push_back(
            {trim(p.substr(0, eq)), eq == npos ? std::string_view() : trim(p.substr(eq + 1)), eq != npos});
        at = next;
    }
    return out;
}

const Param* findParam(const std::vector<Param>& params, std::string_view name) {
    for (const auto& p : params) {
        if (equalNoCase(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

// The first element of a Via value (the sender's own hop when it is the top Via).
std::string_view topOf(std::string_view via) {
    return trim(via.substr(0, findOutside(via, ",", 0, false)));
}

bool cseqHasNumber(std::string_view value) {
    uint64_t n = 0;
    size_t digits = 0;
    while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) {
        n = n * 10 + static_cast<uint64_t>(value[digits] - '0');
        if (n > 0x7fffffff) {
            return false;  // RFC 3261 8.1.1.5: below 2**31
        }
        ++digits;
    }
    return digits > 0 && digits < value.size() && (value[digits] == ' ' || value[digits] == '\t');
}

// Why no answer may be built from this request (empty when one may): a header the answer copies is
// missing.
std::string unanswerable(const Head& head) {
    for (const Copied& c : kCopied) {
        if (!findHeader(head, c.name, c.compact)) {
            return std::string("no ") + c.name;
        }
    }
    return {};
}

std::string hex(size_t h) {
    char out[24];
    snprintf(out, sizeof out, "%016zx", h);
    return out;
}

// The host of a Via's "SIP/2.0/UDP host:port", brackets of an IPv6 reference removed.
std::string_view sentByHost(std::string_view via) {
    const size_t sp = via.find_last_of(" \t/");
    std::string_view host = trim(sp == npos ? via : via.substr(sp + 1));
    if (!host.empty() && host.front() == '[') {
        return host.substr(1, host.find(']') - 1);
    }
    return host.substr(0, host.find(':'));
}

// The top Via as our answer carries it: where the request came from (RFC 3261 18.2.1, RFC 3581 4).
std::string answeredTopVia(std::string_view top, const NetAddr& source) {
    std::string_view base;
    const std::vector<Param> params = paramsOf(top, &base, false);
    std::string out(base);
    for (const Param& p : params) {
        if (!equalNoCase(p.name, "received") && !equalNoCase(p.name, "rport")) {
            out.append(";").append(p.name);
            if (p.hasValue) {
                out.append("=").append(p.value);
            }
        }
    }
    // received only where the sent-by names another host, unless rport asks for it: every byte counts
    // against the size of the request.
    const bool rport = findParam(params, "rport") != nullptr;
    if (rport || !equalNoCase(sentByHost(base), source.host)) {
        out += ";received=" + source.host;
    }
    if (rport) {
        out += ";rport=" + std::to_string(source.port);
    }
    return out;
}

// A stateless answer: every Via, the first From, To, Call-ID and CSeq, and a To tag (RFC 3261 8.2.6.2)
// that a retransmission of the request gets again.
std::string answerFor(int code, const char* reason, const Head& head, const NetAddr& source) {
    std::string out = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    bool top = true;
    for (const Header& h : head.headers) {
        if (!equalNoCase(h.name, "Via") && !equalNoCase(h.name, "v")) {
            continue;
        }
        std::string_view value = h.value;
        if (top) {
            const std::string_view first = topOf(value);
            const size_t after = findOutside(value, ",", 0, false);
            out += "Via: " + answeredTopVia(first, source) +
                   (after == npos ? std::string() : std::string(value.substr(after))) + "\r\n";
            top = false;
        } else {
            out += "Via: " + std::string(value) + "\r\n";
        }
    }
    const Header* from = findHeader(head, "From", "f");
    const Header* to = findHeader(head, "To", "t");
    const Header* callId = findHeader(head, "Call-ID", "i");
    const Header* cseq = findHeader(head, "CSeq");
    const std::vector<Param> fromParams = paramsOf(from->value);
    const Param* fromTag = findParam(fromParams, "tag");
    std::string toValue = to->value;
    if (!findParam(paramsOf(toValue), "tag")) {
        const size_t h = std::hash<std::string>{}(callId->value + "|" + cseq->value + "|" +
                                                  std::string(fromTag ? fromTag->value : "") + "|" +
                                                  std::string(topOf(findHeader(head, "Via", "v")->value)));
        toValue += ";tag=qp" + hex(h);
    }
    out += "From: " + from->value + "\r\nTo: " + toValue + "\r\nCall-ID: " + callId->value +
           "\r\nCSeq: " + cseq->value + "\r\n";
    return out + "Content-Length: 0\r\n\r\n";
}

}  // namespace

Verdict inspect(std::string_view text, const NetAddr& source) {
    StartLine start;
    if (!readStartLine(text, &start)) {
        return {};  // no SIP message to libre
    }
    const std::string_view method = start.method;
    const std::string_view version = start.version;
    // RFC 3261 7.1: the version is case-insensitive. libre takes a request in "SIP/2.0" only, whatever its
    // method, and reads any other start line as a status line, which it never answers.
    const bool otherVersion = version.size() > 4 && equalNoCase(version.substr(0, 4), "SIP/") &&
                              version.find_first_of(" \t") == npos && !equalNoCase(version, "SIP/2.0");
    if (version != "SIP/2.0" &&
        (equalNoCase(method.substr(0, 4), "SIP/") || (!otherVersion && !equalNoCase(version, "SIP/2.0")))) {
        return {};
    }

    // A request libre takes or we answer: every line ends CR LF, and nothing in it is a control character.
    // libre looks for the blank line that ends the head only past the request line's own line end: a blank
    // line right after it and then a blank is a folded line of the head, not its end.
    const std::string what = forLog(method, "request");
    const size_t headEnd = text.find("\r\n\r\n", start.end);
    if (const std::string stray = strayControl(text.substr(0, headEnd == npos ? npos : headEnd + 4));
        !stray.empty()) {
        return {Action::Drop, {}, what + " with " + stray + " in its head dropped"};
    }
    if (!isToken(method)) {
        return {Action::Drop, {}, "a request whose method is no token dropped"};
    }
    if (headEnd == npos) {
        // No end of the head: libre's decoder waits for more, and drops it.
        if (otherVersion) {
            return {
                Action::Drop, {}, what + " of version " + forLog(version, "?") + " without a head dropped"};
        }
        return {};
    }
    Head head;
    readHead(text, headEnd, &head);
    if (!head.wellFormed) {
        return {Action::Drop, {}, what + " with a line that is no header dropped"};
    }
    const Header* cseq = findHeader(head, "CSeq");

    int code = 0;
    const char* reason = "";
    std::string why;
    if (otherVersion) {
        code = 505;
        reason = "Version Not Supported";
        why = what + " of version " + forLog(version, "?") + " refused";
    } else if (cseq && !cseqHasNumber(cseq->value)) {
        code = 400;
        reason = "Bad CSeq";
        why = what + " with a CSeq without number refused";
    }
    if (code != 0) {
        if (method == "ACK") {
            return {Action::Drop, {}, why};  // an ACK is never answered
        }
        if (const std::string problem = unanswerable(head); !problem.empty()) {
            return {Action::Drop, {}, why + " without an answer: " + problem};
        }
        std::string answer = answerFor(code, reason, head, source);
        // A forged source must not get more bytes back than it sent.
        if (answer.size() > text.size()) {
            return {Action::Drop, {}, why + " without an answer: it would be larger than the request"};
        }
        return {Action::Answer, std::move(answer), why};
    }

    // libre takes the version in capitals only.
    std::string mended;
    std::string log;
    if (version != "SIP/2.0" && equalNoCase(version, "SIP/2.0")) {
        mended.reserve(text.size() + 64);
        mended.append(text.substr(0, static_cast<size_t>(version.data() - text.data())))
            .append("SIP/2.0")
            .append(text.substr(static_cast<size_t>(version.data() + version.size() - text.data())));
        log = what + " of version " + forLog(version, "?") + " taken";
    }
    const std::string_view base = mended.empty() ? text : std::string_view(mended);

    // RFC 2543: a top Via without branch. The same identity gives the INVITE, its CANCEL and its ACK the
    // same branch.
    const Header* via = findHeader(head, "Via", "v");
    const auto asFar = [&]() -> Verdict {
        if (mended.empty()) {
            return {};
        }
        return {Action::Mended, std::move(mended), log};
    };
    if (!via || !cseq) {
        return asFar();
    }
    const std::string_view top = topOf(via->value);
    std::string_view sentBy;
    if (findParam(paramsOf(top, &sentBy, false), "branch") || !unanswerable(head).empty()) {
        return asFar();  // libre's: taken, or dropped as before
    }
    const Header* callId = findHeader(head, "Call-ID", "i");
    const Header* from = findHeader(head, "From", "f");
    const std::vector<Param> fromParams = paramsOf(from->value);
    const Param* fromTag = findParam(fromParams, "tag");
    const std::string_view cseqNum =
        std::string_view(cseq->value).substr(0, cseq->value.find_first_of(" \t"));
    const size_t h =
        std::hash<std::string>{}(callId->value + "|" + std::string(cseqNum) + "|" +
                                 std::string(fromTag ? fromTag->value : "") + "|" + std::string(sentBy));
    std::string value = via->value;
    value.insert(static_cast<size_t>(top.data() + top.size() - via->value.data()),
                 ";branch=z9hG4bK-2543-" + hex(h));
    std::string out;
    out.reserve(base.size() + 64);
    out.append(base.substr(0, via->begin)).append("Via: ").append(value).append(base.substr(via->end));
    log += (log.empty() ? what : std::string(",")) + " without a Via branch (RFC 2543) taken";
    return {Action::Mended, std::move(out), log};
}

}  // namespace qp::stack::udpguard
