// The accounts manager as the API client sees it (QKAccounts): the active account's key, the marks of a
// refused login, the account's own certificate authorities and its idle switch. Installed with
// QKAccounts::setInstance by AppServices. Main thread only.
#pragma once

#include "app/kelvo/QKAccounts.h"

class SIPAccountsManager;

class ApiAccounts : public QKAccounts {
public:
    explicit ApiAccounts(SIPAccountsManager& accounts) : m_accounts(accounts) {}

    QString activeAccountKey() const override;
    bool currentAccountChanged() const override;
    void clearCurrentAccountChanged() override;
    void onAccountInvalidUser(const QString& accountKey) override;
    void onAccountInvalidPass(const QString& accountKey) override;
    void onAccountInvalidPBX(const QString& accountKey) override;
    void onAccountUntrusted(const QString& accountKey, const QSslCertificate& presented) override;
    QList<QSslCertificate> caCertificates(const QString& accountKey) const override;
    bool idleSettings(const QString& accountKey, QKIdleSettings& out) const override;
    bool setIdleSettings(const QString& accountKey, const QKIdleSettings& settings) override;

private:
    SIPAccountsManager& m_accounts;
};
