// The host's event loop and name resolver as the library's own objects see them: every call back into
// the library (socket data, timers, writability, name results) runs under the facade's work lock. With
// the facade's operations under the same lock, all bridge work is serialised, so a thread other than the
// event thread may take the lock and work on the bridges itself (a media thread sending RTP) instead of
// waking the event thread.
//
// Threads: those of the wrapped objects; the lock is held only while library code runs, never while the
// host waits for events. Owns the wrapped object; the lock outlives both.
#pragma once

#include <memory>
#include <unordered_map>

#include "base/MTObjects.h"
#include "tunnel/IDnsResolver.h"
#include "tunnel/IEventManager.h"

namespace tunnel {

class LockingEventManager : public IEventManager {
public:
    LockingEventManager(std::unique_ptr<IEventManager> host, MTObjects::CriticalSection& lock)
        : m_host(std::move(host)), m_lock(lock) {}

    void addSocketHandler(int fd, std::unique_ptr<IDataHandler> handler) override;
    void removeSocketHandler(int fd) override { m_host->removeSocketHandler(fd); }
    TimerToken addTimer(std::unique_ptr<ITimerHandler> handler, uint32_t ms, bool repeat) override;
    void removeTimer(TimerToken token) override { m_host->removeTimer(token); }
    void processEvents() override { m_host->processEvents(); }
    bool notifyWhenWritable(int fd, std::function<void()> callback) override;
    void cancelWritable(int fd) override { m_host->cancelWritable(fd); }
    bool isEventThread() const override { return m_host->isEventThread(); }

    IEventManager* host() const { return m_host.get(); }

private:
    std::unique_ptr<IEventManager> m_host;
    MTObjects::CriticalSection& m_lock;
};

class LockingDnsResolver : public IDnsResolver {
public:
    LockingDnsResolver(std::unique_ptr<IDnsResolver> host, MTObjects::CriticalSection& lock)
        : m_host(std::move(host)), m_lock(lock), m_forwarder(*this) {}

    void ResolveTunnelName(void* token, const std::string& host, uint16_t port, bool resolverOption,
                           int32_t timeoutMs, ICallback* callback) override;
    void CancelResolution(void* token) override;

private:
    // What the host resolver calls back: the token's callback, under the lock.
    class Forwarder : public ICallback {
    public:
        explicit Forwarder(LockingDnsResolver& owner) : m_owner(owner) {}
        void OnDnsResolved(void* token, const std::vector<sockaddr_storage>& addresses) override;
        void OnDnsFailed(void* token) override;

    private:
        LockingDnsResolver& m_owner;
    };
    // The waiting callback of the token, taken off the table; null when it was cancelled. Under the lock.
    ICallback* take(void* token);

    std::unique_ptr<IDnsResolver> m_host;
    MTObjects::CriticalSection& m_lock;
    Forwarder m_forwarder;
    std::unordered_map<void*, ICallback*> m_waiting;  // under the lock
};

}  // namespace tunnel
