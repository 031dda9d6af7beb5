#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/CoreLog.h"
#include "app/core/NetworkSampler.h"
#include "app/core/ToolsSystem.h"
#include "app/core/tests/QtPrinters.h"

namespace {

using tools::InterfaceRecord;

class ToolsSystem : public ::testing::Test {
protected:
    void TearDown() override {
        tools::setInterfaceSource(nullptr);
        tools::setResolvConfPath(QString());
        tools::setHostNameSource(nullptr);
        corelog::setSink(nullptr);
        netmon::setLinkViewRoot(QString());
    }
    void feed(std::vector<InterfaceRecord> records) {
        tools::setInterfaceSource([records] { return records; });
    }
};

TEST_F(ToolsSystem, StringFromAddress) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(5060);
    sin.sin_addr.s_addr = htonl(0xC0A80102);
    EXPECT_EQ(tools::stringFromAddress(reinterpret_cast<sockaddr*>(&sin), false), "192.168.1.2");
    EXPECT_EQ(tools::stringFromAddress(reinterpret_cast<sockaddr*>(&sin), true), "192.168.1.2:5060");
    const InterfaceRecord v6 = InterfaceRecord::ipv6("eth0", "fe80::1", 2);
    EXPECT_TRUE(
        tools::stringFromAddress(reinterpret_cast<const sockaddr*>(v6.address.constData()), true).isNull());
    EXPECT_TRUE(tools::stringFromAddress(nullptr, false).isNull());
}

TEST_F(ToolsSystem, AddressesSkipLoopbackAndKeepTheLast) {
    QStringList log;
    corelog::setSink([&](const QString& l) { log.append(l); });
    feed({
        InterfaceRecord::ipv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK),
        InterfaceRecord::ipv4("eth0", "10.0.0.5", IFF_UP),
        InterfaceRecord::ipv6("eth0", "fe80::1", 2),
        InterfaceRecord::link("eth0", QByteArray::fromHex("001122334455")),
        InterfaceRecord::ipv4("eth0", "10.0.0.6", IFF_UP),
        InterfaceRecord::ipv4("wlp2s0", "192.168.1.20", IFF_UP),
        InterfaceRecord::ipv4("lo:1", "127.0.0.2", IFF_UP),
    });
    const QMap<QString, QString> addresses = tools::getAddresses();
    EXPECT_EQ(addresses, (QMap<QString, QString>{{"eth0", "10.0.0.6"}, {"wlp2s0", "192.168.1.20"}}));
    EXPECT_EQ(log, (QStringList{"--- found network interface [eth0][10.0.0.5]",
                                "--- found network interface [eth0][10.0.0.6]",
                                "--- found network interface [wlp2s0][192.168.1.20]"}));
}

TEST_F(ToolsSystem, MacAddressPrefersWiredInterfaces) {
    QTemporaryDir noRoutes;  // no routing tables: the machine's routes must not count here
    netmon::setLinkViewRoot(noRoutes.path());
    struct Row {
        std::vector<InterfaceRecord> records;
        const char* mac;  // null: none
    } rows[] = {
        {{InterfaceRecord::link("wlan0", QByteArray::fromHex("aabbccddeeff")),
          InterfaceRecord::link("enp3s0", QByteArray::fromHex("0a1b2c3d4e5f")),
          InterfaceRecord::link("eth1", QByteArray::fromHex("010203040506"))},
         "0A:1B:2C:3D:4E:5F"},
        {{InterfaceRecord::link("lo", QByteArray::fromHex("000000000000")),
          InterfaceRecord::link("wlp2s0", QByteArray::fromHex("aabbccddeeff"))},
         "AA:BB:CC:DD:EE:FF"},
        {{InterfaceRecord::link("docker0", QByteArray::fromHex("aabbccddeeff")),
          InterfaceRecord::link("tun0", QByteArray())},
         nullptr},
        {{InterfaceRecord::ipv4("eth0", "10.0.0.1")}, nullptr},
        {{}, nullptr},
    };
    for (const Row& r : rows) {
        feed(r.records);
        const QString mac = tools::getMacAddress();
        if (r.mac) {
            EXPECT_EQ(mac, r.mac);
        } else {
            EXPECT_TRUE(mac.isNull()) << mac.toStdString();
        }
    }
}

// The interface of the default route is the network, whatever its name; one without a hardware address
// (a tunnel) leaves the choice to the names.
TEST_F(ToolsSystem, MacAddressOfTheDefaultRoutesInterface) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath("proc/net")));
    const auto routeVia = [&root](const char* name) {
        QFile f(root.filePath("proc/net/route"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(
                    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n") +
                name + "\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    };
    netmon::setLinkViewRoot(root.path());
    feed({
        InterfaceRecord::link("eth0", QByteArray::fromHex("001122334455")),  // unplugged: no address
        InterfaceRecord::link("br-lan", QByteArray::fromHex("a0b1c2d3e4f5")),
        InterfaceRecord::ipv4("br-lan", "192.168.1.20", IFF_UP),
        InterfaceRecord::link("tun0", QByteArray()),
        InterfaceRecord::ipv4("tun0", "10.8.0.2", IFF_UP),
    });
    struct Row {
        const char* route;
        const char* mac;
    } rows[] = {{"br-lan", "A0:B1:C2:D3:E4:F5"}, {"tun0", "00:11:22:33:44:55"}};
    for (const Row& r : rows) {
        routeVia(r.route);
        EXPECT_EQ(tools::getMacAddress(), r.mac) << r.route;
    }
}

TEST_F(ToolsSystem, RealInterfacesDoNotCrash) {
    // The machine's own list: only its shape can be checked.
    for (const InterfaceRecord& r : tools::systemInterfaces()) {
        EXPECT_FALSE(r.name.isEmpty());
        EXPECT_TRUE(r.family == AF_INET || r.family == AF_INET6 || r.family == AF_PACKET);
    }
    EXPECT_FALSE(tools::getHostName().isEmpty());
}

TEST_F(ToolsSystem, ResolvConf) {
    const QByteArray text =
        "# generated\n"
        "; old comment\n"
        "search example.com\n"
        "nameserver 192.168.1.1\n"
        "nameserver   fe80::1%eth0  # link-local\n"
        "nameserver not-an-address\n"
        "nameserver\n"
        "\tnameserver 8.8.8.8\n"
        "nameserver 9.9.9.9\n";  // a fourth server is ignored by the resolver
    EXPECT_EQ(tools::parseResolvConf(text, false), (QStringList{"192.168.1.1", "fe80::1%eth0", "8.8.8.8"}));
    EXPECT_EQ(tools::parseResolvConf(text, true), (QStringList{"192.168.1.1", "8.8.8.8"}));
    EXPECT_TRUE(tools::parseResolvConf("nameserver ::1\n", true).isEmpty());
    EXPECT_EQ(tools::parseResolvConf("nameserver 127.0.0.53\noptions edns0\n", true),
              QStringList{"127.0.0.53"});

    QTemporaryDir dir;
    const QString path = dir.filePath("resolv.conf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("nameserver 10.1.1.1\n");
    f.close();
    tools::setResolvConfPath(path);
    EXPECT_EQ(tools::getDNSServers(true), QStringList{"10.1.1.1"});
    tools::setResolvConfPath(dir.filePath("missing"));
    EXPECT_TRUE(tools::getDNSServers(false).isEmpty());
}

TEST_F(ToolsSystem, HostNameSource) {
    tools::setHostNameSource([] { return QStringLiteral("desk-7"); });
    EXPECT_EQ(tools::getHostName(), "desk-7");
}

}  // namespace
