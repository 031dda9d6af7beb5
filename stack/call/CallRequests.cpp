/*
 * Sends requests inside an established dialog, answers MESSAGE and crossed re-INVITEs that belong
 * to a known call, and hands DTMF digits to the call's audio stream. An outgoing request waits in
 * outReqs under a serial key, and that key, not a pointer, goes through libre as the callback
 * argument. The response handler finds the entry again by the key, finds the call by its own
 * serial, and reports the outcome through tsx().
 */
#include "stack/call/CallManagerImpl.h"

#include "stack/media/CodecManager.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaStream.h"
#include "stack/media/UdpMediaTransport.h"

namespace qp::stack::call {

using namespace detail;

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
    // Methods that set up or end the session are refused here. Other names must be upper-case
    // letters throughout: "INFO" passes, "info" gives EINVAL.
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
    // The entry must exist before sending: libre writes the request pointer into it and the
    // handler looks it up by this key.
    uint64_t key = d_->nextSerial++;
    OutReq& r = d_->outReqs[key];
    r.callSerial = c->serial;
    r.call = c->id;
    r.method = method;
    r.token = token;
    std::string tail = headerLines(msg.headers) + bodyLines(msg.contentType, msg.body);
    int err = sip_drequestf(
        &r.req, d_->sip(), true, method.c_str(), routedDialog(c->sess), 0, c->auth, nullptr,
        [](int e, const struct sip_msg* m, void* arg) {
            if (!g_impl) {
                return;
            }
            auto it = g_impl->outReqs.find(argKey(arg));
            if (it == g_impl->outReqs.end()) {
                return;
            }
            // A provisional response leaves the entry waiting for the final one.
            if (!e && m && m->scode < 200) {
                return;
            }
            // Copied before the erase destroys it; the method and token are still needed for the
            // report.
            OutReq r2 = it->second;
            g_impl->outReqs.erase(it);
            // The call may have ended while the request was pending, so it is looked up again by
            // serial.
            auto cit = g_impl->bySerial.find(r2.callSerial);
            if (cit == g_impl->bySerial.end()) {
                return;
            }
            // Without a response the code is made up locally: 408 for a timeout, 500 for other
            // errors.
            int code = m ? m->scode : (e == ETIMEDOUT ? 408 : 500);
            std::string reason = m ? plToString(m->reason) : statusText(e);
            g_impl->tsx(cit->second, TsxRole::Client, TsxState::Completed, r2.method, code, reason, false, m,
                        r2.token);
        },
        keyArg(key), "%s", tail.c_str());
    if (err) {
        d_->outReqs.erase(key);
        StackLog::error(1, kCallsSender, err, "call %d: %s not sent", id, method.c_str());
    }
    return err;
}

int CallManager::sendMessage(CallId id, const std::string& mimeType, const std::string& body,
                             const MsgData& msg, uint64_t token) {
    // The given type and body replace those in msg; its headers are kept.
    MsgData m = msg;
    m.contentType = mimeType;
    m.body = body;
    return sendRequest(id, "MESSAGE", m, token);
}

bool CallManager::Impl::onRequestHook(const std::shared_ptr<IncomingRequest>& in) {
    const SipMessage& m = in->message();
    if ((m.method != "MESSAGE" && m.method != "INVITE") || m.isOutOfDialog()) {
        return false;
    }
    Call* c = nullptr;
    for (auto& x : calls) {
        // While our own tag is not yet known, Call-ID and remote tag are enough for a match.
        if (x && !x->closing && x->sipCallId == m.callId && x->remoteTag == m.fromTag &&
            (x->localTag.empty() || x->localTag == m.toTag)) {
            c = x.get();
        }
    }
    if (!c) {
        return false;
    }
    if (m.method == "INVITE") {
        if (!c->reinviteReq) {
            return false;  // the session answers it
        }
        // Both ends re-INVITE at once: ours is under way, so theirs waits (RFC 3261 14.2).
        StackLog::writef(3, kCallsSender, "call %d: re-INVITE crossed ours, answered 491", c->id);
        in->replyInTransaction(491, "Request Pending", {}, {}, {});
        return true;
    }
    in->replyInTransaction(200, {}, {}, {}, {});
    // The text is the user's: never logged.
    StackLog::writef(4, kCallsSender, "call %d: MESSAGE (%zu bytes)", c->id, m.body.size());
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
    // A negative eventPt means that no telephone-event payload was agreed, so there is nothing to
    // carry the digits.
    if (c->neg.eventPt < 0) {
        return media::kERemoteNoRfc2833;
    }
    return c->stream->dialDtmf(digits);
}

}  // namespace qp::stack::call
