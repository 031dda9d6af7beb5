// Rate limiter for interface updates, built on ResetableTimer. Its sampling policy is not used by this
// application: isSampled() always answers false and the delegate is never called back.
#pragma once

#include <memory>

#include "app/core/ResetableTimer.h"

class MainLoop;

class TimeSamplerDelegate {
public:
    virtual ~TimeSamplerDelegate() = default;
    virtual void onTimeSamplerExpired(int tag) = 0;
};

class TimeSampler {
public:
    // The delegate is not owned and must outlive the sampler.
    TimeSampler(double interval, TimeSamplerDelegate* delegate, int tag, MainLoop* loop = nullptr);
    virtual ~TimeSampler();

    bool isSampled();
    void onTimerExpired();

    int tag() const { return m_tag; }
    double interval() const { return m_interval; }

private:
    TimeSamplerDelegate* m_delegate;
    int m_tag;
    std::unique_ptr<ResetableTimer> m_timer;
    double m_interval;
};
