/*
 * Holds one SIP account, reads and writes it as a profile file of "account." keys, and turns it
 * into line configurations for the engine. A load starts from the defaults and overlays what the
 * file has; a full save rebuilds the dictionary from the members and moves the passwords to the
 * keyring if that works. Blocked chats, queues, networks and switchboard bridges can also be saved
 * alone, by rewriting one key of a file that already exists. The profiles folder is shared by all
 * accounts and has to be set before a new one is made, because the file path is built from it.
 */
#include "app/accounts/SIPAccountProfile.h"

#include "app/accounts/ProfileFile.h"
#include "app/accounts/SecretStore.h"
#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/Tools.h"

#include <QDir>
#include <QUrl>

namespace {

// While this is empty, new accounts get no path, so save2 fails for them, and keepSecretsInFile
// does nothing.
QString g_profilesFolder;

const QString kKey = QStringLiteral("account.key");
// Lives only in the file: no member holds it and toDictionary leaves it out, so a full save has to
// carry it over.
const QString kSwBridges = QStringLiteral("account.swbridges");
const QString kPassword = QStringLiteral("account.password");
const QString kTunnelPass = QStringLiteral("account.tunnelPass");
// Set when the file's passwords rest in the desktop keyring instead.
const QString kInKeyring = QStringLiteral("account.secretsInKeyring");
// The two kinds a password is filed under in the secret store, each together with the account key.
// Changing either text would orphan the passwords already stored.
const QString kSipSecret = QStringLiteral("sip");
const QString kTunnelSecret = QStringLiteral("tunnel");

// Builds one codec record. A null xml leaves that entry out altogether, as the video records do.
QVariantMap codec(const char* xml, const char* name, const char* id) {
    QVariantMap m;
    if (xml)
        m.insert(QStringLiteral("xml"), QString::fromLatin1(xml));
    m.insert(QStringLiteral("name"), QString::fromLatin1(name));
    m.insert(QStringLiteral("id"), QString::fromLatin1(id));
    return m;
}

// Empty when the value is not a map or has no id; mergeById skips such entries.
QString codecId(const QVariant& v) {
    return v.toMap().value(QStringLiteral("id")).toString();
}

// Stored order first (known ids only), then the defaults it left out; records stay the default ones.
QVariantList mergeById(QVariantList current, const QVariantList& stored) {
    QVariantList merged;
    for (const QVariant& s : stored) {
        const QString id = codecId(s);
        if (id.isEmpty())
            continue;
        // Each match is taken out of current, so an id stored twice is used once, and what remains
        // at the end is exactly what the stored list left out. With defaults A, B, C and stored C,
        // X, C, A the result is C, A, B: X is unknown and the second C finds nothing.
        for (qsizetype i = 0; i < current.size(); ++i) {
            if (codecId(current[i]) == id) {
                merged.append(current.takeAt(i));
                break;
            }
        }
    }
    merged.append(current);
    return merged;
}

// Cuts a link down to its host for the log, dropping path and query; "-" stands for a link that is
// empty or has no host.
QString hostOnly(const QString& url) {
    const QString host = QUrl(url).host();
    return host.isEmpty() ? QStringLiteral("-") : host;
}

// This and the two functions below take the engine's constants, not the 0 to 2 numbers a profile
// stores; a value they do not know gets the last name.
const char* transportName(int t) {
    return t == kSipTransportTcp ? "TCP" : t == kSipTransportTls ? "TLS" : "UDP";
}
const char* rtpName(int m) {
    return m == kRtpModeAllowSecure ? "allow secure" : m == kRtpModeOnlySecure ? "only secure" : "normal";
}
const char* dtmfName(int d) {
    return d == kDtmfTypeInband ? "in-band" : d == kDtmfTypeSipInfo ? "SIP INFO" : "RFC 2833";
}

std::string trimmedStd(const QString& s) {
    return s.trimmed().toStdString();
}

}  // namespace

void SIPAccountProfile::setProfilesFolder(const QString& folder) {
    g_profilesFolder = folder;
}

QString SIPAccountProfile::profilesFolder() {
    return g_profilesFolder;
}

SIPAccountProfile::SIPAccountProfile() {
    initNew();
}

