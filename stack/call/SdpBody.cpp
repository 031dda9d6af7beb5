#include "stack/call/SdpBody.h"

#include "stack/HeaderText.h"

namespace qp::stack::call {

// Named: the unity build joins this file with others that have helpers of the same names.
namespace sdpbody {

constexpr size_t npos = std::string_view::npos;
constexpr int kMaxDepth = 3;
constexpr int kMaxParts = 32;

using headertext::equalNoCase;
using headertext::trim;

struct MediaType {
    std::string_view type;  // "application/sdp", no parameters
    std::string boundary;   // of a multipart type; empty otherwise
};

// "multipart/mixed; charset=x; boundary=\"b 1\"": the type and the boundary parameter.
MediaType readType(std::string_view value) {
    MediaType out;
    size_t semi = value.find(';');
    out.type = trim(value.substr(0, semi));
    while (semi != npos) {
        const size_t start = semi + 1;
        const size_t eq = value.find('=', start);
        if (eq == npos) {
            break;
        }
        const std::string_view name = trim(value.substr(start, eq - start));
        std::string_view rest = value.substr(eq + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        std::string param;
        size_t used = 0;
        if (!rest.empty() && rest.front() == '"') {
            size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size()) {
                    ++i;
                }
                param += rest[i];
            }
            used = i < rest.size() ? i + 1 : i;
        } else {
            const size_t end = rest.find(';');
            param = std::string(trim(rest.substr(0, end)));
            used = end == npos ? rest.size() : end;
        }
        if (equalNoCase(name, "boundary")) {
            out.boundary = std::move(param);
        }
        const size_t next = rest.find(';', used);
        semi = next == npos ? npos : static_cast<size_t>(rest.data() - value.data()) + next;
    }
    return out;
}

bool isSdpType(std::string_view type) {
    return equalNoCase(type, "application/sdp");
}

bool isMultipart(std::string_view type) {
    return type.size() > 10 && equalNoCase(type.substr(0, 10), "multipart/");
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

// Whether the line [begin, end) is the delimiter "--boundary" (with "--" after it when it closes the body),
// transport padding allowed after it.
bool isDelimiter(std::string_view line, std::string_view boundary, bool* closing) {
    if (line.size() < boundary.size() + 2 || line.substr(0, 2) != "--" ||
        line.substr(2, boundary.size()) != boundary) {
        return false;
    }
    std::string_view rest = line.substr(2 + boundary.size());
    *closing = rest.substr(0, 2) == "--";
    if (*closing) {
        rest.remove_prefix(2);
    }
    return trim(rest).empty();
}

SdpBodyKind findIn(std::string_view contentType, std::string_view body, std::string* sdp, int depth);

// One part: its headers, an empty line, its content.
SdpBodyKind inPart(std::string_view part, std::string* sdp, int depth) {
    std::string_view contentType = "text/plain";  // RFC 2046 5.1: a part without one
    size_t at = 0;
    for (;;) {
        size_t next = 0;
        const size_t end = lineEnd(part, at, &next);
        if (end == at || at >= part.size()) {
            at = next;
            break;
        }
        const std::string_view line = part.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != npos && equalNoCase(trim(line.substr(0, colon)), "Content-Type")) {
            contentType = trim(line.substr(colon + 1));
        } else if (colon != npos && equalNoCase(trim(line.substr(0, colon)), "Content-Transfer-Encoding")) {
            const std::string_view cte = trim(line.substr(colon + 1));
            if (!equalNoCase(cte, "7bit") && !equalNoCase(cte, "8bit") && !equalNoCase(cte, "binary")) {
                return SdpBodyKind::Unsupported;  // base64 or quoted-printable: not decoded here
            }
        }
        at = next;
    }
    return findIn(contentType, part.substr(std::min(at, part.size())), sdp, depth);
}

SdpBodyKind findIn(std::string_view contentType, std::string_view body, std::string* sdp, int depth) {
    const MediaType type = readType(contentType);
    if (isSdpType(type.type)) {
        *sdp = std::string(body);
        return SdpBodyKind::Sdp;
    }
    // RFC 2046 5.1.1: a boundary is 1 to 70 characters.
    if (!isMultipart(type.type) || type.boundary.empty() || type.boundary.size() > 70 || depth >= kMaxDepth) {
        return SdpBodyKind::Unsupported;
    }
    // Parts lie between delimiter lines; what precedes the first and follows the closing one is ignored.
    size_t at = 0;
    size_t partStart = npos;
    int parts = 0;
    while (at < body.size()) {
        size_t next = 0;
        const size_t end = lineEnd(body, at, &next);
        bool closing = false;
        if (isDelimiter(body.substr(at, end - at), type.boundary, &closing)) {
            if (partStart != npos) {
                // The line break before the delimiter belongs to it.
                size_t partEnd = at;
                if (partEnd > partStart && body[partEnd - 1] == '\n') {
                    --partEnd;
                    if (partEnd > partStart && body[partEnd - 1] == '\r') {
                        --partEnd;
                    }
                }
                if (inPart(body.substr(partStart, partEnd - partStart), sdp, depth + 1) == SdpBodyKind::Sdp) {
                    return SdpBodyKind::Sdp;
                }
                if (++parts >= kMaxParts) {
                    break;
                }
            }
            if (closing) {
                break;
            }
            partStart = next;
        }
        at = next;
    }
    return SdpBodyKind::Unsupported;
}

}  // namespace sdpbody

SdpBodyKind findSdp(std::string_view contentType, std::string_view body, std::string* sdp) {
    if (body.empty()) {
        return SdpBodyKind::None;
    }
    return sdpbody::findIn(contentType, body, sdp, 0);
}

}  // namespace qp::stack::call
