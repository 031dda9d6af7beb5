/*
 * Drives one phone call, placed or received, between the application's call interface, the SIP
 * stack and the listener. Most public operations only post a task to the shared timer heap and
 * return; the task checks the call state, then asks the stack to act, and a refusal reaches the
 * listener through RequestFailed. The lock guards the values other threads may read, such as the
 * state, the call description and the mute flags, and is released before the stack, bridge or
 * listener is called. Hold and ringback flags are used without it and belong to the worker's
 * steps.
 */
#include "engine/PjsipCall.h"

#include <strings.h>

#include <cstring>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICallListener.h"
#include "engine/IGlobals.h"
#include "engine/ILineListener.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipLine.h"
#include "engine/PjsipSms.h"
#include "engine/Ringback.h"
#include "engine/SipUtils.h"
#include "engine/StackCallInfo.h"
#include "engine/StatisticsPack.h"
#include "stack/SipTypes.h"
#include "stack/Worker.h"
#include "stack/call/CallControl.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/MediaStream.h"
#include "stack/media/ToneGenerator.h"

using MTObjects::SynchLocker;
using MTObjects::THolder;
namespace call = qp::stack::call;

namespace {

const char* const kCallSender = "PjsipCall";
// The SIP Call-ID is cut to this length wherever it is stored, so anything compared with
// stackCallId has to be cut the same way.
constexpr size_t kCallIdLength = 32;

// Characters a dial string may carry as they are; anything else in the user part is escaped.
bool plainUserChar(unsigned char c) {
    return isalnum(c) || strchr("-_.!~*'()&=+$,;?/#", c) != nullptr;
}

// Escapes byte by byte, so "a b@c" becomes "a%20b%40c" and an "@" in the dialled text can't be
// taken for the start of the domain. The unsigned loop variable matters: a negative char would be
// an invalid argument for isalnum and would print as more than two digits.
std::string escapeUser(const std::string& user) {
    std::string out;
    for (unsigned char c : user) {
        if (plainUserChar(c)) {
            out += static_cast<char>(c);
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

// Number of calls that want the ringback tone now, shared by all calls. The tone starts when it
// goes from 0 to 1 and stops when it goes from 1 to 0, so with two calls ringing out the end of
// one leaves the tone on for the other.
std::atomic<int64_t> PjsipCall::m_sRingbackCnt{0};

// --- creation ----------------------------------------------------------------------------------

PjsipCall::PjsipCall(THolder<PjsipLine> line_, THolder<ICallListener> listener_, bool video_)
    : line(std::move(line_)), listener(std::move(listener_)), video(video_) {}

// The returned object says nothing about success. The INVITE is sent by the posted step, and a
// refusal reaches the caller through the listener's RequestFailed.
THolder<PjsipCall> PjsipCall::placeOutgoing(THolder<PjsipLine> line, THolder<ICallListener> listener,
                                            const std::string& destination, const std::string& subject,
                                            const std::string& replaces, bool video) {
    // Held here before anything is scheduled: placed from another thread, a call that fails at once on the
    // worker would otherwise drop the only reference while `new` still returns it (use after free).
    THolder<PjsipCall> c(new PjsipCall(std::move(line), std::move(listener), video));
    CF()->ApplyAudioDevices();
    VceLog(1, kCallSender, "***************** CREATING OUTGOING CALL TO %s, this = %p", destination.c_str(),
           static_cast<void*>(c.get()));
    // The tag has to exist before the step is scheduled, because place writes it into the request
    // URI.
    c->tag = qp::stack::uniqueLowerString();
    // The lambda carries a bare pointer; the owner given to the scheduler next to it is what ties
    // the task to the call.
    PjsipCall* raw = c.get();
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(
        c, [raw, destination, subject, replaces] { raw->place(destination, subject, replaces); });
    return c;
}

PjsipCall::PjsipCall(THolder<PjsipLine> line_, call::CallId id, const qp::stack::SipMessage& invite)
    : callId(id), line(std::move(line_)), tagInfoPending(true) {
    if (line.isUsable()) {
        listener = line->getCallListener();
    }
    CF()->ApplyAudioDevices();
    tag = qp::stack::uniqueLowerString();
    StackCallInfo ci;
    // The stack's own record is preferred. When it has none for this id, the Call-ID is taken from
    // the INVITE and the call description stays at its defaults.
    const bool known = ci.read(EngineStack::calls(), id);
    stackCallId = (known ? ci->callId : invite.callId).substr(0, kCallIdLength);
    VceLog(1, kCallSender, "***************** CREATING INCOMING CALL SIP CALL_ID = %s, this = %p",
           stackCallId.c_str(), static_cast<void*>(this));
    if (known) {
        SetCallInfoFromStack(*ci, &invite);
    }
}

PjsipCall::~PjsipCall() = default;

void PjsipCall::installIncomingCallFactory() {
    ObjectsStorage::instance().setIncomingCallFactory(
        [](THolder<PjsipLine> line, call::CallId id, const qp::stack::SipMessage& invite) {
            THolder<PjsipCall> c(new PjsipCall(line, id, invite));
            // The state is set before anyone hears of the call, since a listener may answer from
            // within the callback and answerInternal accepts only Incoming. The line's listener
            // gets newCall before the call's listener gets ringing, so the application knows the
            // object by then.
            c->setState(Incoming);
            if (THolder<ILineListener> l = line->getListener(); l.isUsable()) {
                l->newCall(THolder<ILine>(line.get()), THolder<ICall>(c.get()));
            }
            c->notify([&](ICallListener& l) { l.ringing(THolder<ICall>(c.get())); });
            return THolder<IStackCall>(c.get());
        });
}

// Tasks are scheduled and cancelled under this owner value. It is always made from the ICall base,
// so that CancelAll in dropInternal names the same object as the scheduling calls.
PjsipCall::Owner PjsipCall::self() {
    return Owner(static_cast<ICall*>(this));
}

void PjsipCall::remember(call::CallId id, const std::string& sipId) {
    {
        // The inner scope ends the lock before the shared call table is entered, so the two locks
        // are not nested.
        SynchLocker<> l(lock);
        stackCallId = sipId.substr(0, kCallIdLength);
    }
    ObjectsStorage::instance().calls.put(id, THolder<IStackCall>(this));
}

// Video needs both the call's own wish and the global setting. The value is worked out anew for
// each INVITE, so a change to either takes effect with the next reinvite.
call::CallSetting PjsipCall::CreateCallSettings() const {
    call::CallSetting s;
    s.videoCount = video && CF()->isVideoEnabled() ? 1 : 0;
    s.reqKeyframeMethod = 2;
    return s;
}

// Returns an empty string for a destination it refuses, which place turns into a failed request.
// Control characters are refused because a line break would end the header the URI is written
// into. A destination that is already a SIP URI goes out untouched, without the tag; "100" with
// tag "ab" becomes "<sip:100@", the domain, the transport parameter and ";tagqor=ab>".
std::string PjsipCall::CalcUri(const LineCfg& cfg, const std::string& tag, const std::string& destination) {
    if (destination.empty() || HasControlCharacter(destination)) {
        return {};
    }
    if (startsWith(destination, "sip:") || startsWith(destination, "<sip:") ||
        startsWith(destination, "sips:") || startsWith(destination, "<sips:")) {
        return destination;
    }
    const std::string scheme = cfg.sipTransport == 2 ? "<sips:" : "<sip:";
    const std::string transport = GetProtocolUriParam(cfg);
    // Voice mail is addressed through the line's own user name, with the dialled text turned into
    // a URI parameter.
    if (destination == "user=vmail") {
        return scheme + escapeUser(cfg.user) + "@" + cfg.sipDomain + transport + ";user=vmail;tagqor=" + tag +
               ">";
    }
    return scheme + escapeUser(destination) + "@" + cfg.sipDomain + transport + ";tagqor=" + tag + ">";
}

void PjsipCall::place(const std::string& destination, const std::string& subject,
                      const std::string& replaces) {
    // The failure is posted as a task of its own instead of calling the listener from inside
    // place. The call id is reset first, so later steps see that there is no stack call.
    auto fail = [this] {
        callId = qp::stack::kInvalidId;
        ObjectsStorage::instance().timerHeap.ScheduleImmediate(self(),
                                                               [this] { RequestFailed(RequestCall); });
    };
    call::CallControl* cc = EngineStack::calls();
    if (cc == nullptr || !line.isUsable()) {
        fail();
        return;
    }
    call::MsgData msg;
    // A subject with control characters is left out and the call goes on, as it is only
    // decoration. A bad Replaces value fails the call below, because without that header the
    // request would start an unrelated call instead of taking over an existing one.
    if (!subject.empty() && !HasControlCharacter(subject)) {
        msg.headers.push_back({"Subject", subject});
    }
    if (!replaces.empty()) {
        if (HasControlCharacter(replaces)) {
            fail();
            return;
        }
        msg.headers.push_back({"Replaces", replaces});
    }
    const std::string uri =
        line->withConfiguration([&](const LineCfg& c) { return CalcUri(c, tag, destination); });
    VceLog(1, kCallSender, "***************** CREATING OUTGOING CALL SIP URI = %s", uri.c_str());
    if (uri.empty()) {
        fail();
        return;
    }
    // Only an ordinary call needs a registered line; one that replaces an existing call is let
    // through.
    if (replaces.empty() && !line->IsRegistered()) {
        ObjectsStorage::instance().timerHeap.ScheduleImmediate(self(),
                                                               [this] { RequestFailed(RequestCall); });
        return;
    }
    call::CallId id = qp::stack::kInvalidId;
    if (cc->makeCall(line->getAccountId(), uri, CreateCallSettings(), nullptr, msg, &id) != 0) {
        fail();
        return;
    }
    callId = id;
    StackCallInfo ci;
    remember(id, ci.read(cc, id) ? ci->callId : std::string());
    VceLog(1, kCallSender, "***************** CREATING OUTGOING CALL SIP CALL_ID = %s", sipCallId().c_str());
}

// --- the call description ----------------------------------------------------------------------

void PjsipCall::SetCallInfoFromStack(const call::CallInfo& si, const qp::stack::SipMessage* msg) {
    // Starts from the current description, so fields not set here keep their values. In particular
    // autoAnswer is only ever switched on here, and a null msg leaves it alone.
    CallInfo ci = getCallInfo();
    if (line.isUsable()) {
        line->withConfiguration([&](const LineCfg& c) {
            ci.myName = c.displayName;
            ci.myNumber = c.user;
        });
    }
    ci.remoteAudioCount = static_cast<int32_t>(si.remoteAudioCount);
    ci.remoteVideoCount = static_cast<int32_t>(si.remoteVideoCount);
    ci.otherName = ParseNameFromRemoteInfo(si.remoteInfo);
    ci.otherNumber = ParseNumberFromRemoteContact(si.remoteInfo);
    VceLog(1, kCallSender, "contact info from SIP: name = '%s', number='%s'", ci.otherName.c_str(),
           ci.otherNumber.c_str());
    // In the stack's terms the side that received the INVITE is the UAS, so that role marks an
    // inbound call. Only then do the local address fields tell which name and number the caller
    // dialled.
    ci.inbound = si.role == call::CallRole::Uas;
    if (ci.inbound) {
        ci.toName = si.localInfo;
        ci.toNumber = si.localContact;
    }
    if (msg != nullptr) {
        for (const auto& h : msg->headers) {
            if (strcasecmp(h.name.c_str(), "Call-Info") == 0 &&
                h.value.find("answer-after=0") != std::string::npos) {
                ci.autoAnswer = true;
            }
        }
    }
    setCallInfo(std::move(ci));
}

void PjsipCall::setCallInfo(CallInfo ci) {
    VceLog(1, kCallSender,
           "setCallInfo: myName=%s, myNumber=%s, otherName=%s, otherNumber=%s, toName=%s, toNumber=%s, "
           "inbound=%d",
           ci.myName.c_str(), ci.myNumber.c_str(), ci.otherName.c_str(), ci.otherNumber.c_str(),
           ci.toName.c_str(), ci.toNumber.c_str(), ci.inbound ? 1 : 0);
    SynchLocker<> l(lock);
    info = std::move(ci);
}

// --- direct operations -------------------------------------------------------------------------

ICall::CallState PjsipCall::getState() {
    SynchLocker<> l(lock);
    return state;
}
bool PjsipCall::isMicrophoneMuted() {
    SynchLocker<> l(lock);
    return micMuted;
}
bool PjsipCall::isSoundMuted() {
    SynchLocker<> l(lock);
    return soundMuted;
}
bool PjsipCall::IsCancelled() {
    SynchLocker<> l(lock);
    return cancelled;
}
CallInfo PjsipCall::getCallInfo() {
    SynchLocker<> l(lock);
    return info;
}
THolder<ILine> PjsipCall::getLine() {
    return THolder<ILine>(line.get());
}
THolder<ICallListener> PjsipCall::getListener() {
    return listener;
}
std::string PjsipCall::sipCallId() const {
    SynchLocker<> l(lock);
    return stackCallId;
}

void PjsipCall::setState(CallState s) {
    CallState old = getState();
    // Transferred is kept when the end of the call arrives afterwards, so the application can
    // still tell the two outcomes apart.
    if (s == Ended && old == Transferred) {
        return;
    }
    VceLog(1, kCallSender, "***************** SET CALL STATE %d call %d", static_cast<int>(s), callId);
    // These two transitions mean that a hold or a retrieve did not go through, and they put the
    // sound back as it was before the request. It happens before the lock is taken, because
    // muteSoundInternal takes the same lock and calls the bridge.
    if (old == HoldRequested && s == Established) {
        muteSoundInternal(false, false);
    } else if (old == RetrieveRequested && s == Held) {
        muteSoundInternal(true, false);
    }
    SynchLocker<> l(lock);
    state = s;
}

void PjsipCall::RequestFailed(RequestType type, int code, const std::string& reason) {
    if (type == RequestCall) {
        // Only a call that couldn't be placed concerns the transferor. It always gets a final
        // failure code: 486 is passed on with its reason, while 0 becomes 503 without one. The
        // listener below still gets the original code.
        reportToTransferor(code >= 300 ? code : 503, code >= 300 ? reason : std::string());
    }
    // The listener's text buffer holds 127 bytes.
    const std::string text = reason.substr(0, 127);
    notify([&](ICallListener& l) { l.RequestFailed(THolder<ICall>(this), type, code, text.c_str()); });
}

// --- posted operations -------------------------------------------------------------------------

bool PjsipCall::answer(bool video_) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, video_] {
        // Relies on the order of CallState: values after HoldRequested count as too late for an
        // operation. A new state has to be inserted on the proper side of it. The state is tested
        // inside the task because it may change between posting and running.
        if (getState() > HoldRequested) {
            return;
        }
        video = video_;
        if (!answerInternal()) {
            RequestFailed(RequestAnswer);
        }
    });
    return true;
}

bool PjsipCall::drop(int32_t status) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, status] {
        const CallState s = getState();
        // Transferred lies outside the usual range but may still be dropped.
        if (s > HoldRequested && s != Transferred) {
            return;
        }
        dropStatus = status;
        if (!dropInternal()) {
            RequestFailed(RequestDrop);
        }
    });
    return true;
}

