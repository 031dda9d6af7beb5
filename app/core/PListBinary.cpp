/*
 * Turns the bytes of a binary property list into a QVariant tree by recursive descent. The trailer
 * supplies the root's index, the offset table's position and the widths of offsets and references.
 * From the root down, an index is looked up in the table, the marker byte found there is decoded,
 * and containers repeat this for their children. Bounds, cycles and depth are not tested here, so
 * check::binary must have passed the same bytes first.
 */
#include "app/core/PListBinary.h"

#include <cstring>

namespace plist::binary {
namespace {

// Sizes up to 8 fit the result; beyond that the leading bytes are shifted out and the last eight
// remain. The bytes 01 02 give 258.
quint64 bigEndian(const uchar* p, int size) {
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Keeps a pointer into the text and a reference to the date function, so both must outlive it.
class Reader {
public:
    Reader(const QByteArray& text, const DateReader& date)
        : m_data(reinterpret_cast<const uchar*>(text.constData())),
          m_size(quint64(text.size())),
          m_date(date) {
        // The trailer is the last 32 bytes; a shorter text would put this pointer before the
        // buffer.
        const uchar* trailer = m_data + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_root = bigEndian(trailer + 16, 8);
        m_tableAt = bigEndian(trailer + 24, 8);
    }

    bool run(QVariant* out) { return object(m_root, out); }

    QString error;

private:
    quint64 offsetOf(quint64 index) const {
        return bigEndian(m_data + m_tableAt + index * quint64(m_offsetSize), m_offsetSize);
    }
    quint64 ref(quint64 at) const { return bigEndian(m_data + at, m_refSize); }

    // The text of a string object, as libplist made it: ASCII bytes as they are, UTF-16 as UTF-8.
    QString string(int kind, const uchar* p, quint64 length) const {
        if (kind == 0x5)
            return QString::fromUtf8(reinterpret_cast<const char*>(p), qsizetype(length));
        // Here length counts 16-bit units, so the loop consumes twice as many bytes.
        QString s(qsizetype(length), Qt::Uninitialized);
        for (quint64 i = 0; i < length; ++i)
            s[qsizetype(i)] = QChar(char16_t(p[2 * i] << 8 | p[2 * i + 1]));
        // Through UTF-8, as the library converted it: a lone surrogate does not survive.
        return QString::fromUtf8(s.toUtf8());
    }

    // Builds the object afresh at each reference, so a shared one is decoded once per use. On
    // failure the innermost call sets the error and its callers only pass false up.
    bool object(quint64 index, QVariant* out) {
        const quint64 at = offsetOf(index);
        const uchar marker = m_data[at];
        const int kind = marker >> 4;
        const int low = marker & 0x0F;
        quint64 length = quint64(low);
        quint64 start = at + 1;
        // A low nibble of 15 means the real length follows as an integer object. With 5F 10 14,
        // the second byte announces 1 byte, the length is 20 and the content starts at at + 3.
        if (low == 0x0F &&
            (kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD)) {
            const int bytes = 1 << (m_data[start] & 0x0F);
            length = bigEndian(m_data + start + 1, bytes);
            start += 1 + quint64(bytes);
        }
        const uchar* p = m_data + start;
        switch (kind) {
            case 0x0:
                *out = low == 0x9;
                return true;
            // Shorter integers are not sign-extended: a single FF reads as 255, while eight of
            // them read as -1.
            case 0x1: {
                // 16-byte integers keep their low 64 bits.
                const int bytes = 1 << low;
                *out = qlonglong(bytes == 16 ? bigEndian(p + 8, 8) : bigEndian(p, bytes));
                return true;
            }
            case 0x2: {
                if (low == 2) {
                    const quint32 bits = quint32(bigEndian(p, 4));
                    float f = 0;
                    memcpy(&f, &bits, sizeof f);
                    *out = double(f);
                } else {
                    const quint64 bits = bigEndian(p, 8);
                    double d = 0;
                    memcpy(&d, &bits, sizeof d);
                    *out = d;
                }
                return true;
            }
            case 0x3: {
                const quint64 bits = bigEndian(p, 8);
                double seconds = 0;
                memcpy(&seconds, &bits, sizeof seconds);
                const std::optional<QVariant> date = m_date(seconds);
                if (!date) {
                    error = QStringLiteral("property list holds a date out of range");
                    return false;
                }
                *out = *date;
                return true;
            }
            case 0x4:
                *out = QByteArray(reinterpret_cast<const char*>(p), qsizetype(length));
                return true;
            case 0x5:
            case 0x6:
                *out = string(kind, p, length);
                return true;
            // The low nibble is one less than the byte count, unlike integers, where it is a power
            // of two.
            case 0x8:
                *out = qlonglong(bigEndian(p, low + 1));
                return true;
            case 0xA:
            case 0xC: {
                QVariantList list;
                list.reserve(qsizetype(length));
                for (quint64 i = 0; i < length; ++i) {
                    QVariant item;
                    if (!object(ref(start + i * quint64(m_refSize)), &item))
                        return false;
                    list.append(item);
                }
                *out = list;
                return true;
            }
            case 0xD: {
                QVariantMap map;
                // All key references come before all value references: with 3 pairs and 2-byte
                // references, values start 6 bytes after the keys.
                const quint64 valuesAt = start + length * quint64(m_refSize);
                for (quint64 i = 0; i < length; ++i) {
                    QVariant key;
                    QVariant value;
                    if (!object(ref(start + i * quint64(m_refSize)), &key) ||
                        !object(ref(valuesAt + i * quint64(m_refSize)), &value))
                        return false;
                    map.insert(key.toString(), value);
                }
                *out = map;
                return true;
            }
            default:
                error = QStringLiteral("binary property list holds an object of unknown kind");
                return false;
        }
    }

    const uchar* m_data;
    quint64 m_size;
    const DateReader& m_date;
    int m_offsetSize = 0, m_refSize = 0;
    quint64 m_root = 0, m_tableAt = 0;
};

}  // namespace

bool read(const QByteArray& text, const DateReader& date, QVariant* out, QString* error) {
    Reader r(text, date);
    // Built in a local so that a failure leaves the caller's value untouched.
    QVariant value;
    if (!r.run(&value)) {
        if (error)
            *error = r.error;
        return false;
    }
    *out = value;
    return true;
}

}  // namespace plist::binary
