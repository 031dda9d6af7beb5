// Inside CallManager: the call record, the manager's state and the helpers its files share
// (CallManager.cpp: lifecycle and table; CallHandlers.cpp: libre's session handlers and redirects;
// CallSessions.cpp: outgoing INVITEs and hang-up; CallIncoming.cpp: incoming INVITEs and answers;
// CallMedia.cpp: SDP and media; CallReinvite.cpp; CallTransfers.cpp; CallRequests.cpp).
// Not for use outside stack/call.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "stack/LibreStack.h"
#include "stack/LibreUtil.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/call/CallManager.h"
#include "stack/call/CallSdp.h"
#include "stack/call/SdpBody.h"

namespace qp::stack::call {

namespace detail {

inline const char* const kCallsSender = "Calls";
inline const char* const kSdpType = "application/sdp";
// Why a call ends whose answer left no audio we can use.
inline const char* const kNoUsableAnswer = "No usable media in the answer";
inline const char* const kNoAnswer = "No media description in the answer";

// libre hands our argument back untouched; we give it a serial number, never a pointer, so a late
// callback for a freed call or request finds nothing instead of freed memory.
inline void* keyArg(uint64_t serial) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(serial));
}
inline uint64_t argKey(void* arg) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
}

bool onStackThread();
bool unsafeText(const std::string& s);
std::string headerLines(const std::vector<SipHeader>& headers);
std::string bodyLines(const std::string& ctype, const std::string& body);
struct mbuf* toMbuf(const std::string& s);
std::string msgBody(const struct sip_msg* msg);
// The description a request, response or ACK carries (findSdp over its Content-Type and body): every
// offer and answer the calls read comes through here.
SdpBody sdpIn(const struct sip_msg* msg);
// "INVITE", "ACK", "183": what a message is, for a log line.
std::string msgName(const struct sip_msg* msg);
std::string hdrValue(const struct sip_msg* msg, enum sip_hdrid id);
// "<sip:x@y>;expires=3" -> "sip:x@y"
std::string uriOf(const std::string& nameAddr);
// The family of a URI's host when it is an address (AF_UNSPEC for a name), and that address.
int uriHostFamily(const std::string& uri, std::string* host);
// The transport libre sends a request to `uri` on when it names an address: its transport parameter,
// TLS for sips:, else UDP.
enum sip_transp uriTransport(const std::string& uri);
// `contact`, a whole SIP URI whose host is an address of the other family than `local`'s, moved to `local`
// on transport `tp`: the user and the other parameters (rinstance) stay. Anything else is returned as it is.
std::string contactOnFamily(const std::string& contact, const struct sa* local, enum sip_transp tp);
// The family of the connection address of an offer's first audio line (AF_UNSPEC when none), and it.
int offerFamily(const SdpSession& offer, std::string* addr);
// Escapes a Replaces value for use inside a URI header.
std::string uriEscape(const std::string& s);
// "SIP/2.0 200 OK" (first line of a sipfrag)
bool parseSipfrag(const std::string& body, int* code, std::string* reason);
// The headers of an INVITE or of its 1xx/2xx with Allow and Supported (RFC 3261 20.5, 20.37), so the peer
// knows we take no UPDATE; the engine's own lines of either name win.
std::string withCapabilities(const std::string& headers);

}  // namespace detail

struct Call {
    uint64_t serial = 0;
    CallId id = kInvalidId;
    AccountId account = kInvalidId;
    CallAccount acc;
    CallRole role = CallRole::Uac;
    InviteState state = InviteState::Null;
    int lastStatus = 0;
    std::string lastText;
    void* userData = nullptr;
    bool closing = false;  // terminated: the Disconnected report is on its way

    struct sipsess* sess = nullptr;
    struct sip_auth* auth = nullptr;
    const struct sip_msg* invite = nullptr;  // incoming INVITE until the session is accepted
    // The INVITE's server transaction until the session takes it over: a CANCEL finds it.
    struct sip_strans* st = nullptr;
    std::string targetUri;
    std::string extraHeaders;  // of the INVITE, kept for a redirect

    std::string sipCallId, localTag, remoteTag;
    std::string localInfo, remoteInfo, localContact, remoteContact, dialogContact;
    bool hasInviteTsx = false;
    CallRole inviteTsxRole = CallRole::Uac;

