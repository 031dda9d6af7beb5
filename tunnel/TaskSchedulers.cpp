/*
 * Moves tasks from any thread to the event thread. Run queues the task and writes a small event
 * into a socket pair; the event manager reads it, the two handlers strip and check it, and Execute
 * drains the queue. The lock covers the queue and the wake-up flag, not the running tasks.
 */
#include "tunnel/TaskSchedulers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tunnel/SocketUtils.h"
#include "tunnel/TunnelException.h"

namespace tunnel {

SocketPair::SocketPair(IEventManager* eventManager, std::unique_ptr<IDataHandler> handler)
    : m_eventManager(eventManager) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        throw TunnelException("Socketpair is not created");
    m_read = fds[0];
    m_write = fds[1];
    // A full pair then makes send fail instead of blocking the writer.
    SetNonBlockingIo(m_write);
    m_eventManager->addSocketHandler(m_read, std::make_unique<SocketPairHandler>(std::move(handler)));
}

SocketPair::~SocketPair() {
    m_eventManager->removeSocketHandler(m_read);
    ::close(m_write);
}

bool SocketPair::send(const void* data, size_t n) {
    uint8_t message[64];
    // The leading byte leaves room for 63 bytes of data.
    if (n + 1 > sizeof message)
        return false;
    message[0] = 0;
    std::memcpy(message + 1, data, n);
    ssize_t sent;
    do {
        sent = ::send(m_write, message, n + 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(n + 1);
}

bool SocketPair::signal() {
    uint8_t byte = 0;
    return ::send(m_write, &byte, 1, MSG_NOSIGNAL) == 1;
}

size_t SocketPairHandler::HandleRead(const uint8_t* data, size_t count) {
    if (count < 2)
        return 0;
    size_t used = m_inner->HandleRead(data + 1, count - 1);
    // The leading byte is counted as consumed only if the inner handler took something: 5 bytes
    // in, 4 used inside, 5 reported.
    return used == 0 ? 0 : used + 1;
}

size_t TunnelSocketSignalHandler::HandleRead(const uint8_t* data, size_t count) {
    // Consumes nothing until a whole four-byte event is there.
    if (count < 4)
        return 0;
    uint32_t event;
    std::memcpy(&event, data, 4);
    if (event == 0) {
        m_scheduler->Execute();
    } else {
        m_logger->Log("Error: unknown event: %d", static_cast<int>(event));
    }
    return 4;
}

QueueTaskScheduler::QueueTaskScheduler(IEventManager* eventManager, ILogger* logger)
    : m_logger(logger), m_eventManager(eventManager) {
    m_pair =
        std::make_unique<SocketPair>(eventManager, std::make_unique<TunnelSocketSignalHandler>(logger, this));
}

QueueTaskScheduler::~QueueTaskScheduler() {
    // The pair's handler points back to this scheduler, so it goes while the queue and lock still
    // exist.
    m_pair.reset();
}

void QueueTaskScheduler::Run(const Task& task) {
    MTObjects::SynchLocker<MTObjects::CriticalSection> lock(m_lock);
    m_tasks.push_back(task);
    // One wake-up event is enough for everything queued before it runs, so the pair never fills up and
    // a writer never blocks while holding the lock the event thread needs.
    if (!m_wakePending) {
        uint32_t event = 0;
        // If the send fails the flag stays false, and the next Run tries again.
        m_wakePending = m_pair->send(&event, sizeof event);
    }
}

void QueueTaskScheduler::Barrier() {
    Run(Task());
}

bool QueueTaskScheduler::empty() {
    MTObjects::SynchLocker<MTObjects::CriticalSection> lock(m_lock);
    return m_tasks.empty();
}

void QueueTaskScheduler::Execute() {
    std::deque<Task> batch;
    {
        MTObjects::SynchLocker<MTObjects::CriticalSection> lock(m_lock);
        // Swapping under the lock lets tasks run without it, so a task may call Run itself; what
        // it queues waits for the next wake-up.
        batch.swap(m_tasks);
        m_wakePending = false;
    }
    for (Task& task : batch) {
        if (task)
            task();
    }
}

}  // namespace tunnel
