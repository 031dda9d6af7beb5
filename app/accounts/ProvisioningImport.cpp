// Provisioning files: the element collector and the import into a profile.
#include "app/accounts/ProvisioningKeys.h"
#include "app/accounts/SIPAccountProfile.h"

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/Tools.h"
#include "app/core/XmlReader.h"
#include "app/model/RecordText.h"
#include "engine/PasswordEncryption.h"

#include <QHash>
#include <climits>
#include <optional>
#include <stdexcept>

namespace {

// Element name -> the key the collector files its text under.
const QHash<QString, QString>& elementMap() {
    // Built on the first call and kept for the whole run, so references to it stay valid. The
    // lookup is case-sensitive, and the two sides may differ in spelling: StartUpScreen is filed
    // under account.StartupScreen, the key performImport() asks for. A new element needs an entry
    // here and a reader there.
    static const QHash<QString, QString> map{
        {u"AccountName"_qs, u"account.name"_qs},
        {u"Extension"_qs, u"account.user"_qs},
        {u"AuthID"_qs, u"account.id"_qs},
        {u"AuthPass"_qs, u"account.password"_qs},
        {u"PBXLocalAddr"_qs, u"account.pbxlocalip"_qs},
        {u"PBXPublicAddr"_qs, u"account.pbxpublicip"_qs},
        {u"PBXSipPort"_qs, u"account.pbxport"_qs},
        {u"ProxyAddr"_qs, u"account.proxy"_qs},
        {u"Voicemail"_qs, u"account.voicemail"_qs},
        {u"ProvLink"_qs, u"account.prvurl"_qs},
        {u"ProvLinkExternal"_qs, u"account.prvurlextern"_qs},
        {u"EXTGUID"_qs, u"account.extguid"_qs},
        {u"KelvoServerLocalAddr"_qs, u"account.qkhttplocal"_qs},
        {u"KelvoServerPublicAddr"_qs, u"account.qkhttppublic"_qs},
        {u"KelvoServerLocalSSLAddr"_qs, u"account.qkhttpslocal"_qs},
        {u"KelvoServerPublicSSLAddr"_qs, u"account.qkhttpspublic"_qs},
        {u"TunnelPass"_qs, u"account.tunnelPass"_qs},
        {u"TunnelPort"_qs, u"account.tunnelPort"_qs},
        {u"UseTunnel"_qs, u"account.useTunnel"_qs},
        {u"UseProxy"_qs, u"account.useProxy"_qs},
        {u"SIPTransport"_qs, u"account.SIPTransport"_qs},
        {u"RTPTransport"_qs, u"account.RTPTransport"_qs},
        {u"CryptoVersion"_qs, u"account.CryptoVersion"_qs},
        {u"StartUpScreen"_qs, u"account.StartupScreen"_qs},
    };
    return map;
}

// Leading white space, an optional sign and leading zeros skipped; YES on Y, y, T, t or 1-9.
bool boolValue(const QString& text) {
    // Traced: " 007" loses the space and both zeros and stops at 7, so YES; "-0" runs out of
    // characters, so NO; "no" stops at n, so NO.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < text.size() && text[i] == u'0')
        ++i;
    if (i >= text.size())
        return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// The leading decimal integer after white space and an optional sign (what follows it is ignored); empty
// when there is none or it does not fit an int.
std::optional<int> intValue(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    const bool negative = i < t.size() && t[i] == u'-';
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    const qsizetype digits = i;
    qint64 v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i].unicode() - u'0');
        // One past INT_MAX is let through because it is the magnitude of INT_MIN: "-2147483648" is
        // accepted, while "2147483648" fails the range test below. Stopping here also keeps a long
        // run of digits from overflowing the qint64.
        if (v > qint64(INT_MAX) + 1)
            return std::nullopt;
    }
    // A lone sign or a word has no digits and gives no value, not 0; "2abc" gives 2.
    if (i == digits)
        return std::nullopt;
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return std::nullopt;
    return int(v);
}

// For the log: a hostile document's value is cut, not repeated whole.
QString shown(const QString& value) {
    return value.size() > 32 ? value.left(32) + QStringLiteral("...") : value;
}

// The result of one pass over a document. A key missing from props means that the element was
// absent, a key with an empty value that it was there without text; performImport() treats the two
// differently.
struct Collected {
    QHash<QString, QString> props;
    QStringList codecs;
    // Stays -1 when no element switches a type on, and performImport() then leaves m_dtmf alone.
    int dtmfType = -1;
};

