#include "base/LogLine.h"

#include <algorithm>
#include <cstdio>

namespace qp::logline {

namespace {

bool plainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The UTF-8 character at the start of `s` (not empty): its length in bytes and code point, or length 0 for a
// byte that starts no valid sequence (overlong forms and surrogates included).
struct Char {
    size_t length;
    char32_t code;
};

Char decode(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    size_t n = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        n = 2, code = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        n = 3, code = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        n = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (s.size() < n) {
        return {0, 0};
    }
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xc0) != 0x80) {
            return {0, 0};
        }
        code = (code << 6) | (b(i) & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return {0, 0};
    }
    return {n, code};
}

// Writes the escape of the character at the start of `s` into `buf` (or nothing when it is kept as it is) and
// returns how many bytes of `s` it stands for.
size_t escapeOne(std::string_view s, std::string& piece) {
    piece.clear();
    const auto lead = static_cast<unsigned char>(s[0]);
    char buf[8];
    if (lead < 0x20 || lead == 0x7f) {
        switch (lead) {
            case '\n':
                piece = "\\n";
                break;
            case '\r':
                piece = "\\r";
                break;
            case '\t':
                piece = "\\t";
                break;
            default:
                std::snprintf(buf, sizeof buf, "\\x%02x", lead);
                piece = buf;
        }
        return 1;
    }
    if (lead < 0x80) {
        return 1;
    }
    const Char c = decode(s);
    if (c.length == 0) {
        std::snprintf(buf, sizeof buf, "\\x%02x", lead);
        piece = buf;
        return 1;
    }
    if ((c.code >= 0x80 && c.code < 0xa0) || c.code == 0x2028 || c.code == 0x2029) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c.code));
        piece = buf;
    }
    return c.length;
}

}  // namespace

void append(std::string& out, std::string_view text, size_t maxBytes, size_t wholeBytes) {
    const bool head = wholeBytes > text.size();
    if (!head && text.size() <= maxBytes && plainAscii(text)) {
        out.append(text);
        return;
    }
    const std::string note = "\xE2\x80\xA6 (" + std::to_string(head ? wholeBytes : text.size()) + " bytes)";
    const size_t budget = maxBytes > note.size() ? maxBytes - note.size() : 0;
    const size_t start = out.size();
    size_t fitEnd = start;  // the end of the last whole character within the budget
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        const size_t used = escapeOne(text.substr(i), piece);
        if (piece.empty()) {
            out.append(text.data() + i, used);
        } else {
            out.append(piece);
        }
        i += used;
        if (out.size() - start <= budget) {
            fitEnd = out.size();
        }
        if (out.size() - start > maxBytes) {
            // Only as much of a long text is read as the line keeps.
            out.resize(fitEnd);
            out.append(note);
            return;
        }
    }
    if (head) {
        out.resize(fitEnd);
        out.append(note);
    }
}

std::string oneLine(std::string_view text, size_t maxBytes, size_t wholeBytes) {
    std::string out;
    append(out, text, maxBytes, wholeBytes);
    return out;
}

bool isClean(std::string_view text, size_t maxBytes) {
    if (text.size() > maxBytes) {
        return false;
    }
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        i += escapeOne(text.substr(i), piece);
        if (!piece.empty()) {
            return false;
        }
    }
    return true;
}

bool RepeatFolder::admit(std::string_view key, std::string& summary) {
    summary.clear();
    if (m_any && key == m_last) {
        ++m_repeats;
        return false;
    }
    summary = flush();
    m_last.assign(key);
    m_any = true;
    return true;
}

std::string RepeatFolder::flush() {
    if (m_repeats == 0) {
        return {};
    }
    std::string summary = "last line repeated " + std::to_string(m_repeats) + " times";
    m_repeats = 0;
    return summary;
}

}  // namespace qp::logline
