/*
 * Converts property lists between bytes, files and QVariant trees. Reading from memory or a file
 * ends in fromText(), which checks the size and then sends text starting with "bplist" to the
 * binary reader and the rest to the XML reader. Writing goes through toXml(), which reads its own
 * result back before handing it out, and saveFile() puts that on disk. libplist serves the dates
 * of binary lists and the functions in `reference`, which convert whole trees with toVariant() and
 * fromVariant(). Failures return false with a text, and the getters at the end return nothing for
 * a missing key or another type.
 */
#include "app/core/PList.h"
#include "app/core/InputCaps.h"

#include "app/core/PListBinary.h"
#include "app/core/PListCheck.h"
#include "app/core/PListReference.h"
#include "app/core/PListWrite.h"
#include "app/core/PListXml.h"

#include <plist/plist.h>

#include <QFile>
#include <QSaveFile>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace plist {
namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime kPlistEpoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
// Our lists are a few KiB; a plain XML list this large costs about five times its size while it is read (its
// text as UTF-16, the XML reader's copy, the tree's strings).
constexpr qint64 kMaxFileSize = caps::kPropertyList;
using check::kMaxDepth;

// plist_t is a plain void pointer, hence unique_ptr<void>. plist_free() releases a node with all
// its children, so only a root may be held in a Node; wrapping a child would free it twice.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Callers may pass a null `error` when they do not want the text.
void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// The library hands dates over as 32-bit seconds from its epoch (1932-12-13 to 2069-01-19), the fraction
// of a negative value with the wrong sign; it keeps them as doubles. So a date goes in and, where the
// 32-bit form cannot say, comes out as the 8-byte double of a one-object binary list.
constexpr int kMinYear = 1, kMaxYear = 9999;  // what the XML form writes and reads back

// Builds a 50-byte binary list holding one date and lets the library parse it, so the full double
// gets in. The caller owns the node, which is null if the library refuses the bytes.
plist_t dateNode(double seconds) {
    quint64 bits = 0;
    memcpy(&bits, &seconds, sizeof bits);
    QByteArray bin("bplist00\x33");
    // Most significant byte first, as binary lists are big-endian whatever the machine is.
    for (int i = 7; i >= 0; --i)
        bin += char(bits >> (8 * i));
    bin += '\x08';  // the offset table: the one object at 8
    // The 32-byte trailer: six zero bytes, offset size 1, reference size 1, then three 8-byte
    // numbers: one object, root index 0, and the offset table at 0x11, which is 17 (8 header
    // bytes, 1 marker, 8 for the double). The zero runs are built by length because a C string
    // literal would end at its first NUL.
    bin += QByteArray(6, '\0') + "\x01\x01" + QByteArray(7, '\0') + '\x01' + QByteArray(8, '\0') +
           QByteArray(7, '\0') + '\x11';
    plist_t node = nullptr;
    plist_from_bin(bin.constData(), uint32_t(bin.size()), &node);
    return node;
}

// Null for an invalid date or a year outside 1 to 9999; fromVariant() turns that into an error
// text.
plist_t newDate(const QDateTime& date) {
    if (!date.isValid() || date.date().year() < kMinYear || date.date().year() > kMaxYear)
        return nullptr;
    // Milliseconds survive as the fraction: 1500 ms after the epoch becomes 1.5.
    return dateNode(double(kPlistEpoch.msecsTo(date)) / 1000);
}

// Takes the library's seconds and microseconds where they are unambiguous, and otherwise reads the
// double out of the node's binary form. Returns nothing if that form is not as expected or
// xml::dateFromSeconds() rejects the value.
std::optional<QDateTime> readDate(plist_t node) {
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    // Whole seconds are cut toward zero and the fraction given as a magnitude: the sign is that of the
    // seconds, unknown when they are 0; past the 32-bit range the seconds are the lowest int32.
    if (sec != 0 && sec != INT32_MIN && sec != INT32_MAX) {
        // Microseconds are rounded to the nearest millisecond and given the sign of the seconds:
        // -1.5 s arrives as -1 and 500000, which makes -1000 - 500 = -1500 ms.
        const qint64 ms = qint64(sec) * 1000 + (sec < 0 ? -1 : 1) * ((usec + 500) / 1000);
        return kPlistEpoch.addMSecs(ms);
    }
    // Zero in both is the epoch itself. Zero seconds with a fraction goes on to the binary form,
    // since 0.25 and -0.25 would look the same here.
    if (sec == 0 && usec == 0)
        return kPlistEpoch;
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    // Frees the library's buffer on each return below; free() is fine with the null left by a
    // failed call.
    std::unique_ptr<char, decltype(&free)> keep(bin, &free);
    // "bplist00", then the date object: 0x33 and a big-endian double.
    if (!bin || length < 17 || uchar(bin[8]) != 0x33)
        return std::nullopt;
    // Reassembles the big-endian bytes into the bit pattern, the reverse of the loop in
    // dateNode().
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | uchar(bin[9 + i]);
    double seconds = 0;
    memcpy(&seconds, &bits, sizeof seconds);
    return xml::dateFromSeconds(seconds);
}

