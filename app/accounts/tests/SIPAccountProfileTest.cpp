/*
 * Checks how a SIPAccountProfile is stored and what is derived from it. The first tests load a
 * property list file, change the profile or the file, save, and load again to compare. The later
 * ones fill a profile in memory and turn it into a SIP domain, an engine account configuration or
 * a set of lines. The second argument of loadFromFile chooses a lenient load; a strict one also
 * wants the account enabled, with a user, a password and at least one PBX address.
 */
#include "app/accounts/SIPAccountProfile.h"

#include "app/core/CoreLog.h"
#include "app/core/PList.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Loading sets m_path to the loaded file, so a test that saves must first point m_path elsewhere
// or it would overwrite this source file.
const QString kProfileFixture = QStringLiteral(QP_SOURCE_DIR "/app/accounts/tests/fixtures/alice.macprof");

// Gives each test its own temporary profiles folder and its own captured log.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A new profile derives its path from this folder, so it has to be set before a test
        // creates one.
        SIPAccountProfile::setProfilesFolder(dir.path());
        corelog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        // The sink writes to a member of this object, so it must not outlive it.
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    // The fixture with some keys replaced (an invalid QVariant removes the key).
    QString fixtureWith(const QVariantMap& changes) {
        QVariant v;
        // A function that returns a value cannot use ASSERT, so a read failure is recorded and the
        // function carries on with an empty map.
        EXPECT_TRUE(plist::readFile(kProfileFixture, &v));
        QVariantMap d = v.toMap();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // A QVariant holding QString() is still valid, so it stores an empty value, while a
            // default-constructed QVariant removes the key.
            if (it->isValid())
                d.insert(it.key(), *it);
            else
                d.remove(it.key());
        }
        // The counter gives each call a new file, p1.macprof, p2.macprof and so on, so cases do
        // not overwrite each other.
        const QString path = dir.filePath(QStringLiteral("p%1.macprof").arg(++files));
        EXPECT_TRUE(plist::saveFile(path, d));
        return path;
    }
    // A record without an id gives an empty string, so the result has as many entries as the list.
    QStringList codecIds(const QVariantList& list) {
        QStringList ids;
        for (const QVariant& c : list)
            ids << c.toMap().value(QStringLiteral("id")).toString();
        return ids;
    }

    QTemporaryDir dir;
    QStringList log;
    int files = 0;
};

TEST_F(ProfileTest, NewProfileHasDefaultsAndAPathNamedByItsKey) {
    SIPAccountProfile p;
    // The length of a GUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(p.m_key.size(), 36);
    EXPECT_EQ(p.m_path, dir.filePath(p.m_key + QStringLiteral(".macprof")));
    EXPECT_EQ(p.m_pbxport, u"5060");
    EXPECT_EQ(p.m_tunnelPort, u"5090");
    EXPECT_EQ(p.m_keepalive, 15);
    EXPECT_EQ(p.m_idleprofile, 2);
    EXPECT_TRUE(p.m_usenat);
    EXPECT_TRUE(p.m_prvenabled);
    EXPECT_FALSE(p.m_enabled);
    // A null string and an empty one differ in Qt; an empty display name would pass here.
    EXPECT_FALSE(p.m_display.isNull());
    EXPECT_EQ(codecIds(p.m_audioCodecs),
              QStringList({"G729/8000/1", "GSM/8000/1", "PCMU/8000/1", "PCMA/8000/1", "G722/16000/1",
                           "speex/8000/1", "iLBC/8000/1"}));
    EXPECT_EQ(codecIds(p.m_videoCodecs), QStringList({"H263/34", "H264/97", "H263-1998/96", "JPEG/26"}));
    EXPECT_FALSE(p.isValidForSaving());
}

