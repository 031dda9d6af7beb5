// The call's requests inside the dialog: divert, blind and attended transfer, DTMF (RFC 2833, INFO, in-band),
// the Record INFO and the call-tag INFO. Posted from any thread, carried out on the worker.
#include <cstdio>
#include <cstring>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ICallListener.h"
#include "engine/ILineListener.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipCall.h"
#include "engine/PjsipLine.h"
#include "engine/SipUtils.h"
#include "stack/SipTypes.h"
#include "stack/Worker.h"
#include "stack/call/CallControl.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/ToneGenerator.h"

using MTObjects::SynchLocker;
using MTObjects::THolder;
namespace call = qp::stack::call;

namespace {

const char* const kCallTransfersSender = "PjsipCall";

}  // namespace

// --- transfer, divert, digits, recording, tag ---------------------------------------------------

void PjsipCall::post(RequestType type, std::function<bool()> fn) {
    // Common path of the requests. The step returns false on failure, which becomes RequestFailed
    // with the request's type. The state is tested when the step runs, not when it is posted: a
    // call that has moved past HoldRequested by then gets neither the request nor a failure
    // report, so the order of the CallState values matters here.
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, type, fn = std::move(fn)] {
        if (getState() <= HoldRequested && !fn()) {
            RequestFailed(type);
        }
    });
}

// True means the request was handed over, not that it worked; a failure comes later through
// RequestFailed. The text is copied first because the caller's pointer need not live until the
// step runs, and null becomes an empty string.
bool PjsipCall::divert(const char* destination) {
    const std::string d = destination ? destination : "";
    post(RequestDivert, [this, d] { return divertInternal(d); });
    return true;
}

bool PjsipCall::transferMute(const char* destination, const char* subject) {
    const std::string d = destination ? destination : "";
    const std::string s = subject ? subject : "";
    post(RequestTransfer, [this, d, s] { return transferMuteInternal(d, s); });
    return true;
}

bool PjsipCall::transferAttendant(THolder<ICall> other) {
    // Capturing the holder by value keeps the other call alive until the step has run.
    post(RequestTransfer, [this, other] { return transferAttendantInternal(other); });
    return true;
}

bool PjsipCall::sendDTMF(int32_t digit, int32_t durationMs, int32_t dtmfType) {
    const char c = static_cast<char>(digit & 0xff);
    // Lower case serves the check alone; the digit goes out as it was given. So 'A' passes as 'a',
    // while 'E' returns false with nothing posted. The cast to unsigned char is needed because
    // tolower is undefined for negative char values.
    const char lower = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!((lower >= '0' && lower <= '9') || lower == '*' || lower == '#' || (lower >= 'a' && lower <= 'd'))) {
        return false;
    }
    post(RequestDTMF, [this, c, durationMs, dtmfType] { return sendDtmfInternal(c, durationMs, dtmfType); });
    return true;
}

bool PjsipCall::record(bool start) {
    post(RecordRequest(start), [this, start] { return recordInternal(start); });
    return true;
}

bool PjsipCall::divertInternal(const std::string& destination) {
    // Only a call still in Incoming can be diverted, since the divert is the final answer to its
    // INVITE.
    if (getState() != Incoming || callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr ||
        !line.isUsable()) {
        return false;
    }
    const std::string uri = CalcUri(line->getConfiguration(), tag, destination);
    if (uri.empty()) {
        return false;
    }
    VceLog(1, kCallTransfersSender, "********** DIVERT CALL %d to %s", callId, uri.c_str());
    call::MsgData msg;
    msg.headers.push_back({"Contact", uri});
    // A 302 with the new target in Contact asks the caller's side to place the call there itself.
    return EngineStack::calls()->answer(callId, 302, {}, msg) == 0;
}

bool PjsipCall::transferMuteInternal(const std::string& destination, const std::string& subject) {
    const CallState s = getState();
    if ((s != Established && s != Held) || EngineStack::calls() == nullptr || !line.isUsable()) {
        return false;
    }
    const std::string uri = CalcUri(line->getConfiguration(), tag, destination);
    if (uri.empty()) {
        return false;
    }
    call::MsgData msg;
    // A line break in the subject would start a new header line, so such a subject is left out and
    // the transfer goes on without it.
    if (!subject.empty() && !HasControlCharacter(subject)) {
        msg.headers.push_back({"Subject", subject});
    }
    return EngineStack::calls()->transfer(callId, uri, msg) == 0;
}

