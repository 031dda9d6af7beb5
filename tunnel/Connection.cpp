/*
 * Carries one attempt to reach a tunnel server from host name to authorised UDP channel. The
 * constructor starts the lookup, and its callback opens a TCP and a UDP socket for the first
 * usable address and puts a demultiplexer on them. If the connect is still pending, the first TCP
 * frame marks the connection as up, builds the multiplexer, sends the first packet and binds UDP.
 * Authorization frames then open the UDP channel, while other frames go to the listener. Failures
 * are only reported as a status; a new attempt is left to the listener.
 */
#include "tunnel/Connection.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tunnel/FirstPacket.h"
#include "tunnel/SocketUtils.h"
#include "tunnel/TunnelException.h"

namespace tunnel {

// Writing -1 back through the pointer resets the owner's own descriptor, so after a failed
// CreateSockets the next address passes its "already created" check.
SocketCloser::~SocketCloser() {
    if (m_fd && *m_fd >= 0) {
        ::close(*m_fd);
        *m_fd = -1;
    }
}

void TcpConnectTimerHandler::HandleTimer(uint32_t, uint64_t) {
    m_logger->Log("Bridge %d Failed to connect to remote tunnel", m_bridgeId);
    m_connection->OnConnectTimeout();
}

// The listener gets Resolving while the constructor is still running, so its owner cannot hold a
// pointer to this object yet. The connection passes itself both as callback and as token;
// OnDnsResolved compares that token.
Connection::Connection(ILogger* logger, IEventManager* eventManager, IDnsResolver* resolver,
                       IConnectionListener* listener, const BridgeConfig& config, int32_t bridgeId)
    : m_logger(logger),
      m_eventManager(eventManager),
      m_resolver(resolver),
      m_listener(listener),
      m_config(config),
      m_bridgeId(bridgeId),
      m_serverPort(config.serverPort) {
    report(Resolving);
    m_logger->Log("Bridge %d Attempting to resolve IP for remote tunnel [%s]", m_bridgeId,
                  m_config.serverHost.c_str());
    m_resolver->ResolveTunnelName(this, m_config.serverHost, m_config.serverPort, m_config.resolverOption,
                                  m_config.timing.dnsTimeoutMs, this);
}

Connection::~Connection() {
    m_logger->Log("Bridge %d Stopping connection %p", m_bridgeId, static_cast<void*>(this));
    m_resolver->CancelResolution(this);
    // Once the demultiplexer exists, the sockets go with it. The descriptors are set to -1 so that
    // the closes below, meant for sockets that never got a demultiplexer, do not close the same
    // numbers twice.
    if (m_demux) {
        m_demux.reset();  // closes both sockets
        m_tcp = m_udp = -1;
    }
    m_mux.reset();
    m_eventManager->removeTimer(m_connectTimer);
    if (m_tcp >= 0)
        ::close(m_tcp);
    if (m_udp >= 0)
        ::close(m_udp);
    m_logger->Log("Bridge %d Connection %p destroyed", m_bridgeId, static_cast<void*>(this));
}

// Fails until SendFirstPacket has built the multiplexer. The copy is flagged reliable whatever
// flag the caller's buffer carries.
bool Connection::Send(const IMemBuffer& buffer) {
    if (!m_mux)
        return false;
    MemBuffer reliable(buffer.getArray(), buffer.getSize(), true);
    return m_mux->deliver2(reliable);
}

int32_t Connection::injectRTPData(ClippedAddress clippedAddress, MSCBlock* context,
                                  const IMemBuffer& packet) {
    if (!m_mux) {
        m_logger->Log("Bridge %d No MUX", m_bridgeId);
        // -5 is this class's own result for a missing multiplexer; otherwise the multiplexer's
        // result is passed on.
        return -5;
    }
    return m_mux->injectRTPData(clippedAddress, context, packet);
}

std::string Connection::GetAddress() const {
    if (m_serverAddress.empty())
        throw TunnelException("Tunnel connection is not ready");
    return m_serverAddress;
}

void Connection::OnDnsFailed(void*) {
    m_logger->Log("Bridge %d OnDnsFailed", m_bridgeId);
    report(Unreachable);
}

void Connection::OnDnsResolved(void* token, const std::vector<sockaddr_storage>& addresses) {
    m_logger->Log("Bridge %d OnDnsResolved", m_bridgeId);
    if (token != this) {
        m_logger->Log("Bridge %d OnDnsResolved: invalid token", m_bridgeId);
        report(Unreachable);
        return;
    }
    bool ok = false;
    // IPv6 is tried before IPv4, in the resolver's order within each family: for v4 A, v6 B, v6 C
    // the order is B, C, A. A connect that is merely in progress already counts as success, so the
    // remaining addresses are not tried if it fails later.
    for (int family : {AF_INET6, AF_INET}) {
        for (const sockaddr_storage& address : addresses) {
            if (address.ss_family != family)
                continue;
            if (CreateSockets(address)) {
                ok = true;
                break;
            }
        }
        if (ok)
            break;
    }
    m_logger->Log("Bridge %d Connection: ok = %d, tcp socket connected: %d", m_bridgeId, ok, m_tcpConnected);
    if (!ok) {
        report(Unreachable);
        return;
    }
    m_demux = IDemultiplexer::createDemultiplexer(m_logger, m_eventManager, m_tcp, m_udp, m_bridgeId, this);
    report(Connecting);
    // Only a connect that completed at once gets here with the flag set. Otherwise OnPacket sends
    // the first packet.
    if (m_tcpConnected)
        SendFirstPacket();
}

bool Connection::CreateSockets(const sockaddr_storage& address) {
    if (m_tcp >= 0 || m_udp >= 0) {
        m_logger->Log("Bridge %d Error: sockets already created", m_bridgeId);
        return false;
    }
    m_serverSockAddr = address;
    // A port delivered with the address wins over the configured one; port 0 means none was given.
    // With 443 configured, an address carrying 5061 is dialled on 5061, one carrying 0 on 443.
    if (GetPort(m_serverSockAddr) != 0) {
        m_serverPort = GetPort(m_serverSockAddr);
    } else {
        SetPort(m_serverSockAddr, m_serverPort);
    }
    char host[65] = {};
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&m_serverSockAddr), GetLength(m_serverSockAddr), host,
                  sizeof host, nullptr, 0, NI_NUMERICHOST);
    m_serverAddress = host;
    m_logger->Log("Bridge %d Remote tunnel [%s] resolved as [%s:%d]", m_bridgeId, m_config.serverHost.c_str(),
                  host, m_serverPort);

    // Every early return below closes whatever has been opened so far; only the two release calls
    // at the end let the sockets live on.
    SocketCloser closeUdp(m_udp);
    SocketCloser closeTcp(m_tcp);
    m_udp = ::socket(address.ss_family, SOCK_DGRAM, 0);
    if (m_udp < 0) {
        m_logger->Log("Bridge %d Failed  to create UDP socket for remote tunnel on port %d", m_bridgeId,
                      m_serverPort);
        return false;
    }
    setSockReuseAddrNoSigpipe(m_udp, false);
    m_tcp = ::socket(address.ss_family, SOCK_STREAM, 0);
    if (m_tcp < 0) {
        m_logger->Log("Bridge %d Failed  to create TCP socket for remote tunnel on port %d", m_bridgeId,
                      m_serverPort);
        return false;
    }
    setSockReuseAddrNoSigpipe(m_tcp, false);
    // Must precede connect, which would otherwise block the calling thread until the server
    // answers.
    SetNonBlockingIo(m_tcp);

    int rc =
        ::connect(m_tcp, reinterpret_cast<const sockaddr*>(&m_serverSockAddr), GetLength(m_serverSockAddr));
    if (rc != 0 && errno != EINPROGRESS) {
        m_logger->Log("Bridge %d Failed  to connect TCP socket to remote tunnel on port %d, error: %d",
                      m_bridgeId, m_serverPort, errno);
        return false;
    }
    // The timer covers more than the TCP handshake: OnPacket removes it only when the first TCP
    // frame arrives, so a server that accepts but stays silent also times out.
    if (rc != 0) {
        m_eventManager->removeTimer(m_connectTimer);
        m_connectTimer =
            m_eventManager->addTimer(std::make_unique<TcpConnectTimerHandler>(m_logger, this, m_bridgeId),
                                     m_config.timing.connectTimeoutMs, false);
    } else {
        m_tcpConnected = true;
        if (!BindUdpSocket())
            return false;
    }
    m_logger->Log("Bridge %d TCP socket created successfully for remote tunnel on port %d", m_bridgeId,
                  m_serverPort);
    closeUdp.release();
    closeTcp.release();
    return true;
}

