/*
 * Passes member events up to one listener and call operations down to the members. Events go
 * through select() or isActive() to forward(), which puts the set in the member's place. Drop,
 * mute and volume calls are posted to the worker and reach all usable members, while calls such as
 * hold() and sendDTMF() run on the calling thread against active() alone. The choice is kept
 * twice: candidate for the worker, activeCall under the lock for other threads. A set is finished
 * when members is cleared.
 */
#include "engine/CallSet.h"

#include "engine/ILine.h"
#include "engine/ObjectsStorage.h"

using MTObjects::SynchLocker;
using MTObjects::THolder;

THolder<CallSet> CallSet::create(const std::vector<THolder<ICall>>& calls, THolder<ICallListener> listener) {
    THolder<CallSet> set(new CallSet(calls, std::move(listener)));
    set->start();
    return set;
}

CallSet::CallSet(const std::vector<THolder<ICall>>& calls, THolder<ICallListener> l)
    : listener(std::move(l)) {
    for (const auto& c : calls) {
        members.push_back({c, false});
    }
}

void CallSet::start() {
    for (const auto& m : members) {
        if (m.call.isUsable()) {
            m.call->setListener(THolder<ICallListener>(this));
        }
    }
    // An empty set has no member to report for it, so it fails by itself with code 0 and a null
    // reason. The listener is read when the task runs, so it is the one set at that moment.
    if (members.empty()) {
        ObjectsStorage::instance().timerHeap.ScheduleImmediate(self(), [this] {
            if (THolder<ICallListener> x = listener; x.isUsable()) {
                x->RequestFailed(me(), RequestCall, 0, nullptr);
            }
        });
    }
}

CallSet::Owner CallSet::self() {
    return Owner(static_cast<ICall*>(this));
}

THolder<ICall> CallSet::active() {
    THolder<ICall> a;
    {
        SynchLocker<> l(lock);
        a = activeCall;
    }
    return a.isUsable() ? a : THolder<ICall>();
}

void CallSet::setActiveCall(THolder<ICall> call) {
    candidate = call;
    SynchLocker<> l(lock);
    activeCall = call;
}

bool CallSet::isActive(const THolder<ICall>& call) const {
    // Identity of the object decides, not its state. A candidate that is no longer usable matches
    // nothing, which lets select() choose again.
    return candidate.isUsable() && candidate.get() == call.get();
}

bool CallSet::select(const THolder<ICall>& call) {
    // With A and B, A's dialing event makes A active and returns true; B's later ringing finds the
    // place taken and returns false.
    if (!candidate.isUsable()) {
        setActiveCall(call);
    }
    return isActive(call);
}

void CallSet::detach(const THolder<ICall>& call) {
    if (call.isUsable()) {
        call->setListener(THolder<ICallListener>());
    }
}

void CallSet::detachAndDrop(const THolder<ICall>& call) {
    if (call.isUsable()) {
        // The listener goes first, so that whatever drop() causes in the member is no longer
        // reported to this set.
        call->setListener(THolder<ICallListener>());
        call->drop(486);
    }
}

void CallSet::DropInactiveCalls() {
    // Without a candidate isActive() is false for every member, and the loop would drop them all.
    if (!candidate.isUsable()) {
        return;
    }
    for (const auto& m : members) {
        if (!isActive(m.call)) {
            detachAndDrop(m.call);
        }
    }
}

template <class F>
void CallSet::forward(const THolder<ICall>& call, F f) {
    if (!isActive(call)) {
        return;
    }
    // The local holder keeps the listener alive while f runs, even if f replaces the set's
    // listener.
    if (THolder<ICallListener> x = listener; x.isUsable()) {
        f(*x);
    }
}

// --- ICall ---------------------------------------------------------------------------------------

bool CallSet::drop(int32_t status) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, status] {
        {
            // Set before the members are dropped, so a callback they cause already sees
            // IsCancelled() as true. The inner scope releases the lock before the members are
            // called.
            SynchLocker<> l(lock);
            cancelled = true;
        }
        for (const auto& m : members) {
            if (m.call.isUsable()) {
                m.call->drop(status);
            }
        }
    });
    return true;
}

