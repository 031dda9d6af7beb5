/*
 * Answers queries about network interfaces, MAC address, DNS servers and host name, using either
 * the operating system or a source installed through a setter. Interface data travels as records
 * holding raw socket address bytes, so records read from the kernel and records built by hand go
 * through the same decoding. The address and MAC queries both start from interfaces() and filter
 * its list by family and name. The DNS query separates reading the file from parsing it, and the
 * parser works on bytes alone.
 */
#include "app/core/ToolsSystem.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/NetworkSampler.h"

namespace tools {

namespace {

// Guards the three overrides below. It is held only while one is copied or replaced, so an
// installed source runs unlocked and may itself call the setters without deadlocking.
std::mutex g_lock;
InterfaceSource g_interfaceSource;
QString g_resolvConfPath;
std::function<QString()> g_hostNameSource;

// A Linux sockaddr carries no length of its own, so the family decides how many bytes are copied.
// Other families give an empty array, which systemInterfaces takes as a signal to skip the entry.
QByteArray rawAddress(const sockaddr* sa) {
    switch (sa->sa_family) {
        case AF_INET:
            return QByteArray(reinterpret_cast<const char*>(sa), sizeof(sockaddr_in));
        case AF_INET6:
            return QByteArray(reinterpret_cast<const char*>(sa), sizeof(sockaddr_in6));
        case AF_PACKET:
            return QByteArray(reinterpret_cast<const char*>(sa), sizeof(sockaddr_ll));
        default:
            return QByteArray();
    }
}

// The hardware address of an AF_PACKET record, or empty when it is not a six-byte one.
QByteArray hardwareAddress(const InterfaceRecord& r) {
    if (r.family != AF_PACKET || r.address.size() < static_cast<qsizetype>(sizeof(sockaddr_ll))) {
        return QByteArray();
    }
    // Copied into a local because the bytes in a QByteArray need not be aligned for the structure.
    sockaddr_ll ll;
    std::memcpy(&ll, r.address.constData(), sizeof ll);
    if (ll.sll_halen != 6) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(ll.sll_addr), 6);
}

}  // namespace

InterfaceRecord InterfaceRecord::ipv4(const QString& name, const char* dotted, unsigned int flags) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &sin.sin_addr);
    InterfaceRecord r;
    r.name = name;
    r.flags = flags;
    r.family = AF_INET;
    r.address = QByteArray(reinterpret_cast<const char*>(&sin), sizeof sin);
    return r;
}

InterfaceRecord InterfaceRecord::ipv6(const QString& name, const char* text, quint32 scopeId,
                                      unsigned int flags) {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &sin6.sin6_addr);
    // The scope goes into both the socket address and the record's own field, matching what
    // systemInterfaces produces.
    sin6.sin6_scope_id = scopeId;
    InterfaceRecord r;
    r.name = name;
    r.flags = flags;
    r.family = AF_INET6;
    r.address = QByteArray(reinterpret_cast<const char*>(&sin6), sizeof sin6);
    r.scopeId = scopeId;
    return r;
}

InterfaceRecord InterfaceRecord::link(const QString& name, const QByteArray& hardware, unsigned int flags) {
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    // The length is capped at the eight bytes sll_addr can hold, which bounds the copy below. Six
    // bytes pass unchanged; ten would be cut to eight, and hardwareAddress would then reject the
    // record because its length is not six.
    ll.sll_halen = static_cast<unsigned char>(std::min<qsizetype>(hardware.size(), sizeof ll.sll_addr));
    std::memcpy(ll.sll_addr, hardware.constData(), ll.sll_halen);
    InterfaceRecord r;
    r.name = name;
    r.flags = flags;
    r.family = AF_PACKET;
    r.address = QByteArray(reinterpret_cast<const char*>(&ll), sizeof ll);
    return r;
}

std::vector<InterfaceRecord> systemInterfaces() {
    std::vector<InterfaceRecord> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        corelog::write(
            QStringLiteral("SYS: getifaddrs failed: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return out;
    }
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // getifaddrs reports a null address for an interface that has none, and rawAddress
        // dereferences its argument.
        if (!it->ifa_addr || !it->ifa_name) {
            continue;
        }
        const QByteArray raw = rawAddress(it->ifa_addr);
        if (raw.isEmpty()) {
            continue;
        }
        InterfaceRecord r;
        r.name = QString::fromLocal8Bit(it->ifa_name);
        r.flags = it->ifa_flags;
        r.family = it->ifa_addr->sa_family;
        r.address = raw;
        if (r.family == AF_INET6) {
            r.scopeId = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_scope_id;
        }
        out.push_back(std::move(r));
    }
    // Each record owns copies of its name and address bytes, so nothing in the result points into
    // the freed list.
    freeifaddrs(list);
    return out;
}

void setInterfaceSource(InterfaceSource source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_interfaceSource = std::move(source);
}

std::vector<InterfaceRecord> interfaces() {
    InterfaceSource source;
    {
        std::lock_guard<std::mutex> g(g_lock);
        source = g_interfaceSource;
    }
    return source ? source() : systemInterfaces();
}

QString stringFromAddress(const sockaddr* address, bool withPort) {
    if (!address || address->sa_family != AF_INET) {
        return QString();
    }
    sockaddr_in sin;
    // Reads a whole sockaddr_in, so a caller passing an AF_INET address must supply that many
    // bytes.
    std::memcpy(&sin, address, sizeof sin);
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text)) {
        return QString();
    }
    const QString dotted = QString::fromLatin1(text);
    // The port is stored in network byte order: the bytes 0x13 0xC4 become 5060 after ntohs.
    return withPort ? QStringLiteral("%1:%2").arg(dotted).arg(ntohs(sin.sin_port)) : dotted;
}

