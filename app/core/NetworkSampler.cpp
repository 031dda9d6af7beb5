/*
 * Chooses the address that stands for the computer's network and decides when a change of it is
 * reported. netGetDeviceInterface() reduces the interface records to one sample, preferring
 * interfaces with a default route, and monitorStep() holds a changed sample back until it has
 * settled. interfaceLogLines() describes the same records for the log with looser rules. The
 * functions work on what they are given and query no system state; what must last between polls
 * lives in the caller's MonitorState.
 */
#include "app/core/NetworkSampler.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace netmon {
namespace {

const char* const kChosenPrefixes[] = {"en", "eth", "wl", "ww", "ppp", "tun", "tnl", "utun", "wg", "pdp_ip"};

bool isUp(const tools::InterfaceRecord& r) {
    return (r.flags & IFF_UP) != 0 && !r.name.isEmpty();
}

bool ipv4(const tools::InterfaceRecord& r, in_addr* out) {
    // The family and the length are checked before the copy, so a short record is never read past
    // its end. memcpy() avoids reading a socket address through a byte pointer that may not be
    // aligned for it.
    if (r.family != AF_INET || r.address.size() < static_cast<int>(sizeof(sockaddr_in))) {
        return false;
    }
    sockaddr_in sin;
    std::memcpy(&sin, r.address.constData(), sizeof sin);
    *out = sin.sin_addr;
    return true;
}

bool ipv6(const tools::InterfaceRecord& r, in6_addr* out) {
    if (r.family != AF_INET6 || r.address.size() < static_cast<int>(sizeof(sockaddr_in6))) {
        return false;
    }
    sockaddr_in6 sin6;
    std::memcpy(&sin6, r.address.constData(), sizeof sin6);
    *out = sin6.sin6_addr;
    return true;
}

QString text4(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? QString::fromLatin1(buf) : QString();
}

QString text6(const in6_addr& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, &a, buf, sizeof buf) ? QString::fromLatin1(buf) : QString();
}

unsigned firstOctet(const in_addr& a) {
    return ntohl(a.s_addr) >> 24;
}

bool isLinkLocal4(const in_addr& a) {
    return (ntohl(a.s_addr) >> 16) == 0xA9FE;  // 169.254.0.0/16
}

// Gives every address the same length, cutting or filling with zeros, so that samples of either
// family can be compared byte by byte in monitorStep().
QByteArray padded(const QByteArray& raw) {
    QByteArray out = raw.left(kSocketAddressSize);
    out.append(QByteArray(kSocketAddressSize - out.size(), '\0'));
    return out;
}

NetworkSample placeholder() {
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    NetworkSample s;
    s.address = padded(QByteArray(reinterpret_cast<const char*>(&sin), sizeof sin));
    s.text = QStringLiteral("127.0.0.1");
    s.kind = 0;
    return s;
}

QString kindWord(const tools::InterfaceRecord& r, bool zeroconf, const LinkView& view) {
    // Tested before the table of kinds, so a link-local address reads "Zeroconf" whatever its
    // interface is.
    if (zeroconf) {
        return QStringLiteral("Zeroconf");
    }
    if (auto it = view.kinds.find(r.name); it != view.kinds.end()) {
        return it->second;
    }
    return (r.flags & IFF_LOOPBACK) != 0 ? QStringLiteral("Loopback") : QStringLiteral("Unknown");
}

// The text of a usable address of an up, non-loopback interface; null when the address does not count.
QString usableAddress(const tools::InterfaceRecord& r) {
    if (!isUp(r) || (r.flags & IFF_LOOPBACK) != 0) {
        return {};
    }
    in_addr a4;
    in6_addr a6;
    if (ipv4(r, &a4)) {
        // Addresses in 0.x.x.x and self-assigned 169.254.x.x do not count as being on a network.
        return firstOctet(a4) == 0 || isLinkLocal4(a4) ? QString() : text4(a4);
    }
    if (ipv6(r, &a6)) {
        // Link-local IPv6 addresses carry the index of their interface as scope id, so a nonzero
        // one rules them out.
        return r.scopeId != 0 ? QString() : text6(a6);
    }
    return {};
}

// Interface names by rising metric.
QStringList byMetric(const std::map<QString, unsigned>& routes) {
    std::vector<std::pair<unsigned, QString>> sorted;
    for (const auto& [name, metric] : routes) {
        sorted.emplace_back(metric, name);
    }
    // The map yields names in order and the sort is stable, so equal metrics stay in name order:
    // wlan0 at 600, eth1 at 100 and eth0 at 100 give eth0, eth1, wlan0.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList names;
    for (const auto& entry : sorted) {
        names.append(entry.second);
    }
    return names;
}

}  // namespace

