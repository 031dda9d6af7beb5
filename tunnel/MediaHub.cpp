/*
 * Keeps a table of receivers by local port and hands each block of an incoming frame to the
 * receiver registered for its port.
 */
#include "tunnel/MediaHub.h"

#include "tunnel/RTPData2.h"

namespace tunnel {

// emplace() keeps an existing entry, so a port must be unregistered before another receiver can
// take it.
void MediaHub::RegisterLocalTransport(uint16_t port, const MTObjects::THolder<IMediaReceiver>& receiver) {
    m_receivers.emplace(port, receiver);
}

void MediaHub::UnregisterLocalTransport(uint16_t port) {
    m_receivers.erase(port);
}

void MediaHub::OnRtpPacketArrived(IBridge*, IMemBuffer& frame) {
    // The blocks start after the first 8 bytes; a shorter frame would make the size subtraction
    // wrap.
    if (frame.getSize() < 8)
        return;
    RTPData2::Enumerator blocks(frame.getArray() + 8, frame.getSize() - 8);
    RTPData2::RTPBlock block;
    while (blocks.next(block)) {
        // A header above the limit is not asked for its port and is looked up as 0.
        uint16_t port = block.header() <= kMaxBlockLength ? block.port() : 0;
        auto it = m_receivers.find(port);
        if (it == m_receivers.end())
            continue;
        // The hub's own reference keeps the receiver alive even if the call unregisters it.
        MTObjects::THolder<IMediaReceiver> receiver = it->second;
        uint16_t length = 0;
        uint8_t* packet = block.getData(length, nullptr);
        if (packet && receiver.isUsable())
            receiver->OnMediaReceived(port, packet, length);
    }
}

}  // namespace tunnel
