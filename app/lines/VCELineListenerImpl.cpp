/*
 * Ties the engine line's reports, the VCECall objects and the records of user-interface lines
 * together. The first registration report fixes which line is served, and calls can be taken only
 * after that. onCallDidCreate lists a call, takeCall or doMakeCall2 links it to a record, and from
 * then on commands find it through the line stored in that record. Commands return false when the
 * line has no such call. An outgoing request waits in m_pending until its timer fires, so a drop
 * has to look there as well as in m_calls.
 */
#include "app/lines/VCELineListenerImpl.h"

#include <algorithm>
#include <chrono>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/Tools.h"
#include "app/lines/IVCECallRecord.h"
#include "app/lines/VCECall.h"
#include "app/lines/VCELine.h"
#include "app/lines/VCENames.h"

namespace {}  // namespace

// The facade may be null and each hook may be empty; every use below tests for that first, and new
// uses must do the same.
VCELineListenerImpl::VCELineListenerImpl(IVCEAccountFacade* facade, LineListenerHooks hooks)
    : m_facade(facade), m_hooks(std::move(hooks)) {}

// A delayed start may still sit in the main loop when the listener goes. Its callback holds a weak
// reference to m_alive and shares the PendingCall, so clearing the one and cancelling the other
// keeps it from using this object.
VCELineListenerImpl::~VCELineListenerImpl() {
    *m_alive = false;
    for (auto& p : m_pending)
        p->cancelled = true;
}

void VCELineListenerImpl::releaseCalls() {
    // Set before any call is destroyed: from here acceptsLine refuses every line, and
    // onCallDidCreate destroys newcomers at once instead of keeping them.
    m_released = true;
    // Without a line, takeCall drops new calls, diverts and mute transfers return false, and a
    // conference call requested later ends in the internal failure branch.
    m_line = nullptr;
    for (auto& p : m_pending)
        p->cancelled = true;
    // destroy() takes each call off the list; a copy, because the list shrinks meanwhile.
    const std::vector<VCECall*> calls = m_calls;
    for (VCECall* c : calls)
        c->destroy();
}

// Binds the listener to the first line that reports a registration result, success or failure, and
// refuses any other line afterwards. The m_released test has to come first, because releaseCalls
// clears m_line and a late report would otherwise bind the listener again.
bool VCELineListenerImpl::acceptsLine(VCELine* line) {
    if (m_released)
        return false;
    if (!m_line)
        m_line = line;
    return line == m_line;
}

void VCELineListenerImpl::onRegistered(VCELine* line, int configurationIndex) {
    if (!acceptsLine(line))
        return;
    if (m_hooks.setAccountStatus)
        m_hooks.setAccountStatus(5);
    line->setRegisteredIndex(configurationIndex);
    const int mode = line->getConfigurationConnType();
    corelog::write(QStringLiteral("VCE: Phone is now REGISTERED %1").arg(vceGetConnectionModeName(mode)));
    // Only mode 2, out of office, counts as outside; mode 0, undefined, is therefore reported as
    // in office, just like mode 1.
    if (m_hooks.setRegisteredInOffice)
        m_hooks.setRegisteredInOffice(mode != 2);
    if (m_hooks.qkResume)
        m_hooks.qkResume(mode != 2);
    if (m_facade)
        m_facade->onRegistrationComplete(true, 0);
    if (m_hooks.regStateChanged)
        m_hooks.regStateChanged();
}

void VCELineListenerImpl::onUnregistered(VCELine* line, int code) {
    if (!acceptsLine(line))
        return;
    int status = 6;
    // Codes 0 and 200 are an ordinary unregistration and give status 6. Of the other codes only
    // 407 changes the status: 407 gives 8, while 503 is logged with its code but still gives 6.
    if (code != 200 && code != 0) {
        corelog::write(QStringLiteral("VCE: Phone is now UNREGISTERED with code:%1").arg(code));
        status = code == 407 ? 8 : 6;
    } else {
        corelog::write(QStringLiteral("VCE: Phone is now UNREGISTERED"));
    }
    if (m_hooks.setAccountStatus)
        m_hooks.setAccountStatus(status);
    if (m_facade)
        m_facade->onRegistrationComplete(false, code);
    if (m_hooks.regStateChanged)
        m_hooks.regStateChanged();
}

