// The tunnel library's facade: the one object its host creates.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/MTObjects.h"
#include "tunnel/IBridge.h"
#include "tunnel/IDnsResolver.h"
#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/IMediaHub.h"

namespace tunnel {

// Passed to OnNetworkStateChanged, which ignores it.
enum class NetworkState : int32_t { Unknown = 0, Down = 1, Up = 2 };

class ITunnelLibrary : public virtual MTObjects::MTReferencedTypeBase {
public:
    struct Config {
        bool dedicatedThread = false;
        std::unique_ptr<ILogger> logger;              // required
        std::unique_ptr<IEventManager> eventManager;  // the library's own when absent
        std::unique_ptr<IDnsResolver> dnsResolver;    // the library's own when absent
    };

    static MTObjects::THolder<ITunnelLibrary> Create(Config config);

    virtual void Barrier() = 0;
    virtual int32_t AddBridge(const BridgeConfig& config) = 0;
    virtual bool RemoveBridge(int32_t bridgeId) = 0;
    virtual void ResumeBridge(int32_t bridgeId) = 0;
    virtual void PauseBridge(int32_t bridgeId) = 0;
    virtual uint16_t RegisterLocalMediaTransport(int32_t bridgeId, const TransportConfig& config) = 0;
    virtual void UnregisterLocalMediaTransport(int32_t bridgeId, uint16_t localPort) = 0;
    virtual void RegisterRemoteMediaTransport(int32_t bridgeId, const sockaddr_storage& address) = 0;
    virtual void UnregisterRemoteMediaTransport(int32_t bridgeId, const sockaddr_storage& address) = 0;
    virtual void OnNetworkStateChanged(NetworkState state) = 0;
    // False when the message is refused (too long for one frame); nothing is then sent.
    virtual bool SendSipPacket(int32_t bridgeId, const char* message, size_t size, bool isRequest,
                               int32_t responseCode) = 0;
    // May be called from any thread: the packet goes out at once where that is safe, else a copy is
    // handed to the event thread.
    virtual void SendRtpPacket(int32_t bridgeId, const sockaddr_storage& remote, const uint8_t* packet,
                               size_t size) = 0;
    virtual void LoopbackSipPacket(int32_t bridgeId, const char* message, size_t size, bool isRequest,
                                   int32_t responseCode) = 0;

    // RTP that came from other threads than the event thread, since the start: sent at once on the
    // caller's thread, or handed to the event thread.
    struct RtpSendCounts {
        uint64_t atOnce = 0;
        uint64_t queued = 0;
    };
    virtual RtpSendCounts GetRtpSendCounts() const { return {}; }
    bool MTRefIsValid() override { return true; }
};

}  // namespace tunnel
