/*
 * Runs timers and socket input in passes. A pass first calls the timers that are due, then polls
 * the descriptors for no longer than the next timer allows, and calls the write callbacks and read
 * handlers of those that are ready. Handlers may add or remove timers and sockets in the middle of
 * a pass, so a removed socket handler is parked and freed when the outermost pass ends. Only the
 * event thread's id is atomic; the other state has no lock, so calls that change it belong on the
 * event thread.
 */
#include "tunnel/EventManagerImpl.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tunnel/SocketUtils.h"
#include "tunnel/StdThread.h"

namespace tunnel {

// If the socket type cannot be read, m_stream keeps its default and the descriptor is treated as a
// stream. A datagram socket gets 8 slots of 8192 bytes, 65536 in all, and its buffer never grows.
ReadingSocketHandler::ReadingSocketHandler(int fd, std::unique_ptr<IDataHandler> handler)
    : m_handler(std::move(handler)) {
    SetNonBlockingIo(fd);
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0)
        m_stream = type == SOCK_STREAM;
    m_buffer.resize(m_stream ? kInitialSize : kInitialSize * kDatagramBatch);
}

// The flag is set before the call, so the socket is no longer polled for input even if the handler
// leaves it registered.
void ReadingSocketHandler::fail() {
    m_failed = true;
    m_handler->HandleRead(m_buffer.data(), 0);
}

bool ReadingSocketHandler::isLasting(int error) const {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return false;
    // A connected datagram socket reports an ICMP error (a closed port on the way) once on the next
    // read; the socket itself still works, and media that follows must still be read.
    return m_stream || (error != ECONNREFUSED && error != EHOSTUNREACH && error != ENETUNREACH &&
                        error != EHOSTDOWN && error != ENETDOWN);
}