    // SDP
    SdpSession local;           // our last description (offer or answer)
    SdpMedia localAudio;        // the audio line after the hook, before crypto
    std::string pendingAnswer;  // our answer to the INVITE's offer, sent with 183/200
    bool offerSent = false;     // we sent an offer and wait for its answer
    uint64_t sdpVersion = 0;
    bool localHold = false;
    AudioNegotiation neg;
    bool negotiated = false;
    unsigned remoteAudio = 0, remoteVideo = 0;

    // media
    std::shared_ptr<media::MediaTransport> transport;
    std::string mediaIp;  // the media transport's local address, offered in the SDP
    std::shared_ptr<media::SrtpTransport> srtp;
    std::shared_ptr<media::MediaStream> stream;
    std::string streamKey;
    int confSlot = -1;
    CallMediaStatus mediaStatus = CallMediaStatus::None;

    // our re-INVITE
    struct sip_request* reinviteReq = nullptr;
    bool reinviteIsHold = false;
    bool holdBefore = false;
    std::string reinviteHeaders;
    std::string reinviteSdp;  // kept for a resend after a challenge
    int reinviteAuthRounds = 0;
    bool glareRetried = false;     // a 491 was answered with one retry
    uint32_t reinviteAckCseq = 0;  // of our last re-INVITE answered 2xx: its retransmissions are ACKed again
    struct tmr glareTmr {};        // runs until that retry

    struct sipsub* refer = nullptr;
    bool referFinalSent = false;
    struct sipnot* referIn = nullptr;  // the transferor's subscription to a REFER we accepted
    uint32_t redirectCseq = 0;
    bool contactKnown = false;  // dialogContact holds our address
};

// An in-dialog request of ours (INFO, MESSAGE, ...).
struct OutReq {
    uint64_t callSerial = 0;
    CallId call = kInvalidId;
    std::string method;
    uint64_t token = 0;
    struct sip_request* req = nullptr;
};

struct CallManager::Impl {
    LibreStack* stack = nullptr;
    CallCallbacks* cb = nullptr;
    CallCallbacks defaults;
    const media::CodecManager* codecs = nullptr;
    media::ConferenceBridge* bridge = nullptr;
    AccountLookup lookup;
    GlareDelay glareDelay;  // null: the random one
    StreamActivity streamActivity;
    unsigned ptimeMs = 20;
    bool vad = false;
    int lifecycleId = 0;
    int hookId = 0;

    struct sipsess_sock* sock = nullptr;
    struct sip_lsnr* responses = nullptr;  // retransmitted 2xx of our re-INVITEs
    std::array<std::unique_ptr<Call>, kMaxCalls> calls;
    uint64_t nextSerial = 1;
    // Where the next call's RTP port search starts (worker): after the last pair taken, back to the account's
    // first port past kRtpPortSpan, so a new call does not retry every pair its live neighbours hold.
    static constexpr unsigned kRtpPortSpan = 2000;
    uint16_t rtpFirst = 0;
    uint16_t rtpNext = 0;
    uint16_t rtpSearchStart(uint16_t first);
    void rtpPortTaken(uint16_t first, uint16_t port);
    std::map<uint64_t, Call*> bySerial;
    std::map<uint64_t, OutReq> outReqs;
    Call* reporting = nullptr;  // the ended call whose Disconnected report runs (its id is free already)

    CallCallbacks& callbacks() { return cb ? *cb : defaults; }
    struct sip* sip() const {
        return stack->sipHandle();
    }

    Call* call(CallId id) const {
        if (id < 0 || id >= kMaxCalls) {
            return nullptr;
        }
        Call* c = calls[static_cast<size_t>(id)].get();
        return c && !c->closing ? c : nullptr;
    }
    // The call an operation names: EPERM off the stack's thread, ENOENT for no such call.
    int lookupOp(CallId id, Call** out) const {
        if (!detail::onStackThread()) {
            return EPERM;
        }
        *out = call(id);
        return *out ? 0 : ENOENT;
    }
    Call* bySerialKey(void* arg) const {
        auto it = bySerial.find(detail::argKey(arg));
        return it == bySerial.end() || it->second->closing ? nullptr : it->second;
    }

    // --- lifecycle ---
    void started();
    void stopping();

    // --- table ---
    Call* allocCall(AccountId acc, CallRole role);
    void freeCall(Call* c);
    void releaseLibre(Call* c);
    void terminate(Call* c, int code, const std::string& text, const struct sip_msg* msg,
                   bool releaseNow = false);
    void setState(Call* c, InviteState s, const struct sip_msg* msg);
    std::optional<CallAccount> accountFor(AccountId id);

