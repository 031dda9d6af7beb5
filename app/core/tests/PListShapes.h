// Property lists of chosen shapes, built byte by byte: binary lists with any table and reference sizes,
// and XML bodies, for the reader's tests and its benchmark.
#pragma once

#include <QByteArray>
#include <QList>
#include <cctype>

namespace plistshapes {

inline QByteArray bigEndian(quint64 value, int size) {
    QByteArray out;
    for (int i = size - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

// A binary property list of the given objects (object 0 the root); the objects hold their references in
// `refSize` bytes.
inline QByteArray bplist(const QList<QByteArray>& objects, int offsetSize = 1, int refSize = 1) {
    QByteArray out("bplist00");
    QByteArray offsets;
    for (const QByteArray& o : objects) {
        offsets += bigEndian(quint64(out.size()), offsetSize);
        out += o;
    }
    const qsizetype tableAt = out.size();
    out += offsets;
    out += QByteArray(6, '\0') + char(offsetSize) + char(refSize);
    out += bigEndian(quint64(objects.size()), 8) + bigEndian(0, 8) + bigEndian(quint64(tableAt), 8);
    return out;
}

// The marker of a container or data object of `length` items or bytes (kind 0xA array, 0x4 data).
inline QByteArray marker(int kind, quint64 length) {
    if (length < 15)
        return QByteArray(1, char(kind << 4 | int(length)));
    return QByteArray(1, char(kind << 4 | 0xF)) + "\x13" + bigEndian(length, 8);
}

// An array object of `count` references to object `ref`, `refSize` bytes each.
inline QByteArray arrayOf(quint64 count, quint64 ref, int refSize) {
    QByteArray out = marker(0xA, count);
    const QByteArray one = bigEndian(ref, refSize);
    out.reserve(out.size() + qsizetype(count) * refSize);
    for (quint64 i = 0; i < count; ++i)
        out += one;
    return out;
}

inline QByteArray repeated(const QByteArray& part, int times) {
    QByteArray out;
    out.reserve(part.size() * times);
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

inline QByteArray xmlList(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// An XML dictionary of `count` distinct keys, each holding true.
inline QByteArray xmlDict(int count) {
    QByteArray out("<dict>");
    for (int i = 0; i < count; ++i)
        out += "<key>k" + QByteArray::number(i) + "</key><true/>";
    return out + "</dict>";
}

// `levels` arrays inside one whose quoted attribute value opens a comment (or a CDATA section) that a quoted
// value at the end closes, then the closing tags of the one array: a reader that ends a tag at its first '>'
// sees one array, closed, and one that skips quoted text sees them all, unclosed.
inline QByteArray hiddenArrays(int levels, bool cdata = false) {
    const QByteArray open = cdata ? "<![CDATA[" : "<!--", close = cdata ? "]]>" : "-->";
    return xmlList("<array a=\">" + open + "\">" + repeated("<array>", levels) + "<x a=\"" + close +
                   "\"></array>");
}

// `levels` arrays whose attribute value "/>" makes each look empty to a reader that ignores quotes, and
// unclosed to one that skips them.
inline QByteArray slashQuotedArrays(int levels) {
    return xmlList(repeated("<array a=\"/>\">", levels));
}

// An XML dictionary of `count` keys of `length` bytes (at least 8) holding true, alike but for their last
// four bytes, chosen so that every key falls into one bucket of a 256-bucket table under the djb2 hash.
inline QByteArray collidingKeysDict(int count, int length) {
    static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const QByteArray prefix(length - 4, 'k');
    quint32 h = 5381;
    for (char c : prefix)
        h = h * 33 + quint32(c);
    QByteArray out("<dict>");
    out.reserve(qsizetype(count) * (length + 20) + 16);
    int made = 0;
    for (int a = 0; a < 62 && made < count; ++a)
        for (int b = 0; b < 62 && made < count; ++b)
            for (int c = 0; c < 62 && made < count; ++c) {
                const quint32 head =
                    ((h * 33 + quint32(kAlnum[a])) * 33 + quint32(kAlnum[b])) * 33 + quint32(kAlnum[c]);
                const char last = char((0x41 - head * 33) & 0xFF);  // the whole hash ends in 0x41
                if (!std::isalnum(uchar(last)))
                    continue;
                out += "<key>" + prefix + kAlnum[a] + kAlnum[b] + kAlnum[c] + last + "</key><true/>";
                ++made;
            }
    return out + "</dict>";
}

}  // namespace plistshapes
