/*
 * Turns a property-list file into a QVariantMap and back; a failed read leaves `*out` as it was.
 */
#include "app/accounts/ProfileFile.h"

#include "app/core/PList.h"

#include <QSaveFile>

namespace profilefile {

bool read(const QString& path, QVariantMap* out) {
    QVariant v;
    if (path.isEmpty() || !plist::readFile(path, &v) || v.typeId() != QMetaType::QVariantMap)
        return false;
    *out = v.toMap();
    return true;
}

bool read(const QString& path, const QStringList& keys, QVariantMap* out) {
    QVariant v;
    if (path.isEmpty() || !plist::readFile(path, keys, &v) || v.typeId() != QMetaType::QVariantMap)
        return false;
    *out = v.toMap();
    return true;
}

bool write(const QString& path, const QVariantMap& dict, QString* error) {
    QByteArray xml;
    if (!plist::toXml(dict, &xml, error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Set before the first byte is written, so the temporary file never holds the contents under
    // wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The old file stays whole until commit() renames the new one over it; a short write is
    // cancelled instead.
    if (file.write(xml) != xml.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace profilefile
