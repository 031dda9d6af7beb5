#include "app/mainwindow/UiAnimation.h"

#include <QObject>

namespace ui {

namespace {
AnimationDriver* g_driver = nullptr;
}

AnimationDriver& AnimationDriver::current() {
    static RealAnimationDriver real;
    return g_driver ? *g_driver : real;
}

void AnimationDriver::setCurrent(AnimationDriver* driver) {
    g_driver = driver;
}

void RealAnimationDriver::run(QAbstractAnimation* animation, std::function<void()> done) {
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [done = std::move(done)] {
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RealAnimationDriver::finishNow(QAbstractAnimation* animation) {
    // Setting the end time of a running animation stops it, which emits finished synchronously.
    if (animation && animation->state() == QAbstractAnimation::Running)
        animation->setCurrentTime(animation->totalDuration());
}

ManualAnimationDriver::ManualAnimationDriver() {
    setCurrent(this);
}

ManualAnimationDriver::~ManualAnimationDriver() {
    for (Running& r : m_running)
        delete r.animation.data();
    if (&current() == this)
        setCurrent(nullptr);
}

void ManualAnimationDriver::run(QAbstractAnimation* animation, std::function<void()> done) {
    m_durations << animation->totalDuration();
    // Held paused: a property animation writes its property only while it is not stopped.
    animation->start();
    animation->pause();
    m_running.append({animation, std::move(done), 0});
}

void ManualAnimationDriver::complete(int index) {
    Running r = m_running.takeAt(index);
    // An animation deleted with its owner never completes, as with Qt's own timer.
    if (!r.animation)
        return;
    {
        if (r.animation->state() == QAbstractAnimation::Stopped)
            r.animation->start();
        r.animation->setCurrentTime(r.animation->totalDuration());
        r.animation->deleteLater();
    }
    if (r.done)
        r.done();
}

void ManualAnimationDriver::finishNow(QAbstractAnimation* animation) {
    for (int i = 0; i < m_running.size(); ++i) {
        if (m_running[i].animation == animation) {
            complete(i);
            return;
        }
    }
}

void ManualAnimationDriver::advance(int ms) {
    QList<QPointer<QAbstractAnimation>> due;
    for (Running& r : m_running) {
        r.elapsed += ms;
        if (!r.animation)
            continue;
        if (r.elapsed >= r.animation->totalDuration())
            due << r.animation;
        else
            r.animation->setCurrentTime(r.elapsed);
    }
    for (const auto& a : due)
        finishNow(a);
}

void ManualAnimationDriver::finishAll() {
    // Completions may start new animations; those run too.
    while (!m_running.isEmpty())
        complete(0);
}

int ManualAnimationDriver::runningCount() const {
    return m_running.size();
}

}  // namespace ui