void CallSet::muteMicrophone(bool mute) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, mute] {
        // All usable members are muted, not just the active one, so whichever is chosen later
        // already has the setting. The flag changes last, so isMicrophoneMuted() on another thread
        // may still give the old value right after this returns.
        for (const auto& m : members) {
            if (m.call.isUsable()) {
                m.call->muteMicrophone(mute);
            }
        }
        SynchLocker<> l(lock);
        micMuted = mute;
    });
}

void CallSet::muteSound(bool mute) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, mute] {
        for (const auto& m : members) {
            if (m.call.isUsable()) {
                m.call->muteSound(mute);
            }
        }
        SynchLocker<> l(lock);
        soundMuted = mute;
    });
}

void CallSet::setCaptureVolume(int32_t volume) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, volume] {
        for (const auto& m : members) {
            if (m.call.isUsable()) {
                m.call->setCaptureVolume(volume);
            }
        }
    });
}

void CallSet::setPlayVolume(int32_t volume) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, volume] {
        for (const auto& m : members) {
            if (m.call.isUsable()) {
                m.call->setPlayVolume(volume);
            }
        }
    });
}

void CallSet::setListener(THolder<ICallListener> l) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, l] { listener = l; });
}

THolder<ICallListener> CallSet::getListener() {
    return listener;
}

bool CallSet::isMicrophoneMuted() {
    SynchLocker<> l(lock);
    return micMuted;
}
bool CallSet::isSoundMuted() {
    SynchLocker<> l(lock);
    return soundMuted;
}
bool CallSet::IsCancelled() {
    SynchLocker<> l(lock);
    return cancelled;
}

ICall::CallState CallSet::getState() {
    // The active member's own state comes first. The stored one, initially Dialing, answers before
    // a member is chosen and again after ended() has saved the final state and cleared the choice.
    if (THolder<ICall> a = active(); a.isUsable()) {
        return a->getState();
    }
    SynchLocker<> l(lock);
    return state;
}

void CallSet::setState(CallState s) {
    SynchLocker<> l(lock);
    state = s;
}

CallInfo CallSet::getCallInfo() {
    THolder<ICall> a = active();
    return a.isUsable() ? a->getCallInfo() : CallInfo{};
}

THolder<ILine> CallSet::getLine() {
    return members.empty() || !members.front().call.isUsable() ? THolder<ILine>()
                                                               : members.front().call->getLine();
}

// Without arguments this is the operation sent to the active member; hold(call) below is a
// member's event. False also stands for having no active member.
bool CallSet::hold() {
    return onActive([&](ICall& a) { return a.hold(); }, false);
}
bool CallSet::retrieve() {
    return onActive([&](ICall& a) { return a.retrieve(); }, false);
}
bool CallSet::record(bool start) {
    return onActive([&](ICall& a) { return a.record(start); }, false);
}
bool CallSet::transferBlind(const char* d) {
    // Capturing by reference is enough because onActive() runs the lambda before it returns;
    // nothing is posted.
    return onActive([&](ICall& a) { return a.transferBlind(d); }, false);
}
bool CallSet::transferMute(const char* d, const char* s) {
    return onActive([&](ICall& a) { return a.transferMute(d, s); }, false);
}
bool CallSet::transferAttendant(THolder<ICall> other) {
    return onActive([&](ICall& a) { return a.transferAttendant(other); }, false);
}
bool CallSet::sendDTMF(int32_t digit, int32_t durationMs, int32_t type) {
    return onActive([&](ICall& a) { return a.sendDTMF(digit, durationMs, type); }, false);
}
bool CallSet::sendSMS(THolder<ISMS> sms) {
    return onActive([&](ICall& a) { return a.sendSMS(sms); }, false);
}
bool CallSet::setVideoQualityParam(int32_t w, int32_t h, bool adaptive) {
    return onActive([&](ICall& a) { return a.setVideoQualityParam(w, h, adaptive); }, false);
}
void* CallSet::GetVideoRendererWindow() {
    // The cast fixes R as void*; a bare nullptr would make it std::nullptr_t, to which the
    // lambda's pointer cannot convert.
    return onActive([&](ICall& a) { return a.GetVideoRendererWindow(); }, static_cast<void*>(nullptr));
}
std::string CallSet::GetVideoCaptureDevice() {
    return onActive([&](ICall& a) { return a.GetVideoCaptureDevice(); }, std::string());
}
VideoStreamStat CallSet::getVideoStreamStat() {
    return onActive([&](ICall& a) { return a.getVideoStreamStat(); }, VideoStreamStat{});
}
std::vector<ICall::StreamStatistics> CallSet::GetStreamStatistics() {
    return onActive([&](ICall& a) { return a.GetStreamStatistics(); }, std::vector<StreamStatistics>{});
}

