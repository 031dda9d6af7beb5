/*
 * Carries one engine call between the engine's threads and the main thread. Events pass through
 * toMain, which makes each a main-thread step that logs and, where it matters, notifies the
 * attached record; ringing and established wait a little longer through afterDelay. Commands go
 * the other way: validCall fetches a usable ICall, the engine is asked, and its answer is logged
 * and returned. destroy() ends both directions by dropping the engine call and the record, so a
 * step that runs late has to look at the state again.
 */
#include "app/lines/VCECall.h"

#include <chrono>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/lines/IVCELineListener.h"

namespace {

// The hooks are empty until setHooks runs, and calling an empty std::function throws, which is why
// doRecord tests each one before the call.
VCECallHooks& hooks() {
    static VCECallHooks h;
    return h;
}

// A holder can be set while its call is no longer valid, so both are tested, the holder first
// because the second test goes through it.
bool isValid(const MTObjects::THolder<ICall>& call) {
    return call && call->MTRefIsValid();
}

}  // namespace

std::shared_ptr<VCECall> VCECall::create(MTObjects::THolder<ICall> call, bool incoming,
                                         IVCELineListener* lineListener) {
    // The main thread writes the fields in destroy(); the last reference may go on the engine's worker (the
    // listener's copy of an ended call), so the object is freed on the main thread, after those writes.
    std::shared_ptr<VCECall> self(new VCECall(std::move(call), incoming, lineListener), [](VCECall* p) {
        // Without a loop the program is ending on the main thread: a task it never ran is being dropped.
        if (!MainLoop::hasInstance() || MainLoop::instance().isMainThread()) {
            delete p;
            return;
        }
        // Freed even when the loop drops the task unrun.
        auto owned = std::make_shared<std::unique_ptr<VCECall>>(p);
        // The shared_ptr around the unique_ptr makes the lambda copyable. The copies share one
        // owner, so the object is freed once, either by reset() or with the last copy of a dropped
        // task.
        MainLoop::instance().post([owned] { owned->reset(); });
    });
    // Announced here and not in the constructor, because off the main thread toMain calls
    // shared_from_this, which needs the finished shared_ptr. m_destroyed is tested since destroy()
    // may run on the main thread while this step is still queued; the listener then never hears of
    // the call.
    self->toMain([](VCECall& c) {
        if (c.m_lineListener && !c.m_destroyed)
            c.m_lineListener->onCallDidCreate(&c);
    });
    corelog::write(QStringLiteral("VCE: VCECall: created"));
    return self;
}

VCECall::VCECall(MTObjects::THolder<ICall> call, bool incoming, IVCELineListener* lineListener)
    : m_call(std::move(call)), m_lineListener(lineListener), m_incoming(incoming) {}

VCECall::~VCECall() {
    corelog::write(QStringLiteral("VCE: VCECall: destroyed"));
}

void VCECall::setHooks(VCECallHooks h) {
    hooks() = std::move(h);
}

// On the main thread the step is finished when this returns; elsewhere it runs after the caller
// has gone on, so steps must capture by value. A step run inline can also overtake one that
// another thread has already queued.
void VCECall::toMain(std::function<void(VCECall&)> step) {
    MainLoop& loop = MainLoop::instance();
    if (loop.isMainThread()) {
        step(*this);
        return;
    }
    // The strong reference keeps the object alive until the queued step has run, even if the
    // engine's listener lets go of it meanwhile.
    std::shared_ptr<VCECall> self = shared_from_this();
    loop.post([self, step] { step(*self); });
}

void VCECall::afterDelay(int ms, std::function<void(VCECall&)> step) {
    // Held weakly, so a pending delay does not prolong the object's life. A successful lock only
    // proves that the object exists; it may have been through destroy(), so each delayed step
    // checks for that itself.
    std::weak_ptr<VCECall> weak = weak_from_this();
    MainLoop::instance().postDelayed(std::chrono::milliseconds(ms), nullptr, [weak, step] {
        if (auto self = weak.lock())
            step(*self);
    });
}

MTObjects::THolder<ICall> VCECall::getLocalCall() const {
    return m_destroyed ? MTObjects::THolder<ICall>() : m_call;
}

