#include "stack/call/CallManagerImpl.h"

#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"

namespace qp::stack::call {

namespace detail {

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
            StackLog::writef(1, kCallsSender, "header '%s' dropped: not a single header line",
                             h.name.c_str());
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

SdpBody sdpIn(const struct sip_msg* msg) {
    if (!msg || !msg->mb || mbuf_get_left(msg->mb) == 0) {
        return {};
    }
    return findSdp(hdrValue(msg, SIP_HDR_CONTENT_TYPE), msgBody(msg));
}

std::string msgName(const struct sip_msg* msg) {
    return msg->req ? plToString(msg->met) : std::to_string(msg->scode);
}

std::string hdrValue(const struct sip_msg* msg, enum sip_hdrid id) {
    const struct sip_hdr* h = sip_msg_hdr(msg, id);
    return h ? plToString(h->val) : std::string();
}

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

}  // namespace detail

using namespace detail;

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
    // Before the session socket, which takes every INVITE 2xx that no transaction claims.
    int err = sip_listen(
        &responses, sip(), false,
        [](const struct sip_msg* msg, void*) { return g_impl != nullptr && g_impl->onRetransmitted2xx(msg); },
        nullptr);
    if (err) {
        StackLog::error(1, kCallsSender, err, "response listener failed");
    }
    err = sipsess_listen(
        &sock, sip(), 32,
        [](const struct sip_msg* msg, void*) {
            if (g_impl) {
                g_impl->onConn(msg);
            }
        },
        nullptr);
    if (err) {
        StackLog::error(1, kCallsSender, err, "sipsess_listen failed");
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
    derefAndClear(responses);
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
        a.contactForced = true;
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
    derefAndClear(c->referIn);  // still open: libre ends it with a last NOTIFY
    if (c->sess) {
        routeSipsDialogOverTls(sipsess_dialog(c->sess));  // the BYE goes as the session closes
    }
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
        StackLog::writef(3, kCallsSender, "call %d disconnected: %d %s", call->id, call->lastStatus,
                         call->lastText.c_str());
        // The id is free before the report, so a call placed from the callback may take it even at the
        // table's limit; info() still answers for the ended call until the report returns.
        std::unique_ptr<Call> owned = std::move(calls[static_cast<size_t>(call->id)]);
        bySerial.erase(serial);
        Call* before = reporting;
        reporting = owned.get();
        callbacks().onCallState(owned->id, *event);
        reporting = before;
        stopMedia(owned.get());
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
    StackLog::writef(4, kCallsSender, "call %d state %s", c->id, inviteStateName(s));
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
    CallInfo i;
    if (!info(id, i)) {
        return std::nullopt;
    }
    return i;
}

bool CallManager::info(CallId id, CallInfo& i) const {
    if (id < 0 || id >= kMaxCalls) {
        return false;
    }
    const Call* c = d_->calls[static_cast<size_t>(id)].get();
    if (!c && d_->reporting && d_->reporting->id == id) {
        c = d_->reporting;
    }
    if (!c) {
        return false;
    }
    i.id = c->id;
    i.account = c->account;
    i.role = c->role;
    i.state = c->state;
    i.stateText = inviteStateName(c->state);
    i.lastStatus = c->lastStatus;
    i.lastStatusText = c->lastText;
    i.mediaStatus = c->mediaStatus;
    i.confSlot = c->confSlot;
    i.media.clear();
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
    i.localTag = c->localTag;
    i.remoteTag = c->remoteTag;
    i.remoteAudioCount = c->remoteAudio;
    i.remoteVideoCount = c->remoteVideo;
    i.hasInviteTsx = c->hasInviteTsx;
    i.inviteTsxRole = c->inviteTsxRole;
    i.dialogLocalContact = c->dialogContact;
    i.userData = c->userData;
    return true;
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

}  // namespace qp::stack::call
