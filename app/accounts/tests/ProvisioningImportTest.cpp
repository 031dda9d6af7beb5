/*
 * Checks how a provisioning document becomes a SIPAccountProfile. A test builds XML from the
 * fixture's helpers or takes the sample file, passes it to performImport, import or import2, and
 * then compares profile fields and, in some tests, the captured log. The profiles folder, the log
 * sink and the key override are static state shared by the tests, so the fixture resets them after
 * each one. Enciphered cases need the document's password, the extension GUID and the key in force
 * at import time to match.
 */
#include "app/accounts/ProvisioningKeys.h"
#include "app/accounts/SIPAccountProfile.h"

#include "app/core/CoreLog.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// QP_SOURCE_DIR must be a string literal supplied by the build, because it is joined to the path
// by literal concatenation.
const QString kConfigFixture = QStringLiteral(QP_SOURCE_DIR "/app/accounts/tests/fixtures/alice.qorconfig");
// The sample file carries this GUID too, since the import2 test compares the two, and the "not
// Base64" case spells it out again. Changing it also makes kFrozenSipPassword undecipherable.
const char kGuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// "s3cret" enciphered with the default SIP key and kGuid, frozen: the PBX side must keep producing this.
const char kFrozenSipPassword[] = "O6JFdEOK53bMOXfA5p+BNC==";

// A new instance is created for each test, so the folder and the captured log start out empty.
class ImportTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SIPAccountProfile::setProfilesFolder(dir.path());
        corelog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        // The sink holds this, so it has to be removed before log is destroyed; a later log line
        // would otherwise write to a dead object.
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
        // Reset here as well as in the test that sets it, so a test that ends early cannot pass
        // its override on to the next one.
        provisioning::setKeyOverride(false, QString());
    }
    // The body is inserted as it stands, so callers must escape markup themselves, as the entity
    // case does with &amp; and &lt;.
    static QByteArray doc(const QByteArray& body) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Provisioning>" + body + "</Provisioning>";
    }
    // An extension and one PBX address are the least an import accepts;
    // RejectedDocumentsChangeNothing leaves out each in turn. Repeated Extension elements are
    // joined, so another one in extra would not replace 101.
    static QByteArray minimal(const QByteArray& extra = {}) {
        return doc("<Extension>101</Extension><PBXPublicAddr>203.0.113.7</PBXPublicAddr>" + extra);
    }
    // Uses the same key lookup as the product, so a round trip through it cannot notice a change
    // made to both directions at once. FrozenContainerStillDeciphers covers that.
    static QByteArray enciphered(const std::string& plain, bool tunnel) {
        return QByteArray::fromStdString(VCE::EncryptPassword(plain, kGuid, provisioning::key(tunnel)));
    }
    // Keeps the profile's codec order. A record without an "xml" entry gives an empty string
    // instead of being skipped, so it still shows up in a comparison.
    QStringList codecXml(const SIPAccountProfile& p) {
        QStringList names;
        for (const QVariant& c : p.m_audioCodecs)
            names << c.toMap().value(QStringLiteral("xml")).toString();
        return names;
    }

    QTemporaryDir dir;
    QStringList log;
};

TEST_F(ImportTest, FixtureFileImports) {
    SIPAccountProfile p;
    ASSERT_TRUE(p.import(kConfigFixture, false, QString()));
    EXPECT_EQ(p.m_display, u"Alice Example");
    EXPECT_EQ(p.m_name, u"Alice Example");
    EXPECT_EQ(p.m_password, u"s3cret");
    EXPECT_EQ(p.m_dtmf, 2);
    // The comparison covers the order as well as the set of codecs.
    EXPECT_EQ(codecXml(p), QStringList({"PCMU", "G729", "GSM", "PCMA", "G722", "Speex", "iLBC"}));
    EXPECT_TRUE(p.m_startupScreen);
    EXPECT_TRUE(p.m_prvenabled);
    // A new profile starts disabled, and importing this file does not enable it.
    EXPECT_FALSE(p.m_enabled);
    EXPECT_EQ(p.m_qkpublichttps, u"https://pbx.example.com:5001");
    EXPECT_EQ(p.m_links.size(), 8u);
}