// Commands go through here so that a destroyed object and an invalid engine call end the same way,
// with a warning and an empty holder. The name passed in appears only in that warning.
MTObjects::THolder<ICall> VCECall::validCall(const char* what) const {
    MTObjects::THolder<ICall> call = getLocalCall();
    if (!isValid(call)) {
        corelog::write(QStringLiteral("VCE: VCECall WARNING: %1 failed, no call!").arg(QLatin1String(what)));
        return {};
    }
    return call;
}

int VCECall::getState() const {
    MTObjects::THolder<ICall> call = validCall("getState");
    return call ? call->getState() : 0;
}

// ---- events

void VCECall::onDialing() {
    toMain([](VCECall& c) {
        corelog::write(QStringLiteral("VCE: VCECall: dialing"));
        if (!c.m_record)
            return;
        // A call the engine placed itself learns its far end only from the first answer.
        if (c.m_record->m_remoteExt.isEmpty() && !c.m_destroyed) {
            // When the record already has a number this is skipped, and its number and name stay
            // as they were.
            VCECallInfo info;
            c.getCallInfo(info);
            c.m_record->m_remoteExt = info.remoteNumber();
            c.m_record->m_remoteName = info.remoteName();
        }
        c.m_record->onVCEDialing();
    });
}

void VCECall::onRinging() {
    // Shown half a second later, and only when the call is still there then.
    toMain([](VCECall& c) { c.afterDelay(kRingingDelayMs, [](VCECall& d) { d.ringingShown(); }); });
}

void VCECall::ringingShown() {
    if (!isValid(getLocalCall())) {
        corelog::write(QStringLiteral("VCE: VCECall WARNING: call ended before answering"));
        return;
    }
    corelog::write(QStringLiteral("VCE: VCECall: ringing"));
    if (!m_record)
        return;
    // The line listener asked for the user's attention when it took the call; once per call.
    m_record->onVCERinging();
}

void VCECall::onEstablished() {
    // The media settles before the call shows as connected; no sleep on the main thread.
    toMain([](VCECall& c) { c.afterDelay(kEstablishedDelayMs, [](VCECall& d) { d.establishedShown(); }); });
}

// The call may have ended during the delay; destroy() has then cleared the record, and nothing is
// shown.
void VCECall::establishedShown() {
    if (m_destroyed)
        return;
    corelog::write(QStringLiteral("VCE: VCECall: established"));
    if (MTObjects::THolder<ICall> call = getLocalCall(); isValid(call))
        call->muteMicrophone(false);
    refreshRemote(true);
}

void VCECall::refreshRemote(bool established) {
    if (!m_record)
        return;
    VCECallInfo info;
    getCallInfo(info);
    // Kept to tell the record whether the number changed: a call placed to 100 and answered as 200
    // passes true, while a new name with the same number passes false. Both fields are written
    // before the record is notified, so it can read the new values in its handler.
    const QString before = m_record->m_remoteExt;
    m_record->m_remoteExt = info.remoteNumber();
    m_record->m_remoteName = info.remoteName();
    if (established)
        m_record->onVCEEstablished(before != m_record->m_remoteExt);
    else
        m_record->onVCERefreshContact();
}

void VCECall::onHold() {
    toMain([](VCECall& c) {
        corelog::write(QStringLiteral("VCE: VCECall: hold"));
        if (c.m_record)
            c.m_record->onVCEHold();
    });
}

void VCECall::onHeld() {
    toMain([](VCECall& c) {
        corelog::write(QStringLiteral("VCE: VCECall: held"));
        if (c.m_record)
            c.m_record->onVCEHeld();
    });
}

void VCECall::onEnded() {
    toMain([](VCECall& c) {
        corelog::write(QStringLiteral("VCE: VCECall: ended"));
        // The record must hear of the end first, because destroy() forgets it.
        if (c.m_record)
            c.m_record->onVCEEnded();
        c.destroy();
    });
}

void VCECall::onRequestFailed(int type, int code, bool disconnect, const QString& message) {
    // Captured by value, as the step may run after the caller's message is gone. The bridge is not
    // destroyed here even when disconnect is set; VCECallListener asks for that in a separate
    // step.
    toMain([=](VCECall& c) {
        corelog::write(
            QStringLiteral("VCE: VCECall: request failed type:%1 code:%2 disconnected:%3 message:%4")
                .arg(type)
                .arg(code)
                .arg(disconnect ? 1 : 0)
                .arg(message));
        if (c.m_record)
            c.m_record->onVCERequestFailed(type, code, disconnect, message);
    });
}

