/*
 * Sends a re-INVITE in a confirmed call, to hold, resume or renegotiate, and carries it to its
 * end. startReinvite records the hold state and headers, sendReinvite builds and sends the offer,
 * and onReinviteResponse repeats it after an authentication challenge or a 491, or finishes with
 * an ACK and new media, or with reinviteFailed. The state of an attempt lives in the Call, so one
 * runs at a time. Callbacks get the call's serial as a key and look the call up again, since it
 * may be gone by then.
 */
#include "stack/call/CallManagerImpl.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Re-INVITE

namespace {
// The Contact is written at sending time, when libre knows the transport and source address. If
// the call is gone, nothing is added and 0 reports no error.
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
    // A repeat after a challenge or a 491 finds the text still there and sends it unchanged;
    // building it again would raise the SDP version. headers is printed right before Content-Type,
    // so its lines must each end in CRLF.
    if (c->reinviteSdp.empty()) {
        c->reinviteSdp = buildOffer(c, false);
    }
    const std::string& sdp = c->reinviteSdp;
    int err = sip_drequestf(
        &c->reinviteReq, sip(), true, "INVITE", routedDialog(c->sess), 0, c->auth, contactSendHandler,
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
        StackLog::error(1, kCallsSender, err, "call %d: re-INVITE not sent", c->id);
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
    // Up to three challenges are answered. A fourth, or a resend that fails, falls through and is
    // reported as a failure with the 401 or 407.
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
        StackLog::writef(3, kCallsSender, "call %d: re-INVITE crossed another (491), retry in %u ms", c->id,
                         ms);
        tmr_start(
            &c->glareTmr, ms,
            [](void* arg) {
                Call* call = g_impl ? g_impl->bySerialKey(arg) : nullptr;
                if (!call) {
                    return;
                }
                // The call may have left Confirmed during the wait, and the 491 is then reported
                // after all. While the timer runs, startReinvite refuses new requests with EBUSY.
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
    // The dialog is updated first so that the ACK goes to the target the 2xx names. Even an
    // unusable answer is acknowledged, since the peer repeats its 2xx until an ACK comes; then the
    // call is ended with 488.
    if (!err && msg && msg->scode < 300) {
        (void)sip_dialog_update(sipsess_dialog(c->sess), msg);
        const Answer answer = answerIn(c, msg);
        const bool usable = answer != Answer::Refused;
        if (answer == Answer::Taken) {
            updateMedia(c);
        }
        c->offerSent = false;
        sendReinviteAck(c, msg->cseq.num);
        if (!usable) {
            terminate(c, 488, kNoUsableAnswer, msg);
            return;
        }
        // The application may end the call inside reportMedia, so the serial is read beforehand
        // and looked up before c is touched again.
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

void CallManager::Impl::sendReinviteAck(Call* c, uint32_t cseq) {
    // An ACK carries the CSeq number of its INVITE and gets no response, hence the null handlers.
    // The number is kept for onRetransmitted2xx.
    c->reinviteAckCseq = cseq;
    (void)sip_drequestf(nullptr, sip(), false, "ACK", routedDialog(c->sess), cseq, c->auth, nullptr, nullptr,
                        nullptr, "Content-Length: 0\r\n\r\n");
}

// Our re-INVITE is our own request, not the session's: once its transaction ended with the 2xx, a
// retransmission of that 2xx (our ACK was lost) reaches no one but us. Unanswered, the peer ends the call.
bool CallManager::Impl::onRetransmitted2xx(const struct sip_msg* msg) {
    if (msg->scode < 200 || msg->scode > 299 || pl_strcmp(&msg->cseq.met, "INVITE") != 0) {
        return false;
    }
    for (auto& x : calls) {
        Call* c = x.get();
        // A reinviteAckCseq of 0 stands for no re-INVITE acknowledged yet. The Call-ID is compared
        // too, because CSeq numbers repeat between calls.
        if (c && !c->closing && c->sess && c->reinviteAckCseq != 0 && msg->cseq.num == c->reinviteAckCseq &&
            pl_strcmp(&msg->callid, c->sipCallId.c_str()) == 0) {
            StackLog::writef(4, kCallsSender, "call %d: re-INVITE's 200 again, ACK resent", c->id);
            sendReinviteAck(c, c->reinviteAckCseq);
            return true;
        }
    }
    return false;
}

// Puts back the hold state from before the attempt. 408 and 481 also end the call, as the peer no
// longer answers or no longer knows the dialog; other codes leave it running.
void CallManager::Impl::reinviteFailed(Call* c, int code, const std::string& text,
                                       const struct sip_msg* msg) {
    StackLog::writef(2, kCallsSender, "call %d: re-INVITE failed: %d %s", c->id, code, text.c_str());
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
    // Saved before localHold changes: buildOffer takes the direction from localHold, and a failed
    // attempt has to go back.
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

// Without the unhold flag the hold state is kept, so a re-INVITE during a hold offers sendonly
// again.
int CallManager::reinvite(CallId id, const CallSetting& setting, const MsgData* msg) {
    return d_->startReinvite(
        id, (setting.flags & kCallFlagUnhold) ? std::optional<bool>(false) : std::nullopt, msg, false);
}

}  // namespace qp::stack::call
