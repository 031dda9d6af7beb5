/*
 * Takes SIP requests that arrive outside the handling of a known session and sends out-of-dialog
 * ones. An arriving request is first checked for a matching CSeq method and for required
 * extensions, then wrapped in an object that the hooks may claim and answer later; unclaimed
 * OPTIONS and out-of-dialog MESSAGE are answered here, and the rest goes back to the caller. A
 * sent request lives in the owner's list of pending requests from before it is sent until its
 * outcome is reported. Challenges are answered with a limited number of resends in between.
 * Requests, hooks and accounts hang on one shared stack state, guarded by its thread checks.
 */
#include "stack/LibreStackImpl.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qp::stack {

// ---------------------------------------------------------------------------------------------
// Incoming requests

class LibreIncoming : public IncomingRequest {
public:
    // Takes a libre reference on the message, so it outlives the callback that delivered it and a
    // reply can come later; the destructor gives that reference back. The generation is noted so
    // that usable() can tell a later run of the stack from this one.
    LibreIncoming(LibreStack::Impl* owner, const struct sip_msg* msg)
        : owner_(owner),
          gen_(owner->generation),
          msg_(static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)))) {
        copy_ = copyMessage(msg);
        account_ = owner->self->findAccountForIncoming(*copy_);
    }
    // The last holder may let go on any thread, so off the worker the release is posted to it. It
    // happens in place on the worker itself, when the worker isn't running, or when the post isn't
    // accepted. The task captures the bare pointer, as this object is gone by the time it runs.
    ~LibreIncoming() override {
        if (claimed_ && !answered_) {
            StackLog::writef(2, kLibreSender, "claimed %s request %s dropped without an answer",
                             copy_->method.c_str(), copy_->callId.c_str());
        }
        auto* m = const_cast<struct sip_msg*>(msg_);
        Worker& w = Worker::instance();
        if (w.isRunning() && !w.isWorkerThread()) {
            if (w.post([m] { mem_deref(m); }) == PostResult::Ok) {
                return;
            }
        }
        mem_deref(m);
    }

    const SipMessage& message() const override { return *copy_; }
    AccountId account() const override { return account_; }
    bool answered() const override { return answered_; }
    void markClaimed() { claimed_ = true; }

    // Replies statelessly: st_ is neither used nor set. A provisional code leaves the request
    // unanswered; 200 and above mark it answered. The headers and body go through "%s" so that a
    // percent sign in them isn't read as a format.
    bool reply(int code, std::string_view reason, const std::vector<SipHeader>& headers,
               std::string_view contentType, std::string_view body) override {
        if (!usable()) {
            return false;
        }
        std::string extra = build(headers, contentType, body);
        std::string r = reasonText(code, reason);
        int err = sip_replyf(owner_->sip, msg_, static_cast<uint16_t>(code), r.c_str(), "%s", extra.c_str());
        if (err) {
            StackLog::error(1, kLibreSender, err, "reply %d failed", code);
            return false;
        }
        if (code >= 200) {
            answered_ = true;
        }
        return true;
    }

    // Replies through a server transaction kept in st_ between calls. For example, a 180 leaves
    // its transaction in st_, the 200 after it goes out through the same one, and a further call
    // is refused because finalSent_ is set.
    bool replyInTransaction(int code, std::string_view reason, const std::vector<SipHeader>& headers,
                            std::string_view contentType, std::string_view body) override {
        if (!usable() || finalSent_) {
            return false;
        }
        std::string extra = build(headers, contentType, body);
        std::string r = reasonText(code, reason);
        int err = sip_treplyf(&st_, nullptr, owner_->sip, msg_, false, static_cast<uint16_t>(code), r.c_str(),
                              "%s", extra.c_str());
        if (err) {
            StackLog::error(1, kLibreSender, err, "reply %d failed", code);
            return false;
        }
        if (code >= 200) {
            finalSent_ = true;
            answered_ = true;
            st_ = nullptr;  // libre keeps the transaction until it times out
        }
        return true;
    }