// Puts the account back to its default values, with no key, no path and no codecs. In this state
// it cannot be saved: save2 refuses an empty path until initNew or a load supplies one.
void SIPAccountProfile::release() {
    m_enabled = false;
    m_links.clear();
    m_currentLink = -2;
    m_reprovisionPending = false;
    m_apiRefused = false;
    m_key = m_name = m_display = m_user = m_id = m_password = QString(u""_qs);
    m_pbxlocalip = m_pbxpublicip = m_proxy = m_tunnelPass = QString(u""_qs);
    m_prvurl = m_prvurlextern = m_extguid = QString(u""_qs);
    m_qkinternalhttp = m_qkinternalhttps = m_qkpublichttp = m_qkpublichttps = QString(u""_qs);
    m_pbxport = QStringLiteral("5060");
    m_tunnelPort = QStringLiteral("5090");
    m_regtimeout = 120;
    m_usenat = true;
    m_usetunnel = m_useproxy = false;
    m_prvenabled = true;
    m_srtp = m_dtmf = m_transport = 0;
    m_keepalive = 15;
    m_useidle = false;
    m_idleprofile = 2;
    m_idletimeout = 5;
    m_startupScreen = false;
    m_networks.clear();
    m_chats.clear();
    m_blockedchats.clear();
    m_queues.clear();
    m_audioCodecs.clear();
    m_videoCodecs.clear();
    m_path.clear();
}

// Makes a fresh account in memory; the file appears only when it is saved. release has to run
// first, since it wipes the key, the path and the codec lists that are filled in here.
void SIPAccountProfile::initNew() {
    release();
    m_key = tools::stringCreateUUID();
    if (!g_profilesFolder.isEmpty())
        m_path = QDir(g_profilesFolder).filePath(m_key + QStringLiteral(".macprof"));
    codecSetDefaults();
    m_videoCodecs = defaultVideoCodecs();
}

// The order is the one a new account hands to the engine. The id is compared exactly, letter case
// included, both in mergeById and against the engine's supported list, so an edited id would drop
// out of stored orders and perhaps out of calls.
QVariantList SIPAccountProfile::defaultAudioCodecs() {
    return {codec("G729", "G.729", "G729/8000/1"),  codec("GSM", "GSM", "GSM/8000/1"),
            codec("PCMU", "PCMU", "PCMU/8000/1"),   codec("PCMA", "PCMA", "PCMA/8000/1"),
            codec("G722", "G.722", "G722/16000/1"), codec("Speex", "Speex", "speex/8000/1"),
            codec("iLBC", "iLBC", "iLBC/8000/1")};
}

// These are merged and saved like the audio codecs, but createVCEAccountCfg hands the engine an
// empty video list.
QVariantList SIPAccountProfile::defaultVideoCodecs() {
    return {codec(nullptr, "H263", "H263/34"), codec(nullptr, "H264", "H264/97"),
            codec(nullptr, "H263+(1998)", "H263-1998/96"), codec(nullptr, "MJPEG", "JPEG/26")};
}

void SIPAccountProfile::codecSetDefaults() {
    m_audioCodecs = defaultAudioCodecs();
}

// Works on the list as it stands, so what the stored list leaves out keeps its current order.
// During a load initNew has just run, and the current list is the default one.
void SIPAccountProfile::mergeAudioCodecs(const QVariantList& stored) {
    m_audioCodecs = mergeById(m_audioCodecs, stored);
}

void SIPAccountProfile::mergeVideoCodecs(const QVariantList& stored) {
    m_videoCodecs = mergeById(m_videoCodecs, stored);
}

// ---- Files ----

bool SIPAccountProfile::loadFromFile(const QString& pathIn, bool lenient) {
    const QString path = pathIn;  // may be our own m_path, which initNew replaces
    // Resets first, so that a key the file lacks ends up with its default and not with a value
    // from the account held before.
    initNew();
    if (load(path, lenient))
        return true;
    // load may have stopped halfway with some fields already set; clearing them all keeps a
    // half-read account from being used.
    release();
    return false;
}