bool PjsipCall::hold() {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this] {
        // A request that comes too late is ignored without a report; RequestFailed is for a
        // refusal by holdInternal.
        if (getState() <= HoldRequested && !holdInternal()) {
            RequestFailed(RequestHold);
        }
    });
    return true;
}

bool PjsipCall::retrieve() {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this] {
        if (getState() <= HoldRequested && !retrieveInternal()) {
            RequestFailed(RequestRetrieve);
        }
    });
    return true;
}

void PjsipCall::muteMicrophone(bool mute) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(),
                                                                [this, mute] { muteMicrophoneStep(mute); });
}

void PjsipCall::muteSound(bool mute) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, mute] {
        if (getState() > HoldRequested) {
            return;
        }
        {
            SynchLocker<> l(lock);
            soundMuted = mute;
        }
        // Forced, because the flag has just been set: without force, muteSoundInternal would see
        // soundMuted and return before disconnecting anything.
        muteSoundInternal(mute, true);
    });
}

void PjsipCall::setListener(THolder<ICallListener> l) {
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, l] {
        listener = l;
        // A listener attached after the call has finished would otherwise wait for an event that
        // has already passed, so it is told at once.
        if (IsFinished(getState())) {
            notify([&](ICallListener& x) { x.ended(THolder<ICall>(this)); });
        }
    });
}

