// The library's own event loop: poll over the registered sockets and a heap of timers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tunnel/IEventManager.h"

namespace tunnel {

class ISocketHandler {
public:
    virtual ~ISocketHandler() = default;
    virtual void HandleRead(int fd) = 0;
    // False once the socket failed or its stream ended: it is then no longer polled.
    virtual bool wantsRead() const { return true; }
    // Set when the handler is removed while it runs, so it stops calling its data handler.
    virtual void markRemoved() {}
};

// Gathers received bytes and offers them to its data handler until it consumes nothing. The buffer
// starts at 8192 bytes and grows up to the largest frame the tunnel format allows. A datagram socket
// takes every datagram waiting (up to kDatagramBatch, 8192 bytes each) in one call and offers each whole:
// one wake-up of the loop per burst of media rather than one per packet.
class ReadingSocketHandler : public ISocketHandler {
public:
    static constexpr size_t kInitialSize = 8192;
    static constexpr size_t kMaxSize = 65539;
    static constexpr size_t kDatagramBatch = 8;

    ReadingSocketHandler(int fd, std::unique_ptr<IDataHandler> handler);
    void HandleRead(int fd) override;
    bool wantsRead() const override { return !m_failed; }
    void markRemoved() override { m_removed = true; }
    size_t bufferSize() const { return m_buffer.size(); }

private:
    void fail();
    void readDatagrams(int fd);
    // An error of recv/recvmmsg that ends the socket (a datagram socket outlives ICMP errors).
    bool isLasting(int error) const;

    std::unique_ptr<IDataHandler> m_handler;
    size_t m_end = 0;
    std::vector<uint8_t> m_buffer;
    bool m_stream = true;
    bool m_failed = false;
    bool m_removed = false;
};

class SocketSelector {
public:
    bool addSocket(int fd, std::unique_ptr<ISocketHandler> handler);
    // Answers the removed handler so the caller decides when it is freed.
    std::unique_ptr<ISocketHandler> removeSocket(int fd);
    void clear();
    ISocketHandler* find(int fd) const;
    const std::vector<int>& descriptors() const { return m_descriptors; }

private:
    std::vector<int> m_descriptors;
    size_t m_rotation = 0;
    std::unordered_map<int, std::unique_ptr<ISocketHandler>> m_handlers;
};

class EventManagerImpl : public IEventManager {
public:
    using Clock = std::function<uint64_t()>;

    EventManagerImpl();
    // Tests drive the timers with their own clock.
    explicit EventManagerImpl(Clock clock);
    ~EventManagerImpl() override;

    void addSocketHandler(int fd, std::unique_ptr<IDataHandler> handler) override;
    void removeSocketHandler(int fd) override;
    TimerToken addTimer(std::unique_ptr<ITimerHandler> handler, uint32_t ms, bool repeat) override;
    void removeTimer(TimerToken token) override;
    void processEvents() override;
    bool notifyWhenWritable(int fd, std::function<void()> callback) override;
    void cancelWritable(int fd) override;
    // The thread of the latest pass.
    bool isEventThread() const override { return m_eventThread.load() == std::this_thread::get_id(); }

    // One pass that waits at most maxWaitMs for sockets.
    void processEventsFor(uint32_t maxWaitMs);
    uint64_t now() const { return m_clock(); }
    size_t timerCount() const { return m_timers.size(); }
    size_t socketCount() const { return m_selector.descriptors().size(); }

private:
    struct TimerEntry {
        uint64_t due;
        uint64_t sequence;  // keeps timers of the same due time in the order they were armed
        uint32_t interval;
        TimerToken token;
        std::shared_ptr<ITimerHandler> handler;
        bool repeat;
    };
    struct Later {
        bool operator()(const TimerEntry& a, const TimerEntry& b) const {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };

    void runPass(uint64_t maxWaitMs);
    void selectAndExecute(uint64_t limitMs);
    void pushTimer(TimerEntry entry);

    Clock m_clock;
    SocketSelector m_selector;
    std::vector<TimerEntry> m_timers;
    uintptr_t m_nextToken = 1;
    uint64_t m_sequence = 0;
    std::unordered_map<int, std::function<void()>> m_writable;
    int m_dispatchDepth = 0;
    std::atomic<std::thread::id> m_eventThread{};
    std::vector<std::unique_ptr<ISocketHandler>> m_graveyard;
};

std::unique_ptr<IEventManager> CreateEventManager();

}  // namespace tunnel
