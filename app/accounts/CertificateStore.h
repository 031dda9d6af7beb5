// The certificate store "certdb.db": the accepted certificate files of the Certificates folder (and an
// optional default certificate shipped with the application) concatenated into one PEM file that the
// engine and the provisioning downloads use as extra authorities. Main thread only.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace certstore {

// One PEM certificate: exact begin line + LF, Base64 body, LF + exact end line + LF, and a body the
// X.509 parser reads. Logs why a file is refused.
bool checkCertificate(const QString& path);

// Deletes and rebuilds certdb.db in the folder; answers its path, or empty when the folder is missing or
// nothing was accepted (then no store exists).
QString buildCertificatesDatabase(const QString& folder, const QString& defaultCertificate);

// The certificates of a built store; empty when there is none.
QList<QSslCertificate> loadDatabase(const QString& path);

// Copies a certificate file into the folder, replacing one of the same name. False when either is missing.
bool importCertificate(const QString& path, const QString& folder);

}  // namespace certstore