// --- internal operations (worker) --------------------------------------------------------------

bool PjsipCall::answerInternal() {
    if (getState() != Incoming || callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return false;
    }
    return EngineStack::calls()->answer(callId, 200) == 0;
}

bool PjsipCall::dropInternal() {
    VceLog(1, kCallSender, "***************** DROP CALL %d, state = %d", callId,
           static_cast<int>(getState()));
    if (callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return false;
    }
    {
        SynchLocker<> l(lock);
        cancelled = true;
    }
    {
        SynchLocker<> l(lock);
        // Set along with the forced mute so that a later unforced unmute, such as the one in
        // setState, can't connect the sound of a call being dropped.
        soundMuted = true;
    }
    muteSoundInternal(true, true);
    StopRingback();
    DeinitCallData();
    // Pending tasks, such as a deferred hold, must not act on a call that is being hung up. If
    // hangup then fails, the cancelled tasks and the mute are not restored.
    ObjectsStorage::instance().timerHeap.CancelAll(self());
    if (int err = EngineStack::calls()->hangup(callId, dropStatus)) {
        VceLog(1, kCallSender, "********** drop failed %d, status %d", err, dropStatus);
        return false;
    }
    return true;
}

// Asks the stack each time instead of keeping the slot. Negative means there is no media to
// connect, and the mute steps then leave the bridge alone.
int PjsipCall::confSlot() const {
    if (callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return -1;
    }
    StackCallInfo ci;
    return ci.read(EngineStack::calls(), callId) ? ci->confSlot : -1;
}

