// The engine's side of both stack callback tables. Line events go to the SIP line found in the registry
// (ObjectsStorage); call events go to the call object registered under the stack call id (IStackCall),
// which the calls' code provides. Also here: the audio m-line rewrite from the line's codec list, the SDP
// origin address, MWI counts, TLS certificate logging and the media-transport substitution slot (tunnel).
//
// Threads: every callback runs on the stack's worker thread.
#pragma once

#include <functional>
#include <memory>

#include "stack/StackCallbacks.h"
#include "stack/call/CallCallbacks.h"

class PjsuaCallbacks : public qp::stack::StackCallbacks, public qp::stack::call::CallCallbacks {
public:
    // SIP side
    void onRegState(qp::stack::AccountId id, const qp::stack::RegState& st) override;
    void onPager(const qp::stack::PagerInfo& info) override;
    void onMwiInfo(qp::stack::AccountId id, const qp::stack::SipMessage& notify) override;
    void onTransportState(qp::stack::TransportId id, qp::stack::TransportState state,
                          const qp::stack::TlsInfo& info) override;

    // Call side
    void onIncomingCall(qp::stack::AccountId account, qp::stack::call::CallId id,
                        const qp::stack::SipMessage& invite) override;
    void onCallState(qp::stack::call::CallId id, const qp::stack::call::CallEvent& e) override;
    void onCallMediaState(qp::stack::call::CallId id) override;
    void onCallTsxState(qp::stack::call::CallId id, const qp::stack::call::TsxEvent& e) override;
    void onCallTransferStatus(qp::stack::call::CallId id, int code, const std::string& reason, bool final,
                              bool* keepSubscription) override;
    int onCallTransferRequest(qp::stack::call::CallId id, const std::string& referTo,
                              const qp::stack::SipMessage& refer) override;
    void onCallReplaced(qp::stack::call::CallId oldCall, qp::stack::call::CallId newCall) override;
    qp::stack::call::RedirectOp onCallRedirected(qp::stack::call::CallId id, const std::string& target,
                                                 const qp::stack::SipMessage& response) override;
    void onCallRxOffer(qp::stack::call::CallId id, const qp::stack::call::SdpSession& offer,
                       qp::stack::call::CallSetting* setting) override;
    void onCallSdpCreated(qp::stack::call::CallId id, qp::stack::call::SdpSession& sdp,
                          const qp::stack::call::SdpSession* remote) override;
    void onCallAudioMediaCreated(qp::stack::call::CallId id, qp::stack::call::SdpMedia& audio) override;
    std::shared_ptr<qp::stack::media::MediaTransport> onCreateMediaTransport(
        qp::stack::call::CallId id, unsigned mediaIndex,
        std::shared_ptr<qp::stack::media::MediaTransport> base, unsigned flags) override;
    void onDtmfDigit(qp::stack::call::CallId id, char digit) override;

    // The tunnel's media transport maker: given the call's account transport slot, a replacement or null.
    using TunnelMediaHook = std::function<std::shared_ptr<qp::stack::media::MediaTransport>(
        int accountTransport, qp::stack::call::CallId id, unsigned mediaIndex,
        const std::shared_ptr<qp::stack::media::MediaTransport>& base)>;
    void setTunnelMediaHook(TunnelMediaHook hook) { m_tunnelMedia = std::move(hook); }

private:
    TunnelMediaHook m_tunnelMedia;
};

// RFC 3842 message-summary: the "Voice-Message" header line's new/old counts (0/0 without one).
void ParseMwiCounts(const std::string& body, int* unread, int* old);

// Rewrites an audio m-line from codec ids ("PCMU/8000/1" …) in order, then telephone-event 101 when
// enabled, then bandwidth lines from the largest maximum bit rate. Ids the codec table lacks are skipped.
void TweakSdpAudioMedia(qp::stack::call::SdpMedia& audio, const std::vector<std::string>& codecIds);
