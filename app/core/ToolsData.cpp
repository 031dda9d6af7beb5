/*
 * Reads typed values out of property-list maps, writes such maps to disk, and turns JSON text and
 * hexadecimal colours into Qt values. The four dictionary readers go through lookup(), which sorts
 * the stored QVariant into a Kind; the reader then converts by that kind or falls back to the
 * caller's default. Reals pass through intFromReal or floatFromReal when they are narrowed, so
 * that no out-of-range cast takes place.
 */
#include "app/core/ToolsData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/Tools.h"

namespace {

// The value at `key` when it is a string or a scalar; nullopt (logged when present) for anything else.
enum class Kind { Missing, String, Number, Bool, Other };

// An invalid QVariant is Missing, and a valid one of a type not listed, such as a list or a map,
// is Other. lookup() folds both into Missing for its callers.
Kind kindOf(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::QString:
            return Kind::String;
        case QMetaType::Bool:
            return Kind::Bool;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return Kind::Number;
        default:
            return v.isValid() ? Kind::Other : Kind::Missing;
    }
}

// `value` is written whenever the key exists, even when the answer is Missing, so callers must go
// by the returned kind. Other is never returned.
Kind lookup(const QVariantMap& dict, const QString& key, QVariant* value) {
    const auto it = dict.constFind(key);
    if (it == dict.constEnd()) {
        return Kind::Missing;
    }
    *value = it.value();
    const Kind k = kindOf(*value);
    // The key exists at this point, so an invalid value is logged as well; an absent key has
    // already returned without a log line.
    if (k == Kind::Other || k == Kind::Missing) {
        corelog::write(
            QStringLiteral("SYS: value of key [%1] has an unexpected type, default used").arg(key));
        return Kind::Missing;
    }
    return k;
}

// A real as an int: truncated toward zero and saturated; NaN is no number (converting it, or a value past
// the ends, would be undefined behaviour).
std::optional<int> intFromReal(double d) {
    if (std::isnan(d)) {
        return std::nullopt;
    }
    // Both limits are exact as doubles, so the cast at the end sees just the values between them:
    // -1.7 gives -1, and 3e9 stops here as 2147483647.
    if (d >= 2147483647.0) {
        return INT_MAX;
    }
    if (d <= -2147483648.0) {
        return INT_MIN;
    }
    return static_cast<int>(d);
}

// A double as a float, saturated at float's ends (past them the conversion is undefined behaviour); NaN
// is no number.
std::optional<float> floatFromReal(double d) {
    if (std::isnan(d)) {
        return std::nullopt;
    }
    constexpr double kMax = std::numeric_limits<float>::max();
    // 1e39 lies past float's largest value of about 3.4e38 and gives infinity; an infinite input
    // takes the same branch.
    if (d > kMax) {
        return std::numeric_limits<float>::infinity();
    }
    if (d < -kMax) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

}  // namespace

// Numbers and flags are not turned into text: they give the default and a log line. `def` is
// returned as it stands, so a null default stays null.
QString stringFromDictionary(const QVariantMap& dict, const QString& key, const QString& def) {
    QVariant v;
    const Kind k = lookup(dict, key, &v);
    if (k == Kind::String) {
        const QString s = v.toString();
        return s.isNull() ? tools::emptyString() : s;
    }
    if (k != Kind::Missing) {
        corelog::write(QStringLiteral("SYS: value of key [%1] is not a string, default used").arg(key));
    }
    return def;
}

// A string without leading digits reads as 0, not as the default; the default is for a missing
// key, an unusable type or NaN.
int intFromDictionary(const QVariantMap& dict, const QString& key, int def) {
    QVariant v;
    switch (lookup(dict, key, &v)) {
        case Kind::String:
            return tools::stringIntValue(v.toString());
        case Kind::Bool:
            return v.toBool() ? 1 : 0;
        case Kind::Number:
            if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
                if (const std::optional<int> i = intFromReal(v.toDouble())) {
                    return *i;
                }
                corelog::write(
                    QStringLiteral("SYS: value of key [%1] is not a number, default used").arg(key));
                return def;
            }
            // Unsigned 64-bit values are compared as unsigned, because 18446744073709551615 would
            // read as -1 through toLongLong().
            if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong) {
                return v.toULongLong() > INT_MAX ? INT_MAX : static_cast<int>(v.toULongLong());
            }
            // The remaining integer types fit in 64 signed bits, so an unsigned 4000000000 clamps
            // to 2147483647 instead of wrapping to a negative number.
            return static_cast<int>(std::clamp<qlonglong>(v.toLongLong(), INT_MIN, INT_MAX));
        default:
            return def;
    }
}