bool isChosenInterfaceName(const QString& name) {
    for (const char* prefix : kChosenPrefixes) {
        if (name.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

NetworkSample netGetDeviceInterface(const std::vector<tools::InterfaceRecord>& interfaces,
                                    const LinkView& view) {
    // Goes through all records without stopping, so when several match, the last one wins.
    auto lastUsable = [&interfaces](const std::function<bool(const QString&)>& takes) {
        NetworkSample result = placeholder();
        for (const tools::InterfaceRecord& r : interfaces) {
            const QString text = usableAddress(r);
            if (text.isEmpty() || !takes(r.name)) {
                continue;
            }
            result.address = padded(r.address);
            result.text = text;
            result.kind = 1;
            result.interface = r.name;
        }
        return result;
    };
    // All IPv4 default routes come before any IPv6 one, whatever their metrics. A route whose
    // interface has no usable address is passed over: with tun0 at 50 but no address and eth0 at
    // 100, eth0 is taken.
    for (const QString& name : byMetric(view.defaultRoutes4) + byMetric(view.defaultRoutes6)) {
        const NetworkSample s = lastUsable([&name](const QString& n) { return n == name; });
        if (s.kind == 1) {
            return s;
        }
    }
    // Without a usable default route, any interface with a familiar name prefix or listed as
    // hardware will do.
    return lastUsable(
        [&view](const QString& n) { return isChosenInterfaceName(n) || view.hardware.count(n) != 0; });
}

// The first change ever is reported at once. A later one becomes `pending` and restarts the clock,
// and each further new address restarts it again. If kSettleMs is n times kPollMs and the address
// holds, the report comes n + 1 calls after the one that set it pending.
PollAction monitorStep(MonitorState& state, const NetworkSample& sample, bool changed) {
    if (changed && sample.address != state.pending) {
        if (!state.reportedOnce) {
            state.reportedOnce = true;
            return PollAction::ReportThenSleep;
        }
        state.pending = sample.address;
        state.elapsedMs = 0;
        return PollAction::PollAgain;
    }
    PollAction action = PollAction::Sleep;
    if (state.elapsedMs >= kSettleMs && sample.address == state.pending) {
        action = PollAction::ReportThenSleep;
        state.reportedOnce = true;
        // Zeros match no real sample, since a socket address has a nonzero family, so the same
        // settled address is not reported again on the next call.
        state.pending.fill('\0');
    }
    // Saturate so that a long quiet time cannot overflow.
    state.elapsedMs = std::min(state.elapsedMs + kPollMs, kSettleMs * 1000);
    return action;
}

QStringList interfaceLogLines(const std::vector<tools::InterfaceRecord>& interfaces,
                              const QStringList& dnsServers, const LinkView& view) {
    QStringList lines{QStringLiteral("NET: Network updated, available local interfaces and DNS servers:")};
    for (const tools::InterfaceRecord& r : interfaces) {
        if (!isUp(r)) {
            continue;
        }
        in_addr a4;
        in6_addr a6;
        if (ipv4(r, &a4)) {
            // Unlike usableAddress(), this keeps loopback and link-local IPv4 addresses, so the
            // log also shows interfaces that could not be chosen.
            if (firstOctet(a4) != 0) {
                lines.append(QStringLiteral("     IPv4:[%1] ifa:[%2] type:[%3]")
                                 .arg(text4(a4), r.name, kindWord(r, isLinkLocal4(a4), view)));
            }
        } else if (ipv6(r, &a6) && r.scopeId == 0) {
            lines.append(QStringLiteral("     IPv6:[%1] ifa:[%2] type:[%3]")
                             .arg(text6(a6), r.name, kindWord(r, false, view)));
        }
    }
    int n = 0;
    for (const QString& server : dnsServers) {
        in_addr a4;
        // Whatever does not parse as IPv4 is labelled IPv6.
        const bool isV4 = inet_pton(AF_INET, server.toLatin1().constData(), &a4) == 1;
        lines.append(QStringLiteral("     DNS%1: %2:[%3]").arg(++n).arg(isV4 ? "IPv4" : "IPv6", server));
    }
    if (dnsServers.isEmpty()) {
        lines.append(QStringLiteral("     NO DNS servers available"));
    }
    return lines;
}

}  // namespace netmon
