#include "stack/call/CallManager.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "stack/LibreStack.h"
#include "stack/LibreUtil.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/call/CallSdp.h"
#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"

namespace qp::stack::call {

namespace {

const char* const kSender = "Calls";
const char* const kSdpType = "application/sdp";

// libre hands our argument back untouched; we give it a serial number, never a pointer, so a late
// callback for a freed call or request finds nothing instead of freed memory.
void* keyArg(uint64_t serial) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(serial));
}
uint64_t argKey(void* arg) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(arg));
}

bool onStackThread() {
    return Worker::instance().isWorkerThread() || StackLock::isHeldByCurrentThread();
}

bool unsafeText(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

std::string headerLines(const std::vector<SipHeader>& headers) {
    std::string s;
    for (const auto& h : headers) {
        // A line break inside a name or value would let the caller's text add header lines.
        if (h.name.empty() || h.name.find_first_of("\r\n: ") != std::string::npos || unsafeText(h.value)) {
            StackLog::writef(1, kSender, "header '%s' dropped: not a single header line", h.name.c_str());
            continue;
        }
        s += h.name + ": " + h.value + "\r\n";
    }
    return s;
}

std::string bodyLines(const std::string& ctype, const std::string& body) {
    std::string s;
    if (!body.empty() && !ctype.empty() && !unsafeText(ctype)) {
        s += "Content-Type: " + ctype + "\r\n";
    }
    s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return s;
}

struct mbuf* toMbuf(const std::string& s) {
    struct mbuf* mb = mbuf_alloc(s.size() + 1);
    if (!mb) {
        return nullptr;
    }
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    mb->pos = 0;
    return mb;
}

std::string msgBody(const struct sip_msg* msg) {
    if (!msg || !msg->mb || mbuf_get_left(msg->mb) == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
}

bool isSdp(const struct sip_msg* msg) {
    return msg && msg_ctype_cmp(&msg->ctyp, "application", "sdp") && mbuf_get_left(msg->mb) > 0;
}

std::string hdrValue(const struct sip_msg* msg, enum sip_hdrid id) {
    const struct sip_hdr* h = sip_msg_hdr(msg, id);
    return h ? plToString(h->val) : std::string();
}

// "<sip:x@y>;expires=3" -> "sip:x@y"
std::string uriOf(const std::string& nameAddr) {
    auto lt = nameAddr.find('<');
    auto gt = nameAddr.find('>', lt == std::string::npos ? 0 : lt);
    if (lt != std::string::npos && gt != std::string::npos) {
        return nameAddr.substr(lt + 1, gt - lt - 1);
    }
    auto semi = nameAddr.find(';');
    std::string u = nameAddr.substr(0, semi);
    while (!u.empty() && u.front() == ' ') {
        u.erase(0, 1);
    }
    while (!u.empty() && u.back() == ' ') {
        u.pop_back();
    }
    return u;
}

// Escapes a Replaces value for use inside a URI header.
std::string uriEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || strchr("-_.!~*'()", c)) {
            out += static_cast<char>(c);
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// "SIP/2.0 200 OK" (first line of a sipfrag)
bool parseSipfrag(const std::string& body, int* code, std::string* reason) {
    if (body.compare(0, 8, "SIP/2.0 ") != 0) {
        return false;
    }
    size_t eol = body.find_first_of("\r\n");
    std::string line = body.substr(8, eol == std::string::npos ? std::string::npos : eol - 8);
    char* end = nullptr;
    long c = strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || c < 100 || c > 699) {
        return false;
    }
    *code = static_cast<int>(c);
    *reason = (*end == ' ') ? std::string(end + 1) : std::string();
    return true;
}

}  // namespace

const char* inviteStateName(InviteState state) {
    switch (state) {
        case InviteState::Null:
            return "NULL";
        case InviteState::Calling:
            return "CALLING";
        case InviteState::Incoming:
            return "INCOMING";
        case InviteState::Early:
            return "EARLY";
        case InviteState::Connecting:
            return "CONNECTING";
        case InviteState::Confirmed:
            return "CONFIRMED";
        case InviteState::Disconnected:
            return "DISCONNCTD";
    }
    return "?";
}

const char* tsxStateName(TsxState state) {
    static const char* const kNames[] = {"Null",      "Calling",   "Trying",     "Proceeding",
                                         "Completed", "Confirmed", "Terminated", "Destroyed"};
    int i = static_cast<int>(state);
    return i >= 0 && i < 8 ? kNames[i] : "?";
}

// ---------------------------------------------------------------------------------------------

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
    bool glareRetried = false;  // a 491 was answered with one retry
    struct tmr glareTmr {};     // runs until that retry

    struct sipsub* refer = nullptr;
    bool referFinalSent = false;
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
    std::array<std::unique_ptr<Call>, kMaxCalls> calls;
    uint64_t nextSerial = 1;
    std::map<uint64_t, Call*> bySerial;
    std::map<uint64_t, OutReq> outReqs;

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
        if (!onStackThread()) {
            return EPERM;
        }
        *out = call(id);
        return *out ? 0 : ENOENT;
    }
    Call* bySerialKey(void* arg) const {
        auto it = bySerial.find(argKey(arg));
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
    bool prepareMedia(Call* c, std::string* err);
    std::string localAddr(Call* c) const;
    SdpSession newSdp(Call* c);
    std::string buildOffer(Call* c, bool initial);
    bool buildAnswer(Call* c, const SdpSession& offer, std::string* sdp, int* failCode);
    bool takeAnswer(Call* c, const std::string& body);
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
    void reinviteFailed(Call* c, int code, const std::string& text, const struct sip_msg* msg);
    uint32_t glareDelayMs(bool ownsCallId);
    bool onRequestHook(const std::shared_ptr<IncomingRequest>& in);
    void onReferNotify(Call* c, struct sip* sip, const struct sip_msg* msg);
    void onReferClose(Call* c, int err, const struct sip_msg* msg);
    void onRedirect(const struct sip_msg* msg);
};

namespace {
CallManager::Impl* g_impl = nullptr;  // one per process, like the worker
}

// ---------------------------------------------------------------------------------------------
// libre handlers

extern "C" {
static int authHandler(char** user, char** pass, const char* realm, void* arg) {
    if (!g_impl) {
        return EAUTH;
    }
    Call* c = g_impl->bySerialKey(arg);
    if (!c || !c->acc.credential) {
        return EAUTH;
    }
    const Credential& cr = *c->acc.credential;
    if (cr.realm != "*" && cr.realm != realm) {
        return EAUTH;
    }
    int err = str_dup(user, cr.user.c_str());
    err |= str_dup(pass, cr.password.c_str());
    return err;
}

static int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg);
static int answerHandler(const struct sip_msg* msg, void* arg);
static void progressHandler(const struct sip_msg* msg, void* arg);
static void establishedHandler(const struct sip_msg* msg, void* arg);
static void infoHandler(struct sip* sip, const struct sip_msg* msg, void* arg);
static void referHandler(struct sip* sip, const struct sip_msg* msg, void* arg);
static void closeHandler(int err, const struct sip_msg* msg, void* arg);
static void cancelHandler(void* arg);
}

static void cancelHandler(void* arg) {
    CallManager::Impl* d = g_impl;
    if (Call* c = d ? d->bySerialKey(arg) : nullptr) {
        d->onCancel(c);
    }
}

static int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return ENOENT;
    }
    c->hasInviteTsx = true;
    c->inviteTsxRole = CallRole::Uas;
    d->learnDialog(c, msg);
    std::string sdp;
    if (isSdp(msg)) {
        SdpSession offer;
        std::string why;
        if (!parseSdp(msgBody(msg), &offer, &why)) {
            StackLog::writef(1, kSender, "call %d: re-INVITE offer refused: %s", c->id, why.c_str());
            return EPROTO;
        }
        int failCode = 488;
        if (!d->buildAnswer(c, offer, &sdp, &failCode)) {
            return EPROTO;
        }
        d->updateMedia(c);
    } else {
        // An offerless re-INVITE: we offer, the ACK answers.
        sdp = d->buildOffer(c, false);
        c->offerSent = true;
    }
    *descp = toMbuf(sdp);
    if (!*descp) {
        return ENOMEM;
    }
    d->tsx(c, TsxRole::Server, TsxState::Terminated, "INVITE", 200, "OK", false, msg);
    if (!c->offerSent) {
        d->reportMedia(c);
    }
    return 0;
}

static int answerHandler(const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return 0;
    }
    d->learnDialog(c, msg);
    if (isSdp(msg) && d->takeAnswer(c, msgBody(msg))) {
        d->updateMedia(c);
        // A 200 after early media repeats its answer: report only what changed.
        d->reportMedia(c);
    }
    return 0;
}

