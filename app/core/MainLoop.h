// The loop the whole application runs on. Code schedules work through this interface so that tests can run
// it on a manual clock (testing/FakeMainLoop.h) while the program runs it on Qt's event loop (QtMainLoop).
#pragma once

#include <chrono>
#include <functional>

class QObject;

class MainLoop {
public:
    using Task = std::function<void()>;

    virtual ~MainLoop() = default;

    // Runs `task` on the main thread on a later pass of the loop. Safe from any thread. With an owner, the
    // call is dropped if the owner is destroyed first.
    virtual void post(Task task, const QObject* owner = nullptr) = 0;

    // Runs `task` on the main thread once `delay` has passed. Calls with equal due times run in posting
    // order. Safe from any thread. With an owner, pending calls die with it.
    virtual void postDelayed(std::chrono::milliseconds delay, const QObject* owner, Task task) = 0;

    virtual bool isMainThread() const = 0;

    // Monotonic time since an arbitrary start.
    virtual std::chrono::milliseconds now() const = 0;

    // The loop the application uses; set once at start-up (tests install a fake).
    static MainLoop& instance();
    static void setInstance(MainLoop* loop);
    static bool hasInstance();
};
