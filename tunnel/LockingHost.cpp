/*
 * Puts one shared lock around the calls a host event manager and name resolver make back into the
 * caller's objects. Data, timer and writability callbacks are wrapped before they reach the host,
 * and the wrapper takes the lock for the length of the call. Name lookups instead hand the host a
 * single forwarder, which finds the real callback by token in m_waiting and removes it before
 * calling it. Requests to the host are made without taking the lock here.
 */
#include "tunnel/LockingHost.h"

namespace tunnel {

namespace {

using Locker = MTObjects::SynchLocker<MTObjects::CriticalSection>;

class LockedDataHandler : public IDataHandler {
public:
    LockedDataHandler(std::unique_ptr<IDataHandler> inner, MTObjects::CriticalSection& lock)
        : m_inner(std::move(inner)), m_lock(lock) {}
    size_t HandleRead(const uint8_t* data, size_t count) override {
        Locker lock(m_lock);
        return m_inner->HandleRead(data, count);
    }

private:
    std::unique_ptr<IDataHandler> m_inner;
    MTObjects::CriticalSection& m_lock;
};

class LockedTimerHandler : public ITimerHandler {
public:
    LockedTimerHandler(std::unique_ptr<ITimerHandler> inner, MTObjects::CriticalSection& lock)
        : m_inner(std::move(inner)), m_lock(lock) {}
    void HandleTimer(uint32_t intervalMs, uint64_t nowMs) override {
        Locker lock(m_lock);
        m_inner->HandleTimer(intervalMs, nowMs);
    }

private:
    std::unique_ptr<ITimerHandler> m_inner;
    MTObjects::CriticalSection& m_lock;
};

}  // namespace

void LockingEventManager::addSocketHandler(int fd, std::unique_ptr<IDataHandler> handler) {
    m_host->addSocketHandler(fd, std::make_unique<LockedDataHandler>(std::move(handler), m_lock));
}

TimerToken LockingEventManager::addTimer(std::unique_ptr<ITimerHandler> handler, uint32_t ms, bool repeat) {
    return m_host->addTimer(std::make_unique<LockedTimerHandler>(std::move(handler), m_lock), ms, repeat);
}

bool LockingEventManager::notifyWhenWritable(int fd, std::function<void()> callback) {
    // An empty callback is passed on as null because a wrapping lambda would never compare empty,
    // and the host could not see the difference.
    if (!callback)
        return m_host->notifyWhenWritable(fd, nullptr);
    // Captures the lock by reference and not the manager, so the stored callback depends on the
    // lock's lifetime alone.
    return m_host->notifyWhenWritable(fd, [&lock = m_lock, callback = std::move(callback)] {
        Locker locker(lock);
        callback();
    });
}

void LockingDnsResolver::ResolveTunnelName(void* token, const std::string& host, uint16_t port,
                                           bool resolverOption, int32_t timeoutMs, ICallback* callback) {
    {
        // The entry goes in before the host is asked, since an answer may arrive on another thread
        // before the call returns. Reusing a waiting token replaces its callback.
        Locker lock(m_lock);
        m_waiting[token] = callback;
    }
    m_host->ResolveTunnelName(token, host, port, resolverOption, timeoutMs, &m_forwarder);
}

void LockingDnsResolver::CancelResolution(void* token) {
    {
        // Erasing first means a result that still arrives finds nothing in take() and is dropped.
        Locker lock(m_lock);
        m_waiting.erase(token);
    }
    m_host->CancelResolution(token);
}

IDnsResolver::ICallback* LockingDnsResolver::take(void* token) {
    auto it = m_waiting.find(token);
    if (it == m_waiting.end())
        return nullptr;
    ICallback* callback = it->second;
    m_waiting.erase(it);
    return callback;
}

void LockingDnsResolver::Forwarder::OnDnsResolved(void* token,
                                                  const std::vector<sockaddr_storage>& addresses) {
    // Held through the callback, so a cancel on another thread waits until the callback has
    // returned.
    Locker lock(m_owner.m_lock);
    if (ICallback* callback = m_owner.take(token))
        callback->OnDnsResolved(token, addresses);
}

void LockingDnsResolver::Forwarder::OnDnsFailed(void* token) {
    Locker lock(m_owner.m_lock);
    if (ICallback* callback = m_owner.take(token))
        callback->OnDnsFailed(token);
}

}  // namespace tunnel
