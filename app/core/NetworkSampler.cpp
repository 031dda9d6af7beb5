#include "app/core/NetworkSampler.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace netmon {
namespace {

const char* const kChosenPrefixes[] = {"en", "eth", "wl", "ww", "ppp", "tun", "tnl", "utun", "wg", "pdp_ip"};

bool isUp(const tools::InterfaceRecord& r) {
    return (r.flags & IFF_UP) != 0 && !r.name.isEmpty();
}

bool ipv4(const tools::InterfaceRecord& r, in_addr* out) {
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

QString kindWord(const tools::InterfaceRecord& r, bool zeroconf) {
    if (zeroconf) {
        return QStringLiteral("Zeroconf");
    }
    if (r.name.startsWith(QLatin1String("ww")) || r.name.startsWith(QLatin1String("pdp_ip"))) {
        return QStringLiteral("3G");
    }
    if (isChosenInterfaceName(r.name)) {
        return QStringLiteral("WiFi");
    }
    return (r.flags & IFF_LOOPBACK) != 0 ? QStringLiteral("Loopback") : QStringLiteral("Unknown");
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

NetworkSample netGetDeviceInterface(const std::vector<tools::InterfaceRecord>& interfaces) {
    NetworkSample result = placeholder();
    for (const tools::InterfaceRecord& r : interfaces) {
        if (!isUp(r) || (r.flags & IFF_LOOPBACK) != 0 || !isChosenInterfaceName(r.name)) {
            continue;
        }
        in_addr a4;
        in6_addr a6;
        QString text;
        if (ipv4(r, &a4)) {
            if (firstOctet(a4) == 0 || isLinkLocal4(a4)) {
                continue;
            }
            text = text4(a4);
        } else if (ipv6(r, &a6)) {
            if (r.scopeId != 0) {
                continue;
            }
            text = text6(a6);
        } else {
            continue;
        }
        result.address = padded(r.address);
        result.text = text;
        result.kind = 1;
    }
    return result;
}

PollAction monitorStep(MonitorState& state, const NetworkSample& sample, bool changed) {
    if (changed && sample.address != state.pending) {
        state.pending = sample.address;
        state.elapsedMs = 0;
        return PollAction::PollAgain;
    }
    PollAction action = PollAction::Sleep;
    if (state.elapsedMs >= kSettleMs && sample.address == state.pending) {
        action = PollAction::ReportThenSleep;
        state.pending.fill('\0');
    }
    // Saturate so that a long quiet time cannot overflow.
    state.elapsedMs = std::min(state.elapsedMs + kPollMs, kSettleMs * 1000);
    return action;
}

QStringList interfaceLogLines(const std::vector<tools::InterfaceRecord>& interfaces,
                              const QStringList& dnsServers) {
    QStringList lines{QStringLiteral("NET: Network updated, available local interfaces and DNS servers:")};
    for (const tools::InterfaceRecord& r : interfaces) {
        if (!isUp(r)) {
            continue;
        }
        in_addr a4;
        in6_addr a6;
        if (ipv4(r, &a4)) {
            if (firstOctet(a4) != 0) {
                lines.append(QStringLiteral("     IPv4:[%1] ifa:[%2] type:[%3]")
                                 .arg(text4(a4), r.name, kindWord(r, isLinkLocal4(a4))));
            }
        } else if (ipv6(r, &a6) && r.scopeId == 0) {
            lines.append(QStringLiteral("     IPv6:[%1] ifa:[%2] type:[%3]")
                             .arg(text6(a6), r.name, kindWord(r, false)));
        }
    }
    int n = 0;
    for (const QString& server : dnsServers) {
        in_addr a4;
        const bool isV4 = inet_pton(AF_INET, server.toLatin1().constData(), &a4) == 1;
        lines.append(QStringLiteral("     DNS%1: %2:[%3]").arg(++n).arg(isV4 ? "IPv4" : "IPv6", server));
    }
    if (dnsServers.isEmpty()) {
        lines.append(QStringLiteral("     NO DNS servers available"));
    }
    return lines;
}

}  // namespace netmon
