// The client's standing relation with one tunnel server: its connection, reconnection, the SIP queue,
// the Via rewriting and the stream contexts of the remote media transports.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tunnel/Connection.h"
#include "tunnel/IBridge.h"
#include "tunnel/IDnsResolver.h"
#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/MediaHub.h"
#include "tunnel/WireFormat.h"

namespace tunnel {

class Bridge : public IBridge, public IConnectionListener {
public:
    static constexpr size_t kMaxQueuedSipMessages = 99;

    Bridge(ILogger* logger, IEventManager* eventManager, IDnsResolver* resolver, int32_t id,
           const BridgeConfig& config);
    ~Bridge() override;

    int32_t GetId() const override { return m_id; }
    std::string GetTunnelAddress() const override;

    void Resume();
    void Pause();
    bool SendRtpPacket(ClippedAddress clippedAddress, const IMemBuffer& packet);
    // A connection is up whose RTP leaves as datagrams, so a send touches neither timers nor sockets'
    // registrations.
    bool SendsRtpAsDatagrams() const { return m_connection && m_connection->sendsRtpAsDatagrams(); }
    bool SendSipPacket(const SipPacket& packet);
    void RegisterRemoteMediaTransport(ClippedAddress address);
    void UnregisterRemoteMediaTransport(ClippedAddress address);
    // Incoming SIP (and the facade's loop-back): strips the server's Via and hands it to the listener.
    void ProcessSipPacket(const char* data, size_t length);

    void OnBridgeStatus(BridgeStatus status) override;
    void OnPacketArrived(IMemBuffer& frame) override;

    void CancelTimers();
    bool MaxConnectionAttemptsReached() const;
    // Stops every callback towards the listener; the facade destroys the bridge on the next pass.
    void Retire();

    MediaHub& mediaHub() { return m_hub; }
    bool FlushSipQueue(size_t keep);
    void Reconnect();
    void DestroyConnection();

    // For tests and diagnostics.
    size_t queueSize() const { return m_sipQueue.size(); }
    BridgeStatus lastStatus() const { return m_lastStatus; }
    int32_t attempts() const { return m_attempts; }
    Connection* connection() const { return m_connection.get(); }
    const MSCBlock* streamContext(ClippedAddress address) const;
    bool hasRemoteTransport(ClippedAddress address) const {
        return m_remotes.count(ClippedKey(address)) != 0;
    }

private:
    void ScheduleReconnection();
    void ProcessMscPacket(const IMemBuffer& frame);
    void retire(std::unique_ptr<Connection> connection);
    void notifyListener(BridgeStatus status);

    int32_t m_id;
    BridgeConfig m_config;
    ILogger* m_logger;
    IEventManager* m_eventManager;
    IDnsResolver* m_resolver;
    MediaHub m_hub;
    std::unique_ptr<Connection> m_connection;
    std::unordered_map<ClippedAddress, std::unique_ptr<MSCBlock>> m_remotes;
    int32_t m_attempts = 0;
    TimerToken m_resetTimer = nullptr;
    TimerToken m_reconnectTimer = nullptr;
    TimerToken m_flushTimer = nullptr;
    std::deque<SipPacket> m_sipQueue;
    BridgeStatus m_lastStatus = Idle;
    // Connections replaced or dropped from inside their own callbacks are freed on the next pass.
    std::vector<std::unique_ptr<Connection>> m_retired;
    TimerToken m_disposeTimer = nullptr;
    bool m_retiredBridge = false;
};

}  // namespace tunnel
