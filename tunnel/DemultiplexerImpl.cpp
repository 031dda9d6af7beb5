/*
 * Turns what arrives on a connection's two sockets into frames of one shape for a single callback.
 * Creating the demultiplexer registers a handler for each socket with the event manager, which
 * then feeds them raw data. The TCP handler cuts frames out of the byte stream by their length
 * field, while the UDP handler puts a header in front of each datagram.
 */
#include "tunnel/DemultiplexerImpl.h"

#include "tunnel/WireFormat.h"

namespace tunnel {

std::unique_ptr<IDemultiplexer> IDemultiplexer::createDemultiplexer(ILogger* logger,
                                                                    IEventManager* eventManager,
                                                                    int tcpSocket, int udpSocket,
                                                                    int32_t bridgeId,
                                                                    IDemuxCallback* callback) {
    return std::make_unique<DemultiplexerImpl>(logger, eventManager, tcpSocket, udpSocket, bridgeId,
                                               callback);
}

DemultiplexerImpl::DemultiplexerImpl(ILogger* logger, IEventManager* eventManager, int tcpSocket,
                                     int udpSocket, int32_t bridgeId, IDemuxCallback* callback)
    : m_logger(logger),
      m_eventManager(eventManager),
      m_tcp(tcpSocket),
      m_udp(udpSocket),
      m_bridgeId(bridgeId) {
    m_logger->Log("Bridge %d Demultiplexer adding socket to handler", m_bridgeId);
    m_eventManager->addSocketHandler(m_tcp, std::make_unique<DemuxTcpHandler>(logger, callback, bridgeId));
    m_eventManager->addSocketHandler(m_udp, std::make_unique<DemuxUdpHandler>(logger, callback, bridgeId));
    m_logger->Log("Bridge %d Demultiplexer created", m_bridgeId);
}

DemultiplexerImpl::~DemultiplexerImpl() {
    m_logger->Log("Bridge %d Destroying Demultiplexer", m_bridgeId);
    m_eventManager->removeSocketHandler(m_tcp);
    m_eventManager->removeSocketHandler(m_udp);
}

size_t DemuxTcpHandler::HandleRead(const uint8_t* data, size_t n) {
    if (n == 0) {
        m_logger->Log("Bridge %d TCP demultiplexer failed", m_bridgeId);
        MemBuffer empty;
        m_callback->OnPacket(empty);
        return 0;
    }
    // Returning 0 consumes nothing: a partial header or frame has to wait until more bytes have
    // come.
    if (n < kFrameHeaderSize)
        return 0;
    size_t frame = size_t(ReadLe16(data)) + kFrameHeaderSize;
    if (n < frame)
        return 0;
    MemBuffer buffer(data, frame, true);
    m_callback->OnPacket(buffer);
    // One frame is taken per call; bytes beyond it are left out of the count and belong to the
    // next frame.
    return frame;
}

size_t DemuxUdpHandler::HandleRead(const uint8_t* data, size_t n) {
    if (n == 0) {
        m_logger->Log("Bridge %d slave UDP channel lost, failed to replace", m_bridgeId);
        return 0;
    }
    // An oversized datagram is dropped but counted as consumed. The check must stay ahead of the
    // narrowing to uint16_t below.
    if (n > kMaxFramePayload)
        return n;
    MemBuffer buffer;
    buffer.setReliable(false);
    uint8_t header[kFrameHeaderSize];
    // A 100-byte datagram becomes a frame with length 100, so the receiver finds the tag at the
    // same offset as over TCP.
    WriteFrameHeader(header, uint16_t(n));
    buffer.append(header, sizeof header);
    buffer.append(data, n);
    m_callback->OnPacket(buffer);
    return n;
}

}  // namespace tunnel
