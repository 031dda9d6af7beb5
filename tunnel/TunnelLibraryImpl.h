// The facade: owns the bridges, hands out local media ports and turns each call into a task on the
// library's event thread.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/MTObjects.h"
#include "tunnel/Bridge.h"
#include "tunnel/ITaskScheduler.h"
#include "tunnel/ITunnelLibrary.h"
#include "tunnel/StdThread.h"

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

    void Run(const Task& task);
    IEventManager* eventManager() const { return m_eventManager.get(); }
    // Only on the event thread.
    Bridge* findBridge(int32_t bridgeId) const;
    void setNextLocalPort(uint16_t port);

private:
    void withBridge(int32_t bridgeId, std::function<void(Bridge&)> action);

    std::unique_ptr<ILogger> m_logger;
    std::unordered_map<int32_t, std::unique_ptr<Bridge>> m_bridges;
    std::unique_ptr<IEventManager> m_eventManager;
    std::unique_ptr<IDnsResolver> m_resolver;
    std::unique_ptr<ITaskScheduler> m_scheduler;
    // RTP sent from other threads (media threads) reaches the event thread through this queue.
    std::unique_ptr<ITaskScheduler> m_mediaQueue;
    std::unique_ptr<EventManagerDedicatedThread> m_thread;
    uint16_t m_nextLocalPort = kFirstLocalPort;
    MTObjects::CriticalSection m_lock;
    int32_t m_lastBridgeId = 0;
    // Bridges removed from inside their own callbacks are freed on the next pass.
    std::vector<std::unique_ptr<Bridge>> m_retired;
    TimerToken m_disposeTimer = nullptr;
};

}  // namespace tunnel