private:
    // A reply touches libre's state, so the caller must be on the worker or hold the stack lock.
    // The generation must also match: a request taken in generation 3 is refused once the owner is
    // at 4, as the message belongs to the earlier run.
    bool usable() const {
        if (!Worker::instance().isWorkerThread() && !StackLock::isHeldByCurrentThread()) {
            StackLog::write(1, kLibreSender,
                            "request answered off the worker without the stack lock: refused");
            return false;
        }
        return owner_->running && owner_->generation == gen_ && owner_->sip;
    }
    static std::string reasonText(int code, std::string_view reason) {
        return reason.empty() ? std::string(reasonPhrase(code)) : std::string(reason);
    }
    // Builds what follows the status line: extra headers, Content-Length, the blank line and the
    // body. Content-Length is written for an empty body too, giving "Content-Length: 0", so a
    // receiver on a stream transport knows where the message ends.
    static std::string build(const std::vector<SipHeader>& headers, std::string_view ctype,
                             std::string_view body) {
        std::string s = headerLines(headers);
        if (!body.empty() && !ctype.empty()) {
            s += "Content-Type: " + std::string(ctype) + "\r\n";
        }
        s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        s += body;
        return s;
    }

    LibreStack::Impl* owner_;
    uint64_t gen_;
    const struct sip_msg* msg_;
    std::shared_ptr<SipMessage> copy_;
    AccountId account_ = kInvalidId;
    struct sip_strans* st_ = nullptr;
    // Set by replyInTransaction() alone, while answered_ is set by a final reply of either kind.
    bool finalSent_ = false;
    bool answered_ = false;
    bool claimed_ = false;
};

namespace {

// Option tags a request may require of us (RFC 3261 8.2.2.3): anything else gets 420.
bool supportedOption(const std::string& tag) {
    // Compares with the whole constant, so a comma-separated list there would match no single tag;
    // a second option needs a split here.
    return strcasecmp(tag.c_str(), kSupportedOptions) == 0;  // one option tag so far
}

// The required option tags we lack, comma-separated; empty when we can take the request.
std::string unsupportedRequired(const struct sip_msg* msg) {
    // Filled through the void pointer, since the callback is a plain C function pointer and can't
    // capture. It returns false to make libre go on to the next Require header, so tags from
    // several headers end up in one list.
    std::string lacking;
    (void)sip_msg_hdr_apply(
        msg, true, SIP_HDR_REQUIRE,
        [](const struct sip_hdr* hdr, const struct sip_msg*, void* arg) -> bool {
            auto* out = static_cast<std::string*>(arg);
            const std::string value = plToString(hdr->val);
            size_t pos = 0;
            // With "a,b" the last tag is cut at the end of the string and pos becomes 4, past the
            // size of 3. The equal sign lets a trailing comma or an empty value give one empty
            // tag, which is skipped below.
            while (pos <= value.size()) {
                size_t comma = value.find(',', pos);
                if (comma == std::string::npos) {
                    comma = value.size();
                }
                std::string tag = value.substr(pos, comma - pos);
                const size_t b = tag.find_first_not_of(" \t");
                const size_t e = tag.find_last_not_of(" \t");
                tag = b == std::string::npos ? std::string() : tag.substr(b, e - b + 1);
                // A tag is a token: anything else could not go back into our header.
                const bool token = !tag.empty() && tag.find_first_of(" \t\r\n;\"<>") == std::string::npos;
                // The separators on both sides make this a match of whole tags: with "100rel" in
                // the list, ", rel," isn't found in ", 100rel,", so "rel" is still added.
                if (token && !supportedOption(tag) &&
                    (", " + *out + ",").find(", " + tag + ",") == std::string::npos) {
                    *out += (out->empty() ? "" : ", ") + tag;
                }
                pos = comma + 1;
            }
            return false;
        },
        &lacking);
    return lacking;
}

}  // namespace

