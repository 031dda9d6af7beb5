#include "app/core/XmlReaderPlain.h"

namespace xmlread {
namespace plain {

// The length of the UTF-8 sequence of one character at `p` (its first byte 0x80 or more), its character in
// `c`; 0 when it is malformed, cut off by `end`, or no character XML allows.
int sequence(const char* p, const char* end, char32_t* c) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    const qsizetype room = end - p;
    const auto next = [&](int i, uchar low, uchar high) { return i < room && u[i] >= low && u[i] <= high; };
    if (u[0] < 0xC2)
        return 0;  // a continuation byte, or an overlong form of ASCII
    if (u[0] < 0xE0) {
        if (!next(1, 0x80, 0xBF))
            return 0;
        *c = char32_t((u[0] & 0x1F) << 6 | (u[1] & 0x3F));
        return 2;
    }
    if (u[0] < 0xF0) {
        const uchar low = u[0] == 0xE0 ? 0xA0 : 0x80,
                    high = u[0] == 0xED ? 0x9F : 0xBF;  // overlong, surrogates
        if (!next(1, low, high) || !next(2, 0x80, 0xBF))
            return 0;
        *c = char32_t((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F));
        return *c == 0xFFFE || *c == 0xFFFF ? 0 : 3;
    }
    if (u[0] < 0xF5) {
        const uchar low = u[0] == 0xF0 ? 0x90 : 0x80,
                    high = u[0] == 0xF4 ? 0x8F : 0xBF;  // overlong, past U+10FFFF
        if (!next(1, low, high) || !next(2, 0x80, 0xBF) || !next(3, 0x80, 0xBF))
            return 0;
        *c = char32_t((u[0] & 0x07) << 18 | (u[1] & 0x3F) << 12 | (u[2] & 0x3F) << 6 | (u[3] & 0x3F));
        return 4;
    }
    return 0;
}

// The character of a reference's body (between '&' and ';'), or 0 when it is none this reader takes.
char32_t referenced(QByteArrayView body) {
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x';
        qsizetype i = hex ? 2 : 1;
        if (i == body.size())
            return 0;
        char32_t value = 0;
        for (; i < body.size(); ++i) {
            const char d = body[i];
            int digit = -1;
            if (d >= '0' && d <= '9')
                digit = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                digit = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                digit = d - 'A' + 10;
            if (digit < 0)
                return 0;
            value = value * (hex ? 16 : 10) + char32_t(digit);
            if (value > 0x10FFFF)
                return 0;
        }
        return isXmlChar(value) ? value : 0;
    }
    if (body == "lt")
        return '<';
    if (body == "gt")
        return '>';
    if (body == "amp")
        return '&';
    if (body == "apos")
        return '\'';
    if (body == "quot")
        return '"';
    return 0;  // an entity of a DTD, or none: expat's to answer
}

}  // namespace plain

std::optional<QString> readPlain(QByteArrayView document, const Options& options, Handler& handler) {
    return plain::read(document, options, handler);
}

}  // namespace xmlread
