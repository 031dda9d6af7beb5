#include <gtest/gtest.h>
#include <net/if.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>

#include "app/core/CoreLog.h"
#include "app/core/NetworkSampler.h"
#include "app/core/SIPNetworkManager.h"
#include "app/core/ToolsSystem.h"
#include "app/core/tests/QtPrinters.h"
#include "testing/FakeMainLoop.h"

using tools::InterfaceRecord;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kUp = IFF_UP;
constexpr unsigned kLoop = IFF_UP | IFF_LOOPBACK;

TEST(NetworkSampler, ChoosesTheLastUsableAddress) {
    struct Row {
        const char* what;
        std::vector<InterfaceRecord> interfaces;
        const char* text;
        int kind;
    } rows[] = {
        {"nothing", {}, "127.0.0.1", 0},
        {"loopback only", {InterfaceRecord::ipv4("lo", "127.0.0.1", kLoop)}, "127.0.0.1", 0},
        {"link-local only", {InterfaceRecord::ipv4("eth0", "169.254.3.4", kUp)}, "127.0.0.1", 0},
        {"zero network", {InterfaceRecord::ipv4("eth0", "0.1.2.3", kUp)}, "127.0.0.1", 0},
        {"interface down", {InterfaceRecord::ipv4("eth0", "10.0.0.5", 0)}, "127.0.0.1", 0},
        {"bridges and containers ignored",
         {InterfaceRecord::ipv4("br0", "192.168.1.5", kUp),
          InterfaceRecord::ipv4("docker0", "172.17.0.1", kUp)},
         "127.0.0.1",
         0},
        {"wired", {InterfaceRecord::ipv4("enp3s0", "10.0.0.5", kUp)}, "10.0.0.5", 1},
        {"tunnel counts", {InterfaceRecord::ipv4("utun1", "10.8.0.2", kUp)}, "10.8.0.2", 1},
        {"last listed wins",
         {InterfaceRecord::ipv4("eth0", "10.0.0.5", kUp),
          InterfaceRecord::ipv6("wlan0", "2001:db8::1", 0, kUp),
          InterfaceRecord::ipv4("docker0", "172.17.0.1", kUp)},
         "2001:db8::1",
         1},
        {"scoped IPv6 ignored",
         {InterfaceRecord::ipv4("wlan0", "192.168.0.7", kUp),
          InterfaceRecord::ipv6("wlan0", "fe80::1", 3, kUp)},
         "192.168.0.7",
         1},
    };
    for (const Row& r : rows) {
        const netmon::NetworkSample s = netmon::netGetDeviceInterface(r.interfaces);
        EXPECT_EQ(s.text, r.text) << r.what;
        EXPECT_EQ(s.kind, r.kind) << r.what;
        EXPECT_EQ(s.address.size(), netmon::kSocketAddressSize) << r.what;
    }
}

// Runs the monitor loop on a simulated clock over a timeline of samples; answers "time:address" per report.
QStringList simulate(SIPNetworkManager& manager, const std::map<int, const char*>& addressAt, int untilMs,
                     int resetAtMs = -1) {
    netmon::MonitorState state;
    QStringList reports;
    int now = 0;
    bool resetDone = false;
    while (now <= untilMs) {
        if (resetAtMs >= 0 && !resetDone && now >= resetAtMs) {
            manager.reset();
            resetDone = true;
        }
        const char* address = std::prev(addressAt.upper_bound(now))->second;
        const netmon::NetworkSample sample =
            netmon::netGetDeviceInterface({InterfaceRecord::ipv4("eth0", address, kUp)});
        const netmon::PollAction action =
            netmon::monitorStep(state, sample, manager.netCheckNetworkChanged(sample));
        if (action == netmon::PollAction::ReportThenSleep) {
            reports.append(QStringLiteral("%1:%2").arg(now).arg(sample.text));
        }
        if (action != netmon::PollAction::PollAgain) {
            now += netmon::kPollMs;
        }
    }
    return reports;
}