// However many codecs a file names (up to the reader's element bound), the import logs them in one bounded
// line.
TEST_F(ImportTest, CodecsAreLoggedInOneLine) {
    SIPAccountProfile p;
    // Two codecs repeated 2000 times make the 4000 in the log line. The second name contains a raw
    // line break, which would split the line if it were logged unescaped.
    const QByteArray codecs = QByteArray("<Codec>PCMU</Codec><Codec>G7\n29</Codec>").repeated(2000);
    ASSERT_TRUE(p.performImport(minimal(codecs), false, false, QString(), true));
    QStringList codecLines;
    for (const QString& line : log)
        if (line.startsWith(QStringLiteral("PRV: got")))
            codecLines << line;
    ASSERT_EQ(codecLines.size(), 1) << codecLines.join('\n').left(300).toStdString();
    // The doubled backslash in the literal means the log must show a backslash and an n, not a
    // line break.
    EXPECT_TRUE(codecLines[0].startsWith(QStringLiteral("PRV: got 4000 codecs [PCMU, G7\\n29, PCMU")))
        << codecLines[0].toStdString();
    // The limit is for the whole line, so the list has to be cut: 4000 names of at least four
    // characters would be far longer.
    EXPECT_LE(codecLines[0].size(), 300);
}

TEST_F(ImportTest, MinimalDocumentNamesTheAccount) {
    SIPAccountProfile p;
    ASSERT_TRUE(p.performImport(minimal(), false, false, QString(), true));
    // With no AccountName, the name is put together from the extension and the public address,
    // while the display name stays empty.
    EXPECT_EQ(p.m_name, u"101@203.0.113.7");
    EXPECT_EQ(p.m_display, u"");
    // A new profile has this flag set, so the import itself must have cleared it; the sample file
    // ends with it set.
    EXPECT_FALSE(p.m_prvenabled);
    EXPECT_FALSE(p.m_startupScreen);
}

// One import per case. Despite its name, extra is the complete document. A null before means the
// profile keeps its defaults.
struct FieldCase {
    const char* what;
    QByteArray extra;
    std::function<void(SIPAccountProfile&)> before;
    std::function<void(const SIPAccountProfile&)> check;
};

