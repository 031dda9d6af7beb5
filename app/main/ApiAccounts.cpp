/*
 * Forwards account queries, change marks and login refusals to the accounts manager it holds by
 * reference, and copies idle settings between a profile and the API's own structure. No account
 * state is kept here, so an answer reflects the manager at the moment of the call.
 */
#include "app/main/ApiAccounts.h"

#include "app/accounts/SIPAccountsManager.h"

QString ApiAccounts::activeAccountKey() const {
    return m_accounts.getCurrentAccountKey();
}

bool ApiAccounts::currentAccountChanged() const {
    return m_accounts.hasCurrentAccountChanged();
}

void ApiAccounts::clearCurrentAccountChanged() {
    m_accounts.clearCurrentAccountChanged();
}

void ApiAccounts::onAccountInvalidUser(const QString& accountKey) {
    m_accounts.onAccountInvalidUser(accountKey);
}

void ApiAccounts::onAccountInvalidPass(const QString& accountKey) {
    m_accounts.onAccountInvalidPass(accountKey);
}

void ApiAccounts::onAccountInvalidPBX(const QString& accountKey) {
    m_accounts.onAccountInvalidPBX(accountKey);
}

void ApiAccounts::onAccountUntrusted(const QString& accountKey, const QSslCertificate& presented) {
    m_accounts.onAccountUntrusted(accountKey, presented);
}

QList<QSslCertificate> ApiAccounts::caCertificates(const QString&) const {
    // One certificate store serves every account (certdb.db).
    return m_accounts.extraAuthorities();
}

// Returns false for a key without a profile and leaves out untouched, so the caller must test the
// result before reading it.
bool ApiAccounts::idleSettings(const QString& accountKey, QKIdleSettings& out) const {
    SIPAccountProfile* p = m_accounts.getAccountProfileByKey(accountKey);
    if (!p)
        return false;
    out.use = p->m_useidle;
    out.profileType = p->m_idleprofile;
    out.timeoutMinutes = p->m_idletimeout;
    return true;
}

// The profile's fields change before save2 runs, so false can mean an unknown key, with nothing
// changed, or a save2 that returned false with the new values already in memory.
bool ApiAccounts::setIdleSettings(const QString& accountKey, const QKIdleSettings& settings) {
    SIPAccountProfile* p = m_accounts.getAccountProfileByKey(accountKey);
    if (!p)
        return false;
    p->m_useidle = settings.use;
    p->m_idleprofile = settings.profileType;
    p->m_idletimeout = settings.timeoutMinutes;
    return p->save2();
}