TEST(NetworkSampler, SettleBeforeReporting) {
    struct Row {
        const char* what;
        std::map<int, const char*> addressAt;
        int resetAt;
        QStringList reports;
    } rows[] = {
        {"first network a second after start", {{0, "10.0.0.1"}}, -1, {"1000:10.0.0.1"}},
        {"a change restarts the second", {{0, "10.0.0.1"}, {400, "10.0.0.2"}}, -1, {"1400:10.0.0.2"}},
        {"two changes within a second: one report",
         {{0, "10.0.0.1"}, {2000, "10.0.0.2"}, {2400, "10.0.0.3"}},
         -1,
         {"1000:10.0.0.1", "3400:10.0.0.3"}},
        {"back and forth within a second",
         {{0, "10.0.0.1"}, {200, "10.0.0.2"}, {400, "10.0.0.1"}},
         -1,
         {"1400:10.0.0.1"}},
        {"reset reports the same network again", {{0, "10.0.0.1"}}, 3000, {"1000:10.0.0.1", "4000:10.0.0.1"}},
    };
    for (const Row& r : rows) {
        SIPNetworkManager manager;
        EXPECT_EQ(simulate(manager, r.addressAt, 6000, r.resetAt), r.reports) << r.what;
    }
}

TEST(NetworkSampler, HasNetworkFollowsTheLastSample) {
    SIPNetworkManager manager;
    EXPECT_FALSE(manager.hasNetwork());
    const auto wired = netmon::netGetDeviceInterface({InterfaceRecord::ipv4("eth0", "10.0.0.1", kUp)});
    EXPECT_TRUE(manager.netCheckNetworkChanged(wired));
    EXPECT_FALSE(manager.netCheckNetworkChanged(wired));
    EXPECT_TRUE(manager.hasNetwork());
    manager.reset();
    EXPECT_FALSE(manager.hasNetwork());
    EXPECT_TRUE(manager.netCheckNetworkChanged(wired));
    EXPECT_TRUE(manager.netCheckNetworkChanged(netmon::netGetDeviceInterface({})));
    EXPECT_FALSE(manager.hasNetwork());
}

TEST(NetworkSampler, LogBlockNamesEachInterface) {
    const std::vector<InterfaceRecord> interfaces{
        InterfaceRecord::ipv4("lo", "127.0.0.1", kLoop),
        InterfaceRecord::ipv4("eth0", "169.254.9.9", kUp),
        InterfaceRecord::ipv4("wlan0", "192.168.0.7", kUp),
        InterfaceRecord::ipv4("wwan0", "100.64.0.2", kUp),
        InterfaceRecord::ipv4("docker0", "172.17.0.1", kUp),
        InterfaceRecord::ipv4("eth1", "10.0.0.9", 0),
        InterfaceRecord::ipv6("wlan0", "fe80::1", 3, kUp),
        InterfaceRecord::ipv6("wlan0", "2001:db8::7", 0, kUp),
    };
    EXPECT_EQ(netmon::interfaceLogLines(interfaces, {"192.168.0.1", "2001:db8::53"}),
              (QStringList{
                  "NET: Network updated, available local interfaces and DNS servers:",
                  "     IPv4:[127.0.0.1] ifa:[lo] type:[Loopback]",
                  "     IPv4:[169.254.9.9] ifa:[eth0] type:[Zeroconf]",
                  "     IPv4:[192.168.0.7] ifa:[wlan0] type:[WiFi]",
                  "     IPv4:[100.64.0.2] ifa:[wwan0] type:[3G]",
                  "     IPv4:[172.17.0.1] ifa:[docker0] type:[Unknown]",
                  "     IPv6:[2001:db8::7] ifa:[wlan0] type:[WiFi]",
                  "     DNS1: IPv4:[192.168.0.1]",
                  "     DNS2: IPv6:[2001:db8::53]",
              }));
    EXPECT_EQ(netmon::interfaceLogLines({}, {}).last(), "     NO DNS servers available");
}

class ResolverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        corelog::setSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override {
        corelog::setSink(nullptr);
        tools::setResolvConfPath(QString());
    }
    void useResolvConf(const char* text) {
        const QString path = dir.filePath("resolv.conf");
        QFile::remove(path);
        if (text != nullptr) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        tools::setResolvConfPath(path);
    }

    QTemporaryDir dir;
    QStringList log;
};

TEST_F(ResolverFixture, EngineGetsTheIPv4NameServers) {
    struct Row {
        const char* what;
        const char* file;  // null: no file
        QStringList servers;
        int dnsLogLines;  // "DNSn:" lines of the log block
    } rows[] = {
        {"two IPv4",
         "nameserver 192.168.0.1\n# comment\nnameserver 8.8.8.8\n",
         {"192.168.0.1", "8.8.8.8"},
         2},
        {"IPv6 only", "nameserver 2001:db8::53\nnameserver fe80::1%eth0\n", {}, 2},
        {"local stub kept", "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch lan\n", {"127.0.0.53"}, 1},
        {"at most three",
         "nameserver 1.1.1.1\nnameserver 2001:db8::1\nnameserver 8.8.8.8\nnameserver 9.9.9.9\n",
         {"1.1.1.1", "8.8.8.8"},
         3},
        {"missing file", nullptr, {}, 0},
    };
    SIPNetworkManager manager;
    for (const Row& r : rows) {
        useResolvConf(r.file);
        log.clear();
        QStringList servers{"stale"};
        manager.fillDNSServers(servers);
        EXPECT_EQ(servers, r.servers) << r.what;
        EXPECT_EQ(log.first(), "NET: Available DNS servers:") << r.what;
        EXPECT_EQ(log.size(), 1 + r.servers.size()) << r.what;

        log.clear();
        SIPNetworkManager::netDumpInterfaces();
        EXPECT_EQ(log.filter(QRegularExpression("^     DNS\\d: ")).size(), r.dnsLogLines) << r.what;
        EXPECT_EQ(log.contains("     NO DNS servers available"), r.dnsLogLines == 0) << r.what;
    }
}

TEST_F(ResolverFixture, ThreadReportsOnTheMainLoopAndStopsWithTheManager) {
    useResolvConf("nameserver 192.168.0.1\n");
    tools::setInterfaceSource(
        [] { return std::vector<InterfaceRecord>{InterfaceRecord::ipv4("wlan0", "192.168.0.7", kUp)}; });
    FakeMainLoop loop;
    int told = 0;
    {
        SIPNetworkManager manager;
        manager.pollInterval = 1ms;
        manager.wifiSource = [] { return WifiInfo{"Office", "00:11:22:33:44:55"}; };
        manager.onNetworkChanged = [&] { ++told; };
        EXPECT_EQ(manager.m_current.m_strIP, "127.0.0.1");
        manager.init();
        ASSERT_TRUE(loop.waitForWork(10s));
        EXPECT_EQ(told, 0);  // reports wait for the main thread
        loop.runPending();
        EXPECT_EQ(told, 1);
        EXPECT_EQ(manager.m_current.m_nType, 1);
        EXPECT_EQ(manager.m_current.m_strIP, "192.168.0.7");
        EXPECT_EQ(manager.m_current.m_strName, "Office");
        EXPECT_EQ(manager.m_current.m_strBSSID, "00:11:22:33:44:55");
        EXPECT_TRUE(manager.m_current.m_strIfName.isNull());
        EXPECT_TRUE(manager.hasNetwork());
        EXPECT_TRUE(log.contains("     IPv4:[192.168.0.7] ifa:[wlan0] type:[WiFi]"));
        manager.reset();
        ASSERT_TRUE(loop.waitForWork(10s));
    }
    // The manager joined its thread; a report still queued is dropped with it.
    loop.runPending();
    EXPECT_EQ(told, 1);
    tools::setInterfaceSource(nullptr);
}

}  // namespace
