// XML property lists (settings.xml, profiles, layouts, redial list) as QVariant trees:
// dict -> QVariantMap, array -> QVariantList, string -> QString, integer -> qlonglong, real -> double,
// boolean -> bool, date -> QDateTime (UTC), data -> QByteArray.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace plist {

// Parses XML (or binary) property list text. On failure answers false and says why in `error`.
bool fromXml(const QByteArray& text, QVariant* out, QString* error = nullptr);

// Serialises a tree; fails on a value of a type a property list cannot hold, and on a tree whose text
// fromXml would refuse (too large, or a string of too many characters that XML escapes).
bool toXml(const QVariant& value, QByteArray* out, QString* error = nullptr);

bool readFile(const QString& path, QVariant* out, QString* error = nullptr);
// As readFile, but a dictionary at the root holds only its items under `keys`: the others are read, and
// refuse the file, as they would, but nothing is built for them (settings and profiles look up a few known
// keys in files that may hold thousands).
bool readFile(const QString& path, const QStringList& keys, QVariant* out, QString* error = nullptr);

// Writes through a temporary file and a rename: a failed save leaves the old file as it was.
bool saveFile(const QString& path, const QVariant& value, QString* error = nullptr);

// Typed getters: a missing key or a value of another type is absent.
std::optional<QString> getString(const QVariantMap& dict, const QString& key);
std::optional<qlonglong> getInteger(const QVariantMap& dict, const QString& key);
std::optional<double> getReal(const QVariantMap& dict, const QString& key);  // integers count as reals
std::optional<bool> getBool(const QVariantMap& dict, const QString& key);
std::optional<QDateTime> getDate(const QVariantMap& dict, const QString& key);
std::optional<QByteArray> getData(const QVariantMap& dict, const QString& key);
std::optional<QVariantMap> getDict(const QVariantMap& dict, const QString& key);
std::optional<QVariantList> getArray(const QVariantMap& dict, const QString& key);

}  // namespace plist
