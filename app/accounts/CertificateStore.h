// The certificate store "certdb.db": the accepted certificate files of the Certificates folder (and an
// optional default certificate shipped with the application) concatenated into one PEM file that the
// engine and the provisioning downloads use as extra authorities. Main thread only.
#pragma once

#include "app/core/InputCaps.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <optional>

namespace certstore {

// The largest certificate file read.
inline constexpr qint64 kMaxFileBytes = caps::kCertificateFile;

// One PEM certificate of at most kMaxFileBytes: exact begin line + LF, Base64 body, LF + exact end line + LF,
// and a body the X.509 parser reads. Logs why a file is refused.
bool checkCertificate(const QString& path);

// Deletes and rebuilds certdb.db in the folder; answers its path, or empty when the folder is missing or
// nothing was accepted (then no store exists).
QString buildCertificatesDatabase(const QString& folder, const QString& defaultCertificate);

// The certificates of a built store; empty when there is none.
QList<QSslCertificate> loadDatabase(const QString& path);

// A certificate file offered for trust, as read once: what the user is shown is what gets installed.
struct Offer {
    QString fileName;  // its name in the folder
    QByteArray pem;    // the file's bytes
    QSslCertificate certificate;
    bool replaces = false;  // a certificate of the same name is installed
};

// The offer of a certificate file as `read` (caps::readFile with kMaxFileBytes, done off the window's
// thread), by checkCertificate's rules; empty when it is refused (logged) or the folder is missing.
std::optional<Offer> offerOf(const QString& path, const caps::ReadResult& read, const QString& folder);

// Writes the offer's bytes into the folder under its name, replacing one of the same name.
bool install(const Offer& offer, const QString& folder);

// The SHA-256 digest of the certificate's DER form, "AB:CD:...".
QString sha256Fingerprint(const QSslCertificate& certificate);

}  // namespace certstore