// Any well-formed document; elements are recognised by name wherever they stand. DTDs are refused, so no
// entity is ever declared, let alone expanded or fetched.
class Collector : public xmlread::Handler {
public:
    explicit Collector(Collected* out) : m_out(out) {}

    QString startElement(QStringView name, const xmlread::Attributes&) override {
        // A child's start replaces its parent's key, so text is filed under the element opened
        // last.
        m_key = xmlread::localName(name).toString();
        return {};
    }

    QString characters(QStringView chars, bool) override {
        if (m_key.isEmpty())
            return {};
        const QString text = chars.toString();
        if (m_key == u"Codec") {
            if (!text.isEmpty()) {
                m_out->codecs << text;  // logged once as a list below
            }
        } else if (m_key == u"DtmfRFC2833" && boolValue(text)) {
            // The last DTMF element with a true value wins and a false one changes nothing:
            // DtmfRFC2833 1 followed by DtmfInband 1 gives 2, followed by DtmfInband 0 it stays 0.
            m_out->dtmfType = 0;
        } else if ((m_key == u"DtmfSipinfo" || m_key == u"DtmfSipInfo") && boolValue(text)) {
            m_out->dtmfType = 1;
        } else if (m_key == u"DtmfInband" && boolValue(text)) {
            m_out->dtmfType = 2;
        }
        auto it = m_map.constFind(m_key);
        // Appended, so that text delivered in several pieces ends up whole.
        if (it != m_map.constEnd())
            m_out->props[*it] += text;
        return {};
    }

    QString endElement() override {
        if (m_key.isEmpty())
            return {};
        auto it = m_map.constFind(m_key);
        // An element without text gets an empty entry, which clears a field read through text():
        // an empty ProxyAddr empties m_proxy, while a document without ProxyAddr leaves it as it
        // was.
        if (it != m_map.constEnd() && !m_out->props.contains(*it)) {
            m_out->props.insert(*it, u""_qs);
            corelog::write(QStringLiteral("PRV: <%1> not present").arg(m_key));
        }
        // White space up to the next opening tag then has no key and is dropped.
        m_key.clear();
        return {};
    }

    bool wantsInstructions() const override { return false; }

private:
    Collected* m_out;
    const QHash<QString, QString>& m_map = elementMap();
    QString m_key;
};

// False with the reason in `*error`; `*out` may then be partly filled and is not to be used.
bool collect(const QByteArray& xml, Collected* out, QString* error) {
    Collector collector(out);
    xmlread::Options options;
    options.doctype = xmlread::Doctype::Refused;
    options.bounds.elements = 4096;  // a file holds a few dozen
    *error = xmlread::read(xml, options, collector);
    return error->isEmpty();
}

// The GUID and the key chosen for SIP or tunnel both go into the deciphering. Exceptions pass
// through to performImport(), which refuses the document.
QString decipher(const QString& stored, const QString& guid, bool tunnel) {
    return QString::fromStdString(
        VCE::DecryptPassword(stored.toStdString(), guid.toStdString(), provisioning::key(tunnel)));
}

}  // namespace

