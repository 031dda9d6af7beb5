/*
 * Sends a connection's outgoing data, choosing the route by each buffer's reliability mark.
 * Reliable buffers, and all buffers until UDP is started, become length-framed TCP writes; the
 * rest go out as single datagrams. TCP writes never block: what the socket refuses waits in
 * m_pending, and watchPending() and flushPending() take turns until it is gone. A repeating timer
 * sends the keep-alives through the same paths and reports their failures. Timer and writability
 * callbacks hold a raw pointer to the multiplexer, so the destructor withdraws them.
 */
#include "tunnel/MultiplexerImpl.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "tunnel/RTPData2.h"
#include "tunnel/SocketUtils.h"

namespace tunnel {

std::unique_ptr<IMultiplexer> IMultiplexer::createMultiplexer(ILogger* logger, IEventManager* eventManager,
                                                              int32_t bridgeId, int tcpSocket, int udpSocket,
                                                              IMuxCallback* callback,
                                                              const TunnelTimings& timing) {
    return std::make_unique<MultiplexerImpl>(logger, eventManager, bridgeId, tcpSocket, udpSocket, callback,
                                             timing);
}

MuxTimerHandler::MuxTimerHandler(ILogger* logger, MultiplexerImpl* mux, IMuxCallback* callback,
                                 int32_t bridgeId, uint64_t udpKeepAliveMs)
    : m_logger(logger),
      m_mux(mux),
      m_keepAlive("LAPK", 4, true),
      m_callback(callback),
      m_bridgeId(bridgeId),
      m_udpKeepAliveMs(udpKeepAliveMs) {}

void MuxTimerHandler::HandleTimer(uint32_t, uint64_t now) {
    // Both keep-alives go out on the first tick.
    bool first = m_first;
    m_first = false;
    if (m_mux->rtpAllowed() && m_mux->udpSocketValid() &&
        (first || now - m_lastUdpKeepAlive >= m_udpKeepAliveMs)) {
        // The interval restarts here even if there is no authorization to send yet.
        m_lastUdpKeepAlive = now;
        const std::string& auth = m_mux->authorization();
        if (!auth.empty()) {
            MemBuffer apdu;
            // Marked unreliable so it leaves through the UDP socket once UDP has started; until
            // then it is framed onto TCP.
            apdu.setReliable(false);
            apdu.append("APDU", 4);
            // The extra byte sends the string's terminating zero.
            apdu.append(auth.c_str(), auth.size() + 1);
            if (!m_mux->deliver3(apdu))
                m_callback->OnMuxError(false);
        }
    }
    m_lastTcpKeepAlive = now;
    if (!m_mux->deliver2(m_keepAlive))
        m_callback->OnMuxError(true);
    (void)m_logger;
    (void)m_bridgeId;
}

MultiplexerImpl::MultiplexerImpl(ILogger* logger, IEventManager* eventManager, int32_t bridgeId,
                                 int tcpSocket, int udpSocket, IMuxCallback* callback,
                                 const TunnelTimings& timing)
    : m_logger(logger),
      m_eventManager(eventManager),
      m_bridgeId(bridgeId),
      m_tcp(tcpSocket),
      m_udp(udpSocket) {
    m_logger->Log("Bridge %d Creating multiplexer %p", m_bridgeId, static_cast<void*>(this));
    // The event manager owns the handler, which points back at this object; the token is kept so
    // the destructor can remove it.
    m_timer = m_eventManager->addTimer(
        std::make_unique<MuxTimerHandler>(logger, this, callback, bridgeId, timing.udpKeepAliveMs),
        timing.keepAliveTickMs, true);
}

MultiplexerImpl::~MultiplexerImpl() {
    m_logger->Log("Bridge %d Closing TCP multiplexer loop", m_bridgeId);
    m_eventManager->removeTimer(m_timer);
    m_eventManager->removeTimer(m_retryTimer);
    // The pending writability callback captures this and must not fire after destruction. The
    // sockets themselves are not closed here.
    if (m_watching)
        m_eventManager->cancelWritable(m_tcp);
    m_logger->Log("Bridge %d Multiplexer %p destroyed", m_bridgeId, static_cast<void*>(this));
}

// Only records the peer and credential; datagrams start with startUDP().
void MultiplexerImpl::setUDPChannel(const sockaddr_storage& peer, const std::string& authorization) {
    // The string is the channel's credential: its length is all the log gets.
    m_logger->Log("Bridge %d Setting UDP authorization (%zu bytes)", m_bridgeId, authorization.size());
    m_udpPeer = peer;
    m_authorization = authorization;
}

bool MultiplexerImpl::sendInternal(const IMemBuffer& buffer, const char* origin) {
    // Counts as success, so callers do not take an empty buffer for a broken connection.
    if (buffer.getSize() == 0) {
        m_logger->Log("Bridge %d Attempting to send zero-size buffer, ignored; from %s", m_bridgeId, origin);
        return true;
    }
    // Only the TCP path can report failure. The datagram's result is not checked, and true is
    // returned whatever sendto() gives.
    if (buffer.isReliable() || !m_udpStarted)
        return sendFrame(buffer.getArray(), buffer.getSize());
    ::sendto(m_udp, buffer.getArray(), buffer.getSize(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&m_udpPeer), GetLength(m_udpPeer));
    return true;
}

bool MultiplexerImpl::sendFrame(const uint8_t* payload, size_t n) {
    if (n > kMaxFramePayload) {
        m_logger->Log("Bridge %d MultiplexerImpl: payload of %zu bytes exceeds one frame, not sent",
                      m_bridgeId, n);
        return false;
    }
    uint8_t header[kFrameHeaderSize];
    WriteFrameHeader(header, uint16_t(n));
    const size_t total = n + kFrameHeaderSize;

    // No new watch is needed in this branch, because watchPending() was already called for the
    // bytes ahead.
    if (pendingBytes() > 0) {
        // Earlier bytes still wait: queue the whole frame behind them so frames never interleave.
        if (pendingBytes() + total > kMaxPendingBytes) {
            m_logger->Log("Bridge %d MultiplexerImpl: TCP destination stalled, %zu bytes waiting", m_bridgeId,
                          pendingBytes());
            return false;
        }
        m_pending.insert(m_pending.end(), header, header + kFrameHeaderSize);
        m_pending.insert(m_pending.end(), payload, payload + n);
        return true;
    }

    // Header and payload go out in one call without first being copied together. sendmsg() only
    // reads the payload, which is why the const can be cast away.
    iovec parts[2] = {{header, kFrameHeaderSize}, {const_cast<uint8_t*>(payload), n}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(m_tcp, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_logger->Log(
                "Bridge %d MultiplexerImpl: couldn't send packet header to TCP destination, error %d",
                m_bridgeId, errno);
            return false;
        }
        // A full socket buffer counts as zero bytes sent, so the whole frame is queued below.
        sent = 0;
    }
    if (size_t(sent) == total)
        return true;

    // A short send: keep the rest and send it when the socket can take more.
    size_t done = size_t(sent);
    m_pending.clear();
    m_pendingOffset = 0;
    // If the header was cut, its rest and the full payload are kept. Otherwise only payload
    // remains: with the header and 10 of 100 payload bytes sent, the last 90 are queued.
    if (done < kFrameHeaderSize) {
        m_pending.insert(m_pending.end(), header + done, header + kFrameHeaderSize);
        m_pending.insert(m_pending.end(), payload, payload + n);
    } else {
        m_pending.insert(m_pending.end(), payload + (done - kFrameHeaderSize), payload + n);
    }
    watchPending();
    return true;
}

void MultiplexerImpl::watchPending() {
    // One wake-up at a time is enough, since flushPending() sends as much as the socket takes.
    if (m_watching || m_retryTimer)
        return;
    if (m_eventManager->notifyWhenWritable(m_tcp, [this] {
            // Cleared before flushing; otherwise watchPending() would return early and the
            // remaining bytes would have no wake-up.
            m_watching = false;
            flushPending();
        })) {
        m_watching = true;
        return;
    }
    // An event manager without write readiness: try again shortly.
    m_retryTimer = m_eventManager->addTimer(std::make_unique<CallbackTimer>([this] {
                                                // The one-shot timer has fired, so its token is
                                                // dropped to let watchPending() set another.
                                                m_retryTimer = nullptr;
                                                flushPending();
                                            }),
                                            10, false);
}

// Sends queued bytes in order until none are left or the socket is full, then asks for another
// wake-up if some remain.
void MultiplexerImpl::flushPending() {
    while (pendingBytes() > 0) {
        ssize_t sent =
            ::send(m_tcp, m_pending.data() + m_pendingOffset, pendingBytes(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            m_logger->Log("Bridge %d MultiplexerImpl: couldn't send to TCP destination, error %d", m_bridgeId,
                          errno);
            m_pending.clear();
            m_pendingOffset = 0;
            return;
        }
        // Advancing an offset avoids shifting the vector after each partial send; the storage is
        // reset once everything has gone.
        m_pendingOffset += size_t(sent);
    }
    if (pendingBytes() == 0) {
        m_pending.clear();
        m_pendingOffset = 0;
        return;
    }
    watchPending();
}

int32_t MultiplexerImpl::injectRTPData(ClippedAddress clippedAddress, MSCBlock* context,
                                       const IMemBuffer& packet) {
    // ClippedToBytes() fills 8 bytes, and the encoder is given the last 6.
    uint8_t clipped[8];
    ClippedToBytes(clippedAddress, clipped);
    MemBuffer out;
    out.setReliable(packet.isReliable());
    uint8_t* p = out.getArray();
    WriteLe32(p, kTagRtp);
    // The block is encoded straight into the buffer's storage behind the 4-byte tag. This bypasses
    // the length, so setSize() must follow: an encoded length of 50 gives 54.
    int len = EncodeRtpBlock(packet.getArray(), packet.getSize(), clipped + 2, context, p + 4);
    if (len < 0)
        return len;
    out.setSize(size_t(len) + 4);
    // The send result is not passed on: 0 tells the caller that the packet was encoded, not that
    // it was sent. A negative encoder result returns earlier with nothing sent.
    sendInternal(out, "deliver3");
    return 0;
}

}  // namespace tunnel