static void progressHandler(const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return;
    }
    d->learnDialog(c, msg);
    c->lastStatus = msg->scode;
    c->lastText = plToString(msg->reason);
    if (msg->scode > 100) {
        if (isSdp(msg) && c->offerSent && d->takeAnswer(c, msgBody(msg))) {
            d->updateMedia(c);
        }
        d->tsx(c, TsxRole::Client, TsxState::Proceeding, "INVITE", msg->scode, c->lastText, false, msg);
        d->setState(c, InviteState::Early, msg);
        if (d->bySerialKey(arg) && c->negotiated) {
            d->reportMedia(c);
        }
    }
}

static void establishedHandler(const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return;
    }
    d->learnDialog(c, msg);
    if (c->role == CallRole::Uac) {
        c->lastStatus = msg->scode;
        c->lastText = plToString(msg->reason);
        d->tsx(c, TsxRole::Client, TsxState::Terminated, "INVITE", msg->scode, c->lastText, false, msg);
    }
    c->hasInviteTsx = false;
    d->setState(c, InviteState::Confirmed, msg);
}

static void infoHandler(struct sip* sip, const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    (void)sip_treply(nullptr, sip, msg, c ? 200 : 481, c ? "OK" : "Call Does Not Exist");
    if (c) {
        d->tsx(c, TsxRole::Server, TsxState::Terminated, "INFO", 200, "OK", false, msg);
    }
}

static void referHandler(struct sip* sip, const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        (void)sip_treply(nullptr, sip, msg, 481, "Call Does Not Exist");
        return;
    }
    std::string referTo = hdrValue(msg, SIP_HDR_REFER_TO);
    if (referTo.empty()) {
        (void)sip_treply(nullptr, sip, msg, 400, "Missing Refer-To");
        return;
    }
    int code = d->callbacks().onCallTransferRequest(c->id, referTo, *copyMessage(msg));
    if (code < 200 || code > 699) {
        code = 603;
    }
    StackLog::writef(3, kSender, "call %d: REFER to %s answered %d", c->id, referTo.c_str(), code);
    (void)sip_treply(nullptr, sip, msg, static_cast<uint16_t>(code), reasonPhrase(code));
}

static void closeHandler(int err, const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return;
    }
    int code = 0;
    std::string text;
    if (msg && !msg->req) {
        code = msg->scode;
        text = plToString(msg->reason);
        d->tsx(c, TsxRole::Client, TsxState::Completed, "INVITE", code, text, false, msg);
    } else if ((msg && msg->req && pl_strcmp(&msg->met, "CANCEL") == 0) ||
               (!msg && err == ECONNRESET && c->role == CallRole::Uas &&
                (c->state == InviteState::Incoming || c->state == InviteState::Early))) {
        // libre 1.1.0 ends a cancelled session without the CANCEL; it has answered the INVITE 487.
        code = 487;
        text = "Request Terminated";
        if (c->role == CallRole::Uas) {
            d->tsx(c, TsxRole::Server, TsxState::Completed, "INVITE", code, text, false, msg);
        }
    } else if (err == ETIMEDOUT) {
        code = 408;
        text = "Request Timeout";
    } else if (c->state == InviteState::Confirmed || c->state == InviteState::Connecting) {
        code = 200;
        text = "Normal call clearing";
    } else {
        code = err ? 500 : 200;
        text = err ? statusText(err) : "OK";
    }
    if (d->bySerialKey(arg)) {
        d->terminate(c, code, text, msg);
    }
}

// libre follows a 3xx to an INVITE by itself, before anything of ours runs. The trace hook sees the
// response first, so the engine can still refuse the redirect: ending the session then stops libre.
static void traceHandler(bool tx, enum sip_transp, const struct sa*, const struct sa*, const uint8_t* pkt,
                         size_t len, void*) {
    if (tx || !g_impl || len < 12 || memcmp(pkt, "SIP/2.0 3", 9) != 0) {
        return;
    }
    struct mbuf* mb = mbuf_alloc(len);
    if (!mb) {
        return;
    }
    mbuf_write_mem(mb, pkt, len);
    mb->pos = 0;
    struct sip_msg* msg = nullptr;
    if (sip_msg_decode(&msg, mb) == 0 && pl_strcmp(&msg->cseq.met, "INVITE") == 0) {
        g_impl->onRedirect(msg);
    }
    mem_deref(msg);
    mem_deref(mb);
}

void CallManager::Impl::onRedirect(const struct sip_msg* msg) {
    std::string callId = plToString(msg->callid);
    Call* c = nullptr;
    for (auto& x : calls) {
        if (x && !x->closing && x->role == CallRole::Uac && x->sipCallId == callId &&
            x->state != InviteState::Confirmed && x->state != InviteState::Connecting) {
            c = x.get();
        }
    }
    if (!c || c->redirectCseq == msg->cseq.num) {
        return;  // not ours, or a retransmission
    }
    c->redirectCseq = msg->cseq.num;
    c->lastStatus = msg->scode;
    c->lastText = plToString(msg->reason);
    std::string target = uriOf(hdrValue(msg, SIP_HDR_CONTACT));
    uint64_t serial = c->serial;
    tsx(c, TsxRole::Client, TsxState::Completed, "INVITE", msg->scode, c->lastText, false, msg);
    RedirectOp op = RedirectOp::Reject;
    if (!target.empty() && bySerial.count(serial) && !c->closing) {
        op = callbacks().onCallRedirected(c->id, target, *copyMessage(msg));
    }
    if (!bySerial.count(serial) || c->closing) {
        return;
    }
    if (op == RedirectOp::Accept) {
        StackLog::writef(3, kSender, "call %d: following redirect to %s", c->id, target.c_str());
        c->targetUri = target;
        c->remoteInfo = "<" + target + ">";
        c->remoteTag.clear();
        c->negotiated = false;
        setState(c, InviteState::Calling, nullptr);
        return;
    }
    // At once: libre must find the session ended before it follows the response.
    terminate(c, msg->scode, c->lastText, msg, true);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CallManager::CallManager(LibreStack& stack) : d_(std::make_unique<Impl>()) {
    d_->stack = &stack;
    g_impl = d_.get();
    Impl* d = d_.get();
    d_->lifecycleId =
        stack.addLifecycleHooks([d](LibreStack&) { d->started(); }, [d](LibreStack&) { d->stopping(); });
    {
        // The hook table is the worker's: exclude the loop while we change it from here.
        std::optional<StackLocker> lock;
        if (Worker::instance().isRunning()) {
            lock.emplace();
        }
        d_->hookId = stack.addRequestHook(
            [d](const std::shared_ptr<IncomingRequest>& in) { return d->onRequestHook(in); });
    }
    if (stack.isRunning()) {
        Worker::instance().postAndWait([d] { d->started(); });
    }
}

CallManager::~CallManager() {
    d_->stack->removeLifecycleHooks(d_->lifecycleId);
    {
        std::optional<StackLocker> lock;
        if (Worker::instance().isRunning()) {
            lock.emplace();
        }
        d_->stack->removeRequestHook(d_->hookId);
    }
    Impl* d = d_.get();
    if (d_->stack->isRunning()) {
        Worker::instance().postAndWait([d] { d->stopping(); });
    }
    g_impl = nullptr;
}

void CallManager::Impl::started() {
    if (sock || !sip()) {
        return;
    }
    int err = sipsess_listen(
        &sock, sip(), 32,
        [](const struct sip_msg* msg, void*) {
            if (g_impl) {
                g_impl->onConn(msg);
            }
        },
        nullptr);
    if (err) {
        StackLog::error(1, kSender, err, "sipsess_listen failed");
    }
    sip_set_trace_handler(sip(), traceHandler);
}

void CallManager::Impl::stopping() {
    for (auto& c : calls) {
        if (c) {
            releaseLibre(c.get());
            stopMedia(c.get());
            bySerial.erase(c->serial);
            c.reset();
        }
    }
    for (auto& [k, r] : outReqs) {
        derefAndClear(r.req);
    }
    outReqs.clear();
    if (sock) {
        sipsess_close_all(sock);
        derefAndClear(sock);
    }
    if (sip()) {
        sip_set_trace_handler(sip(), nullptr);
    }
}

void CallManager::setCallbacks(CallCallbacks* callbacks) {
    d_->cb = callbacks;
}
void CallManager::setCodecManager(const media::CodecManager* codecs) {
    d_->codecs = codecs;
}
void CallManager::setStreamOptions(unsigned ptimeMs, bool vad) {
    d_->ptimeMs = ptimeMs;
    d_->vad = vad;
}
void CallManager::setBridge(media::ConferenceBridge* bridge) {
    d_->bridge = bridge;
}
void CallManager::setAccountLookup(AccountLookup lookup) {
    d_->lookup = std::move(lookup);
}
void CallManager::setGlareDelay(GlareDelay delay) {
    d_->glareDelay = std::move(delay);
}
void CallManager::setStreamActivity(StreamActivity activity) {
    d_->streamActivity = std::move(activity);
}

std::optional<CallAccount> CallManager::Impl::accountFor(AccountId id) {
    if (lookup) {
        return lookup(id);
    }
    auto info = stack->accountInfo(id);
    auto cfg = stack->accountConfig(id);
    if (!info || !cfg) {
        return std::nullopt;
    }
    CallAccount a;
    a.mediaIp = info->localAddr.host;
    if (!cfg->identity.empty()) {
        splitIdentity(cfg->identity, &a.fromName, &a.fromUri);
    } else {
        a.fromUri =
            "sip:" + cfg->localUser + "@" + (a.mediaIp.empty() ? std::string("127.0.0.1") : a.mediaIp);
    }
    // The Contact of the account's registration carries its parameters (rinstance); before one, the
    // user name (with the parameters when our address is known).
    if (!cfg->forcedContact.empty()) {
        a.contact = uriOf(cfg->forcedContact);
    } else if (!info->contact.empty()) {
        a.contact = uriOf(info->contact);
    } else {
        std::string user = cfg->identity.empty() ? cfg->localUser : uriUser(a.fromUri);
        a.contact = !cfg->contactParams.empty() && info->localAddr.valid()
                        ? "sip:" + user + "@" + info->localAddr.toString() + cfg->contactParams
                        : user;
    }
    if (a.contact.empty()) {
        a.contact = "qorphone";
    }
    a.routes = info->routes;
    a.credential = cfg->credential;
    a.rtpPort = cfg->media.firstRtpPort;
    a.qosType = cfg->media.qosType;
    a.ipv6 = cfg->media.ipv6;
    a.srtp = cfg->media.srtpUse == 2   ? media::SrtpUse::Mandatory
             : cfg->media.srtpUse == 1 ? media::SrtpUse::Optional
                                       : media::SrtpUse::Disabled;
    return a;
}

// ---------------------------------------------------------------------------------------------
// Table

Call* CallManager::Impl::allocCall(AccountId acc, CallRole role) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i]) {
            auto c = std::make_unique<Call>();
            c->id = static_cast<CallId>(i);
            c->serial = nextSerial++;
            c->account = acc;
            c->role = role;
            c->inviteTsxRole = role;
            bySerial[c->serial] = c.get();
            calls[i] = std::move(c);
            return calls[i].get();
        }
    }
    return nullptr;
}