// Expects a freshly initialised object, as loadFromFile provides. A strict load wants an enabled
// account with user, id, password, port and at least one PBX address. A lenient one waives all of
// these, which lets disabled or unfinished accounts be opened, but key and name are required in
// both modes.
bool SIPAccountProfile::load(const QString& path, bool lenient) {
    if (path.isEmpty())
        return false;
    // Only the items a profile holds are kept: a file's others are read, but build nothing.
    QStringList keys = toDictionary().keys();
    // toDictionary does not contain this flag. If it were not asked for here, the read would drop
    // it, and the blank passwords of the file would be taken for the real ones.
    keys << kInKeyring;
    QVariantMap d;
    if (!profilefile::read(path, keys, &d))
        return false;
    using namespace plist;
    // The keyring's passwords are put into the dictionary before any field is read, so the code
    // below need not know where they came from. One that is not found becomes empty, and a strict
    // load then fails if it is the SIP password.
    if (getBool(d, kInKeyring).value_or(false)) {
        ISecretStore* store = secrets::store();
        const QString key = getString(d, kKey).value_or(QString());
        std::optional<QString> sip, tunnel;
        if (store && !key.isEmpty()) {
            sip = store->lookup(key, kSipSecret);
            tunnel = store->lookup(key, kTunnelSecret);
        }
        // Only the lack of both is reported. One missing is normal: storeSecrets removes the entry
        // of an empty password, for instance that of an account without a tunnel.
        if (!sip && !tunnel)
            corelog::write(
                QStringLiteral("ACC: the passwords of [%1] are in the keyring, which does not answer")
                    .arg(path));
        d.insert(kPassword, sip.value_or(QString()));
        d.insert(kTunnelPass, tunnel.value_or(QString()));
    }
    // A file without the flag counts as disabled.
    const bool enabled = getBool(d, QStringLiteral("account.enabled")).value_or(false);
    if (!lenient && !enabled)
        return false;
    m_enabled = enabled;

    const QString key = getString(d, kKey).value_or(QString());
    const QString name = getString(d, QStringLiteral("account.name")).value_or(QString());
    if (key.isEmpty() || name.trimmed().isEmpty())
        return false;
    m_key = key;
    m_name = name;
    // Fields whose key is absent are left alone, so a file without a port keeps 5060. The integer
    // and flag helpers below follow the same rule.
    auto str = [&](const char* k, QString& field) {
        if (auto v = getString(d, QString::fromLatin1(k)))
            field = *v;
    };
    str("account.user", m_user);
    str("account.id", m_id);
    str("account.password", m_password);
    str("account.pbxport", m_pbxport);
    if (!lenient && (m_user.isEmpty() || m_id.isEmpty() || m_password.isEmpty() || m_pbxport.isEmpty()))
        return false;
    const QString local =
        tools::stringFixIP(getString(d, QStringLiteral("account.pbxlocalip")).value_or(QString()));
    const QString pub =
        tools::stringFixIP(getString(d, QStringLiteral("account.pbxpublicip")).value_or(QString()));
    // One address is enough; regDomainEx later yields no domain for the side that has none.
    if (!lenient && local.isEmpty() && pub.isEmpty())
        return false;
    // Replaces the path initNew made from a random key, so that later saves go back to the file
    // just read.
    m_path = path;
    m_pbxlocalip = local;
    m_pbxpublicip = pub;

    auto integer = [&](const char* k, int& field) {
        if (auto v = getInteger(d, QString::fromLatin1(k)))
            field = int(*v);
    };
    auto flag = [&](const char* k, bool& field) {
        if (auto v = getBool(d, QString::fromLatin1(k)))
            field = *v;
    };
    integer("account.regtimeout", m_regtimeout);
    flag("account.usenat", m_usenat);
    flag("account.useproxy", m_useproxy);
    flag("account.usetunnel", m_usetunnel);
    str("account.tunnelPass", m_tunnelPass);
    str("account.tunnelPort", m_tunnelPort);
    integer("account.dtmf", m_dtmf);
    integer("account.srtp", m_srtp);
    integer("account.keepalive", m_keepalive);
    integer("account.transport", m_transport);
    str("account.display", m_display);
    str("account.proxy", m_proxy);
    flag("account.prvenabled", m_prvenabled);
    str("account.prvurl", m_prvurl);
    str("account.prvurlextern", m_prvurlextern);
    str("account.extguid", m_extguid);
    str("account.qkinternalhttp", m_qkinternalhttp);
    str("account.qkinternalhttps", m_qkinternalhttps);
    str("account.qkpublichttp", m_qkpublichttp);
    str("account.qkpublichttps", m_qkpublichttps);
    if (auto v = getDict(d, QStringLiteral("account.networks")))
        m_networks = *v;
    if (auto v = getDict(d, QStringLiteral("account.chats")))
        m_chats = *v;
    if (auto v = getDict(d, QStringLiteral("account.blockedchats")))
        m_blockedchats = *v;
    if (auto v = getArray(d, QStringLiteral("account.queues")))
        m_queues = *v;
    // The stored list decides the order only: names and other details come from the built-in
    // records, and codecs it does not mention are added at the end.
    if (auto v = getArray(d, QStringLiteral("account.intraCodecs")))
        mergeAudioCodecs(*v);
    if (auto v = getArray(d, QStringLiteral("account.videoCodecs")))
        mergeVideoCodecs(*v);
    flag("account.useidle", m_useidle);
    integer("account.idleprofile", m_idleprofile);
    // Forces the profile number into 1 to 5 whatever the file says: 0 becomes 1 and 9 becomes 5.
    m_idleprofile = std::clamp(m_idleprofile, 1, 5);
    integer("account.idletimeout", m_idletimeout);
    flag("account.StartupScreen", m_startupScreen);
    if (!lenient)
        buildQKConnections();
    return true;
}