// The record a new call of this line gets from the account, holding the far end and attached to the call;
// without one (not our line, or no free line) the call is dropped.
IVCECallRecord* VCELineListenerImpl::takeCall(VCELine* line, VCECall* call, bool incoming) {
    IVCECallRecord* record = nullptr;
    // Compares with m_line directly instead of calling acceptsLine, so a call never binds the
    // listener to a line. A call that comes before the first registration report, or after
    // releaseCalls, gets no record and is dropped.
    if (line && line == m_line && m_facade)
        record = incoming ? m_facade->onIncomingCallVCE() : m_facade->onPlacedCallVCE();
    if (!record) {
        corelog::write(
            incoming ? QStringLiteral("VCE: VCELineListenerImpl: dropping incoming call, cannot take it")
                     : QStringLiteral("VCE: VCELineListenerImpl: dropping placed call, no free line"));
        call->doDrop();
        return nullptr;
    }
    VCECallInfo info;
    // The record is filled before it is attached, so the call never holds a record that lacks the
    // far end's number and name.
    call->getCallInfo(info);
    record->m_remoteExt = info.remoteNumber();
    record->m_remoteName = info.remoteName();
    // The intercom flag is written for incoming calls only; the record of a placed call keeps the
    // value the facade gave it.
    if (incoming)
        record->m_bIntercom = info.isIntercom();
    call->setRecord(record);
    return record;
}

void VCELineListenerImpl::onIncomingCall(VCELine* line, VCECall* call) {
    // A null call is caught here because takeCall uses the call without a test, even on its drop
    // path.
    IVCECallRecord* record = call ? takeCall(line, call, true) : nullptr;
    if (!record)
        return;
    // The engine's ringing event, which follows every new incoming call, shows the ringing once the record
    // is linked; showing it from here too would ring the call twice.
    if (m_hooks.requireUserAttention)
        m_hooks.requireUserAttention(record);
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: incomingCall from [%1][%2] accepted:1")
                       .arg(record->m_remoteExt, record->m_remoteName));
}

// Shown as a call the user dialled: no ring, no attention; the far end is known once it answers.
void VCELineListenerImpl::onPlacedCall(VCELine* line, VCECall* call) {
    IVCECallRecord* record = call ? takeCall(line, call, false) : nullptr;
    if (!record)
        return;
    // By now takeCall has linked the record to the call, so a command issued for this line from
    // here on finds the call.
    record->onVCEDialing();
    corelog::write(
        QStringLiteral("VCE: VCELineListenerImpl: placed call to [%1] taken").arg(record->m_remoteExt));
}

void VCELineListenerImpl::onMWI(VCELine* line, int, int) {
    if (line == m_line)
        corelog::write(QStringLiteral("VCE: VCELineListenerImpl: MWI"));
}

void VCELineListenerImpl::onCallDidCreate(VCECall* call) {
    // The call is listed even when it is destroyed right below: destroy() takes it off the list
    // again, and onCallWillTerminate expects to find it there.
    m_calls.push_back(call);
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: adding call"));
    // A call the stopping engine still reported.
    if (m_released)
        call->destroy();
}

void VCELineListenerImpl::onCallWillTerminate(VCECall* call) {
    // A call that is not listed, such as one reported a second time, is logged and otherwise
    // ignored.
    auto it = std::find(m_calls.begin(), m_calls.end(), call);
    if (it == m_calls.end()) {
        corelog::write(QStringLiteral("VCE: VCELineListenerImpl: call to be removed not found"));
        return;
    }
    m_calls.erase(it);
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: removing call"));
}

