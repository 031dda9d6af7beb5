/*
 * Computes the upper-case MD5 digests and decides from the version a PBX reports whether this
 * client can work with it.
 */
#include "app/kelvo/QKLoginRules.h"

#include <QCryptographicHash>

#include "app/core/Tools.h"

namespace kelvo {

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString md5(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    // With a NUL inside, "ab\0cd" gives the same digest as "ab".
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0) {
        utf8.truncate(nul);
    }
    return md5(utf8);
}

VersionCheck checkServerVersion(const QString& serverVersion) {
    const QString client = QString::fromLatin1(kProtocolVersion);
    QString server = serverVersion.isNull() ? QString(QLatin1String("")) : serverVersion;
    VersionCheck check;
    // Compared before the replacement below, so this flag rests on the version as reported, while
    // `supported` sees "1.10" in place of "1.9".
    check.protocol110 = tools::stringCompareVersions(server, client) >= 0;
    if (server == QLatin1String("1.9")) {
        server = client;
    }
    check.supported = tools::stringCompareVersions(client, server) <= 0;
    return check;
}

bool saysClientNotSupported(const QString& validationMessage) {
    return validationMessage.contains(QLatin1String("version of client is not supported"),
                                      Qt::CaseInsensitive);
}

}  // namespace kelvo