// Serves two purposes: it is the content of a full save, and its keys are the list load asks the
// file for. A new field therefore has to be added here as well as in load, or it would never be
// read. The switchboard bridges and the keyring flag are not included; save2 and storeSecrets add
// them.
QVariantMap SIPAccountProfile::toDictionary() const {
    QVariantMap d;
    // Turns a null string into an empty one, so each text key is present with a real string.
    auto s = [&](const char* k, const QString& v) {
        d.insert(QString::fromLatin1(k), v.isNull() ? u""_qs : v);
    };
    auto i = [&](const char* k, int v) { d.insert(QString::fromLatin1(k), qlonglong(v)); };
    auto b = [&](const char* k, bool v) { d.insert(QString::fromLatin1(k), v); };
    s("account.key", m_key);
    s("account.name", m_name);
    s("account.display", m_display);
    s("account.user", m_user);
    s("account.id", m_id);
    s("account.password", m_password);
    s("account.pbxport", m_pbxport);
    s("account.pbxlocalip", m_pbxlocalip);
    s("account.pbxpublicip", m_pbxpublicip);
    s("account.proxy", m_proxy);
    i("account.regtimeout", m_regtimeout);
    b("account.usenat", m_usenat);
    b("account.usetunnel", m_usetunnel);
    b("account.useproxy", m_useproxy);
    s("account.tunnelPass", m_tunnelPass);
    s("account.tunnelPort", m_tunnelPort);
    i("account.transport", m_transport);
    i("account.dtmf", m_dtmf);
    i("account.srtp", m_srtp);
    i("account.keepalive", m_keepalive);
    b("account.prvenabled", m_prvenabled);
    s("account.prvurl", m_prvurl);
    s("account.prvurlextern", m_prvurlextern);
    s("account.extguid", m_extguid);
    s("account.qkinternalhttp", m_qkinternalhttp);
    s("account.qkinternalhttps", m_qkinternalhttps);
    s("account.qkpublichttp", m_qkpublichttp);
    s("account.qkpublichttps", m_qkpublichttps);
    d.insert(QStringLiteral("account.networks"), m_networks);
    d.insert(QStringLiteral("account.chats"), m_chats);
    d.insert(QStringLiteral("account.blockedchats"), m_blockedchats);
    d.insert(QStringLiteral("account.queues"), m_queues);
    d.insert(QStringLiteral("account.intraCodecs"), m_audioCodecs);
    d.insert(QStringLiteral("account.videoCodecs"), m_videoCodecs);
    b("account.enabled", m_enabled);
    b("account.useidle", m_useidle);
    i("account.idleprofile", m_idleprofile);
    i("account.idletimeout", m_idletimeout);
    b("account.StartupScreen", m_startupScreen);
    return d;
}

// Rewrites the whole file from the members. Keys that are neither in toDictionary nor added below
// are lost, so a new key that lives only in the file needs the same treatment as the bridges.
bool SIPAccountProfile::save2() {
    QVariantMap d = toDictionary();
    QVariantMap old;
    // Fetches the bridges from the file about to be overwritten; a first save finds none and goes
    // on without them.
    if (profilefile::read(m_path, {kSwBridges}, &old) && old.contains(kSwBridges))
        d.insert(kSwBridges, old.value(kSwBridges));
    // Has to come before the write, because it blanks the passwords in the dictionary once the
    // keyring has them. The members keep their values, so the account stays usable.
    storeSecrets(d);
    QString error;
    // With an empty path nothing is written, and the failure is logged with an empty error text.
    const bool ok = !m_path.isEmpty() && profilefile::write(m_path, d, &error);
    if (ok)
        corelog::write(QStringLiteral("ACC: account sucessfully saved [enabled:%1][%2]")
                           .arg(int(m_enabled))
                           .arg(m_path));
    else
        corelog::write(QStringLiteral("ACC: failed to save account [%1] %2").arg(m_path, error));
    return ok;
}