void CallManager::Impl::releaseLibre(Call* c) {
    derefAndClear(c->reinviteReq);
    tmr_cancel(&c->glareTmr);
    derefAndClear(c->refer);
    derefAndClear(c->sess);
    derefAndClear(c->auth);
    derefAndClear(c->st);
    if (c->invite) {
        mem_deref(const_cast<struct sip_msg*>(c->invite));
        c->invite = nullptr;
    }
    for (auto it = outReqs.begin(); it != outReqs.end();) {
        if (it->second.callSerial == c->serial) {
            derefAndClear(it->second.req);
            it = outReqs.erase(it);
        } else {
            ++it;
        }
    }
}

void CallManager::Impl::freeCall(Call* c) {
    CallId id = c->id;
    releaseLibre(c);
    stopMedia(c);
    bySerial.erase(c->serial);
    calls[static_cast<size_t>(id)].reset();
}

// Ends the call now (libre objects, media) and reports Disconnected on the next turn of the loop, so
// a hang-up from inside a callback never frees what the caller still uses. The id stays taken until then.
void CallManager::Impl::terminate(Call* c, int code, const std::string& text, const struct sip_msg* msg,
                                  bool releaseNow) {
    if (c->closing) {
        return;
    }
    c->closing = true;
    c->lastStatus = code;
    c->lastText = text;
    c->state = InviteState::Disconnected;
    c->hasInviteTsx = false;
    auto event = std::make_shared<CallEvent>();
    if (msg) {
        event->msg = copyMessage(msg);
    }
    // libre may still be inside a handler of this session (an answer handler calls the engine, which
    // hangs up): its objects go on the next turn unless the caller needs them gone at once.
    if (releaseNow) {
        releaseLibre(c);
    }
    stopMedia(c);
    c->mediaStatus = CallMediaStatus::None;
    uint64_t serial = c->serial;
    auto report = [this, serial, event] {
        auto it = bySerial.find(serial);
        if (it == bySerial.end()) {
            return;
        }
        Call* call = it->second;
        releaseLibre(call);
        StackLog::writef(3, kSender, "call %d disconnected: %d %s", call->id, call->lastStatus,
                         call->lastText.c_str());
        callbacks().onCallState(call->id, *event);
        if (bySerial.count(serial)) {
            freeCall(call);
        }
    };
    if (Worker::instance().post(report) != PostResult::Ok) {
        report();
    }
}

void CallManager::Impl::setState(Call* c, InviteState s, const struct sip_msg* msg) {
    if (c->closing) {
        return;
    }
    c->state = s;
    CallEvent ev;
    if (msg) {
        ev.msg = copyMessage(msg);
    }
    StackLog::writef(4, kSender, "call %d state %s", c->id, inviteStateName(s));
    callbacks().onCallState(c->id, ev);
}

std::vector<CallId> CallManager::enumCalls() const {
    std::vector<CallId> ids;
    for (const auto& c : d_->calls) {
        if (c && !c->closing) {
            ids.push_back(c->id);
        }
    }
    return ids;
}

int CallManager::callCount() const {
    return static_cast<int>(enumCalls().size());
}

bool CallManager::isActive(CallId id) const {
    return d_->call(id) != nullptr;
}

std::optional<CallInfo> CallManager::info(CallId id) const {
    if (id < 0 || id >= kMaxCalls || !d_->calls[static_cast<size_t>(id)]) {
        return std::nullopt;
    }
    const Call* c = d_->calls[static_cast<size_t>(id)].get();
    CallInfo i;
    i.id = c->id;
    i.account = c->account;
    i.role = c->role;
    i.state = c->state;
    i.stateText = inviteStateName(c->state);
    i.lastStatus = c->lastStatus;
    i.lastStatusText = c->lastText;
    i.mediaStatus = c->mediaStatus;
    i.confSlot = c->confSlot;
    if (c->negotiated || c->stream) {
        CallMediaInfo m;
        m.type = CallMediaType::Audio;
        m.status = c->mediaStatus;
        m.confSlot = c->confSlot;
        m.dir = c->neg.localDir;
        i.media.push_back(m);
    }
    i.localInfo = c->localInfo;
    i.localContact = c->localContact;
    i.remoteInfo = c->remoteInfo;
    i.remoteContact = c->remoteContact;
    i.callId = c->sipCallId;
    i.remoteAudioCount = c->remoteAudio;
    i.remoteVideoCount = c->remoteVideo;
    i.hasInviteTsx = c->hasInviteTsx;
    i.inviteTsxRole = c->inviteTsxRole;
    i.dialogLocalContact = c->dialogContact;
    i.userData = c->userData;
    return i;
}

bool CallManager::setUserData(CallId id, void* data) {
    Call* c = d_->call(id);
    if (!c) {
        return false;
    }
    c->userData = data;
    return true;
}

void* CallManager::userData(CallId id) const {
    Call* c = d_->call(id);
    return c ? c->userData : nullptr;
}

std::shared_ptr<media::MediaStream> CallManager::stream(CallId id) const {
    Call* c = d_->call(id);
    return c ? c->stream : nullptr;
}

// ---------------------------------------------------------------------------------------------
// SDP and media

std::string CallManager::Impl::localAddr(Call* c) const {
    if (!c->acc.mediaIp.empty()) {
        return c->acc.mediaIp;
    }
    char buf[64];
    if (c->acc.ipv6) {
        struct sa a6 {};
        if (net_default_source_addr_get(AF_INET6, &a6) == 0 && sa_isset(&a6, SA_ADDR) &&
            sa_ntop(&a6, buf, sizeof buf) == 0) {
            return buf;
        }
        return "::1";
    }
    // The address of the SIP transport that reaches a numeric target (a loopback peer: loopback).
    struct uri u {};
    struct pl pl;
    pl_set_str(&pl, c->targetUri.c_str());
    struct sa dst {
    }, laddr{};
    if (!c->targetUri.empty() && uri_decode(&u, &pl) == 0 && sa_set(&dst, &u.host, 5060) == 0 &&
        sip_transp_laddr(sip(), &laddr, SIP_TRANSP_UDP, &dst) == 0 && sa_isset(&laddr, SA_ADDR) &&
        !sa_is_any(&laddr) && sa_ntop(&laddr, buf, sizeof buf) == 0) {
        return buf;
    }
    struct sa a {};
    if (net_default_source_addr_get(AF_INET, &a) == 0 && sa_isset(&a, SA_ADDR)) {
        if (sa_ntop(&a, buf, sizeof buf) == 0) {
            return buf;
        }
    }
    return "127.0.0.1";
}