TEST_F(ProfileTest, FixtureLoadsWithNormalisedValuesAndMergedCodecs) {
    SIPAccountProfile p;
    ASSERT_TRUE(p.loadFromFile(kProfileFixture, false));
    EXPECT_EQ(p.m_key, u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(p.m_pbxlocalip, u"192.0.2.5");
    EXPECT_EQ(p.m_regtimeout, 300);
    EXPECT_EQ(p.m_keepalive, 15);   // absent keeps the default
    EXPECT_EQ(p.m_idleprofile, 5);  // 9 clamped
    // Loading replaces the path the new profile was given with that of the file.
    EXPECT_EQ(p.m_path, kProfileFixture);
    EXPECT_EQ(p.m_queues, QVariantList({qlonglong(12)}));
    EXPECT_EQ(p.m_networks.size(), 1);
    // PCMA and G722 have moved to the front, and the other five follow in the order a new profile
    // has them.
    EXPECT_EQ(codecIds(p.m_audioCodecs),
              QStringList({"PCMA/8000/1", "G722/16000/1", "G729/8000/1", "GSM/8000/1", "PCMU/8000/1",
                           "speex/8000/1", "iLBC/8000/1"}));
    // The kept records are the defaults, not the stored ones.
    EXPECT_EQ(p.m_audioCodecs[1].toMap().value(QStringLiteral("name")).toString(), u"G.722");
    // The local address is used here; AuthStringTable shows the order of choice.
    EXPECT_EQ(p.authString(), u"101@192.0.2.5");
}

// One changed copy of the sample file, with the expected result of a strict and of a lenient load.
struct LoadCase {
    const char* what;
    QVariantMap changes;
    bool strict;
    bool lenient;
};

TEST_F(ProfileTest, StrictAndLenientLoadTable) {
    // An invalid QVariant, which makes fixtureWith remove the key.
    const QVariant none;
    // The last three rows fail both ways: even a lenient load needs a key and a name that is a
    // non-blank string. One of the two addresses is enough for a strict load.
    const LoadCase cases[] = {
        {"complete", {}, true, true},
        {"disabled", {{"account.enabled", false}}, false, true},
        {"enabled absent", {{"account.enabled", none}}, false, true},
        {"empty user", {{"account.user", QString()}}, false, true},
        {"empty password", {{"account.password", QString()}}, false, true},
        {"no addresses", {{"account.pbxlocalip", QString()}, {"account.pbxpublicip", none}}, false, true},
        {"public address only", {{"account.pbxlocalip", none}}, true, true},
        {"no key", {{"account.key", none}}, false, false},
        {"blank name", {{"account.name", QStringLiteral("  ")}}, false, false},
        {"name of the wrong type", {{"account.name", qlonglong(7)}}, false, false},
    };
    for (const LoadCase& c : cases) {
        const QString path = fixtureWith(c.changes);
        // Two separate profiles, so that the first load cannot influence the second.
        SIPAccountProfile strict, lenient;
        EXPECT_EQ(strict.loadFromFile(path, false), c.strict) << c.what;
        EXPECT_EQ(lenient.loadFromFile(path, true), c.lenient) << c.what;
        if (!c.strict) {
            // A failed load leaves the profile reset.
            EXPECT_TRUE(strict.m_key.isEmpty()) << c.what;
            EXPECT_TRUE(strict.m_path.isEmpty()) << c.what;
        }
    }
    SIPAccountProfile p;
    EXPECT_FALSE(p.loadFromFile(dir.filePath(QStringLiteral("missing.macprof")), true));
    QFile junk(dir.filePath(QStringLiteral("junk.macprof")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Cut off in the middle of an element, so the file cannot be parsed and even a lenient load
    // must fail.
    junk.write("<plist><dict><key>account.key");
    // Closing writes out the buffered bytes before the profile reads the file.
    junk.close();
    EXPECT_FALSE(p.loadFromFile(junk.fileName(), true));
}

TEST_F(ProfileTest, IdleProfileIsClampedBothWays) {
    SIPAccountProfile p;
    // 0 is raised to 1, as the 9 in the sample file is lowered to 5, so the range is 1 to 5.
    ASSERT_TRUE(p.loadFromFile(fixtureWith({{"account.idleprofile", qlonglong(0)}}), false));
    EXPECT_EQ(p.m_idleprofile, 1);
}

TEST_F(ProfileTest, SaveRoundTripsKeepsBridgesAndIsPrivate) {
    SIPAccountProfile p;
    ASSERT_TRUE(p.loadFromFile(kProfileFixture, false));
    // Redirected before save2, which would otherwise write to the sample file.
    p.m_path = dir.filePath(QStringLiteral("copy.macprof"));
    // Puts an existing file at the target, so the save runs over one that already has a
    // switchboard bridge. The bridge must still be there afterwards.
    QFile::copy(kProfileFixture, p.m_path);
    // Contains characters that XML must escape, to prove that they come back unchanged.
    p.m_display = QStringLiteral("A & <B>");
    p.blockChatUser(QStringLiteral("202"), true, false);
    ASSERT_TRUE(p.save2());

    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(p.m_path, false));
    EXPECT_FALSE(back.isDifferent(p));
    EXPECT_EQ(back.m_display, u"A & <B>");
    EXPECT_TRUE(back.isChatBlocked(QStringLiteral("202")));
    EXPECT_EQ(back.loadSwitchboardBridges().size(), 1);

    // A new profile's file holds every key but no bridges.
    SIPAccountProfile fresh;
    fresh.m_name = QStringLiteral("New");
    ASSERT_TRUE(fresh.save2());
    QVariant v;
    ASSERT_TRUE(plist::readFile(fresh.m_path, &v));
    // The exact number of stored keys, so adding or dropping a key in the saved form means
    // changing this number too.
    EXPECT_EQ(v.toMap().size(), 39);
    // It may hold passwords: private to the user.
    const auto groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Group and other must have no bit at all; the owner's bits are not checked.
    EXPECT_FALSE(QFileInfo(fresh.m_path).permissions() & groupOrOther);
    EXPECT_FALSE(v.toMap().contains(QStringLiteral("account.swbridges")));
}

// Only a profile's own keys are kept of its file: thousands of others are read, but change nothing.
TEST_F(ProfileTest, OtherKeysAreReadButChangeNothing) {
    SIPAccountProfile p;
    ASSERT_TRUE(p.loadFromFile(kProfileFixture, false));
    QVariant file;
    ASSERT_TRUE(plist::readFile(kProfileFixture, &file));
    QVariantMap dict = file.toMap();
    // Each extra value is itself a dictionary with an account.name, so a reader that matched keys
    // at a deeper level would pick up "Other".
    for (int i = 0; i < 3000; ++i)
        dict.insert(QStringLiteral("other%1").arg(i), QVariantMap{{"account.name", "Other"}});
    const QString path = dir.filePath(QStringLiteral("others.macprof"));
    ASSERT_TRUE(plist::saveFile(path, dict));
    SIPAccountProfile q;
    ASSERT_TRUE(q.loadFromFile(path, false));
    // Compares the complete stored form, so it also covers fields that isDifferent ignores, such
    // as the name.
    EXPECT_EQ(q.toDictionary(), p.toDictionary());
}

TEST_F(ProfileTest, SaveReportsAFailedWrite) {
    SIPAccountProfile p;
    // The parent folders do not exist, and the save must report that instead of creating them.
    p.m_path = dir.filePath(QStringLiteral("no/such/folder/x.macprof"));
    EXPECT_FALSE(p.save2());
    EXPECT_TRUE(log.last().startsWith(u"ACC: failed to save account"));
}

TEST_F(ProfileTest, TargetedWritesChangeOneKeyAndNeedAFile) {
    SIPAccountProfile p;
    QVariantList queues{qlonglong(4), qlonglong(5)};
    p.saveQueues(&queues);  // no file yet: nothing written
    EXPECT_FALSE(QFile::exists(p.m_path));
    p.m_name = QStringLiteral("X");
    ASSERT_TRUE(p.save2());
    // Never saved, so finding "X" in the file later proves that saveQueues did not write the whole
    // profile.
    p.m_name = QStringLiteral("changed in memory only");
    p.saveQueues(&queues);
    // A null list must leave the stored queues alone, not clear them.
    p.saveQueues(nullptr);
    SIPAccountProfile back;
    // Lenient, because this profile was never enabled and has no user or password.
    ASSERT_TRUE(back.loadFromFile(p.m_path, true));
    EXPECT_EQ(back.m_queues, queues);
    EXPECT_EQ(back.m_name, u"X");
}

TEST_F(ProfileTest, IsDifferentIgnoresNameAndReprovisioningFlag) {
    SIPAccountProfile a;
    ASSERT_TRUE(a.loadFromFile(kProfileFixture, false));
    SIPAccountProfile b = a;
    b.m_name = QStringLiteral("Other");
    b.m_prvenabled = false;
    // Video codecs do not count as a difference either, although the test's name does not mention
    // them.
    b.m_videoCodecs.removeFirst();
    EXPECT_FALSE(a.isDifferent(b));
    // Starts again from a, so that each difference is tested on its own.
    b = a;
    b.m_password = QStringLiteral("x");
    EXPECT_TRUE(a.isDifferent(b));
    b = a;
    // The same codecs in another order are a difference.
    b.m_audioCodecs.move(0, 1);
    EXPECT_TRUE(a.isDifferent(b));
    b = a;
    b.m_keepalive = 30;
    EXPECT_TRUE(a.isDifferent(b));
}

TEST_F(ProfileTest, AuthStringTable) {
    // The local address wins over the public one, and a blank one counts as missing, so " " falls
    // through to pbx.example.com. The @ appears only when there is both a user and an address.
    struct {
        const char *user, *local, *pub, *expected;
    } cases[] = {
        {"101", "10.0.0.5", "pbx.example.com", "101@10.0.0.5"},
        {"101", " ", "pbx.example.com", "101@pbx.example.com"},
        {"101", "", "", "101"},
        {"", "", "pbx.example.com", "pbx.example.com"},
        {"", "", "", "<not set>"},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p;
        p.m_user = QString::fromLatin1(c.user);
        p.m_pbxlocalip = QString::fromLatin1(c.local);
        p.m_pbxpublicip = QString::fromLatin1(c.pub);
        EXPECT_EQ(p.authString(), QString::fromLatin1(c.expected))
            << c.user << "|" << c.local << "|" << c.pub;
    }
}

TEST_F(ProfileTest, SipDomainTable) {
    // In office the local address is used, elsewhere the public one. The port is trimmed, so "
    // 5070 " gives pbx.example.com:5070, and an empty port leaves out the colon too. There is no
    // domain if the address for that mode is missing, or in office if both addresses are the same.
    struct {
        const char *local, *pub, *port;
        bool inOffice;
        std::optional<const char*> expected;
    } cases[] = {
        {"10.0.0.5", "pbx.example.com", "5060", true, "10.0.0.5:5060"},
        {"10.0.0.5", "pbx.example.com", "", true, "10.0.0.5"},
        {"10.0.0.5", "pbx.example.com", " 5070 ", false, "pbx.example.com:5070"},
        {"", "pbx.example.com", "5060", true, std::nullopt},
        {"10.0.0.5", "", "5060", false, std::nullopt},
        {"pbx.example.com", "pbx.example.com", "5060", true, std::nullopt},
        {"pbx.example.com", "pbx.example.com", "5060", false, "pbx.example.com:5060"},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p;
        p.m_pbxlocalip = QString::fromLatin1(c.local);
        p.m_pbxpublicip = QString::fromLatin1(c.pub);
        p.m_pbxport = QString::fromLatin1(c.port);
        const auto d = p.regDomainEx(c.inOffice, false);
        // Has to be fatal, because the check below reads c.expected whenever d has a value.
        ASSERT_EQ(d.has_value(), c.expected.has_value()) << c.local << " " << c.inOffice;
        if (d) {
            EXPECT_EQ(*d, QString::fromLatin1(*c.expected));
        }
    }
}

// Has no iLBC, although a new profile lists it, so the tests can see a codec dropped that the
// engine does not offer.
const std::vector<std::string> kEngineCodecs{"PCMU/8000/1", "PCMA/8000/1", "G722/16000/1",
                                             "G729/8000/1", "GSM/8000/1",  "speex/8000/1"};

// A profile with both addresses set, so it can register in and out of office. The spaces and
// quotes in the display name and user are deliberate: they show what the engine configuration
// trims and encodes.
SIPAccountProfile configured() {
    SIPAccountProfile p;
    p.m_display = QStringLiteral(" Alice \"A\" ");
    p.m_user = QStringLiteral(" 101 ");
    p.m_id = QStringLiteral("101");
    p.m_password = QStringLiteral("s3cret");
    p.m_pbxlocalip = QStringLiteral("10.0.0.5");
    p.m_pbxpublicip = QStringLiteral("pbx.example.com");
    p.m_tunnelPass = QStringLiteral("tunnelpw");
    p.m_prvurlextern = QStringLiteral("https://pbx.example.com/provisioning/token123/101.qorconfig");
    return p;
}

TEST_F(ProfileTest, EngineConfigurationMapsEveryField) {
    SIPAccountProfile p = configured();
    p.m_transport = 1;
    p.m_srtp = 2;
    p.m_dtmf = 1;
    p.m_keepalive = 30;
    p.m_useproxy = true;
    p.m_proxy = QStringLiteral("proxy.example.com");
    const auto out = p.createVCEAccountCfg(false, true, kEngineCodecs, QStringLiteral("UA/1"));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->inOffice);
    // The outer spaces are trimmed and each double quote becomes %22.
    EXPECT_EQ(out->displayName, "Alice %22A%22");
    EXPECT_EQ(out->user, "101");
    // Out of office, so this is the public address with the default port 5060.
    EXPECT_EQ(out->sipDomain, "pbx.example.com:5060");
    EXPECT_EQ(out->userAgent, "UA/1");
    EXPECT_EQ(out->proxy, "");  // the proxy settings take no part
    EXPECT_EQ(out->sipTransport, kSipTransportTcp);
    EXPECT_EQ(out->rtpMode, kRtpModeOnlySecure);
    EXPECT_EQ(out->dtmfType, kDtmfTypeSipInfo);
    EXPECT_EQ(out->keepAliveInterval, 30);
    // The test sets no registration time, so this does not come from configured().
    EXPECT_EQ(out->registrationTime, 120);
    EXPECT_TRUE(out->natEnabled);
    EXPECT_TRUE(out->makeCallHeader);
    EXPECT_EQ(out->tunnelServer, "");
    // The order is the profile's own, not that of kEngineCodecs, and iLBC is gone.
    EXPECT_EQ(out->audioCodecs, std::vector<std::string>({"G729/8000/1", "GSM/8000/1", "PCMU/8000/1",
                                                          "PCMA/8000/1", "G722/16000/1", "speex/8000/1"}));
    EXPECT_TRUE(out->videoCodecs.empty());
    // The log names the provisioning host, never the link's token.
    const QString block = log.join(u'\n');
    EXPECT_TRUE(block.contains(u"Provisioning URL:  [pbx.example.com]"));
    EXPECT_FALSE(block.contains(u"token123"));
    EXPECT_FALSE(block.contains(u"s3cret"));
}

TEST_F(ProfileTest, CodeMappingTable) {
    // The last row has codes outside the known range, which give the same engine values as 0 does
    // in the first row.
    struct {
        int transport, srtp, dtmf;
        int32_t engineTransport, engineRtp, engineDtmf;
    } cases[] = {
        {0, 0, 0, kSipTransportUdp, kRtpModeNormal, kDtmfTypeRfc2833},
        {2, 1, 2, kSipTransportTls, kRtpModeAllowSecure, kDtmfTypeInband},
        {7, -1, 9, kSipTransportUdp, kRtpModeNormal, kDtmfTypeRfc2833},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p = configured();
        p.m_transport = c.transport;
        p.m_srtp = c.srtp;
        p.m_dtmf = c.dtmf;
        const auto out = p.createVCEAccountCfg(true, false, kEngineCodecs, QString());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->sipTransport, c.engineTransport) << c.transport;
        EXPECT_EQ(out->rtpMode, c.engineRtp) << c.srtp;
        EXPECT_EQ(out->dtmfType, c.engineDtmf) << c.dtmf;
        EXPECT_FALSE(out->natEnabled);  // never in office
    }
}