// Moves both passwords to the keyring or leaves both in the dictionary, never a mixture. Without a
// store or an account key, or once the store refuses one, the dictionary stays as it came, with
// the passwords as text and no keyring flag, and load then takes them from the file.
void SIPAccountProfile::storeSecrets(QVariantMap& d) const {
    ISecretStore* store = secrets::store();
    bool stored = store != nullptr && !m_key.isEmpty();
    for (const auto& [kind, value] :
         {std::pair{kSipSecret, m_password}, std::pair{kTunnelSecret, m_tunnelPass}}) {
        if (!stored)
            break;
        // An empty password deletes the stored entry; otherwise the next load would bring back the
        // old one.
        if (value.isEmpty())
            store->remove(m_key, kind);
        else
            stored = store->store(m_key, kind, value);
    }
    if (!stored) {
        secrets::noteFileFallback();
        return;
    }
    d.insert(kPassword, u""_qs);
    d.insert(kTunnelPass, u""_qs);
    d.insert(kInKeyring, true);
}

// Brings the passwords of an account back from the keyring into its profile file. Files are
// matched by the account key inside them and not by name, and the loop does not stop at the first
// match. It changes files only; profiles already loaded are not touched.
void SIPAccountProfile::keepSecretsInFile(const QString& key) {
    ISecretStore* store = secrets::store();
    if (g_profilesFolder.isEmpty() || key.isEmpty())
        return;
    const QDir dir(g_profilesFolder);
    for (const QString& name : dir.entryList({QStringLiteral("*.macprof")}, QDir::Files)) {
        const QString path = dir.filePath(name);
        QVariantMap d;
        // Reads without a key list, so that entries this class has no member for, such as the
        // bridges, are written back too. A file whose flag is not set already holds its own
        // passwords and must be skipped, or they would be overwritten.
        if (!profilefile::read(path, &d) || plist::getString(d, kKey).value_or(QString()) != key ||
            !plist::getBool(d, kInKeyring).value_or(false))
            continue;
        const auto secret = [&](const QString& kind) {
            // A password that cannot be looked up, or a missing store, gives an empty string.
            return store ? store->lookup(key, kind).value_or(QString()) : QString();
        };
        d.insert(kPassword, secret(kSipSecret));
        d.insert(kTunnelPass, secret(kTunnelSecret));
        // Has to change together with the two passwords: if it stayed true, load would ignore them
        // and ask the keyring again.
        d.insert(kInKeyring, false);
        const bool ok = profilefile::write(path, d, nullptr);
        corelog::write(
            ok ? QStringLiteral("ACC: the keyring refused the passwords of [%1]; kept in the profile file")
                     .arg(path)
               : QStringLiteral("ACC: the keyring refused the passwords of [%1], and the file could "
                                "not take them")
                     .arg(path));
    }
}

// One filled field of these five is enough, which is far less than a strict load asks for, so
// unfinished accounts can be saved. The port does not count, because it is preset even in an
// untouched account.
bool SIPAccountProfile::isValidForSaving() const {
    return !m_user.isEmpty() || !m_id.isEmpty() || !m_password.isEmpty() || !m_pbxlocalip.isEmpty() ||
           !m_pbxpublicip.isEmpty();
}

// Changes one key of the file and puts the rest back as read, so unsaved edits in the members do
// not slip in and the passwords stay where they are. It fails if the account has no path or its
// file cannot be read, which includes an account that was never saved.
bool SIPAccountProfile::writeKey(const QString& key, const QVariant& value) const {
    QVariantMap d;
    if (m_path.isEmpty() || !profilefile::read(m_path, &d))
        return false;
    d.insert(key, value);
    return profilefile::write(m_path, d, nullptr);
}

// ---- Comparison and display ----

