// The network monitor: a thread samples the interface addresses every 200 ms and, once a changed address has
// stayed the same for a second, hands a NetworkDescriptor to the main thread (through MainLoop), which logs
// the interfaces and DNS servers, keeps it as the current network and tells the hub. Also answers whether
// there is a network at all and which IPv4 name servers the engine should use. While nothing is settling
// the thread sleeps until the kernel announces a link or address change (a routing netlink socket), so an
// idle program does not wake for it; without that socket it samples every 200 ms throughout.
//
// Threads: the monitor thread samples and reports; everything else runs on the main thread. The last sample
// is shared under a lock. The thread is stopped and joined by the destructor, before anything it uses goes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/HubNeighbours.h"
#include "app/core/NetworkDescriptor.h"
#include "app/core/NetworkSampler.h"
#include "app/core/WifiInfo.h"

class SIPNetworkManager : public INetworkMonitor {
public:
    SIPNetworkManager();
    ~SIPNetworkManager() override;
    SIPNetworkManager(const SIPNetworkManager&) = delete;
    SIPNetworkManager& operator=(const SIPNetworkManager&) = delete;

    // Starts the monitor thread (once).
    void init() override;
    // The next poll counts as a change: the current network is reported again about a second later.
    void reset() override;
    bool hasNetwork() const override;
    // The current network as the hub reads it.
    NetworkState current() const override;
    // The resolver's IPv4 name servers, in order.
    void fillDNSServers(QStringList& servers) const;

    // Compares a sample with the last one (text and kind) and keeps it; true when it differs.
    bool netCheckNetworkChanged(const netmon::NetworkSample& sample);
    // Writes the interface and DNS log block.
    static void netDumpInterfaces();

    // The report on the main thread.
    void onLocalNetworkChanged(const NetworkDescriptor& descriptor);

    // The current network (main thread).
    NetworkDescriptor m_current;

    // Told on the main thread after each report (the hub's onNetworkChanged).
    std::function<void()> onNetworkChanged;
    // Wi-Fi lookup, replaceable for tests; asked on the monitor thread.
    std::function<WifiInfo()> wifiSource = systemWifiInfo;
    // Pause between polls; tests shorten it (the settle logic counts polls, not time).
    std::chrono::milliseconds pollInterval{netmon::kPollMs};

private:
    void resetLastSample();
    void threadNetworkMonitor();
    NetworkDescriptor describe(const netmon::NetworkSample& sample) const;

    mutable std::mutex m_sampleLock;
    QString m_strIPInterface;  // the last sample, under m_sampleLock
    int m_dwType = -1;

    // Waits `timeout` (none: until a change) for a netlink change or a wake; false when asked to stop.
    bool waitForChange(int netlink, std::optional<std::chrono::milliseconds> timeout);
    // Wakes the monitor thread (stop, reset).
    void wake();

    std::mutex m_stopLock;
    bool m_stop = false;
    int m_wakeFd = -1;  // eventfd: stop and reset wake the thread's wait
    std::thread m_thread;
    std::unique_ptr<QObject> m_guard;  // owner of posted reports: they die with the manager
};
