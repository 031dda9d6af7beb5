// The seam between the stack callbacks and a SIP call object. The callbacks find the call by the
// stack's call id (ObjectsStorage) and hand it every call event; the call (built with the calls) turns
// them into call states and listener events. Every operation runs on the stack's worker thread.
#pragma once

#include <functional>
#include <string>

#include "base/MTObjects.h"
#include "engine/EngineFwd.h"
#include "stack/SipTypes.h"
#include "stack/call/CallTypes.h"

class IStackCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    // The SIP Call-ID the call recorded when it got its stack call id (the registry compares it, so a
    // reused stack id never reaches an old call).
    virtual std::string sipCallId() const = 0;
    // The ICall the application holds (for listeners and messages).
    virtual MTObjects::THolder<ICall> asCall() = 0;

    virtual void onCallState(const qp::stack::call::CallInfo& info, const qp::stack::call::CallEvent& e) = 0;
    virtual void onCallMediaState(const qp::stack::call::CallInfo& info) = 0;
    virtual void onCallTsxState(const qp::stack::call::TsxEvent& e) = 0;
    // A final or intermediate report of our REFER.
    virtual void onTransferStatus(int code, const std::string& reason, bool final) = 0;
    // An INVITE with Replaces took this call over; `newCall` is the stack id of the call that carries on.
    virtual void onReplaced(qp::stack::call::CallId newCall) = 0;
    // A MESSAGE received in the call's dialog ("text/plain" or "x-chat/control").
    virtual void onPager(const qp::stack::PagerInfo& info) = 0;
    virtual void onDtmfDigit(char /*digit*/) {}
    // A REFER arrived in the call: 202 when the call carries it out (placing the new call), else the final
    // code to refuse it with.
    virtual int onTransferRequest(const std::string& /*referTo*/) { return 603; }
};

// Makes the engine's call object for an incoming INVITE that a valid line accepts (after its 180). An
// empty holder refuses the call. Installed by the calls' code; until then incoming calls are refused.
class PjsipLine;
using IncomingCallFactory = std::function<MTObjects::THolder<IStackCall>(
    MTObjects::THolder<PjsipLine> line, qp::stack::call::CallId id, const qp::stack::SipMessage& invite)>;
