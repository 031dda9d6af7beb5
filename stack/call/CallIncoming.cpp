/*
 * Takes an incoming INVITE from its arrival to its final answer. onConn claims a call slot, sends
 * 100 through a server transaction of its own, prepares the media and the SDP answer, and then
 * either tells the engine or, if a Replaces header is present, goes to handleReplaces. Answers
 * leave by two routes: while the call still holds `invite`, refusals go through replyInvite; the
 * first accept creates the libre session, which takes over the INVITE and carries what follows.
 * Engine callbacks can end a call, so code that continues after one looks the call up again or
 * checks `closing`.
 */
#include "stack/call/CallManagerImpl.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Incoming INVITEs: the 100 and refusals through our own server transaction until the engine's first
// answer puts the call into libre's session; Replaces, CANCEL, and the engine's answers

void CallManager::Impl::onConn(const struct sip_msg* msg) {
    std::string callId = plToString(msg->callid);
    std::string fromTag = plToString(msg->from.tag);
    for (auto& c : calls) {
        // A retransmission of an INVITE that is not answered yet.
        if (c && c->role == CallRole::Uas && c->sipCallId == callId && c->remoteTag == fromTag) {
            // accept clears `invite` once the session has taken the request, so a repeat arriving
            // after that gets no reply from here. In both cases it returns before a second call is
            // allocated.
            if (c->invite) {
                (void)sip_reply(sip(), msg, 100, "Trying");
            }
            return;
        }
    }
    std::string replaces = hdrValue(msg, SIP_HDR_REPLACES);
    // This copy serves both the account lookup and the engine's onIncomingCall at the end.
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
    // The account is copied by value into the call; with no matching account the call goes on with
    // defaults, which the next steps fill in.
    c->acc = acc ? *acc : CallAccount{};
    if (c->acc.contact.empty()) {
        c->acc.contact = "qorphone";
    }
    contactTowards(c, &msg->src, msg->tp, &msg->dst);
    // Without a configured media address, the local address the INVITE arrived on is used, since
    // the caller can evidently reach it.
    if (c->acc.mediaIp.empty()) {
        char buf[64];
        if (sa_ntop(&msg->dst, buf, sizeof buf) == 0 && sa_isset(&msg->dst, SA_ADDR)) {
            c->acc.mediaIp = buf;
        }
    }
    // The extra reference keeps the request alive after this handler returns, because accept and
    // replyInvite need it whenever the engine decides. A non-null `invite` also means that no
    // session has taken the call yet.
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
    // A contact with a colon is taken as a full URI; a bare user such as "qorphone" becomes
    // "sip:qorphone@" followed by the call's local address.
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
    // AF_UNSPEC stays when there is no offer or it can't be parsed. A parse failure is not refused
    // here: the second parse below does that, with 400.
    int family = AF_UNSPEC;
    if (SdpSession peek; body.kind == SdpBodyKind::Sdp && parseSdp(body.sdp, &peek, &why)) {
        family = offerFamily(peek, &offerAddr);
    }
    // The trial parse may have left its own message in `why`, which must not show up as the reason
    // of a prepareMedia failure.
    why.clear();
    if (!prepareMedia(c, &why, family, offerAddr)) {
        StackLog::writef(1, kCallsSender, "incoming call %s refused: %s", callId.c_str(), why.c_str());
        (void)replyInvite(c, 500, "Server Internal Error");
        freeCall(c);
        return;
    }
    // The answer is built now but only stored in pendingAnswer, so an offer we can't meet is
    // refused before the engine hears of the call. failCode starts at 488, becomes 400 for
    // unreadable SDP, may be changed by buildAnswer, and is 0 only on success. An INVITE without
    // SDP skips this, and accept puts our offer in the 200.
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
        // The engine gets no onIncomingCall on this path; it learns of the new call through
        // onCallReplaced.
        handleReplaces(c, replaces);
        return;
    }
    StackLog::writef(3, kCallsSender, "incoming call %d from %s", c->id, c->remoteInfo.c_str());
    callbacks().onIncomingCall(accId, c->id, *copy);
}

