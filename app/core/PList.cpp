#include "app/core/PList.h"

#include <plist/plist.h>

#include <QFile>
#include <QSaveFile>
#include <QTimeZone>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace plist {
namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime kPlistEpoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
constexpr int kMaxDepth = 256;

struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

quint64 readBigEndian(const uchar* p, int size) {
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The library reads a binary list by following offsets and references wherever they point (inside the
// header, through cycles, the same subtree copied once per reference) and asserts, aborting the process, on
// a string or key holding U+0000. So the whole structure is checked first, and only a list whose every
// object lies in the object area, is of a kind we read, has its length inside that area, refers only to
// objects that exist, nests at most kMaxDepth deep without cycles and expands to a bounded number of nodes
// is handed to it.
class BinaryCheck {
public:
    explicit BinaryCheck(const QByteArray& text)
        : m_data(reinterpret_cast<const uchar*>(text.constData())), m_size(quint64(text.size())) {}

    // Empty when the list may be parsed, else why not.
    QString run() {
        constexpr quint64 kHeader = 8, kTrailer = 32;
        if (m_size < kHeader + kTrailer || memcmp(m_data, "bplist00", kHeader) != 0)
            return QStringLiteral("not a binary property list of a known version");
        const uchar* trailer = m_data + m_size - kTrailer;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_count = readBigEndian(trailer + 8, 8);
        const quint64 root = readBigEndian(trailer + 16, 8);
        m_tableAt = readBigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return QStringLiteral("binary property list: bad offset or reference size");
        if (m_tableAt < kHeader || m_tableAt > m_size - kTrailer || m_count == 0 ||
            m_count > (m_size - kTrailer - m_tableAt) / m_offsetSize || root >= m_count)
            return QStringLiteral("binary property list: bad offset table");
        if (m_count > kMaxNodes)
            return QStringLiteral("property list too large");
        m_state.assign(m_count, {});
        return visit(root, 0);
    }

private:
    static constexpr quint64 kMaxNodes = 1 << 20;
    enum Mark : quint8 { Unseen, Open, Done };
    struct State {
        Mark mark = Unseen;
        int height = 0;     // levels below this object
        quint64 nodes = 0;  // nodes the library makes of it, children copied per reference
    };

    QString visit(quint64 index, int depth) {
        State& st = m_state[index];
        if (st.mark == Open)
            return QStringLiteral("binary property list refers to itself");
        if (st.mark == Unseen) {
            st.mark = Open;
            const QString why = readObject(index, depth);
            if (!why.isEmpty())
                return why;
            m_state[index].mark = Done;
        }
        const State& done = m_state[index];
        if (depth + done.height > kMaxDepth)
            return QStringLiteral("property list nested too deeply");
        return {};
    }

    QString readObject(quint64 index, int depth) {
        const quint64 at = readBigEndian(m_data + m_tableAt + index * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_tableAt)
            return QStringLiteral("binary property list: object outside the object area");
        const uchar marker = m_data[at];
        const int kind = marker >> 4;
        const int low = marker & 0x0F;
        quint64 length = quint64(low);
        quint64 start = at + 1;
        const auto fits = [&](quint64 bytes) { return start <= m_tableAt && bytes <= m_tableAt - start; };
        const auto bad = [] { return QStringLiteral("binary property list: damaged object"); };
        if (low == 0x0F &&
            (kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD)) {
            // The length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (!fits(1) || (m_data[start] >> 4) != 0x1 || (m_data[start] & 0x0F) > 3)
                return bad();
            const int bytes = 1 << (m_data[start] & 0x0F);
            ++start;
            if (!fits(quint64(bytes)))
                return bad();
            length = readBigEndian(m_data + start, bytes);
            start += quint64(bytes);
        }
        State& st = m_state[index];
        st.nodes = 1;
        switch (kind) {
            case 0x0:  // false, true
                return low == 0x8 || low == 0x9 ? QString() : bad();
            case 0x1:  // integer of 1 to 16 bytes
            case 0x2:  // real of 4 or 8 bytes
                if ((kind == 0x1 ? low > 4 : low < 2 || low > 3) || !fits(quint64(1) << low))
                    return bad();
                return {};
            case 0x3:  // date
                return low == 3 && fits(8) ? QString() : bad();
            case 0x4:  // data
                return fits(length) ? QString() : bad();
            case 0x8:  // UID
                return fits(quint64(low) + 1) ? QString() : bad();
            case 0x5:    // ASCII string
            case 0x6: {  // UTF-16 string
                const quint64 unit = kind == 0x6 ? 2 : 1;
                if (length > m_tableAt / unit || !fits(length * unit))
                    return bad();
                for (quint64 k = 0; k < length; ++k) {
                    const uchar* c = m_data + start + k * unit;
                    if (c[0] == 0 && (unit == 1 || c[1] == 0))
                        return QStringLiteral("property list holds a NUL byte");
                }
                return {};
            }
            case 0xA:  // array
            case 0xC:  // set
            case 0xD: {
                const quint64 refs = kind == 0xD ? 2 : 1;
                if (length > m_tableAt / (refs * m_refSize) || !fits(length * refs * m_refSize))
                    return bad();
                for (quint64 k = 0; k < length * refs; ++k) {
                    const quint64 child = readBigEndian(m_data + start + k * m_refSize, m_refSize);
                    if (child >= m_count)
                        return QStringLiteral("binary property list refers to a missing object");
                    if (depth + 1 > kMaxDepth)
                        return QStringLiteral("property list nested too deeply");
                    const QString why = visit(child, depth + 1);
                    if (!why.isEmpty())
                        return why;
                    const State& c = m_state[child];
                    st.height = std::max(st.height, c.height + 1);
                    st.nodes = std::min(kMaxNodes + 1, st.nodes + c.nodes);
                    if (st.nodes > kMaxNodes)
                        return QStringLiteral("property list too large");
                }
                if (kind == 0xD) {
                    for (quint64 k = 0; k < length; ++k) {
                        const quint64 key = readBigEndian(m_data + start + k * m_refSize, m_refSize);
                        const quint64 keyAt =
                            readBigEndian(m_data + m_tableAt + key * m_offsetSize, m_offsetSize);
                        const int keyKind = m_data[keyAt] >> 4;
                        if (keyKind != 0x5 && keyKind != 0x6)
                            return QStringLiteral("binary property list: a key that is not a string");
                    }
                }
                return {};
            }
            default:
                return QStringLiteral("binary property list holds an object of unknown kind");
        }
    }

    const uchar* m_data;
    quint64 m_size;
    int m_offsetSize = 0, m_refSize = 0;
    quint64 m_count = 0, m_tableAt = 0;
    std::vector<State> m_state;
};

bool toVariant(plist_t node, QVariant* out, int depth, QString* error) {
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return false;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    free(key);
                    break;
                }
                QVariant child;
                bool ok = toVariant(value, &child, depth + 1, error);
                QString k = QString::fromUtf8(key ? key : "");
                free(key);
                if (!ok) {
                    free(it);
                    return false;
                }
                map.insert(k, child);
            }
            free(it);
            *out = map;
            return true;
        }
        case PLIST_ARRAY: {
            QVariantList list;
            uint32_t n = plist_array_get_size(node);
            list.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                QVariant child;
                if (!toVariant(plist_array_get_item(node, i), &child, depth + 1, error))
                    return false;
                list.append(child);
            }
            *out = list;
            return true;
        }
        case PLIST_STRING: {
            // With its length: the library's copying getter asserts on a string holding U+0000.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            if (!s || memchr(s, 0, length)) {
                setError(error, QStringLiteral("property list holds a NUL byte"));
                return false;
            }
            *out = QString::fromUtf8(s, static_cast<qsizetype>(length));
            return true;
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            *out = QString::fromUtf8(s ? s : "");
            free(s);
            return true;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            *out = b != 0;
            return true;
        }
        case PLIST_UINT: {
            // The library keeps integers as 64-bit patterns; negative values come back two's-complement.
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            *out = static_cast<qlonglong>(v);
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            *out = d;
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            *out = kPlistEpoch.addMSecs(qint64(sec) * 1000 + usec / 1000);
            return true;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            *out = QByteArray(d ? d : "", static_cast<qsizetype>(len));
            free(d);
            return true;
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            *out = static_cast<qlonglong>(v);
            return true;
        }
        default:
            setError(error, QStringLiteral("property list holds a value of unknown type"));
            return false;
    }
}

