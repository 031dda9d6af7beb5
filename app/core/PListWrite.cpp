/*
 * Turns a QVariant tree into XML property list text in one depth-first walk, appending to a single
 * buffer as it goes. toXml puts the prologue in a local buffer and hands it to a Writer, whose
 * value() picks the output by the variant's type; dict() and array() call value() again one level
 * deeper. A refusal travels back up as false with its reason kept in the Writer, and the
 * half-written buffer is dropped, so the caller's output changes only on success.
 */
#include "app/core/PListWrite.h"

#include "app/core/PListCheck.h"

#include <QDateTime>
#include <QTimeZone>
#include <charconv>
#include <cmath>

namespace plist::writer {
namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime kPlistEpoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
// The same bounds dateFromSeconds keeps when reading, where a date outside them refuses the whole
// list: change both together.
constexpr int kMinYear = 1, kMaxYear = 9999;

class Writer {
public:
    // Keeps a reference to the buffer, which must outlive the Writer.
    explicit Writer(QByteArray* out) : m_out(*out) {}

    bool value(const QVariant& v, int depth) {
        // The root is at depth 0, so a value at exactly kMaxDepth is still written. The test also
        // bounds the recursion through dict() and array().
        if (depth > check::kMaxDepth)
            return fail(QStringLiteral("value nested too deeply for a property list"));
        switch (v.typeId()) {
            case QMetaType::QVariantMap:
                return dict(v.toMap(), depth);
            case QMetaType::QVariantHash: {
                const QVariantHash hash = v.toHash();
                // A hash has no order of its own. Going through a map sorts the keys, which makes
                // the text repeatable and gives dict() the neighbouring keys its merging relies
                // on.
                QVariantMap map;
                for (auto it = hash.begin(); it != hash.end(); ++it)
                    map.insert(it.key(), it.value());
                return dict(map, depth);
            }
            case QMetaType::QVariantList:
            case QMetaType::QStringList:
                return array(v.toList(), depth);
            case QMetaType::QString:
                indent(depth);
                text("string", v.toString());
                return true;
            case QMetaType::Bool:
                indent(depth);
                m_out += v.toBool() ? "<true/>\n" : "<false/>\n";
                return true;
            case QMetaType::Int:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
                integer(v.toLongLong(), depth);
                return true;
            // The top half of the unsigned range comes out negative: 18446744073709551615 is
            // written as -1.
            case QMetaType::UInt:
            case QMetaType::ULong:
            case QMetaType::ULongLong:
            case QMetaType::UShort:
                // The library kept the 64-bit pattern and wrote it signed.
                integer(qint64(v.toULongLong()), depth);
                return true;
            case QMetaType::Double:
            case QMetaType::Float:
                real(v.toDouble(), depth);
                return true;
            case QMetaType::QDateTime:
                return date(v.toDateTime(), depth);
            case QMetaType::QByteArray:
                data(v.toByteArray(), depth);
                return true;
            default:
                return fail(QStringLiteral("a property list cannot hold a value of type %1")
                                .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "invalid")));
        }
    }

    // Why value() answered false; empty until then.
    QString error;

