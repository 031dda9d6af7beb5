#include "stack/call/SdpBody.h"

#include <algorithm>

#include "stack/HeaderText.h"

namespace qp::stack::call {

// Named: the unity build joins this file with others that have helpers of the same names.
namespace sdpbody {

constexpr size_t npos = std::string_view::npos;
constexpr int kMaxDepth = 3;
constexpr int kMaxParts = 32;
constexpr size_t kMaxBoundary = 70;     // RFC 2046 5.1.1
constexpr size_t kMaxShown = 60;        // of a media type in a log line
constexpr int kMaxReasons = 3;          // of the parts that had no description, in a log line
constexpr size_t kMaxReasonText = 300;  // of those reasons together (nested ones included)

using headertext::equalNoCase;
using headertext::trim;

struct MediaType {
    std::string type;      // "application/sdp", no parameters
    std::string boundary;  // of a multipart type; empty otherwise
};

// A header value with its folds undone: a line break inside a value is always followed by a blank
// (RFC 5322 2.2.3), which stays.
std::string unfold(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        if (ch != '\r' && ch != '\n') {
            out += ch;
        }
    }
    return out;
}

// A parameter's value: a token, or a quoted string with its quotes and escapes undone.
std::string paramValue(std::string_view v) {
    v = trim(v);
    if (v.empty() || v.front() != '"') {
        return std::string(v);
    }
    std::string out;
    for (size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            ++i;
        }
        out += v[i];
    }
    return out;
}

