/*
 * Runs the tunnel library's sockets, timers and host look-ups on the stack's loop and the engine's
 * timer heap. A registered descriptor is watched through rewatch; its events come back to onReady,
 * which feeds the reader first and then fires a one-shot write callback. Timer tokens are heap
 * handles in disguise, and m_timers decides which of them are still live. A look-up passes from
 * ResolveTunnelName through start to finish, keyed by the caller's token and a serial, and is
 * answered at most once: cancelling it or destroying the resolver silences it.
 */
#include "engine/tunnel/PjsipEventManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "engine/EngineLog.h"
#include "stack/SipStack.h"
#include "stack/Worker.h"
#include "tunnel/EventManagerImpl.h"

using qp::stack::kFdRead;
using qp::stack::kFdWrite;

namespace VCE {

// Held by shared_ptr, so onReady can keep an entry after the map has dropped it. An empty writable
// means nobody waits to write; reading turns false once the reader wants no more, and nothing here
// sets it back.
struct PjsipEventManager::SocketEntry {
    std::unique_ptr<tunnel::ReadingSocketHandler> reader;
    std::function<void()> writable;
    bool reading = true;
    bool removed = false;
};

PjsipEventManager::PjsipEventManager(qp::stack::SipStack* stack, TimerHeap& heap)
    : m_stack(stack), m_heap(heap) {}

PjsipEventManager::~PjsipEventManager() {
    // Restarts from begin() each round because removeSocketHandler erases the entry, which would
    // invalidate a running iterator.
    while (!m_sockets.empty()) {
        removeSocketHandler(m_sockets.begin()->first);
    }
    for (TimerHeap::Handle h : m_timers) {
        m_heap.Cancel(h);
    }
}

void PjsipEventManager::addSocketHandler(int fd, std::unique_ptr<tunnel::IDataHandler> handler) {
    if (fd < 0 || m_sockets.count(fd) != 0) {
        return;  // the first handler stays; this one goes with the unique_ptr
    }
    auto entry = std::make_shared<SocketEntry>();
    entry->reader = std::make_unique<tunnel::ReadingSocketHandler>(fd, std::move(handler));
    // Stored before the watch starts, since onReady finds the entry only through this map.
    m_sockets[fd] = entry;
    rewatch(fd, *entry);
}

// Closes fd even when no handler is registered for it, so the descriptor is given up by this call
// and the caller must not close it as well.
void PjsipEventManager::removeSocketHandler(int fd) {
    auto it = m_sockets.find(fd);
    if (it != m_sockets.end()) {
        // The entry may be the one being read right now: onReady keeps it alive until it returns.
        it->second->removed = true;
        it->second->reader->markRemoved();
        m_sockets.erase(it);
        // Unwatched before the close below: once closed, the number can be handed out again for an
        // unrelated descriptor.
        if (m_stack != nullptr) {
            m_stack->unwatchFd(fd);
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

void PjsipEventManager::rewatch(int fd, SocketEntry& entry) {
    if (m_stack == nullptr) {
        return;
    }
    // A socket that is reading with no write callback gives kFdRead; with a callback both bits are
    // set; with neither the mask is 0 and the watch is dropped.
    const int events = (entry.reading ? kFdRead : 0) | (entry.writable ? kFdWrite : 0);
    if (events == 0) {
        m_stack->unwatchFd(fd);
        return;
    }
    // The closure carries the descriptor rather than the entry, so an event for a socket no longer
    // in the map ends at the look-up in onReady.
    if (!m_stack->watchFd(fd, events, [this, fd](int ev) { onReady(fd, ev); })) {
        EngineLogf("tunnel socket %d cannot be watched", fd);
    }
}

void PjsipEventManager::onReady(int fd, int events) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) {
        return;
    }
    // The handler may add or remove sockets while it reads, which can invalidate the iterator;
    // from here on only this copy is used.
    std::shared_ptr<SocketEntry> entry = it->second;
    // An error is handed to the reader like readable data, as long as the socket is still reading.
    if (entry->reading && (events & (kFdRead | qp::stack::kFdError)) != 0) {
        entry->reader->HandleRead(fd);
        // The descriptor is already closed in this case, so neither rewatch nor the write callback
        // may follow.
        if (entry->removed) {
            return;
        }
        if (!entry->reader->wantsRead()) {
            entry->reading = false;
            rewatch(fd, *entry);
        }
    }
    // Tested after the read, because the handler may have set or cancelled the callback meanwhile.
    if ((events & kFdWrite) != 0 && entry->writable) {
        // Taken out and the watch updated before the call, so the callback can ask for another
        // notification or remove the socket; clearing the entry afterwards would wipe out a
        // callback it had just set.
        std::function<void()> cb = std::move(entry->writable);
        entry->writable = nullptr;
        rewatch(fd, *entry);
        cb();
    }
}

// Holds one callback per socket: a new one replaces the one still waiting. False means that fd is
// unknown or the callback empty, and nothing changed.
bool PjsipEventManager::notifyWhenWritable(int fd, std::function<void()> callback) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || !callback) {
        return false;
    }
    it->second->writable = std::move(callback);
    rewatch(fd, *it->second);
    return true;
}