void VCECall::onCaptureLevel(int level) {
    toMain([level](VCECall&) {
        corelog::write(QStringLiteral("VCE: VCECall: capture level changed to %1").arg(level));
    });
}

void VCECall::onSoundLevel(int level) {
    toMain([level](VCECall&) {
        corelog::write(QStringLiteral("VCE: VCECall: sound level changed to %1").arg(level));
    });
}

void VCECall::onDTMFArrived(int, int, int) {
    toMain([](VCECall&) { corelog::write(QStringLiteral("VCE: VCECall: DTMF arrived")); });
}

void VCECall::onRemoteAttachedDataChanged() {
    toMain([](VCECall& c) {
        if (c.m_destroyed)
            return;
        corelog::write(QStringLiteral("VCE: VCECall: remote attached data changed"));
        c.refreshRemote(false);
    });
}

void VCECall::onVideoOutStopped() {
    toMain([](VCECall&) { corelog::write(QStringLiteral("VCE: VCECall: video out stopped")); });
}

// The way for other threads to reach destroy(), which itself has to run on the main thread.
void VCECall::selfDestroy() {
    toMain([](VCECall& c) { c.destroy(); });
}

void VCECall::destroy() {
    if (m_destroyed)
        return;
    // Set before the listener is called, so a destroy() made from inside onCallWillTerminate
    // returns at once. During that callback getLocalCall() is already empty, but record() still
    // answers the record.
    m_destroyed = true;
    if (m_lineListener)
        m_lineListener->onCallWillTerminate(this);
    m_call = nullptr;
    // Only the pointer is dropped; the record is not owned here.
    m_record = nullptr;
}

// ---- commands

bool VCECall::doAnswer(bool video) {
    // Connected is shown on the engine's established event, not here.
    MTObjects::THolder<ICall> call = validCall("doAnswer");
    if (!call)
        return false;
    const bool ok = call->answer(video);
    corelog::write(QStringLiteral("VCE: VCECall: doAnswer OK:%1").arg(ok ? 1 : 0));
    return ok;
}

// Only asks the engine to drop the call. The bridge and its record stay attached until an ended
// event or a failed request destroys the bridge.
bool VCECall::doDrop() {
    MTObjects::THolder<ICall> call = validCall("doDrop");
    if (!call)
        return false;
    const bool ok = call->drop(kDropCode);
    corelog::write(QStringLiteral("VCE: VCECall: doDrop OK:%1").arg(ok ? 1 : 0));
    return ok;
}

bool VCECall::doHold() {
    MTObjects::THolder<ICall> call = validCall("doHold");
    if (!call)
        return false;
    // Read before the request, since hold() may change it. The cases below need the state the user
    // acted on: Early with an accepted hold shows dialing again, Incoming with a refused one shows
    // ringing again.
    const int state = call->getState();
    const bool ok = call->hold();
    corelog::write(QStringLiteral("VCE: VCECall: doHold OK:%1").arg(ok ? 1 : 0));
    // An unanswered call goes back to what it showed before the user's action.
    if (ok && state == ICall::Early && m_record)
        m_record->onVCEDialing();
    if (!ok && state == ICall::Incoming && m_record)
        m_record->onVCERinging();
    return ok;
}

bool VCECall::doRetrieve() {
    MTObjects::THolder<ICall> call = validCall("doRetrieve");
    if (!call)
        return false;
    // Taken before the request for the same reason as in doHold, with the same two cases after it.
    const int state = call->getState();
    const bool ok = call->retrieve();
    corelog::write(QStringLiteral("VCE: VCECall: doRetrieve OK:%1").arg(ok ? 1 : 0));
    if (ok && state == ICall::Early && m_record)
        m_record->onVCEDialing();
    if (!ok && state == ICall::Incoming && m_record)
        m_record->onVCERinging();
    return ok;
}

