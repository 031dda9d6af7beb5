#include "app/core/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

bool makePrivateDir(const QString& path, QString* error) {
    QDir dir;
    if (!dir.mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(path);
        return false;
    }
    if (!QFile::setPermissions(path, kPrivate)) {
        if (error)
            *error = QStringLiteral("cannot make folder %1 private").arg(path);
        return false;
    }
    return true;
}

}  // namespace

QStringList DataFolder::subfolders() {
    return {kProfiles, kUpdates, kRecordings, kLogs, kCertificates};
}

QString DataFolder::root() {
    QString explicitDir = qEnvironmentVariable("QORPHONE_DATA_DIR");
    if (!explicitDir.isEmpty())
        return QDir::cleanPath(explicitDir);
    QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg))
        xdg = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(xdg + QStringLiteral("/QorPhone"));
}

bool DataFolder::ensure(QString* error) {
    const QString base = root();
    if (!makePrivateDir(base, error))
        return false;
    for (const QString& sub : subfolders()) {
        if (!makePrivateDir(base + '/' + sub, error))
            return false;
    }
    return true;
}

std::optional<QString> DataFolder::childPath(const QString& folder, const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains('/') ||
        name.contains('\\') || name.contains(QChar(0))) {
        return std::nullopt;
    }
    return QDir::cleanPath(folder) + '/' + name;
}
