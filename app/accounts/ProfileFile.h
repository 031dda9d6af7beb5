// Reading and writing one profile file: a property-list dictionary, written through a temporary file and a
// rename with mode 0600 (it may hold passwords when no keyring answers). Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace profilefile {

// False when the file is missing or is not a property-list dictionary.
bool read(const QString& path, QVariantMap* out);
// As read(), keeping only the items under `keys`.
bool read(const QString& path, const QStringList& keys, QVariantMap* out);
bool write(const QString& path, const QVariantMap& dict, QString* error);

}  // namespace profilefile