bool SIPAccountProfile::isDifferent(const SIPAccountProfile& o) const {
    // Not a full equality test: the name, idle settings, start-up screen, provisioning switch,
    // video codecs, networks, chats, blocked chats and queues are not compared, so a change in
    // those alone returns false.
    if (m_enabled != o.m_enabled || m_useproxy != o.m_useproxy || m_usenat != o.m_usenat ||
        m_usetunnel != o.m_usetunnel || m_srtp != o.m_srtp || m_dtmf != o.m_dtmf ||
        m_keepalive != o.m_keepalive || m_transport != o.m_transport || m_regtimeout != o.m_regtimeout)
        return true;
    // Compared by position with the list below. Both must name the same fields in the same order,
    // so add or remove entries in pairs.
    const QString* mine[] = {&m_path,
                             &m_key,
                             &m_display,
                             &m_user,
                             &m_id,
                             &m_password,
                             &m_pbxlocalip,
                             &m_pbxpublicip,
                             &m_pbxport,
                             &m_proxy,
                             &m_tunnelPass,
                             &m_tunnelPort,
                             &m_qkinternalhttp,
                             &m_qkinternalhttps,
                             &m_qkpublichttp,
                             &m_qkpublichttps,
                             &m_prvurl,
                             &m_prvurlextern,
                             &m_extguid};
    const QString* theirs[] = {&o.m_path,
                               &o.m_key,
                               &o.m_display,
                               &o.m_user,
                               &o.m_id,
                               &o.m_password,
                               &o.m_pbxlocalip,
                               &o.m_pbxpublicip,
                               &o.m_pbxport,
                               &o.m_proxy,
                               &o.m_tunnelPass,
                               &o.m_tunnelPort,
                               &o.m_qkinternalhttp,
                               &o.m_qkinternalhttps,
                               &o.m_qkpublichttp,
                               &o.m_qkpublichttps,
                               &o.m_prvurl,
                               &o.m_prvurlextern,
                               &o.m_extguid};
    for (size_t i = 0; i < std::size(mine); ++i)
        if (*mine[i] != *theirs[i])
            return true;
    // The sizes are compared first because the loop uses its index on both lists. Order counts:
    // the same codecs in another order make the accounts different, as the order is passed on to
    // the engine.
    if (m_audioCodecs.size() != o.m_audioCodecs.size())
        return true;
    for (qsizetype i = 0; i < m_audioCodecs.size(); ++i)
        if (codecId(m_audioCodecs[i]) != codecId(o.m_audioCodecs[i]))
            return true;
    return false;
}

// Text for display that uses what is there: user and host, then the user alone, then the host
// alone. The local address is preferred, and one made only of blanks counts as missing.
QString SIPAccountProfile::authString() const {
    const QString host = m_pbxlocalip.trimmed().isEmpty() ? m_pbxpublicip : m_pbxlocalip;
    if (!m_user.isEmpty() && !host.isEmpty())
        return QStringLiteral("%1@%2").arg(m_user, host);
    if (!m_user.isEmpty())
        return m_user;
    if (!host.isEmpty())
        return host;
    return QStringLiteral("<not set>");
}

// ---- Engine configuration ----

std::optional<QString> SIPAccountProfile::regDomainEx(bool inOffice, bool preferTunnel) const {
    // Returns the host, with the port if there is one, that a line registers with. No value means
    // that this side has no line at all, which is how createLineSetCfg comes to leave it out.
    QString local = m_pbxlocalip.trimmed();
    QString pub = m_pbxpublicip.trimmed();
    if (inOffice) {
        if (local.isEmpty())
            return std::nullopt;
        // Equal addresses would give two lines for the same server, so the in-office side gives
        // way and only the out-of-office line remains.
        if (local == pub) {
            corelog::write(
                QStringLiteral("ACC: WARNING both in/out-of office PBX are the same [%1], possible cloud, "
                               "using only out-of-office")
                    .arg(local));
            return std::nullopt;
        }
    } else if (pub.isEmpty()) {
        return std::nullopt;
    }
    const QString port = m_pbxport.trimmed();
    // Each address is tested before the port is added, since an empty one would otherwise turn
    // into a bare ":5060".
    if (!port.isEmpty()) {
        if (!local.isEmpty())
            local += u':' + port;
        if (!pub.isEmpty())
            pub += u':' + port;
    }
    // With preferTunnel and a usable tunnel, the out-of-office side gets the local address as
    // well. createVCEAccountCfg passes false, so its domain is the public one even when the line
    // is tunnelled.
    if (inOffice || (preferTunnel && canStartTunnel(inOffice)))
        return local;
    return pub;
}

// A tunnel is for out-of-office lines only and is not combined with TLS, which is transport 2.
// Port and password just have to be present here; whether the port is a usable number is checked
// by createVCEAccountCfg.
bool SIPAccountProfile::canStartTunnel(bool inOffice) const {
    if (inOffice || !m_usetunnel || m_transport == 2)
        return false;
    corelog::write(QStringLiteral("ACC: tunnel port [%1]").arg(m_tunnelPort));
    return !m_tunnelPort.isEmpty() && !m_tunnelPass.isEmpty();
}