// Lays the document's values over a copy of this profile, deciphers the passwords, checks the
// minimum and then takes the copy over in one move. A false before that move leaves the profile
// untouched; a false from save2() comes after it, when the profile in memory has already changed.
bool SIPAccountProfile::performImport(const QByteArray& xml, bool enabled, bool save, const QString& path,
                                      bool buildLinks) {
    Collected doc;
    QString error;
    if (!collect(xml, &doc, &error)) {
        corelog::write(QStringLiteral("ACC: cannot import profile, invalid XML provided (%1)")
                           .arg(recordtext::forLog(error)));
        return false;
    }
    // One line for the whole list, however many codecs a file names.
    if (!doc.codecs.isEmpty())
        corelog::write(QStringLiteral("PRV: got %1 codecs [%2]")
                           .arg(doc.codecs.size())
                           .arg(recordtext::forLog(doc.codecs.mid(0, 64).join(QStringLiteral(", ")))));
    // Applied to a scratch copy: a rejected document leaves this profile as it was.
    SIPAccountProfile p = *this;
    const auto& props = doc.props;
    // Copies an empty value too, so an empty element clears the field. The result tells whether
    // the document had the key, which decides below whether a password is to be deciphered.
    auto text = [&](const char* k, QString& field) {
        auto it = props.constFind(QString::fromLatin1(k));
        if (it != props.constEnd())
            field = *it;
        return it != props.constEnd();
    };
    // Here an empty element counts as absent and the stored value stays.
    auto nonEmpty = [&](const char* k, QString& field) {
        const QString v = props.value(QString::fromLatin1(k));
        if (!v.isEmpty())
            field = v;
    };
    // A value that is no number, or none of the codes, leaves the stored one (an overflow once read as 0
    // turned SRTP off).
    auto code = [&](const char* k, int& field) {
        auto it = props.constFind(QString::fromLatin1(k));
        if (it == props.constEnd())
            return;
        const std::optional<int> v = intValue(*it);
        if (!v || *v < 0 || *v > 2) {
            corelog::write(QStringLiteral("PRV: %1 value [%2] is not one of 0, 1, 2; %3 kept")
                               .arg(QString::fromLatin1(k), shown(*it))
                               .arg(field));
            return;
        }
        field = *v;
    };
    // An element that is present decides, even when empty, which reads as off; without it the
    // stored flag stays.
    auto flag = [&](const char* k, bool& field) {
        auto it = props.constFind(QString::fromLatin1(k));
        if (it != props.constEnd())
            field = boolValue(*it);
    };
    text("account.name", p.m_display);
    text("account.user", p.m_user);
    text("account.id", p.m_id);
    const bool passwordFromDoc = text("account.password", p.m_password);
    if (props.contains(u"account.pbxlocalip"_qs))
        p.m_pbxlocalip = tools::stringFixIP(props.value(u"account.pbxlocalip"_qs));
    if (props.contains(u"account.pbxpublicip"_qs))
        p.m_pbxpublicip = tools::stringFixIP(props.value(u"account.pbxpublicip"_qs));
    text("account.pbxport", p.m_pbxport);
    text("account.proxy", p.m_proxy);
    text("account.prvurl", p.m_prvurl);
    text("account.prvurlextern", p.m_prvurlextern);
    // Judged by this document alone: a link kept from earlier does not count, and m_prvenabled is
    // switched off below.
    const bool hasLink = !props.value(u"account.prvurl"_qs).trimmed().isEmpty() ||
                         !props.value(u"account.prvurlextern"_qs).trimmed().isEmpty();
    // Must be read before the passwords are deciphered, as the GUID takes part in it. If the
    // document has none, the stored one serves.
    text("account.extguid", p.m_extguid);
    const bool tunnelPassFromDoc = text("account.tunnelPass", p.m_tunnelPass);
    text("account.tunnelPort", p.m_tunnelPort);
    flag("account.useTunnel", p.m_usetunnel);
    flag("account.useProxy", p.m_useproxy);
    code("account.SIPTransport", p.m_transport);
    code("account.RTPTransport", p.m_srtp);
    if (doc.dtmfType != -1)
        p.m_dtmf = doc.dtmfType;

    // Only what this document carries is enciphered: a password kept from earlier is already plain.
    int cryptoVersion = 0;
    // Missing, blank or not a number all mean 0, and the passwords are taken as plain. Any number
    // above 0 leads to the same deciphering.
    if (const QString v = props.value(u"account.CryptoVersion"_qs); !v.trimmed().isEmpty()) {
        if (const std::optional<int> n = intValue(v))
            cryptoVersion = *n;
        else
            corelog::write(
                QStringLiteral("PRV: CryptoVersion value [%1] is not a number, taken as 0").arg(shown(v)));
    }
    if (cryptoVersion > 0) {
        const bool sipToDo = passwordFromDoc && !p.m_password.isEmpty();
        const bool tunnelToDo = tunnelPassFromDoc && !p.m_tunnelPass.isEmpty();
        // An empty password needs no deciphering, so the GUID is demanded only when there is
        // something to decipher.
        if ((sipToDo || tunnelToDo) && p.m_extguid.isEmpty()) {
            corelog::write(
                QStringLiteral("PRV: enciphered passwords without an extension GUID, import refused"));
            return false;
        }
        // If the tunnel password fails, the SIP password already deciphered is dropped with the
        // copy, so no half-imported pair remains.
        try {
            if (sipToDo)
                p.m_password = decipher(p.m_password, p.m_extguid, false);
            if (tunnelToDo)
                p.m_tunnelPass = decipher(p.m_tunnelPass, p.m_extguid, true);
        } catch (const std::exception& e) {
            corelog::write(QStringLiteral("PRV: cannot decipher a password (%1), import refused")
                               .arg(QString::fromUtf8(e.what())));
            return false;
        }
    }
    if (!hasLink)
        p.m_prvenabled = false;
    nonEmpty("account.qkhttplocal", p.m_qkinternalhttp);
    nonEmpty("account.qkhttppublic", p.m_qkpublichttp);
    nonEmpty("account.qkhttpslocal", p.m_qkinternalhttps);
    nonEmpty("account.qkhttpspublic", p.m_qkpublichttps);
    if (p.m_display.isNull())
        p.m_display = u""_qs;

    // Tests the merged values, so a user or address stored earlier can stand in for one the
    // document lacks. One of the two PBX addresses is enough.
    if (p.m_user.isEmpty() || (p.m_pbxlocalip.isEmpty() && p.m_pbxpublicip.isEmpty())) {
        corelog::write(QStringLiteral("ACC: cannot import profile, no minimum credentials provided"));
        return false;
    }
    // A name already set is kept, so a repeated import does not rename the profile. Otherwise the
    // display name is used, then user@address with the public address preferred over the local
    // one.
    if (p.m_name.isEmpty()) {
        p.m_name = !p.m_display.isEmpty()
                       ? p.m_display
                       : QStringLiteral("%1@%2").arg(
                             p.m_user, p.m_pbxpublicip.isEmpty() ? p.m_pbxlocalip : p.m_pbxpublicip);
    }
    p.codecFromProvisionFile(doc.codecs);
    // Reset first: unlike the other flags, this one goes off when the document does not mention
    // it.
    p.m_startupScreen = false;
    flag("account.StartupScreen", p.m_startupScreen);
    p.m_enabled = enabled;
    if (buildLinks)
        p.buildQKConnections();
    *this = std::move(p);
    if (save) {
        // Set after the move, which would otherwise overwrite it. An empty path keeps the present
        // one.
        if (!path.isEmpty())
            m_path = path;
        return save2();
    }
    return true;
}