// Without force the user's own mute wins: hold and retrieve may switch the sound only while
// soundMuted is false. With force the bridge is changed whatever the flag says.
void PjsipCall::muteSoundInternal(bool mute, bool force) {
    if (callId == qp::stack::kInvalidId) {
        return;
    }
    if (!force) {
        SynchLocker<> l(lock);
        if (soundMuted) {
            return;
        }
    }
    const int slot = confSlot();
    qp::stack::media::ConferenceBridge* b = EngineStack::bridge();
    if (slot < 0 || b == nullptr) {
        return;
    }
    // Slot 0 is the sound device and the first argument is the source. Call to 0 is what the user
    // hears; 0 to call, in muteMicrophoneStep, is what the other side hears.
    if (mute) {
        b->disconnect(slot, 0);
    } else {
        b->connect(slot, 0);
    }
}

void PjsipCall::muteMicrophoneStep(bool mute) {
    if (IsFinished(getState())) {
        return;
    }
    {
        SynchLocker<> l(lock);
        if (micMuted == mute) {
            return;
        }
        // Recorded before the slot is looked up, so a mute asked for while there is no media yet
        // is remembered although the bridge isn't touched.
        micMuted = mute;
    }
    const int slot = confSlot();
    qp::stack::media::ConferenceBridge* b = EngineStack::bridge();
    if (slot < 0 || b == nullptr) {
        return;
    }
    if (mute) {
        b->disconnect(0, slot);
    } else {
        b->connect(0, slot);
    }
}

