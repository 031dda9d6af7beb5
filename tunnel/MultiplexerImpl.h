// The sending side of one connection: frames onto TCP, datagrams onto UDP, keep-alives, and RTP
// header compression.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/IBridge.h"
#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/MemBufferImpl.h"
#include "tunnel/WireFormat.h"

namespace tunnel {

class IMuxCallback {
public:
    virtual ~IMuxCallback() = default;
    // Called by the keep-alive timer: true when the TCP keep-alive was refused, false when the UDP
    // one was. Other senders learn of a refusal from deliver2()'s return value.
    virtual void OnMuxError(bool tcp) = 0;
};

class IMultiplexer {
public:
    virtual ~IMultiplexer() = default;
    // Call before startUDP(): from then on unreliable buffers go to this peer, and the address is
    // all zero until set.
    virtual void setUDPChannel(const sockaddr_storage& peer, const std::string& authorization) = 0;
    virtual void startUDP() = 0;
    // True can mean queued rather than sent. False means the frame was too large, too much was
    // already waiting, or the socket failed.
    virtual bool deliver2(const IMemBuffer& buffer) = 0;
    // Returns 0 once the packet is encoded and handed to the sender, or the encoder's negative
    // result.
    virtual int32_t injectRTPData(ClippedAddress clippedAddress, MSCBlock* context,
                                  const IMemBuffer& packet) = 0;
    virtual void allowRTPDataSending(bool allow) = 0;
    // True once unreliable payloads (RTP) go out as bare datagrams: a send then needs no event loop.
    virtual bool sendsDatagrams() const = 0;

    static std::unique_ptr<IMultiplexer> createMultiplexer(ILogger* logger, IEventManager* eventManager,
                                                           int32_t bridgeId, int tcpSocket, int udpSocket,
                                                           IMuxCallback* callback,
                                                           const TunnelTimings& timing);
};

class MultiplexerImpl;

// Sends the keep-alives on each tick. Its pointers are not owned, so the timer must be removed
// before the multiplexer goes away.
class MuxTimerHandler : public ITimerHandler {
public:
    MuxTimerHandler(ILogger* logger, MultiplexerImpl* mux, IMuxCallback* callback, int32_t bridgeId,
                    uint64_t udpKeepAliveMs);
    void HandleTimer(uint32_t intervalMs, uint64_t nowMs) override;

private:
    ILogger* m_logger;
    MultiplexerImpl* m_mux;
    // Four bytes, which exactly fill the inline storage, marked reliable so they travel over TCP.
    SmallMemBuffer m_keepAlive;
    uint64_t m_lastUdpKeepAlive = 0;
    uint64_t m_lastTcpKeepAlive = 0;
    IMuxCallback* m_callback;
    int32_t m_bridgeId;
    uint64_t m_udpKeepAliveMs;
    // Lets the first UDP keep-alive skip the interval check, whatever the clock reads.
    bool m_first = true;
};

// Does not own the logger, the event manager or the sockets; all must stay usable while it lives.
class MultiplexerImpl : public IMultiplexer {
public:
    // Bytes a stalled TCP connection may hold back before sends are refused.
    static constexpr size_t kMaxPendingBytes = 256 * 1024;

    MultiplexerImpl(ILogger* logger, IEventManager* eventManager, int32_t bridgeId, int tcpSocket,
                    int udpSocket, IMuxCallback* callback, const TunnelTimings& timing);
    ~MultiplexerImpl() override;

    void setUDPChannel(const sockaddr_storage& peer, const std::string& authorization) override;
    void startUDP() override { m_udpStarted = true; }
    // Both deliver calls take the same route, which depends on the buffer's mark; the name only
    // shows up in the log.
    bool deliver2(const IMemBuffer& buffer) override { return sendInternal(buffer, "deliver2"); }
    bool deliver3(const IMemBuffer& buffer) { return sendInternal(buffer, "deliver3"); }
    int32_t injectRTPData(ClippedAddress clippedAddress, MSCBlock* context,
                          const IMemBuffer& packet) override;
    void allowRTPDataSending(bool allow) override { m_rtpAllowed = allow; }
    // A missing UDP socket is negative, so having started UDP is not enough.
    bool sendsDatagrams() const override { return m_udpStarted && m_udp >= 0; }

    bool rtpAllowed() const { return m_rtpAllowed; }
    bool udpSocketValid() const { return m_udp >= 0; }
    const std::string& authorization() const { return m_authorization; }
    // Bytes not yet sent. The offset never passes the vector's size, so the subtraction cannot
    // wrap.
    size_t pendingBytes() const { return m_pending.size() - m_pendingOffset; }

private:
    bool sendInternal(const IMemBuffer& buffer, const char* origin);
    bool sendFrame(const uint8_t* payload, size_t n);
    void flushPending();
    void watchPending();

    ILogger* m_logger;
    IEventManager* m_eventManager;
    int32_t m_bridgeId;
    int m_tcp;
    int m_udp;
    sockaddr_storage m_udpPeer{};
    std::string m_authorization;
    bool m_udpStarted = false;
    // Gates the UDP keep-alive through rtpAllowed(); injectRTPData() does not consult it.
    bool m_rtpAllowed = false;
    TimerToken m_timer = nullptr;
    // The unsent tail of frames a short send left behind; sent in order before anything new.
    std::vector<uint8_t> m_pending;
    size_t m_pendingOffset = 0;
    // Set while a writability callback is outstanding. It and m_retryTimer are alternatives:
    // either one stops watchPending() from arranging a second wake-up.
    bool m_watching = false;
    TimerToken m_retryTimer = nullptr;
};

}  // namespace tunnel
