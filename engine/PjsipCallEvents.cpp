// PjsipCall's side of the stack's call events, on the worker: call state, media state, in-dialog
// transactions, transfer progress and replacement.
#include <strings.h>
#include <cstring>
#include "base/LogLine.h"
#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICallListener.h"
#include "engine/IGlobals.h"
#include "engine/ILineListener.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipCall.h"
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

const char* const kCallEventsSender = "PjsipCall";
const char* const kMediaSender = "PjsuaCallbacks";

}  // namespace

// Maps a final status to the end state shown for an unanswered call. Codes without a case of their
// own end as Failed, so 503 gives Failed while 501 counts as NotAcceptable.
ICall::CallState PjsipCall::EndStateForStatus(int status) {
    switch (status) {
        case 404:
        case 410:
        case 604:
            return NotFound;
        case 486:
        case 600:
            return Busy;
        case 408:
            return Timeout;
        case 403:
        case 603:
            return Rejected;
        case 415:
            return UnsupportedMedia;
        case 480:
        case 481:
            return Unavailable;
        case 416:
        case 420:
        case 421:
        case 488:
        case 501:
        case 606:
            return NotAcceptable;
        case 487:
            return Cancelled;
        default:
            return Failed;
    }
}

// Acts on three invite states and ignores the rest. Early and Confirmed move the call forward, and
// Disconnected picks between a failed request and a normal end. Hold and retrieve are not decided
// here but in onCallMediaState and onCallTsxState.
void PjsipCall::onCallState(const call::CallInfo& si, const call::CallEvent& e) {
    switch (si.state) {
        case call::InviteState::Early: {
            const int code = e.statusCode();
            // The local ringback tone is for an outgoing call whose peer sends no audio of its own
            // yet. A 180 without SDP starts it; a 183 with SDP does not, and 100 is excluded
            // because it only says that the request is being processed. onCallMediaState or the
            // disconnection stops the tone.
            if (e.isResponse() && code > 100 && code < 200 && si.role == call::CallRole::Uac && !e.hasSdp() &&
                si.mediaStatus == call::CallMediaStatus::None) {
                StartRingback();
            }
            SetCallInfoFromStack(si, nullptr);
            if (code > 100 && code < 200) {
                reportToTransferor(code, si.lastStatusText);
            }
            setState(Early);
            notify([&](ICallListener& l) { l.dialing(THolder<ICall>(this)); });
            break;
        }
        case call::InviteState::Confirmed:
            // Without a stack call id there is no dialog to act on, so neither the tag nor the
            // transfer outcome goes out.
            if (callId == qp::stack::kInvalidId) {
                break;
            }
            sendTag();
            reportToTransferor(200, "OK");
            // A hold requested before the answer takes precedence: the call goes straight to the
            // hold, and the listener gets no established event at this point.
            if (holdWhenEstablished) {
                ScheduleImmediateHold();
            } else if (si.mediaStatus == call::CallMediaStatus::Active) {
                setState(Established);
                notify([&](ICallListener& l) { l.established(THolder<ICall>(this)); });
                // Only the side that was called asks for chat support here, so two such engines do
                // not both ask when a call is answered.
                if (si.role == call::CallRole::Uas) {
                    sendChatControlSms(chatcontrol::kSupportRequest);
                }
            }
            break;
        case call::InviteState::Disconnected: {
            StopRingback();
            DeinitCallData();
            const CallState s = getState();
            // An outgoing attempt counts as failed only if it had not got past Early, the user did
            // not cancel it and the final status is no success. For example, 486 in Early gives
            // Busy and RequestFailed with 486, whereas the 487 of a cancelled call takes the other
            // branch and is reported as ended.
            if ((s == Dialing || s == Early) && !IsCancelled() && !IsSuccessCode(si.lastStatus)) {
                setState(EndStateForStatus(si.lastStatus));
                RequestFailed(RequestCall, si.lastStatus, si.lastStatusText);
            } else {
                // This matters for a transfer target that ended without being answered. Once
                // Confirmed has reported 200, the link to the transferor is already over.
                reportToTransferor(487, "Request Terminated");
                setState(Ended);
                notify([&](ICallListener& l) { l.ended(THolder<ICall>(this)); });
            }
            break;
        }
        default:
            break;
    }
}