std::string CallSet::getTagQor() const {
    THolder<ICall> a;
    {
        // Repeats active() by hand because that method is not const.
        SynchLocker<> l(lock);
        a = activeCall;
    }
    // Copied while held: the worker may end the set meanwhile, and this holder be the member's last.
    return a.isUsable() ? a->getTagQor() : std::string();
}

void CallSet::StartVideoTransmission() {
    if (THolder<ICall> a = active(); a.isUsable()) {
        a->StartVideoTransmission();
    }
}
void CallSet::StopVideoTransmission() {
    if (THolder<ICall> a = active(); a.isUsable()) {
        a->StopVideoTransmission();
    }
}
void CallSet::SelectCaptureDevice(const char* device) {
    if (THolder<ICall> a = active(); a.isUsable()) {
        a->SelectCaptureDevice(device);
    }
}
void CallSet::ApplyVideoParams() {
    if (THolder<ICall> a = active(); a.isUsable()) {
        a->ApplyVideoParams();
    }
}
void CallSet::allowSipChat() {
    if (THolder<ICall> a = active(); a.isUsable()) {
        a->allowSipChat();
    }
}

// --- members' events -----------------------------------------------------------------------------

void CallSet::dialing(THolder<ICall> call) {
    // Losing here just silences the member. Its entry stays in members, so drop() and
    // DropInactiveCalls() can still end it.
    if (select(call)) {
        forward(call, [&](ICallListener& l) { l.dialing(me()); });
    } else {
        detach(call);  // keeps running until the set ends or is dropped
    }
}

void CallSet::ringing(THolder<ICall> call) {
    if (select(call)) {
        forward(call, [&](ICallListener& l) { l.ringing(me()); });
    } else {
        detachAndDrop(call);
    }
}

void CallSet::established(THolder<ICall> call) {
    // The others are dropped at once just when the choice is made here. If dialing or ringing
    // already made it, they stay until a later event of theirs or the end of the set deals with
    // them.
    if (!candidate.isUsable()) {
        setActiveCall(call);
        DropInactiveCalls();
    }
    if (isActive(call)) {
        forward(call, [&](ICallListener& l) { l.established(me()); });
    } else {
        detachAndDrop(call);
    }
}

void CallSet::hold(THolder<ICall> call) {
    // Unlike dialing and ringing, this event cannot make a call active, so a call that was not
    // chosen before is dropped.
    if (isActive(call)) {
        forward(call, [&](ICallListener& l) { l.hold(me()); });
    } else {
        detachAndDrop(call);
    }
}

void CallSet::held(THolder<ICall> call) {
    if (isActive(call)) {
        forward(call, [&](ICallListener& l) { l.held(me()); });
    } else {
        detachAndDrop(call);
    }
}

bool CallSet::start_early_media(THolder<ICall> call) {
    if (!isActive(call)) {
        if (call.isUsable()) {
            call->drop(486);
        }
        return false;
    }
    // Not sent through forward(), which returns nothing: the listener's answer has to go back to
    // the member. Without a listener it is false.
    THolder<ICallListener> x = listener;
    return x.isUsable() ? x->start_early_media(me()) : false;
}

