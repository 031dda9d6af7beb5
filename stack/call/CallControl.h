// The calls the engine drives: the operations of CallManager (libre) and of FakeCallControl (tests).
// Threads and return values as CallManager says.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/call/CallCallbacks.h"
#include "stack/call/CallTypes.h"

namespace qp::stack::media {
class MediaStream;
}

namespace qp::stack::call {

// Options of transferReplaces.
inline constexpr unsigned kXferNoRequireReplaces = 1;

class CallControl {
public:
    virtual ~CallControl() = default;

    // Not owned; set before calls exist.
    virtual void setCallbacks(CallCallbacks* callbacks) = 0;

    // The table.
    virtual int maxCalls() const { return kMaxCalls; }
    virtual std::vector<CallId> enumCalls() const = 0;
    virtual int callCount() const = 0;
    virtual bool isActive(CallId id) const = 0;
    virtual std::optional<CallInfo> info(CallId id) const = 0;
    // The same description written over `out`, whose strings keep their capacity: a caller that reuses one
    // CallInfo reads a call without allocating. False (out untouched) when info() would be empty.
    virtual bool info(CallId id, CallInfo& out) const {
        std::optional<CallInfo> i = info(id);
        if (!i) {
            return false;
        }
        out = std::move(*i);
        return true;
    }
    virtual bool setUserData(CallId id, void* data) = 0;
    virtual void* userData(CallId id) const = 0;
    virtual std::shared_ptr<media::MediaStream> stream(CallId id) const = 0;

    // Outgoing call. `msg.headers` go into the INVITE (Subject, Replaces, ...).
    virtual int makeCall(AccountId account, const std::string& uri, const CallSetting& setting,
                         void* userData, const MsgData& msg, CallId* out) = 0;
    // Answers an incoming call: 1xx (183 carries our SDP), 2xx, or a final refusal (3xx with a Contact
    // in msg.headers, 4xx-6xx).
    virtual int answer(CallId id, int code, const std::string& reason = {}, const MsgData& msg = {}) = 0;
    // Ends the call as its state needs: CANCEL before an answer, a refusal (code, default 603) for an
    // unanswered incoming call, BYE once answered. Disconnected is reported later, on the worker.
    virtual int hangup(CallId id, int code = 0, const std::string& reason = {}, const MsgData& msg = {}) = 0;
    virtual void hangupAll() = 0;
    // Re-INVITE with our audio sendonly.
    virtual int setHold(CallId id, const MsgData* msg = nullptr) = 0;
    // Re-INVITE; kCallFlagUnhold takes the call off hold (sendrecv).
    virtual int reinvite(CallId id, const CallSetting& setting, const MsgData* msg = nullptr) = 0;

    // Blind transfer: REFER to `dest`; status arrives in onCallTransferStatus.
    virtual int transfer(CallId id, const std::string& dest, const MsgData& msg = {}) = 0;
    // Attended transfer: REFER with a Refer-To naming `dest`'s remote party and its dialog in Replaces.
    virtual int transferReplaces(CallId id, CallId dest, unsigned options, const MsgData& msg = {}) = 0;
    // Progress of a REFER the call accepted (onCallTransferRequest answered 202): a NOTIFY whose sipfrag
    // reads "SIP/2.0 code reason". A final code (200 and above) ends the subscription. ENOENT when the
    // call has no accepted REFER in progress.
    virtual int transferProgress(CallId id, int code, const std::string& reason = {}) = 0;

    // A request in the dialog (INFO, ...) with msg's content type, body and headers. The response
    // arrives in onCallTsxState with `token`.
    virtual int sendRequest(CallId id, const std::string& method, const MsgData& msg, uint64_t token = 0) = 0;
    // MESSAGE in the dialog.
    virtual int sendMessage(CallId id, const std::string& mimeType, const std::string& body,
                            const MsgData& msg = {}, uint64_t token = 0) = 0;
    // RFC 2833 digits; media::kERemoteNoRfc2833 when the remote offered no telephone-event.
    virtual int dialDtmf(CallId id, const std::string& digits) = 0;
};

}  // namespace qp::stack::call