bool PjsipCall::holdInternal() {
    const CallState s = getState();
    VceLog(1, kCallSender, "***************** HOLD CALL %d, state = %d", callId, static_cast<int>(s));
    // A hold can't be sent in these states, so the wish is only noted and the sound cut locally.
    // ScheduleImmediateHold turns the note into a real hold later. Returning true keeps the
    // listener from getting a failure.
    if (s == Dialing || s == Incoming || s == Early || s == RemoteHold || s == RetrieveRequested) {
        VceLog(1, kCallSender, "call is dialing or held, set to HoldWhenEstablished");
        holdWhenEstablished = true;
        muteSoundInternal(true, false);
        StopRingback();
        return true;
    }
    holdWhenEstablished = false;
    if (s != Established || EngineStack::calls() == nullptr) {
        return false;
    }
    // The state changes before the stack is asked, and the failure path depends on it: going from
    // HoldRequested back to Established makes setState reconnect the sound.
    setState(HoldRequested);
    muteSoundInternal(true, false);
    if (EngineStack::calls()->setHold(callId) == 0) {
        VceLog(1, kCallSender, "***************** HOLD BEGIN SUCCESS call %d", callId);
        return true;
    }
    VceLog(1, kCallSender, "***************** HOLD CALL %d FAILED, state = %d", callId,
           static_cast<int>(getState()));
    setState(Established);
    return false;
}

