// Data tools: typed reads from property-list dictionaries, JSON, dictionary files, colours from hexadecimal
// text and the table of forwarding-profile override durations.
#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <map>

// Typed reads. A missing key gives the default. A string under a number or flag key reads the way a string's
// integer, float or boolean value does. A value of any other type is treated as missing (and logged once per
// read), so a hand-edited or damaged file never takes the program down.
QString stringFromDictionary(const QVariantMap& dict, const QString& key, const QString& def);
int intFromDictionary(const QVariantMap& dict, const QString& key, int def);
float floatFromDictionary(const QVariantMap& dict, const QString& key, float def);
bool boolFromDictionary(const QVariantMap& dict, const QString& key, bool def);

namespace tools {

// Writes the dictionary as an XML property list; answers whether it was written. The write goes through a
// temporary file, so a failure leaves the old file intact.
bool writeMutableDictionary(const QVariantMap& dict, const QString& path);

// The longest JSON text read: the PBX's web-meeting parameters are a few hundred bytes.
inline constexpr qsizetype kMaxJsonBytes = qsizetype{1} << 20;

// The JSON object (QVariantMap) or array (QVariantList) of the text; an invalid QVariant for a text that is
// not valid, longer than kMaxJsonBytes in UTF-8 or does not parse (logged as "Error parsing JSON: ...").
QVariant dictionaryWithJSONString(const QString& s);

// "25A0DA" or "0x25a0da" (white space around allowed) as a colour with the alpha; an invalid QColor
// otherwise.
QColor colorFromHex(const QString& s, double alpha);

// Minutes to label, ordered by minutes; built once, the same map on every call. Dotted labels are translation
// keys.
const std::map<qint64, QString>& getOverrideTimeMap();

}  // namespace tools
