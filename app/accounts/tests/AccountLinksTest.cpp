/*
 * Checks how an account profile turns its PBX addresses into an ordered list of connection links,
 * picks the current one for a given network, and decides at start whether to go ahead, refuse or
 * download a provisioning file first. The order of calls matters: address fields are filled,
 * buildQKConnections derives the links, and setCurrentConnection or abbaStartSipEngine then works
 * on them with a network snapshot. Networks that worked are remembered in the profile and its
 * file, and steer later choices. The profiles folder and the log sink are shared by the whole
 * process, so the fixture sets and resets them around each test.
 */
#include "app/accounts/SIPAccountProfile.h"

#include "app/core/CoreLog.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Builds a snapshot of a live network: kind 1, where the tests use kind 0 for none. With no bssid
// given, the profile looks the network up by its address instead, which the out-of-office case in
// StartGateTable depends on.
NetworkState network(const char* address, const char* bssid = "") {
    NetworkState n;
    n.kind = 1;
    n.address = QString::fromLatin1(address);
    n.bssid = QString::fromLatin1(bssid);
    return n;
}

// Fills every address source, in and out of office, so that all eight links exist. The two
// provisioning URLs share the path /prov/abc, which StartGateTable searches for in the log.
SIPAccountProfile fullProfile() {
    SIPAccountProfile p;
    p.m_name = QStringLiteral("A");
    p.m_user = QStringLiteral("101");
    p.m_password = QStringLiteral("pw");
    p.m_enabled = true;
    p.m_pbxlocalip = QStringLiteral("10.0.0.5");
    p.m_pbxpublicip = QStringLiteral("pbx.example.com");
    // The only service address with a path, so that the short and the full URL of its link differ.
    p.m_qkinternalhttps = QStringLiteral("https://10.0.0.5:5001/api/v1");
    p.m_qkinternalhttp = QStringLiteral("http://10.0.0.5:5000");
    p.m_qkpublichttps = QStringLiteral("https://pbx.example.com:5001");
    p.m_qkpublichttp = QStringLiteral("http://pbx.example.com:5000");
    p.m_prvurl = QStringLiteral("http://10.0.0.5/prov/abc/101.qorconfig");
    p.m_prvurlextern = QStringLiteral("https://pbx.example.com/prov/abc/101.qorconfig");
    // Must follow the address fields, since the links are derived from them; a test that changes
    // an address afterwards has to build again.
    p.buildQKConnections();
    return p;
}

class LinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SIPAccountProfile::setProfilesFolder(dir.path());
        // The sink captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        corelog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    QTemporaryDir dir;
    QStringList log;
};

TEST_F(LinksTest, LinkOrderAndShortUrls) {
    SIPAccountProfile p = fullProfile();
    std::vector<int> modes;
    for (const QKConnLink& l : p.m_links)
        modes.push_back(l.m_nConnMode);
    // List position and mode number are different things: position 1 holds mode 3. Positions 0 to
    // 3 are the in-office links and 4 to 7 the out-of-office ones, so position 4 is mode 5.
    EXPECT_EQ(modes, std::vector<int>({1, 3, 2, 4, 5, 7, 6, 8}));
    EXPECT_EQ(p.m_links[0].m_url, u"https://10.0.0.5:5001");
    EXPECT_EQ(p.m_links[0].m_urlFull, u"https://10.0.0.5:5001/api/v1");
    // Derived from the bare local address, hence without a port; the local profile below shows
    // that this address alone yields modes 3 and 4.
    EXPECT_EQ(p.m_links[1].m_url, u"https://10.0.0.5");
    EXPECT_TRUE(p.m_links[3].m_bInOffice);
    EXPECT_FALSE(p.m_links[4].m_bInOffice);
    // -1 means that links exist but none is chosen yet; -2, further down, means that there are
    // none to choose from.
    EXPECT_EQ(p.m_currentLink, -1);

    SIPAccountProfile local;
    local.m_pbxlocalip = QStringLiteral("10.0.0.5");
    local.buildQKConnections();
    ASSERT_EQ(local.m_links.size(), 2u);
    EXPECT_EQ(local.m_links[0].m_nConnMode, 3);
    EXPECT_EQ(local.m_links[1].m_nConnMode, 4);
    // With no link chosen yet the profile already counts as in office.
    EXPECT_TRUE(local.isInOffice());
    ASSERT_TRUE(local.setCurrentConnection(0, network("10.0.0.9")));
    EXPECT_TRUE(local.isInOffice());

    SIPAccountProfile none;
    none.buildQKConnections();
    EXPECT_EQ(none.m_currentLink, -2);
    EXPECT_FALSE(none.setCurrentConnection(0, network("10.0.0.9")));
}

