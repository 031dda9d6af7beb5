// The question before a certificate becomes trusted: what it is (subject, issuer, validity, SHA-256
// fingerprint, whether it replaces one of the same name), with "Cancel" the default answer. Main thread only.
#pragma once

#include "app/accounts/CertificateStore.h"

#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

// Who the certificate names as subject and issuer, one line each, then "SHA-256:" and the fingerprint on two
// lines of 16 bytes, as the user reads them: every character the names hold stays on its own line.
QStringList certificateIdentity(const QSslCertificate& cert,
                                const std::function<QString(const QString&)>& translate);

// A new box (not shown), owned by parent or by the caller.
QMessageBox* certificateQuestion(const certstore::Offer& offer,
                                 const std::function<QString(const QString&)>& translate,
                                 QWidget* parent = nullptr);

// True only when the box was answered with its trust button.
bool isTrustAnswer(const QMessageBox* box);