bool CallManager::Impl::prepareMedia(Call* c, std::string* err) {
    if (!codecs) {
        *err = "no codec manager";
        return false;
    }
    std::string ip = localAddr(c);
    std::shared_ptr<media::UdpMediaTransport> udp;
    media::Status st = media::UdpMediaTransport::create(ip, c->acc.rtpPort, &udp);
    if (st != media::kOk && c->acc.rtpPort != 0) {
        st = media::UdpMediaTransport::create(ip, 0, &udp);
    }
    if (st != media::kOk) {
        *err = std::string("no RTP port: ") + media::statusText(st);
        return false;
    }
    if (c->acc.qosType > 0 && udp->setQosType(static_cast<unsigned>(c->acc.qosType)) != media::kOk) {
        StackLog::writef(3, kSender, "call %d: RTP socket not marked for QoS", c->id);
    }
    std::shared_ptr<media::MediaTransport> base = udp;
    if (c->acc.srtp != media::SrtpUse::Disabled) {
        c->srtp = std::make_shared<media::SrtpTransport>(udp, c->acc.srtp);
        base = c->srtp;
    }
    c->transport = callbacks().onCreateMediaTransport(c->id, 0, base, 0);
    if (!c->transport) {
        c->transport = base;
    }
    c->transport->mediaCreate(0);
    // The local audio line, through the engine's hook, is made once per call.
    media::MediaTransportInfo ti;
    c->transport->getInfo(&ti);
    c->localAudio = buildAudioMedia(*codecs, ip, ti.localRtp.port, ti.localRtcp.port);
    callbacks().onCallAudioMediaCreated(c->id, c->localAudio);
    return true;
}

SdpSession CallManager::Impl::newSdp(Call* c) {
    SdpSession s;
    std::string ip = localAddr(c);
    s.originUser = "-";
    if (c->local.sessionId == 0) {
        c->local.sessionId = rand_u32() & 0x7fffffff;
    }
    s.sessionId = c->local.sessionId;
    s.sessionVersion = c->sdpVersion++;
    s.originAddr = ip;
    s.connAddr = ip;
    s.sessionName = "qorphone";
    return s;
}

std::string CallManager::Impl::buildOffer(Call* c, bool initial) {
    SdpSession s = newSdp(c);
    SdpMedia audio = c->localAudio;
    if (c->srtp) {
        audio.proto = c->srtp->sdpProtocol();
        if (initial || !c->srtp->active()) {
            for (auto& line : c->srtp->createOffer()) {
                audio.attrs.push_back({"crypto", line});
            }
        } else {
            for (auto& a : c->local.media) {
                for (auto& line : a.attrValues("crypto")) {
                    audio.attrs.push_back({"crypto", line});
                }
            }
        }
    }
    if (c->transport && c->transport->encodeSdp(audio.proto, nullptr) == media::kESdpTransportUnsupported) {
        audio.port = 0;
    }
    audio.dir = c->localHold ? SdpDir::SendOnly : SdpDir::SendRecv;
    s.media.push_back(std::move(audio));
    callbacks().onCallSdpCreated(c->id, s, nullptr);
    c->local = s;
    c->offerSent = true;
    return encodeSdp(s);
}

bool CallManager::Impl::buildAnswer(Call* c, const SdpSession& offer, std::string* sdp, int* failCode) {
    CallSetting setting;
    callbacks().onCallRxOffer(c->id, offer, &setting);
    c->remoteAudio = 0;
    c->remoteVideo = 0;
    for (const auto& m : offer.media) {
        if (m.port != 0) {
            (m.type == "audio" ? c->remoteAudio : c->remoteVideo) += (m.type == "audio" || m.type == "video");
        }
    }
    SdpSession s = newSdp(c);
    AudioNegotiation neg;
    std::string why;
    SdpDir want = c->localHold ? SdpDir::SendOnly : SdpDir::SendRecv;
    if (!answerOffer(*codecs, offer, c->localAudio, want, &s.media, &neg, &why)) {
        StackLog::writef(1, kSender, "call %d: offer refused: %s", c->id, why.c_str());
        *failCode = 488;
        return false;
    }
    SdpMedia& audio = s.media[static_cast<size_t>(neg.mediaIndex)];
    if (c->srtp) {
        std::string crypto;
        media::Status st = c->srtp->answerOffer(neg.remoteCrypto, &crypto);
        if (st != media::kOk) {
            StackLog::writef(1, kSender, "call %d: offer refused: %s", c->id, media::statusText(st));
            *failCode = 488;
            return false;
        }
        audio.proto = crypto.empty() ? "RTP/AVP" : neg.remoteProto;
        if (!crypto.empty()) {
            audio.attrs.push_back({"crypto", crypto});
        }
    }
    if (c->transport) {
        std::string rp = neg.remoteProto;
        if (c->transport->encodeSdp(audio.proto, &rp) == media::kESdpTransportUnsupported) {
            *failCode = 488;
            return false;
        }
    }
    callbacks().onCallSdpCreated(c->id, s, &offer);
    c->local = s;
    c->neg = neg;
    c->negotiated = true;
    c->offerSent = false;
    *sdp = encodeSdp(s);
    return true;
}

bool CallManager::Impl::takeAnswer(Call* c, const std::string& body) {
    if (!c->offerSent || c->local.media.empty()) {
        return false;
    }
    SdpSession answer;
    std::string why;
    if (!parseSdp(body, &answer, &why)) {
        StackLog::writef(1, kSender, "call %d: answer unreadable: %s", c->id, why.c_str());
        return false;
    }
    AudioNegotiation neg;
    if (!applyAnswer(*codecs, c->local.media[0], 0, answer, &neg, &why)) {
        StackLog::writef(1, kSender, "call %d: answer unusable: %s", c->id, why.c_str());
        return false;
    }
    if (c->srtp) {
        media::Status st = c->srtp->acceptAnswer(neg.remoteCrypto);
        if (st != media::kOk) {
            StackLog::writef(1, kSender, "call %d: answer unusable: %s", c->id, media::statusText(st));
            return false;
        }
    }
    c->remoteAudio = 0;
    c->remoteVideo = 0;
    for (const auto& m : answer.media) {
        if (m.port != 0) {
            (m.type == "audio" ? c->remoteAudio : c->remoteVideo) += (m.type == "audio" || m.type == "video");
        }
    }
    c->neg = neg;
    c->negotiated = true;
    return true;
}

void CallManager::Impl::stopMedia(Call* c) {
    if (c->stream) {
        if (bridge && c->confSlot >= 0) {
            bridge->removePort(c->confSlot);
        }
        c->stream->stop();
        c->stream.reset();
        if (streamActivity) {
            streamActivity(false);
        }
    }
    c->confSlot = -1;
    if (c->closing) {
        c->transport.reset();
        c->srtp.reset();
    }
}

void CallManager::Impl::updateMedia(Call* c) {
    if (!c->negotiated || !c->transport || c->closing) {
        return;
    }
    const AudioNegotiation& n = c->neg;
    // A re-INVITE that changes nothing of the stream (hold, resume) keeps it running.
    std::string key = n.codec.encodingName + "/" + std::to_string(n.codec.clockRate) + "/" +
                      std::to_string(n.pt) + "/" + std::to_string(n.eventPt) + "/" + n.remoteAddr + ":" +
                      std::to_string(n.remotePort);
    if (c->stream && key == c->streamKey) {
        return;
    }
    stopMedia(c);
    if (n.remotePort == 0 || n.remoteAddr.empty()) {
        return;
    }
    media::StreamConfig cfg;
    cfg.codec = n.codec;
    cfg.vad = vad;
    if (codecs->getDefaultParam(n.codec, &cfg.param) == media::kOk && cfg.param.info.frameTimeMs > 0) {
        cfg.param.setting.framesPerPacket = std::max(1u, ptimeMs / cfg.param.info.frameTimeMs);
        cfg.param.setting.vad = vad;
    }
    cfg.txPt = n.pt;
    cfg.rxPt = n.pt;
    cfg.txEventPt = n.eventPt;
    cfg.rxEventPt = n.eventPt >= 0 ? n.eventPt : kTelephoneEventPt;
    cfg.remoteRtp = {n.remoteAddr, n.remotePort};
    if (n.remoteRtcpPort) {
        cfg.remoteRtcp =
            media::MediaAddress{n.remoteRtcpAddr.empty() ? n.remoteAddr : n.remoteRtcpAddr, n.remoteRtcpPort};
    }
    std::shared_ptr<media::MediaStream> s;
    media::Status st = media::MediaStream::create(*codecs, cfg, c->transport, &s);
    if (st == media::kOk) {
        st = s->start();
    }
    if (st != media::kOk) {
        StackLog::writef(1, kSender, "call %d: no audio stream: %s", c->id, media::statusText(st));
        c->mediaStatus = CallMediaStatus::Error;
        return;
    }
    uint64_t serial = c->serial;
    s->setDtmfCallback([this, serial](char digit) {
        auto report = [this, serial, digit] {
            auto it = bySerial.find(serial);
            if (it != bySerial.end() && !it->second->closing) {
                callbacks().onDtmfDigit(it->second->id, digit);
            }
        };
        if (Worker::instance().isWorkerThread()) {
            report();
        } else {
            Worker::instance().post(report);
        }
    });
    c->stream = s;
    c->streamKey = key;
    if (bridge) {
        int slot = -1;
        if (bridge->addPort(s, &slot) == media::kOk) {
            c->confSlot = slot;
        }
    }
    if (streamActivity) {
        streamActivity(true);
    }
}

