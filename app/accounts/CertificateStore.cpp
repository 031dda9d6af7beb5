#include "app/accounts/CertificateStore.h"

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace certstore {
namespace {

const QByteArray kBegin = "-----BEGIN CERTIFICATE-----\n";
const QByteArray kEnd = "\n-----END CERTIFICATE-----\n";

// Whether the file as read is one certificate by checkCertificate's rules; logs why not.
bool accepted(const QString& path, const caps::ReadResult& read) {
    if (read.status == caps::ReadResult::Status::TooLarge) {
        corelog::write(QStringLiteral("CRT: Error, certificate [%1] is larger than %2 bytes")
                           .arg(path)
                           .arg(kMaxFileBytes));
        return false;
    }
    if (!read.ok()) {
        corelog::write(
            QStringLiteral("CRT: Error, certificate [%1] cannot be accessed: %2").arg(path, read.error));
        return false;
    }
    const QByteArray& text = read.data;
    if (!text.startsWith(kBegin)) {
        corelog::write(QStringLiteral("CRT: Error, certificate [%1] has invalid prefix").arg(path));
        return false;
    }
    if (!text.endsWith(kEnd) || text.size() < kBegin.size() + kEnd.size()) {
        corelog::write(QStringLiteral("CRT: Error, certificate [%1] has invalid suffix").arg(path));
        return false;
    }
    QByteArray body = text.mid(kBegin.size(), text.size() - kBegin.size() - kEnd.size());
    QByteArray alphabet;
    for (char c : body)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            alphabet += c;
    const auto decoded = QByteArray::fromBase64Encoding(alphabet, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        corelog::write(QStringLiteral("CRT: Error, certificate [%1] is not base64 encoded").arg(path));
        return false;
    }
    // A file the parser cannot read would stop the engine's reading of the whole store: refused.
    if (QSslCertificate(decoded.decoded, QSsl::Der).isNull()) {
        corelog::write(
            QStringLiteral("CRT: Error, certificate [%1] is not a readable certificate").arg(path));
        return false;
    }
    corelog::write(QStringLiteral("CRT: certificate [%1] passed MAC test").arg(path));
    return true;
}

bool readAccepted(const QString& path, QByteArray* out) {
    // One certificate is a few kilobytes: a file of any other size is never read whole.
    caps::ReadResult read = caps::readFile(path, kMaxFileBytes);
    if (!accepted(path, read))
        return false;
    *out = std::move(read.data);
    return true;
}

}  // namespace

bool checkCertificate(const QString& path) {
    QByteArray ignored;
    return readAccepted(path, &ignored);
}

QString buildCertificatesDatabase(const QString& folder, const QString& defaultCertificate) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    const QString store = QDir(folder).filePath(QStringLiteral("certdb.db"));
    QFile::remove(store);
    QByteArray all, one;
    if (!defaultCertificate.isEmpty() && QFile::exists(defaultCertificate) &&
        readAccepted(defaultCertificate, &one))
        all += one;
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.crt"), QStringLiteral("*.cer")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& f : files)
        if (readAccepted(f, &one))
            all += one;
    if (all.isEmpty())
        return QString();
    QSaveFile out(store);
    if (!out.open(QIODevice::WriteOnly) || out.write(all) != all.size() || !out.commit()) {
        corelog::write(QStringLiteral("CRT: Error, cannot write [%1]").arg(store));
        return QString();
    }
    return store;
}

QList<QSslCertificate> loadDatabase(const QString& path) {
    if (path.isEmpty())
        return {};
    return QSslCertificate::fromPath(path, QSsl::Pem);
}

std::optional<Offer> offerOf(const QString& path, const caps::ReadResult& read, const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || !accepted(path, read))
        return std::nullopt;
    Offer offer;
    offer.pem = read.data;
    offer.certificate = QSslCertificate(offer.pem, QSsl::Pem);
    offer.fileName = QFileInfo(path).fileName();
    offer.replaces = QFileInfo::exists(QDir(folder).filePath(offer.fileName));
    return offer;
}

bool install(const Offer& offer, const QString& folder) {
    if (offer.fileName.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    QSaveFile out(QDir(folder).filePath(offer.fileName));
    if (!out.open(QIODevice::WriteOnly) || out.write(offer.pem) != offer.pem.size() || !out.commit()) {
        corelog::write(QStringLiteral("CRT: Error, cannot write [%1]").arg(out.fileName()));
        return false;
    }
    return true;
}

QString sha256Fingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

}  // namespace certstore