// Each row after the first changes one condition of the working case, so a failure points at that
// condition.
TEST_F(ProfileTest, TunnelTable) {
    struct {
        const char* what;
        bool inOffice, useTunnel;
        int transport;
        const char *port, *pass;
        bool tunnelled;
    } cases[] = {
        {"out of office", false, true, 0, "5090", "tunnelpw", true},
        {"in office", true, true, 0, "5090", "tunnelpw", false},
        {"not asked", false, false, 0, "5090", "tunnelpw", false},
        {"TLS never tunnels", false, true, 2, "5090", "tunnelpw", false},
        {"no password", false, true, 0, "5090", "", false},
        {"port zero", false, true, 0, "0", "tunnelpw", false},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p = configured();
        p.m_usetunnel = c.useTunnel;
        p.m_transport = c.transport;
        // The port is stored as text; "0" is a number but not a usable port, so it rules out the
        // tunnel.
        p.m_tunnelPort = QString::fromLatin1(c.port);
        p.m_tunnelPass = QString::fromLatin1(c.pass);
        const auto out = p.createVCEAccountCfg(c.inOffice, false, kEngineCodecs, QString());
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(!out->tunnelServer.empty(), c.tunnelled) << c.what;
        if (c.tunnelled) {
            EXPECT_EQ(out->tunnelServer, "pbx.example.com");
            EXPECT_EQ(out->tunnelPort, 5090);
            EXPECT_EQ(out->tunnelPassword, "tunnelpw");
            // A tunnelled line sends no keep-alive of its own and has NAT handling off, although a
            // new profile has an interval of 15 and NAT enabled.
            EXPECT_EQ(out->keepAliveInterval, 0);
            EXPECT_FALSE(out->natEnabled);
        }
    }
}

TEST_F(ProfileTest, LineSetPutsTheCurrentModeFirstAndSkipsAModeWithoutDomain) {
    SIPAccountProfile p = configured();
    auto set = p.createLineSetCfg(true, false, kEngineCodecs, QString());
    // Fatal, because the lines are indexed next.
    ASSERT_EQ(set.lines.size(), 2u);
    EXPECT_TRUE(set.lines[0].inOffice);
    EXPECT_EQ(set.maxAttempts, 0);
    EXPECT_EQ(set.retryDelayMs, 10000);
    // Out of office the same two modes swap places.
    set = p.createLineSetCfg(false, false, kEngineCodecs, QString());
    EXPECT_FALSE(set.lines[0].inOffice);
    // With equal addresses there is no in-office domain, as in SipDomainTable, so only the
    // out-of-office line remains, even though in office is asked for.
    p.m_pbxlocalip = p.m_pbxpublicip;
    set = p.createLineSetCfg(true, false, kEngineCodecs, QString());
    ASSERT_EQ(set.lines.size(), 1u);
    EXPECT_FALSE(set.lines[0].inOffice);
}

}  // namespace
