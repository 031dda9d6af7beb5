/*
 * Picks an interface from sysfs, then queries it with two ioctls on one socket, each filling its
 * own field, so one can be null while the other is set.
 */
#include "app/core/WifiInfo.h"

#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cstring>

namespace {

QString firstWirelessInterface() {
    const QStringList names =
        QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        // With eth0 and wlan0 present, eth0 has no such entry and wlan0 is the answer.
        if (QFileInfo::exists(QStringLiteral("/sys/class/net/%1/wireless").arg(name))) {
            return name;
        }
    }
    return QString();
}

}  // namespace

WifiInfo systemWifiInfo() {
    WifiInfo info;
    const QString name = firstWirelessInterface();
    const QByteArray ifname = name.toLocal8Bit();
    // IFNAMSIZ counts the terminating NUL, so a name of that size would leave ifr_name
    // unterminated.
    if (name.isEmpty() || ifname.size() >= IFNAMSIZ) {
        return info;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return info;
    }
    iwreq request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, ifname.constData(), ifname.size());
    if (::ioctl(fd, SIOCGIWAP, &request) == 0) {
        const auto* ap = reinterpret_cast<const unsigned char*>(request.u.ap_addr.sa_data);
        static const unsigned char zero[6] = {};
        // An all-zero address means no access point, so bssid stays null.
        if (std::memcmp(ap, zero, 6) != 0) {
            info.bssid =
                QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", ap[0], ap[1], ap[2], ap[3], ap[4], ap[5]);
        }
    }
    char essid[IW_ESSID_MAX_SIZE + 1] = {};
    // The first ioctl answers in the same union, so the request is built afresh.
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, ifname.constData(), ifname.size());
    request.u.essid.pointer = essid;
    request.u.essid.length = IW_ESSID_MAX_SIZE;
    if (::ioctl(fd, SIOCGIWESSID, &request) == 0 && request.u.essid.length > 0) {
        // The kernel has set length to the SSID's byte count; the cap keeps the read inside essid.
        info.ssid = QString::fromUtf8(essid, qMin<int>(request.u.essid.length, IW_ESSID_MAX_SIZE));
    }
    ::close(fd);
    return info;
}
