#include "app/core/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace {

// Wraps a task so that it is skipped when its owner has died meanwhile.
MainLoop::Task guarded(MainLoop::Task task, const QObject* owner) {
    if (!owner)
        return task;
    QPointer<const QObject> alive(owner);
    return [alive, task = std::move(task)] {
        if (alive)
            task();
    };
}

}  // namespace

QtMainLoop::QtMainLoop() : m_context(std::make_unique<QObject>()) {
    m_clock.start();
}

QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(Task task, const QObject* owner) {
    QMetaObject::invokeMethod(m_context.get(), guarded(std::move(task), owner), Qt::QueuedConnection);
}

void QtMainLoop::postDelayed(std::chrono::milliseconds delay, const QObject* owner, Task task) {
    if (isMainThread()) {
        armTimer(delay, owner, std::move(task));
        return;
    }
    // Timers belong to the thread that starts them: arm it from the main thread, keeping the owner guard.
    QPointer<const QObject> alive(owner);
    bool hasOwner = owner != nullptr;
    post([this, delay, alive, hasOwner, task = std::move(task)]() mutable {
        if (hasOwner && !alive)
            return;
        armTimer(delay, alive.data(), std::move(task));
    });
}

void QtMainLoop::armTimer(std::chrono::milliseconds delay, const QObject* owner, Task task) {
    // QTimer with a context object drops the call when the context dies.
    const QObject* context = owner ? owner : m_context.get();
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(task));
}

bool QtMainLoop::isMainThread() const {
    return QThread::currentThread() == m_context->thread();
}

std::chrono::milliseconds QtMainLoop::now() const {
    return std::chrono::milliseconds(m_clock.elapsed());
}
