// The event loop the tunnel library runs on: socket readers and timers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tunnel {

class IDataHandler {
public:
    virtual ~IDataHandler() = default;
    // Returns how many leading bytes were consumed (0: wait for more). A count of 0 reports a failed read.
    virtual size_t HandleRead(const uint8_t* data, size_t count) = 0;
};

class ITimerHandler {
public:
    virtual ~ITimerHandler() = default;
    virtual void HandleTimer(uint32_t intervalMs, uint64_t nowMs) = 0;
};

// A timer handler that runs a closure.
class CallbackTimer : public ITimerHandler {
public:
    explicit CallbackTimer(std::function<void()> callback) : m_callback(std::move(callback)) {}
    void HandleTimer(uint32_t, uint64_t) override { m_callback(); }

private:
    std::function<void()> m_callback;
};

using TimerToken = const void*;

class IEventManager {
public:
    virtual ~IEventManager() = default;

    // A descriptor that is already registered keeps its first handler.
    virtual void addSocketHandler(int fd, std::unique_ptr<IDataHandler> handler) = 0;
    // Removes the handler and closes the descriptor.
    virtual void removeSocketHandler(int fd) = 0;
    virtual TimerToken addTimer(std::unique_ptr<ITimerHandler> handler, uint32_t ms, bool repeat) = 0;
    // Tokens of dead timers, and null, are ignored.
    virtual void removeTimer(TimerToken token) = 0;
    virtual void processEvents() = 0;

    // Calls the callback once, on the event thread, when the descriptor can take more bytes. Answers false
    // when this event manager cannot watch for writability; callers then retry on a short timer.
    virtual bool notifyWhenWritable(int fd, std::function<void()> callback) {
        (void)fd;
        (void)callback;
        return false;
    }
    virtual void cancelWritable(int fd) { (void)fd; }
    // True on the thread that runs this event manager's events. Lets callers already there skip a
    // hand-over; false when the event manager cannot tell.
    virtual bool isEventThread() const { return false; }
};

}  // namespace tunnel