// With loopback alone (no network) only a PBX on this machine is tried: its link, whatever else there is.
TEST_F(LinksTest, LoopbackAloneReachesOnlyAPbxOnThisMachine) {
    const NetworkState loopback{0, QStringLiteral("127.0.0.1"), {}, {}};
    const struct {
        const char* internal;
        bool starts;  // on the internal link
    } cases[] = {
        {"http://10.0.0.5:5000", false}, {"http://127.0.0.1:5000", true}, {"http://localhost:5000", true},
        {"http://[::1]:5000", true},     {"http://127.0.0.2:5000", true},
    };
    for (const auto& c : cases) {
        SIPAccountProfile p;
        // Adds links to an address on another machine, which the choice has to pass over in every
        // case.
        p.m_pbxlocalip = QStringLiteral("10.0.0.7");
        p.m_qkinternalhttp = QString::fromLatin1(c.internal);
        p.buildQKConnections();
        ASSERT_FALSE(p.m_links.empty()) << c.internal;
        EXPECT_EQ(p.setCurrentConnection(0, loopback), c.starts) << c.internal;
        if (c.starts) {
            // The port tells the links apart: those made from m_pbxlocalip carry none, so 5000 can
            // only be the internal link.
            EXPECT_EQ(QUrl(p.m_links[size_t(p.m_currentLink)].m_url).port(), 5000) << c.internal;
        }
    }
}

TEST_F(LinksTest, CurrentLinkChoice) {
    SIPAccountProfile p = fullProfile();
    // Kind 0 with an address other than loopback is refused even though eight links exist.
    EXPECT_FALSE(p.setCurrentConnection(0, NetworkState{0, QStringLiteral("10.0.0.9"), {}, {}}));
    // A network remembered as out of office starts on the first out-of-office link.
    p.m_networks.insert(QStringLiteral("aa:bb"), QVariantMap{{"inOffice", false}, {"how", 5}});
    ASSERT_TRUE(p.setCurrentConnection(0, network("10.0.0.9", "aa:bb")));
    EXPECT_EQ(p.m_currentLink, 4);
    EXPECT_FALSE(p.isInOffice());
    // Later calls advance and wrap.
    for (int expected : {5, 6, 7, 0}) {
        ASSERT_TRUE(p.setCurrentConnection(0, network("10.0.0.9", "aa:bb")));
        EXPECT_EQ(p.m_currentLink, expected);
    }
    // A link that worked on this address is reused.
    p.m_links[2].m_interface = QStringLiteral("10.0.0.9");
    // The current link is 0 here, so a plain advance would give 1; getting 2 shows that the
    // matching m_interface wins.
    ASSERT_TRUE(p.setCurrentConnection(0, network("10.0.0.9")));
    EXPECT_EQ(p.m_currentLink, 2);

    SIPAccountProfile three;
    three.m_pbxlocalip = QStringLiteral("10.0.0.5");
    three.m_qkinternalhttp = QStringLiteral("http://10.0.0.5:5000");
    three.buildQKConnections();
    ASSERT_EQ(three.m_links.size(), 3u);
    // A non-zero first argument asks for that position. With three links the last is 2, so 5 falls
    // back to link 0, while 2 below is taken as it is.
    ASSERT_TRUE(three.setCurrentConnection(5, network("10.0.0.9")));
    EXPECT_EQ(three.m_currentLink, 0);
    ASSERT_TRUE(three.setCurrentConnection(2, network("10.0.0.9")));
    EXPECT_EQ(three.m_currentLink, 2);
}

TEST_F(LinksTest, SuccessfulNetworkIsRememberedInTheFile) {
    SIPAccountProfile p = fullProfile();
    ASSERT_TRUE(p.save2());
    NetworkState net = network("192.168.1.20", "aa:bb:cc:dd:ee:ff");
    net.ssid = QStringLiteral("Office");
    // Position 1 is mode 3, which is the value expected under "how" below.
    ASSERT_TRUE(p.setCurrentConnection(1, net));
    p.saveSuccessfulNetwork(net);
    EXPECT_EQ(p.m_links[1].m_interface, u"192.168.1.20");
    SIPAccountProfile back;
    // Reads into a fresh profile with no second save2, so saveSuccessfulNetwork itself must have
    // written the record, keyed by the bssid.
    ASSERT_TRUE(back.loadFromFile(p.m_path, true));
    const QVariantMap rec = back.m_networks.value(QStringLiteral("aa:bb:cc:dd:ee:ff")).toMap();
    EXPECT_EQ(rec.value(QStringLiteral("how")).toInt(), 3);
    EXPECT_EQ(rec.value(QStringLiteral("inOffice")).toBool(), true);
    EXPECT_EQ(rec.value(QStringLiteral("name")).toString(), u"Office");
    EXPECT_EQ(rec.value(QStringLiteral("type")).toInt(), 1);
}