void PjsipEventManager::cancelWritable(int fd) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || !it->second->writable) {
        return;
    }
    it->second->writable = nullptr;
    rewatch(fd, *it->second);
}

bool PjsipEventManager::isEventThread() const {
    return qp::stack::Worker::instance().isWorkerThread();
}

tunnel::TimerToken PjsipEventManager::addTimer(std::unique_ptr<tunnel::ITimerHandler> handler, uint32_t ms,
                                               bool repeat) {
    // A shared_ptr makes the closure below copyable, which capturing the unique_ptr would not.
    std::shared_ptr<tunnel::ITimerHandler> h(std::move(handler));
    // The closure needs its own handle, known only once Schedule returns, so both share this cell
    // and it is filled afterwards.
    auto handle = std::make_shared<TimerHeap::Handle>(TimerHeap::kNullHandle);
    *handle = m_heap.Schedule(
        TimerHeap::Owner(),
        [this, h, ms, repeat, handle] {
            // A one-shot timer forgets its handle before the handler runs, so removeTimer called
            // from there with the old token does nothing.
            if (!repeat) {
                m_timers.erase(*handle);
            }
            h->HandleTimer(ms, qp::stack::Worker::tickMs());
        },
        static_cast<int32_t>(ms), repeat);
    m_timers.insert(*handle);
    return reinterpret_cast<tunnel::TimerToken>(static_cast<uintptr_t>(*handle));
}

void PjsipEventManager::removeTimer(tunnel::TimerToken token) {
    const auto handle = static_cast<TimerHeap::Handle>(reinterpret_cast<uintptr_t>(token));
    // The erase doubles as the check: a token that has fired, was removed before or was never
    // issued does not reach Cancel.
    if (token == nullptr || m_timers.erase(handle) == 0) {
        return;
    }
    m_heap.Cancel(handle);
}

// --- name resolution ---

PjsipDnsResolver::PjsipDnsResolver(qp::stack::SipStack* stack, TimerHeap& heap)
    : m_stack(stack), m_heap(heap), m_self(std::make_shared<PjsipDnsResolver*>(this)) {}

PjsipDnsResolver::~PjsipDnsResolver() {
    *m_self = nullptr;
    // m_self is cleared first, so a look-up callback that ran during cancelResolve would find null
    // and leave the map being walked alone.
    for (auto& [token, p] : m_pending) {
        if (p.request != 0 && m_stack != nullptr) {
            m_stack->cancelResolve(p.request);
        }
    }
}

// "[::1]:443" has its brackets at 0 and 4 and yields "::1"; "host:80" has a single colon and
// yields "host"; "fe80::1" has several and comes back whole. A port in the text is dropped.
std::string PjsipDnsResolver::ExtractHost(const std::string& name) {
    const size_t open = name.find('['), close = name.find(']');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        return name.substr(open + 1, close - open - 1);
    }
    const size_t colon = name.find(':');
    if (colon != std::string::npos && name.find(':', colon + 1) == std::string::npos) {
        return name.substr(0, colon);
    }
    return name;
}