// Copies a library tree into Qt values, one recursion per level. The nodes stay the caller's, and
// *out is set only on success, so a failure deep in the tree leaves it as it was.
bool toVariant(plist_t node, QVariant* out, int depth, QString* error) {
    // The root has depth 0, so a value exactly kMaxDepth levels below it is still accepted. The
    // limit bounds the recursion and thus the stack.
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
                // A null value marks the end of the dictionary. The key is an allocated copy that
                // has to be freed on each path, here and after the conversion below.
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
                // QVariantMap sorts by key, so the file's order is lost, and if a key occurs twice
                // the later value replaces the earlier.
                map.insert(k, child);
            }
            free(it);
            *out = map;
            return true;
        }
        case PLIST_ARRAY: {
            // By iteration: the library finds an item by index by walking from the first.
            QVariantList list;
            list.reserve(plist_array_get_size(node));
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            // Owns the iterator, so the early return on a failed item frees it as well.
            std::unique_ptr<void, decltype(&free)> iter(it, &free);
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, it, &item);
                if (!item)
                    break;
                QVariant child;
                if (!toVariant(item, &child, depth + 1, error))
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
            // The cast restores the sign: the pattern with all 64 bits set becomes -1. An unsigned
            // value of 2^63 or more therefore also reads as negative.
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
            const std::optional<QDateTime> date = readDate(node);
            if (!date) {
                setError(error, QStringLiteral("property list holds a date out of range"));
                return false;
            }
            *out = *date;
            return true;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            // A null pointer from the library becomes an empty array that is not null.
            plist_get_data_val(node, &d, &len);
            *out = QByteArray(d ? d : "", static_cast<qsizetype>(len));
            free(d);
            return true;
        }
        // A UID turns into an ordinary integer, so writing the value again gives an integer and
        // not a UID.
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

// Builds a library tree from Qt values; the caller owns the result. When a nested value cannot be
// converted, each level frees its own container and returns null, so no partial tree gets out.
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
                    // Frees the children already added too, as the dictionary owns them; the
                    // failed child returned no node.
                    plist_free(dict);
                    return nullptr;
                }
                // Passes ownership of the child to the dictionary, so it must not be freed
                // separately.
                plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
            }
            return dict;
        }
        // Goes through a map so that the keys come out sorted instead of in the hash's arbitrary
        // order. The depth is not raised, because this is the same level of nesting.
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
            // A negative value is stored as its two's-complement pattern, which toVariant() casts
            // back: -1 goes in as 2^64 - 1 and is read as -1.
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
            plist_t date = newDate(v.toDateTime());
            if (!date)
                setError(error, QStringLiteral("date %1 is out of range for a property list")
                                    .arg(v.toDateTime().toString(Qt::ISODateWithMs)));
            return date;
        }
        case QMetaType::QByteArray: {
            const QByteArray data = v.toByteArray();
            return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
        }
        default:
            // An invalid QVariant has no type name and lands here too, so a single empty value in
            // a map or list makes the whole conversion fail.
            setError(error, QStringLiteral("a property list cannot hold a value of type %1")
                                .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "invalid")));
            return nullptr;
    }
}

}  // namespace

namespace {

// fromXml(), keeping of a dictionary at the root only the items under `keys` when given.
bool fromText(const QByteArray& text, QVariant* out, QString* error, const QStringList* keys) {
    if (text.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return false;
    }
    if (text.size() > kMaxFileSize) {
        setError(error, QStringLiteral("property list too large"));
        return false;
    }
    // XML allows no NUL; libplist asserts (and aborts the process) on one inside a binary string or key.
    if (!text.startsWith("bplist")) {
        if (text.contains('\0')) {
            setError(error, QStringLiteral("property list holds a NUL byte"));
            return false;
        }
        // The XML reader gets `keys` and does the selection itself; the binary branch selects
        // after reading.
        return xml::read(text, out, error, keys);
    }
    // An empty text means the check found nothing against the list. It runs first so that a
    // refused list never gets to the reader.
    if (const QString why = check::binary(text); !why.isEmpty()) {
        setError(error, why);
        return false;
    }
    // Read by our own reader: libplist's hashed every dictionary key. A date still goes through the library
    // alone, so that it reads as it always did.
    const bool read = binary::read(
        text,
        [](double seconds) -> std::optional<QVariant> {
            // The node lives only for this call; readDate() returns a value of its own. No result,
            // from the library or from the range check, means the date cannot be read.
            Node node(dateNode(seconds));
            if (!node)
                return std::nullopt;
            const std::optional<QDateTime> date = readDate(static_cast<plist_t>(node.get()));
            return date ? std::optional<QVariant>(*date) : std::nullopt;
        },
        out, error);
    // Keys that are absent are simply left out, and a root that is not a dictionary is kept whole.
    // A null `keys` keeps everything, while an empty list gives an empty map.
    if (read && keys && out->typeId() == QMetaType::QVariantMap) {
        QVariantMap kept;
        const QVariantMap all = out->toMap();
        for (const QString& key : *keys)
            if (const auto it = all.constFind(key); it != all.constEnd())
                kept.insert(key, *it);
        *out = kept;
    }
    return read;
}

// Adds the path to each error, so that the text makes sense to a caller that handles several
// files. The size limit is passed to the file reader, which reports an oversized file by its own
// status.
bool readText(const QString& path, QVariant* out, QString* error, const QStringList* keys) {
    const caps::ReadResult file = caps::readFile(path, kMaxFileSize);
    if (file.status == caps::ReadResult::Status::TooLarge) {
        setError(error, QStringLiteral("%1 is too large for a property list").arg(path));
        return false;
    }
    if (!file.ok()) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.error));
        return false;
    }
    // Collected in a local string because the path has to be put in front of it.
    QString why;
    if (!fromText(file.data, out, &why, keys)) {
        setError(error, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    return true;
}

}  // namespace

