// The plain reader behind readPlain() (XmlReader.h): XML's rules for the plain subset, each checked here;
// whatever this reader is not sure of declines the document, for expat to read it from the start. It tells
// the handler what read()'s session tells it, in the same order: the text between two events in one piece
// (across comments), flushed before the next event, only where the handler wants it; the bounds' reasons,
// from the same check. A template on the handler's class, so that a caller whose handler is final (the
// property-list reader) has its calls inlined: they are most of a small element's cost.
//
// Each run has its own reader; safe on any thread.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <algorithm>
#include <array>
#include <concepts>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/core/XmlReader.h"

namespace xmlread::plain {

// What a byte is to the text scan.
enum ByteClass : quint8 {
    kPlainByte,  // ASCII standing for itself
    kLess,       // '<'
    kAmp,        // '&'
    kBracket,    // ']', for "]]>", which text may not hold
    kRefused,    // the C0 controls but tab and line feed (a carriage return included: expat changes it)
    kHigh,       // the first byte of a UTF-8 sequence, or a stray one
};

constexpr std::array<quint8, 256> makeClasses() {
    std::array<quint8, 256> c{};
    for (int b = 0; b < 256; ++b)
        c[size_t(b)] = b >= 0x80 ? kHigh : b < 0x20 && b != '\t' && b != '\n' ? kRefused : kPlainByte;
    c['<'] = kLess;
    c['&'] = kAmp;
    c[']'] = kBracket;
    return c;
}
inline constexpr std::array<quint8, 256> kClasses = makeClasses();

// What a byte is in a name: ASCII letters and '_' start one, digits, '-' and '.' go on.
enum NameByte : quint8 { kNameStart = 1, kNameChar = 2 };

constexpr std::array<quint8, 256> makeNameBytes() {
    std::array<quint8, 256> n{};
    for (int b = 0; b < 256; ++b) {
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
        const bool more = (b >= '0' && b <= '9') || b == '-' || b == '.';
        n[size_t(b)] = quint8((letter ? kNameStart | kNameChar : 0) | (more ? kNameChar : 0));
    }
    return n;
}
inline constexpr std::array<quint8, 256> kNameBytes = makeNameBytes();

// What a byte is in a comment or an instruction: one that stands for itself there (printable ASCII, a tab or
// a line feed) but the '-' that may end a comment, or the '?' that may end an instruction.
enum MarkupByte : quint8 { kInComment = 1, kInInstruction = 2 };

constexpr std::array<quint8, 256> makeMarkupBytes() {
    std::array<quint8, 256> m{};
    for (int b = 0; b < 256; ++b) {
        const bool plain = (b >= 0x20 && b < 0x80) || b == '\t' || b == '\n';
        m[size_t(b)] =
            quint8((plain && b != '-' ? kInComment : 0) | (plain && b != '?' ? kInInstruction : 0));
    }
    return m;
}
inline constexpr std::array<quint8, 256> kMarkupBytes = makeMarkupBytes();

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n';  // a carriage return declines wherever it is
}

inline bool isNameStart(char c) {
    return kNameBytes[uchar(c)] & kNameStart;
}

inline bool isNameChar(char c) {
    return kNameBytes[uchar(c)] & kNameChar;
}