// "multipart/mixed; foo; charset=x; boundary=\"b;1 x\"": the type and the boundary parameter. Parameters
// end at semicolons outside quoted strings; one without a value is skipped.
MediaType readType(std::string_view raw) {
    const std::string value = unfold(raw);
    MediaType out;
    bool first = true;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = start;
        for (bool quoted = false; end < value.size() && (quoted || value[end] != ';'); ++end) {
            if (value[end] == '"') {
                quoted = !quoted;
            } else if (quoted && value[end] == '\\' && end + 1 < value.size()) {
                ++end;
            }
        }
        const std::string_view piece(value.data() + start, end - start);
        if (first) {
            out.type = std::string(trim(piece));
            first = false;
        } else if (const size_t eq = piece.find('=');
                   eq != npos && equalNoCase(trim(piece.substr(0, eq)), "boundary") && out.boundary.empty()) {
            out.boundary = paramValue(piece.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

bool isSdpType(std::string_view type) {
    return equalNoCase(type, "application/sdp");
}

bool isMultipart(std::string_view type) {
    return type.size() > 10 && equalNoCase(type.substr(0, 10), "multipart/");
}

// A media type fit for a log line: printable, and cut.
std::string shown(std::string_view type) {
    if (type.empty()) {
        return "(none)";
    }
    std::string out;
    for (char ch : type.substr(0, kMaxShown)) {
        out += ch >= 0x20 && ch < 0x7f ? ch : '?';
    }
    return type.size() > kMaxShown ? out + "..." : out;
}

SdpBody unsupported(std::string why) {
    return {SdpBodyKind::Unsupported, {}, std::move(why)};
}

// The end of the line that starts at `at` (the offset of its CR LF or lone LF), and where the next begins.
size_t lineEnd(std::string_view text, size_t at, size_t* next) {
    const size_t lf = text.find('\n', at);
    if (lf == npos) {
        *next = text.size();
        return text.size();
    }
    *next = lf + 1;
    return lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
}

// Whether `line` is the whole delimiter "--boundary" (with "--" after it when it closes the body),
// transport padding allowed after it. A line that only starts with it ("--boundaryx") belongs to its part.
bool isDelimiter(std::string_view line, std::string_view boundary, bool* closing) {
    if (line.size() < boundary.size() + 2 || line.substr(0, 2) != "--" ||
        line.substr(2, boundary.size()) != boundary) {
        return false;
    }
    std::string_view rest = line.substr(2 + boundary.size());
    const bool close = rest.substr(0, 2) == "--";
    if (close) {
        rest.remove_prefix(2);
    }
    if (!trim(rest).empty()) {
        return false;
    }
    *closing = close;
    return true;
}

SdpBody findIn(std::string_view contentType, std::string_view body, int depth);

// One part: its headers (a line starting with a blank continues the one before), an empty line, its
// content.
SdpBody inPart(std::string_view part, int depth) {
    std::string contentType = "text/plain";  // RFC 2046 5.1: a part without one
    std::string encoding;
    std::string name, value;
    const auto header = [&] {
        if (equalNoCase(name, "Content-Type")) {
            contentType = std::string(trim(value));
        } else if (equalNoCase(name, "Content-Transfer-Encoding")) {
            encoding = std::string(trim(value));
        }
        name.clear();
        value.clear();
    };
    size_t at = 0;
    while (at < part.size()) {
        size_t next = 0;
        const size_t end = lineEnd(part, at, &next);
        const std::string_view line = part.substr(at, end - at);
        at = next;
        if (line.empty()) {
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            value += line;  // folded: part of the header before, if any
            continue;
        }
        header();
        if (const size_t colon = line.find(':'); colon != npos) {
            name = std::string(trim(line.substr(0, colon)));
            value = std::string(line.substr(colon + 1));
        }
    }
    header();
    if (!encoding.empty() && !equalNoCase(encoding, "7bit") && !equalNoCase(encoding, "8bit") &&
        !equalNoCase(encoding, "binary")) {
        // base64 or quoted-printable: not decoded here
        return unsupported("a part of type " + shown(readType(contentType).type) + " in " + shown(encoding));
    }
    return findIn(contentType, part.substr(std::min(at, part.size())), depth);
}

SdpBody findIn(std::string_view contentType, std::string_view body, int depth) {
    const MediaType type = readType(contentType);
    if (isSdpType(type.type)) {
        return {SdpBodyKind::Sdp, std::string(body), {}};
    }
    if (!isMultipart(type.type)) {
        return unsupported("a body of type " + shown(type.type));
    }
    if (type.boundary.empty()) {
        return unsupported("a multipart body without a boundary");
    }
    if (type.boundary.size() > kMaxBoundary) {
        return unsupported("a multipart boundary of " + std::to_string(type.boundary.size()) + " characters");
    }
    if (depth >= kMaxDepth) {
        return unsupported("multipart bodies nested more than " + std::to_string(kMaxDepth) + " deep");
    }
    // RFC 2046 5.1.4: alternatives come in increasing order of preference, so the last readable one wins.
    const bool alternative = equalNoCase(type.type, "multipart/alternative");
    int parts = 0;
    std::string reasons;
    // Whether the part is the description; else its reason is noted.
    const auto look = [&](std::string_view part, SdpBody* found) {
        SdpBody r = inPart(part, depth + 1);
        if (r.kind == SdpBodyKind::Sdp) {
            *found = std::move(r);
            return true;
        }
        if (parts < kMaxReasons) {
            reasons += (parts ? "; " : "") + r.why;
        } else if (parts == kMaxReasons) {
            reasons += "; ...";
        }
        if (reasons.size() > kMaxReasonText) {
            reasons.resize(kMaxReasonText);
            reasons += "...";
        }
        ++parts;
        return false;
    };
    // Parts lie between delimiter lines; what precedes the first and follows the closing one is ignored.
    SdpBody found;
    size_t at = 0;
    size_t partStart = npos;
    bool closed = false;
    while (at < body.size() && !closed) {
        size_t next = 0;
        const size_t end = lineEnd(body, at, &next);
        if (isDelimiter(body.substr(at, end - at), type.boundary, &closed)) {
            if (partStart != npos) {
                // The line break before the delimiter belongs to it.
                size_t partEnd = at;
                if (partEnd > partStart && body[partEnd - 1] == '\n') {
                    --partEnd;
                    if (partEnd > partStart && body[partEnd - 1] == '\r') {
                        --partEnd;
                    }
                }
                if (look(body.substr(partStart, partEnd - partStart), &found) && !alternative) {
                    return found;
                }
                if (parts >= kMaxParts) {
                    if (found.kind == SdpBodyKind::Sdp) {
                        return found;
                    }
                    return unsupported("no application/sdp part among the first " + std::to_string(parts) +
                                       " parts");
                }
            }
            partStart = next;
        }
        at = next;
    }
    // A sender that left out the closing delimiter: its last part runs to the end of the body.
    if (!closed && partStart != npos && partStart < body.size()) {
        look(body.substr(partStart), &found);
    }
    if (found.kind == SdpBodyKind::Sdp) {
        return found;
    }
    if (parts == 0) {
        return unsupported("a multipart body without parts");
    }
    return unsupported("no application/sdp part among " + std::to_string(parts) + " part" +
                       (parts == 1 ? "" : "s") + " (" + reasons + ")");
}

}  // namespace sdpbody

SdpBody findSdp(std::string_view contentType, std::string_view body) {
    if (body.empty()) {
        return {};
    }
    return sdpbody::findIn(contentType, body, 0);
}

SdpBody findSdp(const SipMessage& msg) {
    std::string_view contentType;
    for (const SipHeader& h : msg.headers) {
        if (sdpbody::equalNoCase(h.name, "Content-Type") || sdpbody::equalNoCase(h.name, "c")) {
            contentType = h.value;
            break;
        }
    }
    return findSdp(contentType, msg.body);
}

}  // namespace qp::stack::call
