// Value types of the stack's calls: ids, INVITE states, media status, call information, settings,
// message data and the events the call callbacks carry. Nothing here depends on libre.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stack/SipTypes.h"
#include "stack/call/Sdp.h"
#include "stack/call/SdpBody.h"

namespace qp::stack::call {

using CallId = int;
constexpr int kMaxCalls = 8;

// Numbers as the engine logs them.
enum class InviteState : int {
    Null = 0,
    Calling = 1,
    Incoming = 2,
    Early = 3,
    Connecting = 4,
    Confirmed = 5,
    Disconnected = 6,
};
// "NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"
const char* inviteStateName(InviteState state);

enum class CallRole : int { Uac = 0, Uas = 1 };

enum class CallMediaStatus : int { None = 0, Active = 1, LocalHold = 2, RemoteHold = 3, Error = 4 };

enum class CallMediaType : int { None = 0, Audio = 1, Video = 2 };

struct CallMediaInfo {
    CallMediaType type = CallMediaType::Audio;
    CallMediaStatus status = CallMediaStatus::None;
    int confSlot = -1;              // the stream's bridge slot, -1 without a stream on the bridge
    SdpDir dir = SdpDir::Inactive;  // the direction in effect
};

struct CallInfo {
    CallId id = kInvalidId;
    AccountId account = kInvalidId;
    CallRole role = CallRole::Uac;
    InviteState state = InviteState::Null;
    std::string stateText;  // inviteStateName(state)
    int lastStatus = 0;
    std::string lastStatusText;
    CallMediaStatus mediaStatus = CallMediaStatus::None;  // of the audio
    int confSlot = -1;                                    // of the audio
    std::vector<CallMediaInfo> media;
    std::string localInfo;  // our party ("Name" <sip:...>)
    std::string localContact;
    std::string remoteInfo;
    std::string remoteContact;
    std::string callId;               // SIP Call-ID
    std::string localTag, remoteTag;  // of the dialog (a Replaces header names them)
    unsigned remoteAudioCount = 0;
    unsigned remoteVideoCount = 0;
    bool hasInviteTsx = false;               // an INVITE transaction is under way
    CallRole inviteTsxRole = CallRole::Uac;  // the current (or last) INVITE transaction's role
    std::string dialogLocalContact;          // URI of the dialog's local Contact
    void* userData = nullptr;
};

// Flags of CallSetting.
inline constexpr unsigned kCallFlagUnhold = 1;

struct CallSetting {
    unsigned audioCount = 1;
    unsigned videoCount = 0;
    unsigned reqKeyframeMethod = 0;
    unsigned flags = 0;
};

struct MsgData {
    std::vector<SipHeader> headers;  // extra headers of the request or response
    std::string contentType;
    std::string body;
};

// What made the call state change: the message when one did (a provisional or final response, the
// INVITE, a BYE or CANCEL), else null.
struct CallEvent {
    std::shared_ptr<const SipMessage> msg;
    bool isResponse() const { return msg && !msg->isRequest; }
    int statusCode() const { return msg && !msg->isRequest ? msg->statusCode : 0; }
    // The message holds a description the calls read (as they read every offer and answer): a 18x with
    // one brings early media, one with only other content (an ISUP alone) does not.
    bool hasSdp() const { return msg && findSdp(*msg).kind == SdpBodyKind::Sdp; }
};

enum class TsxRole : int { Client = 0, Server = 1 };
// Numbers as the engine logs them.
enum class TsxState : int {
    Null = 0,
    Calling = 1,
    Trying = 2,
    Proceeding = 3,
    Completed = 4,
    Confirmed = 5,
    Terminated = 6,
    Destroyed = 7,
};
const char* tsxStateName(TsxState state);

struct TsxEvent {
    TsxRole role = TsxRole::Client;
    TsxState state = TsxState::Null;
    std::string method;  // "INVITE", "MESSAGE", ...
    int statusCode = 0;
    std::string reason;
    bool isHoldRequest = false;             // the request is the call's hold re-INVITE
    std::shared_ptr<const SipMessage> msg;  // the response (client) or request (server), when there is one
    uint64_t token = 0;                     // what the sender gave with sendMessage
};

// Answer of onCallRedirected.
enum class RedirectOp { Reject = 0, Accept = 1, Stop = 2 };

}  // namespace qp::stack::call
