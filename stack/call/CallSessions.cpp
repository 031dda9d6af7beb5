/*
 * Starts outgoing calls, hangs calls up, and keeps a call's dialog data in step with the messages
 * seen. makeCall checks its input, allocates the call, settles contact and media, and passes it to
 * connect, which writes the offer and starts the INVITE through libre; a failure after allocation
 * frees the call. hangup chooses by role and state between rejecting, cancelling and closing, and
 * each path ends in terminate. learnDialog takes tags and contacts from a message, while tsx turns
 * a transaction's progress into an application callback.
 */
#include "stack/call/CallManagerImpl.h"

#include "stack/HeaderText.h"

#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Sessions: what a message tells of the dialog, transaction reports, outgoing INVITEs, hang-up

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
    // From names the sender of the request, and a response repeats it unchanged. So in a request
    // from the remote the From tag is theirs, while in a response to ours it is our own.
    const bool fromRemote = msg->req;
    if (fromRemote) {
        if (pl_isset(&msg->from.tag)) {
            c->remoteTag = plToString(msg->from.tag);
        }
        // A first INVITE has no To tag; a tag that is not set leaves the stored one alone.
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
    // An ACK does not refresh the remote target, so its Contact is ignored. A message without
    // Contact keeps the last one known.
    if (!contact.empty() && !(msg->req && pl_strcmp(&msg->met, "ACK") == 0)) {
        c->remoteContact = contact;
    }
    // A bare user name becomes a Contact at the address the dialog's messages reach us on, as libre writes
    // it.
    if (!c->contactKnown && c->acc.contact.find(':') == std::string::npos && sa_isset(&msg->dst, SA_ALL)) {
        char buf[128];
        // If the text cannot be printed, for instance because it does not fit, contactKnown stays
        // false and a later message tries again.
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
    // A closing call reports nothing more except MESSAGE, whose sender may still be waiting for
    // the outcome of its token.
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

// Adds Allow and Supported only where the caller's headers lack them, so a value given by the
// caller wins and neither header appears twice.
std::string detail::withCapabilities(const std::string& headers) {
    const auto has = [&headers](std::string_view name) {
        for (size_t at = 0; at < headers.size();) {
            const size_t eol = headers.find('\n', at);
            // On a last line without a newline eol is npos; the length is then far too large and
            // substr cuts it at the end of the text.
            const std::string_view line = std::string_view(headers).substr(at, eol - at);
            // The name must be followed by a colon, with blanks allowed between: "allow : INVITE"
            // counts as Allow, "Allow-Events: x" does not.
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

int CallManager::Impl::connect(Call* c) {
    // A copy, because the routes are rewritten below and the call's account data must keep its
    // own.
    std::vector<std::string> routes = c->acc.routes;
    if (routes.empty() && isSipsUri(c->targetUri)) {
        routes.push_back(routableUri(c->targetUri));  // libre routes only towards sip: URIs
    }
    // Holds pointers into the strings of routes, so routes must stay unchanged and alive until
    // sipsess_connect returns.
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
    // The handlers get the call's serial, not its address, so an event that arrives after the call
    // is gone cannot lead to a dangling pointer.
    int err = sipsess_connect(
        &c->sess, sock, c->targetUri.c_str(), c->acc.fromName.empty() ? nullptr : c->acc.fromName.c_str(),
        c->acc.fromUri.c_str(), c->acc.contact.c_str(), routev.empty() ? nullptr : routev.data(),
        static_cast<uint32_t>(routev.size()), kSdpType, desc, authHandler, keyArg(c->serial), false,
        offerHandler, answerHandler, progressHandler, establishedHandler, infoHandler, referHandler,
        closeHandler, keyArg(c->serial), "%s", withCapabilities(c->extraHeaders).c_str());
    // The session holds its own reference to the offer, so ours is dropped on success and failure
    // alike.
    mem_deref(desc);
    if (err) {
        StackLog::error(1, kCallsSender, err, "INVITE to %s not sent", c->targetUri.c_str());
        return err;
    }
    // libre has chosen the Call-ID by now. The tags start empty and are filled by learnDialog as
    // messages are seen.
    c->sipCallId = sip_dialog_callid(sipsess_dialog(c->sess));
    c->localTag.clear();
    c->remoteTag.clear();
    c->remoteInfo = "<" + c->targetUri + ">";
    c->remoteContact.clear();
    c->hasInviteTsx = true;
    c->inviteTsxRole = CallRole::Uac;
    // This callback runs inside makeCall, before the new id has been stored in its out parameter.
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
    // From here on the call takes up a slot, so each failure below must free it before returning.
    Call* c = d_->allocCall(account, CallRole::Uac);
    if (!c) {
        StackLog::writef(1, kCallsSender, "call to %s refused: %d calls already", uri.c_str(), kMaxCalls);
        return EBUSY;
    }
    // The call works on its own copy of the account, which contactTowards and connect then use.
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
    // A host name has neither address family, so this step is skipped for it. A URI without a port
    // counts as 5060, the SIP default.
    if (uri_decode(&hopUri, &hopText) == 0 && (hopUri.af == AF_INET || hopUri.af == AF_INET6) &&
        sa_set(&hopAddr, &hopUri.host, hopUri.port != 0 ? hopUri.port : 5060) == 0) {
        d_->contactTowards(c, &hopAddr, uriTransport(hop), nullptr);
    }
    c->localInfo =
        (c->acc.fromName.empty() ? "" : "\"" + c->acc.fromName + "\" ") + "<" + c->acc.fromUri + ">";
    // A colon tells a full URI from a bare user name. A bare name gets our local address for now;
    // learnDialog replaces it once a message shows the address that is really used.
    c->dialogContact = c->acc.contact.find(':') != std::string::npos
                           ? c->acc.contact
                           : "sip:" + c->acc.contact + "@" + d_->localAddr(c);
    c->localContact = "<" + c->dialogContact + ">";
    std::string why, targetHost;
    const int family = uriHostFamily(c->targetUri, &targetHost);
    // Media comes before connect, which writes the offer; if it fails, no INVITE has gone out.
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

// code and reason matter only for an incoming call not yet answered. The other paths end with 487
// or with the last recorded status, or 200 if there is none.
int CallManager::hangup(CallId id, int code, const std::string& reason, const MsgData& msg) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    std::string headers = headerLines(msg.headers);
    const bool unanswered =
        c->role == CallRole::Uas && (c->state == InviteState::Incoming || c->state == InviteState::Early);
    if (unanswered) {
        // A rejection needs a final failure code: 486 is kept, while 0 or 200 becomes 603.
        if (code < 300 || code > 699) {
            code = 603;
        }
        std::string r = reason.empty() || unsafeText(reason) ? reasonPhrase(code) : reason;
        // With a session libre sends the rejection; before one exists, the stored INVITE is
        // answered directly. The result is ignored because the call ends on our side either way.
        if (c->sess) {
            (void)sipsess_reject(c->sess, static_cast<uint16_t>(code), r.c_str(), "%s", headers.c_str());
        } else if (c->invite) {
            (void)d_->replyInvite(c, code, r, headers);
        }
        d_->terminate(c, code, r, nullptr);
        return 0;
    }
    // An outgoing call still without an answer; the extra headers are not used on this path.
    if (c->role == CallRole::Uac && c->state != InviteState::Confirmed &&
        c->state != InviteState::Connecting) {
        // libre sends CANCEL (or, after a late 200, ACK and BYE) when the session is released.
        d_->terminate(c, 487, "Request Terminated", nullptr);
        return 0;
    }
    // The headers must be set before terminate, since they go out with the request that closes the
    // session.
    if (c->sess && !headers.empty()) {
        (void)sipsess_set_close_headers(c->sess, "%s", headers.c_str());
    }
    d_->terminate(c, c->lastStatus ? c->lastStatus : 200, c->lastText.empty() ? "OK" : c->lastText, nullptr);
    return 0;
}

void CallManager::hangupAll() {
    // Goes by id, so hangup looks up each call afresh; an error for one call does not stop the
    // rest.
    for (CallId id : enumCalls()) {
        hangup(id);
    }
}

}  // namespace qp::stack::call
