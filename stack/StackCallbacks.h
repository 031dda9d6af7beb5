// The table of events the stack reports to the engine. Every entry has an empty default, so the
// engine overrides what it handles and later additions (the call events) break nothing.
// All of them run on the worker thread.
#pragma once

#include "stack/SipTypes.h"

namespace qp::stack {

class StackCallbacks {
public:
    virtual ~StackCallbacks() = default;

    // A registration or unregistration of the account ended (each REGISTER final answer, each
    // failure to send, each refresh).
    virtual void onRegState(AccountId, const RegState&) {}
    // A MESSAGE arrived (out of dialog: callId is kInvalidId). It was answered 200 already.
    virtual void onPager(const PagerInfo&) {}
    // Each NOTIFY of the account's "message-summary" subscription, with its body.
    virtual void onMwiInfo(AccountId, const SipMessage& /*notify*/) {}
    // A TLS connection's certificate check (and connection changes where libre reports them).
    virtual void onTransportState(TransportId, TransportState, const TlsInfo&) {}
};

}  // namespace qp::stack