    // --- SDP and media ---
    // `family` AF_INET or AF_INET6: the media go on that family when the machine has an address of it (an
    // IPv6 target or offer on an account reached over IPv4, or the other way round), the address toward
    // `peer` (numeric) first; AF_UNSPEC: the account's own address.
    bool prepareMedia(Call* c, std::string* err, int family = AF_UNSPEC, const std::string& peer = {});
    // A re-INVITE's offer on the other family than the call's media gets sockets of that family, as the
    // first INVITE does. `*undo` (set when the media moved) puts the old ones back if the offer is refused.
    void followOfferFamily(Call* c, const SdpSession& offer, std::function<void()>* undo);
    std::string localAddr(Call* c) const;
    std::string localAddrOfFamily(int family, const std::string& peer) const;
    // Moves the call's Contact to the address of our transport toward `peer` (numeric; `arrivedOn`, when
    // set, is where the peer's request came in) when the account's Contact is of the other family.
    void contactTowards(Call* c, const struct sa* peer, enum sip_transp tp, const struct sa* arrivedOn);

    SdpSession newSdp(Call* c);
    std::string buildOffer(Call* c, bool initial);
    bool buildAnswer(Call* c, const SdpSession& offer, std::string* sdp, int* failCode);
    bool takeAnswer(Call* c, const std::string& body);
    // The answer to our pending offer in a 1xx, 2xx or ACK: Taken, Refused (a description we cannot use,
    // logged), or None (no offer pending, no body, or a body without a description we read, logged).
    enum class Answer { None, Taken, Refused };
    Answer answerIn(Call* c, const struct sip_msg* msg);
    void updateMedia(Call* c);
    void stopMedia(Call* c);
    CallMediaStatus computeStatus(const Call* c) const;
    void reportMedia(Call* c);

    // --- sessions ---
    int connect(Call* c);
    void onConn(const struct sip_msg* msg);
    void handleReplaces(Call* c, const std::string& replaces);
    int accept(Call* c, int code, const std::string& reason, const std::string& headers);
    int replyInvite(Call* c, int code, const std::string& reason, const std::string& headers = {});
    void onCancel(Call* c);
    void learnDialog(Call* c, const struct sip_msg* msg);
    void tsx(Call* c, TsxRole role, TsxState st, const std::string& method, int code,
             const std::string& reason, bool hold, const struct sip_msg* msg, uint64_t token = 0);
    int startReinvite(CallId id, std::optional<bool> hold, const MsgData* msg, bool isHold);
    int sendReinvite(Call* c, bool hold, const std::string& headers);
    void onReinviteResponse(Call* c, int err, const struct sip_msg* msg);
    void sendReinviteAck(Call* c, uint32_t cseq);
    bool onRetransmitted2xx(const struct sip_msg* msg);
    void reinviteFailed(Call* c, int code, const std::string& text, const struct sip_msg* msg);
    uint32_t glareDelayMs(bool ownsCallId);
    bool onRequestHook(const std::shared_ptr<IncomingRequest>& in);
    void onReferNotify(Call* c, struct sip* sip, const struct sip_msg* msg);
    void onReferClose(Call* c, int err, const struct sip_msg* msg);
    // Answers an incoming REFER 202 and tells the transferor "100 Trying"; an errno value when libre
    // could not take the subscription.
    int acceptRefer(Call* c, const struct sip_msg* msg);
    void onRedirect(const struct sip_msg* msg);
};

namespace detail {
extern CallManager::Impl* g_impl;  // one per process, like the worker

// libre's handlers, shared by the files that start sessions and requests.
int authHandler(char** user, char** pass, const char* realm, void* arg);
void traceHandler(bool tx, enum sip_transp, const struct sa*, const struct sa*, const uint8_t* pkt,
                  size_t len, void*);
int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg);
int answerHandler(const struct sip_msg* msg, void* arg);
void progressHandler(const struct sip_msg* msg, void* arg);
void establishedHandler(const struct sip_msg* msg, void* arg);
void infoHandler(struct sip* sip, const struct sip_msg* msg, void* arg);
void referHandler(struct sip* sip, const struct sip_msg* msg, void* arg);
void closeHandler(int err, const struct sip_msg* msg, void* arg);
void cancelHandler(void* arg);
}  // namespace detail

}  // namespace qp::stack::call