bool PjsipCall::transferAttendantInternal(const THolder<ICall>& other) {
    // The cast gives null both for an empty holder and for an ICall of another class, and either
    // one fails the request.
    auto* o = dynamic_cast<PjsipCall*>(other.get());
    if (o == nullptr || EngineStack::calls() == nullptr) {
        return false;
    }
    VceLog(1, kCallTransfersSender, "***************** TRANSFER ATTENDANT FROM %d to %d", callId, o->callId);
    // The peer is told to replace the other call's dialog, so that call must still be active at
    // this moment, not just when the transfer was asked for.
    if (o->callId == qp::stack::kInvalidId || !EngineStack::calls()->isActive(o->callId)) {
        return false;
    }
    return EngineStack::calls()->transferReplaces(callId, o->callId, call::kXferNoRequireReplaces) == 0;
}

// Picks the way out by type: 4 is RFC 2833, 2 is a SIP INFO, and anything else is an in-band tone.
bool PjsipCall::sendDtmfInternal(char digit, int32_t durationMs, int32_t type) {
    if (callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return false;
    }
    // Digits are what the user dialled (codes, PINs): never logged.
    VceLog(1, kCallTransfersSender, "***************** sendDTMF callId = %d, length = %d, type = %d", callId,
           durationMs, type);
    if (type == 4) {
        VceLog(1, kCallTransfersSender, "sendDTMF: send RFC2833");
        const int st = EngineStack::calls()->dialDtmf(callId, std::string(1, digit));
        if (st == 0) {
            return true;
        }
        // Only a peer without RFC 2833 leads on to the in-band tone; other errors fail the
        // request.
        if (st != qp::stack::media::kERemoteNoRfc2833) {
            return false;
        }
    } else if (type == 2) {
        // The longest body is 30 characters, with a duration of -2147483648, so 80 bytes hold it.
        // Digit 5 for 160 ms gives the lines Signal=5 and Duration=160.
        char body[80];
        snprintf(body, sizeof body, "Signal=%c\r\nDuration=%d", digit, durationMs);
        call::MsgData msg;
        msg.contentType = "application/dtmf-relay";
        msg.body = body;
        VceLog(1, kCallTransfersSender, "sendDTMF: send SIP INFO");
        return EngineStack::calls()->sendRequest(callId, "INFO", msg) == 0;
    }
    return sendInband(digit, durationMs);
}

bool PjsipCall::sendInband(char digit, int32_t durationMs) {
    VceLog(1, kCallTransfersSender, "sendDTMF: send INBAND");
    // The generator is built for the first in-band digit and kept for later ones until
    // DeinitCallData.
    if (!toneGen) {
        toneGen = std::make_shared<qp::stack::media::ToneGenerator>("call_data", 8000, 160, false);
        qp::stack::media::ConferenceBridge* b = EngineStack::bridge();
        const int slot = confSlot();
        // addPort fills toneSlot, so it has to come before connect. A negative slot means the call
        // has no place in the bridge to connect to.
        if (b != nullptr && b->addPort(toneGen, &toneSlot) == 0 && slot >= 0) {
            // Towards the call only: the far end hears the digits, the local user does not.
            b->connect(toneSlot, slot);
        }
    }
    qp::stack::media::DigitDesc d;
    d.digit = digit;
    // A negative value cast to unsigned would become a huge tone length, so it is turned into 0.
    d.onMs = durationMs > 0 ? static_cast<unsigned>(durationMs) : 0;
    return toneGen->playDigits({d}) == 0;
}

// Undoes StartStatistics and sendInband. The port leaves the bridge before the generator is
// released, and the slot goes back to -1, so a second call finds nothing to remove.
void PjsipCall::DeinitCallData() {
    StopStatistics();
    if (toneSlot >= 0) {
        if (qp::stack::media::ConferenceBridge* b = EngineStack::bridge()) {
            b->removePort(toneSlot);
        }
    }
    toneSlot = -1;
    toneGen.reset();
}

bool PjsipCall::recordInternal(bool start) {
    if (callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return false;
    }
    call::MsgData msg;
    msg.headers.push_back({"Record", start ? "on" : "off"});
    VceLog(1, kCallTransfersSender, "record %d: send SIP INFO", start ? 1 : 0);
    return EngineStack::calls()->sendRequest(callId, "INFO", msg) == 0;
}