// Where an element must be ignored or must overwrite something, before stores a different value
// first, so that a default cannot pass for the right result.
TEST_F(ImportTest, ElementTable) {
    // In the "last yes wins" case inband would give 2 and SIP INFO gives 1. The "no" for RFC 2833
    // does not reset the choice, so 1 remains.
    const FieldCase cases[] = {
        {"repeated extension concatenates",
         doc("<Extension>10</Extension><Extension>1</Extension>"
             "<PBXLocalAddr> 10.0.0.5 </PBXLocalAddr>"),
         nullptr,
         [](const SIPAccountProfile& p) {
             // "10" and "1" are joined to 101, and the address loses its surrounding spaces.
             EXPECT_EQ(p.m_user, u"101");
             EXPECT_EQ(p.m_pbxlocalip, u"10.0.0.5");
         }},
        {"extension kept with spaces",
         doc("<Extension> 101 </Extension><PBXLocalAddr>fe80::1</PBXLocalAddr>"), nullptr,
         [](const SIPAccountProfile& p) {
             // Unlike the address, the extension is not trimmed. The IPv6 address gets brackets,
             // without which a port added after a colon would be ambiguous.
             EXPECT_EQ(p.m_user, u" 101 ");
             EXPECT_EQ(p.m_pbxlocalip, u"[fe80::1]");
         }},
        {"transport 3 ignored, rtp 2 taken",
         minimal("<SIPTransport>3</SIPTransport><RTPTransport>2x</RTPTransport>"),
         [](SIPAccountProfile& p) { p.m_transport = 1; },
         [](const SIPAccountProfile& p) {
             // 3 is outside 0 to 2, so the 1 stored beforehand survives, while "2x" is read as 2.
             EXPECT_EQ(p.m_transport, 1);
             EXPECT_EQ(p.m_srtp, 2);
         }},
        {"no dtmf element keeps dtmf", minimal(), [](SIPAccountProfile& p) { p.m_dtmf = 1; },
         [](const SIPAccountProfile& p) { EXPECT_EQ(p.m_dtmf, 1); }},
        {"last yes wins",
         minimal("<DtmfInband>1</DtmfInband><DtmfSipInfo>yes</DtmfSipInfo><DtmfRFC2833>no</DtmfRFC2833>"),
         nullptr, [](const SIPAccountProfile& p) { EXPECT_EQ(p.m_dtmf, 1); }},
        {"booleans", minimal("<UseTunnel>+007</UseTunnel><UseProxy>false</UseProxy>"),
         [](SIPAccountProfile& p) { p.m_useproxy = true; },
         [](const SIPAccountProfile& p) {
             // A signed number with leading zeros counts as true. The proxy flag was true
             // beforehand, so its false must come from the document.
             EXPECT_TRUE(p.m_usetunnel);
             EXPECT_FALSE(p.m_useproxy);
         }},
        {"empty API address keeps the earlier one", minimal("<KelvoServerLocalAddr></KelvoServerLocalAddr>"),
         [](SIPAccountProfile& p) { p.m_qkinternalhttp = QStringLiteral("http://10.0.0.5:5000"); },
         [](const SIPAccountProfile& p) { EXPECT_EQ(p.m_qkinternalhttp, u"http://10.0.0.5:5000"); }},
        {"existing name kept, display changed", minimal("<AccountName>New Display</AccountName>"),
         [](SIPAccountProfile& p) { p.m_name = QStringLiteral("Mine"); },
         [](const SIPAccountProfile& p) {
             EXPECT_EQ(p.m_name, u"Mine");
             EXPECT_EQ(p.m_display, u"New Display");
         }},
        {"entity references in text", minimal("<AuthPass>a&amp;b&lt;c</AuthPass>"), nullptr,
         [](const SIPAccountProfile& p) { EXPECT_EQ(p.m_password, u"a&b<c"); }},
    };
    for (const FieldCase& c : cases) {
        SIPAccountProfile p;
        // Calling an empty std::function throws, so cases without a preparation step are skipped
        // here.
        if (c.before)
            c.before(p);
        ASSERT_TRUE(p.performImport(c.extra, false, false, QString(), false)) << c.what;
        // The checks print no case name of their own, so the trace adds it to their failures.
        SCOPED_TRACE(c.what);
        c.check(p);
    }
}

TEST_F(ImportTest, TransportCodesOutOfRangeKeepTheStoredValue) {
    // Surrounding spaces, a plus sign and leading zeros are accepted. 2147483648 and -2147483649
    // lie one past each end of a 32-bit int and must be dropped like other values out of range. As
    // 1 marks a kept value, an input of "1" could not be told apart and has no row.
    const struct {
        const char* text;
        int srtp;  // 1 is the stored value
    } cases[] = {
        {"2", 2},
        {" +0 ", 0},
        {"2x", 2},  // the leading number counts
        {"0000000000002", 2},
        {"99999999999", 1},
        {"2147483648", 1},
        {"-2147483649", 1},
        {"-1", 1},
        {"3", 1},
        {"srtp", 1},
        {"", 1},
        {"-", 1},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p;
        p.m_srtp = 1;
        p.m_transport = 2;
        // Cleared for each case, because the number of warnings is compared below.
        log.clear();
        const QByteArray value(c.text);
        ASSERT_TRUE(p.performImport(
            minimal("<RTPTransport>" + value + "</RTPTransport><SIPTransport>" + value + "</SIPTransport>"),
            false, false, QString(), false))
            << c.text;
        EXPECT_EQ(p.m_srtp, c.srtp) << c.text;
        // The stored transport is 2, so that is what a rejected text leaves here; " +0 " gives 0
        // in both fields.
        EXPECT_EQ(p.m_transport, c.srtp == 1 ? 2 : c.srtp) << c.text;
        const bool kept = c.srtp == 1;
        // A rejected text must be logged exactly once, quoted as received, so the empty one shows
        // as []. An accepted text must not be logged this way.
        EXPECT_EQ(log.filter(QStringLiteral("account.RTPTransport value [%1] is not one of 0, 1, 2; 1 kept")
                                 .arg(QString::fromLatin1(c.text)))
                      .size(),
                  kept ? 1 : 0)
            << c.text << "\n"
            << log.join(u'\n').toStdString();
    }
}

