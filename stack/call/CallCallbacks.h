// The call half of the stack's callback table. Every entry has an empty default (the defaults are the
// stack's own answers), and all of them run on the worker thread.
#pragma once

#include <memory>
#include <string>

#include "stack/call/CallTypes.h"
#include "stack/media/MediaTransport.h"

namespace qp::stack::call {

class CallCallbacks {
public:
    virtual ~CallCallbacks() = default;

    // A new call arrived (100 Trying went out already). Answer it with CallManager::answer, now or later.
    virtual void onIncomingCall(AccountId, CallId, const SipMessage& /*invite*/) {}
    // The INVITE state changed; after Disconnected the id is free for reuse.
    virtual void onCallState(CallId, const CallEvent&) {}
    // The media status of the call changed (streams started, held, resumed).
    virtual void onCallMediaState(CallId) {}
    // A transaction of the call (INVITE, re-INVITE, MESSAGE) changed state.
    virtual void onCallTsxState(CallId, const TsxEvent&) {}

    // Status of our REFER: each NOTIFY's sipfrag, or the REFER's own failure; final once the
    // subscription ends. Set *keepSubscription to false to stop listening.
    virtual void onCallTransferStatus(CallId, int /*code*/, const std::string& /*reason*/, bool /*final*/,
                                      bool* /*keepSubscription*/) {}
    // A REFER arrived in the call. Return 202 to take it (the engine then carries it out), or a final
    // code to refuse it. The default refuses: a transfer nobody owns would start a call behind the
    // engine's back.
    virtual int onCallTransferRequest(CallId, const std::string& /*referTo*/, const SipMessage& /*refer*/) {
        return 603;
    }
    // An INVITE with Replaces took over `oldCall`; `newCall` carries on (already answered).
    virtual void onCallReplaced(CallId /*oldCall*/, CallId /*newCall*/) {}
    // A 3xx arrived for our INVITE; Accept follows `target` with a new INVITE in the same call.
    virtual RedirectOp onCallRedirected(CallId, const std::string& /*target*/,
                                        const SipMessage& /*response*/) {
        return RedirectOp::Accept;
    }

    // A received offer, before it is answered: the video streams to answer with (the engine sets 0).
    virtual void onCallRxOffer(CallId, const SdpSession& /*offer*/, CallSetting* /*setting*/) {}
    // Our SDP (offer or answer) is complete and about to go out; `remote` is the offer being answered.
    virtual void onCallSdpCreated(CallId, SdpSession& /*sdp*/, const SdpSession* /*remote*/) {}
    // One audio line was just built from the codec table, before transport attributes (crypto) are added.
    virtual void onCallAudioMediaCreated(CallId, SdpMedia& /*audio*/) {}
    // The call's media transport is made: return it or a replacement (the tunnel).
    virtual std::shared_ptr<media::MediaTransport> onCreateMediaTransport(
        CallId, unsigned /*mediaIndex*/, std::shared_ptr<media::MediaTransport> base, unsigned /*flags*/) {
        return base;
    }
    // An RFC 2833 digit arrived.
    virtual void onDtmfDigit(CallId, char /*digit*/) {}
};

}  // namespace qp::stack::call