// Runs after each media change: first it wires the audio lines to the bridge, then it refreshes
// the peer's identity, and last it moves the hold state machine by the call's overall media
// status. A successful hold or retrieve is recognised here, while onCallTsxState handles their
// failures.
void PjsipCall::onCallMediaState(const call::CallInfo& si) {
    for (const auto& m : si.media) {
        if (m.type != call::CallMediaType::Audio) {
            continue;
        }
        // Any audio line ends the local ringback, whatever its status, so the tone does not sound
        // over the call's real audio.
        StopRingback();
        if (m.status == call::CallMediaStatus::Active) {
            StartStatistics();
        }
        // A line held by the peer stays connected, so audio the peer sends during the hold, such
        // as music, can still be heard. A negative slot means the line has no port on the bridge
        // to connect.
        if ((m.status == call::CallMediaStatus::Active || m.status == call::CallMediaStatus::RemoteHold) &&
            m.confSlot >= 0) {
            if (qp::stack::media::ConferenceBridge* b = EngineStack::bridge()) {
                // Slot 0 is the local sound device. The mute flags are checked for each direction
                // because this code runs again on later media changes, and connecting regardless
                // would undo a mute the user has set.
                if (!isSoundMuted()) {
                    b->connect(m.confSlot, 0);
                }
                if (!isMicrophoneMuted()) {
                    b->connect(0, m.confSlot);
                }
                // The gain is set on this call's own slot, so other calls keep theirs. Without
                // globals it falls back to 1.0, which leaves the level unchanged.
                THolder<IGlobals> g = CF()->getGlobals();
                const float gain = g.isUsable() ? g->getMicGain() : 1.0f;
                VceLog(1, kMediaSender, "setting micGain to %g", static_cast<double>(gain));
                b->adjustTxLevel(m.confSlot, gain);
            }
        }
    }
    const std::string name = ParseNameFromRemoteInfo(si.remoteInfo);
    const std::string number = ParseNumberFromRemoteContact(si.remoteInfo);
    VceLog(1, kMediaSender, "on_call_media_state: newOtherDisplayName=%s, newOtherSIPIDNumber=%s",
           name.c_str(), number.c_str());
    bool identityChanged = false;
    {
        // The lock covers just the comparison, because other threads read info too. It is released
        // before the update and before the listener is called, so no listener code runs under it.
        SynchLocker<> l(lock);
        identityChanged = name != info.otherName || number != info.otherNumber;
    }
    if (identityChanged) {
        CallInfo ci = getCallInfo();
        ci.otherName = name;
        ci.otherNumber = number;
        setCallInfo(std::move(ci));
        notify([&](ICallListener& l) { l.RemoteAttachedDataChanged(THolder<ICall>(this)); });
    }
    const CallState s = getState();
    switch (si.mediaStatus) {
        // The listener events are easily mixed up: held means that the peer put this call on hold,
        // while hold below confirms a hold requested on this side.
        case call::CallMediaStatus::RemoteHold:
            setState(RemoteHold);
            notify([&](ICallListener& l) { l.held(THolder<ICall>(this)); });
            break;
        case call::CallMediaStatus::LocalHold:
            // Only a requested hold is confirmed to the listener. A repeated LocalHold while
            // already Held changes nothing, and in other states it is just logged.
            if (s == HoldRequested) {
                setState(Held);
                notify([&](ICallListener& l) { l.hold(THolder<ICall>(this)); });
            } else if (s != Held) {
                VceLog(1, kMediaSender,
                       "Error: media status local hold but hold not requested, call state %d",
                       static_cast<int>(s));
            }
            break;
        case call::CallMediaStatus::Active:
            if (s == RemoteHold || s == RetrieveRequested) {
                // With a hold still pending, the state stays RemoteHold or RetrieveRequested and
                // no established event is sent. onCallTsxState looks for exactly these states to
                // start the hold once the INVITE transaction has finished.
                if (!holdWhenEstablished) {
                    setState(Established);
                    notify([&](ICallListener& l) { l.established(THolder<ICall>(this)); });
                    // A changed identity together with a re-INVITE from the peer can mean that
                    // another party is now at the far end, so chat support is asked for again.
                    if (identityChanged && si.inviteTsxRole == call::CallRole::Uas) {
                        sendChatControlSms(chatcontrol::kSupportRequest);
                    }
                }
            } else if (si.state == call::InviteState::Confirmed) {
                VceLog(
                    1, kMediaSender,
                    "Warning: media status active while not on remote hold and retrieve not requested, call "
                    "state = %s, probably pickup of external call",
                    si.stateText.c_str());
            }
            break;
        default:
            break;
    }
}

