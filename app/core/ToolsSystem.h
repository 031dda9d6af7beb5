// System queries: interface addresses, the MAC address, the DNS servers and the host name. Each reads from a
// replaceable source, so tests can feed fixtures instead of the machine's own state.
#pragma once

#include <sys/socket.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace tools {

// One address of one interface, as getifaddrs reports it.
struct InterfaceRecord {
    QString name;
    unsigned int flags = 0;  // IFF_UP, IFF_LOOPBACK, ...
    int family = AF_UNSPEC;  // AF_INET, AF_INET6 or AF_PACKET
    QByteArray address;      // the raw socket address (sockaddr_in, sockaddr_in6 or sockaddr_ll)
    quint32 scopeId = 0;     // IPv6 scope id

    static InterfaceRecord ipv4(const QString& name, const char* dotted, unsigned int flags = 0);
    static InterfaceRecord ipv6(const QString& name, const char* text, quint32 scopeId = 0,
                                unsigned int flags = 0);
    static InterfaceRecord link(const QString& name, const QByteArray& hardware, unsigned int flags = 0);
};

using InterfaceSource = std::function<std::vector<InterfaceRecord>()>;

// The machine's interfaces through getifaddrs (in the order it lists them).
std::vector<InterfaceRecord> systemInterfaces();
// nullptr restores systemInterfaces.
void setInterfaceSource(InterfaceSource source);
std::vector<InterfaceRecord> interfaces();

// "a.b.c.d" (with ":port" when asked) for an IPv4 socket address; null for any other family or a null
// pointer.
QString stringFromAddress(const sockaddr* address, bool withPort);

// Interface name to dotted IPv4 address for every IPv4 address of an interface whose name does not begin with
// "lo"; an interface with several keeps the last. Each pair found is logged.
QMap<QString, QString> getAddresses();

// The hardware address "XX:XX:XX:XX:XX:XX" of the network's interface as the SIP engine chooses it (the
// default route's, netmon::netGetDeviceInterface), else of the first wired interface ("en*", "eth*"), else
// of the first wireless one ("wl*"), in name order; null when none has one.
QString getMacAddress();

// The "nameserver" entries of the resolver configuration, in file order, at most three (as the resolver uses
// them); IPv4 only when asked. Lines that are not addresses are skipped.
QStringList parseResolvConf(const QByteArray& text, bool ipv4Only);
// Where the resolver configuration is read from; an empty path restores /etc/resolv.conf.
void setResolvConfPath(const QString& path);
QStringList getDNSServers(bool ipv4Only);

// The machine's host name; the source is replaceable (nullptr restores gethostname).
void setHostNameSource(std::function<QString()> source);
QString getHostName();

}  // namespace tools