std::optional<LineCfg> SIPAccountProfile::createVCEAccountCfg(bool inOffice, bool tlsDatabase,
                                                              const std::vector<std::string>& supported,
                                                              const QString& userAgent) const {
    // Gives up before anything is built or logged if this side has no address.
    const std::optional<QString> domain = regDomainEx(inOffice, false);
    if (!domain)
        return std::nullopt;
    const bool tunnel = canStartTunnel(inOffice);
    LineCfg c;
    c.inOffice = inOffice;
    c.displayName = trimmedUtfString(m_display, true).toStdString();
    c.user = trimmedStd(m_user);
    c.authId = trimmedStd(m_id);
    c.password = trimmedStd(m_password);
    c.sipDomain = domain->toStdString();
    c.userAgent = userAgent.toStdString();
    c.proxy.clear();
    c.stunServer.clear();
    c.makeCallHeader = true;
    // Translates the profile's own numbers into engine constants; do not pass them straight
    // through. For DTMF, 1 is SIP INFO and 2 is in-band. Any number not listed, for example from a
    // damaged file, falls back to UDP, normal RTP or RFC 2833.
    c.sipTransport = m_transport == 1   ? kSipTransportTcp
                     : m_transport == 2 ? kSipTransportTls
                                        : kSipTransportUdp;
    c.rtpMode = m_srtp == 1 ? kRtpModeAllowSecure : m_srtp == 2 ? kRtpModeOnlySecure : kRtpModeNormal;
    c.dtmfType = m_dtmf == 2 ? kDtmfTypeInband : m_dtmf == 1 ? kDtmfTypeSipInfo : kDtmfTypeRfc2833;
    c.keepAliveInterval = tunnel ? 0 : m_keepalive;
    c.registrationTime = m_regtimeout;
    // NAT handling applies only to a direct out-of-office line; in the office or with a tunnel it
    // is off whatever the setting.
    c.natEnabled = m_usenat && !inOffice && !tunnel;
    // Text that is not a number gives 0 and fails the range check. The upper limit protects the
    // cast to 16 bits below, where 70000 would turn into 4464.
    const int tunnelPort = m_tunnelPort.trimmed().toInt();
    const bool tunnelled = tunnel && tunnelPort > 0 && tunnelPort <= 65535;
    if (tunnelled) {
        c.tunnelServer = (inOffice ? m_pbxlocalip : m_pbxpublicip).trimmed().toStdString();
        c.tunnelPassword = trimmedStd(m_tunnelPass);
        c.tunnelPort = uint16_t(tunnelPort);
    }
    // Keeps the account's order and drops what the engine does not support. The ids must match
    // exactly, and the list can end up empty.
    for (const QVariant& rec : m_audioCodecs) {
        const std::string id = codecId(rec).toStdString();
        if (std::find(supported.begin(), supported.end(), id) != supported.end())
            c.audioCodecs.push_back(id);
    }
    c.videoCodecs.clear();

    // The summary shows what was really put into the configuration, after trimming and mapping.
    // Neither the SIP password nor the tunnel password is in it, and it has to stay that way.
    QStringList log;
    log << QStringLiteral("VCE: %1 configuration:").arg(inOffice ? u"In-office"_qs : u"Out-of-office"_qs);
    log << QStringLiteral("     User:              [%1]").arg(QString::fromStdString(c.user));
    log << QStringLiteral("     ID:                [%1]").arg(QString::fromStdString(c.authId));
    log << QStringLiteral("     Display name:      [%1]").arg(QString::fromStdString(c.displayName));
    log << QStringLiteral("     SIP domain:        [%1]").arg(*domain);
    log << QStringLiteral("     SIP transport:     [%1]").arg(QLatin1String(transportName(c.sipTransport)));
    log << QStringLiteral("     RTP mode:          [%1]").arg(QLatin1String(rtpName(c.rtpMode)));
    log << QStringLiteral("     DTMF type:         [%1]").arg(QLatin1String(dtmfName(c.dtmfType)));
    log << QStringLiteral("     Registration time: [%1]").arg(c.registrationTime);
    log << QStringLiteral("     NAT enabled:       [%1]").arg(int(c.natEnabled));
    log << QStringLiteral("     TLS database:      [%1]").arg(int(tlsDatabase));
    log << QStringLiteral("     Tunneled:          [%1]").arg(int(tunnelled));
    if (tunnelled) {
        log << QStringLiteral("       - server:        [%1]").arg(QString::fromStdString(c.tunnelServer));
        log << QStringLiteral("       - port:          [%1]").arg(c.tunnelPort);
    }
    log << QStringLiteral("     Audio codecs:      [%1]").arg(c.audioCodecs.size());
    for (const std::string& id : c.audioCodecs)
        log << QStringLiteral("       - %1").arg(QString::fromStdString(id));
    log << QStringLiteral("     Video codecs:      [0]");
    log << QStringLiteral("     Kelvo HTTP:      [%1]").arg(inOffice ? m_qkinternalhttp : m_qkpublichttp);
    log << QStringLiteral("     Kelvo HTTPS:     [%1]").arg(inOffice ? m_qkinternalhttps : m_qkpublichttps);
    // Provisioning links carry per-extension tokens: the host is enough to read a log.
    log << QStringLiteral("     Provisioning URL:  [%1]").arg(hostOnly(inOffice ? m_prvurl : m_prvurlextern));
    // Written in one call, so that the block stays together in the log.
    corelog::write(log.join(u'\n'));
    return c;
}

