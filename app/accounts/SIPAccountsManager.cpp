/*
 * Keeps the account files on disk and the one account the program works with in step, and starts
 * the engine for that account. The files are the master copy: choosing an account rewrites the
 * enabled flag in them, and loadAccounts then brings the choice into memory, where only the front
 * profile counts as current. A start asks that profile's gate and either goes on, stops, or
 * downloads fresh provisioning first and resumes when the download ends. Session events come in by
 * account key and reach the profile only if it is still the current one. Imports and the menu both
 * end in a file activation.
 */
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/ProvisioningKeys.h"

#include "app/accounts/CertificateStore.h"
#include "app/accounts/ProfileDownloader.h"
#include "app/accounts/ProfileFile.h"
#include "app/accounts/ProvManager.h"
#include "app/accounts/SecretStore.h"
#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/PList.h"
#include "app/kelvo/QKSession.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QUrl>
#include <utility>

SIPAccountsManager::SIPAccountsManager(IAccountsHost* host, const QString& profilesFolder,
                                       const QString& certificatesFolder)
    : m_host(host), m_profilesFolder(profilesFolder), m_certificatesFolder(certificatesFolder) {
    // The folder is static in SIPAccountProfile and must be set before a profile calls initNew,
    // which takes the path of a new file from it.
    SIPAccountProfile::setProfilesFolder(profilesFolder);
}

SIPAccountsManager::~SIPAccountsManager() {
    // The download goes first, so its callback cannot run while the session it was holding is
    // given back.
    m_reprovision.reset();  // reports nothing any more
    releaseReprovisionSession();
}

void SIPAccountsManager::releaseReprovisionSession() {
    // The member is emptied before the count drops, so a second call, or one made while the
    // session is being deleted, finds nothing to release.
    if (QKSession* session = std::exchange(m_reprovisionSession, nullptr))
        session->decRefCount();  // may delete a session that was closed meanwhile
}

void SIPAccountsManager::init() {
    provisioning::applyKeySettings(m_host->passwordKeySetting(false), m_host->passwordKeySetting(true));
    m_prov = std::make_unique<ProvManager>(this, m_host);
}

QNetworkAccessManager* SIPAccountsManager::network() {
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return m_network.get();
}

// ---- Files ----