// Finds the call named by the header, answers the new one 200 without asking the engine, reports
// the swap and only then ends the old call. An unknown dialog gets 481 and the new call is freed.
void CallManager::Impl::handleReplaces(Call* c, const std::string& replaces) {
    // "call-id;to-tag=<our tag>;from-tag=<their tag>"
    std::string id = replaces.substr(0, replaces.find(';'));
    // For "abc;to-tag=1;from-tag=2", ";to-tag=" is found at 3, its value starts at 11 and the next
    // semicolon is at 12, giving "1". For the last parameter find returns npos, and the oversized
    // count makes substr run to the end. A missing parameter gives an empty string.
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
        // The tags are seen from our side: from-tag must equal the old call's remote tag and
        // to-tag its local one. A call with no local tag recorded matches on the other two values.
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
    // The serial is kept because the callback and the ending of the old call may also end the new
    // one; the media report below looks it up again instead of using `c`.
    uint64_t newSerial = c->serial;
    callbacks().onCallReplaced(old->id, c->id);
    // The old call ends as its state needs.
    if (!old->closing) {
        if (old->sess && old->state == InviteState::Confirmed) {
            // Releasing an established libre session makes it send the BYE.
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

// Sends a provisional or 2xx answer. The first one, whatever its code, creates the libre session;
// later ones go through that session as progress (below 200) or as the answer.
int CallManager::Impl::accept(Call* c, int code, const std::string& reason, const std::string& headers) {
    std::string sdp;
    // A 180 carries no SDP, while 183 and 200 do. pendingAnswer is not cleared here, so a 200
    // after a 183 repeats the same answer. For an INVITE without an offer, a 183 goes out bare
    // unless we have already offered.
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
        // Handlers get the call's serial as their key, not its pointer, so an event for a freed
        // call finds nothing. Headers pass through "%s" so that a percent sign in them isn't read
        // as a format.
        err = sipsess_accept(&c->sess, sock, c->invite, static_cast<uint16_t>(code), r.c_str(),
                             c->acc.contact.c_str(), kSdpType, desc, authHandler, keyArg(c->serial), false,
                             offerHandler, answerHandler, establishedHandler, infoHandler, referHandler,
                             closeHandler, keyArg(c->serial), "%s", all.c_str());
        // The transaction and the INVITE are released only on success. After a failure both
        // remain, so handleReplaces can still send its 500 through replyInvite.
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
    // Once a session has taken the INVITE, refusals must go through that session, as
    // CallManager::answer does.
    if (!c->invite) {
        return EINVAL;
    }
    // `headers` must be empty or consist of complete lines ending in CRLF, because Content-Length
    // follows directly.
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

// Valid only for an incoming call that has no final answer yet: after a 200 the state is
// Connecting, so a second answer returns EINVAL.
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
    // A refusal goes through the session if an earlier 1xx created one, otherwise through our own
    // transaction. A send failure is only logged: the call still ends and the result is 0.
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
    // Status and state change only after the answer was sent, so on an error the call keeps its
    // previous state.
    int err = d_->accept(c, code, r, headers);
    if (err) {
        return err;
    }
    c->lastStatus = code;
    c->lastText = r;
    if (code < 200) {
        d_->tsx(c, TsxRole::Server, TsxState::Proceeding, "INVITE", code, r, false, nullptr);
        d_->setState(c, InviteState::Early, nullptr);
        // Of the provisional codes only 183 carries SDP, so only it can start early media here.
        if (code == 183 && c->negotiated && d_->call(id)) {
            d_->updateMedia(c);
            d_->reportMedia(c);
        }
        return 0;
    }
    // The 2xx moves the call to Connecting; establishedHandler makes it Confirmed.
    d_->tsx(c, TsxRole::Server, TsxState::Completed, "INVITE", code, r, false, nullptr);
    d_->setState(c, InviteState::Connecting, nullptr);
    // The state change may have led the engine to end the call, so the id is checked before `c` is
    // used again.
    if (d_->call(id) && c->negotiated) {
        d_->updateMedia(c);
        d_->reportMedia(c);
    }
    return 0;
}

}  // namespace qp::stack::call
