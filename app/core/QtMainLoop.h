#pragma once

#include "app/core/MainLoop.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

// MainLoop over Qt's event loop. Create it on the main thread after the QCoreApplication.
class QtMainLoop : public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;

    void post(Task task, const QObject* owner = nullptr) override;
    void postDelayed(std::chrono::milliseconds delay, const QObject* owner, Task task) override;
    bool isMainThread() const override;
    std::chrono::milliseconds now() const override;

private:
    void armTimer(std::chrono::milliseconds delay, const QObject* owner, Task task);

    std::unique_ptr<QObject> m_context;  // lives on the main thread; queued calls run in its thread
    QElapsedTimer m_clock;
};
