// The one way the main window's views run their slides: through an AnimationDriver, so that tests can hold
// an animation at any point and finish it on demand. The application uses the real driver (Qt's animation
// timer); tests install a ManualAnimationDriver, which moves animations only when told. Main thread only.
#pragma once

#include <QAbstractAnimation>
#include <QList>
#include <QPointer>
#include <functional>

namespace ui {

class AnimationDriver {
public:
    virtual ~AnimationDriver() = default;

    // Runs `animation` and deletes it afterwards; `done` runs once, when it has reached its end (also when
    // finished early through finishNow). Give the animation a parent that owns what `done` touches: an
    // animation deleted with its parent never completes.
    virtual void run(QAbstractAnimation* animation, std::function<void()> done) = 0;
    // Jumps a running animation to its end state and runs its completion now. Nothing for one that ended.
    virtual void finishNow(QAbstractAnimation* animation) = 0;

    // The driver in force; the real one unless a test installed another.
    static AnimationDriver& current();
    // nullptr restores the real driver.
    static void setCurrent(AnimationDriver* driver);
};

class RealAnimationDriver : public AnimationDriver {
public:
    void run(QAbstractAnimation* animation, std::function<void()> done) override;
    void finishNow(QAbstractAnimation* animation) override;
};

// Animations stand still until advance() or finishAll(). Installs itself while alive.
class ManualAnimationDriver : public AnimationDriver {
public:
    ManualAnimationDriver();
    ~ManualAnimationDriver() override;

    void run(QAbstractAnimation* animation, std::function<void()> done) override;
    void finishNow(QAbstractAnimation* animation) override;

    // Moves every running animation forward; those that reach their end complete, in start order.
    void advance(int ms);
    void finishAll();
    int runningCount() const;
    // Durations of the animations started so far, in start order.
    QList<int> startedDurations() const { return m_durations; }

private:
    struct Running {
        QPointer<QAbstractAnimation> animation;
        std::function<void()> done;
        int elapsed = 0;
    };
    void complete(int index);

    QList<Running> m_running;
    QList<int> m_durations;
};

}  // namespace ui