// Each datagram gets its own slot, so datagram 3 starts at byte 24576. The kernel cuts off
// whatever exceeds a slot.
void ReadingSocketHandler::readDatagrams(int fd) {
    mmsghdr messages[kDatagramBatch] = {};
    iovec parts[kDatagramBatch];
    for (size_t i = 0; i < kDatagramBatch; ++i) {
        parts[i] = {m_buffer.data() + i * kInitialSize, kInitialSize};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int got = ::recvmmsg(fd, messages, kDatagramBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
        if (isLasting(errno))
            fail();
        return;
    }
    // A datagram is a unit of its own: what the handler leaves of it is dropped, never joined to the next.
    for (int i = 0; i < got && !m_removed; ++i) {
        // An empty datagram is valid, but passing on a count of 0 would tell the handler that the
        // read failed.
        if (messages[i].msg_len > 0)
            m_handler->HandleRead(m_buffer.data() + size_t(i) * kInitialSize, messages[i].msg_len);
    }
}

void ReadingSocketHandler::HandleRead(int fd) {
    if (m_failed)
        return;
    if (!m_stream) {
        readDatagrams(fd);
        return;
    }
    if (m_end == m_buffer.size()) {
        // A frame larger than the buffer: grow rather than stall; beyond the format's maximum it is
        // a broken stream.
        if (m_buffer.size() >= kMaxSize) {
            fail();
            return;
        }
        // The sizes run 8192, 16384, 32768, 65536 and finally 65539, where the cap replaces the
        // doubling.
        m_buffer.resize(std::min(kMaxSize, m_buffer.size() * 2));
    }
    ssize_t got = ::recv(fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
    if (got < 0) {
        if (isLasting(errno))
            fail();
        return;
    }
    if (got == 0) {
        // An ended stream stays readable forever; report it once instead of spinning on it.
        fail();
        return;
    }
    m_end += static_cast<size_t>(got);
    size_t start = 0;
    // Offers the remainder again after each unit taken. With 300 bytes buffered and units of 120,
    // the handler takes two and then answers 0; the last 60 bytes move to the front and wait for
    // the next read. The loop also stops when the handler has removed its own socket.
    while (start < m_end && !m_removed) {
        size_t used = m_handler->HandleRead(m_buffer.data() + start, m_end - start);
        if (used == 0)
            break;
        // Limits a handler that claims more than it was offered; otherwise start would pass m_end
        // and the unsigned difference would wrap.
        start += std::min(used, m_end - start);
    }
    if (start > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + start, m_end - start);
        m_end -= start;
    }
}

bool SocketSelector::addSocket(int fd, std::unique_ptr<ISocketHandler> handler) {
    if (m_handlers.count(fd))
        return false;
    m_handlers.emplace(fd, std::move(handler));
    m_descriptors.push_back(fd);
    return true;
}

std::unique_ptr<ISocketHandler> SocketSelector::removeSocket(int fd) {
    std::unique_ptr<ISocketHandler> removed;
    auto it = m_handlers.find(fd);
    if (it != m_handlers.end()) {
        removed = std::move(it->second);
        m_handlers.erase(it);
    }
    auto pos = std::find(m_descriptors.begin(), m_descriptors.end(), fd);
    if (pos != m_descriptors.end()) {
        size_t index = static_cast<size_t>(pos - m_descriptors.begin());
        m_descriptors.erase(pos);
        if (index < m_rotation)
            --m_rotation;
    }
    return removed;
}

void SocketSelector::clear() {
    m_handlers.clear();
    m_descriptors.clear();
    m_rotation = 0;
}

ISocketHandler* SocketSelector::find(int fd) const {
    auto it = m_handlers.find(fd);
    return it == m_handlers.end() ? nullptr : it->second.get();
}

EventManagerImpl::EventManagerImpl() : EventManagerImpl(&stdGetTickCount) {}

EventManagerImpl::EventManagerImpl(Clock clock) : m_clock(std::move(clock)) {}

EventManagerImpl::~EventManagerImpl() = default;

std::unique_ptr<IEventManager> CreateEventManager() {
    return std::make_unique<EventManagerImpl>();
}

// Checked before a ReadingSocketHandler is built, since its constructor already changes the
// descriptor's mode. For a known descriptor the new handler is freed and the first one stays.
void EventManagerImpl::addSocketHandler(int fd, std::unique_ptr<IDataHandler> handler) {
    if (m_selector.find(fd))
        return;
    m_selector.addSocket(fd, std::make_unique<ReadingSocketHandler>(fd, std::move(handler)));
}

// Closes the descriptor even when no handler was registered for it. Both registrations are dropped
// before the close, because the system may give the same number to the next socket.
void EventManagerImpl::removeSocketHandler(int fd) {
    std::unique_ptr<ISocketHandler> removed = m_selector.removeSocket(fd);
    m_writable.erase(fd);
    if (removed) {
        removed->markRemoved();
        // The handler may be the one running right now; free it after the pass.
        if (m_dispatchDepth > 0)
            m_graveyard.push_back(std::move(removed));
    }
    if (fd != -1)
        ::close(fd);
}

void EventManagerImpl::pushTimer(TimerEntry entry) {
    m_timers.push_back(std::move(entry));
    std::push_heap(m_timers.begin(), m_timers.end(), Later());
}

TimerToken EventManagerImpl::addTimer(std::unique_ptr<ITimerHandler> handler, uint32_t ms, bool repeat) {
    // Counting starts at 1, so a token is not null, which removeTimer takes as no timer.
    TimerToken token = reinterpret_cast<TimerToken>(m_nextToken++);
    pushTimer(TimerEntry{m_clock() + ms, m_sequence++, ms, token,
                         std::shared_ptr<ITimerHandler>(std::move(handler)), repeat});
    return token;
}

void EventManagerImpl::removeTimer(TimerToken token) {
    if (!token)
        return;
    auto end = std::remove_if(m_timers.begin(), m_timers.end(),
                              [token](const TimerEntry& e) { return e.token == token; });
    if (end == m_timers.end())
        return;
    m_timers.erase(end, m_timers.end());
    // Taking entries out of the middle breaks the heap order, so the whole heap is rebuilt.
    std::make_heap(m_timers.begin(), m_timers.end(), Later());
}

// One callback per descriptor: a second request replaces the first.
bool EventManagerImpl::notifyWhenWritable(int fd, std::function<void()> callback) {
    m_writable[fd] = std::move(callback);
    return true;
}

void EventManagerImpl::cancelWritable(int fd) {
    m_writable.erase(fd);
}

void EventManagerImpl::processEvents() {
    // Used as no limit: without timers the value reaches selectAndExecute unchanged, and poll then
    // waits until a descriptor is ready.
    runPass(UINT32_MAX);
}

void EventManagerImpl::processEventsFor(uint32_t maxWaitMs) {
    runPass(maxWaitMs);
}

void EventManagerImpl::runPass(uint64_t maxWaitMs) {
    m_eventThread = std::this_thread::get_id();
    ++m_dispatchDepth;
    uint64_t limit = UINT32_MAX;
    if (!m_timers.empty()) {
        // Read once, so timers that fall due while the handlers run wait for the next pass instead
        // of prolonging this loop.
        uint64_t now = m_clock();
        while (!m_timers.empty() && m_timers.front().due <= now) {
            std::pop_heap(m_timers.begin(), m_timers.end(), Later());
            TimerEntry entry = std::move(m_timers.back());
            m_timers.pop_back();
            // This reference keeps the handler alive through its own call, even if it removes its
            // timer. A repeating timer is already back in the heap by then, so removeTimer finds
            // it.
            std::shared_ptr<ITimerHandler> handler = entry.handler;
            uint32_t interval = entry.interval;
            if (entry.repeat) {
                // Re-armed before the call, so the interval is measured from this firing.
                entry.due = m_clock() + entry.interval;
                entry.sequence = m_sequence++;
                pushTimer(std::move(entry));
            }
            handler->HandleTimer(interval, now);
        }
        if (!m_timers.empty()) {
            // The signed cast catches a timer that fell due meanwhile: due 1000 at clock 1005
            // gives -5, so the wait becomes 0 instead of a huge unsigned number.
            int64_t wait = static_cast<int64_t>(m_timers.front().due - m_clock());
            limit = wait < 0 ? 0 : static_cast<uint64_t>(wait);
        }
    }
    selectAndExecute(std::min<uint64_t>(limit, maxWaitMs));
    --m_dispatchDepth;
    // Nested passes leave the parked handlers alone, since an outer pass may still be running one
    // of them.
    if (m_dispatchDepth == 0)
        m_graveyard.clear();
}

void EventManagerImpl::selectAndExecute(uint64_t limitMs) {
    const std::vector<int>& fds = m_selector.descriptors();
    std::vector<pollfd> polled;
    polled.reserve(fds.size() + m_writable.size());
    for (int fd : fds) {
        ISocketHandler* handler = m_selector.find(fd);
        short events = (handler && handler->wantsRead()) ? POLLIN : 0;
        if (m_writable.count(fd))
            events |= POLLOUT;
        // A descriptor with nothing to wait for is left out, because poll reports errors and
        // hang-ups even when no events are asked for, and a failed socket would wake every pass.
        if (events)
            polled.push_back(pollfd{fd, events, 0});
    }
    for (const auto& [fd, callback] : m_writable) {
        if (!m_selector.find(fd))
            polled.push_back(pollfd{fd, POLLOUT, 0});
    }
    if (polled.empty())
        return;
    int timeout = limitMs >= static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(limitMs);
    int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready <= 0)
        return;
    for (const pollfd& p : polled) {
        if (p.revents == 0)
            continue;
        // Errors and hang-ups also wake a waiting writer, so it does not wait for room that will
        // not come.
        if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
            auto it = m_writable.find(p.fd);
            if (it != m_writable.end()) {
                std::function<void()> callback = std::move(it->second);
                // Erased before the call, so the callback can ask for the same descriptor again
                // without losing the new request.
                m_writable.erase(it);
                callback();
            }
        }
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            // Looked up again, because a callback or handler run earlier in this loop may have
            // removed the socket.
            ISocketHandler* handler = m_selector.find(p.fd);
            if (handler && handler->wantsRead())
                handler->HandleRead(p.fd);
        }
    }
}

}  // namespace tunnel
