// Asynchronous name lookup of tunnel servers.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tunnel {

class IDnsResolver {
public:
    class ICallback {
    public:
        virtual void OnDnsResolved(void* token, const std::vector<sockaddr_storage>& addresses) = 0;
        virtual void OnDnsFailed(void* token) = 0;
        virtual ~ICallback() = default;
    };

    // Exactly one callback per token unless the resolution is cancelled; never from inside this call.
    virtual void ResolveTunnelName(void* token, const std::string& host, uint16_t port, bool resolverOption,
                                   int32_t timeoutMs, ICallback* callback) = 0;
    virtual void CancelResolution(void* token) = 0;
    virtual ~IDnsResolver() = default;
};

}  // namespace tunnel