// True means the request is dealt with; false leaves it to the layers behind. The checks run
// before any hook sees the request. ACK is exempt from the refusals because SIP allows no response
// to it.
bool LibreStack::Impl::onRequest(const struct sip_msg* msg) {
    guardUdp(msg);
    if (isUdpProbe(msg)) {
        return true;  // our own, sent to find the socket
    }
    // libre drops requests of another SIP version while decoding them (no 505 is possible); a CSeq
    // that names another method is answered here.
    if (pl_strcmp(&msg->met, "ACK") != 0 && pl_cmp(&msg->met, &msg->cseq.met) != 0) {
        sip_reply(sip, msg, 400, "CSeq Method Mismatch");
        return true;
    }
    // Not for ACK and CANCEL, which follow the INVITE's fate.
    if (pl_strcmp(&msg->met, "ACK") != 0 && pl_strcmp(&msg->met, "CANCEL") != 0) {
        const std::string lacking = unsupportedRequired(msg);
        if (!lacking.empty()) {
            StackLog::writef(3, kLibreSender, "%.*s refused: requires %s", static_cast<int>(msg->met.l),
                             msg->met.p, lacking.c_str());
            (void)sip_treplyf(nullptr, nullptr, sip, msg, false, 420, "Bad Extension",
                              "Unsupported: %s\r\nContent-Length: 0\r\n\r\n", lacking.c_str());
            return true;
        }
    }
    // Shared, so a hook can keep the request and answer it after this function has returned.
    auto in = std::make_shared<LibreIncoming>(this, msg);
    auto hooksCopy = hooks;  // a hook may add or remove hooks
    for (auto& [id, hook] : hooksCopy) {
        bool claimed = false;
        // An exception must not unwind into libre's C code. A hook that throws counts as not
        // claiming, and the next one gets its turn.
        try {
            claimed = hook(in);
        } catch (const std::exception& e) {
            StackLog::writef(1, kLibreSender, "request hook threw: %s", e.what());
        }
        if (claimed) {
            in->markClaimed();
            return true;
        }
    }
    const SipMessage& m = in->message();
    if (m.method == "OPTIONS") {
        // PBXs probe reachability with OPTIONS, idle or in a call.
        in->replyInTransaction(200, {}, kOptionsHeaders, {}, {});
        return true;
    }
    // The 200 goes out before the callback, so the sender's answer doesn't wait for the
    // application. A MESSAGE inside a dialog falls through to the layers behind.
    if (m.method == "MESSAGE" && m.isOutOfDialog()) {
        in->replyInTransaction(200, {}, {}, {}, {});
        // The body is the user's text: it is never logged.
        StackLog::writef(4, kLibreSender, "out-of-dialog MESSAGE from %s (%zu bytes)", m.fromUri.c_str(),
                         m.body.size());
        if (cb) {
            cb->onPager(pagerInfoFor(m, in->account()));
        }
        return true;
    }
    // Nobody claimed it: the session and subscription layers, then libre's 501.
    return false;
}

// ---------------------------------------------------------------------------------------------
// Incoming request helpers

AccountId LibreStack::findAccountForIncoming(const SipMessage& msg) const {
    UriParts r = parseUri(msg.requestUri);
    UriParts to = parseUri(msg.toUri);
    AccountId userOnly = kInvalidId;
    for (const auto& user : {r.user, to.user}) {
        if (user.empty()) {
            continue;
        }
        for (const auto& a : d_->accounts) {
            if (!a || a->user != user) {
                continue;
            }
            if (a->domain == r.host || a->domain == to.host) {
                return a->id;
            }
            if (userOnly == kInvalidId) {
                userOnly = a->id;
            }
        }
    }
    return userOnly != kInvalidId ? userOnly : d_->defaultAcc;
}