QStringList SIPAccountsManager::profileFiles() const {
    // Full paths, subfolders included. QDirIterator promises no order, so the sort is what makes
    // "the first file" mean the same thing on each call, here and in the methods that stop at the
    // first match.
    QStringList files;
    QDirIterator it(m_profilesFolder, {QStringLiteral("*.macprof")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

bool SIPAccountsManager::hasAccountFiles() const {
    QVariantMap d;
    for (const QString& f : profileFiles())
        if (profilefile::read(f, &d))
            return true;
    return false;
}

// The first readable file, in path order, whose enabled flag is set; a missing flag counts as off.
// Empty when no file qualifies.
QString SIPAccountsManager::getActiveFileAccount() const {
    QVariantMap d;
    for (const QString& f : profileFiles())
        if (profilefile::read(f, &d) && plist::getBool(d, QStringLiteral("account.enabled")).value_or(false))
            return f;
    return QString();
}

QString SIPAccountsManager::getActiveFileAccountKey() const {
    QVariantMap d;
    const QString f = getActiveFileAccount();
    if (f.isEmpty() || !profilefile::read(f, &d))
        return QString();
    return plist::getString(d, QStringLiteral("account.key")).value_or(QString());
}

std::vector<SIPAccountProfile> SIPAccountsManager::enumFromDisk() const {
    std::vector<SIPAccountProfile> out;
    for (const QString& f : profileFiles()) {
        SIPAccountProfile p;
        if (p.loadFromFile(f, true))
            out.push_back(p);
    }
    return out;
}

// The key has to be read before the file goes, because the two keyring entries are filed under it.
// If the file cannot be removed, its passwords stay too, so the account remains usable. An
// unreadable file is still removed, but without a key no keyring entry can be addressed.
bool SIPAccountsManager::deleteAccount(const QString& path) {
    QVariantMap d;
    const QString key =
        profilefile::read(path, &d) ? plist::getString(d, u"account.key"_qs).value_or(QString()) : QString();
    if (!QFile::remove(path))
        return false;
    if (ISecretStore* store = secrets::store(); store && !key.isEmpty()) {
        store->remove(key, u"sip"_qs);
        store->remove(key, u"tunnel"_qs);
    }
    m_host->profileInstalled();
    return true;
}

QString SIPAccountsManager::findFileAccountByExtGUID(const QString& extGuid) const {
    // Without this test an empty identifier would match the first profile that has none, and an
    // import would then overwrite that unrelated account.
    if (extGuid.isEmpty())
        return QString();
    for (const QString& f : profileFiles()) {
        SIPAccountProfile p;
        if (p.loadFromFile(f, true) && p.m_extguid == extGuid)
            return f;
    }
    return QString();
}

void SIPAccountsManager::renameAside(const QString& path, const char* why) {
    // Kept for the user to recover: a crash mid-write or a bad edit must not cost the account.
    QString target = QStringLiteral("%1.bad").arg(path);
    // Takes the first free name: a.macprof becomes a.macprof.bad, then a.macprof.bad1,
    // a.macprof.bad2. No earlier copy is overwritten, and since the new name no longer ends in
    // .macprof, profileFiles stops listing it.
    for (int n = 1; QFile::exists(target); ++n)
        target = QStringLiteral("%1.bad%2").arg(path).arg(n);
    const bool moved = QFile::rename(path, target);
    corelog::write(QStringLiteral("ACC: profile [%1] %2, %3")
                       .arg(path, QLatin1String(why), moved ? u"set aside"_qs : u"cannot be moved"_qs));
}

// Sets bad files aside first, then takes one of two ways. With no profile in memory it fills
// m_profiles from the files that load. With one there, it refreshes the front object from the file
// now enabled, which is how a changed choice on disk reaches memory.
void SIPAccountsManager::loadAccounts() {
    for (const QString& f : profileFiles()) {
        QVariantMap d;
        if (!profilefile::read(f, &d))
            renameAside(f, "is unreadable");
        else if (plist::getString(d, QStringLiteral("account.name")).value_or(QString()).trimmed().isEmpty())
            renameAside(f, "has no name");
    }
    if (!m_profiles.empty()) {
        corelog::write(QStringLiteral("ACC: reloading current account"));
        const QString active = getActiveFileAccount();
        // The same object is filled again, not replaced, so pointers handed out by
        // getCurrentActiveAccount stay valid across a reload.
        SIPAccountProfile& p = *m_profiles.front();
        // With no enabled file, or one that does not load, the object becomes a blank profile with
        // a new key and enabled off, so hasActiveAccounts answers false afterwards.
        if (active.isEmpty() || !p.loadFromFile(active, false))
            p.initNew();
        return;
    }
    for (const QString& f : profileFiles()) {
        auto p = std::make_unique<SIPAccountProfile>();
        if (p->loadFromFile(f, false))
            m_profiles.push_back(std::move(p));
    }
}

// ---- The active account ----

SIPAccountProfile* SIPAccountsManager::getCurrentActiveAccount() {
    // The pointer belongs to m_profiles; callers must not delete it. A loaded but disabled front
    // profile gives null here, though getCurrentAccountKey still returns its key.
    if (m_profiles.empty() || !m_profiles.front()->m_enabled)
        return nullptr;
    return m_profiles.front().get();
}

bool SIPAccountsManager::hasActiveAccounts() const {
    return !m_profiles.empty() && m_profiles.front()->m_enabled;
}

QString SIPAccountsManager::getCurrentAccountKey() const {
    return m_profiles.empty() ? QString() : m_profiles.front()->m_key;
}

QString SIPAccountsManager::getCurrentAccountName(bool fallback) const {
    if (hasActiveAccounts())
        return m_profiles.front()->m_name;
    return fallback ? m_host->translate(QStringLiteral(".accounts")) : QString();
}

bool SIPAccountsManager::isInOffice() const {
    // With no active account the answer is true, so callers treat that state as being in office.
    return hasActiveAccounts() ? m_profiles.front()->isInOffice() : true;
}

SIPAccountProfile* SIPAccountsManager::getAccountProfileByKey(const QString& key) {
    // Only the front profile is compared. An event that arrives late for an account no longer
    // loaded gets null, and its caller leaves the present profile alone.
    if (m_profiles.empty() || m_profiles.front()->m_key != key)
        return nullptr;
    return m_profiles.front().get();
}

// Writes the flag into every readable file, so choosing one account switches off the others in the
// same pass. With enable false, or a path not in the list, all of them end up off. The path is
// compared as text and must be spelled as profileFiles gives it. Memory is not touched: the loaded
// profile sees the change at the next loadAccounts.
void SIPAccountsManager::activateAccountFilenameByFilename(const QString& path, bool enable) {
    const QString current = getCurrentAccountKey();
    bool found = false;
    QString chosenKey;
    for (const QString& f : profileFiles()) {
        const bool chosen = enable && f == path;
        QVariantMap d;
        if (!profilefile::read(f, &d))
            continue;
        d.insert(QStringLiteral("account.enabled"), chosen);
        profilefile::write(f, d, nullptr);
        if (chosen) {
            found = true;
            chosenKey = plist::getString(d, QStringLiteral("account.key")).value_or(QString());
        }
    }
    // Tells whether the account in use is being left. With current key A: activating the file of A
    // gives false, activating B gives true, disabling gives true. With no current key it is false
    // whatever is chosen.
    m_currentAccountChanged = !current.isEmpty() && !(found && chosenKey == current);
    corelog::write(QStringLiteral("ACC: account changed: %1").arg(int(m_currentAccountChanged)));
}

void SIPAccountsManager::activateAccountFilenameByProfile(SIPAccountProfile& profile, bool enable) {
    // The object needs its own flag set, since the call below changes only files.
    profile.m_enabled = enable;
    activateAccountFilenameByFilename(profile.m_path, enable);
}

// ---- Engine start and re-provisioning ----

bool SIPAccountsManager::abbaStartSipEngine(bool fromRestart, int mode) {
    if (m_profiles.empty())
        return false;
    // False here does not mean failure: on this route the SIP engine starts after the API login,
    // so the caller must not start it now.
    if (m_host->apiFirst()) {
        startApiFirst(fromRestart, mode);
        return false;
    }
    SIPAccountProfile& p = *m_profiles.front();
    // The host is told only when the account or its startup screen differs from the last start, so
    // restarting the same account does not switch the mode again.
    if (p.m_key != m_lastAccountKey || p.m_startupScreen != m_lastStartupScreen) {
        m_lastAccountKey = p.m_key;
        m_lastStartupScreen = p.m_startupScreen;
        m_host->switchToStartupMode(p.m_startupScreen);
    }
    QString url;
    switch (p.abbaStartSipEngine(mode, m_host->network(), &url)) {
        case SIPAccountProfile::Gate::Start:
            return true;
        case SIPAccountProfile::Gate::Refuse:
            return false;
        case SIPAccountProfile::Gate::Download:
            break;
    }
    // The caller gets false for now; onReprovisionComplete posts the message that leads back to
    // the start once the download has ended, well or badly.
    startReprovision(url, mode, nullptr);
    return false;
}

void SIPAccountsManager::startApiFirst(bool fromRestart, int mode) {
    // The session becomes the hub's current one and deletes itself once released; the hub starts the SIP
    // engine after its login.
    auto* session = new QKSession(-1);
    switch (qkCreateSesssion2(session, fromRestart, mode)) {
        case 1:
            session->cmdLogin();
            break;
        case -1:
            break;  // created and logged in once the provisioning download ends
        default:
            delete session;  // never created: nothing refers to it
    }
}

// Passes on the profile's answer, and for -1 also starts the download, which takes its own
// reference to the session. With 0 nothing has taken hold of the session, and it stays the
// caller's to delete.
int SIPAccountsManager::qkCreateSesssion2(QKSession* session, bool /*fromRestart*/, int mode) {
    if (m_profiles.empty() || !session)
        return 0;
    QString url;
    const int answer = m_profiles.front()->qkCreateSesssion2(*session, mode, m_host->network(), &url);
    if (answer == -1)
        startReprovision(url, mode, session);
    return answer;
}

void SIPAccountsManager::startReprovision(const QString& url, int mode, QKSession* session) {
    // A replaced download reports nothing: its session (of an earlier API-first start) is only given back.
    m_reprovision.reset();
    releaseReprovisionSession();
    m_reprovision =
        std::make_unique<ProfileDownloader>(network(), url, ProfileDownloader::kReprovisionTimeoutMs);
    m_reprovision->setCaCertificates(extraAuthorities());
    // The session deletes itself once closing and unreferenced: the download keeps it until it ends.
    if (session) {
        // This reference is paired with the one decRefCount in releaseReprovisionSession. The
        // pointer is stored together with it, so each reference taken is given back once, by
        // completion, by a newer download or by the destructor.
        session->incRefCount();
        m_reprovisionSession = session;
    }
    // The callback is set before download() starts, so no result can arrive unheard. It may use a
    // bare this because the manager owns the downloader and resets it in its own destructor.
    m_reprovision->onFinished = [this, mode](const std::optional<QByteArray>& data) {
        if (m_reprovision->tooLarge())
            m_host->accountFileTooLarge(QUrl(m_reprovision->m_url).host());
        onReprovisionComplete(data, mode);
    };
    m_host->accountNameChanged();
    m_reprovision->download();
}

// Runs for success and failure alike, and the start goes on in both cases: after a failed download
// the account simply starts with the settings it already has.
void SIPAccountsManager::onReprovisionComplete(const std::optional<QByteArray>& data, int mode) {
    SIPAccountProfile* p = m_profiles.empty() ? nullptr : m_profiles.front().get();
    if (data && p) {
        p->performImport(*data, p->m_enabled, true, QString(), false);
        corelog::write(QStringLiteral("RPV: provisioning OK"));
    } else {
        corelog::write(QStringLiteral("RPV: provisioning failed"));
    }
    // A waiting session means an API-first start. It is created and logged in here unless it began
    // closing during the download. The release comes last because it may delete the session, and
    // the return skips the SIP start, which on this route follows the login.
    if (QKSession* session = m_reprovisionSession) {
        corelog::write(QStringLiteral("RPV: starting QK session"));
        if (p && !session->isClosing() && p->createApiSession(*session, mode))
            session->cmdLogin();
        m_host->accountNameChanged();
        releaseReprovisionSession();
        return;
    }
    m_host->accountNameChanged();
    corelog::write(QStringLiteral("RPV: starting SIP engine"));
    m_host->postReprovisionComplete(mode);
}

void SIPAccountsManager::launchReprovision(int mode) {
    // The order of the tests matters: with network kind 0 takeFirstProvisioning is not called, so
    // the first provisioning is left for a later launch. The start message below is posted in
    // either case.
    if (m_host->network().kind != 0 && m_host->takeFirstProvisioning()) {
        if (SIPAccountProfile* p = getCurrentActiveAccount())
            p->activateReprovision();
    }
    m_host->postReprovisionComplete(mode);
}

void SIPAccountsManager::onServerConnected(const QString& key) {
    if (SIPAccountProfile* p = getAccountProfileByKey(key))
        p->saveSuccessfulNetwork(m_host->network());
    // Done even when no loaded profile has this key, because stops are kept by account key, apart
    // from the profiles.
    setApiStop(key, ApiStop());
}

void SIPAccountsManager::setApiStop(const QString& key, ApiStop stop) {
    const bool had = m_apiStops.contains(key);
    if (stop.kind == ApiStop::Kind::None)
        m_apiStops.remove(key);
    else
        m_apiStops.insert(key, std::move(stop));
    // Listeners hear of a stop being set, replaced or removed. Clearing a key that had none stays
    // silent, so ordinary connections cause no notice.
    if ((had || m_apiStops.contains(key)) && onApiStopChanged)
        onApiStopChanged();
}

void SIPAccountsManager::saveSuccessfulNetwork() {
    if (SIPAccountProfile* p = getCurrentActiveAccount())
        p->saveSuccessfulNetwork(m_host->network());
}

void SIPAccountsManager::onAccountBlacklisted(const QString& key) {
    if (SIPAccountProfile* p = getAccountProfileByKey(key))
        p->onQKAccountBlacklisted();
}
void SIPAccountsManager::onAccountInvalidPass(const QString& key) {
    if (SIPAccountProfile* p = getAccountProfileByKey(key))
        p->onQKAccountInvalidPass();
    // Besides telling the profile, a refused password is recorded as a stop, which stays until a
    // connection clears it or another stop replaces it. The blacklisted, invalid user and invalid
    // PBX events record none.
    setApiStop(key, {ApiStop::Kind::Password, QSslCertificate()});
}
void SIPAccountsManager::onAccountUntrusted(const QString& key, const QSslCertificate& presented) {
    corelog::write(
        QStringLiteral("KLV: session PBX certificate not trusted, SHA-256 %1")
            .arg(presented.isNull() ? QStringLiteral("none") : certstore::sha256Fingerprint(presented)));
    // The profile itself is not told. The presented certificate, which may be null, is kept with
    // the stop for whoever shows it.
    setApiStop(key, {ApiStop::Kind::Certificate, presented});
}
void SIPAccountsManager::onAccountInvalidUser(const QString& key) {
    if (SIPAccountProfile* p = getAccountProfileByKey(key))
        p->onQKAccountInvalidUser();
}
void SIPAccountsManager::onAccountInvalidPBX(const QString& key) {
    if (SIPAccountProfile* p = getAccountProfileByKey(key))
        p->onQKAccountInvalidPBX();
}

void SIPAccountsManager::onAccountNeedProvision(const QString& url) {
    SIPAccountProfile* p = getCurrentActiveAccount();
    // The engine restarts only if the profile accepts the URL; a rejected one leaves the running
    // engine undisturbed.
    if (p && p->onAccountNeedProvision(url))
        m_host->controlledRestart(0);
}

// ---- Imports ----

void SIPAccountsManager::importFromDocuments(const QString& path) {
    corelog::write(QStringLiteral("- importing [%1]").arg(QFileInfo(path).fileName()));
    // Read on the pool: a slow disk never holds the window.
    std::weak_ptr<int> alive = m_alive;
    caps::readFileAsync(path, caps::kProvisioningFile, [this, alive, path](const caps::ReadResult& read) {
        // The read may finish after the manager is gone. The weak pointer has then expired, and
        // this must not be touched.
        if (!alive.expired())
            importDocument(path, read);
    });
}

void SIPAccountsManager::importDocument(const QString& path, const caps::ReadResult& read) {
    if (!read.ok()) {
        corelog::write(
            QStringLiteral("ACC: cannot import profile, cannot read [%1]: %2").arg(path, read.error));
        if (read.status == caps::ReadResult::Status::TooLarge)
            m_host->accountFileTooLarge(QFileInfo(path).fileName());
        return;
    }
    SIPAccountProfile p;
    p.initNew();
    // Parsed without saving, since it is not yet known whether the extension already has a file. A
    // document that is refused leaves the disk as it was.
    if (!p.performImport(read.data, false, false, QString(), true))
        return;
    const QString found = findFileAccountByExtGUID(p.m_extguid);
    if (!found.isEmpty()) {
        corelog::write(QStringLiteral("- found [%1]").arg(found));
        SIPAccountProfile old;
        if (old.loadFromFile(found, true))
            p.adoptAccountData(old);
        // Saving onto the file already found keeps one file per extension; with the fresh path
        // from initNew the import would add a duplicate. adoptAccountData has by then carried over
        // the old identity and stores.
        p.m_path = found;
    }
    p.m_enabled = true;
    // The save must come before the activation, which looks for the path among the files on disk:
    // were it not there, all accounts would be switched off. A failed save stops here and leaves
    // the former account enabled.
    if (!p.save2())
        return;
    activateAccountFilenameByFilename(p.m_path, true);
    m_host->profileInstalled();
    m_host->restartWholeEngine(0);
}

void SIPAccountsManager::startProvisioning() {
    if (m_prov)
        m_prov->startProvisioning();
}

void SIPAccountsManager::stopProvisioning() {
    if (m_prov)
        m_prov->cancelProvisioning();
}

void SIPAccountsManager::onGotDownloadedProfile(const QByteArray& data) {
    SIPAccountProfile p;
    // The lookup is handed in so that the profile can find the file of the same extension without
    // knowing the manager. On failure nothing is activated and the host is not told.
    if (!p.import2(data, [this](const QString& guid) { return findFileAccountByExtGUID(guid); }))
        return;
    p.m_enabled = true;
    activateAccountFilenameByFilename(p.m_path, true);
    // Unlike importDocument, this does not restart the engine itself; the host gets the key and
    // takes it from there.
    m_host->downloadedProfileInstalled(p.m_key);
}

// ---- Menu ----

std::vector<AccountMenuEntry> SIPAccountsManager::accountsMenu() const {
    // With active account A and files B and C the result is A, separator, B, C, separator,
    // Configure. With A alone it is A, separator, Configure: count is 1, so the second separator
    // is left out. With no account at all it is empty, and patchAccountsMenu shows a plain item
    // instead.
    std::vector<AccountMenuEntry> entries;
    const bool active = hasActiveAccounts();
    const QString activeKey = active ? m_profiles.front()->m_key : QString();
    int count = 0;
    if (active) {
        entries.push_back({AccountMenuEntry::Account, m_profiles.front()->m_name, QString(), 1});
        entries.push_back({AccountMenuEntry::Separator, QString(), QString(), 0});
        count = 1;
    }
    for (const QString& f : profileFiles()) {
        QVariantMap d;
        if (!profilefile::read(f, &d))
            continue;
        const QString key = plist::getString(d, QStringLiteral("account.key")).value_or(QString());
        if (key.isEmpty())
            continue;
        QString title = plist::getString(d, QStringLiteral("account.name")).value_or(QString());
        if (title.trimmed().isEmpty())
            title = m_host->translate(QStringLiteral(".noprofilename"));
        if (key == activeKey) {
            // The file's name replaces the one in memory, so a rename on disk shows before a
            // reload. The front entry is the active account: key is not empty here, so it can
            // equal activeKey only when that entry was added.
            entries.front().title = title;
            continue;  // the active item opens nothing: its path stays empty
        }
        entries.push_back({AccountMenuEntry::Account, title, f, 0});
        ++count;
    }
    if (count == 0)
        return {};
    if (count > 1)
        entries.push_back({AccountMenuEntry::Separator, QString(), QString(), 0});
    entries.push_back({AccountMenuEntry::Configure,
                       QStringLiteral("%1...").arg(m_host->translate(QStringLiteral(".configaccounts"))),
                       QString(), 0});
    return entries;
}

bool SIPAccountsManager::patchAccountsMenu(QAction* item) {
    const std::vector<AccountMenuEntry> entries = accountsMenu();
    if (entries.empty()) {
        item->setMenu(nullptr);
        item->setText(QStringLiteral("%1...").arg(m_host->translate(QStringLiteral(".accounts"))));
        return true;
    }
    auto menu = std::make_unique<QMenu>();
    for (const AccountMenuEntry& e : entries) {
        if (e.kind == AccountMenuEntry::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(e.title);
        if (e.tag == 1) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        // The entry is captured by copy because the vector ends with this function, while the
        // action lives on in the menu.
        QObject::connect(a, &QAction::triggered, a, [this, e] { onAccountMenu(e); });
    }
    // QAction does not own its menu, so m_menu does. The item is pointed at the new menu before
    // the assignment below deletes the old one.
    item->setMenu(menu.get());
    m_menu = std::move(menu);
    return true;
}

void SIPAccountsManager::onAccountMenu(const AccountMenuEntry& entry) {
    // The ticked account is already in use; choosing it again must not restart the engine.
    if (entry.tag == 1)
        return;
    if (entry.kind == AccountMenuEntry::Configure || entry.path.isEmpty()) {
        m_host->openAccountsWindow();
        return;
    }
    activateAccountFilenameByFilename(entry.path, true);
    m_host->restartWholeEngine(0);
}

// ---- Certificates ----

// A trusted certificate vouches for SIP, provisioning and API servers alike: the user sees what it is and
// says yes, every time. What was shown is what gets installed, whatever becomes of the file meanwhile.
// The file is read on the pool: a slow disk never holds the window.
void SIPAccountsManager::checkImportCertificate(const QString& path) {
    std::weak_ptr<int> alive = m_alive;
    caps::readFileAsync(path, certstore::kMaxFileBytes, [this, alive, path](const caps::ReadResult& read) {
        if (!alive.expired())
            offerCertificate(path, read);
    });
}

void SIPAccountsManager::offerCertificate(const QString& path, const caps::ReadResult& read) {
    if (read.status == caps::ReadResult::Status::TooLarge)
        m_host->certificateFileTooLarge(QFileInfo(path).fileName());
    std::optional<certstore::Offer> offer = certstore::offerOf(path, read, m_certificatesFolder);
    if (!offer)
        return;
    // The folder is copied so that the answer, which may come much later, needs nothing from the
    // manager but the alive check. If the manager is gone by then, nothing is installed.
    const QString folder = m_certificatesFolder;
    std::weak_ptr<int> alive = m_alive;
    m_host->confirmCertificate(*offer, [alive, folder, offer = *offer](bool trust) {
        if (alive.expired())
            return;
        if (!trust) {
            corelog::write(
                QStringLiteral("CRT: certificate [%1] not trusted, the user declined").arg(offer.fileName));
            return;
        }
        if (certstore::install(offer, folder))
            corelog::write(QStringLiteral("CRT: certificate [%1] trusted by the user, SHA-256 %2")
                               .arg(offer.fileName, certstore::sha256Fingerprint(offer.certificate)));
    });
}

QString SIPAccountsManager::buildCertificatesDatabase() {
    return certstore::buildCertificatesDatabase(m_certificatesFolder, m_defaultCertificate);
}

QList<QSslCertificate> SIPAccountsManager::extraAuthorities() {
    // No list is kept here: each provisioning download asks for the database again, so it does not
    // work from authorities gathered for an earlier one.
    return certstore::loadDatabase(buildCertificatesDatabase());
}