// UTF-16 units in a buffer that only grows, so that a document of many small elements and texts costs no
// allocation for each.
class Units {
public:
    char16_t* append(size_t n) {
        if (m_size + n > m_data.size()) [[unlikely]]
            grow(n);
        char16_t* at = m_data.data() + m_size;
        m_size += n;
        return at;
    }
    void append(char32_t c) {
        if (c < 0x10000) {
            *append(size_t(1)) = char16_t(c);
        } else {
            char16_t* at = append(size_t(2));
            at[0] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            at[1] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    void clear() { m_size = 0; }
    bool empty() const { return m_size == 0; }
    QStringView view() const { return {m_data.data(), qsizetype(m_size)}; }

private:
    void grow(size_t n) { m_data.resize(std::max(m_size + n, 2 * m_data.size())); }

    std::vector<char16_t> m_data;
    size_t m_size = 0;
};

inline const char* kNoAttributes[] = {nullptr};

inline bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence of one character at `p` (its first byte 0x80 or more), its character in
// `c`; 0 when it is malformed, cut off by `end`, or no character XML allows.
int sequence(const char* p, const char* end, char32_t* c);

// The character of a reference's body (between '&' and ';'), or 0 when it is none this reader takes.
char32_t referenced(QByteArrayView body);

inline constexpr qsizetype kLongestReference = 12;  // "&#x10FFFF;" and a few leading zeros

// Whether handler class H takes elements, text and instructions without a string for each: plainStart(name,
// attributes), plainEnd(), plainText(text) and plainInstruction() each answer whether to go on, and refusal()
// then says why not. A string returned for every event costs a call to destroy it, which is much of a small
// element's cost.
template <class H>
inline constexpr bool kPlainEvents = requires(H& h, QStringView v, const Attributes& a) {
    { h.plainStart(v, a) } -> std::same_as<bool>;
    { h.plainEnd() } -> std::same_as<bool>;
    { h.plainText(v) } -> std::same_as<bool>;
    { h.plainInstruction() } -> std::same_as<bool>;
    { h.refusal() } -> std::same_as<QString>;
};

// H: the handler, its class known here so that its calls can be inlined (xmlread::Handler itself for any).
template <class H>
class PlainReader {
public:
    PlainReader(QByteArrayView document, const Options& options, H& handler)
        : m_p(document.data()),
          m_end(document.data() + document.size()),
          m_bounds(options.bounds),
          m_options(options),
          m_handler(handler),
          m_instructions(handler.wantsInstructions()) {}

    std::optional<QString> run() {
        const Step step = document();
        if (step == Step::Decline)
            return std::nullopt;
        return step == Step::Stop ? m_why : QString();
    }

private:
    // Each step goes on, declines the document, or stops where the handler refused it (m_why).
    enum class Step : quint8 { Next, Decline, Stop };

    template <size_t N>
    bool at(const char (&literal)[N]) const {
        return m_end - m_p >= qsizetype(N - 1) && std::memcmp(m_p, literal, N - 1) == 0;
    }

    // Skips white space before `limit`; whether there was any.
    bool spaces(const char* limit) {
        const char* from = m_p;
        while (m_p < limit && isSpace(*m_p))
            ++m_p;
        return m_p > from;
    }

    // An ASCII name without a colon before `limit`; empty where there is none, or one outside the subset.
    // On a pointer of its own, which the compiler keeps in a register.
    QByteArrayView name(const char* limit) {
        const char* p = m_p;
        if (p >= limit || !isNameStart(*p))
            return {};
        const char* from = p++;
        while (p < limit && isNameChar(*p))
            ++p;
        m_p = p;
        if (p < limit && (*p == ':' || uchar(*p) >= 0x80))
            return {};
        return {from, p - from};
    }

    // The end of a construct that starts here and may be `bound` bytes long: read() refuses none of that
    // length whatever its pieces, and this reader takes no longer one.
    const char* limitOf(qsizetype bound) const { return m_end - m_p > bound ? m_p + bound : m_end; }

    // Passes the character at m_p, before `limit`; false where it is none XML allows.
    bool character(const char* limit) {
        const auto b = uchar(*m_p);
        if (b < 0x80) {
            ++m_p;
            return kClasses[b] != kRefused;
        }
        char32_t c;
        const int length = sequence(m_p, limit, &c);
        m_p += length;
        return length != 0;
    }

    // Passes the printable ASCII before `limit` but `stop`.
    void printable(const char* limit, char stop) {
        while (m_p < limit && uchar(*m_p) >= 0x20 && uchar(*m_p) < 0x80 && *m_p != stop)
            ++m_p;
    }

    // Past the bytes from `p` that stand for themselves in markup of `kind` (kMarkupBytes) before `limit`:
    // most of a comment's or an instruction's. On a pointer of its own, which the compiler keeps in a
    // register.
    static const char* markup(const char* p, quint8 kind, const char* limit) {
        while (p < limit && (kMarkupBytes[uchar(*p)] & kind))
            ++p;
        return p;
    }

    // Characters up to `stop` (a string of one or two bytes) before `limit`, which it passes; false where a
    // character is refused or `stop` does not come.
    template <size_t N>
    bool charactersUntil(const char (&stop)[N], const char* limit) {
        for (;;) {
            printable(limit, stop[0]);
            if (m_p >= limit)
                return false;
            if (size_t(limit - m_p) >= N - 1 && std::memcmp(m_p, stop, N - 1) == 0) {
                m_p += N - 1;
                return true;
            }
            if (!character(limit))
                return false;
        }
    }

    // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, the last two optional.
    bool declaration() {
        const char* limit = limitOf(std::min(m_bounds.tagBytes, m_bounds.markupBytes));
        m_p += 5;
        if (!spaces(limit))
            return false;
        QByteArrayView value;
        if (!pseudoAttribute("version", limit, &value) || value != "1.0")
            return false;
        bool spaced = spaces(limit);
        if (spaced && at("encoding")) {
            if (!pseudoAttribute("encoding", limit, &value) ||
                value.compare("utf-8", Qt::CaseInsensitive) != 0)
                return false;
            spaced = spaces(limit);
        }
        if (spaced && at("standalone")) {
            if (!pseudoAttribute("standalone", limit, &value) || (value != "yes" && value != "no"))
                return false;
            spaces(limit);
        }
        if (limit - m_p < 2 || !at("?>"))
            return false;
        m_p += 2;
        return true;
    }

    // `= "` after a name, spaces allowed around the '=': past the opening quote, which it gives.
    bool valueOpens(const char* limit, char* quote) {
        spaces(limit);
        if (m_p >= limit || *m_p != '=')
            return false;
        ++m_p;
        spaces(limit);
        if (m_p >= limit || (*m_p != '"' && *m_p != '\''))
            return false;
        *quote = *m_p++;
        return true;
    }

    template <size_t N>
    bool pseudoAttribute(const char (&key)[N], const char* limit, QByteArrayView* value) {
        if (!at(key))
            return false;
        m_p += N - 1;
        char quote;
        if (!valueOpens(limit, &quote))
            return false;
        const char* from = m_p;
        while (m_p < limit && *m_p != quote) {
            if (!isNameChar(*m_p))  // versions, encoding names and yes or no are of these
                return false;
            ++m_p;
        }
        if (m_p >= limit)
            return false;
        *value = QByteArrayView(from, m_p - from);
        ++m_p;
        return true;
    }

    // <!DOCTYPE name>, or with SYSTEM "uri" or PUBLIC "id" "uri"; an internal subset declines.
    bool doctype() {
        const char* limit = limitOf(std::min(m_bounds.tagBytes, m_bounds.markupBytes));
        m_p += 9;
        if (!spaces(limit) || name(limit).isEmpty())
            return false;
        bool spaced = spaces(limit);
        const bool system = spaced && at("SYSTEM");
        const bool isPublic = spaced && at("PUBLIC");
        if (system || isPublic) {
            m_p += 6;
            if (!spaces(limit))
                return false;
            if (isPublic && (!literal(true, limit) || !spaces(limit)))
                return false;
            if (!literal(false, limit))
                return false;
            spaces(limit);
        }
        if (m_p >= limit || *m_p != '>')
            return false;
        ++m_p;
        return true;
    }

    // A quoted system literal (any character but its quote) or public id (XML's PubidChar only).
    bool literal(bool publicId, const char* limit) {
        if (m_p >= limit || (*m_p != '"' && *m_p != '\''))
            return false;
        const char quote[2] = {*m_p++, '\0'};
        if (!publicId)
            return charactersUntil(quote, limit);
        static constexpr char kPubid[] = " \n-'()+,./:=?;!*#@$_%";
        for (; m_p < limit && *m_p != quote[0]; ++m_p) {
            const char c = *m_p;
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!alnum && (c == '\0' || !std::strchr(kPubid, c)))
                return false;
        }
        if (m_p >= limit)
            return false;
        ++m_p;
        return true;
    }

    bool comment() {
        const char* limit = limitOf(m_bounds.markupBytes);
        m_p += 4;
        for (;;) {
            m_p = markup(m_p, kInComment, limit);
            if (m_p >= limit)
                return false;
            if (*m_p == '-' && limit - m_p >= 2 && m_p[1] == '-') {
                if (limit - m_p < 3 || m_p[2] != '>')
                    return false;  // "--" inside a comment
                m_p += 3;
                return true;
            }
            if (!character(limit))
                return false;
        }
    }

    Step instruction() {
        const char* limit = limitOf(m_bounds.markupBytes);
        m_p += 2;
        const QByteArrayView target = name(limit);
        if (target.isEmpty() || (target.size() == 3 && (target[0] | 0x20) == 'x' &&
                                 (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l'))
            return Step::Decline;  // "xml" in any case is reserved
        if (limit - m_p >= 2 && at("?>"))
            m_p += 2;
        else if (m_p >= limit || !isSpace(*m_p) || !instructionData(limit))  // its data passes the spaces
            return Step::Decline;
        // Told to the handler where it wants instructions; else it ends the text before it, if any.
        if (!m_instructions && m_text.empty())
            return Step::Next;
        if (flush() == Step::Stop)
            return Step::Stop;
        if (m_instructions) {
            if constexpr (kPlainEvents<H>) {
                if (!m_handler.plainInstruction() && refused(m_handler.refusal()))
                    return Step::Stop;
            } else if (refused(m_handler.processingInstruction())) {
                return Step::Stop;
            }
        }
        m_wanted = m_handler.wantsText();
        return Step::Next;
    }

    // An instruction's data up to its "?>", which it passes; false where a character is refused or the
    // instruction does not end before `limit`.
    bool instructionData(const char* limit) {
        for (;;) {
            m_p = markup(m_p, kInInstruction, limit);
            if (m_p >= limit)
                return false;
            if (*m_p == '?' && limit - m_p >= 2 && m_p[1] == '>') {
                m_p += 2;
                return true;
            }
            if (!character(limit))
                return false;
        }
    }

    bool refused(QString why) {
        if (why.isEmpty())
            return false;
        m_why = std::move(why);
        return true;
    }

    Step flush() {
        if (m_text.empty())
            return Step::Next;
        bool stop;
        if constexpr (kPlainEvents<H>)
            stop = !m_handler.plainText(m_text.view()) && refused(m_handler.refusal());
        else
            stop = refused(m_handler.characters(m_text.view(), false));
        m_text.clear();
        return stop ? Step::Stop : Step::Next;
    }

    // Text up to the next '<' or the end; false to decline.
    bool text() {
        while (m_p < m_end) {
            const char* run = m_p;
            while (m_p < m_end && kClasses[uchar(*m_p)] == kPlainByte)
                ++m_p;
            if (m_wanted && m_p > run) {
                char16_t* out = m_text.append(size_t(m_p - run));
                for (const char* in = run; in < m_p; ++in)
                    *out++ = char16_t(uchar(*in));
            }
            if (m_p == m_end)
                return true;
            switch (kClasses[uchar(*m_p)]) {
                case kLess:
                    return true;
                case kAmp: {
                    const char* limit = limitOf(std::min(kLongestReference, m_bounds.tagBytes));
                    const char* semicolon =
                        static_cast<const char*>(std::memchr(m_p, ';', size_t(limit - m_p)));
                    if (!semicolon)
                        return false;
                    const char32_t c = referenced(QByteArrayView(m_p + 1, semicolon - m_p - 1));
                    if (!c)
                        return false;
                    if (m_wanted)
                        m_text.append(c);
                    m_p = semicolon + 1;
                    break;
                }
                case kBracket:
                    if (at("]]>"))
                        return false;
                    if (m_wanted)
                        m_text.append(char32_t(']'));
                    ++m_p;
                    break;
                case kHigh: {
                    char32_t c;
                    const int length = sequence(m_p, m_end, &c);
                    if (!length)
                        return false;
                    if (m_wanted)
                        m_text.append(c);
                    m_p += length;
                    break;
                }
                default:
                    return false;
            }
        }
        return true;
    }

    Step startTag() {
        const char* limit = limitOf(m_bounds.tagBytes);
        ++m_p;
        const QByteArrayView element = name(limit);
        if (element.isEmpty())
            return Step::Decline;
        m_attributeNames.clear();
        bool empty = false;
        for (;;) {
            const bool spaced = spaces(limit);
            if (m_p >= limit)
                return Step::Decline;
            if (*m_p == '>') {
                ++m_p;
                break;
            }
            if (*m_p == '/') {
                if (limit - m_p < 2 || m_p[1] != '>')
                    return Step::Decline;
                m_p += 2;
                empty = true;
                break;
            }
            if (!spaced || !attribute(limit))
                return Step::Decline;
        }
        if (flush() == Step::Stop)
            return Step::Stop;
        const char** pairs = kNoAttributes;
        const int depth = int(m_open.size()) + 1;
        ++m_elements;
        // A tag of no attribute well within the bounds, as most are, is not looked at again.
        if (!m_attributeNames.empty() || depth > m_bounds.depth || m_elements > m_bounds.elements ||
            element.size() > m_bounds.nameLength) {
            // Each name and value is followed by its NUL in the store, which no longer grows.
            m_pairs.clear();
            for (const qsizetype offset : m_attributeNames) {
                const char* nameAt = m_attributeStore.data() + offset;
                m_pairs.push_back(nameAt);
                m_pairs.push_back(nameAt + std::strlen(nameAt) + 1);
            }
            m_pairs.push_back(nullptr);
            pairs = m_pairs.data();
            if (refused(
                    detail::startTagPast(m_bounds, depth, m_elements, element.size(), pairs, &m_attributes)))
                return Step::Stop;
        }
        // Most names fit the buffer on the stack.
        char16_t shortName[32];
        char16_t* out = shortName;
        if (element.size() > qsizetype(std::size(shortName))) {
            m_name.clear();
            out = m_name.append(size_t(element.size()));
        }
        const QStringView name(out, element.size());
        for (const char c : element)
            *out++ = char16_t(c);
        if constexpr (kPlainEvents<H>) {
            if (!m_handler.plainStart(name, Attributes(pairs)) && refused(m_handler.refusal()))
                return Step::Stop;
        } else if (refused(m_handler.startElement(name, Attributes(pairs)))) {
            return Step::Stop;
        }
        m_open.push_back(element);
        m_wanted = m_handler.wantsText();
        return empty ? endOf() : Step::Next;
    }

    // name="value" or name='value', a value of characters but '<', '&' and white space other than spaces
    // (which expat would change), its name none before it in the tag.
    bool attribute(const char* limit) {
        const QByteArrayView key = name(limit);
        // Each is told apart from those before it one by one: many are expat's, which hashes them.
        if (key.isEmpty() || m_attributeNames.size() >= 16)
            return false;
        char quote;
        if (!valueOpens(limit, &quote))
            return false;
        const char* from = m_p;
        while (m_p < limit && *m_p != quote) {
            const auto b = uchar(*m_p);
            if (b >= 0x80) {
                char32_t c;
                const int length = sequence(m_p, limit, &c);
                if (!length)
                    return false;
                m_p += length;
            } else if (b < 0x20 || b == '<' || b == '&') {
                return false;
            } else {
                ++m_p;
            }
        }
        if (m_p >= limit)
            return false;
        const QByteArrayView value(from, m_p - from);
        ++m_p;
        for (const qsizetype offset : m_attributeNames)
            if (key == QByteArrayView(m_attributeStore.data() + offset))
                return false;  // the same name twice
        if (m_attributeNames.empty())
            m_attributeStore.clear();
        m_attributeNames.push_back(qsizetype(m_attributeStore.size()));
        m_attributeStore.append(key.data(), size_t(key.size()));
        m_attributeStore.push_back('\0');
        m_attributeStore.append(value.data(), size_t(value.size()));
        m_attributeStore.push_back('\0');
        return true;
    }

    // Names are short: compared here, without a call.
    static bool sameName(QByteArrayView a, QByteArrayView b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    Step endTag() {
        const QByteArrayView open = m_open.back();
        const qsizetype length = open.size() + 3;
        if (m_end - m_p >= length && length <= m_bounds.tagBytes && m_p[length - 1] == '>' &&
            sameName(QByteArrayView(m_p + 2, open.size()), open)) {
            m_p += length;  // "</name>" of the element open, as most are: its name was checked at its start
        } else {
            const char* limit = limitOf(m_bounds.tagBytes);
            m_p += 2;
            const QByteArrayView element = name(limit);
            spaces(limit);
            if (element.isEmpty() || m_p >= limit || *m_p != '>' || !sameName(open, element))
                return Step::Decline;
            ++m_p;
        }
        if (flush() == Step::Stop)
            return Step::Stop;
        return endOf();
    }

    // The end of the innermost element open.
    Step endOf() {
        m_open.pop_back();
        if constexpr (kPlainEvents<H>) {
            if (!m_handler.plainEnd() && refused(m_handler.refusal()))
                return Step::Stop;
        } else if (refused(m_handler.endElement())) {
            return Step::Stop;
        }
        m_wanted = m_handler.wantsText();
        return Step::Next;
    }

    // A comment or processing instruction of the prolog or after the document element.
    Step misc() {
        if (at("<!--"))
            return comment() ? Step::Next : Step::Decline;
        if (at("<?"))
            return instruction();
        return Step::Decline;
    }

    Step document() {
        if ((m_options.encoding && std::strcmp(m_options.encoding, "UTF-8") != 0) || m_bounds.tagBytes < 16 ||
            m_bounds.markupBytes < 16 || m_end - m_p > m_bounds.bytes)
            return Step::Decline;
        if (at("<?xml") && m_end - m_p > 5 && isSpace(m_p[5]) && !declaration())
            return Step::Decline;
        bool doctypeSeen = false;
        for (;;) {
            spaces(m_end);
            if (at("<!DOCTYPE")) {
                if (doctypeSeen || m_options.doctype != Doctype::ExternalOnly || !doctype())
                    return Step::Decline;
                doctypeSeen = true;
                continue;
            }
            if (m_end - m_p >= 2 && m_p[0] == '<' && isNameStart(m_p[1]))
                break;
            if (const Step step = misc(); step != Step::Next)
                return step;
        }
        m_wanted = m_handler.wantsText();
        Step step = startTag();
        while (step == Step::Next && !m_open.empty()) {
            // Most tags follow one another: no text to scan between them.
            if ((m_p < m_end && *m_p != '<' && !text()) || m_end - m_p < 2)
                return Step::Decline;
            switch (m_p[1]) {
                case '/':
                    step = endTag();
                    break;
                case '!':
                    step = at("<!--") && comment() ? Step::Next : Step::Decline;
                    break;
                case '?':
                    step = instruction();
                    break;
                default:
                    step = startTag();
            }
        }
        if (step != Step::Next)
            return step;
        for (;;) {
            spaces(m_end);
            if (m_p == m_end)
                return Step::Next;
            if (const Step step = misc(); step != Step::Next)
                return step;
        }
    }

    const char* m_p;
    const char* const m_end;
    const Bounds& m_bounds;
    const Options& m_options;
    H& m_handler;
    const bool m_instructions;  // whether the handler wants them
    QString m_why;
    bool m_wanted = false;                    // whether the handler wants the text now
    Units m_text;                             // text not yet handed over
    std::vector<QByteArrayView> m_open;       // the elements open, outermost first
    Units m_name;                             // a long element name as handed over
    std::string m_attributeStore;             // a tag's attributes, each name and value NUL-terminated
    std::vector<qsizetype> m_attributeNames;  // where each name starts in the store
    std::vector<const char*> m_pairs;         // as expat hands them over
    qint64 m_elements = 0;
    qint64 m_attributes = 0;
};

// readPlain() for a handler of class H.
template <class H>
std::optional<QString> read(QByteArrayView document, const Options& options, H& handler) {
    return PlainReader<H>(document, options, handler).run();
}

}  // namespace xmlread::plain