TEST_F(ImportTest, RejectedDocumentsChangeNothing) {
    // The enciphered cases put CryptoVersion after AuthPass, so a password cannot be judged before
    // the whole document is read. The one without a GUID has well-formed Base64, which leaves the
    // GUID as the reason for failing.
    const struct {
        const char* what;
        QByteArray xml;
        const char* logged;
    } cases[] = {
        {"not XML", "<Provisioning><Extension>101", "invalid XML"},
        {"document type declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x \"y\">]><p><Extension>&x;</Extension></p>",
         "invalid XML"},
        {"no extension", doc("<PBXPublicAddr>203.0.113.7</PBXPublicAddr><AuthPass>x</AuthPass>"),
         "no minimum credentials"},
        {"no PBX address", doc("<Extension>101</Extension>"), "no minimum credentials"},
        {"enciphered without GUID",
         minimal("<AuthPass>abcdefabcdefabcdefabcdef</AuthPass><CryptoVersion>1</CryptoVersion>"),
         "without an extension GUID"},
        {"not Base64",
         minimal("<EXTGUID>0f8fad5b-d9cb-469f-a165-70867728950e</EXTGUID><AuthPass>%%%</AuthPass>"
                 "<CryptoVersion>1</CryptoVersion>"),
         "cannot decipher"},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p;
        p.m_name = QStringLiteral("Before");
        p.m_display = QStringLiteral("Shown");
        // The "no extension" document has a password of its own, so a partial import would replace
        // this value.
        p.m_password = QStringLiteral("old");
        const SIPAccountProfile before = p;
        log.clear();
        EXPECT_FALSE(p.performImport(c.xml, true, false, QString(), true)) << c.what;
        // isDifferent ignores the account name, so the name needs the separate check below.
        EXPECT_FALSE(p.isDifferent(before)) << c.what;
        EXPECT_EQ(p.m_name, u"Before") << c.what;
        EXPECT_TRUE(log.join(u'\n').contains(QLatin1String(c.logged))) << c.what << "\n"
                                                                       << log.join(u'\n').toStdString();
    }
}

TEST_F(ImportTest, EncipheredPasswordsAreDecipheredWithTheDefaultKeys) {
    // The two passwords are enciphered with different keys but the same GUID, so swapping the keys
    // would break both.
    const QByteArray xml = minimal("<EXTGUID>" + QByteArray(kGuid) +
                                   "</EXTGUID><CryptoVersion>1</CryptoVersion>"
                                   "<AuthPass>" +
                                   enciphered("s3cret", false) +
                                   "</AuthPass>"
                                   "<TunnelPass>" +
                                   enciphered("tunnel7", true) + "</TunnelPass>");
    SIPAccountProfile p;
    ASSERT_TRUE(p.performImport(xml, false, false, QString(), true));
    EXPECT_EQ(p.m_password, u"s3cret");
    EXPECT_EQ(p.m_tunnelPass, u"tunnel7");
    EXPECT_FALSE(log.join(u'\n').contains(u"s3cret"));
}

// Uses fixed ciphertext, so a change to the default key or the cipher shows up even if enciphering
// and deciphering still agree with each other.
TEST_F(ImportTest, FrozenContainerStillDeciphers) {
    const QByteArray xml = minimal("<EXTGUID>" + QByteArray(kGuid) +
                                   "</EXTGUID><CryptoVersion>1</CryptoVersion>"
                                   "<AuthPass>" +
                                   QByteArray(kFrozenSipPassword) + "</AuthPass>");
    SIPAccountProfile p;
    ASSERT_TRUE(p.performImport(xml, false, false, QString(), true));
    EXPECT_EQ(p.m_password, u"s3cret");
}

