// CallControl for engine tests: no network, no worker. It keeps the table of up to eight calls and their
// information, records every operation, and lets the test play the network by firing each call
// callback. The table follows what the test fires: an id is freed by a fired Disconnected, just before its
// report (info() still answers for the ended call during it), never by hangup itself (the real stack
// reports Disconnected later too). Thread-safe; callbacks run on the
// thread of the test call that fires them, without the fake's lock held.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stack/call/CallControl.h"

namespace qp::stack::call {

class FakeCallControl : public CallControl {
public:
    void setCallbacks(CallCallbacks* callbacks) override;

    std::vector<CallId> enumCalls() const override;
    int callCount() const override;
    bool isActive(CallId id) const override;
    using CallControl::info;
    std::optional<CallInfo> info(CallId id) const override;
    bool setUserData(CallId id, void* data) override;
    void* userData(CallId id) const override;
    std::shared_ptr<media::MediaStream> stream(CallId id) const override;

    // Places the call in CALLING and reports that state at once, as the real stack does.
    int makeCall(AccountId account, const std::string& uri, const CallSetting& setting, void* userData,
                 const MsgData& msg, CallId* out) override;
    int answer(CallId id, int code, const std::string& reason = {}, const MsgData& msg = {}) override;
    int hangup(CallId id, int code = 0, const std::string& reason = {}, const MsgData& msg = {}) override;
    void hangupAll() override;
    int setHold(CallId id, const MsgData* msg = nullptr) override;
    int reinvite(CallId id, const CallSetting& setting, const MsgData* msg = nullptr) override;
    int transfer(CallId id, const std::string& dest, const MsgData& msg = {}) override;
    int transferReplaces(CallId id, CallId dest, unsigned options, const MsgData& msg = {}) override;
    int transferProgress(CallId id, int code, const std::string& reason = {}) override;
    int sendRequest(CallId id, const std::string& method, const MsgData& msg, uint64_t token = 0) override;
    int sendMessage(CallId id, const std::string& mimeType, const std::string& body, const MsgData& msg = {},
                    uint64_t token = 0) override;
    // kERemoteNoRfc2833 unless setTelephoneEvent(id, true).
    int dialDtmf(CallId id, const std::string& digits) override;

    // --- the test's side ---

    // One line per operation: "makeCall 0 sip:bob@x", "answer 0 180", "hangup 0 486", "setHold 0",
    // "reinvite 0 flags=1", "transfer 0 sip:x", "transferReplaces 0 1 options=1", "transferProgress 0 100",
    // "sendRequest 0 INFO", "sendMessage 0 text/plain", "dialDtmf 0 12".
    std::vector<std::string> operations() const;
    void clearOperations();
    // The message data of the last operation on the call that carried some.
    MsgData lastMsgData(CallId id) const;
    // The next operation of this name (as in operations()) returns err and changes nothing.
    void failNext(const std::string& operation, int err);
    void setTelephoneEvent(CallId id, bool offered);
    // The audio stream stream() gives for a live call (none by default).
    void setStream(CallId id, std::shared_ptr<media::MediaStream> stream);
    // Changes the recorded information of a live call.
    void editInfo(CallId id, const std::function<void(CallInfo&)>& edit);

    // A new incoming call (INCOMING), then onIncomingCall. kInvalidId when the table is full.
    CallId fireIncoming(AccountId account, const SipMessage& invite);
    // Sets the INVITE state (and last status when code != 0), then onCallState. Disconnected frees the id
    // before the callback.
    void fireState(CallId id, InviteState state, int code = 0, const std::string& reason = {},
                   std::shared_ptr<const SipMessage> msg = nullptr);
    // Sets the audio's media status and slot, then onCallMediaState.
    void fireMedia(CallId id, CallMediaStatus status, int confSlot = 1);
    void fireTsx(CallId id, const TsxEvent& event);
    // Returns what the callback left in keepSubscription.
    bool fireTransferStatus(CallId id, int code, const std::string& reason, bool final);
    int fireTransferRequest(CallId id, const std::string& referTo, const SipMessage& refer);
    // A call that replaces `old` (CONFIRMED, incoming), then onCallReplaced(old, new). kInvalidId when full.
    CallId fireReplaced(CallId old);
    RedirectOp fireRedirect(CallId id, const std::string& target, const SipMessage& response);
    void fireDtmf(CallId id, char digit);

private:
    struct Entry {
        CallInfo info;
        bool telephoneEvent = false;
        MsgData lastMsg;
        std::shared_ptr<media::MediaStream> stream;
    };
    CallId allocLocked(AccountId account, CallRole role);
    bool failLocked(const std::string& op, int* err);
    void record(const std::string& line);

    mutable std::mutex m_;
    CallCallbacks* cb_ = nullptr;
    CallCallbacks defaults_;
    std::array<std::optional<Entry>, kMaxCalls> calls_;
    std::optional<Entry> reporting_;  // the call whose Disconnected report runs
    std::vector<std::string> ops_;
    std::map<std::string, int> failNext_;
    int nextSerial_ = 1;
};

}  // namespace qp::stack::call
