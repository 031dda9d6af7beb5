#include "app/core/SIPNetworkManager.h"

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/ToolsSystem.h"

namespace {

const QString kNoSample = QStringLiteral("0.0.0.0");

}  // namespace

SIPNetworkManager::SIPNetworkManager() : m_guard(std::make_unique<QObject>()) {
    resetLastSample();
}

SIPNetworkManager::~SIPNetworkManager() {
    {
        std::lock_guard<std::mutex> g(m_stopLock);
        m_stop = true;
    }
    m_stopSignal.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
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
    for (const QString& line : netmon::interfaceLogLines(tools::interfaces(), tools::getDNSServers(false))) {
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

void SIPNetworkManager::threadNetworkMonitor() {
    netmon::MonitorState state;
    for (;;) {
        const netmon::NetworkSample sample = netmon::netGetDeviceInterface(tools::interfaces());
        const bool changed = netCheckNetworkChanged(sample);
        const netmon::PollAction action = netmon::monitorStep(state, sample, changed);
        if (action == netmon::PollAction::ReportThenSleep) {
            const NetworkDescriptor d = describe(sample);
            MainLoop::instance().post([this, d] { onLocalNetworkChanged(d); }, m_guard.get());
        }
        std::unique_lock<std::mutex> lock(m_stopLock);
        if (action == netmon::PollAction::PollAgain) {
            if (m_stop) {
                return;
            }
            continue;
        }
        if (m_stopSignal.wait_for(lock, pollInterval, [this] { return m_stop; })) {
            return;
        }
    }
}

void SIPNetworkManager::onLocalNetworkChanged(const NetworkDescriptor& descriptor) {
    netDumpInterfaces();
    m_current = descriptor;
    if (onNetworkChanged) {
        onNetworkChanged();
    }
}