TEST_F(ImportTest, AWrongKeyStaysAnError) {
    // Built before the first override, so the password is enciphered with the default key.
    const QByteArray xml = minimal("<EXTGUID>" + QByteArray(kGuid) +
                                   "</EXTGUID><CryptoVersion>1</CryptoVersion>"
                                   "<AuthPass>" +
                                   enciphered("s3cret", false) + "</AuthPass>");
    SIPAccountProfile p;
    // 64 hex digits form a well-formed 32-byte key, so this fails because the key is wrong, not
    // because it is malformed.
    provisioning::setKeyOverride(false, QString(64, u'a'));
    EXPECT_FALSE(p.performImport(xml, false, false, QString(), true));
    // An unreadable override must make the import fail, not fall back silently to the default key.
    provisioning::setKeyOverride(false, QStringLiteral("not hex"));
    EXPECT_FALSE(p.performImport(xml, false, false, QString(), true));
    // An empty override restores the default key. The same profile then imports, so the two
    // failures left nothing behind that blocks it.
    provisioning::setKeyOverride(false, QString());
    EXPECT_TRUE(p.performImport(xml, false, false, QString(), true));
}

TEST_F(ImportTest, ReprovisioningNeverDeciphersAKeptPlainPassword) {
    SIPAccountProfile p;
    // The document has no TunnelPass, so its CryptoVersion must not be applied to this stored
    // plain text.
    p.m_tunnelPass = QStringLiteral("plain-tunnel");
    // The document has no EXTGUID either; the GUID already in the profile is what deciphers
    // AuthPass.
    p.m_extguid = QString::fromLatin1(kGuid);
    const QByteArray xml =
        minimal("<CryptoVersion>1</CryptoVersion><AuthPass>" + enciphered("s3cret", false) + "</AuthPass>");
    ASSERT_TRUE(p.performImport(xml, true, false, QString(), false));
    EXPECT_EQ(p.m_password, u"s3cret");
    EXPECT_EQ(p.m_tunnelPass, u"plain-tunnel");
}

TEST_F(ImportTest, DownloadedFileOfAKnownExtensionKeepsItsKeyAndData) {
    SIPAccountProfile old;
    ASSERT_TRUE(old.import(kConfigFixture, false, QString()));
    old.m_name = QStringLiteral("Old name");
    old.blockChatUser(QStringLiteral("202"), true, false);
    // Differs from the default of 2, so finding 4 later proves that it came from the saved
    // profile.
    old.m_idleprofile = 4;
    ASSERT_TRUE(old.save2());

    QFile f(kConfigFixture);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    SIPAccountProfile p;
    QString asked;
    // The callback receives the GUID found in the document and answers with the path of the
    // profile that already has it. import2 then takes over that profile's key, path and local
    // data.
    ASSERT_TRUE(p.import2(f.readAll(), [&](const QString& guid) {
        asked = guid;
        return old.m_path;
    }));
    EXPECT_EQ(asked, QString::fromLatin1(kGuid));
    EXPECT_EQ(p.m_key, old.m_key);
    EXPECT_EQ(p.m_path, old.m_path);
    EXPECT_TRUE(p.isChatBlocked(QStringLiteral("202")));
    EXPECT_EQ(p.m_idleprofile, 4);
    SIPAccountProfile back;
    // Loaded leniently, because a strict load refuses a profile that is not enabled.
    ASSERT_TRUE(back.loadFromFile(old.m_path, true));
    // Here the document's name replaces "Old name", unlike the ElementTable case, where a name
    // already set is kept.
    EXPECT_EQ(back.m_name, u"Alice Example");
    // The import wrote over the known profile's file and did not add a second one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    SIPAccountProfile none;
    EXPECT_FALSE(none.import2(QByteArray(), nullptr));
}

}  // namespace
