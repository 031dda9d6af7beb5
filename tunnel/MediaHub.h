// A bridge's local media transports by local port, and delivery of incoming RTP0 blocks to them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "tunnel/IMediaHub.h"
#include "tunnel/MemBufferImpl.h"

namespace tunnel {

class IBridge;

class MediaHub : public IMediaHub {
public:
    void RegisterLocalTransport(uint16_t port, const MTObjects::THolder<IMediaReceiver>& receiver) override;
    void UnregisterLocalTransport(uint16_t port) override;
    // An RTP0 frame, header included. The frame's bytes are rebuilt in place.
    void OnRtpPacketArrived(IBridge* bridge, IMemBuffer& frame);
    size_t size() const { return m_receivers.size(); }

private:
    std::unordered_map<uint16_t, MTObjects::THolder<IMediaReceiver>> m_receivers;
};

}  // namespace tunnel