void CallSet::ended(THolder<ICall> call) {
    if (!isActive(call)) {
        return;
    }
    // The order matters: the state is saved for getState() to use once there is no active call,
    // the event is forwarded while isActive() still holds, and DropInactiveCalls() needs both the
    // candidate and the list. Clearing them comes last and releases the set's holders on its
    // members.
    setState(call->getState());
    forward(call, [&](ICallListener& l) { l.ended(me()); });
    DropInactiveCalls();
    members.clear();
    setActiveCall(THolder<ICall>());
}

void CallSet::RequestFailed(THolder<ICall> call, ICall::RequestType type, int32_t code, const char* reason) {
    if (isActive(call)) {
        forward(call, [&](ICallListener& l) { l.RequestFailed(me(), type, code, reason); });
        return;
    }
    if (type != RequestCall) {
        return;
    }
    // False for an empty list, so a failure arriving after the list was cleared is not reported
    // again. With three members, the failures of A and B leave all false; C's makes it true, and
    // the listener gets C's code and reason.
    bool all = !members.empty();
    for (auto& m : members) {
        if (m.call.get() == call.get()) {
            m.failed = true;
        }
        all = all && m.failed;
    }
    if (all) {
        if (THolder<ICallListener> x = listener; x.isUsable()) {
            x->RequestFailed(me(), RequestCall, code, reason);
        }
        // The members hold the set as their listener: let go of each other.
        for (const auto& m : members) {
            detach(m.call);
        }
        members.clear();
    }
}

// From here on the events share one pattern: forward() discards those of inactive members, and the
// lambda runs before the method returns, so its reference captures stay valid.
void CallSet::captureLevel(THolder<ICall> c, int32_t level) {
    forward(c, [&](ICallListener& l) { l.captureLevel(me(), level); });
}
void CallSet::soundLevel(THolder<ICall> c, int32_t level) {
    forward(c, [&](ICallListener& l) { l.soundLevel(me(), level); });
}
void CallSet::DTMFArrived(THolder<ICall> c, ICall::DTMFType type, int32_t digit, int32_t duration) {
    forward(c, [&](ICallListener& l) { l.DTMFArrived(me(), type, digit, duration); });
}
void CallSet::RemoteAttachedDataChanged(THolder<ICall> c) {
    forward(c, [&](ICallListener& l) { l.RemoteAttachedDataChanged(me()); });
}
void CallSet::message_arrived(THolder<ICall> c, THolder<ISMS> sms) {
    forward(c, [&](ICallListener& l) { l.message_arrived(me(), sms); });
}
void CallSet::message_failed(THolder<ICall> c, THolder<ISMS> sms, int32_t status) {
    forward(c, [&](ICallListener& l) { l.message_failed(me(), sms, status); });
}
void CallSet::message_delivered(THolder<ICall> c, THolder<ISMS> sms, int32_t status) {
    forward(c, [&](ICallListener& l) { l.message_delivered(me(), sms, status); });
}
void CallSet::videoInWndCreated(THolder<ICall> c, const VideoDeviceDesc& d) {
    forward(c, [&](ICallListener& l) { l.videoInWndCreated(me(), d); });
}
void CallSet::videoInWndDestroyed(THolder<ICall> c, const VideoDeviceDesc& d) {
    forward(c, [&](ICallListener& l) { l.videoInWndDestroyed(me(), d); });
}
void CallSet::videoInWndSizeChanged(THolder<ICall> c, const VideoDeviceDesc& d) {
    forward(c, [&](ICallListener& l) { l.videoInWndSizeChanged(me(), d); });
}
void CallSet::videoInStarted(THolder<ICall> c, const VideoDeviceDesc& d) {
    forward(c, [&](ICallListener& l) { l.videoInStarted(me(), d); });
}
void CallSet::videoOutStarted(THolder<ICall> c, const VideoDeviceDesc& d, const char* device) {
    forward(c, [&](ICallListener& l) { l.videoOutStarted(me(), d, device); });
}
void CallSet::videoOutStopped(THolder<ICall> c) {
    forward(c, [&](ICallListener& l) { l.videoOutStopped(me()); });
}
void CallSet::sipChatSupported(THolder<ICall> c, const char* info) {
    forward(c, [&](ICallListener& l) { l.sipChatSupported(me(), info); });
}