CallMediaStatus CallManager::Impl::computeStatus(const Call* c) const {
    if (!c->negotiated) {
        return CallMediaStatus::None;
    }
    if (c->mediaStatus == CallMediaStatus::Error && !c->stream) {
        return CallMediaStatus::Error;
    }
    if (c->localHold) {
        return CallMediaStatus::LocalHold;
    }
    if (c->neg.remoteDir == SdpDir::SendOnly || c->neg.remoteDir == SdpDir::Inactive) {
        return CallMediaStatus::RemoteHold;
    }
    return CallMediaStatus::Active;
}

void CallManager::Impl::reportMedia(Call* c) {
    if (c->closing) {
        return;
    }
    c->mediaStatus = computeStatus(c);
    StackLog::writef(4, kSender, "call %d media status %d", c->id, static_cast<int>(c->mediaStatus));
    callbacks().onCallMediaState(c->id);
}

// ---------------------------------------------------------------------------------------------
// Sessions

void CallManager::Impl::learnDialog(Call* c, const struct sip_msg* msg) {
    if (!msg) {
        return;
    }
    if (c->sipCallId.empty()) {
        c->sipCallId = plToString(msg->callid);
    }
    const bool fromRemote = msg->req;
    if (fromRemote) {
        if (pl_isset(&msg->from.tag)) {
            c->remoteTag = plToString(msg->from.tag);
        }
        if (pl_isset(&msg->to.tag)) {
            c->localTag = plToString(msg->to.tag);
        }
    } else {
        if (pl_isset(&msg->from.tag)) {
            c->localTag = plToString(msg->from.tag);
        }
        if (pl_isset(&msg->to.tag)) {
            c->remoteTag = plToString(msg->to.tag);
        }
    }
    std::string contact = hdrValue(msg, SIP_HDR_CONTACT);
    if (!contact.empty() && !(msg->req && pl_strcmp(&msg->met, "ACK") == 0)) {
        c->remoteContact = contact;
    }
    // A bare user name becomes a Contact at the address the dialog's messages reach us on, as libre writes
    // it.
    if (!c->contactKnown && c->acc.contact.find(':') == std::string::npos && sa_isset(&msg->dst, SA_ALL)) {
        char buf[128];
        if (re_snprintf(buf, sizeof buf, "sip:%s@%J%s", c->acc.contact.c_str(), &msg->dst,
                        sip_transp_param(msg->tp)) > 0) {
            c->dialogContact = buf;
            c->localContact = "<" + c->dialogContact + ">";
            c->contactKnown = true;
        }
    }
}

void CallManager::Impl::tsx(Call* c, TsxRole role, TsxState st, const std::string& method, int code,
                            const std::string& reason, bool hold, const struct sip_msg* msg, uint64_t token) {
    if (c->closing && method != "MESSAGE") {
        return;
    }
    TsxEvent ev;
    ev.role = role;
    ev.state = st;
    ev.method = method;
    ev.statusCode = code;
    ev.reason = reason;
    ev.isHoldRequest = hold;
    ev.token = token;
    if (msg) {
        ev.msg = copyMessage(msg);
    }
    callbacks().onCallTsxState(c->id, ev);
}

int CallManager::Impl::connect(Call* c) {
    std::vector<const char*> routev;
    for (const auto& r : c->acc.routes) {
        routev.push_back(r.c_str());
    }
    std::string sdp = buildOffer(c, true);
    struct mbuf* desc = toMbuf(sdp);
    if (!desc) {
        return ENOMEM;
    }
    int err = sipsess_connect(
        &c->sess, sock, c->targetUri.c_str(), c->acc.fromName.empty() ? nullptr : c->acc.fromName.c_str(),
        c->acc.fromUri.c_str(), c->acc.contact.c_str(), routev.empty() ? nullptr : routev.data(),
        static_cast<uint32_t>(routev.size()), kSdpType, desc, authHandler, keyArg(c->serial), false,
        offerHandler, answerHandler, progressHandler, establishedHandler, infoHandler, referHandler,
        closeHandler, keyArg(c->serial), "%s", c->extraHeaders.c_str());
    mem_deref(desc);
    if (err) {
        StackLog::error(1, kSender, err, "INVITE to %s not sent", c->targetUri.c_str());
        return err;
    }
    c->sipCallId = sip_dialog_callid(sipsess_dialog(c->sess));
    c->localTag.clear();
    c->remoteTag.clear();
    c->remoteInfo = "<" + c->targetUri + ">";
    c->remoteContact.clear();
    c->hasInviteTsx = true;
    c->inviteTsxRole = CallRole::Uac;
    tsx(c, TsxRole::Client, TsxState::Calling, "INVITE", 0, {}, false, nullptr);
    return 0;
}

int CallManager::makeCall(AccountId account, const std::string& uri, const CallSetting& setting,
                          void* userData, const MsgData& msg, CallId* out) {
    (void)setting;  // audio only: one audio line, video never offered
    if (!onStackThread()) {
        return EPERM;
    }
    if (!d_->sock) {
        return ENOTCONN;
    }
    if (uri.empty() || unsafeText(uri)) {
        return EINVAL;
    }
    auto acc = d_->accountFor(account);
    if (!acc) {
        return ENOENT;
    }
    Call* c = d_->allocCall(account, CallRole::Uac);
    if (!c) {
        StackLog::writef(1, kSender, "call to %s refused: %d calls already", uri.c_str(), kMaxCalls);
        return EBUSY;
    }
    c->acc = *acc;
    c->userData = userData;
    c->targetUri = uri;
    c->extraHeaders = headerLines(msg.headers);
    c->localInfo =
        (c->acc.fromName.empty() ? "" : "\"" + c->acc.fromName + "\" ") + "<" + c->acc.fromUri + ">";
    c->dialogContact = c->acc.contact.find(':') != std::string::npos
                           ? c->acc.contact
                           : "sip:" + c->acc.contact + "@" + d_->localAddr(c);
    c->localContact = "<" + c->dialogContact + ">";
    std::string why;
    if (!d_->prepareMedia(c, &why)) {
        StackLog::writef(1, kSender, "call to %s refused: %s", uri.c_str(), why.c_str());
        d_->freeCall(c);
        return EIO;
    }
    int err = d_->connect(c);
    if (err) {
        d_->freeCall(c);
        return err;
    }
    if (out) {
        *out = c->id;
    }
    d_->setState(c, InviteState::Calling, nullptr);
    return 0;
}

