// The network monitor's pure parts: which interface address stands for "the network", the settle state
// machine that decides when a change is reported, and the texts of the interface log block. No threads and
// no system calls here: callers pass the interface list (tools::interfaces()) and the kernel's view of the
// links (linkView(), NetworkSamplerLinux.cpp, which reads the routing tables and sysfs).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <set>
#include <vector>

#include "app/core/ToolsSystem.h"

namespace netmon {

constexpr int kSocketAddressSize = 28;  // an IPv6 socket address; IPv4 ones are padded with zeros
constexpr int kPollMs = 200;
constexpr int kSettleMs = 1000;

struct NetworkSample {
    QByteArray address;  // kSocketAddressSize bytes
    QString text;
    int kind = 0;       // 1: a usable interface, 0: the loopback placeholder
    QString interface;  // the interface the address is on (kind 1)
};

// What the kernel says of the interfaces beyond their addresses.
struct LinkView {
    // Interface -> the lowest metric of its default routes, per family.
    std::map<QString, unsigned> defaultRoutes4, defaultRoutes6;
    // Interface -> its kind: "WiFi", "Ethernet", "3G", "Bridge", "Bond", "VLAN", "PPP", "Tunnel", "Virtual",
    // "Loopback" or "Unknown".
    std::map<QString, QString> kinds;
    // Interfaces on a device of their own (a network card, a USB or cellular modem), not made by software.
    std::set<QString> hardware;
};

// The lowest metric of each interface's usable default routes in a routing table's text: /proc/net/route
// (IPv4, a heading line first) and /proc/net/ipv6_route.
void readRoutes4(const QByteArray& table, std::map<QString, unsigned>& out);
void readRoutes6(const QByteArray& table, std::map<QString, unsigned>& out);

// Reads the view under `root` ("" or "/": the machine's): root/proc/net/route, root/proc/net/ipv6_route and
// root/sys/class/net/<name> for each name. Missing or unreadable files leave their part empty.
LinkView readLinkView(const QString& root, const QStringList& names);
// The view of these interfaces under the root set last (tests point it at a fake tree; "" is the machine).
LinkView linkView(const std::vector<tools::InterfaceRecord>& interfaces);
void setLinkViewRoot(const QString& root);

// Interface names that count as a network when the kernel names no default route (Linux names plus the
// tunnel and cellular names of other systems).
bool isChosenInterfaceName(const QString& name);

// The network: the interface of the default route (IPv4 before IPv6, the lowest metric first) that has a
// usable address (up, not loopback; IPv4 not 0.x and not link-local, or IPv6 with scope 0), and of its
// addresses the last listed. When no such route is known (no gateway, tables unreadable), the last usable
// address of an interface with a chosen name or on a device of its own. Without one, 127.0.0.1 with kind 0.
NetworkSample netGetDeviceInterface(const std::vector<tools::InterfaceRecord>& interfaces,
                                    const LinkView& view = {});

// State of the monitor loop between polls.
struct MonitorState {
    QByteArray pending = QByteArray(kSocketAddressSize, '\0');  // all zero: none
    int elapsedMs = kSettleMs;                                  // starts expired
    // The network found at start-up is reported at once: nothing is settling then, and the engine and the
    // API session wait for it. Later changes settle for a second first.
    bool reportedOnce = false;
};

enum class PollAction {
    PollAgain,        // a fresh change: poll again at once
    Sleep,            // wait one poll interval
    ReportThenSleep,  // the pending network has settled: report it, then wait
};

// One poll: `changed` is the result of comparing the sample with the last one (text and kind). Accounts the
// interval that follows a Sleep or ReportThenSleep.
PollAction monitorStep(MonitorState& state, const NetworkSample& sample, bool changed);

// The lines of the log block written when a network is reported.
// `dnsServers` are the resolver's name servers of both families, in file order.
// Each interface's kind word comes from `view` ("Zeroconf" for a link-local IPv4 address, "Loopback" or
// "Unknown" for an interface the view does not know).
QStringList interfaceLogLines(const std::vector<tools::InterfaceRecord>& interfaces,
                              const QStringList& dnsServers, const LinkView& view = {});

}  // namespace netmon