void VCELineListenerImpl::doMakeCall(const QString& destination, IVCECallRecord* record, bool forConference) {
    auto pending = std::make_shared<PendingCall>();
    pending->destination = destination;
    pending->record = record;
    if (record)
        pending->recordAlive = record->aliveToken();
    // A conference call skips both the dialing notice and m_pending, so it starts within this call
    // and doDropCall has no waiting request to cancel.
    if (forConference) {
        doMakeCall2(pending);
        return;
    }
    if (record)
        record->onVCEDialing();
    // The request is shared between m_pending, where doDropCall can cancel it, and the timer
    // callback, which reads the cancelled flag when it fires.
    m_pending.push_back(pending);
    std::weak_ptr<bool> alive = m_alive;
    MainLoop::instance().postDelayed(
        std::chrono::milliseconds(kMakeCallDelayMs), nullptr, [this, alive, pending] {
            // Must stay ahead of any member access: the listener may have been destroyed during
            // the 500 ms wait.
            if (auto a = alive.lock(); !a || !*a)
                return;
            // The entry leaves the list whether or not it was cancelled, and before the call
            // starts, so from here on a drop has to find the real call.
            m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), pending), m_pending.end());
            if (!pending->cancelled)
                doMakeCall2(pending);
        });
}

void VCELineListenerImpl::doMakeCall2(const std::shared_ptr<PendingCall>& pending) {
    std::shared_ptr<VCECall> call;
    if (m_line) {
        const QString uri = m_line->getRegForDest(pending->destination);
        corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doMakeCall [%1]").arg(uri));
        // An empty address makes no call and ends in the same failure branch as a missing line or
        // a null result from makeCall.
        if (!uri.isEmpty())
            call = m_line->makeCall(uri);
    }
    // Asked for only now, since the record may have died during the wait or while the call was
    // made; liveRecord then gives null and the old pointer is not touched.
    IVCECallRecord* record = pending->liveRecord();
    if (call) {
        call->setRecord(record);
        return;
    }
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doMakeCall internal failure"));
    if (record)
        record->onVCERequestFailed(0, kInternalFailure, true, QString());
}

// Returns the first listed call whose record belongs to the line. Calls without a record are
// passed over. Null is refused up front, because it would otherwise match a record that has no
// line set.
VCECall* VCELineListenerImpl::getCallFromPhoneLine(const PhoneLine* line) const {
    if (!line)
        return nullptr;
    for (VCECall* c : m_calls) {
        if (c->record() && c->record()->m_line == line)
            return c;
    }
    return nullptr;
}

VCECall* VCELineListenerImpl::findVCECall(const MTObjects::THolder<ICall>& call) const {
    if (!call)
        return nullptr;
    for (VCECall* c : m_calls) {
        // Matches on the identity of the engine call object, so a call without a record can be
        // found too.
        if (c->getLocalCall().get() == call.get())
            return c;
    }
    return nullptr;
}

bool VCELineListenerImpl::isCallRecording(const PhoneLine* line) const {
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->isRecording();
}

bool VCELineListenerImpl::doDropCall(const PhoneLine* line) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doDropCall"));
    if (VCECall* c = getCallFromPhoneLine(line))
        return c->doDrop();
    // Dropped before the call left: it never will.
    for (auto& p : m_pending) {
        IVCECallRecord* record = p->liveRecord();
        // Cancelled requests stay in the list until their timer fires, so they are skipped here; a
        // second drop of the same line returns false.
        if (!p->cancelled && record && record->m_line == line) {
            p->cancelled = true;
            corelog::write(QStringLiteral("VCE: VCELineListenerImpl: pending call cancelled"));
            // No engine call exists yet to report an end, so the record is told directly.
            record->onVCEEnded();
            return true;
        }
    }
    return false;
}

bool VCELineListenerImpl::doAnswerCall(const PhoneLine* line) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doAnswerCall"));
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->doAnswer(false);
}

bool VCELineListenerImpl::doDivertCall(const PhoneLine* line, const QString& destination) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doDivertCall"));
    VCECall* c = getCallFromPhoneLine(line);
    if (!c || !m_line)
        return false;
    const QString target = m_line->getRegForDest(destination);
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doDivertCall [%1]").arg(target));
    // An empty target returns false before the call is touched, so the call stays as it was.
    return !target.isEmpty() && c->doDivert(target);
}

bool VCELineListenerImpl::doDivertToVM(const PhoneLine* line) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doDivertToVM"));
    VCECall* c = getCallFromPhoneLine(line);
    if (!c || !m_line)
        return false;
    const QString target = m_line->getRegForVMail();
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doDivertCall [%1]").arg(target));
    return !target.isEmpty() && c->doDivert(target);
}