bool VCECall::doDivert(const QString& destination) {
    MTObjects::THolder<ICall> call = validCall("doDivert");
    if (!call)
        return false;
    // The bytes need a named variable: constData() points into it and must stay valid while
    // divert() runs.
    const QByteArray to = destination.toUtf8();
    const bool ok = call->divert(to.constData());
    corelog::write(QStringLiteral("VCE: VCECall: doDivert to:[%1] OK:%2").arg(destination).arg(ok ? 1 : 0));
    return ok;
}

bool VCECall::doTransferMute(const QString& destination) {
    MTObjects::THolder<ICall> call = validCall("doTransferMute");
    if (!call)
        return false;
    const QByteArray to = destination.toUtf8();
    const bool ok = call->transferMute(to.constData(), nullptr);
    corelog::write(
        QStringLiteral("VCE: VCECall: doTransferMute to:[%1] OK:%2").arg(destination).arg(ok ? 1 : 0));
    return ok;
}

bool VCECall::doTransferAttendant(VCECall* other) {
    MTObjects::THolder<ICall> call = validCall("doTransferAttendant");
    if (!call)
        return false;
    // A null other, a destroyed one and one whose engine call is invalid all end in the warning
    // below, and the engine is not asked.
    MTObjects::THolder<ICall> source = other ? other->getLocalCall() : MTObjects::THolder<ICall>();
    if (!isValid(source)) {
        corelog::write(QStringLiteral("VCE: VCECall WARNING: doTransferAttendant failed, no source call!"));
        return false;
    }
    const bool ok = call->transferAttendant(source);
    corelog::write(QStringLiteral("VCE: VCECall: doTransferAttendant OK:%1").arg(ok ? 1 : 0));
    return ok;
}

bool VCECall::doSendDTMF(int code, int length, int type) {
    MTObjects::THolder<ICall> call = validCall("doSendDTMF");
    if (!call)
        return false;
    const bool ok = call->sendDTMF(code, length, type);
    corelog::write(QStringLiteral("VCE: VCECall: doSendDTMF code:%1 length:%2 type:%3 OK:%4")
                       .arg(code)
                       .arg(length)
                       .arg(type)
                       .arg(ok ? 1 : 0));
    return ok;
}

bool VCECall::doMuteMicrophone(bool mute) {
    MTObjects::THolder<ICall> call = validCall("doMuteMicrophone");
    // With no call left there is nothing to mute, so both flags fall back to unmuted and the
    // request counts as done.
    if (!call) {
        m_bUIMuted = false;
        if (m_record)
            m_record->m_bMuted = false;
        return true;
    }
    call->muteMicrophone(mute);
    // The worker applies the mute; the state shows what was asked until the engine's answer is read back.
    m_bUIMuted = mute;
    if (m_record)
        m_record->m_bMuted = mute;
    afterDelay(kMuteReadbackMs, [mute](VCECall& c) {
        MTObjects::THolder<ICall> now = c.getLocalCall();
        if (!isValid(now))
            return;
        // The engine's present value wins over the captured one, which serves only the log. With a
        // mute at 0 ms and an unmute at 100 ms, the first readback at 200 ms stores what the
        // engine reports then, not the older request.
        const bool current = now->isMicrophoneMuted();
        corelog::write(QStringLiteral("VCE: VCECall: doMuteMicrophone mute:%1 current:%2")
                           .arg(mute ? 1 : 0)
                           .arg(current ? 1 : 0));
        c.m_bUIMuted = current;
        if (c.m_record)
            c.m_record->m_bMuted = current;
    });
    return true;
}

// Goes by the record's flag, so without a record this asks for mute.
bool VCECall::doToggleMuteMicrophone() {
    return doMuteMicrophone(!(m_record && m_record->m_bMuted));
}

bool VCECall::doMuteTouchtone(bool mute) {
    MTObjects::THolder<ICall> call = validCall("doMuteTouchtone");
    // A microphone the user muted stays muted whatever the touch tones do.
    if (call && !m_bUIMuted) {
        // m_bUIMuted and the record stay untouched, so a mute for touch tones neither shows as the
        // user's own nor blocks the unmute that follows it.
        call->muteMicrophone(mute);
        corelog::write(QStringLiteral("VCE: VCECall: doMuteTouchtone mute:%1 current:%2")
                           .arg(mute ? 1 : 0)
                           .arg(call->isMicrophoneMuted() ? 1 : 0));
    }
    return true;
}

