#include "stack/call/CallManagerImpl.h"

#include "stack/HeaderText.h"

#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Sessions

void CallManager::Impl::learnDialog(Call* c, const struct sip_msg* msg) {
    if (!msg) {
        return;
    }
    if (c->sess) {
        routeSipsDialogOverTls(sipsess_dialog(c->sess));  // before libre ACKs a 200 along it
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

namespace {
// The headers of an INVITE or of its 1xx/2xx with Allow and Supported (RFC 3261 20.5, 20.37), so the peer
// knows we take no UPDATE; the engine's own lines of either name win.
std::string withCapabilities(const std::string& headers) {
    const auto has = [&headers](std::string_view name) {
        for (size_t at = 0; at < headers.size();) {
            const size_t eol = headers.find('\n', at);
            const std::string_view line = std::string_view(headers).substr(at, eol - at);
            if (line.size() > name.size() && headertext::equalNoCase(line.substr(0, name.size()), name) &&
                headertext::trim(line.substr(name.size())).substr(0, 1) == ":") {
                return true;
            }
            at = eol == std::string::npos ? headers.size() : eol + 1;
        }
        return false;
    };
    std::string out = headers;
    if (!has("Allow")) {
        out += std::string("Allow: ") + kAllowedMethods + "\r\n";
    }
    if (!has("Supported")) {
        out += std::string("Supported: ") + kSupportedOptions + "\r\n";
    }
    return out;
}
}  // namespace

int CallManager::Impl::connect(Call* c) {
    std::vector<std::string> routes = c->acc.routes;
    if (routes.empty() && isSipsUri(c->targetUri)) {
        routes.push_back(routableUri(c->targetUri));  // libre routes only towards sip: URIs
    }
    std::vector<const char*> routev;
    for (auto& r : routes) {
        r = routableUri(r);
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
        closeHandler, keyArg(c->serial), "%s", withCapabilities(c->extraHeaders).c_str());
    mem_deref(desc);
    if (err) {
        StackLog::error(1, kCallsSender, err, "INVITE to %s not sent", c->targetUri.c_str());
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
        StackLog::writef(1, kCallsSender, "call to %s refused: %d calls already", uri.c_str(), kMaxCalls);
        return EBUSY;
    }
    c->acc = *acc;
    c->userData = userData;
    // The engine's URIs come in name-addr form ("<sip:...;tagqor=...>"); libre takes a bare URI.
    c->targetUri = uri.front() == '<' ? uriOf(uri) : uri;
    if (c->targetUri.empty()) {
        d_->freeCall(c);
        return EINVAL;
    }
    c->extraHeaders = headerLines(msg.headers);
    // The first hop, when it is an address, decides the family the INVITE goes out on.
    const std::string hop = c->acc.routes.empty() ? c->targetUri : routableUri(c->acc.routes.front());
    struct uri hopUri {};
    struct pl hopText;
    struct sa hopAddr {};
    pl_set_str(&hopText, hop.c_str());
    if (uri_decode(&hopUri, &hopText) == 0 && (hopUri.af == AF_INET || hopUri.af == AF_INET6) &&
        sa_set(&hopAddr, &hopUri.host, hopUri.port != 0 ? hopUri.port : 5060) == 0) {
        d_->contactTowards(c, &hopAddr, uriTransport(hop), nullptr);
    }
    c->localInfo =
        (c->acc.fromName.empty() ? "" : "\"" + c->acc.fromName + "\" ") + "<" + c->acc.fromUri + ">";
    c->dialogContact = c->acc.contact.find(':') != std::string::npos
                           ? c->acc.contact
                           : "sip:" + c->acc.contact + "@" + d_->localAddr(c);
    c->localContact = "<" + c->dialogContact + ">";
    std::string why, targetHost;
    const int family = uriHostFamily(c->targetUri, &targetHost);
    if (!d_->prepareMedia(c, &why, family, targetHost)) {
        StackLog::writef(1, kCallsSender, "call to %s refused: %s", uri.c_str(), why.c_str());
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
        StackLog::writef(1, kCallsSender, "incoming call %s refused: %d calls already", callId.c_str(),
                         kMaxCalls);
        (void)sip_treply(nullptr, sip(), msg, 486, "Busy Here");
        return;
    }
    auto acc = accountFor(accId);
    c->acc = acc ? *acc : CallAccount{};
    if (c->acc.contact.empty()) {
        c->acc.contact = "qorphone";
    }
    contactTowards(c, &msg->src, msg->tp, &msg->dst);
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
        StackLog::error(1, kCallsSender, err, "incoming call %s refused", callId.c_str());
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
    const SdpBody body = sdpIn(msg);
    if (body.kind == SdpBodyKind::Unsupported) {
        StackLog::writef(1, kCallsSender, "incoming call %s refused: no description read: %s", callId.c_str(),
                         body.why.c_str());
        (void)replyInvite(c, 415, reasonPhrase(415), std::string("Accept: ") + kAcceptedBodies + "\r\n");
        freeCall(c);
        return;
    }
    // The media go on the family the offer asks for (an IPv6 offer to an account reached over IPv4).
    std::string why, offerAddr;
    int family = AF_UNSPEC;
    if (SdpSession peek; body.kind == SdpBodyKind::Sdp && parseSdp(body.sdp, &peek, &why)) {
        family = offerFamily(peek, &offerAddr);
    }
    why.clear();
    if (!prepareMedia(c, &why, family, offerAddr)) {
        StackLog::writef(1, kCallsSender, "incoming call %s refused: %s", callId.c_str(), why.c_str());
        (void)replyInvite(c, 500, "Server Internal Error");
        freeCall(c);
        return;
    }
    if (body.kind == SdpBodyKind::Sdp) {
        SdpSession offer;
        int failCode = 488;
        if (!parseSdp(body.sdp, &offer, &why)) {
            StackLog::writef(1, kCallsSender, "incoming call %s: unreadable offer: %s", callId.c_str(),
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
    StackLog::writef(3, kCallsSender, "incoming call %d from %s", c->id, c->remoteInfo.c_str());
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
        StackLog::writef(2, kCallsSender, "INVITE with Replaces for an unknown dialog %s", id.c_str());
        (void)replyInvite(c, 481, "Call/Transaction Does Not Exist");
        freeCall(c);
        return;
    }
    StackLog::writef(3, kCallsSender, "call %d replaces call %d", c->id, old->id);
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
    const std::string all = withCapabilities(headers);
    int err = 0;
    if (!c->sess) {
        err = sipsess_accept(&c->sess, sock, c->invite, static_cast<uint16_t>(code), r.c_str(),
                             c->acc.contact.c_str(), kSdpType, desc, authHandler, keyArg(c->serial), false,
                             offerHandler, answerHandler, establishedHandler, infoHandler, referHandler,
                             closeHandler, keyArg(c->serial), "%s", all.c_str());
        if (!err) {
            routeSipsDialogOverTls(sipsess_dialog(c->sess));
            // The session's own transaction answers from now on (CANCEL included).
            derefAndClear(c->st);
            mem_deref(const_cast<struct sip_msg*>(c->invite));
            c->invite = nullptr;
        }
    } else if (code < 200) {
        err = sipsess_progress(c->sess, static_cast<uint16_t>(code), r.c_str(), desc, "%s", all.c_str());
    } else {
        err = sipsess_answer(c->sess, static_cast<uint16_t>(code), r.c_str(), desc, "%s", all.c_str());
    }
    mem_deref(desc);
    if (err) {
        StackLog::error(1, kCallsSender, err, "call %d: answer %d not sent", c->id, code);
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
    StackLog::writef(3, kCallsSender, "call %d cancelled by the caller", c->id);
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
            StackLog::error(1, kCallsSender, err, "call %d: answer %d not sent", c->id, code);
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

}  // namespace qp::stack::call
