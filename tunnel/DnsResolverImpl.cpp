/*
 * Answers name lookups on the event thread. ResolveTunnelName arms a zero-delay timer, so the
 * callback comes from the event loop and not from inside that call. When the timer fires, its
 * handler starts a lookup thread, sleeps in short steps until that thread is done or the time is
 * up, and reports the outcome; the event thread does nothing else during the wait. A lookup that
 * outlasts its time-out ends later on its own, with nobody reading its result.
 */
#include "tunnel/DnsResolverImpl.h"

#include <netdb.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace tunnel {

std::unique_ptr<IDnsResolver> CreateDnsResolver(ILogger* logger, IEventManager* eventManager,
                                                uint32_t pollStepMs) {
    return std::make_unique<DnsResolverImpl>(logger, eventManager, pollStepMs);
}

int TimedAddrResolver::resolve(int32_t timeoutMs) {
    // Taken before the thread starts, because thread() may reach its Release() before run()
    // returns.
    AddRef();  // the lookup thread's reference
    run(true);
    int32_t elapsed = 0;
    if (timeoutMs <= 0) {
        m_logger->Log("Timed resolver failed in %d msec", elapsed);
        return kTimedOut;
    }
    if (timeoutMs > 0) {
        // Elapsed time is the sum of the steps, not a clock reading, so the wait ends on a whole
        // step: with steps of 200 msec, a time-out of 500 gives up after 600.
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pollStepMs));
            elapsed += int32_t(m_pollStepMs);
        } while (!m_done.load() && elapsed < timeoutMs);
    }
    if (m_done.load()) {
        if (m_error != 0) {
            m_logger->Log("Timed resolver cannot be established [%d, %s]", m_error, gai_strerror(m_error));
        } else {
            m_logger->Log("Timed resolver succeeded in %d msec", elapsed);
        }
        return m_error;
    }
    m_logger->Log("Timed resolver failed in %d msec", elapsed);
    return kTimedOut;
}

void TimedAddrResolver::thread() {
    std::vector<sockaddr_storage> found;
    // Stays -1 both when the lookup fails and when no address in the list is kept; getaddrinfo's
    // own code is not passed on.
    int error = -1;
    addrinfo* list = nullptr;
    if (::getaddrinfo(m_host.c_str(), nullptr, nullptr, &list) == 0) {
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            // A sockaddr_storage holds 128 bytes on Linux; a longer address would overrun the copy
            // below.
            if (ai->ai_addrlen > 128)
                continue;
            sockaddr_storage storage{};
            std::memcpy(&storage, ai->ai_addr, ai->ai_addrlen);
            found.push_back(storage);
            error = 0;
        }
        ::freeaddrinfo(list);
    }
    m_results = std::move(found);
    m_error = error;
    // Stored last: resolve() reads m_error and m_results only once it has seen this flag.
    m_done.store(true);
    Release();
}

void DnsResolverTimerHandler::HandleTimer(uint32_t, uint64_t) {
    MTObjects::THolder<TimedAddrResolver> resolver(new TimedAddrResolver(m_logger, m_host, m_pollStepMs));
    int result = resolver->resolve(m_timeoutMs);
    if (result != 0) {
        m_logger->Log("Failed to resolve IP for remote tunnel [%s]", m_host.c_str());
        m_callback->OnDnsFailed(m_token);
        return;
    }
    std::vector<sockaddr_storage> results = resolver->results();
    m_callback->OnDnsResolved(m_token, results);
}

DnsResolverImpl::~DnsResolverImpl() {
    for (auto& [token, timer] : m_pending)
        m_eventManager->removeTimer(timer);
}

void DnsResolverImpl::ResolveTunnelName(void* token, const std::string& host, uint16_t, bool,
                                        int32_t timeoutMs, ICallback* callback) {
    if (m_pending.count(token)) {
        m_logger->Log("ResolveTunnelName: resolve request with token %p already scheduled", token);
        return;
    }
    m_pending[token] = m_eventManager->addTimer(
        std::make_unique<DnsResolverTimerHandler>(m_logger, token, timeoutMs, host, callback, m_pollStepMs),
        0, false);
}

void DnsResolverImpl::CancelResolution(void* token) {
    auto it = m_pending.find(token);
    if (it == m_pending.end())
        return;
    // The timer may have fired already; removeTimer ignores the tokens of dead timers.
    m_eventManager->removeTimer(it->second);
    m_pending.erase(it);
}

}  // namespace tunnel