float floatFromDictionary(const QVariantMap& dict, const QString& key, float def) {
    QVariant v;
    switch (lookup(dict, key, &v)) {
        case Kind::String:
            return floatFromReal(tools::stringDoubleValue(v.toString())).value_or(def);
        case Kind::Bool:
            return v.toBool() ? 1.0f : 0.0f;
        case Kind::Number:
            if (const std::optional<float> f = floatFromReal(v.toDouble())) {
                return *f;
            }
            corelog::write(QStringLiteral("SYS: value of key [%1] is not a number, default used").arg(key));
            return def;
        default:
            return def;
    }
}

bool boolFromDictionary(const QVariantMap& dict, const QString& key, bool def) {
    QVariant v;
    switch (lookup(dict, key, &v)) {
        case Kind::String:
            return tools::stringBoolValue(v.toString());
        case Kind::Bool:
            return v.toBool();
        case Kind::Number:
            // Fractions count, so 0.4 is true here although intFromDictionary reads it as 0.
            return v.toDouble() != 0.0;
        default:
            return def;
    }
}

namespace tools {

// The caller learns just success or failure; the reason goes to the log with the path.
bool writeMutableDictionary(const QVariantMap& dict, const QString& path) {
    QString error;
    if (!plist::saveFile(path, QVariant(dict), &error)) {
        corelog::write(QStringLiteral("SYS: cannot write [%1]: %2").arg(path, error));
        return false;
    }
    return true;
}

QVariant dictionaryWithJSONString(const QString& s) {
    // Null and empty text give the invalid QVariant without a log line, unlike the failures
    // further down.
    if (!stringIsValid(s)) {
        return QVariant();
    }
    // UTF-8 needs at least one byte for each UTF-16 unit, so a text with more units than the limit
    // is refused before it is converted. The byte count is tested again below, since non-ASCII
    // text can grow to three times its length.
    const QByteArray utf8 = s.size() <= kMaxJsonBytes ? s.toUtf8() : QByteArray();
    if (utf8.isEmpty() || utf8.size() > kMaxJsonBytes) {
        corelog::write(
            QStringLiteral("Error parsing JSON: a text of %1 characters is too long").arg(s.size()));
        return QVariant();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull()) {
        corelog::write(QStringLiteral("Error parsing JSON: %1").arg(error.errorString()));
        return QVariant();
    }
    if (doc.isObject()) {
        return doc.object().toVariantMap();
    }
    if (doc.isArray()) {
        return doc.array().toVariantList();
    }
    corelog::write(QStringLiteral("Error parsing JSON: top level is neither an object nor an array"));
    return QVariant();
}

QColor colorFromHex(const QString& s, double alpha) {
    if (s.isNull()) {
        return QColor();
    }
    QString t = s.trimmed().toUpper();
    if (t.size() < 6) {
        return QColor();
    }
    // Upper-casing lets one test match both 0x and 0X. "0x25a0" passes the length test above with
    // its six characters and is refused below, once four are left.
    if (t.startsWith(QStringLiteral("0X"))) {
        t.remove(0, 2);
    }
    if (t.size() != 6) {
        return QColor();
    }
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // "25A0DA" gives 37, 160 and 218.
        parts[i] = t.mid(i * 2, 2).toInt(&ok, 16);
        // A pair that is not hexadecimal gives no colour; "+F" and the like are refused as well.
        if (!ok || !t.at(i * 2).isLetterOrNumber() || !t.at(i * 2 + 1).isLetterOrNumber()) {
            return QColor();
        }
    }
    // `alpha` runs from 0 to 1, not to 255; QColor answers an invalid colour for a value outside
    // that range.
    return QColor::fromRgbF(parts[0] / 255.0f, parts[1] / 255.0f, parts[2] / 255.0f,
                            static_cast<float>(alpha));
}

const std::map<qint64, QString>& getOverrideTimeMap() {
    // C++ makes this first-call initialisation thread-safe and the map is const, so threads can
    // share the returned reference. The map orders by key, which puts the entry for -1 first.
    static const std::map<qint64, QString> map = {
        {-1, QStringLiteral("Never")},
        {15, QStringLiteral("15 min")},
        {30, QStringLiteral(".override_profile_30min")},
        {60, QStringLiteral(".override_profile_1hour")},
        {120, QStringLiteral(".override_profile_2hours")},
        {720, QStringLiteral(".override_profile_12hours")},
        {1440, QStringLiteral(".override_profile_1day")},
        {2880, QStringLiteral(".override_profile_2days")},
        {10080, QStringLiteral(".override_profile_1week")},
    };
    return map;
}

}  // namespace tools
