// One attempt of a bridge to reach its tunnel server: name lookup, sockets, first packet and the
// authorisation of the UDP channel.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/DemultiplexerImpl.h"
#include "tunnel/IBridge.h"
#include "tunnel/IDnsResolver.h"
#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/MemBufferImpl.h"
#include "tunnel/MultiplexerImpl.h"

namespace tunnel {

// Receives status and frames from within the connection's own methods, some of which go on using
// their members afterwards. An implementation must therefore not destroy the connection during a
// call, but put it aside and free it later.
class IConnectionListener {
public:
    virtual ~IConnectionListener() = default;
    virtual void OnBridgeStatus(BridgeStatus status) = 0;
    virtual void OnPacketArrived(IMemBuffer& frame) = 0;
};

class Connection;

// Turns the expiry of the connect timer into OnConnectTimeout. It holds a plain pointer, so the
// connection's destructor has to remove the timer.
class TcpConnectTimerHandler : public ITimerHandler {
public:
    TcpConnectTimerHandler(ILogger* logger, Connection* connection, int32_t bridgeId)
        : m_logger(logger), m_connection(connection), m_bridgeId(bridgeId) {}
    void HandleTimer(uint32_t intervalMs, uint64_t nowMs) override;

private:
    ILogger* m_logger;
    Connection* m_connection;
    int32_t m_bridgeId;
};

// Closes a descriptor when it goes out of scope unless released.
class SocketCloser {
public:
    // Keeps the address of the caller's variable, not its value, so it may be created before the
    // socket is opened; that variable must outlive it.
    explicit SocketCloser(int& fd) : m_fd(&fd) {}
    ~SocketCloser();
    void release() { m_fd = nullptr; }

private:
    int* m_fd;
};

// Registers itself with the resolver, timer and demultiplexer by plain pointer, and the destructor
// undoes each registration.
class Connection : public IMuxCallback, public IDemuxCallback, public IDnsResolver::ICallback {
public:
    Connection(ILogger* logger, IEventManager* eventManager, IDnsResolver* resolver,
               IConnectionListener* listener, const BridgeConfig& config, int32_t bridgeId);
    ~Connection() override;

    bool Send(const IMemBuffer& buffer);
    int32_t injectRTPData(ClippedAddress clippedAddress, MSCBlock* context, const IMemBuffer& packet);
    // Throws TunnelException "Tunnel connection is not ready" until the server's address is known.
    std::string GetAddress() const;

    void OnMuxError(bool tcp) override;
    void OnPacket(const IMemBuffer& frame) override;
    void OnDnsResolved(void* token, const std::vector<sockaddr_storage>& addresses) override;
    void OnDnsFailed(void* token) override;

    void IncTcpErrorCount();
    void IncUdpErrorCount();
    void ConnectionFailed();
    void OnConnectTimeout();

    // RTP leaves as a datagram, without the event loop (see IMultiplexer::sendsDatagrams).
    bool sendsRtpAsDatagrams() const { return m_mux && m_mux->sendsDatagrams(); }
    bool isSlave() const { return m_slave; }
    // With a connect that did not complete at once, this stays false until the first TCP frame has
    // arrived.
    bool tcpConnected() const { return m_tcpConnected; }
    int tcpSocket() const { return m_tcp; }
    int udpSocket() const { return m_udp; }
    uint16_t serverPort() const { return m_serverPort; }

private:
    bool CreateSockets(const sockaddr_storage& address);
    bool BindUdpSocket();
    void SendFirstPacket();
    void HandleAuthorization(const IMemBuffer& frame, bool reliable);
    void report(BridgeStatus status) { m_listener->OnBridgeStatus(status); }

    // Numeric form of the address tried last; empty until CreateSockets has run.
    std::string m_serverAddress;
    ILogger* m_logger;
    IEventManager* m_eventManager;
    IDnsResolver* m_resolver;
    IConnectionListener* m_listener;
    // Both descriptors are -1 or both are open, except while CreateSockets is at work.
    int m_tcp = -1;
    int m_udp = -1;
    bool m_tcpConnected = false;
    BridgeConfig m_config;
    int32_t m_bridgeId;
    std::unique_ptr<IMultiplexer> m_mux;
    std::unique_ptr<IDemultiplexer> m_demux;
    // Starts as the configured port and is replaced by one that comes with a resolved address.
    uint16_t m_serverPort;
    sockaddr_storage m_serverSockAddr{};
    // Last string received over TCP; an authorization arriving over UDP must match it.
    std::string m_authorization;
    bool m_slave = false;
    // Errors since the last non-empty frame on the same channel, not totals.
    uint32_t m_tcpErrors = 0;
    uint32_t m_udpErrors = 0;
    // Set only while a connect is pending; cleared by the first TCP frame or by expiry.
    TimerToken m_connectTimer = nullptr;
};

}  // namespace tunnel
