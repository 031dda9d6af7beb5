// The two task schedulers: inline on the caller's thread, or queued to the event thread.
#pragma once

#include <deque>
#include <memory>

#include "base/MTObjects.h"
#include "tunnel/IEventManager.h"
#include "tunnel/ILogger.h"
#include "tunnel/ITaskScheduler.h"

namespace tunnel {

class InlineTaskScheduler : public ITaskScheduler {
public:
    void Run(const Task& task) override {
        if (task)
            task();
    }
    void Barrier() override {}
};

// A local stream socket pair whose read end is watched by the event manager.
class SocketPair {
public:
    // Throws TunnelException "Socketpair is not created".
    SocketPair(IEventManager* eventManager, std::unique_ptr<IDataHandler> handler);
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // One leading byte, then the bytes. False when the pair could not take them now.
    bool send(const void* data, size_t n);
    bool signal();

private:
    int m_read = -1;
    int m_write = -1;
    IEventManager* m_eventManager;
};

// Strips the leading byte of each message and hands the rest to the inner handler.
class SocketPairHandler : public IDataHandler {
public:
    SocketPairHandler(std::unique_ptr<IDataHandler> inner) : m_inner(std::move(inner)) {}
    size_t HandleRead(const uint8_t* data, size_t count) override;

private:
    std::unique_ptr<IDataHandler> m_inner;
};

class QueueTaskScheduler;

class TunnelSocketSignalHandler : public IDataHandler {
public:
    TunnelSocketSignalHandler(ILogger* logger, QueueTaskScheduler* scheduler)
        : m_logger(logger), m_scheduler(scheduler) {}
    size_t HandleRead(const uint8_t* data, size_t count) override;

private:
    ILogger* m_logger;
    QueueTaskScheduler* m_scheduler;
};

// Run may be called from any thread; tasks run one after another, in order, on the event thread.
class QueueTaskScheduler : public ITaskScheduler {
public:
    QueueTaskScheduler(IEventManager* eventManager, ILogger* logger);
    ~QueueTaskScheduler() override;

    void Run(const Task& task) override;
    // Queues an empty task and returns without waiting.
    void Barrier() override;
    // Runs every task queued so far (called for each wake-up event).
    void Execute();
    // No task waits (those of a running Execute are no longer counted).
    bool empty();

private:
    MTObjects::CriticalSection m_lock;
    ILogger* m_logger;
    std::unique_ptr<SocketPair> m_pair;
    IEventManager* m_eventManager;
    std::deque<Task> m_tasks;
    bool m_wakePending = false;
};

}  // namespace tunnel
