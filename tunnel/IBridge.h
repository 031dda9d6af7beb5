// A bridge to one tunnel server, its listener, its settings and its status values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/MTObjects.h"

namespace tunnel {

enum BridgeStatus : int32_t {
    Connecting = 1,
    Connected = 2,
    Disconnected = 3,
    Idle = 4,
    Resolving = 5,
    Unreachable = 6,
};

class IBridge {
public:
    virtual ~IBridge() = default;
    virtual int32_t GetId() const = 0;
    // Numeric text of the tunnel server's address; throws TunnelException without a connection.
    virtual std::string GetTunnelAddress() const = 0;
};

class IBridgeListener : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void OnBridgeStatus(IBridge* bridge, BridgeStatus status) = 0;
    virtual void OnSipPacketArrived(IBridge* bridge, const char* message, size_t size) = 0;
};

// The protocol's timers. The defaults are the protocol's values; tests shorten them.
struct TunnelTimings {
    uint32_t connectTimeoutMs = 5000;
    int32_t dnsTimeoutMs = 5000;
    uint32_t reconnectDelayMs = 5000;
    uint32_t sipFlushIntervalMs = 2000;
    uint64_t sipMaxAgeMs = 30000;
    uint32_t keepAliveTickMs = 2000;  // the multiplexer's timer; LAPK goes out on every tick
    uint64_t udpKeepAliveMs = 30000;  // APDU over UDP once more than this minus one has passed
};

struct BridgeConfig {
    int64_t id = 0;
    std::string serverHost;
    uint16_t serverPort = 0;
    std::string password;
    std::string connectionName;
    std::string instance;
    int32_t maxConnectionAttempts = 0;  // 0 or less: unlimited
    bool resolverOption = false;
    MTObjects::THolder<IBridgeListener> listener;
    TunnelTimings timing;
};

}  // namespace tunnel
