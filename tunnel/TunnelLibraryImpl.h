// The facade: owns the bridges, hands out local media ports and turns each call into a task on the
// library's event thread.
//
// Threads: every task, and every call of the event manager and resolver into the library, runs under the
// work lock (see LockingHost.h). SendRtpPacket may come from any thread: from the event thread it sends
// at once; from another it sends at once too when the work lock is free and the packet can leave as a
// datagram (a UDP send needs nothing of the event loop), and otherwise queues the packet for the event
// thread, behind any packet already waiting there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/MTObjects.h"
#include "tunnel/Bridge.h"
#include "tunnel/ITaskScheduler.h"
#include "tunnel/ITunnelLibrary.h"
#include "tunnel/StdThread.h"
#include "tunnel/TaskSchedulers.h"

namespace tunnel {

class TunnelLibraryImpl : public ITunnelLibrary {
public:
    static constexpr uint16_t kFirstLocalPort = 10000;
    static constexpr uint16_t kLastLocalPort = 40000;

    explicit TunnelLibraryImpl(Config config);
    ~TunnelLibraryImpl() override;

    void Barrier() override;
    int32_t AddBridge(const BridgeConfig& config) override;
    bool RemoveBridge(int32_t bridgeId) override;
    void ResumeBridge(int32_t bridgeId) override;
    void PauseBridge(int32_t bridgeId) override;
    uint16_t RegisterLocalMediaTransport(int32_t bridgeId, const TransportConfig& config) override;
    void UnregisterLocalMediaTransport(int32_t bridgeId, uint16_t localPort) override;
    void RegisterRemoteMediaTransport(int32_t bridgeId, const sockaddr_storage& address) override;
    void UnregisterRemoteMediaTransport(int32_t bridgeId, const sockaddr_storage& address) override;
    void OnNetworkStateChanged(NetworkState state) override;
    bool SendSipPacket(int32_t bridgeId, const char* message, size_t size, bool isRequest,
                       int32_t responseCode) override;
    void SendRtpPacket(int32_t bridgeId, const sockaddr_storage& remote, const uint8_t* packet,
                       size_t size) override;
    void LoopbackSipPacket(int32_t bridgeId, const char* message, size_t size, bool isRequest,
                           int32_t responseCode) override;
    RtpSendCounts GetRtpSendCounts() const override;

    void Run(const Task& task);
    IEventManager* eventManager() const { return m_eventManager.get(); }
    // Only on the event thread.
    Bridge* findBridge(int32_t bridgeId) const;
    void setNextLocalPort(uint16_t port);

private:
    void withBridge(int32_t bridgeId, std::function<void(Bridge&)> action);
    // From a thread other than the event thread: true when the packet went out here and now.
    bool sendRtpAtOnce(int32_t bridgeId, ClippedAddress clipped, const uint8_t* packet, size_t size);

    std::unique_ptr<ILogger> m_logger;
    // Held while any library code runs: tasks, socket data, timers, name results, RTP sends.
    MTObjects::CriticalSection m_workLock;
    std::unordered_map<int32_t, std::unique_ptr<Bridge>> m_bridges;
    std::unique_ptr<IEventManager> m_eventManager;
    std::unique_ptr<IDnsResolver> m_resolver;
    std::unique_ptr<ITaskScheduler> m_scheduler;
    // RTP sent from other threads (media threads) that could not go at once reaches the event thread
    // through this queue.
    std::unique_ptr<QueueTaskScheduler> m_mediaQueue;
    std::unique_ptr<EventManagerDedicatedThread> m_thread;
    uint16_t m_nextLocalPort = kFirstLocalPort;
    // Guards the id and port counters only.
    MTObjects::CriticalSection m_lock;
    std::atomic<uint64_t> m_rtpAtOnce{0};
    std::atomic<uint64_t> m_rtpQueued{0};
    int32_t m_lastBridgeId = 0;
    // Bridges removed from inside their own callbacks are freed on the next pass.
    std::vector<std::unique_ptr<Bridge>> m_retired;
    TimerToken m_disposeTimer = nullptr;
};

}  // namespace tunnel