private:
    bool fail(const QString& why) {
        error = why;
        return false;
    }

    void indent(int depth) { m_out.append(qsizetype(depth), '\t'); }

    // A string or key as the library took it: UTF-8 up to the first NUL.
    static QByteArray utf8(const QString& s) {
        QByteArray bytes = s.toUtf8();
        if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
            bytes.truncate(nul);
        return bytes;
    }

    // <tag>text</tag> with the three characters the library escaped; an empty text keeps both tags.
    void text(const char* tag, const QString& s) { textBytes(tag, utf8(s)); }

    // Copies the runs between escaped characters whole. For a<b, the scan stops at index 1,
    // appends a and the entity, sets from to 2, and the append after the loop adds b. Scanning
    // bytes is enough, since no byte of a multi-byte UTF-8 character equals one of the three.
    void textBytes(const char* tag, const QByteArray& bytes) {
        m_out += '<';
        m_out += tag;
        m_out += '>';
        qsizetype from = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            const char* entity = c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : nullptr;
            if (!entity)
                continue;
            m_out.append(bytes.constData() + from, i - from);
            m_out += entity;
            from = i + 1;
        }
        m_out.append(bytes.constData() + from, bytes.size() - from);
        m_out += "</";
        m_out += tag;
        m_out += ">\n";
    }

    bool dict(const QVariantMap& map, int depth) {
        indent(depth);
        if (map.isEmpty()) {
            m_out += "<dict/>\n";
            return true;
        }
        m_out += "<dict>\n";
        // Keys cut at a NUL may meet: they are neighbours in the map's order (NUL sorts first), and the
        // library replaced the first one's value in place.
        for (auto it = map.begin(); it != map.end();) {
            const QByteArray key = utf8(it.key());
            auto last = it;
            // With keys a, a NUL x, a NUL y and ab, the first three all cut to a: one key is
            // written, with the value of a NUL y, and ab starts the next round. Looking for a NUL
            // first spares ordinary keys a second conversion.
            for (++it; it != map.end() && it.key().contains(QChar(0)) && utf8(it.key()) == key; ++it)
                last = it;
            indent(depth + 1);
            textBytes("key", key);
            if (!value(last.value(), depth + 1))
                return false;
        }
        indent(depth);
        m_out += "</dict>\n";
        return true;
    }

    bool array(const QVariantList& list, int depth) {
        indent(depth);
        if (list.isEmpty()) {
            m_out += "<array/>\n";
            return true;
        }
        m_out += "<array>\n";
        for (const QVariant& item : list)
            if (!value(item, depth + 1))
                return false;
        indent(depth);
        m_out += "</array>\n";
        return true;
    }

    void integer(qint64 v, int depth) {
        indent(depth);
        m_out += "<integer>";
        m_out += QByteArray::number(v);
        m_out += "</integer>\n";
    }

    void real(double d, int depth) {
        indent(depth);
        m_out += "<real>";
        if (std::isnan(d)) {
            m_out += "nan";
        } else if (std::isinf(d)) {
            m_out += d > 0 ? "+infinity" : "-infinity";
        } else if (d == 0.0) {
            // Negative zero compares equal too, so its sign is lost.
            m_out += "0.0";
        } else {
            // "%.17g" in the C locale, whatever the process's locale.
            char buf[32];
            // 17 significant digits bring any double back exactly: 0.1 becomes 0.10000000000000001
            // and 1.5 stays 1.5. The longest result, about 24 characters, fits the buffer, so r.ec
            // needs no look.
            const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
            m_out.append(buf, r.ptr - buf);
        }
        m_out += "</real>\n";
    }

    bool date(const QDateTime& when, int depth) {
        if (!when.isValid() || when.date().year() < kMinYear || when.date().year() > kMaxYear)
            return fail(QStringLiteral("date %1 is out of range for a property list")
                            .arg(when.toString(Qt::ISODateWithMs)));
        // The library kept the seconds as a double and wrote them cut toward zero.
        const double seconds = double(kPlistEpoch.msecsTo(when)) / 1000;
        // Cutting toward zero moves dates before 2001 forward: half a second before the epoch is
        // -0.5, cut to 0, and is written as 2001-01-01T00:00:00Z.
        const QDateTime shown = kPlistEpoch.addSecs(qint64(std::trunc(seconds)));
        const QDate d = shown.date();
        const QTime t = shown.time();
        indent(depth);
        // strftime's "%Y" pads no year to four digits.
        m_out += "<date>" + QByteArray::number(d.year()) + '-' + twoDigits(d.month()) + '-' +
                 twoDigits(d.day()) + 'T' + twoDigits(t.hour()) + ':' + twoDigits(t.minute()) + ':' +
                 twoDigits(t.second()) + "Z</date>\n";
        return true;
    }

    static QByteArray twoDigits(int n) { return QByteArray::number(n).rightJustified(2, '0'); }

    void data(const QByteArray& bytes, int depth) {
        indent(depth);
        m_out += "<data>\n";
        // Lines of base64, each chunk encoded on its own, narrower the deeper (the indent stops at 8 tabs).
        const int tabs = std::min(depth, 8);
        // Whole groups of 3 bytes give 4 characters each, so padding can occur only in the last
        // line. Depth 0 takes 57 bytes (76 characters), depth 8 takes 9 (12 characters). Without
        // the cap at 8 tabs, depth 10 would make this negative and the loop below would never move
        // forward.
        const qsizetype perLine = ((76 - (tabs << 3)) >> 2) * 3;
        for (qsizetype at = 0; at < bytes.size(); at += perLine) {
            indent(tabs);
            m_out += bytes.mid(at, perLine).toBase64();
            m_out += '\n';
        }
        indent(depth);
        m_out += "</data>\n";
    }

    QByteArray& m_out;
};

}  // namespace

// On failure `out` is left as it was, and `error` may be null; on success `error` is not touched.
bool toXml(const QVariant& value, QByteArray* out, QString* error) {
    QByteArray text(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n");
    Writer w(&text);
    if (!w.value(value, 0)) {
        if (error)
            *error = w.error;
        return false;
    }
    text += "</plist>\n";
    *out = std::move(text);
    return true;
}

}  // namespace plist::writer