plist_t fromVariant(const QVariant& v, int depth, QString* error) {
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("value nested too deeply for a property list"));
        return nullptr;
    }
    switch (v.typeId()) {
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            const QVariantMap map = v.toMap();
            for (auto it = map.begin(); it != map.end(); ++it) {
                plist_t child = fromVariant(it.value(), depth + 1, error);
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
            }
            return dict;
        }
        case QMetaType::QVariantHash: {
            const QVariantHash hash = v.toHash();
            QVariantMap map;
            for (auto it = hash.begin(); it != hash.end(); ++it)
                map.insert(it.key(), it.value());
            return fromVariant(QVariant(map), depth, error);
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            plist_t array = plist_new_array();
            const QVariantList list = v.toList();
            for (const QVariant& item : list) {
                plist_t child = fromVariant(item, depth + 1, error);
                if (!child) {
                    plist_free(array);
                    return nullptr;
                }
                plist_array_append_item(array, child);
            }
            return array;
        }
        case QMetaType::QString:
            return plist_new_string(v.toString().toUtf8().constData());
        case QMetaType::Bool:
            return plist_new_bool(v.toBool() ? 1 : 0);
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return plist_new_uint(static_cast<uint64_t>(v.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
            return plist_new_uint(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(v.toDouble());
        case QMetaType::QDateTime: {
            qint64 ms = kPlistEpoch.msecsTo(v.toDateTime());
            qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
            qint64 usec = (ms - sec * 1000) * 1000;
            return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
        }
        case QMetaType::QByteArray: {
            const QByteArray data = v.toByteArray();
            return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
        }
        default:
            setError(error, QStringLiteral("a property list cannot hold a value of type %1")
                                .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "invalid")));
            return nullptr;
    }
}

}  // namespace