void PjsipDnsResolver::ResolveTunnelName(void* token, const std::string& host, uint16_t port, bool,
                                         int32_t timeoutMs, ICallback* callback) {
    std::weak_ptr<PjsipDnsResolver*> self = m_self;
    const std::string name = ExtractHost(host);
    m_heap.ScheduleImmediateOrRun(TimerHeap::Owner(), [self, token, name, port, timeoutMs, callback] {
        if (auto s = self.lock(); s && *s) {
            (*s)->start(token, name, port, timeoutMs, callback);
        }
    });
}

void PjsipDnsResolver::CancelResolution(void* token) {
    std::weak_ptr<PjsipDnsResolver*> self = m_self;
    m_heap.ScheduleImmediateOrRun(TimerHeap::Owner(), [self, token] {
        auto s = self.lock();
        if (!s || !*s) {
            return;
        }
        PjsipDnsResolver& r = **s;
        // Erasing the entry is what silences the request: finish then finds no match, even for a
        // failure already queued by start. The callback is not told of the cancellation.
        auto it = r.m_pending.find(token);
        if (it == r.m_pending.end()) {
            return;
        }
        if (it->second.request != 0 && r.m_stack != nullptr) {
            r.m_stack->cancelResolve(it->second.request);
        }
        r.m_pending.erase(it);
    });
}

void PjsipDnsResolver::start(void* token, const std::string& host, uint16_t port, int32_t timeoutMs,
                             ICallback* callback) {
    if (m_pending.count(token) != 0 || callback == nullptr) {
        return;  // the earlier request stands
    }
    Pending& p = m_pending[token];
    p.callback = callback;
    // A negative timeout counts as 0. No timer is set for the deadline; finish compares it when
    // the answer comes.
    p.deadlineMs = qp::stack::Worker::tickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    // Tells apart requests that reuse a token: if serial 1 is cancelled and the token starts again
    // as serial 2, a late answer to 1 is ignored.
    p.serial = m_nextSerial++;
    const uint64_t serial = p.serial;
    std::weak_ptr<PjsipDnsResolver*> self = m_self;
    if (m_stack != nullptr) {
        p.request = m_stack->resolveHost(
            host, port, [self, token, serial, port](int err, const std::vector<qp::stack::NetAddr>& addrs) {
                auto s = self.lock();
                if (!s || !*s) {
                    return;
                }
                // One port serves the whole list: that of the first address, or the requested port
                // when the list is empty.
                std::vector<std::string> hosts;
                for (const auto& a : addrs) {
                    hosts.push_back(a.host);
                }
                (*s)->finish(token, serial, err, hosts, addrs.empty() ? port : addrs.front().port);
            });
    }
    if (p.request == 0) {
        // Nothing was started: still answer once, and never from inside the request.
        m_heap.ScheduleImmediate(TimerHeap::Owner(), [self, token, serial] {
            if (auto s = self.lock(); s && *s) {
                (*s)->finish(token, serial, -1, {}, 0);
            }
        });
    }
}

void PjsipDnsResolver::finish(void* token, uint64_t serial, int err, const std::vector<std::string>& hosts,
                              uint16_t port) {
    auto it = m_pending.find(token);
    if (it == m_pending.end() || it->second.serial != serial) {
        return;  // cancelled
    }
    // Copied and erased before the callback, which may then start a new look-up with the same
    // token; start refuses one still pending.
    const Pending p = it->second;
    m_pending.erase(it);
    std::vector<sockaddr_storage> out;
    std::string shown;
    for (const std::string& h : hosts) {
        sockaddr_storage ss{};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (::inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
        } else if (::inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
        } else {
            // Text that is neither IPv4 nor IPv6 is skipped and the remaining addresses still
            // count.
            continue;
        }
        out.push_back(ss);
        shown += (shown.empty() ? "" : ", ") + h;
    }
    if (!out.empty()) {
        EngineLogf("DNS resolution token=%p gave the following result: %s", token, shown.c_str());
    }
    // With a start at tick 1000 and a timeout of 3000, an answer at 4000 still counts and one at
    // 4001 is reported as failed, even if it holds addresses.
    if (err != 0 || out.empty() || qp::stack::Worker::tickMs() > p.deadlineMs) {
        p.callback->OnDnsFailed(token);
    } else {
        p.callback->OnDnsResolved(token, out);
    }
}

}  // namespace VCE
