/*
 * Forwards the expiry of its own ResetableTimer to the delegate, together with the tag given at
 * construction, so that one delegate can serve several samplers; a null delegate is skipped.
 */
#include "app/core/TimeSampler.h"

TimeSampler::TimeSampler(double interval, TimeSamplerDelegate* delegate, int tag, MainLoop* loop)
    : m_delegate(delegate),
      m_tag(tag),
      m_timer(std::make_unique<ResetableTimer>([this](const QVariant&) { onTimerExpired(); }, nullptr, loop)),
      m_interval(interval) {}

TimeSampler::~TimeSampler() = default;

bool TimeSampler::isSampled() {
    return false;
}

void TimeSampler::onTimerExpired() {
    if (m_delegate) {
        m_delegate->onTimeSamplerExpired(m_tag);
    }
}
