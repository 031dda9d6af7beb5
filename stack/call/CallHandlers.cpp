#include "stack/call/CallManagerImpl.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// libre's session handlers, and the trace hook that lets the engine judge a 3xx before libre follows it

namespace detail {

CallManager::Impl* g_impl = nullptr;

int authHandler(char** user, char** pass, const char* realm, void* arg) {
    if (!g_impl) {
        return EAUTH;
    }
    Call* c = g_impl->bySerialKey(arg);
    if (!c || !c->acc.credential) {
        return EAUTH;
    }
    const Credential& cr = *c->acc.credential;
    // libre may hand no realm at all.
    if (cr.realm != "*" && (realm == nullptr || cr.realm != realm)) {
        return EAUTH;
    }
    int err = str_dup(user, cr.user.c_str());
    err |= str_dup(pass, cr.password.c_str());
    return err;
}

void cancelHandler(void* arg) {
    CallManager::Impl* d = g_impl;
    if (Call* c = d ? d->bySerialKey(arg) : nullptr) {
        d->onCancel(c);
    }
}

int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return ENOENT;
    }
    c->hasInviteTsx = true;
    c->inviteTsxRole = CallRole::Uas;
    d->learnDialog(c, msg);
    std::string sdp;
    const SdpBody body = sdpIn(msg);
    if (body.kind == SdpBodyKind::Unsupported) {
        StackLog::writef(1, kCallsSender, "call %d: re-INVITE refused: no description read: %s", c->id,
                         body.why.c_str());
        return EPROTO;
    }
    if (body.kind == SdpBodyKind::Sdp) {
        SdpSession offer;
        std::string why;
        if (!parseSdp(body.sdp, &offer, &why)) {
            StackLog::writef(1, kCallsSender, "call %d: re-INVITE offer refused: %s", c->id, why.c_str());
            return EPROTO;
        }
        int failCode = 488;
        std::function<void()> undoMove;
        d->followOfferFamily(c, offer, &undoMove);
        if (!d->buildAnswer(c, offer, &sdp, &failCode)) {
            if (undoMove) {
                undoMove();
            }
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
    // Media first: the engine judges the re-INVITE's transaction by the state the new media gave it.
    if (!c->offerSent) {
        d->reportMedia(c);
    }
    d->tsx(c, TsxRole::Server, TsxState::Terminated, "INVITE", 200, "OK", false, msg);
    return 0;
}

int answerHandler(const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return 0;
    }
    d->learnDialog(c, msg);
    // The 200 to our INVITE, or the ACK to our 200 that offered.
    switch (d->answerIn(c, msg)) {
        case CallManager::Impl::Answer::Refused:
            // libre ACKs the 200; the call then ends with BYE rather than staying up without audio.
            d->terminate(c, 488, kNoUsableAnswer, msg);
            return 0;
        case CallManager::Impl::Answer::Taken:
            d->updateMedia(c);
            // A 200 after early media repeats its answer: report only what changed.
            d->reportMedia(c);
            break;
        case CallManager::Impl::Answer::None:
            if (!c->negotiated) {
                // Nothing answered our offer, here or in early media: a confirmed dialog without audio
                // that nothing would end. libre ACKs first, then the session goes with BYE.
                StackLog::writef(1, kCallsSender, "call %d: the %s answers no offer: ending the call", c->id,
                                 msgName(msg).c_str());
                // 606, not 488 (what the engine shows as "no common codec"): the reason is shown as it is.
                d->terminate(c, 606, kNoAnswer, msg);
            }
            break;
    }
    return 0;
}

void progressHandler(const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    if (!c) {
        return;
    }
    d->learnDialog(c, msg);
    c->lastStatus = msg->scode;
    c->lastText = plToString(msg->reason);
    if (msg->scode > 100) {
        // Early media: the answer in a 183.
        switch (d->answerIn(c, msg)) {
            case CallManager::Impl::Answer::Refused:
                d->terminate(c, 488, kNoUsableAnswer, msg);  // CANCEL
                return;
            case CallManager::Impl::Answer::Taken:
                d->updateMedia(c);
                break;
            case CallManager::Impl::Answer::None:
                break;
        }
        d->tsx(c, TsxRole::Client, TsxState::Proceeding, "INVITE", msg->scode, c->lastText, false, msg);
        d->setState(c, InviteState::Early, msg);
        if (d->bySerialKey(arg) && c->negotiated) {
            d->reportMedia(c);
        }
    }
}

void establishedHandler(const struct sip_msg* msg, void* arg) {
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

void infoHandler(struct sip* sip, const struct sip_msg* msg, void* arg) {
    CallManager::Impl* d = g_impl;
    Call* c = d ? d->bySerialKey(arg) : nullptr;
    (void)sip_treply(nullptr, sip, msg, c ? 200 : 481, c ? "OK" : "Call Does Not Exist");
    if (c) {
        d->tsx(c, TsxRole::Server, TsxState::Terminated, "INFO", 200, "OK", false, msg);
    }
}

void referHandler(struct sip* sip, const struct sip_msg* msg, void* arg) {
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
    if (c->referIn) {
        // One transfer at a time: the transferor hears how the first one ends.
        (void)sip_treply(nullptr, sip, msg, 491, "Request Pending");
        return;
    }
    int code = d->callbacks().onCallTransferRequest(c->id, referTo, *copyMessage(msg));
    if (code != 202 && (code < 300 || code > 699)) {
        code = 603;
    }
    StackLog::writef(3, kCallsSender, "call %d: REFER to %s answered %d", c->id, referTo.c_str(), code);
    if (code == 202) {
        if (int err = d->acceptRefer(c, msg)) {
            StackLog::error(1, kCallsSender, err, "call %d: accepted REFER not answered", c->id);
            (void)sip_treply(nullptr, sip, msg, 500, "Server Internal Error");
        }
        return;
    }
    (void)sip_treply(nullptr, sip, msg, static_cast<uint16_t>(code), reasonPhrase(code));
}

void closeHandler(int err, const struct sip_msg* msg, void* arg) {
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
void traceHandler(bool tx, enum sip_transp, const struct sa*, const struct sa*, const uint8_t* pkt,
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

}  // namespace detail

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
        StackLog::writef(3, kCallsSender, "call %d: following redirect to %s", c->id, target.c_str());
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

}  // namespace qp::stack::call