bool PjsipCall::retrieveInternal() {
    const CallState s = getState();
    VceLog(1, kCallSender, "***************** RETRIEVE CALL %d, state = %d, holdWhenEstablished = %d", callId,
           static_cast<int>(s), holdWhenEstablished ? 1 : 0);
    // Nothing has been sent for a hold that was only noted, so clearing the flag undoes it without
    // the stack. In Early the ringback that holdInternal stopped is started again.
    if ((s == Dialing || s == Incoming || s == Early || s == RemoteHold) && holdWhenEstablished) {
        VceLog(1, kCallSender, "clear HoldWhenEstablished flag");
        holdWhenEstablished = false;
        muteSoundInternal(false, false);
        if (s == Early) {
            StartRingback();
        }
        return true;
    }
    if (s != Held || EngineStack::calls() == nullptr) {
        return false;
    }
    setState(RetrieveRequested);
    muteSoundInternal(false, false);
    call::CallSetting setting = CreateCallSettings();
    // This flag makes the reinvite take the call off hold; the same settings without it are what
    // Reinvite sends.
    setting.flags |= call::kCallFlagUnhold;
    if (EngineStack::calls()->reinvite(callId, setting) == 0) {
        return true;
    }
    // Coming from RetrieveRequested, this makes setState cut the sound again, which was connected
    // above in advance.
    setState(Held);
    return false;
}

void PjsipCall::ScheduleImmediateHold() {
    if (!holdWhenEstablished) {
        return;
    }
    VceLog(1, kCallSender, "Scheduling immediate hold for call %d", callId);
    // Cleared before posting, so a second call before the task runs doesn't schedule another hold.
    holdWhenEstablished = false;
    ObjectsStorage::instance().timerHeap.ScheduleImmediate(self(), [this] {
        if (getState() > HoldRequested) {
            return;
        }
        VceLog(1, kCallSender, "ImmediateHoldTimerCallback for call %d", callId);
        // holdInternal sends a hold only from Established. Left in RemoteHold, for example, it
        // would merely set holdWhenEstablished again.
        setState(Established);
        hold();
    });
}

void PjsipCall::StartRingback() {
    // The per-call flag lets each call count once in m_sRingbackCnt, however often this is called.
    // Without it a repeated start would leave the count above zero and the tone would go on after
    // the last stop.
    if (ringbackActive) {
        return;
    }
    ringbackActive = true;
    if (m_sRingbackCnt.fetch_add(1) == 0) {
        ::StartRingback();
    }
}

void PjsipCall::StopRingback() {
    // Makes the call harmless when no ringback is active; holdInternal and dropInternal rely on
    // that and don't check first.
    if (!ringbackActive) {
        return;
    }
    ringbackActive = false;
    if (m_sRingbackCnt.fetch_sub(1) == 1) {
        ::StopRingback();
    }
}

void PjsipCall::Reinvite() {
    if (getState() > HoldRequested || EngineStack::calls() == nullptr || callId == qp::stack::kInvalidId) {
        return;
    }
    // A failure is only logged: the call goes on with its present media and state, and the
    // listener isn't told.
    if (EngineStack::calls()->reinvite(callId, CreateCallSettings()) != 0) {
        EngineLogf("Failed to reinvite call %d", callId);
    }
}