bool LibreStack::isFromAccountServer(const SipMessage& msg, AccountId id) const {
    Account* a = d_->account(id);
    if (!a) {
        return false;
    }
    if (a->cfg.transport != kInvalidId) {
        auto t = transportInfo(a->cfg.transport);
        if (t && t->type == TransportType::Tunnel) {
            return msg.source.host == "127.0.0.1" && msg.source.port == t->relayPort &&
                   baseType(msg.transport) == TransportType::Tcp;
        }
    }
    return a->serverAddr.valid() && msg.source == a->serverAddr &&
           baseType(msg.transport) == baseType(a->serverTp);
}

int LibreStack::addRequestHook(RequestHook hook) {
    checkThread("addRequestHook");
    int id = d_->nextHookId++;
    d_->hooks.emplace_back(id, std::move(hook));
    return id;
}

// An unknown id changes nothing. onRequest() walks a copy of the list, so a hook removed during a
// request can still be called for that one.
void LibreStack::removeRequestHook(int id) {
    checkThread("removeRequestHook");
    std::erase_if(d_->hooks, [id](const auto& h) { return h.first == id; });
}

// ---------------------------------------------------------------------------------------------
// Out-of-dialog requests

bool LibreStack::sendRequest(AccountId id, const OutRequest& request, RequestDone done) {
    checkThread("sendRequest");
    Account* a = d_->account(id);
    if (!a || !d_->running || request.method.empty()) {
        return false;
    }
    std::string target = request.targetUri.empty() ? a->cfg.registrarUri : request.targetUri;
    if (target.empty() || a->fromUri.empty()) {
        return false;
    }
    // Holds copies of the account's values, so a resend after a challenge doesn't read the account
    // again.
    auto r = std::make_unique<OutRequestState>();
    r->owner = d_.get();
    r->account = id;
    r->spec = request;
    r->spec.targetUri = target;
    r->credential = a->cfg.credential;
    r->user = a->user;
    r->contactParams = a->cfg.contactParams;
    r->forcedContact = a->cfg.forcedContact;
    // Without angle brackets, parameters such as ";transport=tcp" would count as parameters of the
    // Contact header instead of the URI.
    if (!r->forcedContact.empty() && r->forcedContact.find('<') == std::string::npos) {
        r->forcedContact = "<" + r->forcedContact + ">";
    }
    r->done = std::move(done);
    std::vector<std::string> routes = a->routes();
    // These pointers lead into the strings of `routes`, which must stay unchanged until the dialog
    // is allocated.
    std::vector<const char*> rv;
    for (auto& s : routes) {
        rv.push_back(s.c_str());
    }
    std::string name = quoteEscape(a->displayName);
    int err = sip_dialog_alloc(&r->dlg, target.c_str(), target.c_str(), name.empty() ? nullptr : name.c_str(),
                               a->fromUri.c_str(), rv.data(), static_cast<uint32_t>(rv.size()));
    if (!err) {
        // libre asks for the login when a challenge is processed. A credential with realm "*" fits
        // any realm, otherwise the names must be equal. The last argument is false because the
        // state comes from make_unique and isn't a libre object whose references could be counted.
        err = sip_auth_alloc(
            &r->auth,
            [](char** user, char** pass, const char* realm, void* arg) -> int {
                auto* st = static_cast<OutRequestState*>(arg);
                const auto& c = st->credential;
                if (!c || (c->realm != "*" && c->realm != (realm ? realm : ""))) {
                    return EAUTH;
                }
                int e = str_dup(user, c->user.c_str());
                return e ? e : str_dup(pass, c->password.c_str());
            },
            r.get(), false);
    }
    if (err) {
        StackLog::error(1, kLibreSender, err, "Unable to create request");
        return false;
    }
    // Moving the unique_ptr leaves the state at its address, so the pointer already given to libre
    // stays good even when the vector grows.
    OutRequestState* raw = r.get();
    d_->outRequests.push_back(std::move(r));
    raw->sending = true;
    err = d_->sendOut(*raw);
    // Still valid if the request completed inside the call: while `sending` is set, finishOut()
    // postpones the removal.
    raw->sending = false;
    if (err) {
        StackLog::error(1, kLibreSender, err, "Couldn't send request");
        raw->finished = true;  // never report: the caller learns it from the false
        d_->dropOut(raw);
        return false;
    }
    return true;
}