void CallManager::Impl::onConn(const struct sip_msg* msg) {
    std::string callId = plToString(msg->callid);
    std::string fromTag = plToString(msg->from.tag);
    for (auto& c : calls) {
        // A retransmission of an INVITE that is not answered yet.
        if (c && c->role == CallRole::Uas && c->sipCallId == callId && c->remoteTag == fromTag) {
            if (c->invite) {
                (void)sip_reply(sip(), msg, 100, "Trying");
            }
            return;
        }
    }
    std::string replaces = hdrValue(msg, SIP_HDR_REPLACES);
    auto copy = copyMessage(msg);
    AccountId accId = stack->findAccountForIncoming(*copy);
    Call* c = allocCall(accId, CallRole::Uas);
    if (!c) {
        StackLog::writef(1, kSender, "incoming call %s refused: %d calls already", callId.c_str(), kMaxCalls);
        (void)sip_treply(nullptr, sip(), msg, 486, "Busy Here");
        return;
    }
    auto acc = accountFor(accId);
    c->acc = acc ? *acc : CallAccount{};
    if (c->acc.contact.empty()) {
        c->acc.contact = "qorphone";
    }
    if (c->acc.mediaIp.empty()) {
        char buf[64];
        if (sa_ntop(&msg->dst, buf, sizeof buf) == 0 && sa_isset(&msg->dst, SA_ADDR)) {
            c->acc.mediaIp = buf;
        }
    }
    c->invite = static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)));
    // K42: the INVITE is acknowledged at once; the engine's answer follows. The 100 goes through a server
    // transaction of ours, so a CANCEL before that answer finds the INVITE (libre answers 481 otherwise)
    // and retransmissions are absorbed.
    int err = sip_strans_alloc(&c->st, sip(), msg, cancelHandler, keyArg(c->serial));
    if (!err) {
        err = sip_treply(&c->st, sip(), msg, 100, "Trying");
    }
    if (err) {
        StackLog::error(1, kSender, err, "incoming call %s refused", callId.c_str());
        (void)sip_treply(nullptr, sip(), msg, 500, "Server Internal Error");
        freeCall(c);
        return;
    }
    learnDialog(c, msg);
    c->state = InviteState::Incoming;
    c->hasInviteTsx = true;
    c->inviteTsxRole = CallRole::Uas;
    c->remoteInfo = hdrValue(msg, SIP_HDR_FROM);
    c->localInfo = hdrValue(msg, SIP_HDR_TO);
    if (!c->contactKnown) {
        c->dialogContact = c->acc.contact.find(':') != std::string::npos
                               ? c->acc.contact
                               : "sip:" + c->acc.contact + "@" + localAddr(c);
        c->localContact = "<" + c->dialogContact + ">";
    }
    std::string why;
    if (!prepareMedia(c, &why)) {
        StackLog::writef(1, kSender, "incoming call %s refused: %s", callId.c_str(), why.c_str());
        (void)replyInvite(c, 500, "Server Internal Error");
        freeCall(c);
        return;
    }
    if (isSdp(msg)) {
        SdpSession offer;
        int failCode = 488;
        if (!parseSdp(msgBody(msg), &offer, &why)) {
            StackLog::writef(1, kSender, "incoming call %s: unreadable offer: %s", callId.c_str(),
                             why.c_str());
            failCode = 400;
        } else if (buildAnswer(c, offer, &c->pendingAnswer, &failCode)) {
            failCode = 0;
        }
        if (failCode) {
            (void)replyInvite(c, failCode, reasonPhrase(failCode));
            freeCall(c);
            return;
        }
    }
    tsx(c, TsxRole::Server, TsxState::Trying, "INVITE", 100, "Trying", false, msg);
    if (!replaces.empty()) {
        handleReplaces(c, replaces);
        return;
    }
    StackLog::writef(3, kSender, "incoming call %d from %s", c->id, c->remoteInfo.c_str());
    callbacks().onIncomingCall(accId, c->id, *copy);
}

void CallManager::Impl::handleReplaces(Call* c, const std::string& replaces) {
    // "call-id;to-tag=<our tag>;from-tag=<their tag>"
    std::string id = replaces.substr(0, replaces.find(';'));
    auto param = [&](const char* name) {
        std::string key = std::string(";") + name + "=";
        auto p = replaces.find(key);
        if (p == std::string::npos) {
            return std::string();
        }
        p += key.size();
        return replaces.substr(p, replaces.find(';', p) - p);
    };
    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == ' ') {
            s.pop_back();
        }
        while (!s.empty() && s.front() == ' ') {
            s.erase(0, 1);
        }
        return s;
    };
    id = trimmed(id);
    std::string toTag = trimmed(param("to-tag")), fromTag = trimmed(param("from-tag"));
    Call* old = nullptr;
    for (auto& o : calls) {
        if (o && o.get() != c && !o->closing && o->sipCallId == id && o->remoteTag == fromTag &&
            (o->localTag.empty() || o->localTag == toTag)) {
            old = o.get();
        }
    }
    if (!old) {
        StackLog::writef(2, kSender, "INVITE with Replaces for an unknown dialog %s", id.c_str());
        (void)replyInvite(c, 481, "Call/Transaction Does Not Exist");
        freeCall(c);
        return;
    }
    StackLog::writef(3, kSender, "call %d replaces call %d", c->id, old->id);
    int err = accept(c, 200, "OK", {});
    if (err) {
        (void)replyInvite(c, 500, "Server Internal Error");
        freeCall(c);
        return;
    }
    c->lastStatus = 200;
    c->lastText = "OK";
    c->state = InviteState::Connecting;
    updateMedia(c);
    uint64_t newSerial = c->serial;
    callbacks().onCallReplaced(old->id, c->id);
    // The old call ends as its state needs.
    if (!old->closing) {
        if (old->sess && old->state == InviteState::Confirmed) {
            derefAndClear(old->sess);
        }
        terminate(old, old->state == InviteState::Confirmed ? old->lastStatus : 487,
                  old->state == InviteState::Confirmed ? old->lastText : "Request Terminated", nullptr);
    }
    auto it = bySerial.find(newSerial);
    if (it != bySerial.end() && it->second->negotiated) {
        reportMedia(it->second);
    }
}

int CallManager::Impl::accept(Call* c, int code, const std::string& reason, const std::string& headers) {
    std::string sdp;
    const bool withSdp = code == 183 || code >= 200;
    if (withSdp) {
        if (!c->pendingAnswer.empty()) {
            sdp = c->pendingAnswer;
        } else if (c->offerSent) {
            sdp = encodeSdp(c->local);
        } else if (code >= 200 && !c->negotiated) {
            sdp = buildOffer(c, true);  // the INVITE had no offer: ours goes in the 200, the ACK answers
        }
    }
    struct mbuf* desc = sdp.empty() ? nullptr : toMbuf(sdp);
    std::string r = reason.empty() ? reasonPhrase(code) : reason;
    int err = 0;
    if (!c->sess) {
        err = sipsess_accept(&c->sess, sock, c->invite, static_cast<uint16_t>(code), r.c_str(),
                             c->acc.contact.c_str(), kSdpType, desc, authHandler, keyArg(c->serial), false,
                             offerHandler, answerHandler, establishedHandler, infoHandler, referHandler,
                             closeHandler, keyArg(c->serial), "%s", headers.c_str());
        if (!err) {
            // The session's own transaction answers from now on (CANCEL included).
            derefAndClear(c->st);
            mem_deref(const_cast<struct sip_msg*>(c->invite));
            c->invite = nullptr;
        }
    } else if (code < 200) {
        err = sipsess_progress(c->sess, static_cast<uint16_t>(code), r.c_str(), desc, "%s", headers.c_str());
    } else {
        err = sipsess_answer(c->sess, static_cast<uint16_t>(code), r.c_str(), desc, "%s", headers.c_str());
    }
    mem_deref(desc);
    if (err) {
        StackLog::error(1, kSender, err, "call %d: answer %d not sent", c->id, code);
    }
    return err;
}

// A final answer to an INVITE no session has taken yet, through its server transaction (which then
// lives on by itself for retransmissions and the ACK).
int CallManager::Impl::replyInvite(Call* c, int code, const std::string& reason, const std::string& headers) {
    if (!c->invite) {
        return EINVAL;
    }
    return sip_treplyf(&c->st, nullptr, sip(), c->invite, false, static_cast<uint16_t>(code), reason.c_str(),
                       "%sContent-Length: 0\r\n\r\n", headers.c_str());
}

// The caller gave up before the engine's first answer: libre has answered the CANCEL 200.
void CallManager::Impl::onCancel(Call* c) {
    StackLog::writef(3, kSender, "call %d cancelled by the caller", c->id);
    (void)replyInvite(c, 487, "Request Terminated");
    tsx(c, TsxRole::Server, TsxState::Completed, "INVITE", 487, "Request Terminated", false, nullptr);
    if (!c->closing) {
        terminate(c, 487, "Request Terminated", nullptr);
    }
}

int CallManager::answer(CallId id, int code, const std::string& reason, const MsgData& msg) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    if (c->role != CallRole::Uas || (c->state != InviteState::Incoming && c->state != InviteState::Early)) {
        return EINVAL;
    }
    if (code < 100 || code > 699 || unsafeText(reason)) {
        return EINVAL;
    }
    if (code == 100) {
        return 0;  // sent already
    }
    std::string headers = headerLines(msg.headers);
    std::string r = reason.empty() ? reasonPhrase(code) : reason;
    if (code >= 300) {
        int err = c->sess
                      ? sipsess_reject(c->sess, static_cast<uint16_t>(code), r.c_str(), "%s", headers.c_str())
                      : d_->replyInvite(c, code, r, headers);
        if (err) {
            StackLog::error(1, kSender, err, "call %d: answer %d not sent", c->id, code);
        }
        d_->tsx(c, TsxRole::Server, TsxState::Completed, "INVITE", code, r, false, nullptr);
        d_->terminate(c, code, r, nullptr);
        return 0;
    }
    int err = d_->accept(c, code, r, headers);
    if (err) {
        return err;
    }
    c->lastStatus = code;
    c->lastText = r;
    if (code < 200) {
        d_->tsx(c, TsxRole::Server, TsxState::Proceeding, "INVITE", code, r, false, nullptr);
        d_->setState(c, InviteState::Early, nullptr);
        if (code == 183 && c->negotiated && d_->call(id)) {
            d_->updateMedia(c);
            d_->reportMedia(c);
        }
        return 0;
    }
    d_->tsx(c, TsxRole::Server, TsxState::Completed, "INVITE", code, r, false, nullptr);
    d_->setState(c, InviteState::Connecting, nullptr);
    if (d_->call(id) && c->negotiated) {
        d_->updateMedia(c);
        d_->reportMedia(c);
    }
    return 0;
}

