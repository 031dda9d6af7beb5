// The tunnel library's event loop and name resolver on the SIP stack's worker, so that the whole
// tunnel runs inline beside the SIP transactions that travel through it: sockets are watched on the
// stack's loop (SipStack::watchFd) and read with the library's growing reader, timers are entries of
// the engine's TimerHeap, tunnel server names are looked up with SipStack::resolveHost (A records).
//
// Threads: the worker only, except ResolveTunnelName/CancelResolution, which hop onto it. The
// tunnel library owns both objects and destroys them on the worker.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "engine/TimerHeap.h"
#include "tunnel/IDnsResolver.h"
#include "tunnel/IEventManager.h"

namespace qp::stack {
class SipStack;
}
namespace tunnel {
class ReadingSocketHandler;
}

namespace VCE {

class PjsipEventManager : public tunnel::IEventManager {
public:
    // Neither is owned; both outlive the event manager.
    PjsipEventManager(qp::stack::SipStack* stack, TimerHeap& heap);
    // Removes every socket (closing it) and cancels every timer.
    ~PjsipEventManager() override;

    void addSocketHandler(int fd, std::unique_ptr<tunnel::IDataHandler> handler) override;
    void removeSocketHandler(int fd) override;
    tunnel::TimerToken addTimer(std::unique_ptr<tunnel::ITimerHandler> handler, uint32_t ms,
                                bool repeat) override;
    void removeTimer(tunnel::TimerToken token) override;
    // The stack's worker polls the sockets and runs the timer heap.
    void processEvents() override {}
    bool notifyWhenWritable(int fd, std::function<void()> callback) override;
    void cancelWritable(int fd) override;
    // The stack's worker.
    bool isEventThread() const override;

    size_t socketCount() const { return m_sockets.size(); }
    size_t timerCount() const { return m_timers.size(); }

private:
    struct SocketEntry;
    void onReady(int fd, int events);
    // Tells the stack what the socket waits for now (nothing: not watched).
    void rewatch(int fd, SocketEntry& entry);

    qp::stack::SipStack* m_stack;
    TimerHeap& m_heap;
    std::unordered_map<int, std::shared_ptr<SocketEntry>> m_sockets;
    std::set<TimerHeap::Handle> m_timers;
};

class PjsipDnsResolver : public tunnel::IDnsResolver {
public:
    PjsipDnsResolver(qp::stack::SipStack* stack, TimerHeap& heap);
    // Pending look-ups report nothing after this.
    ~PjsipDnsResolver() override;

    void ResolveTunnelName(void* token, const std::string& host, uint16_t port, bool resolverOption,
                           int32_t timeoutMs, ICallback* callback) override;
    void CancelResolution(void* token) override;

    // The host of "[v6]:port", "[v6]", "name:port", "name" or a bare IPv6 literal.
    static std::string ExtractHost(const std::string& name);

private:
    struct Pending {
        ICallback* callback = nullptr;
        uint64_t deadlineMs = 0;
        uint64_t request = 0;  // the stack's look-up id, 0 when none was started
        uint64_t serial = 0;
    };
    void start(void* token, const std::string& host, uint16_t port, int32_t timeoutMs, ICallback* callback);
    void finish(void* token, uint64_t serial, int err, const std::vector<std::string>& hosts, uint16_t port);

    qp::stack::SipStack* m_stack;
    TimerHeap& m_heap;
    std::map<void*, Pending> m_pending;
    uint64_t m_nextSerial = 1;
    // Closures still queued on the heap hold this; the destructor clears it.
    std::shared_ptr<PjsipDnsResolver*> m_self;
};

}  // namespace VCE
