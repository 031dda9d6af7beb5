// The kernel's view of the links for the network monitor: default routes from the routing tables in
// /proc/net, and each interface's kind from /sys/class/net. Both are per network namespace (sysfs as
// mounted there), so a container or a namespace sees its own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "app/core/NetworkSampler.h"

namespace netmon {
namespace {

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT: an "unreachable" route, not a way out

std::mutex g_rootLock;
QString g_root;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void keepLowest(std::map<QString, unsigned>& routes, const QString& name, unsigned metric) {
    auto [it, added] = routes.emplace(name, metric);
    if (!added && metric < it->second) {
        it->second = metric;
    }
}

// The kind of the interface whose sysfs folder is `dir`; null when there is none.
QString kindOf(const QString& dir, bool* hardware) {
    if (!QFileInfo(dir).isDir()) {
        return {};
    }
    bool ok = false;
    const int type = readFile(dir + QStringLiteral("/type")).trimmed().toInt(&ok);
    QByteArray devtype;
    for (const QByteArray& line : readFile(dir + QStringLiteral("/uevent")).split('\n')) {
        if (line.startsWith("DEVTYPE=")) {
            devtype = line.mid(8).trimmed();
        }
    }
    *hardware = QFileInfo::exists(dir + QStringLiteral("/device"));
    if (QFileInfo::exists(dir + QStringLiteral("/wireless")) ||
        QFileInfo::exists(dir + QStringLiteral("/phy80211")) || devtype == "wlan") {
        return QStringLiteral("WiFi");
    }
    if (devtype == "wwan" || type == 519) {  // ARPHRD_RAWIP: cellular modems
        return QStringLiteral("3G");
    }
    if (devtype == "bridge") {
        return QStringLiteral("Bridge");
    }
    if (devtype == "bond") {
        return QStringLiteral("Bond");
    }
    if (devtype == "vlan") {
        return QStringLiteral("VLAN");
    }
    switch (ok ? type : -1) {
        case 1:  // ARPHRD_ETHER: a card, or made by software (veth, dummy, macvlan)
            return *hardware ? QStringLiteral("Ethernet") : QStringLiteral("Virtual");
        case 512:  // ARPHRD_PPP
            return QStringLiteral("PPP");
        case 768:    // ARPHRD_TUNNEL
        case 769:    // ARPHRD_TUNNEL6
        case 776:    // ARPHRD_SIT
        case 778:    // ARPHRD_IPGRE
        case 823:    // ARPHRD_IP6GRE
        case 65534:  // ARPHRD_NONE: tun, WireGuard
            return QStringLiteral("Tunnel");
        case 772:  // ARPHRD_LOOPBACK
            return QStringLiteral("Loopback");
        default:
            return QStringLiteral("Unknown");
    }
}

}  // namespace

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", addresses in hexadecimal.
void readRoutes4(const QByteArray& table, std::map<QString, unsigned>& out) {
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 8) {
            continue;
        }
        bool ok = true;
        const unsigned flags = f[3].toUInt(&ok, 16);
        const unsigned metric = ok ? f[6].toUInt(&ok, 10) : 0;
        if (ok && f[1].toUInt(nullptr, 16) == 0 && f[7].toUInt(nullptr, 16) == 0 && (flags & kRouteUp) != 0 &&
            (flags & kRouteReject) == 0) {
            keepLowest(out, QString::fromLatin1(f[0]), metric);
        }
    }
}

// "dest destlen src srclen nexthop metric refcnt use flags iface", all hexadecimal but the name.
void readRoutes6(const QByteArray& table, std::map<QString, unsigned>& out) {
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || f[0] != QByteArray(32, '0') || f[1] != "00") {
            continue;
        }
        bool ok = true;
        const unsigned metric = f[5].toUInt(&ok, 16);
        const unsigned flags = ok ? f[8].toUInt(&ok, 16) : 0;
        if (ok && (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0 && f[9] != "lo") {
            keepLowest(out, QString::fromLatin1(f[9]), metric);
        }
    }
}

LinkView readLinkView(const QString& root, const QStringList& names) {
    const QString base = root.isEmpty() || root == QLatin1String("/") ? QString() : QDir::cleanPath(root);
    LinkView view;
    readRoutes4(readFile(base + QStringLiteral("/proc/net/route")), view.defaultRoutes4);
    readRoutes6(readFile(base + QStringLiteral("/proc/net/ipv6_route")), view.defaultRoutes6);
    for (const QString& name : names) {
        // A name is one path component; anything else is not an interface of ours.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
            name == QLatin1String(".")) {
            continue;
        }
        bool hardware = false;
        const QString kind = kindOf(base + QStringLiteral("/sys/class/net/") + name, &hardware);
        if (!kind.isNull()) {
            view.kinds[name] = kind;
        }
        if (hardware) {
            view.hardware.insert(name);
        }
    }
    return view;
}

LinkView linkView(const std::vector<tools::InterfaceRecord>& interfaces) {
    QStringList names;
    for (const tools::InterfaceRecord& r : interfaces) {
        if (!names.contains(r.name)) {
            names.append(r.name);
        }
    }
    QString root;
    {
        std::lock_guard<std::mutex> g(g_rootLock);
        root = g_root;
    }
    return readLinkView(root, names);
}

void setLinkViewRoot(const QString& root) {
    std::lock_guard<std::mutex> g(g_rootLock);
    g_root = root;
}

}  // namespace netmon