bool VCELineListenerImpl::doTransferMuteCall(const PhoneLine* line, const QString& destination) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doTransferMuteCall"));
    VCECall* c = getCallFromPhoneLine(line);
    if (!c || !m_line)
        return false;
    const QString target = m_line->getRegForDest(destination);
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doTransferMuteCall [%1]").arg(target));
    return !target.isEmpty() && c->doTransferMute(target);
}

bool VCELineListenerImpl::doTransferAttendantCall(const PhoneLine* line, const PhoneLine* other) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doTransferAttendantCall"));
    VCECall* a = getCallFromPhoneLine(line);
    VCECall* b = getCallFromPhoneLine(other);
    // Both lines need a call of their own; if either has none, nothing is transferred.
    return a && b && a->doTransferAttendant(b);
}

bool VCELineListenerImpl::doHoldCall(const PhoneLine* line, bool hold) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doHoldCall hold:%1").arg(hold ? 1 : 0));
    VCECall* c = getCallFromPhoneLine(line);
    return c && (hold ? c->doHold() : c->doRetrieve());
}

bool VCELineListenerImpl::doToggleHoldCall(const PhoneLine* line, int status) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doToggleHoldCall"));
    // For example, status 5 passes hold as false and leads to doRetrieve, while status 3 passes
    // true and leads to doHold.
    return doHoldCall(line, !(status == 6 || status == 5));
}

bool VCELineListenerImpl::doRecordCall(const PhoneLine* line, bool record) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doRecordCall record:%1").arg(record ? 1 : 0));
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->doRecord(record);
}

bool VCELineListenerImpl::doToggleRecordCall(const PhoneLine* line) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doToggleRecordCall"));
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->doToggleRecord();
}

bool VCELineListenerImpl::onRecordStateChanged(const PhoneLine* line, int op, const QString& tag) {
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->onRecordStateChanged(op, tag);
}

bool VCELineListenerImpl::onRecordStateSet(const PhoneLine* line, bool recording, bool paused,
                                           const QString& tag) {
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->onRecordStateSet(recording, paused, tag);
}

bool VCELineListenerImpl::doMuteMicrophone(const PhoneLine* line, bool mute) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doMuteMicrophone mute:%1").arg(mute ? 1 : 0));
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->doMuteMicrophone(mute);
}

bool VCELineListenerImpl::doToggleMuteMicrophone(const PhoneLine* line) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doToggleMuteMicrophone"));
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->doToggleMuteMicrophone();
}

bool VCELineListenerImpl::doMuteTouchtone(const PhoneLine* line, bool mute) {
    corelog::write(QStringLiteral("VCE: VCELineListenerImpl: doMuteTouchtone"));
    VCECall* c = getCallFromPhoneLine(line);
    return c && c->doMuteTouchtone(mute);
}

bool VCELineListenerImpl::doSendDTMF(const PhoneLine* line, const QString& digit, int mode) {
    // Indexed by the account's mode and giving the engine's type number: mode 0 becomes 4
    // (RFC2833), 1 becomes 2 (SIPINFO) and 2 becomes 1 (INBAND), as named in vceGetDTMFTypeName.
    // The range check below keeps the index inside the table.
    static const int engineType[3] = {4, 2, 1};
    if (!tools::stringIsValid(digit) || mode < 0 || mode > 2)
        return false;
    VCECall* c = getCallFromPhoneLine(line);
    // Only the first character is sent; for "12" that is the 1.
    return c && c->doSendDTMF(digit.at(0).unicode(), kDtmfDurationMs, engineType[mode]);
}

int64_t VCELineListenerImpl::getCallDuration(const PhoneLine* line) const {
    VCECall* c = getCallFromPhoneLine(line);
    // -1 means the line has no call, which keeps it apart from a call that has lasted 0.
    return c ? c->getCallDuration() : -1;
}

IVCECallRecord* VCELineListenerImpl::getOldSipCall(const PhoneLine* line) const {
    VCECall* c = getCallFromPhoneLine(line);
    // Null means no call was found, since the lookup only returns calls that have a record.
    return c ? c->record() : nullptr;
}
