// The registry of SIP lines by stack account id and of SIP calls by stack call id, plus the engine's
// timer heap. The stack callbacks find their objects here. Entries are strong references: a line or call
// stays alive until it leaves its map. One process-wide instance (ObjectsStorage::instance()).
//
// Threads: the maps lock themselves; the lookups take the stack lock for their reads of stack tables, so
// they may run on any thread (normally the worker).
#pragma once

#include <functional>

#include "base/MTObjects.h"
#include "engine/IStackCall.h"
#include "engine/TimerHeap.h"

class PjsipLine;

class ObjectsStorage {
public:
    static ObjectsStorage& instance();

    using LineMap = MTObjects::SafeMap<int, MTObjects::THolder<PjsipLine>>;
    using CallMap = MTObjects::SafeMap<int, MTObjects::THolder<IStackCall>>;

    LineMap lines;
    CallMap calls;
    TimerHeap timerHeap;

    // The line registered for the account, when valid and the account's Contact still carries the line's
    // rinstance (compared without regard to case).
    MTObjects::THolder<PjsipLine> GetLine(int accountId);
    // The line of the call's account, when the rinstance of the call dialog's local Contact equals the
    // line's.
    MTObjects::THolder<PjsipLine> GetLineByCallId(int callId);
    // The call registered under the id, when valid and its recorded Call-ID still matches the stack's
    // (first 32 characters): a reused id never reaches an old call.
    MTObjects::THolder<IStackCall> GetCall(int callId, const qp::stack::call::CallInfo* info = nullptr);

    // Installed by the calls' code; see IStackCall.h.
    void setIncomingCallFactory(IncomingCallFactory factory);
    IncomingCallFactory incomingCallFactory() const;

private:
    mutable MTObjects::CriticalSection m_cs;
    IncomingCallFactory m_incoming;
};

// The rinstance value of a Contact text or URI ("" when there is none).
std::string RinstanceOf(const std::string& contact);
