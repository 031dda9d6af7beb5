// What the API client asks of the accounts manager: the active account, its certificate store, and the marks
// the account list shows after a refused login. Implemented by the accounts subsystem; tests use a fake.
//
// Main thread only.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

struct QKIdleSettings {
    bool use = false;
    int profileType = 2;  // FwProfileType 1..5
    int timeoutMinutes = 5;
};

class QKAccounts {
public:
    virtual ~QKAccounts() = default;

    static QKAccounts& instance();
    static void setInstance(QKAccounts* accounts);  // nullptr restores the defaults

    virtual QString activeAccountKey() const { return {}; }
    virtual bool currentAccountChanged() const { return false; }
    virtual void clearCurrentAccountChanged() {}
    virtual void loadSwitchboardBridges() {}

    virtual void onAccountInvalidUser(const QString& accountKey) { (void)accountKey; }
    virtual void onAccountInvalidPass(const QString& accountKey) { (void)accountKey; }
    virtual void onAccountInvalidPBX(const QString& accountKey) { (void)accountKey; }
    // The PBX's TLS certificate is not trusted for this account (it needs the user's certificate or trust);
    // `presented` is the certificate the PBX showed, null when the handshake ended before one came.
    virtual void onAccountUntrusted(const QString& accountKey, const QSslCertificate& presented) {
        (void)accountKey;
        (void)presented;
    }

    // Certificates the user imported for this account; trusted besides the system's CAs.
    virtual QList<QSslCertificate> caCertificates(const QString& accountKey) const {
        (void)accountKey;
        return {};
    }

    // The account's idle switch ("account.useidle", "account.idleprofile", "account.idletimeout"). False when
    // the account has no profile; the setter answers whether the profile was saved.
    virtual bool idleSettings(const QString& accountKey, QKIdleSettings& out) const {
        (void)accountKey;
        (void)out;
        return false;
    }
    virtual bool setIdleSettings(const QString& accountKey, const QKIdleSettings& settings) {
        (void)accountKey;
        (void)settings;
        return false;
    }
};