bool PjsipCall::sendTag() {
    // With nothing pending, or with no call control, this counts as success and sends nothing.
    if (!tagInfoPending || EngineStack::calls() == nullptr) {
        return true;
    }
    call::MsgData msg;
    msg.contentType = "application/component-call-info";
    msg.body = "tagqor=" + tag;
    const bool ok = EngineStack::calls()->sendRequest(callId, "INFO", msg) == 0;
    // A failed send leaves the flag set, so the next sendTag tries again.
    tagInfoPending = !ok;
    return ok;
}

// --- a transfer asked by the peer (incoming REFER) ---------------------------------------------

int PjsipCall::onTransferRequest(const std::string& referTo) {
    VceLog(1, kCallTransfersSender, "***************** REFER in call %d to %s", callId, referTo.c_str());
    call::CallControl* cc = EngineStack::calls();
    ReferTarget target;
    // The return value is the SIP answer to the REFER: 603 declines it, 202 accepts it before the
    // new call has been tried.
    if (IsFinished(getState()) || cc == nullptr || !line.isUsable()) {
        return 603;
    }
    if (!ParseReferTo(referTo, &target)) {
        VceLog(1, kCallTransfersSender, "REFER refused: the target is not a SIP or tel URI");
        return 603;
    }
    // The transfer target needs a call slot of its own while this call is still up.
    if (cc->callCount() >= cc->maxCalls()) {
        VceLog(1, kCallTransfersSender, "REFER refused: no free call slot");
        return 603;
    }
    placeTransferTarget(THolder<PjsipCall>(this), target.destination, target.replaces);
    return 202;
}

// Creates the call to the REFER's target on the same line and links it back to the transferor, so
// that reportToTransferor can pass its progress on.
THolder<PjsipCall> PjsipCall::placeTransferTarget(THolder<PjsipCall> from, const std::string& destination,
                                                  const std::string& replaces) {
    // Taken before from is moved into the new call's transferor below.
    THolder<PjsipLine> l = from->line;
    THolder<PjsipCall> c(new PjsipCall(l, l->getCallListener(), false));
    CF()->ApplyAudioDevices();
    VceLog(1, kCallTransfersSender, "***************** CREATING TRANSFERRED CALL TO %s, this = %p",
           destination.c_str(), static_cast<void*>(c.get()));
    c->tag = qp::stack::uniqueLowerString();
    c->transferor = std::move(from);
    // The listener gets the call with its tag and transferor already set, and before place() runs.
    if (THolder<ILineListener> ll = l->getListener(); ll.isUsable()) {
        ll->newCall(THolder<ILine>(l.get()), THolder<ICall>(c.get()));
    }
    // Placed on the next turn: the transferor has its 202 and first NOTIFY before any outcome.
    PjsipCall* raw = c.get();
    // The lambda holds a bare pointer; the holder passed next to it is what keeps the call
    // referenced.
    ObjectsStorage::instance().timerHeap.ScheduleImmediate(
        c, [raw, destination, replaces] { raw->place(destination, {}, replaces); });
    return c;
}

// Passes the target call's progress to the transferor. A 180 is forwarded and the link stays; a
// 200 or 486 is forwarded after the link is cleared, so no second final result can follow. The
// local holder keeps the transferor alive through the call below.
void PjsipCall::reportToTransferor(int code, const std::string& reason) {
    if (!transferor.isUsable()) {
        return;
    }
    THolder<PjsipCall> t = transferor;
    if (code >= 200) {
        transferor = THolder<PjsipCall>();
    }
    t->TransferTargetProgress(code, reason);
}

void PjsipCall::TransferTargetProgress(int code, const std::string& reason) {
    // Ended meanwhile (the transferor hung up): its stack id may belong to another call by now.
    if (IsFinished(getState()) || callId == qp::stack::kInvalidId || EngineStack::calls() == nullptr) {
        return;
    }
    VceLog(1, kCallTransfersSender, "***************** TRANSFER OF CALL %d: %d %s", callId, code,
           reason.c_str());
    (void)EngineStack::calls()->transferProgress(callId, code, reason);
    // Only a 2xx ends this call. After a final code of 300 or more it stays as it is, and the user
    // can go on talking.
    if (code >= 200 && code < 300) {
        setState(Transferred);
        drop(486);
    }
}