// Gives the UDP socket the local address and port of the TCP socket, so that with TCP on local
// port 40000 the datagrams leave from 40000 as well. It therefore has to run after connect has
// given the TCP socket its local end.
bool Connection::BindUdpSocket() {
    if (m_tcp < 0 || m_udp < 0) {
        m_logger->Log("Bridge %d bind UDP socket error: sockets are invalid", m_bridgeId);
        return false;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(m_tcp, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        m_logger->Log("Bridge %d getsockname failed, error = %d", m_bridgeId, errno);
        return false;
    }
    if (::bind(m_udp, reinterpret_cast<sockaddr*>(&local), len) != 0)
        return false;
    // Connected, so the kernel hands this socket datagrams from the tunnel server only.
    return ::connect(m_udp, reinterpret_cast<const sockaddr*>(&m_serverSockAddr),
                     GetLength(m_serverSockAddr)) == 0;
}

void Connection::SendFirstPacket() {
    m_logger->Log("Bridge %d Sending first packet", m_bridgeId);
    if (!m_mux) {
        m_mux = IMultiplexer::createMultiplexer(m_logger, m_eventManager, m_bridgeId, m_tcp, m_udp, this,
                                                m_config.timing);
    }
    FirstPacket first(m_config);
    MemBuffer buffer(first.getData(), first.getSize(), true);
    // A first packet that cannot be delivered counts as a TCP error, so it can fail the connection
    // straight away.
    if (!m_mux->deliver2(buffer))
        IncTcpErrorCount();
}

// The first TCP error fails the connection; later ones stay silent until a non-empty TCP frame
// resets the count, so one run of errors gives one report.
void Connection::IncTcpErrorCount() {
    if (m_tcpErrors++ == 0)
        ConnectionFailed();
}

// Tolerates two UDP errors in a row and reports on the third. The fourth and later ones are
// silent, and a non-empty UDP frame starts the count again.
void Connection::IncUdpErrorCount() {
    if (++m_udpErrors == 3)
        ConnectionFailed();
}

void Connection::ConnectionFailed() {
    report(Disconnected);
}

void Connection::OnConnectTimeout() {
    // The timer has just fired, so its token is dropped and the destructor does not hand it to
    // removeTimer.
    m_connectTimer = nullptr;
    ConnectionFailed();
}

void Connection::OnMuxError(bool tcp) {
    m_logger->Log(tcp ? "Bridge %d Mux error TCP" : "Bridge %d Mux error UDP", m_bridgeId);
    if (tcp) {
        IncTcpErrorCount();
    } else {
        IncUdpErrorCount();
    }
}

void Connection::OnPacket(const IMemBuffer& frame) {
    const bool reliable = frame.isReliable();
    if (frame.getSize() == 0) {
        if (reliable) {
            IncTcpErrorCount();
        } else {
            IncUdpErrorCount();
        }
        return;
    }
    if (reliable) {
        m_tcpErrors = 0;
        // This is where a pending connect is found to have succeeded: data over TCP proves it. The
        // frame itself is still processed below, unless binding UDP fails.
        if (!m_tcpConnected) {
            m_tcpConnected = true;
            m_eventManager->removeTimer(m_connectTimer);
            m_connectTimer = nullptr;
            SendFirstPacket();
            if (!BindUdpSocket()) {
                m_logger->Log("Bridge %d Couldn't bind UDP socket", m_bridgeId);
                ConnectionFailed();
                return;
            }
        }
    } else {
        m_udpErrors = 0;
    }
    // The tag takes bytes 4 to 7, so a shorter frame cannot carry one and goes to the listener as
    // it is.
    if (frame.getSize() >= 8 && ReadLe32(frame.getArray() + 4) == kTagAuthorization) {
        HandleAuthorization(frame, reliable);
        return;
    }
    // The listener may rebuild RTP in place, so it gets its own copy.
    MemBuffer copy(frame.getArray(), frame.getSize(), reliable);
    m_listener->OnPacketArrived(copy);
}

// Nine bytes are the 8 before the string plus at least one of its own. Requiring m_tcpConnected
// also protects the uses of m_mux below, since the multiplexer is built as part of that
// transition.
void Connection::HandleAuthorization(const IMemBuffer& frame, bool reliable) {
    if (frame.getSize() < 9 || m_udp < 0 || !m_tcpConnected)
        return;
    const char* text = reinterpret_cast<const char*>(frame.getArray() + 8);
    size_t max = frame.getSize() - 8;
    // The string ends at the first NUL or at the end of the frame: a 24-byte frame leaves room for
    // 16 characters, and a NUL after 10 makes it 10.
    std::string received(text, strnlen(text, max));
    // The string authorises the UDP channel: never log it, its length at most.
    m_logger->Log("Bridge %d Connection::OnPacket: localAuthInfo length = %zu", m_bridgeId, received.size());
    // The role is settled by the first authorization: if it comes over TCP while no string is
    // stored, this side is the slave and stays so.
    if (m_authorization.empty() && reliable)
        m_slave = true;
    m_logger->Log("Bridge %d Connection::OnPacket: slave = %d, reliable = %d", m_bridgeId, m_slave, reliable);
    if (m_slave && reliable) {
        m_logger->Log("Bridge %d Tunnel connection established as slave and reliable", m_bridgeId);
        m_authorization = received;
        m_mux->startUDP();
        m_mux->setUDPChannel(m_serverSockAddr, m_authorization);
        m_mux->allowRTPDataSending(true);
        // Reported last, when the UDP channel is set up and RTP is allowed, so a listener that
        // reacts by sending finds both in place.
        report(Connected);
        return;
    }
    if (m_authorization != received) {
        m_logger->Log("Bridge %d Channel mismatch (%zu and %zu bytes) %d %d", m_bridgeId,
                      m_authorization.size(), received.size(), m_slave, reliable);
        return;
    }
    if (m_slave) {
        // Reliable frames were handled above, so this one came over UDP with the stored string,
        // which shows that the server's datagrams arrive. The echo goes back reliably without the
        // first 4 bytes: a 24-byte frame gives 20 bytes, beginning with the tag.
        MemBuffer confirmation(frame.getArray() + 4, frame.getSize() - 4, true);
        m_mux->deliver2(confirmation);
        m_mux->startUDP();
        m_logger->Log("Bridge %d Sending reliable confirmation to master; slave UDP channel activated",
                      m_bridgeId);
        return;
    }
    m_logger->Log("Bridge %d Master UDP channel is confirmed", m_bridgeId);
    if (reliable) {
        m_logger->Log("Bridge %d Connection::get is reliable", m_bridgeId);
        m_mux->startUDP();
    }
}

}  // namespace tunnel
