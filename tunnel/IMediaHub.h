// Delivery of incoming RTP and RTCP to the local media transports, by local port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MTObjects.h"

namespace tunnel {

class IMediaReceiver : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void OnMediaReceived(uint16_t localPort, const uint8_t* packet, size_t size) = 0;
};

struct TransportConfig {
    MTObjects::THolder<IMediaReceiver> receiver;
    bool rtp = true;  // true: an even port (RTP), false: an odd one (RTCP)
};

class IMediaHub {
public:
    virtual ~IMediaHub() = default;
    virtual void RegisterLocalTransport(uint16_t port,
                                        const MTObjects::THolder<IMediaReceiver>& receiver) = 0;
    virtual void UnregisterLocalTransport(uint16_t port) = 0;
};

}  // namespace tunnel