bool fromXml(const QByteArray& text, QVariant* out, QString* error) {
    if (text.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return false;
    }
    if (text.size() > kMaxFileSize) {
        setError(error, QStringLiteral("property list too large"));
        return false;
    }
    // libplist asserts (and aborts the process) on a NUL inside a string or key, in either form; XML allows
    // none, and a binary list with one is refused alike.
    if (text.startsWith("bplist")) {
        const QString why = BinaryCheck(text).run();
        if (!why.isEmpty()) {
            setError(error, why);
            return false;
        }
    } else if (text.contains('\0')) {
        setError(error, QStringLiteral("property list holds a NUL byte"));
        return false;
    }
    plist_t raw = nullptr;
    plist_from_memory(text.constData(), static_cast<uint32_t>(text.size()), &raw);
    Node root(raw);
    if (!root) {
        setError(error, QStringLiteral("not a well-formed property list"));
        return false;
    }
    QVariant value;
    if (!toVariant(raw, &value, 0, error))
        return false;
    *out = value;
    return true;
}

bool toXml(const QVariant& value, QByteArray* out, QString* error) {
    Node root(fromVariant(value, 0, error));
    if (!root)
        return false;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
    if (!xml) {
        setError(error, QStringLiteral("property list could not be written"));
        return false;
    }
    *out = QByteArray(xml, static_cast<qsizetype>(length));
    plist_to_xml_free(xml);
    return true;
}

bool readFile(const QString& path, QVariant* out, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.size() > kMaxFileSize) {
        setError(error, QStringLiteral("%1 is too large for a property list").arg(path));
        return false;
    }
    QString why;
    if (!fromXml(file.readAll(), out, &why)) {
        setError(error, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    return true;
}

bool saveFile(const QString& path, const QVariant& value, QString* error) {
    QByteArray xml;
    if (!toXml(value, &xml, error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.write(xml) != xml.size() || !file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

namespace {
template <class T>
std::optional<T> typed(const QVariantMap& dict, const QString& key, QMetaType::Type type) {
    auto it = dict.constFind(key);
    if (it == dict.constEnd() || it->typeId() != type)
        return std::nullopt;
    return it->value<T>();
}
}  // namespace

std::optional<QString> getString(const QVariantMap& d, const QString& k) {
    return typed<QString>(d, k, QMetaType::QString);
}
std::optional<qlonglong> getInteger(const QVariantMap& d, const QString& k) {
    return typed<qlonglong>(d, k, QMetaType::LongLong);
}
std::optional<double> getReal(const QVariantMap& d, const QString& k) {
    if (auto r = typed<double>(d, k, QMetaType::Double))
        return r;
    if (auto i = getInteger(d, k))
        return static_cast<double>(*i);
    return std::nullopt;
}
std::optional<bool> getBool(const QVariantMap& d, const QString& k) {
    return typed<bool>(d, k, QMetaType::Bool);
}
std::optional<QDateTime> getDate(const QVariantMap& d, const QString& k) {
    return typed<QDateTime>(d, k, QMetaType::QDateTime);
}
std::optional<QByteArray> getData(const QVariantMap& d, const QString& k) {
    return typed<QByteArray>(d, k, QMetaType::QByteArray);
}
std::optional<QVariantMap> getDict(const QVariantMap& d, const QString& k) {
    return typed<QVariantMap>(d, k, QMetaType::QVariantMap);
}
std::optional<QVariantList> getArray(const QVariantMap& d, const QString& k) {
    return typed<QVariantList>(d, k, QMetaType::QVariantList);
}

}  // namespace plist
