/*
 * Transfers calls with SIP REFER, in both roles. When this side asks for the transfer, transfer
 * and transferReplaces build a Refer-To value for sendRefer, and progress comes back through
 * onReferNotify and onReferClose to onCallTransferStatus. When the peer asks, acceptRefer answers
 * 202 and keeps a subscription in referIn, on which transferProgress sends NOTIFYs. The libre
 * handlers carry the call's serial and look the call up afresh, so a call that has gone is simply
 * not found.
 */
#include "stack/call/CallManagerImpl.h"

namespace qp::stack::call {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Transfers

void CallManager::Impl::onReferNotify(Call* c, struct sip* s, const struct sip_msg* msg) {
    (void)sip_treply(nullptr, s, msg, 200, "OK");
    int code = 0;
    std::string reason;
    // The NOTIFY has its 200 by now, so a body that cannot be parsed is just logged and the
    // subscription stays as it was.
    if (!parseSipfrag(msgBody(msg), &code, &reason)) {
        StackLog::writef(2, kCallsSender, "call %d: transfer NOTIFY without a status line", c->id);
        return;
    }
    std::string state = hdrValue(msg, SIP_HDR_SUBSCRIPTION_STATE);
    // Either sign makes it final: a state that begins with the ten letters of "terminated"
    // (parameters may follow), or a status from 200 up. "active;expires=50" with 180 is progress;
    // "terminated;reason=noresource" is final even with 180.
    const bool final = state.compare(0, 10, "terminated") == 0 || code >= 200;
    bool keep = true;
    // Tells onReferClose that the result is already reported, so the end of the subscription does
    // not report it twice.
    c->referFinalSent = final;
    // The posted task gets the serial, not the Call pointer, because the call may be gone by the
    // time it runs.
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

// Reports a final status if no NOTIFY brought one. Without a message the code follows err:
// ETIMEDOUT gives 408, another error 500, and no error 200. The callback's keep answer is not
// read, since the subscription ends anyway.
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

const char* const kSipfrag = "message/sipfrag;version=2.0";
// How long the transferor's subscription lasts without a refresh: long enough for a target that rings.
constexpr uint32_t kReferExpires = 600;

// Returns 0 or an error number. An earlier outgoing subscription of the call is dropped first, so
// a call follows one transfer at a time, and referFinalSent starts anew for it.
int sendRefer(CallManager::Impl* d, Call* c, const std::string& referTo, const std::string& headers) {
    if (!d->stack->eventSocket()) {
        return ENOTCONN;
    }
    derefAndClear(c->refer);
    c->referFinalSent = false;
    int err = sipevent_drefer(
        &c->refer, d->stack->eventSocket(), routedDialog(c->sess), c->acc.contact.c_str(), authHandler,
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
        StackLog::error(1, kCallsSender, err, "call %d: REFER not sent", c->id);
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
    // A bare URI gets angle brackets, so that a parameter, as in sip:bob@x;user=phone, belongs to
    // the URI and not to the header. A dest with its own brackets goes out unchanged.
    std::string referTo = dest.find('<') == std::string::npos ? "<" + dest + ">" : dest;
    return sendRefer(d_.get(), c, referTo, headerLines(msg.headers));
}

// Asks the peer of id to call the peer of destId and take over that dialog. Replaces names a
// dialog by Call-ID and both tags, so destId must have both tags already.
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
    // For sip:bob@x without options this gives <sip:bob@x?Require=replaces&Replaces=...>. A target
    // that already has a ? is continued with &. The Replaces value is escaped because it becomes a
    // header inside a URI.
    std::string referTo = "<" + target + (target.find('?') == std::string::npos ? "?" : "&") +
                          ((options & kXferNoRequireReplaces) ? "" : "Require=replaces&") +
                          "Replaces=" + uriEscape(replaces) + ">";
    return sendRefer(d_.get(), c, referTo, headerLines(msg.headers));
}

// Nonzero means the REFER was not accepted. Once the 202 is out the result is 0, even if the first
// NOTIFY fails.
int CallManager::Impl::acceptRefer(Call* c, const struct sip_msg* msg) {
    if (!stack->eventSocket() || !c->sess) {
        return ENOTCONN;
    }
    int err = sipevent_accept(
        &c->referIn, stack->eventSocket(), msg, sipsess_dialog(c->sess), nullptr, 202, "Accepted", 1,
        kReferExpires, kReferExpires, c->acc.contact.c_str(), kSipfrag, authHandler, keyArg(c->serial), false,
        [](int e, const struct sip_msg*, void* arg) {
            // The transferor went away (or its subscription timed out): later progress has nowhere to go.
            CallManager::Impl* d = g_impl;
            Call* call = d ? d->bySerialKey(arg) : nullptr;
            if (!call) {
                return;
            }
            StackLog::writef(3, kCallsSender, "call %d: transferor's subscription closed (%d)", call->id, e);
            uint64_t serial = call->serial;
            // Clearing referIn makes a later transferProgress return ENOENT.
            Worker::instance().post([d, serial] {
                auto it = d->bySerial.find(serial);
                if (it != d->bySerial.end()) {
                    derefAndClear(it->second->referIn);
                }
            });
        },
        keyArg(c->serial), nullptr);
    if (err) {
        return err;
    }
    // RFC 3515: the first NOTIFY follows the 202 at once.
    err = sipevent_notifyf(c->referIn, nullptr, SIPEVENT_ACTIVE, SIPEVENT_DEACTIVATED, 0,
                           "SIP/2.0 100 Trying\r\n");
    if (err) {
        StackLog::error(2, kCallsSender, err, "call %d: first transfer NOTIFY not sent", c->id);
    }
    return 0;
}

int CallManager::transferProgress(CallId id, int code, const std::string& reason) {
    Call* c = nullptr;
    if (int err = d_->lookupOp(id, &c)) {
        return err;
    }
    if (!c->referIn) {
        return ENOENT;
    }
    if (code < 100 || code > 699) {
        return EINVAL;
    }
    const std::string text = reason.empty() || unsafeText(reason) ? reasonPhrase(code) : reason;
    // Codes 100 to 199 leave the subscription active. From 200 up it is terminated and referIn
    // released, even if sending failed, so a second final report gets ENOENT.
    const bool final = code >= 200;
    int err = sipevent_notifyf(c->referIn, nullptr, final ? SIPEVENT_TERMINATED : SIPEVENT_ACTIVE,
                               SIPEVENT_NORESOURCE, 0, "SIP/2.0 %d %s\r\n", code, text.c_str());
    if (final) {
        derefAndClear(c->referIn);  // libre keeps it until the last NOTIFY is answered
    }
    if (err) {
        StackLog::error(2, kCallsSender, err, "call %d: transfer NOTIFY %d not sent", id, code);
    }
    return err;
}

}  // namespace qp::stack::call