// Two ways to record, tried in order after the permission check. If the PBX records, a request
// goes out through the hook and start is not used, because the record's flags decide the
// operation. Otherwise the engine records locally and start is passed on.
bool VCECall::doRecord(bool start) {
    const VCECallHooks& h = hooks();
    if (!h.canManageRecordings || !h.canManageRecordings()) {
        corelog::write(QStringLiteral("VCE: WARNING: call recording disabled by PBX!"));
        return false;
    }
    if (h.canCallRecording && h.canCallRecording()) {
        if (!m_record)
            return false;
        VCECallInfo info;
        getCallInfo(info);
        // Not recording and never started gives 1, recording gives 2, started but paused gives 3.
        // These are the numbers onRecordStateChanged handles.
        const int op = m_record->m_bRecording ? 2 : (m_record->m_bRecordStarted ? 3 : 1);
        const bool sent =
            h.controlCallRecording && h.controlCallRecording(QString::fromStdString(info.tag), op);
        if (sent)
            corelog::write(QStringLiteral("VCE: doing call record by Kelvo, op:%1").arg(op));
        else
            corelog::write(QStringLiteral("VCE: call record by Kelvo, op:%1, FAILED").arg(op));
        return sent;
    }
    MTObjects::THolder<ICall> call = validCall("doRecord");
    if (!call)
        return false;
    const bool ok = call->record(start);
    corelog::write(
        QStringLiteral("VCE: VCECall: doRecord start:%1 OK:%2").arg(start ? 1 : 0).arg(ok ? 1 : 0));
    if (ok && m_record)
        m_record->m_bRecording = start;
    return ok;
}

bool VCECall::doToggleRecord() {
    return doRecord(!isRecording());
}

// Applies one reported operation, and only when the tag equals this call's. True means the flags
// changed, so a repeated report answers false. Traced as (started, recording) from (false, false):
// 1 gives (true, true), 2 gives (true, false), 3 gives (true, true), 0 gives (false, false).
bool VCECall::onRecordStateChanged(int op, const QString& tag) {
    if (!m_record)
        return false;
    VCECallInfo info;
    getCallInfo(info);
    if (tag != QString::fromStdString(info.tag))
        return false;
    IVCECallRecord& r = *m_record;
    switch (op) {
        case 0:
            if (!r.m_bRecording)
                return false;
            r.m_bRecordStarted = r.m_bRecording = false;
            return true;
        case 1:
            if (r.m_bRecording)
                return false;
            r.m_bRecordStarted = r.m_bRecording = true;
            return true;
        case 2:
            if (!r.m_bRecording)
                return false;
            r.m_bRecording = false;
            return true;
        case 3:
            if (r.m_bRecording)
                return false;
            r.m_bRecording = true;
            return true;
        default:
            return false;
    }
}

// Sets the whole state instead of a step, so it answers true for a matching tag even if nothing
// changed.
bool VCECall::onRecordStateSet(bool recording, bool paused, const QString& tag) {
    if (!m_record)
        return false;
    VCECallInfo info;
    getCallInfo(info);
    const QString own = QString::fromStdString(info.tag);
    // The call's own tag need only be a prefix: own "ab12" accepts "ab12-3". Empty tags are
    // refused first, because every string starts with an empty one and a call without a tag would
    // match any report.
    if (tag.isEmpty() || own.isEmpty() || !tag.startsWith(own))
        return false;
    m_record->m_bRecordStarted = recording;
    // A paused recording stays started but not recording, which makes the next doRecord choose
    // operation 3.
    m_record->m_bRecording = recording && !paused;
    return true;
}

// Answers -1 without a record, which keeps that case apart from a duration of zero.
int64_t VCECall::getCallDuration() const {
    return m_record ? m_record->getCallCurrentDuration() : -1;
}

// Leaves info as it was when there is no valid call, so callers that pass a fresh object read
// empty texts and an empty tag.
void VCECall::getCallInfo(VCECallInfo& info) const {
    MTObjects::THolder<ICall> call = validCall("getCallInfo");
    if (!call)
        return;
    info.info = call->getCallInfo();
    info.tag = call->getTagQor();
}
