// The stack's calls: a table of up to eight INVITE sessions over libre's sipsess, with our own SDP
// offer/answer, media streams on the conference bridge, hold by re-INVITE, transfers (REFER), INFO
// and MESSAGE in the dialog, and RFC 2833 digits.
//
// Threads: every operation runs on the worker thread, or on another thread that holds the StackLock.
// Callbacks run on the worker. Operations return 0 or an errno value (dialDtmf: a media status).
//
// Defaults the engine relies on without saying so: an incoming INVITE gets 100 Trying at once; no
// reliable provisional responses (100rel) and no session timers (libre 1.1.0 has neither).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/SipTypes.h"
#include "stack/call/CallCallbacks.h"
#include "stack/call/CallControl.h"
#include "stack/call/CallTypes.h"
#include "stack/media/SrtpTransport.h"

namespace qp::stack {
class LibreStack;
}
namespace qp::stack::media {
class CodecManager;
class ConferenceBridge;
class MediaStream;
}  // namespace qp::stack::media

namespace qp::stack::call {

// What a call needs of its account.
struct CallAccount {
    std::string fromName;
    std::string fromUri;  // "sip:user@domain"
    // The Contact of the call: a user name (libre adds our address), or a whole URI when it carries
    // parameters (rinstance).
    std::string contact;
    bool contactForced = false;       // configured: kept whatever family a call uses
    std::vector<std::string> routes;  // outbound proxy first
    std::optional<Credential> credential;
    std::string mediaIp;   // RTP and SDP address; empty: the stack's default source address
    uint16_t rtpPort = 0;  // first RTP port to try; 0: any
    media::SrtpUse srtp = media::SrtpUse::Disabled;
    int qosType = 3;    // of the RTP socket: 3 voice, 0 none
    bool ipv6 = false;  // RTP over IPv6 (a registrar given as an IPv6 literal)
};
using AccountLookup = std::function<std::optional<CallAccount>(AccountId)>;
// Milliseconds to wait before retrying a re-INVITE refused with 491; `ownsCallId`: we placed the call.
using GlareDelay = std::function<uint32_t(bool ownsCallId)>;
// Told on the worker each time a call's stream joins (true) or leaves (false) the bridge.
using StreamActivity = std::function<void(bool joined)>;

class CallManager : public CallControl {
public:
    // Hooks itself into the stack's start and stop (it may already be running). One per process.
    explicit CallManager(LibreStack& stack);
    ~CallManager();
    CallManager(const CallManager&) = delete;
    CallManager& operator=(const CallManager&) = delete;

    // Set before calls exist; not owned.
    void setCallbacks(CallCallbacks* callbacks) override;
    void setCodecManager(const media::CodecManager* codecs);
    // Packet time and voice activity detection of the streams (the endpoint's media configuration).
    void setStreamOptions(unsigned ptimeMs, bool vad);
    void setBridge(media::ConferenceBridge* bridge);  // null: streams stay off any bridge
    // Replaces the default lookup (identity and Contact from the stack's account information).
    void setAccountLookup(AccountLookup lookup);
    // Replaces the random wait before a glare retry (tests); null restores it.
    void setGlareDelay(GlareDelay delay);
    // Set before calls exist (the runtime opens the sound device with the first stream).
    void setStreamActivity(StreamActivity activity);

    // CallControl (same defaults as there)
    int maxCalls() const override { return kMaxCalls; }
    std::vector<CallId> enumCalls() const override;
    int callCount() const override;
    bool isActive(CallId id) const override;
    std::optional<CallInfo> info(CallId id) const override;
    bool info(CallId id, CallInfo& out) const override;
    bool setUserData(CallId id, void* data) override;
    void* userData(CallId id) const override;
    std::shared_ptr<media::MediaStream> stream(CallId id) const override;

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
    int dialDtmf(CallId id, const std::string& digits) override;

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

}  // namespace qp::stack::call
