// The library's own name resolver: the system lookup on a short-lived thread, waited for from a timer
// on the event thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/MTObjects.h"
#include "tunnel/IDnsResolver.h"
#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/StdThread.h"

namespace tunnel {

// Reference-counted because resolve() can give up while getaddrinfo, which cannot be interrupted,
// is still running and will write the members later. One object serves one lookup, as m_done is
// never reset.
class TimedAddrResolver : public stdthread, public MTObjects::MTReferencedTypeBase {
public:
    // Differs from 0 and -1, the two values thread() leaves in m_error, so a time-out cannot be
    // taken for a finished lookup.
    static constexpr int kTimedOut = -123456;

    TimedAddrResolver(ILogger* logger, const std::string& host, uint32_t pollStepMs = 200)
        : m_logger(logger), m_host(host), m_pollStepMs(pollStepMs) {}
    bool MTRefIsValid() override { return true; }

    // 0 on success, the error otherwise, kTimedOut when the time-out passed first.
    int resolve(int32_t timeoutMs);
    // Read it only after resolve() returned 0; after a time-out the lookup thread may still be
    // writing the vector.
    const std::vector<sockaddr_storage>& results() const { return m_results; }

protected:
    void thread() override;

private:
    ILogger* m_logger;
    std::string m_host;
    uint32_t m_pollStepMs;
    std::vector<sockaddr_storage> m_results;
    std::atomic<bool> m_done{false};
    int m_error = -1;
};

// Carries the arguments of one request to the event loop. It has its own copy of the host name but
// holds the logger and the callback as bare pointers, so both must live until the timer has run or
// is removed.
class DnsResolverTimerHandler : public ITimerHandler {
public:
    DnsResolverTimerHandler(ILogger* logger, void* token, int32_t timeoutMs, const std::string& host,
                            IDnsResolver::ICallback* callback, uint32_t pollStepMs)
        : m_logger(logger),
          m_token(token),
          m_timeoutMs(timeoutMs),
          m_host(host),
          m_callback(callback),
          m_pollStepMs(pollStepMs) {}
    void HandleTimer(uint32_t intervalMs, uint64_t nowMs) override;

private:
    ILogger* m_logger;
    void* m_token;
    int32_t m_timeoutMs;
    std::string m_host;
    IDnsResolver::ICallback* m_callback;
    uint32_t m_pollStepMs;
};

// Owns neither the logger nor the event manager. The event manager must outlive this object, whose
// destructor still removes timers from it.
class DnsResolverImpl : public IDnsResolver {
public:
    // pollStepMs: how often the event thread looks whether the lookup is done.
    DnsResolverImpl(ILogger* logger, IEventManager* eventManager, uint32_t pollStepMs = 200)
        : m_logger(logger), m_eventManager(eventManager), m_pollStepMs(pollStepMs) {}
    ~DnsResolverImpl() override;

    void ResolveTunnelName(void* token, const std::string& host, uint16_t port, bool resolverOption,
                           int32_t timeoutMs, ICallback* callback) override;
    void CancelResolution(void* token) override;

private:
    ILogger* m_logger;
    IEventManager* m_eventManager;
    uint32_t m_pollStepMs;
    // One entry for each accepted token. The timer's firing does not erase it: the token stays
    // taken until CancelResolution, and a further request for it before then is only logged.
    std::unordered_map<void*, TimerToken> m_pending;
};

std::unique_ptr<IDnsResolver> CreateDnsResolver(ILogger* logger, IEventManager* eventManager,
                                                uint32_t pollStepMs = 200);

}  // namespace tunnel
