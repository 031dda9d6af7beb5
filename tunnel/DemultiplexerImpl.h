// The receiving side of one connection: TCP reframing and UDP datagrams, handed on as frames.
#pragma once

#include <cstdint>
#include <memory>

#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/MemBufferImpl.h"

namespace tunnel {

// Implemented by the connection. The frame passed in is a local buffer of the handler, so whatever
// is needed after the call must be copied.
class IDemuxCallback {
public:
    virtual ~IDemuxCallback() = default;
    // A frame, header included; reliable when it came over TCP. An empty frame reports a failed channel.
    virtual void OnPacket(const IMemBuffer& frame) = 0;
};

// Lets a connection own its receiving side without knowing the implementation; destroying the
// object ends reception on both sockets.
class IDemultiplexer {
public:
    virtual ~IDemultiplexer() = default;
    static std::unique_ptr<IDemultiplexer> createDemultiplexer(ILogger* logger, IEventManager* eventManager,
                                                               int tcpSocket, int udpSocket, int32_t bridgeId,
                                                               IDemuxCallback* callback);
};

// Keeps no partial data itself: the caller has to present unconsumed bytes again, together with
// those that follow.
class DemuxTcpHandler : public IDataHandler {
public:
    DemuxTcpHandler(ILogger* logger, IDemuxCallback* callback, int32_t bridgeId)
        : m_logger(logger), m_callback(callback), m_bridgeId(bridgeId) {}
    size_t HandleRead(const uint8_t* data, size_t count) override;

private:
    ILogger* m_logger;
    IDemuxCallback* m_callback;
    int32_t m_bridgeId;
};

// Each call is taken as one whole datagram, never as part of a stream.
class DemuxUdpHandler : public IDataHandler {
public:
    DemuxUdpHandler(ILogger* logger, IDemuxCallback* callback, int32_t bridgeId)
        : m_logger(logger), m_callback(callback), m_bridgeId(bridgeId) {}
    size_t HandleRead(const uint8_t* data, size_t count) override;

private:
    ILogger* m_logger;
    IDemuxCallback* m_callback;
    int32_t m_bridgeId;
};

// Does not keep the callback, which goes straight to the two handlers. They belong to the event
// manager, so the callback must stay alive until the destructor has removed them.
class DemultiplexerImpl : public IDemultiplexer {
public:
    DemultiplexerImpl(ILogger* logger, IEventManager* eventManager, int tcpSocket, int udpSocket,
                      int32_t bridgeId, IDemuxCallback* callback);
    ~DemultiplexerImpl() override;

private:
    ILogger* m_logger;
    IEventManager* m_eventManager;
    int m_tcp;
    int m_udp;
    int32_t m_bridgeId;
};

}  // namespace tunnel
