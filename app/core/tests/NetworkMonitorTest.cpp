/*
 * Checks how the monitor turns interfaces, routes and name servers into one current network. The
 * first tests feed hand-made records to the pure functions: choosing an address, reading the
 * routing files, settling before a report and writing the log block. The resolver tests then run
 * the manager itself, with its thread, against files in a temporary folder, and the last test
 * starts a probe program in real network namespaces. Replaced roots, paths, sources and the log
 * sink live outside the fixtures, so they are put back before the next test.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <set>

#include "app/core/CoreLog.h"
#include "app/core/NetworkSampler.h"
#include "app/core/SIPNetworkManager.h"
#include "app/core/ToolsSystem.h"
#include "app/core/tests/QtPrinters.h"
#include "testing/FakeMainLoop.h"
#include "testing/TestTiming.h"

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
        {"without a default route, bridges are not guessed at",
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
        // The address block keeps its full size even when there is no network.
        EXPECT_EQ(s.address.size(), netmon::kSocketAddressSize) << r.what;
    }
}

// The kernel's view decides: the default route's interface whatever its name, IPv4 routes before IPv6
// ones, the lowest metric first, and only an interface with a usable address.
TEST(NetworkSampler, FollowsTheDefaultRoute) {
    // One machine serves all rows, so only the routes and the hardware set change the answer. br0
    // has two usable addresses to show that the later one is taken, and bond0 has only a
    // link-local one.
    const std::vector<InterfaceRecord> machine{
        InterfaceRecord::ipv4("lo", "127.0.0.1", kLoop),
        InterfaceRecord::ipv4("eth0", "10.0.0.5", kUp),
        InterfaceRecord::ipv4("br0", "192.168.1.5", kUp),
        InterfaceRecord::ipv4("docker0", "172.17.0.1", kUp),
        InterfaceRecord::ipv4("usb0", "192.168.42.7", kUp),
        InterfaceRecord::ipv4("bond0", "169.254.1.1", kUp),
        InterfaceRecord::ipv6("br0", "2001:db8::5", 0, kUp),
        InterfaceRecord::ipv6("veth1", "2001:db8:1::9", 0, kUp),
    };
    struct Row {
        const char* what;
        // Routes map an interface name to its metric. With eth0 at 600 and usb0 at 100 the answer
        // is usb0, yet an IPv4 route at 600 still beats an IPv6 route at 1. bond0 has the best
        // metric, 0, but no usable address, so usb0 at 5 follows.
        std::map<QString, unsigned> routes4, routes6;
        // Matters here only when no default route helps. eth0 is then accepted by its name; with
        // usb0 in this set both are candidates, and usb0 wins as the later record.
        std::set<QString> hardware;
        const char* text;
        int kind;
    } rows[] = {
        {"a bridge's default route; its last address", {{"br0", 0}}, {}, {}, "2001:db8::5", 1},
        {"USB tethering", {{"usb0", 100}}, {}, {}, "192.168.42.7", 1},
        {"the lowest metric", {{"eth0", 600}, {"usb0", 100}}, {}, {}, "192.168.42.7", 1},
        {"IPv4 route before IPv6 route", {{"eth0", 600}}, {{"veth1", 1}}, {}, "10.0.0.5", 1},
        {"IPv6 route alone", {}, {{"veth1", 1024}}, {}, "2001:db8:1::9", 1},
        {"a route's interface without a usable address is passed",
         {{"bond0", 0}, {"usb0", 5}},
         {},
         {},
         "192.168.42.7",
         1},
        {"no default route: chosen names", {}, {}, {}, "10.0.0.5", 1},
        {"no default route: a device of its own counts", {}, {}, {"usb0"}, "192.168.42.7", 1},
        {"a route through an interface that is gone", {{"wlan0", 0}}, {}, {}, "10.0.0.5", 1},
    };
    for (const Row& r : rows) {
        // The kinds stay empty, so the choice cannot depend on them.
        netmon::LinkView view;
        view.defaultRoutes4 = r.routes4;
        view.defaultRoutes6 = r.routes6;
        view.hardware = r.hardware;
        const netmon::NetworkSample s = netmon::netGetDeviceInterface(machine, view);
        EXPECT_EQ(s.text, r.text) << r.what;
        EXPECT_EQ(s.kind, r.kind) << r.what;
    }
}

// A fake /proc and /sys: the routing tables and the interfaces' sysfs folders as the kernel writes them.
class LinkTree : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { netmon::setLinkViewRoot(QString()); }
    // Makes the parent folders first, since QFile does not create them. A failed ASSERT here
    // leaves only this helper, not the test that called it.
    void write(const QString& path, const QByteArray& text) {
        const QString full = dir.filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // An interface folder: its ARPHRD type, DEVTYPE (empty: none) and the entries that mark it.
    void link(const QString& name, int type, const QByteArray& devtype, const QStringList& marks = {}) {
        write("sys/class/net/" + name + "/type", QByteArray::number(type) + "\n");
        write("sys/class/net/" + name + "/uevent",
              (devtype.isEmpty() ? QByteArray() : "DEVTYPE=" + devtype + "\n") +
                  "INTERFACE=" + name.toUtf8() + "\n");
        // Marks are made as empty folders: what counts is that the entry exists, not what it
        // holds.
        for (const QString& mark : marks) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath("sys/class/net/" + name + "/" + mark)));
        }
    }
    QTemporaryDir dir;
};

TEST_F(LinkTree, ReadsDefaultRoutesAndKinds) {
    // A default route needs both a zero destination and a zero mask, so the tun0 row, with zero
    // destination but mask 00000080, does not count. br0 has two default routes, with metrics 425
    // and 300, and the lower one is kept. The eth0 row is an unreachable route and must not make
    // eth0 a candidate.
    write("proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
          "br0\t00000000\t0101A8C0\t0003\t0\t0\t425\t00000000\t0\t0\t0\n"
          "br0\t00000000\t0201A8C0\t0003\t0\t0\t300\t00000000\t0\t0\t0\n"
          "br0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
          "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"     // unreachable
          "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000080\t0\t0\t0\n");  // 0.0.0.0/1
    // Here the metric is hexadecimal: 00000400 is the 1024 expected below. The second row has
    // prefix length 40 and is no default route; the lo row has an all-zero destination but must be
    // left out too.
    write("proc/net/ipv6_route",
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
          "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     usb0\n"
          "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
          "00000000000000000000000000000000 00000100 00000001 00000000 00000001     usb0\n"
          "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
          "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n");
    // Five of these share type 1, the plain Ethernet type, with no DEVTYPE or with one that
    // settles the kind. Without a DEVTYPE the device entry decides: eth0 and usb0 have it and are
    // Ethernet, veth1 lacks it and is Virtual. The types 65534, 512 and 772 lead to Tunnel, PPP
    // and Loopback.
    link("br0", 1, "bridge");
    link("bond0", 1, "bond");
    link("eth0", 1, "", {"device"});
    link("wlan0", 1, "wlan", {"device", "phy80211", "wireless"});
    link("wwan0", 519, "wwan", {"device"});
    link("usb0", 1, "", {"device"});
    link("veth1", 1, "");
    link("tun0", 65534, "");
    link("ppp0", 512, "");
    link("lo", 772, "");

    // gone0 has no folder and "../etc" would lead out of the interface folder; neither may appear
    // in the results.
    const QStringList names{"br0",   "bond0", "eth0", "wlan0", "wwan0", "usb0",
                            "veth1", "tun0",  "ppp0", "lo",    "gone0", "../etc"};
    const netmon::LinkView view = netmon::readLinkView(dir.path(), names);
    EXPECT_EQ(view.defaultRoutes4, (std::map<QString, unsigned>{{"br0", 300}, {"wlan0", 600}}));
    EXPECT_EQ(view.defaultRoutes6, (std::map<QString, unsigned>{{"usb0", 1024}}));
    EXPECT_EQ(view.kinds, (std::map<QString, QString>{{"br0", "Bridge"},
                                                      {"bond0", "Bond"},
                                                      {"eth0", "Ethernet"},
                                                      {"wlan0", "WiFi"},
                                                      {"wwan0", "3G"},
                                                      {"usb0", "Ethernet"},
                                                      {"veth1", "Virtual"},
                                                      {"tun0", "Tunnel"},
                                                      {"ppp0", "PPP"},
                                                      {"lo", "Loopback"}}));
    // Exactly the interfaces that were given a device entry.
    EXPECT_EQ(view.hardware, (std::set<QString>{"eth0", "wlan0", "wwan0", "usb0"}));

    // Nothing readable: no routes, no kinds.
    const netmon::LinkView empty = netmon::readLinkView(dir.filePath("nowhere"), names);
    EXPECT_TRUE(empty.defaultRoutes4.empty() && empty.defaultRoutes6.empty() && empty.kinds.empty());
}

// Runs the monitor loop on a simulated clock over a timeline of samples; answers "time:address" per report.
QStringList simulate(SIPNetworkManager& manager, const std::map<int, const char*>& addressAt, int untilMs,
                     int resetAtMs = -1) {
    netmon::MonitorState state;
    QStringList reports;
    int now = 0;
    bool resetDone = false;
    while (now <= untilMs) {
        // The reset happens once, at the first step at or after its time, and before that step
        // takes its sample.
        if (resetAtMs >= 0 && !resetDone && now >= resetAtMs) {
            manager.reset();
            resetDone = true;
        }
        // Takes the latest entry at or before now: with entries at 0, 2000 and 2400, a time of
        // 2200 gives the one at 2000. The map needs an entry at 0, or std::prev would step before
        // its beginning.
        const char* address = std::prev(addressAt.upper_bound(now))->second;
        const netmon::NetworkSample sample =
            netmon::netGetDeviceInterface({InterfaceRecord::ipv4("eth0", address, kUp)});
        // The manager compares the sample with the last one it saw and remembers it, so it must be
        // asked exactly once per step.
        const netmon::PollAction action =
            netmon::monitorStep(state, sample, manager.netCheckNetworkChanged(sample));
        if (action == netmon::PollAction::ReportThenSleep) {
            reports.append(QStringLiteral("%1:%2").arg(now).arg(sample.text));
        }
        // PollAgain asks for another sample at once, so the clock stands still for it; the other
        // actions cost one poll interval.
        if (action != netmon::PollAction::PollAgain) {
            now += netmon::kPollMs;
        }
    }
    return reports;
}

TEST(NetworkSampler, SettleBeforeReporting) {
    // The first sample is reported at time 0, even when it means no network. After that a report
    // comes 1000 ms after the last change: changes at 2000 and 2400 give one report at 3400. Going
    // back to the old address at 2200 is a change as well, so that address is reported again at
    // 3200. A reset at 3000 brings the same network back at 4000.
    struct Row {
        const char* what;
        std::map<int, const char*> addressAt;
        int resetAt;
        QStringList reports;
    } rows[] = {
        {"the network at start-up at once", {{0, "10.0.0.1"}}, -1, {"0:10.0.0.1"}},
        {"no network at start-up at once, the first one after a second",
         {{0, "0.0.0.0"}, {600, "10.0.0.1"}},
         -1,
         {"0:127.0.0.1", "1600:10.0.0.1"}},
        {"a change restarts the second",
         {{0, "10.0.0.1"}, {2000, "10.0.0.2"}, {2400, "10.0.0.3"}},
         -1,
         {"0:10.0.0.1", "3400:10.0.0.3"}},
        {"back and forth within a second: one report",
         {{0, "10.0.0.1"}, {2000, "10.0.0.2"}, {2200, "10.0.0.1"}},
         -1,
         {"0:10.0.0.1", "3200:10.0.0.1"}},
        {"reset reports the same network again", {{0, "10.0.0.1"}}, 3000, {"0:10.0.0.1", "4000:10.0.0.1"}},
    };
    for (const Row& r : rows) {
        // A new manager for each row, since it remembers the last sample.
        SIPNetworkManager manager;
        EXPECT_EQ(simulate(manager, r.addressAt, 6000, r.resetAt), r.reports) << r.what;
    }
}

TEST(NetworkSampler, HasNetworkFollowsTheLastSample) {
    SIPNetworkManager manager;
    EXPECT_FALSE(manager.hasNetwork());
    const auto wired = netmon::netGetDeviceInterface({InterfaceRecord::ipv4("eth0", "10.0.0.1", kUp)});
    // The first sample is a change from having none, and the same sample again is not.
    EXPECT_TRUE(manager.netCheckNetworkChanged(wired));
    EXPECT_FALSE(manager.netCheckNetworkChanged(wired));
    EXPECT_TRUE(manager.hasNetwork());
    // A reset forgets the sample, so the same network counts as new afterwards. Losing the network
    // is a change too, but leaves hasNetwork false.
    manager.reset();
    EXPECT_FALSE(manager.hasNetwork());
    EXPECT_TRUE(manager.netCheckNetworkChanged(wired));
    EXPECT_TRUE(manager.netCheckNetworkChanged(netmon::netGetDeviceInterface({})));
    EXPECT_FALSE(manager.hasNetwork());
}

TEST(NetworkSampler, LogBlockNamesEachInterfaceWithItsKind) {
    // Each record tests one rule: eth0 is logged as Zeroconf for its 169.254 address although its
    // kind is Ethernet, eth1 is down and left out, and the scoped fe80::1 is left out while the
    // other IPv6 address of wlan0 stays.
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
    netmon::LinkView view;
    // lo has no kind here and must still be logged as Loopback.
    view.kinds = {{"eth0", "Ethernet"}, {"wlan0", "WiFi"}, {"wwan0", "3G"}, {"docker0", "Bridge"}};
    EXPECT_EQ(netmon::interfaceLogLines(interfaces, {"192.168.0.1", "2001:db8::53"}, view),
              (QStringList{
                  "NET: Network updated, available local interfaces and DNS servers:",
                  "     IPv4:[127.0.0.1] ifa:[lo] type:[Loopback]",
                  "     IPv4:[169.254.9.9] ifa:[eth0] type:[Zeroconf]",
                  "     IPv4:[192.168.0.7] ifa:[wlan0] type:[WiFi]",
                  "     IPv4:[100.64.0.2] ifa:[wwan0] type:[3G]",
                  "     IPv4:[172.17.0.1] ifa:[docker0] type:[Bridge]",
                  "     IPv6:[2001:db8::7] ifa:[wlan0] type:[WiFi]",
                  "     DNS1: IPv4:[192.168.0.1]",
                  "     DNS2: IPv6:[2001:db8::53]",
              }));
    // With no interfaces and no servers the block still ends by saying so.
    EXPECT_EQ(netmon::interfaceLogLines({}, {}).last(), "     NO DNS servers available");
}

class ResolverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The sink keeps a pointer to this fixture, so TearDown must remove it before the fixture
        // is destroyed.
        corelog::setSink([this](const QString& line) { log.append(line); });
    }
    void TearDown() override {
        corelog::setSink(nullptr);
        tools::setResolvConfPath(QString());
    }
    // Null leaves no file but still sets the path, so the missing-file case does not fall back to
    // the machine's own resolver file. The old file is removed first because the rows share one
    // name.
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
        // The old entry must vanish in every row, even without a file: the list is replaced, not
        // added to.
        QStringList servers{"stale"};
        manager.fillDNSServers(servers);
        EXPECT_EQ(servers, r.servers) << r.what;
        EXPECT_EQ(log.first(), "NET: Available DNS servers:") << r.what;
        // One heading and one line for each server handed over, so IPv6 servers leave no trace in
        // this log.
        EXPECT_EQ(log.size(), 1 + r.servers.size()) << r.what;

        log.clear();
        // Reads the same resolver file again, this time for the full block with both families.
        SIPNetworkManager::netDumpInterfaces();
        EXPECT_EQ(log.filter(QRegularExpression("^     DNS\\d: ")).size(), r.dnsLogLines) << r.what;
        EXPECT_EQ(log.contains("     NO DNS servers available"), r.dnsLogLines == 0) << r.what;
    }
}

// The uplink is a bridge (a desktop that hosts virtual machines): the kernel's default route names it.
TEST_F(ResolverFixture, ThreadReportsOnTheMainLoopAndStopsWithTheManager) {
    useResolvConf("nameserver 192.168.0.1\n");
    // The folders come first because the loop below only opens files and cannot create the path to
    // them.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("root/proc/net")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("root/sys/class/net/br0")));
    for (const auto& [path, text] : std::map<QString, QByteArray>{
             {"root/proc/net/route",
              "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
              "br0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\n"},
             {"root/sys/class/net/br0/type", "1\n"},
             {"root/sys/class/net/br0/uevent", "DEVTYPE=bridge\nINTERFACE=br0\n"}}) {
        QFile f(dir.filePath(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The root and the interface source must be in place before init starts the thread, or its
    // first sample would show the real machine.
    netmon::setLinkViewRoot(dir.filePath("root"));
    tools::setInterfaceSource(
        [] { return std::vector<InterfaceRecord>{InterfaceRecord::ipv4("br0", "192.168.0.7", kUp)}; });
    // Declared outside the block so that it outlives the manager and can still run what the
    // manager left queued.
    FakeMainLoop loop;
    int told = 0;
    {
        SIPNetworkManager manager;
        // Keeps the real waiting short, as this test runs on a real thread and not on the
        // simulated clock.
        manager.pollInterval = 1ms;
        manager.wifiSource = [] { return WifiInfo{"Office", "00:11:22:33:44:55"}; };
        manager.onNetworkChanged = [&] { ++told; };
        // Before init the manager already holds the no-network address.
        EXPECT_EQ(manager.m_current.m_strIP, "127.0.0.1");
        manager.init();
        // Blocks until the monitor thread has queued its report; a bound keeps a lost report from
        // hanging the test.
        ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound));
        EXPECT_EQ(told, 0);  // reports wait for the main thread
        loop.runPending();
        EXPECT_EQ(told, 1);
        EXPECT_EQ(manager.m_current.m_nType, 1);
        EXPECT_EQ(manager.m_current.m_strIP, "192.168.0.7");
        EXPECT_EQ(manager.m_current.m_strName, "Office");
        EXPECT_EQ(manager.m_current.m_strBSSID, "00:11:22:33:44:55");
        EXPECT_TRUE(manager.m_current.m_strIfName.isNull());
        EXPECT_TRUE(manager.hasNetwork());
        EXPECT_TRUE(log.contains("     IPv4:[192.168.0.7] ifa:[br0] type:[Bridge]"))
            << log.join('\n').toStdString();
        // Makes the thread report the same network again. The wait ensures that this report is
        // queued but not yet run when the block ends and the manager is destroyed.
        manager.reset();
        ASSERT_TRUE(loop.waitForWork(qp::test::kStepBound));
    }
    // The manager joined its thread; a report still queued is dropped with it.
    loop.runPending();
    EXPECT_EQ(told, 1);
    // Put back only after the manager is gone, when its thread can no longer read them.
    tools::setInterfaceSource(nullptr);
    netmon::setLinkViewRoot(QString());
}

#ifdef QP_NETMON_PROBE
// Runs the probe inside a network namespace of its own after `setup` (a user namespace allows that without
// privileges; sysfs is mounted anew so that it shows the namespace's interfaces). Its output; null with
// `why` set when namespaces are not allowed here, null with the test failed when the system's own tools do
// not even end (that is no refusal).
QString probeInNamespace(const QString& setup, QString* why) {
    QProcess check;
    // Error output is merged in, so the tools' own messages end up in the skip reason or the
    // failure text.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start("unshare", {"-rnm", "sh", "-c", "mount -t sysfs sysfs /sys && ip link show lo >/dev/null"});
    // waitForFinished also answers false for a process that is no longer running, so the state is
    // needed to tell a real hang from that.
    if (!check.waitForFinished(qp::test::msecs(qp::test::kStepBound)) &&
        check.state() != QProcess::NotRunning) {
        check.kill();
        check.waitForFinished(qp::test::msecs(qp::test::kStepBound));
        // The test is marked as failed but why stays empty; the caller tells a hang from a refusal
        // by that.
        ADD_FAILURE() << "the namespace check (unshare -rnm, mount sysfs, ip) did not end: "
                      << check.readAll().toStdString();
        return {};
    }
    if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0) {
        *why = "network namespaces are not allowed here: unshare -rnm, mount sysfs, ip: " +
               QString::fromUtf8(check.readAll()).trimmed();
        return {};
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With set -e a failing setup command ends the shell before the probe starts, so the output
    // holds the error and no SAMPLE line. sysfs is mounted and lo brought up before the row's own
    // commands, and exec puts the probe in the shell's place.
    p.start("unshare",
            {"-rnm", "sh", "-c",
             "set -e; mount -t sysfs sysfs /sys; ip link set lo up; " + setup + "; exec " QP_NETMON_PROBE});
    if (!p.waitForFinished(qp::test::msecs(qp::test::kStepBound))) {
        p.kill();
        p.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
    return QString::fromUtf8(p.readAll());
}

// Interfaces named as no prefix table would guess, in a namespace of the test's own.
TEST(NetworkNamespace, TheDefaultRouteNamesTheNetwork) {
    struct Row {
        const char* what;
        const char* setup;
        const char* sample;
        QStringList lines;  // log lines expected among the output
    } rows[] = {
        {"a bridge uplink beside a bridge for virtual machines",
         "ip link add br0 type bridge; ip link add virbr1 type bridge; ip link set br0 up; "
         "ip link set virbr1 up; ip addr add 192.0.2.10/24 dev br0; ip addr add 10.9.0.1/24 dev virbr1; "
         "ip route add default via 192.0.2.1 dev br0",
         "SAMPLE 192.0.2.10 1",
         {"     IPv4:[192.0.2.10] ifa:[br0] type:[Bridge]", "     IPv4:[10.9.0.1] ifa:[virbr1] type:[Bridge]",
          "     IPv4:[127.0.0.1] ifa:[lo] type:[Loopback]"}},
        {"USB tethering over IPv6 beside a wired name without a route",
         "ip link add usb0 type veth peer name peer0; ip link add eth7 type veth peer name peer7; "
         "ip link set usb0 up; ip link set peer0 up; ip link set eth7 up; ip link set peer7 up; "
         "ip addr add 10.1.1.1/24 dev eth7; ip -6 addr add 2001:db8::10/64 dev usb0 nodad; "
         "ip -6 route add default via 2001:db8::1 dev usb0",
         "SAMPLE 2001:db8::10 1",
         {"     IPv6:[2001:db8::10] ifa:[usb0] type:[Virtual]",
          "     IPv4:[10.1.1.1] ifa:[eth7] type:[Virtual]"}},
        {"no default route and no device: no network",
         "ip link add br0 type bridge; ip link set br0 up; ip addr add 192.0.2.10/24 dev br0",
         "SAMPLE 127.0.0.1 0",
         {"     IPv4:[192.0.2.10] ifa:[br0] type:[Bridge]"}},
    };
    for (const Row& r : rows) {
        QString why;
        const QString out = probeInNamespace(r.setup, &why);
        // Null means the probe did not run: a reason given skips the whole test, and without one
        // the failure is already recorded, so the test just ends.
        if (out.isNull()) {
            if (!why.isEmpty()) {
                GTEST_SKIP() << why.toStdString();
            }
            return;
        }
        // Split so that whole lines are compared, including the five leading spaces of the log
        // lines; the order of the lines does not matter.
        const QStringList lines = out.split('\n');
        EXPECT_TRUE(lines.contains(r.sample)) << r.what << "\n" << out.toStdString();
        for (const QString& line : r.lines) {
            EXPECT_TRUE(lines.contains(line)) << r.what << ": " << line.toStdString() << "\n"
                                              << out.toStdString();
        }
    }
}
#endif

}  // namespace