// Accepts binary lists as well as XML, since fromText() chooses by the first bytes.
bool fromXml(const QByteArray& text, QVariant* out, QString* error) {
    return fromText(text, out, error, nullptr);
}

// The text is built in a local and handed over last, so *out keeps its old value on failure.
bool toXml(const QVariant& value, QByteArray* out, QString* error) {
    QByteArray text;
    if (!writer::toXml(value, &text, error))
        return false;
    // Never write what would not read back: the file would be set aside at the next start.
    QVariant back;
    // Stays empty when all is well; either the size test or the message of the trial read fills
    // it.
    QString why;
    if (text.size() > kMaxFileSize)
        why = QStringLiteral("property list too large");
    else
        xml::read(text, &back, &why);
    if (!why.isEmpty()) {
        setError(error, QStringLiteral("property list would not read back: %1").arg(why));
        return false;
    }
    *out = text;
    return true;
}

bool readFile(const QString& path, QVariant* out, QString* error) {
    return readText(path, out, error, nullptr);
}

// Reads like the overload above but keeps only the items under `keys` of a dictionary at the root.
bool readFile(const QString& path, const QStringList& keys, QVariant* out, QString* error) {
    return readText(path, out, error, &keys);
}

bool saveFile(const QString& path, const QVariant& value, QString* error) {
    QByteArray xml;
    // Converted before the file is opened, so a value that cannot be written leaves the disk
    // untouched.
    if (!toXml(value, &xml, error))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves the earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    // A short write skips commit(). The error text is taken before cancelWriting() discards the
    // temporary file.
    if (file.write(xml) != xml.size() || !file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

namespace reference {

bool fromLibrary(const QByteArray& text, QVariant* out, QString* error) {
    plist_t raw = nullptr;
    plist_from_memory(text.constData(), static_cast<uint32_t>(text.size()), &raw);
    // Takes ownership at once, so the tree is freed after toVariant() has copied it, whether or
    // not that succeeds.
    Node root(raw);
    if (!root) {
        setError(error, QStringLiteral("refused by the library"));
        return false;
    }
    return toVariant(raw, out, 0, error);
}

// Goes from fromVariant() to the library's own XML writer. If the value cannot be converted,
// fromVariant() has already set the error.
bool toLibraryXml(const QVariant& value, QByteArray* out, QString* error) {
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
    // The buffer belongs to the library and is released by its own function, after the bytes have
    // been copied.
    plist_to_xml_free(xml);
    return true;
}

// Like fromLibrary(), but calls the binary parser directly, so XML text is refused.
bool fromLibraryBinary(const QByteArray& text, QVariant* out, QString* error) {
    plist_t raw = nullptr;
    plist_from_bin(text.constData(), static_cast<uint32_t>(text.size()), &raw);
    Node root(raw);
    if (!root) {
        setError(error, QStringLiteral("refused by the library"));
        return false;
    }
    return toVariant(raw, out, 0, error);
}

}  // namespace reference

namespace {
// Demands the exact stored type and converts nothing: the integer 1 is not a bool, and the string
// "5" is not an integer. A missing key and a wrong type give the same empty result.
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
// Matches only the 64-bit type that toVariant() produces; a map filled in code with a plain int
// gives nothing.
std::optional<qlonglong> getInteger(const QVariantMap& d, const QString& k) {
    return typed<qlonglong>(d, k, QMetaType::LongLong);
}
// A whole number may be stored as an integer, so 3 is returned as 3.0. Integers beyond 2^53 can
// lose their lowest digits in the double.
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
// A QStringList has a type of its own and gives nothing here, although fromVariant() writes both
// kinds as an array.
std::optional<QVariantList> getArray(const QVariantMap& d, const QString& k) {
    return typed<QVariantList>(d, k, QMetaType::QVariantList);
}

}  // namespace plist