TEST_F(LinksTest, StartGateTable) {
    const NetworkState net = network("10.0.0.9");
    // One row per start: setup changes a full profile, or is null to leave it alone; url is what
    // the gate must hand out, empty unless it answers Download.
    struct Case {
        const char* what;
        std::function<void(SIPAccountProfile&)> setup;
        SIPAccountProfile::Gate expected;
        const char* url;
    } cases[] = {
        {"nothing pending", nullptr, SIPAccountProfile::Gate::Start, ""},
        {"refused by the API", [](SIPAccountProfile& p) { p.onQKAccountInvalidPass(); },
         SIPAccountProfile::Gate::Refuse, ""},
        {"not enabled", [](SIPAccountProfile& p) { p.m_enabled = false; }, SIPAccountProfile::Gate::Refuse,
         ""},
        {"no password", [](SIPAccountProfile& p) { p.m_password.clear(); }, SIPAccountProfile::Gate::Refuse,
         ""},
        {"pending in office", [](SIPAccountProfile& p) { p.activateReprovision(); },
         SIPAccountProfile::Gate::Download, "http://10.0.0.5/prov/abc/101.qorconfig"},
        {"pending but disabled",
         [](SIPAccountProfile& p) {
             p.m_prvenabled = false;
             p.activateReprovision();
         },
         SIPAccountProfile::Gate::Start, ""},
        {"requested on our host over https",
         [](SIPAccountProfile& p) {
             // The blanks around the URL are deliberate: the expected one comes back trimmed.
             p.onAccountNeedProvision(u" https://pbx.example.com/p/101.qorconfig "_qs);
         },
         SIPAccountProfile::Gate::Download, "https://pbx.example.com/p/101.qorconfig"},
        {"requested on our host with a port",
         [](SIPAccountProfile& p) {
             p.onAccountNeedProvision(u"https://pbx.example.com:8443/p/101.qorconfig"_qs);
         },
         SIPAccountProfile::Gate::Download, "https://pbx.example.com:8443/p/101.qorconfig"},
        {"requested on our host with a port past 65535",
         [](SIPAccountProfile& p) {
             p.onAccountNeedProvision(u"https://pbx.example.com:70000/p/101.qorconfig"_qs);
         },
         SIPAccountProfile::Gate::Start, ""},
        {"requested with a user part before our host",
         [](SIPAccountProfile& p) {
             // Text before the @ is user information, so the host is evil.example.net although the
             // URL begins with the PBX's name.
             p.onAccountNeedProvision(u"https://pbx.example.com@evil.example.net/p.qorconfig"_qs);
         },
         SIPAccountProfile::Gate::Start, ""},
        {"requested over http",
         [](SIPAccountProfile& p) { p.onAccountNeedProvision(u"http://pbx.example.com/p/101.qorconfig"_qs); },
         SIPAccountProfile::Gate::Start, ""},
        {"requested from another host",
         [](SIPAccountProfile& p) { p.onAccountNeedProvision(u"https://evil.example.net/p.qorconfig"_qs); },
         SIPAccountProfile::Gate::Start, ""},
        {"requested out of office, even with pending",
         [](SIPAccountProfile& p) {
             // Keyed by address because the network has no bssid. Out of office, both the pending
             // re-provisioning and the requested URL are dropped and the start goes ahead.
             p.m_networks.insert(u"10.0.0.9"_qs, QVariantMap{{"inOffice", false}});
             p.activateReprovision();
             p.onAccountNeedProvision(u"https://pbx.example.com/p/101.qorconfig"_qs);
         },
         SIPAccountProfile::Gate::Start, ""},
    };
    for (const Case& c : cases) {
        SIPAccountProfile p = fullProfile();
        if (c.setup)
            c.setup(p);
        QString url;
        EXPECT_EQ(p.abbaStartSipEngine(0, net, &url), c.expected) << c.what;
        EXPECT_EQ(url, QString::fromLatin1(c.url)) << c.what;
        // A requested URL is used up by the start that looks at it, whether it was downloaded or
        // ignored; otherwise an ignored one would come up again at every start.
        EXPECT_TRUE(p.m_pbxRequestedUrl.isEmpty() || c.expected == SIPAccountProfile::Gate::Refuse) << c.what;
        // Nothing stays pending: the next start goes ahead.
        if (c.expected != SIPAccountProfile::Gate::Refuse) {
            EXPECT_EQ(p.abbaStartSipEngine(0, net, &url), SIPAccountProfile::Gate::Start) << c.what;
        }
    }
    // The log has gathered lines from all the rows, so this covers the downloads from the stored
    // provisioning URL too: its path must not be logged.
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(u"/prov/abc")) << line.toStdString();
}

TEST_F(LinksTest, RequestedUrlSurvivesAReload) {
    SIPAccountProfile p = fullProfile();
    ASSERT_TRUE(p.save2());
    // A blank request is turned down at once. The host is not judged at this point but later, by
    // abbaStartSipEngine.
    EXPECT_FALSE(p.onAccountNeedProvision(u"  "_qs));
    EXPECT_TRUE(p.onAccountNeedProvision(u"https://pbx.example.com/x"_qs));
    // Loads into the same object from a file saved before the request came, and the request must
    // still be there for the next start.
    ASSERT_TRUE(p.loadFromFile(p.m_path, true));
    EXPECT_EQ(p.m_pbxRequestedUrl, u"https://pbx.example.com/x");
}

}  // namespace
