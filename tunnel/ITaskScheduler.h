// Where the facade's operations run: inline, or queued to the event thread.
#pragma once

#include <functional>

namespace tunnel {

using Task = std::function<void()>;

class ITaskScheduler {
public:
    virtual ~ITaskScheduler() = default;
    virtual void Run(const Task& task) = 0;
    virtual void Barrier() = 0;
};

}  // namespace tunnel
