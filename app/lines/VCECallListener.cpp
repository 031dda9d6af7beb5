/*
 * Receives the engine's events for one call and forwards them to its VCECall. The bridge comes
 * from setCall or is made by the first event that brings a valid call, and take() removes it at
 * the end. m_created stays set after that, so late events find nothing and make no second bridge.
 * The mutex guards these fields, while events are forwarded after it is released.
 */
#include "app/lines/VCECallListener.h"

#include "app/core/CoreLog.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCENames.h"

// Covers a listener that goes without an end event: the bridge still reaches destroy() and the
// line listener is told.
VCECallListener::~VCECallListener() {
    if (std::shared_ptr<VCECall> call = take())
        call->selfDestroy();
}

// Only the first bridge counts; one already made by an event is not replaced.
void VCECallListener::setCall(std::shared_ptr<VCECall> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_created)
        return;
    m_created = true;
    // Must come before the move, which empties call.
    m_had = call;
    m_vceCall = std::move(call);
}

// The caller holds m_mutex. On the main thread VCECall::create calls onCallDidCreate inline, still
// under that lock, so the callback must not come back into this listener: std::mutex cannot be
// locked twice by one thread.
std::shared_ptr<VCECall> VCECallListener::createLocked(MTObjects::THolder<ICall> call) {
    if (!call || !call->MTRefIsValid()) {
        // m_created is still false here, so a later event with a valid call can try again.
        corelog::write(QStringLiteral("VCE: VCECallListener WARNING: getCall failed, no call!"));
        return nullptr;
    }
    m_created = true;
    m_vceCall = VCECall::create(call, false, m_lineListener);
    m_had = m_vceCall;
    return m_vceCall;
}

std::shared_ptr<VCECall> VCECallListener::getCall(MTObjects::THolder<ICall> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_vceCall)
        return m_vceCall;
    // Ended: a late event has no call to reach, and a second bridge would never end.
    if (m_created)
        return nullptr;
    return createLocked(call);
}

std::shared_ptr<VCECall> VCECallListener::placedCall(MTObjects::THolder<ICall> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_vceCall)
        return m_vceCall;
    // Unlike getCall, this can still answer a bridge that has already ended, as long as something
    // else holds it; otherwise the result is null.
    if (m_created)
        return m_had.lock();
    return createLocked(call);
}

// Emptied under the lock, so when two ending events race only one gets the bridge and ends it.
std::shared_ptr<VCECall> VCECallListener::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_vceCall, nullptr);
}

void VCECallListener::dialing(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onDialing();
}

void VCECallListener::ringing(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onRinging();
}

void VCECallListener::established(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onEstablished();
}

void VCECallListener::hold(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onHold();
}

void VCECallListener::held(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onHeld();
}

void VCECallListener::ended(MTObjects::THolder<ICall> call) {
    // Makes the bridge if this is the first event, so that such a call is also announced before it
    // ends.
    if (!getCall(call))
        return;
    if (std::shared_ptr<VCECall> c = take())
        c->onEnded();
}

void VCECallListener::RequestFailed(MTObjects::THolder<ICall> call, ICall::RequestType type,
                                    int32_t statusCode, const char* reason) {
    if (!getCall(call))
        return;
    // A failed call or drop request finishes the bridge; other failures are reported and the call
    // goes on.
    const bool disconnect = type == ICall::RequestCall || type == ICall::RequestDrop;
    const QString text = vceTranslateSIPErrorCode(statusCode, reason);
    std::shared_ptr<VCECall> c = disconnect ? take() : getCall(call);
    if (!c)
        return;
    // Reported before selfDestroy, whose step clears the record. As take() has removed the bridge,
    // a following ended event reaches nobody.
    c->onRequestFailed(type, statusCode, disconnect, text);
    if (disconnect)
        c->selfDestroy();
}

void VCECallListener::captureLevel(MTObjects::THolder<ICall> call, int32_t level) {
    if (auto c = getCall(call))
        c->onCaptureLevel(level);
}

void VCECallListener::soundLevel(MTObjects::THolder<ICall> call, int32_t level) {
    if (auto c = getCall(call))
        c->onSoundLevel(level);
}

void VCECallListener::DTMFArrived(MTObjects::THolder<ICall> call, ICall::DTMFType type, int32_t digit,
                                  int32_t duration) {
    if (auto c = getCall(call))
        c->onDTMFArrived(type, digit, duration);
}

void VCECallListener::RemoteAttachedDataChanged(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onRemoteAttachedDataChanged();
}

void VCECallListener::videoOutStopped(MTObjects::THolder<ICall> call) {
    if (auto c = getCall(call))
        c->onVideoOutStopped();
}