int CallManager::hangup(CallId id, int code, const std::string& reason, const MsgData& msg) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    std::string headers = headerLines(msg.headers);
    const bool unanswered =
        c->role == CallRole::Uas && (c->state == InviteState::Incoming || c->state == InviteState::Early);
    if (unanswered) {
        if (code < 300 || code > 699) {
            code = 603;
        }
        std::string r = reason.empty() || unsafeText(reason) ? reasonPhrase(code) : reason;
        if (c->sess) {
            (void)sipsess_reject(c->sess, static_cast<uint16_t>(code), r.c_str(), "%s", headers.c_str());
        } else if (c->invite) {
            (void)d_->replyInvite(c, code, r, headers);
        }
        d_->terminate(c, code, r, nullptr);
        return 0;
    }
    if (c->role == CallRole::Uac && c->state != InviteState::Confirmed &&
        c->state != InviteState::Connecting) {
        // libre sends CANCEL (or, after a late 200, ACK and BYE) when the session is released.
        d_->terminate(c, 487, "Request Terminated", nullptr);
        return 0;
    }
    if (c->sess && !headers.empty()) {
        (void)sipsess_set_close_headers(c->sess, "%s", headers.c_str());
    }
    d_->terminate(c, c->lastStatus ? c->lastStatus : 200, c->lastText.empty() ? "OK" : c->lastText, nullptr);
    return 0;
}

void CallManager::hangupAll() {
    for (CallId id : enumCalls()) {
        hangup(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Re-INVITE

namespace {
int contactSendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst, struct mbuf* mb,
                       void* arg) {
    (void)dst;
    Call* c = g_impl ? g_impl->bySerialKey(arg) : nullptr;
    if (!c) {
        return 0;
    }
    struct sip_contact contact;
    sip_contact_set(&contact, c->acc.contact.c_str(), src, tp);
    return mbuf_printf(mb, "%H", sip_contact_print, &contact);
}
}  // namespace

int CallManager::Impl::sendReinvite(Call* c, bool hold, const std::string& headers) {
    if (!c->auth) {
        int err = sip_auth_alloc(&c->auth, authHandler, keyArg(c->serial), false);
        if (err) {
            return err;
        }
    }
    if (c->reinviteSdp.empty()) {
        c->reinviteSdp = buildOffer(c, false);
    }
    const std::string& sdp = c->reinviteSdp;
    int err = sip_drequestf(
        &c->reinviteReq, sip(), true, "INVITE", sipsess_dialog(c->sess), 0, c->auth, contactSendHandler,
        [](int e, const struct sip_msg* msg, void* arg) {
            if (!g_impl) {
                return;
            }
            if (Call* call = g_impl->bySerialKey(arg)) {
                g_impl->onReinviteResponse(call, e, msg);
            }
        },
        keyArg(c->serial), "%sContent-Type: %s\r\nContent-Length: %zu\r\n\r\n%s", headers.c_str(), kSdpType,
        sdp.size(), sdp.c_str());
    if (err) {
        StackLog::error(1, kSender, err, "call %d: re-INVITE not sent", c->id);
        return err;
    }
    c->reinviteIsHold = hold;
    c->hasInviteTsx = true;
    c->inviteTsxRole = CallRole::Uac;
    tsx(c, TsxRole::Client, TsxState::Calling, "INVITE", 0, {}, hold, nullptr);
    return 0;
}

void CallManager::Impl::onReinviteResponse(Call* c, int err, const struct sip_msg* msg) {
    const bool hold = c->reinviteIsHold;
    if (!err && msg && msg->scode < 200) {
        tsx(c, TsxRole::Client, TsxState::Proceeding, "INVITE", msg->scode, plToString(msg->reason), hold,
            msg);
        return;
    }
    c->reinviteReq = nullptr;  // libre releases a completed request itself
    if (!err && msg && (msg->scode == 401 || msg->scode == 407) && c->reinviteAuthRounds < 3 &&
        sip_auth_authenticate(c->auth, msg) == 0) {
        ++c->reinviteAuthRounds;
        if (sendReinvite(c, hold, c->reinviteHeaders) == 0) {
            return;
        }
    }
    c->reinviteAuthRounds = 0;
    // Both ends asked at once: once more after a random wait, longer for the side that owns the Call-ID
    // so the other one goes first. The 491 is not reported; the retry's outcome is.
    if (!err && msg && msg->scode == 491 && !c->glareRetried) {
        c->glareRetried = true;
        uint32_t ms = glareDelayMs(c->role == CallRole::Uac);
        StackLog::writef(3, kSender, "call %d: re-INVITE crossed another (491), retry in %u ms", c->id, ms);
        tmr_start(
            &c->glareTmr, ms,
            [](void* arg) {
                Call* call = g_impl ? g_impl->bySerialKey(arg) : nullptr;
                if (!call) {
                    return;
                }
                if (call->state != InviteState::Confirmed || !call->sess) {
                    g_impl->reinviteFailed(call, 491, "Request Pending", nullptr);
                } else if (int e = g_impl->sendReinvite(call, call->reinviteIsHold, call->reinviteHeaders)) {
                    g_impl->reinviteFailed(call, 500, statusText(e), nullptr);
                }
            },
            keyArg(c->serial));
        return;
    }
    c->reinviteSdp.clear();
    c->hasInviteTsx = false;
    if (!err && msg && msg->scode < 300) {
        (void)sip_dialog_update(sipsess_dialog(c->sess), msg);
        if (isSdp(msg) && takeAnswer(c, msgBody(msg))) {
            updateMedia(c);
        }
        c->offerSent = false;
        (void)sip_drequestf(nullptr, sip(), false, "ACK", sipsess_dialog(c->sess), msg->cseq.num, c->auth,
                            nullptr, nullptr, nullptr, "Content-Length: 0\r\n\r\n");
        uint64_t serial = c->serial;
        reportMedia(c);
        if (bySerial.count(serial) && !c->closing) {
            tsx(c, TsxRole::Client, TsxState::Terminated, "INVITE", msg->scode, plToString(msg->reason), hold,
                msg);
        }
        return;
    }
    reinviteFailed(c, msg ? msg->scode : (err == ETIMEDOUT ? 408 : 500),
                   msg ? plToString(msg->reason) : statusText(err), msg);
}

void CallManager::Impl::reinviteFailed(Call* c, int code, const std::string& text,
                                       const struct sip_msg* msg) {
    StackLog::writef(2, kSender, "call %d: re-INVITE failed: %d %s", c->id, code, text.c_str());
    c->reinviteSdp.clear();
    c->hasInviteTsx = false;
    c->localHold = c->holdBefore;
    c->offerSent = false;
    tsx(c, TsxRole::Client, TsxState::Completed, "INVITE", code, text, c->reinviteIsHold, msg);
    if ((code == 408 || code == 481) && bySerial.count(c->serial) && !c->closing) {
        terminate(c, code, text, msg);
    }
}

uint32_t CallManager::Impl::glareDelayMs(bool ownsCallId) {
    if (glareDelay) {
        return glareDelay(ownsCallId);
    }
    // 2.1 to 4 s for the owner of the Call-ID, 0 to 2 s for the other side.
    return ownsCallId ? 2100 + rand_u32() % 1901 : rand_u32() % 2001;
}

// `hold`: the local hold state asked for; none keeps it (a plain re-INVITE).
int CallManager::Impl::startReinvite(CallId id, std::optional<bool> hold, const MsgData* msg, bool isHold) {
    Call* c = nullptr;
    if (int err = lookupOp(id, &c)) {
        return err;
    }
    if (c->state != InviteState::Confirmed || !c->sess) {
        return EINVAL;
    }
    if (c->reinviteReq || tmr_isrunning(&c->glareTmr)) {
        return EBUSY;
    }
    c->holdBefore = c->localHold;
    if (hold) {
        c->localHold = *hold;
    }
    c->glareRetried = false;
    c->reinviteHeaders = msg ? headerLines(msg->headers) : std::string();
    c->reinviteSdp.clear();
    int err = sendReinvite(c, isHold, c->reinviteHeaders);
    if (err) {
        c->localHold = c->holdBefore;
    }
    return err;
}

int CallManager::setHold(CallId id, const MsgData* msg) {
    return d_->startReinvite(id, true, msg, true);
}

int CallManager::reinvite(CallId id, const CallSetting& setting, const MsgData* msg) {
    return d_->startReinvite(
        id, (setting.flags & kCallFlagUnhold) ? std::optional<bool>(false) : std::nullopt, msg, false);
}

// ---------------------------------------------------------------------------------------------
// Transfers

void CallManager::Impl::onReferNotify(Call* c, struct sip* s, const struct sip_msg* msg) {
    (void)sip_treply(nullptr, s, msg, 200, "OK");
    int code = 0;
    std::string reason;
    if (!parseSipfrag(msgBody(msg), &code, &reason)) {
        StackLog::writef(2, kSender, "call %d: transfer NOTIFY without a status line", c->id);
        return;
    }
    std::string state = hdrValue(msg, SIP_HDR_SUBSCRIPTION_STATE);
    const bool final = state.compare(0, 10, "terminated") == 0 || code >= 200;
    bool keep = true;
    c->referFinalSent = final;
    uint64_t serial = c->serial;
    callbacks().onCallTransferStatus(c->id, code, reason, final, &keep);
    if (!keep || final) {
        // Not from inside libre's NOTIFY handler: the subscription is still in use there.
        Worker::instance().post([this, serial] {
            auto it = bySerial.find(serial);
            if (it != bySerial.end()) {
                derefAndClear(it->second->refer);
            }
        });
    }
}

void CallManager::Impl::onReferClose(Call* c, int err, const struct sip_msg* msg) {
    if (!c->referFinalSent) {
        c->referFinalSent = true;
        int code = msg ? msg->scode : (err == ETIMEDOUT ? 408 : (err ? 500 : 200));
        std::string reason = msg ? plToString(msg->reason) : (err ? statusText(err) : "OK");
        bool keep = false;
        callbacks().onCallTransferStatus(c->id, code, reason, true, &keep);
    }
    uint64_t serial = c->serial;
    Worker::instance().post([this, serial] {
        auto it = bySerial.find(serial);
        if (it != bySerial.end()) {
            derefAndClear(it->second->refer);
        }
    });
}

namespace {
int sendRefer(CallManager::Impl* d, Call* c, const std::string& referTo, const std::string& headers) {
    if (!d->stack->eventSocket()) {
        return ENOTCONN;
    }
    derefAndClear(c->refer);
    c->referFinalSent = false;
    int err = sipevent_drefer(
        &c->refer, d->stack->eventSocket(), sipsess_dialog(c->sess), c->acc.contact.c_str(), authHandler,
        keyArg(c->serial), false,
        [](struct sip* s, const struct sip_msg* msg, void* arg) {
            Call* call = g_impl ? g_impl->bySerialKey(arg) : nullptr;
            if (!call) {
                (void)sip_treply(nullptr, s, msg, 481, "Subscription Does Not Exist");
                return;
            }
            g_impl->onReferNotify(call, s, msg);
        },
        [](int e, const struct sip_msg* msg, const struct sipevent_substate*, void* arg) {
            if (Call* call = g_impl ? g_impl->bySerialKey(arg) : nullptr) {
                g_impl->onReferClose(call, e, msg);
            }
        },
        keyArg(c->serial), "Refer-To: %s\r\nReferred-By: <%s>\r\n%s", referTo.c_str(), c->acc.fromUri.c_str(),
        headers.c_str());
    if (err) {
        StackLog::error(1, kSender, err, "call %d: REFER not sent", c->id);
    }
    return err;
}
}  // namespace

int CallManager::transfer(CallId id, const std::string& dest, const MsgData& msg) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    // libre would send a REFER in a dialog that is not established yet.
    if (c->state != InviteState::Confirmed || !c->sess) {
        return EINVAL;
    }
    if (dest.empty() || unsafeText(dest)) {
        return EINVAL;
    }
    std::string referTo = dest.find('<') == std::string::npos ? "<" + dest + ">" : dest;
    return sendRefer(d_.get(), c, referTo, headerLines(msg.headers));
}

int CallManager::transferReplaces(CallId id, CallId destId, unsigned options, const MsgData& msg) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    Call* dest = d_->call(destId);
    if (!dest) {
        return ENOENT;
    }
    if (c->state != InviteState::Confirmed || !c->sess || dest->localTag.empty() || dest->remoteTag.empty()) {
        return EINVAL;
    }
    std::string target = uriOf(dest->remoteInfo);
    if (target.empty()) {
        return EINVAL;
    }
    // The dialog as the transfer target sees it: its local tag is our remote one.
    std::string replaces = dest->sipCallId + ";to-tag=" + dest->remoteTag + ";from-tag=" + dest->localTag;
    std::string referTo = "<" + target + (target.find('?') == std::string::npos ? "?" : "&") +
                          ((options & kXferNoRequireReplaces) ? "" : "Require=replaces&") +
                          "Replaces=" + uriEscape(replaces) + ">";
    return sendRefer(d_.get(), c, referTo, headerLines(msg.headers));
}