// Results of our own MESSAGE requests go to the message queue. For INVITE it handles what media
// events cannot show: a refused hold or retrieve, and the moment when a pending hold may start.
void PjsipCall::onCallTsxState(const call::TsxEvent& e) {
    if (e.method == "MESSAGE" && e.role == call::TsxRole::Client) {
        messageResult(e);
        return;
    }
    if (e.method == "INVITE") {
        const CallState s = getState();
        if (e.role == call::TsxRole::Server) {
            // A dialog allows one INVITE transaction at a time, so a pending hold waits until the
            // peer's re-INVITE is over before sending its own.
            if ((e.state == call::TsxState::Terminated || e.state == call::TsxState::Destroyed) &&
                IsSuccessCode(e.statusCode) && s == RemoteHold && holdWhenEstablished) {
                ScheduleImmediateHold();
            }
        } else if (e.state >= call::TsxState::Completed) {
            // On success onCallMediaState should already have moved the state to Held, so nothing
            // is left to do but log a mismatch. On failure the call returns to Established; a
            // further event of the same transaction then no longer finds HoldRequested and does
            // not report the failure twice.
            if (e.isHoldRequest) {
                if (IsSuccessCode(e.statusCode)) {
                    if (s == HoldRequested) {
                        VceLog(1, kCallEventsSender,
                               "Error: hold transaction successful but state is still HOLDREQUESTED");
                        return;
                    }
                } else if (s == HoldRequested) {
                    setState(Established);
                    RequestFailed(RequestHold, e.statusCode, e.reason);
                } else {
                    VceLog(1, kCallEventsSender,
                           "Error: received hold transaction callback, but state is invalid");
                    return;
                }
            } else if (s == RetrieveRequested) {
                if (!IsSuccessCode(e.statusCode)) {
                    setState(Held);
                    RequestFailed(RequestRetrieve, e.statusCode, e.reason);
                } else if (holdWhenEstablished) {
                    ScheduleImmediateHold();
                } else {
                    VceLog(1, kCallEventsSender,
                           "Error: retrieve transaction successful but state is still RETRIEVEREQUESTED");
                    return;
                }
            }
        }
    }
    VceLog(1, kCallEventsSender, "************ ON_CALL_TSX_STATE ************* eventType = TSX_STATE");
    VceLog(1, kCallEventsSender, "TSX: %s code %d %s", e.method.c_str(), e.statusCode,
           qp::logline::oneLine(e.reason, qp::logline::kQuoteBytes).c_str());
}

// Progress reports are ignored. A failed transfer leaves this call and its state as they are, so
// the user can go on talking.
void PjsipCall::onTransferStatus(int code, const std::string& reason, bool final) {
    if (!final) {
        return;
    }
    if (!IsSuccessCode(code)) {
        RequestFailed(RequestTransfer, code, reason);
        return;
    }
    // The state is set before the drop so that the disconnection does not find Dialing or Early
    // and is not taken for a failed call.
    setState(Transferred);
    drop(486);
}

// Moves this object to another stack call while the application keeps the same ICall. The old id's
// timers and registry entry must go before callId is overwritten, because the entry is found by
// that id.
void PjsipCall::onReplaced(call::CallId newCall) {
    if (callId != qp::stack::kInvalidId) {
        ObjectsStorage::instance().timerHeap.CancelAll(self());
        ObjectsStorage::instance().calls.erase(callId);
    }
    callId = newCall;
    StackCallInfo ci;
    const bool known = ci.read(EngineStack::calls(), newCall);
    VceLog(1, kCallEventsSender, "***************** PjsipCall::OnReplaced old sip call_id = %s",
           sipCallId().c_str());
    // The new id is taken over even if its details cannot be read; the SIP Call-ID is then empty
    // and the call info stays as it was. The old Call-ID is logged above, before this replaces it.
    remember(newCall, known ? ci->callId : std::string());
    if (known) {
        SetCallInfoFromStack(*ci, nullptr);
    }
    VceLog(1, kCallEventsSender, "***************** PjsipCall::OnReplaced new sip call_id = %s",
           sipCallId().c_str());
    VceLog(5, kCallEventsSender, "PjsipCall::OnReplaced cancel sms timer and clear queue (queue size = %d)",
           static_cast<int>(messageQueue.size()));
    messageQueue.clear();
    // CancelAll has removed any waiting send, so the flag must be cleared with it. If it stayed
    // set, scheduleSendNextSms would take a send for scheduled and later messages would never
    // leave the queue.
    messageSendScheduled = false;
    messageAttempts = 0;
}