// Serves the first send and the resend after a challenge, building the request anew from the
// stored state.
int LibreStack::Impl::sendOut(OutRequestState& r) {
    std::string extra = headerLines(r.spec.headers);
    if (!r.spec.body.empty() && !r.spec.contentType.empty()) {
        extra += "Content-Type: " + r.spec.contentType + "\r\n";
    }
    extra += "Content-Length: " + std::to_string(r.spec.body.size()) + "\r\n\r\n";
    extra += r.spec.body;
    return sip_drequestf(
        &r.req, sip, true, r.spec.method.c_str(), r.dlg, 0, r.auth,
        [](enum sip_transp tp, const struct sa* src, const struct sa*, struct mbuf* mb, void* arg) -> int {
            auto* st = static_cast<OutRequestState*>(arg);
            if (!st->spec.addContact) {
                return 0;
            }
            // A relayed account is reached at the Contact it registered, not at the relay's address.
            if (!st->forcedContact.empty()) {
                return mbuf_printf(mb, "Contact: %s\r\n", st->forcedContact.c_str());
            }
            return mbuf_printf(mb, "Contact: <sip:%s@%J%s%s>\r\n", st->user.c_str(), src,
                               sip_transp_param(tp), st->contactParams.c_str());
        },
        [](int err, const struct sip_msg* msg, void* arg) {
            auto* st = static_cast<OutRequestState*>(arg);
            st->owner->onOutResponse(*st, err, msg);
        },
        &r, "%s", extra.c_str());
}

void LibreStack::Impl::onOutResponse(OutRequestState& r, int err, const struct sip_msg* msg) {
    if (r.finished || (!err && msg && msg->scode < 200)) {
        return;
    }
    // The round limit keeps a server that goes on challenging from causing endless resends. If
    // there is no fitting credential or the resend fails, the 401 or 407 itself becomes the
    // outcome.
    if (!err && msg && (msg->scode == 401 || msg->scode == 407) && r.rounds < kMaxChallengeRounds) {
        if (sip_auth_authenticate(r.auth, msg) == 0) {
            ++r.rounds;
            r.req = nullptr;
            if (sendOut(r) == 0) {
                return;
            }
        }
    }
    r.req = nullptr;
    RequestOutcome o;
    if (err || !msg) {
        // Failures without a response get a SIP code as well, so the caller can judge by `code`
        // alone: a timeout becomes 408, anything else 503. `response` stays unset in that case.
        o.status = err ? err : EPROTO;
        o.code = err == ETIMEDOUT ? 408 : 503;
        o.reason = statusText(o.status);
    } else {
        o.code = msg->scode;
        o.reason = plToString(msg->reason);
        o.response = copyMessage(msg);
    }
    finishOut(r, o);
}

void LibreStack::Impl::finishOut(OutRequestState& r, const RequestOutcome& outcome) {
    // Set before the callback runs, so a late response for this request is ignored by
    // onOutResponse().
    r.finished = true;
    RequestDone done = std::move(r.done);
    OutRequestState* raw = &r;
    if (r.sending) {
        // Completed inside the send call: report from the loop, after the caller has its answer.
        Worker::instance().post([this, raw, done, outcome] {
            if (done) {
                done(outcome);
            }
            dropOut(raw);
        });
        return;
    }
    if (done) {
        done(outcome);
    }
    dropOut(raw);
}

// The pointer is only compared, so a request that is already gone is no problem. Ownership is
// moved out before the erase and passed to dispose(), because this can run inside the request's
// own libre callback.
void LibreStack::Impl::dropOut(OutRequestState* r) {
    auto it =
        std::find_if(outRequests.begin(), outRequests.end(), [r](const auto& p) { return p.get() == r; });
    if (it != outRequests.end()) {
        auto owned = std::move(*it);
        outRequests.erase(it);
        dispose(std::move(owned));
    }
}

}  // namespace qp::stack
