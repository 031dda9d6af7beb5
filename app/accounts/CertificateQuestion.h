// The questions before something from the network becomes trusted: a certificate (subject, issuer, validity,
// SHA-256 fingerprint, whether it replaces one of the same name) and an account that a host on the office
// network offers. Both default to the answer that changes nothing. Main thread only.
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

// "Install this account?" with the host and the link that offered it; Yes and No, No the default (any host
// on the network can answer discovery). A new box (not shown), owned by parent or by the caller.
QMessageBox* discoveredProfileQuestion(const QString& server, const QString& url,
                                       const std::function<QString(const QString&)>& translate,
                                       QWidget* parent = nullptr);

// True only when the box was answered with its trust button.
bool isTrustAnswer(const QMessageBox* box);