// ---------------------------------------------------------------------------------------------
// Requests in the dialog

int CallManager::sendRequest(CallId id, const std::string& method, const MsgData& msg, uint64_t token) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    if (!c->sess || !sip_dialog_established(sipsess_dialog(c->sess))) {
        return EINVAL;
    }
    if (method.empty() || method == "INVITE" || method == "ACK" || method == "CANCEL" || method == "BYE" ||
        method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
        return EINVAL;
    }
    if (!c->auth) {
        int err = sip_auth_alloc(&c->auth, authHandler, keyArg(c->serial), false);
        if (err) {
            return err;
        }
    }
    uint64_t key = d_->nextSerial++;
    OutReq& r = d_->outReqs[key];
    r.callSerial = c->serial;
    r.call = c->id;
    r.method = method;
    r.token = token;
    std::string tail = headerLines(msg.headers) + bodyLines(msg.contentType, msg.body);
    int err = sip_drequestf(
        &r.req, d_->sip(), true, method.c_str(), sipsess_dialog(c->sess), 0, c->auth, nullptr,
        [](int e, const struct sip_msg* m, void* arg) {
            if (!g_impl) {
                return;
            }
            auto it = g_impl->outReqs.find(argKey(arg));
            if (it == g_impl->outReqs.end()) {
                return;
            }
            if (!e && m && m->scode < 200) {
                return;
            }
            OutReq r2 = it->second;
            g_impl->outReqs.erase(it);
            auto cit = g_impl->bySerial.find(r2.callSerial);
            if (cit == g_impl->bySerial.end()) {
                return;
            }
            int code = m ? m->scode : (e == ETIMEDOUT ? 408 : 500);
            std::string reason = m ? plToString(m->reason) : statusText(e);
            g_impl->tsx(cit->second, TsxRole::Client, TsxState::Completed, r2.method, code, reason, false, m,
                        r2.token);
        },
        keyArg(key), "%s", tail.c_str());
    if (err) {
        d_->outReqs.erase(key);
        StackLog::error(1, kSender, err, "call %d: %s not sent", id, method.c_str());
    }
    return err;
}

int CallManager::sendMessage(CallId id, const std::string& mimeType, const std::string& body,
                             const MsgData& msg, uint64_t token) {
    MsgData m = msg;
    m.contentType = mimeType;
    m.body = body;
    return sendRequest(id, "MESSAGE", m, token);
}

bool CallManager::Impl::onRequestHook(const std::shared_ptr<IncomingRequest>& in) {
    const SipMessage& m = in->message();
    if (m.method != "MESSAGE" || m.isOutOfDialog()) {
        return false;
    }
    Call* c = nullptr;
    for (auto& x : calls) {
        if (x && !x->closing && x->sipCallId == m.callId && x->remoteTag == m.fromTag &&
            (x->localTag.empty() || x->localTag == m.toTag)) {
            c = x.get();
        }
    }
    if (!c) {
        return false;
    }
    in->replyInTransaction(200, {}, {}, {}, {});
    // The text is the user's: never logged.
    StackLog::writef(4, kSender, "call %d: MESSAGE (%zu bytes)", c->id, m.body.size());
    tsx(c, TsxRole::Server, TsxState::Terminated, "MESSAGE", 200, "OK", false, nullptr);
    if (StackCallbacks* scb = stack->callbacks()) {
        scb->onPager(pagerInfoFor(m, c->account, c->id));
    }
    return true;
}

int CallManager::dialDtmf(CallId id, const std::string& digits) {
    if (!onStackThread()) {
        return media::kEInvalidOp;
    }
    Call* c = d_->call(id);
    if (!c || !c->stream) {
        return media::kEInvalidOp;
    }
    if (c->neg.eventPt < 0) {
        return media::kERemoteNoRfc2833;
    }
    return c->stream->dialDtmf(digits);
}

}  // namespace qp::stack::call