// Puts the named codecs first, in the file's order, and the remaining defaults behind them. With
// defaults A, B, C and the names C, X, C the result is C, A, B: X matches nothing, and the second
// C finds its entry already taken. Names must match the "xml" value exactly, case included.
void SIPAccountProfile::codecFromProvisionFile(const QStringList& names) {
    // Without names the present list stays; it is not set back to the defaults.
    if (names.isEmpty()) {
        corelog::write(QStringLiteral("PRV: no codecs from provisioning"));
        return;
    }
    QVariantList left = defaultAudioCodecs();
    m_audioCodecs.clear();
    for (const QString& name : names) {
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (left[i].toMap().value(QStringLiteral("xml")).toString() == name) {
                // Taking the entry out shifts the ones behind it, so the inner loop must stop
                // here.
                m_audioCodecs.append(left.takeAt(i));
                break;
            }
        }
    }
    m_audioCodecs.append(left);
}

// Starts from a new profile, so the previous contents are gone even when the file cannot be read
// or is refused. The imported account is left disabled.
bool SIPAccountProfile::import(const QString& filePath, bool save, const QString& savePath) {
    initNew();
    const caps::ReadResult read = caps::readFile(filePath, caps::kProvisioningFile);
    if (!read.ok()) {
        corelog::write(
            QStringLiteral("ACC: cannot import profile, cannot read [%1]: %2").arg(filePath, read.error));
        return false;
    }
    return performImport(read.data, false, save, savePath, true);
}

// Imports downloaded bytes as a new, disabled profile, or over the installed one that
// pathForExtGuid finds for the same extension GUID. Nothing is saved during the import itself,
// because the target path is known only once the GUID has been read; the single save comes at the
// end.
bool SIPAccountProfile::import2(const QByteArray& data,
                                const std::function<QString(const QString&)>& pathForExtGuid) {
    initNew();
    if (data.isEmpty() || !performImport(data, false, false, QString(), true))
        return false;
    const QString existing = pathForExtGuid ? pathForExtGuid(m_extguid) : QString();
    if (!existing.isEmpty()) {
        SIPAccountProfile old;
        // If the old file cannot be loaded its data is not carried over, but the new profile still
        // takes its path.
        if (old.loadFromFile(existing, true))
            adoptAccountData(old);
        m_path = existing;
    }
    return save2();
}

// Carries over what the installed account has gathered and a provisioning file does not supply. A
// field added to the profile that must survive a new import of the same account has to be listed
// here, or it falls back to its initNew() state.
void SIPAccountProfile::adoptAccountData(const SIPAccountProfile& old) {
    m_key = old.m_key;
    m_path = old.m_path;
    m_networks = old.m_networks;
    m_chats = old.m_chats;
    m_blockedchats = old.m_blockedchats;
    m_queues = old.m_queues;
    m_useidle = old.m_useidle;
    m_idleprofile = old.m_idleprofile;
    m_idletimeout = old.m_idletimeout;
}
