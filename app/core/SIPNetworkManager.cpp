#include "app/core/SIPNetworkManager.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/ToolsSystem.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kNoSample = QStringLiteral("0.0.0.0");

// A routing netlink socket told of link and address changes; -1 when the kernel refuses one.
int openChangeSocket() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Routes too: the network is the default route's interface.
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads away what is waiting: only the fact of a change counts, the next sample tells what it was.
void drain(int fd) {
    char buffer[8192];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace

SIPNetworkManager::SIPNetworkManager()
    : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_guard(std::make_unique<QObject>()) {
    resetLastSample();
}

SIPNetworkManager::~SIPNetworkManager() {
    {
        std::lock_guard<std::mutex> g(m_stopLock);
        m_stop = true;
    }
    wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

void SIPNetworkManager::wake() {
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
}

void SIPNetworkManager::resetLastSample() {
    std::lock_guard<std::mutex> g(m_sampleLock);
    m_strIPInterface = kNoSample;
    m_dwType = -1;
}

void SIPNetworkManager::init() {
    resetLastSample();
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { threadNetworkMonitor(); });
    }
}

void SIPNetworkManager::reset() {
    resetLastSample();
    // A thread waiting for a change samples now.
    wake();
}

bool SIPNetworkManager::hasNetwork() const {
    std::lock_guard<std::mutex> g(m_sampleLock);
    return m_dwType > 0;
}

NetworkState SIPNetworkManager::current() const {
    return NetworkState{m_current.m_nType, m_current.m_strIP, m_current.m_strName, m_current.m_strBSSID};
}

void SIPNetworkManager::fillDNSServers(QStringList& servers) const {
    servers.clear();
    corelog::write(QStringLiteral("NET: Available DNS servers:"));
    servers = tools::getDNSServers(true);
    for (const QString& server : servers) {
        corelog::write(QStringLiteral("     [%1]").arg(server));
    }
}

bool SIPNetworkManager::netCheckNetworkChanged(const netmon::NetworkSample& sample) {
    std::lock_guard<std::mutex> g(m_sampleLock);
    if (sample.text == m_strIPInterface && sample.kind == m_dwType) {
        return false;
    }
    m_strIPInterface = sample.text;
    m_dwType = sample.kind;
    return true;
}

void SIPNetworkManager::netDumpInterfaces() {
    const std::vector<tools::InterfaceRecord> interfaces = tools::interfaces();
    for (const QString& line :
         netmon::interfaceLogLines(interfaces, tools::getDNSServers(false), netmon::linkView(interfaces))) {
        corelog::write(line);
    }
}

NetworkDescriptor SIPNetworkManager::describe(const netmon::NetworkSample& sample) const {
    NetworkDescriptor d;
    d.m_nType = sample.kind;
    d.m_strIP = sample.text;
    d.m_strName = QString();
    if (sample.kind == 1 && wifiSource) {
        // Reported even when the chosen address is wired: the account profiles pick their network by it.
        const WifiInfo wifi = wifiSource();
        d.m_strBSSID = wifi.bssid;
        if (!wifi.ssid.isEmpty()) {
            d.m_strName = wifi.ssid;
        }
    }
    return d;
}

bool SIPNetworkManager::waitForChange(int netlink, std::optional<std::chrono::milliseconds> timeout) {
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {netlink, POLLIN, 0}};
    const int n = poll(fds, netlink >= 0 ? 2 : 1, timeout ? int(timeout->count()) : -1);
    if (n > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = read(m_wakeFd, &count, sizeof count);
    }
    // An overflow shows as an error, which the next read clears: it counts as a change too.
    if (netlink >= 0 && n > 0 && fds[1].revents != 0) {
        drain(netlink);
    }
    std::lock_guard<std::mutex> g(m_stopLock);
    return !m_stop;
}

void SIPNetworkManager::threadNetworkMonitor() {
    netmon::MonitorState state;
    // Without the eventfd nothing could wake a wait for ever: then the thread samples on the interval.
    const int netlink = m_wakeFd >= 0 ? openChangeSocket() : -1;
    const QByteArray none(state.pending.size(), '\0');
    for (;;) {
        const std::vector<tools::InterfaceRecord> interfaces = tools::interfaces();
        const netmon::NetworkSample sample =
            netmon::netGetDeviceInterface(interfaces, netmon::linkView(interfaces));
        const bool changed = netCheckNetworkChanged(sample);
        const netmon::PollAction action = netmon::monitorStep(state, sample, changed);
        if (action == netmon::PollAction::ReportThenSleep) {
            const NetworkDescriptor d = describe(sample);
            MainLoop::instance().post([this, d] { onLocalNetworkChanged(d); }, m_guard.get());
        }
        if (action == netmon::PollAction::PollAgain) {
            std::lock_guard<std::mutex> g(m_stopLock);
            if (m_stop) {
                break;
            }
            continue;
        }
        // A change still settling is sampled on the interval; a settled network waits for the next change.
        const bool settled = netlink >= 0 && state.pending == none;
        if (!waitForChange(netlink, settled ? std::nullopt : std::optional(pollInterval))) {
            break;
        }
    }
    if (netlink >= 0) {
        close(netlink);
    }
}

void SIPNetworkManager::onLocalNetworkChanged(const NetworkDescriptor& descriptor) {
    netDumpInterfaces();
    m_current = descriptor;
    if (onNetworkChanged) {
        onNetworkChanged();
    }
}
