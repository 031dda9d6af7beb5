// The set of accounts and the one way to the active account: loads the profile files of the Profiles
// folder, keeps at most one enabled (the active account is the first loaded profile when it is enabled),
// imports provisioning files from the desktop and from discovery, runs re-provisioning downloads, builds
// the accounts submenu and the certificate store. Owned by whoever builds the application, handed to the
// hub as its IAccountsManager. Main thread only.
#pragma once

#include "app/accounts/AccountsHost.h"
#include "app/accounts/SIPAccountProfile.h"
#include "app/core/InputCaps.h"

#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ProfileDownloader;
class ProvManager;
class QAction;
class QMenu;
class QNetworkAccessManager;
class QKSession;

// One entry of the accounts submenu.
struct AccountMenuEntry {
    enum Kind { Account, Separator, Configure };
    Kind kind = Account;
    QString title;
    QString path;  // the profile file it activates; empty for the active account's item and Configure
    int tag = 0;   // 1 for the active account (checked)
};

// Why an account's API connection stopped reconnecting on its own, until the user changes the account or
// its trust, or registers again.
struct ApiStop {
    enum class Kind { None, Password, Certificate };
    Kind kind = Kind::None;
    QSslCertificate presented;  // Certificate: what the PBX showed (null when it showed none)
};

class SIPAccountsManager : public IAccountsManager {
public:
    SIPAccountsManager(IAccountsHost* host, const QString& profilesFolder, const QString& certificatesFolder);
    ~SIPAccountsManager() override;

    // ---- IAccountsManager ----
    void init() override;
    void loadAccounts() override;
    bool hasAccountFiles() const override;
    bool hasActiveFileAccount() const override { return !getActiveFileAccount().isEmpty(); }
    bool hasActiveAccounts() const override;
    void launchReprovision(int mode) override;
    void startProvisioning() override;
    bool abbaStartSipEngine(bool fromRestart, int mode) override;
    void onServerConnected(const QString& key) override;
    // Reads the file off the window's thread (at most caps::kProvisioningFile), then importDocument().
    void importFromDocuments(const QString& path) override;
    // Reads the file off the window's thread (at most certstore::kMaxFileBytes), then offerCertificate().
    void checkImportCertificate(const QString& path) override;
    QString currentAccountName(bool fallback) const override { return getCurrentAccountName(fallback); }
    bool currentAccountChanged() const override { return m_currentAccountChanged; }
    void saveSuccessfulNetwork() override;

    // Installs and activates the provisioning file read from `path`; a file past its cap is refused with a
    // notice.
    void importDocument(const QString& path, const caps::ReadResult& read);
    // Asks the user to trust the certificate read from `path`; a file past its cap is refused with a notice,
    // any other refusal is logged.
    void offerCertificate(const QString& path, const caps::ReadResult& read);

    // ---- Files ----
    QStringList profileFiles() const;  // every .macprof file, sorted
    QString getActiveFileAccount() const;
    QString getActiveFileAccountKey() const;
    // Every file that loads leniently, in file order.
    std::vector<SIPAccountProfile> enumFromDisk() const;
    bool deleteAccount(const QString& path);
    QString findFileAccountByExtGUID(const QString& extGuid) const;

    // ---- The active account ----
    SIPAccountProfile* getCurrentActiveAccount();
    QString getCurrentAccountKey() const;
    QString getCurrentAccountName(bool fallback) const;
    bool isInOffice() const;
    SIPAccountProfile* getAccountProfileByKey(const QString& key);
    bool hasCurrentAccountChanged() const { return m_currentAccountChanged; }
    void clearCurrentAccountChanged() { m_currentAccountChanged = false; }
    void activateAccountFilenameByFilename(const QString& path, bool enable);
    void activateAccountFilenameByProfile(SIPAccountProfile& profile, bool enable);
    int profileCount() const { return int(m_profiles.size()); }

    // ---- The start where the API comes first (the preference m_bUseKelvo) ----
    // 1: the session was created on the active account's current link (its login is the caller's); 0: not
    // (nothing loaded, or the account's gate refused); -1: a provisioning download runs first, holding a
    // reference to the session, which is then created on the current link and logged in.
    int qkCreateSesssion2(QKSession* session, bool fromRestart, int mode);
    // The hub's session-create step when the host starts through the API first (abbaStartSipEngine then
    // answers false): a new session on the current link, logged in.
    void startApiFirst(bool fromRestart, int mode);

    // ---- Reports for the active account ----
    void onAccountBlacklisted(const QString& key);
    void onAccountInvalidPass(const QString& key);
    void onAccountInvalidUser(const QString& key);
    void onAccountInvalidPBX(const QString& key);
    void onAccountUntrusted(const QString& key, const QSslCertificate& presented);
    void onAccountNeedProvision(const QString& url);
    // Kept until the account's connection logs in again (onServerConnected).
    ApiStop apiStop(const QString& key) const { return m_apiStops.value(key); }
    // Told whenever a stop is recorded or cleared: the accounts window, while it is open.
    std::function<void()> onApiStopChanged;

    // ---- Discovery ----
    void stopProvisioning();
    void onGotDownloadedProfile(const QByteArray& data);
    ProvManager* provManager() const { return m_prov.get(); }

    // ---- Menu ----
    std::vector<AccountMenuEntry> accountsMenu() const;
    // Rebuilds the item's submenu; a chosen entry goes to onAccountMenu.
    bool patchAccountsMenu(QAction* item);
    void onAccountMenu(const AccountMenuEntry& entry);

    // ---- Certificates ----
    QString buildCertificatesDatabase();
    void setDefaultCertificate(const QString& path) { m_defaultCertificate = path; }
    // The system's authorities are always trusted; these come on top (certdb.db).
    QList<QSslCertificate> extraAuthorities();

    QNetworkAccessManager* network();

private:
    void renameAside(const QString& path, const char* why);
    void setApiStop(const QString& key, ApiStop stop);
    // `session`: the API-first start's session, referenced while the download runs.
    void startReprovision(const QString& url, int mode, QKSession* session);
    void onReprovisionComplete(const std::optional<QByteArray>& data, int mode);
    void releaseReprovisionSession();

    IAccountsHost* m_host;
    QString m_profilesFolder, m_certificatesFolder, m_defaultCertificate;
    QString m_lastAccountKey;
    bool m_lastStartupScreen = false;
    bool m_currentAccountChanged = false;
    std::vector<std::unique_ptr<SIPAccountProfile>> m_profiles;
    std::unique_ptr<ProvManager> m_prov;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<ProfileDownloader> m_reprovision;
    QKSession* m_reprovisionSession = nullptr;  // referenced while m_reprovision runs
    std::unique_ptr<QMenu> m_menu;
    QHash<QString, ApiStop> m_apiStops;
    // Answers that arrive after the manager is gone find this expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};