QMap<QString, QString> getAddresses() {
    QMap<QString, QString> out;
    for (const InterfaceRecord& r : interfaces()) {
        // The size test must come before the cast below, since stringFromAddress cannot see how
        // long the buffer is.
        if (r.family != AF_INET || r.name.startsWith(QStringLiteral("lo")) ||
            r.address.size() < static_cast<qsizetype>(sizeof(sockaddr_in))) {
            continue;
        }
        const QString dotted =
            stringFromAddress(reinterpret_cast<const sockaddr*>(r.address.constData()), false);
        if (dotted.isNull()) {
            continue;
        }
        corelog::write(QStringLiteral("--- found network interface [%1][%2]").arg(r.name, dotted));
        out.insert(r.name, dotted);
    }
    return out;
}

QString getMacAddress() {
    // One snapshot serves both the route lookup and the scan below, so the chosen name and the
    // candidates describe the same moment.
    const std::vector<InterfaceRecord> all = interfaces();
    // The network the engine uses (the default route's interface) first: a machine's wired card may be
    // unplugged while another interface carries the traffic.
    const netmon::NetworkSample network = netmon::netGetDeviceInterface(all, netmon::linkView(all));
    struct Candidate {
        int rank;
        QString name;
        QByteArray hw;
    };
    std::vector<Candidate> candidates;
    for (const InterfaceRecord& r : all) {
        // Lower ranks win and -1 means not eligible. If the default route runs over wlan0, then
        // wlan0 gets 0 and beats eth0 with 1. An interface such as usb0 matches no prefix and can
        // take part only as the default route's.
        int rank = -1;
        if (network.kind == 1 && r.name == network.interface) {
            rank = 0;
        } else if (r.name.startsWith(QStringLiteral("en")) || r.name.startsWith(QStringLiteral("eth"))) {
            rank = 1;
        } else if (r.name.startsWith(QStringLiteral("wl"))) {
            rank = 2;
        }
        const QByteArray hw = hardwareAddress(r);
        // An interface has one record per address, and only its link-layer record yields hardware
        // bytes, so its IPv4 and IPv6 records drop out here. A default-route interface without a
        // six-byte address drops out too, leaving the choice to ranks 1 and 2.
        if (rank < 0 || hw.isEmpty()) {
            continue;
        }
        candidates.push_back({rank, r.name, hw});
    }
    if (candidates.empty()) {
        return QString();
    }
    // Equal ranks are settled by plain string order, so eth10 comes before eth2.
    const auto best = std::min_element(
        candidates.begin(), candidates.end(),
        [](const auto& a, const auto& b) { return a.rank != b.rank ? a.rank < b.rank : a.name < b.name; });
    // Read as unsigned so that a byte like 0xAB prints as AB; a signed char would be sign-extended
    // to FFFFFFAB.
    const auto* b = reinterpret_cast<const unsigned char*>(best->hw.constData());
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

QStringList parseResolvConf(const QByteArray& text, bool ipv4Only) {
    constexpr int kMaxServers = 3;
    QStringList servers;
    int seen = 0;
    for (const QByteArray& rawLine : text.split('\n')) {
        // Tabs and runs of spaces collapse to single spaces, so splitting on one space gives clean
        // fields. Anything after the address lands in later fields and is ignored.
        const QByteArray line = rawLine.simplified();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';')) {
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2 || fields[0] != "nameserver") {
            continue;
        }
        QByteArray address = fields[1];
        // An IPv6 entry may carry a zone ("fe80::1%eth0"); the address part decides whether it is one.
        const QByteArray bare =
            address.left(address.indexOf('%') < 0 ? address.size() : address.indexOf('%'));
        in_addr a4;
        in6_addr a6;
        const bool isV4 = inet_pton(AF_INET, bare.constData(), &a4) == 1;
        const bool isV6 = !isV4 && inet_pton(AF_INET6, bare.constData(), &a6) == 1;
        if (!isV4 && !isV6) {
            continue;
        }
        // Valid addresses of both families count towards the limit, before the IPv4 filter. With
        // two IPv6 entries followed by two IPv4 ones, ipv4Only returns just the first IPv4
        // address, because the fourth entry is beyond the limit.
        if (++seen > kMaxServers) {
            break;
        }
        if (ipv4Only && !isV4) {
            continue;
        }
        // The address is kept with its zone, because a link-local server cannot be reached without
        // knowing the interface.
        servers.append(QString::fromLatin1(address));
    }
    return servers;
}

void setResolvConfPath(const QString& path) {
    std::lock_guard<std::mutex> g(g_lock);
    g_resolvConfPath = path;
}

QStringList getDNSServers(bool ipv4Only) {
    QString path;
    {
        std::lock_guard<std::mutex> g(g_lock);
        path = g_resolvConfPath.isEmpty() ? QStringLiteral("/etc/resolv.conf") : g_resolvConfPath;
    }
    const caps::ReadResult file = caps::readFile(path, caps::kSystemTextFile);
    // A failed read gives an empty list, the same result as a file without nameserver entries.
    return file.ok() ? parseResolvConf(file.data, ipv4Only) : QStringList();
}

void setHostNameSource(std::function<QString()> source) {
    std::lock_guard<std::mutex> g(g_lock);
    g_hostNameSource = std::move(source);
}

QString getHostName() {
    std::function<QString()> source;
    {
        std::lock_guard<std::mutex> g(g_lock);
        source = g_hostNameSource;
    }
    if (source) {
        return source();
    }
    char name[256] = {};
    // Passing one byte less than the buffer keeps the last zero in place, so the name stays
    // terminated even if it is truncated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return QString();
    }
    return QString::fromLocal8Bit(name);
}

}  // namespace tools