VCE::LineSetCfg SIPAccountProfile::createLineSetCfg(bool inOfficeFirst, bool tlsDatabase,
                                                    const std::vector<std::string>& supported,
                                                    const QString& userAgent) const {
    corelog::write(inOfficeFirst ? u"VCE: Network used for in-office"_qs
                                 : u"VCE: Network used for out-of-office"_qs);
    VCE::LineSetCfg set;
    set.maxAttempts = 0;
    set.retryDelayMs = 10000;
    set.pairFlag = true;
    // The preferred network comes first and the other one second. A side without a domain is
    // skipped, so the set can hold two lines, one or none: an account with equal local and public
    // addresses gets just the out-of-office line.
    for (bool inOffice : {inOfficeFirst, !inOfficeFirst})
        if (auto c = createVCEAccountCfg(inOffice, tlsDatabase, supported, userAgent))
            set.lines.push_back(*c);
    return set;
}

// ---- Per-account stores ----

void SIPAccountProfile::blockChatUser(const QString& partner, bool block, bool save) {
    if (block)
        m_blockedchats.insert(partner, u""_qs);
    else
        m_blockedchats.remove(partner);
    if (save)
        saveBlockedChats();
}

bool SIPAccountProfile::saveBlockedChats() const {
    return writeKey(QStringLiteral("account.blockedchats"), m_blockedchats);
}

bool SIPAccountProfile::isChatBlocked(const QString& partner) const {
    return m_blockedchats.contains(partner);
}

// A null pointer leaves the queues as they are, while an empty list clears them. The members
// change even if the file cannot be written, since the result of writeKey is not passed on.
void SIPAccountProfile::saveQueues(const QVariantList* queues) {
    if (!queues)
        return;
    m_queues = *queues;
    writeKey(QStringLiteral("account.queues"), m_queues);
}

// Appends to the caller's list without clearing it first.
void SIPAccountProfile::getQueues(QVariantList& out) const {
    out.append(m_queues);
}

bool SIPAccountProfile::saveNetworks() const {
    return writeKey(QStringLiteral("account.networks"), m_networks);
}

// Reads the file on each call, as no member keeps the bridges. An empty list can mean that the
// file could not be read or that none are stored; the log tells the two apart.
QVariantList SIPAccountProfile::loadSwitchboardBridges() const {
    QVariantMap d;
    if (m_path.isEmpty() || !profilefile::read(m_path, &d)) {
        corelog::write(QStringLiteral("ACC: cannot load switchboard bridges, no account file"));
        return {};
    }
    corelog::write(QStringLiteral("ACC: loaded switchboard bridges"));
    return d.value(kSwBridges).toList();
}

// Needs a file that already exists, so a new account has to be saved once before its bridges can
// be.
bool SIPAccountProfile::saveSwitchboardBridges(const QVariantList& bridges) const {
    return writeKey(kSwBridges, bridges);
}

// Turns down a blank account before the keyring or the file is touched; false therefore means
// either nothing worth saving or a failed write.
bool NSAccountProfile::save() {
    if (!m_profile->isValidForSaving())
        return false;
    return m_profile->save2();
}
