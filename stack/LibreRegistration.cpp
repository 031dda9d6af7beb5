/*
 * Keeps SIP accounts in a table of slots and registers them with their registrars through libre.
 * setRegistration creates the dialog and digest state when there is none and sends a REGISTER by
 * sendRegister; the outcome arrives later in onRegResponse, which either sends another REGISTER
 * (challenge, longer interval, corrected Contact) or settles the result and passes it to report. A
 * granted registration arms the refresh timer and, by afterRegistered, the keep-alive and the
 * message-summary subscription. The Account is the shared state: libre's handlers and the timers
 * hold plain pointers to it, and its sendingExpires tells a registration (above 0) from an
 * unregistration (0).
 */
#include "stack/LibreStackImpl.h"

#include "base/LogLine.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qp::stack {

// ---------------------------------------------------------------------------------------------
// Accounts

AccountId LibreStack::addAccount(const AccountConfig& config, bool makeDefault) {
    // The account is built aside and stored only after the last check, so an early return leaves
    // the table and the default account as they were.
    checkThread("addAccount");
    if (!d_->running) {
        return kInvalidId;
    }
    // The id is the index of the first empty slot, so the id of a removed account can be given out
    // again: with slots 0 and 2 taken, the next account is 1.
    size_t slot = 0;
    while (slot < d_->accounts.size() && d_->accounts[slot]) {
        ++slot;
    }
    if (slot == d_->accounts.size()) {
        StackLog::write(1, kLibreSender, "no room for another account");
        return kInvalidId;
    }
    auto a = std::make_unique<Account>();
    a->owner = d_.get();
    a->id = static_cast<AccountId>(slot);
    a->cfg = config;
    // Registrar and proxy may come as name-addr; requests and routes need the bare URI.
    a->cfg.registrarUri = addrSpecOf(config.registrarUri);
    a->cfg.proxy = addrSpecOf(config.proxy);
    // Collects the distinct hosts of registrar and proxy. When both name the same host it is
    // stored once, and an empty or unparsable URI adds nothing.
    for (const std::string* uri : {&a->cfg.registrarUri, &a->cfg.proxy}) {
        std::string host = uri->empty() ? std::string() : parseUri(*uri).host;
        if (!host.empty() &&
            std::find(a->serverHosts.begin(), a->serverHosts.end(), host) == a->serverHosts.end()) {
            a->serverHosts.push_back(std::move(host));
        }
    }
    // No identity means a local account: it has a user but no domain, and setRegistration refuses
    // it.
    if (config.identity.empty()) {
        a->isLocal = true;
        a->user = config.localUser;
    } else {
        splitIdentity(config.identity, &a->displayName, &a->fromUri);
        UriParts p = parseUri(a->fromUri);
        if (p.host.empty()) {
            StackLog::writef(1, kLibreSender, "account identity '%s' is not a SIP URI",
                             config.identity.c_str());
            return kInvalidId;
        }
        a->user = p.user;
        a->domain = p.host;
        a->scheme = p.scheme;
    }
    if (config.transport != kInvalidId && !transportInfo(config.transport)) {
        StackLog::writef(1, kLibreSender, "account bound to unknown transport %d", config.transport);
        return kInvalidId;
    }
    d_->accounts[slot] = std::move(a);
    d_->refreshTlsHosts();
    // The first account becomes the default even when makeDefault is false, and so does the next
    // one added after the last was removed.
    if (makeDefault || d_->defaultAcc == kInvalidId) {
        d_->defaultAcc = static_cast<AccountId>(slot);
    }
    return static_cast<AccountId>(slot);
}

// Can be called from inside onRegState, while onRegResponse for this same account is still on the
// call stack; the object therefore goes to dispose instead of being deleted on the spot.
bool LibreStack::removeAccount(AccountId id) {
    checkThread("removeAccount");
    Account* a = d_->account(id);
    if (!a) {
        return false;
    }
    a->freeLibre();
    d_->dispose(std::move(d_->accounts[static_cast<size_t>(id)]));
    d_->refreshTlsHosts();
    if (d_->defaultAcc == id) {
        // The default passes to the remaining account with the lowest id, or to kInvalidId when
        // none is left.
        d_->defaultAcc = kInvalidId;
        for (size_t i = 0; i < d_->accounts.size(); ++i) {
            if (d_->accounts[i]) {
                d_->defaultAcc = static_cast<AccountId>(i);
                break;
            }
        }
    }
    return true;
}

bool LibreStack::isAccountValid(AccountId id) const {
    return d_->account(id) != nullptr;
}

int LibreStack::accountCount() const {
    return static_cast<int>(
        std::count_if(d_->accounts.begin(), d_->accounts.end(), [](const auto& a) { return a != nullptr; }));
}

AccountId LibreStack::defaultAccount() const {
    return d_->defaultAcc;
}

std::optional<AccountInfo> LibreStack::accountInfo(AccountId id) const {
    Account* a = d_->account(id);
    if (!a) {
        return std::nullopt;
    }
    return a->info();
}

// Two kinds of "no address": nullopt for an unknown account, and a default NetAddr for an account
// whose local address is not known yet. The address is the one sendRegister's Contact handler
// noted, so it may be the public one.
std::optional<NetAddr> LibreStack::accountLocalAddr(AccountId id) const {
    Account* a = d_->account(id);
    if (!a) {
        return std::nullopt;
    }
    return a->haveLaddr ? netAddrFromSa(a->laddr) : NetAddr{};
}

std::optional<AccountConfig> LibreStack::accountConfig(AccountId id) const {
    Account* a = d_->account(id);
    if (!a) {
        return std::nullopt;
    }
    return a->cfg;
}

// Only stores the headers. sendRegister reads them anew for each request, so they first appear in
// the next REGISTER, be it a refresh, a retry or an unregistration.
bool LibreStack::setRegisterHeaders(AccountId id, const std::vector<SipHeader>& headers) {
    checkThread("setRegisterHeaders");
    Account* a = d_->account(id);
    if (!a) {
        return false;
    }
    a->cfg.registerHeaders = headers;
    return true;
}

std::vector<SipHeader> LibreStack::registerHeaders(AccountId id) const {
    Account* a = d_->account(id);
    return a ? a->cfg.registerHeaders : std::vector<SipHeader>{};
}

// Drops the registration on our side only: sendRegister is not called, so the registrar is not
// told and keeps its binding until that expires. Use setRegistration(id, false) to unregister
// properly.
bool LibreStack::resetRegistration(AccountId id) {
    checkThread("resetRegistration");
    Account* a = d_->account(id);
    if (!a) {
        return false;
    }
    d_->stopRegistrationExtras(*a);
    a->freeClient();
    a->registered = false;
    return true;
}

// True means the request went out, not that the registrar accepted it; that comes later by
// onRegState. The one exception is unregistering without a dialog, which returns true and has no
// report to follow.
bool LibreStack::setRegistration(AccountId id, bool active) {
    checkThread("setRegistration");
    Account* a = d_->account(id);
    if (!a || a->isLocal || a->cfg.registrarUri.empty() || !d_->running) {
        return false;
    }
    if (active) {
        a->regActive = true;
        // The dialog is kept across refreshes and retries, so that they share one Call-ID and an
        // increasing CSeq, as SIP asks of the REGISTERs from one client.
        if (!a->dlg) {
            std::vector<std::string> routes = a->routes();
            // Holds pointers into the strings of `routes`, so `routes` must stay alive and
            // unchanged until sip_dialog_alloc returns.
            std::vector<const char*> rv;
            for (auto& r : routes) {
                rv.push_back(r.c_str());
            }
            std::string name = quoteEscape(a->displayName);
            // From and To are both the account's own URI, since it registers itself; the registrar
            // is only the request URI.
            int err = sip_dialog_alloc(&a->dlg, a->cfg.registrarUri.c_str(), a->fromUri.c_str(),
                                       name.empty() ? nullptr : name.c_str(), a->fromUri.c_str(), rv.data(),
                                       static_cast<uint32_t>(rv.size()));
            if (!err) {
                // The closing `false` tells libre not to take a reference on `a`, which is a plain
                // C++ object and not libre memory. The digest state must therefore be gone before
                // the account is.
                err = sip_auth_alloc(
                    &a->auth,
                    [](char** user, char** pass, const char* realm, void* arg) -> int {
                        auto* acc = static_cast<Account*>(arg);
                        const Credential* c = acc->credentialFor(realm ? realm : "");
                        if (!c) {
                            return EAUTH;
                        }
                        int e = str_dup(user, c->user.c_str());
                        return e ? e : str_dup(pass, c->password.c_str());
                    },
                    a, false);
            }
            // Frees both halves, so a dialog whose digest state failed is not taken for a complete
            // client by the next call.
            if (err) {
                StackLog::error(1, kRegSender, err, "registration client for '%s' failed",
                                a->cfg.registrarUri.c_str());
                a->freeClient();
                return false;
            }
        }
        // Each registration asked for from outside starts with fresh retry limits; the retries
        // inside onRegResponse count against them.
        a->challengeRounds = 0;
        a->intervalRetried = false;
        int err = d_->sendRegister(*a, a->wantedExpires());
        if (err) {
            StackLog::error(1, kRegSender, err, "REGISTER to '%s' could not be sent",
                            a->cfg.registrarUri.c_str());
            return false;
        }
        return true;
    }
    // Unregister: with the same Call-ID and the digest state the server set up.
    a->regActive = false;
    d_->stopRegistrationExtras(*a);
    if (!a->dlg) {
        return true;  // nothing was ever sent
    }
    a->challengeRounds = 0;
    int err = d_->sendRegister(*a, 0);
    if (err) {
        StackLog::error(1, kRegSender, err, "un-REGISTER to '%s' could not be sent",
                        a->cfg.registrarUri.c_str());
        return false;
    }
    return true;
}

// Sends one REGISTER, with expires 0 to unregister. The value is stored in sendingExpires first,
// because the Contact handler and onRegResponse both read it from there. A caller inside the
// response handler must set a.req to null beforehand, or the request being answered would be
// released here.
int LibreStack::Impl::sendRegister(Account& a, uint32_t expires) {
    derefAndClear(a.req);  // a newer request replaces one still waiting
    a.sendingExpires = expires;
    std::string extra = headerLines(a.cfg.registerHeaders);
    // The Contact is written by a handler because the local address and transport are known only
    // once libre has picked them for sending.
    return sip_drequestf(
        &a.req, sip, true, "REGISTER", a.dlg, 0, a.auth,
        [](enum sip_transp tp, const struct sa* src, const struct sa*, struct mbuf* mb, void* arg) -> int {
            auto* acc = static_cast<Account*>(arg);
            // The un-REGISTER names the Contact that was registered.
            if (acc->sendingExpires > 0 || !acc->haveLaddr) {
                // A public address learnt by rewriteContact wins over the local source address,
                // and so goes into this and later Contacts.
                acc->laddr = acc->havePublic ? acc->publicAddr : *src;
                acc->ltp = tp;
                acc->haveLaddr = true;
            }
            std::string contact;
            if (!acc->cfg.forcedContact.empty()) {
                contact = acc->cfg.forcedContact;
                // Without angle brackets, the ";expires=" added below could be read as a parameter
                // of the URI instead of the Contact.
                if (contact.find('<') == std::string::npos) {
                    contact = "<" + contact + ">";
                }
            } else {
                contact = acc->contactUri();
            }
            acc->contact = contact;
            return mbuf_printf(mb, "Contact: %s;expires=%u\r\n", contact.c_str(), acc->sendingExpires);
        },
        [](int err, const struct sip_msg* msg, void* arg) {
            auto* acc = static_cast<Account*>(arg);
            acc->owner->onRegResponse(*acc, err, msg);
        },
        &a, "Expires: %u\r\n%sContent-Length: 0\r\n\r\n", expires, extra.c_str());
}

// Runs the account's nonceMark predicate over the nonces of a challenge. Once the mark is set,
// later challenges are no longer tested; report copies it into each RegState.
void LibreStack::Impl::checkChallenge(Account& a, const struct sip_msg* msg) {
    auto check = [](const struct sip_hdr* hdr, const struct sip_msg*, void* arg) -> bool {
        auto* acc = static_cast<Account*>(arg);
        struct httpauth_digest_chall ch {};
        if (httpauth_digest_challenge_decode(&ch, &hdr->val) != 0) {
            return false;
        }
        std::string realm = plToString(ch.realm);
        // Only a challenge our credential answers can mark the client.
        if (!acc->nonceMark && acc->cfg.nonceMark && acc->credentialFor(realm)) {
            std::string nonce = plToString(ch.nonce);
            if (acc->cfg.nonceMark(nonce)) {
                acc->nonceMark = true;
            }
        }
        // False lets the walk go on to the next header, as a response may carry several
        // challenges.
        return false;
    };
    sip_msg_hdr_apply(msg, true, SIP_HDR_WWW_AUTHENTICATE, check, &a);
    sip_msg_hdr_apply(msg, true, SIP_HDR_PROXY_AUTHENTICATE, check, &a);
}

namespace {
// Collects what contactExpires finds in a 2xx: the lifetime of our own Contact, and as a fallback
// that of the first one, which onRegResponse uses only when it was the sole Contact.
struct ContactMatch {
    const Account* acc;
    bool matched = false;
    uint32_t expires = 0;
    int count = 0;
    uint32_t onlyExpires = 0;
    bool onlyHasExpires = false;
};

// A registrar lists all bindings of the address of record, other devices included, so ours is
// picked by user, host and port as last sent. Returning true ends the walk at the match. A Contact
// of ours without an expires parameter does not count as a match.
bool contactExpires(const struct sip_hdr* hdr, const struct sip_msg*, void* arg) {
    auto* m = static_cast<ContactMatch*>(arg);
    struct sip_addr c {};
    if (sip_addr_decode(&c, &hdr->val) != 0) {
        return false;
    }
    ++m->count;
    struct pl pval {};
    bool hasExpires = msg_param_decode(&c.params, "expires", &pval) == 0;
    uint32_t e = hasExpires ? pl_u32(&pval) : 0;
    if (m->count == 1) {
        m->onlyExpires = e;
        m->onlyHasExpires = hasExpires;
    }
    NetAddr mine = netAddrFromSa(m->acc->laddr);
    if (hasExpires && plToString(c.uri.user) == m->acc->user && plToString(c.uri.host) == mine.host &&
        c.uri.port == mine.port) {
        m->matched = true;
        m->expires = e;
        return true;
    }
    return false;
}
}  // namespace

// Takes every answer to a REGISTER. Each path ends in one of two ways: a new request is under way
// and nothing is reported, or report is called as the last step, since its callback may remove the
// account.
void LibreStack::Impl::onRegResponse(Account& a, int err, const struct sip_msg* msg) {
    // Provisional answers change nothing; the final one is still to come.
    if (!err && msg && msg->scode < 200) {
        return;
    }
    const bool renew = a.sendingExpires > 0;
    RegState st;
    st.renew = renew;
    if (err || !msg) {
        // No usable answer. A code is made up so that the listener always has one: a timeout gives
        // 408, other errors give 503, and a missing message without an error counts as EPROTO with
        // 503.
        a.req = nullptr;
        st.status = err ? err : EPROTO;
        st.code = err == ETIMEDOUT ? 408 : 503;
        st.reason = err == ETIMEDOUT ? "Request Timeout" : statusText(st.status);
        a.registered = false;
        stopRegistrationExtras(a);  // the MWI subscription goes with the registration
        report(a, st);
        return;
    }
    st.code = msg->scode;
    st.reason = plToString(msg->reason);
    // The round limit stops an endless exchange with a registrar that rejects the credentials each
    // time. When it is reached, or no answer can be sent, the 401 or 407 is handled below as the
    // final result.
    if ((msg->scode == 401 || msg->scode == 407) && a.challengeRounds < kMaxChallengeRounds) {
        checkChallenge(a, msg);
        int aerr = sip_auth_authenticate(a.auth, msg);
        if (!aerr) {
            ++a.challengeRounds;
            // libre frees the answered request after this handler; keep our pointer only to the new one.
            a.req = nullptr;
            aerr = sendRegister(a, a.sendingExpires);
            if (!aerr) {
                return;
            }
            // EAUTH is not logged, as it is what the credential handler returns when no credential
            // fits the realm.
            StackLog::error(1, kRegSender, aerr, "REGISTER with credentials could not be sent");
        } else if (aerr != EAUTH) {
            StackLog::error(2, kRegSender, aerr, "challenge from '%s' not answered",
                            a.cfg.registrarUri.c_str());
        }
    }
    if (msg->scode == 423 && renew && !a.intervalRetried) {
        // Interval Too Brief: once more with the registrar's Min-Expires, kept for the refreshes.
        const struct sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_MIN_EXPIRES);
        const uint32_t min = h ? pl_u32(&h->val) : 0;
        // Only a larger value is worth a retry. Having sent 60 with Min-Expires 300, it asks
        // again; with a missing header (0) or a value already met, the same request would just be
        // refused again.
        if (min > a.sendingExpires) {
            a.intervalRetried = true;
            a.minExpires = min;
            a.req = nullptr;
            StackLog::writef(3, kRegSender, "account %d: registrar asks for at least %u s", a.id, min);
            if (sendRegister(a, a.wantedExpires()) == 0) {
                return;
            }
        }
    }
    a.req = nullptr;
    a.challengeRounds = 0;
    st.response = copyMessage(msg);
    // Noted from failures as well as successes; sendKeepAlive sends to this address and transport.
    a.serverAddr = netAddrFromSa(msg->src);
    a.serverTp = transportFromLibre(msg->tp, sa_af(&msg->src) == AF_INET6);
    if (msg->scode >= 200 && msg->scode < 300 && renew && rewriteContact(a, msg)) {
        return;  // registering again with the address the registrar saw
    }
    if (msg->scode >= 200 && msg->scode < 300) {
        if (renew) {
            ContactMatch m{&a};
            sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, contactExpires, &m);
            // The lifetime comes from the most specific source: our own Contact, then a sole
            // Contact (the registrar may have altered its address), then the Expires header, then
            // what was asked for. Asked 3600, with our Contact at 600 and another device at 1800,
            // it is 600.
            uint32_t granted = a.sendingExpires;
            if (m.matched) {
                granted = m.expires;
            } else if (m.count == 1 && m.onlyHasExpires) {
                granted = m.onlyExpires;
            } else if (pl_isset(&msg->expires)) {
                granted = pl_u32(&msg->expires);
            }
            st.expires = granted;
            a.expires = granted;
            a.registered = granted > 0;
            if (a.registered) {
                a.refreshTimer.start(refreshDelayMs(granted), [this, &a] {
                    if (a.regActive && a.dlg) {
                        a.challengeRounds = 0;
                        a.intervalRetried = false;
                        int e = sendRegister(a, a.wantedExpires());
                        if (e) {
                            StackLog::error(1, kRegSender, e, "refresh REGISTER could not be sent");
                        }
                    }
                });
                afterRegistered(a);
            }
        } else {
            a.registered = false;
            a.expires = 0;
        }
    } else {
        a.registered = false;
        a.expires = 0;
        if (renew) {
            stopRegistrationExtras(a);  // failed for good: the MWI subscription goes too
        } else {
            // Only the timers are left to stop: setRegistration released the subscription before
            // it sent the unregistration.
            a.refreshTimer.cancel();
            a.keepAliveTimer.cancel();
        }
    }
    report(a, st);
}

// Compares the address we registered with the one the registrar put in the Via, which differs
// behind a NAT. True means a new REGISTER is under way and the present 2xx must not be reported.
// On false, onRegResponse treats the 2xx as an ordinary success. The limit of two rewrites
// prevents a loop when the mapping changes with each request.
bool LibreStack::Impl::rewriteContact(Account& a, const struct sip_msg* msg) {
    if (!a.cfg.contactRewrite || !a.cfg.forcedContact.empty() || a.rewrites >= 2) {
        return false;
    }
    struct pl received {
    }, rport{};
    const bool hasReceived = msg_param_decode(&msg->via.params, "received", &received) == 0;
    // We may see our own "rport" come back without a value, which says nothing about the port.
    const bool hasRport = msg_param_decode(&msg->via.params, "rport", &rport) == 0 && pl_isset(&rport);
    if (!hasReceived && !hasRport) {
        return false;
    }
    // Starts from the address in use, so a part the registrar did not mention stays as it is: port
    // 5060 with only rport=40000 gives the same host and port 40000.
    struct sa seen = a.laddr;
    if (hasReceived) {
        std::string host = plToString(received);
        if (sa_set_str(&seen, host.c_str(), sa_port(&a.laddr)) != 0) {
            return false;
        }
    }
    if (hasRport) {
        sa_set_port(&seen, static_cast<uint16_t>(pl_u32(&rport)));
    }
    if (sa_cmp(&seen, &a.laddr, SA_ALL)) {
        return false;
    }
    StackLog::writef(3, kRegSender, "account %d: registrar sees us as %s, registering that Contact", a.id,
                     netAddrFromSa(seen).toString().c_str());
    a.publicAddr = seen;
    a.havePublic = true;
    ++a.rewrites;
    a.req = nullptr;
    int err = sendRegister(a, a.wantedExpires());
    if (err) {
        StackLog::error(1, kRegSender, err, "REGISTER with the rewritten Contact could not be sent");
        return false;
    }
    return true;
}

// Last step of a registration attempt. The result is stored in the account before the callback
// runs, and callers must not touch the account afterwards.
void LibreStack::Impl::report(Account& a, const RegState& in) {
    RegState st = in;
    st.nonceMark = a.nonceMark;
    a.lastCode = st.code;
    a.lastReason = st.reason;
    StackLog::writef(3, kRegSender, "account %d %s: status %d, code %d %s, expires %u", a.id,
                     st.renew ? "registration" : "unregistration", st.status, st.code,
                     logline::oneLine(st.reason, logline::kQuoteBytes).c_str(), st.expires);
    if (cb) {
        cb->onRegState(a.id, st);  // may remove the account: nothing of `a` is used after this
    }
}

// Ends what lives only as long as the registration. The mwi pointer is cleared at once, though the
// release is deferred, so that the next success can subscribe anew.
void LibreStack::Impl::stopRegistrationExtras(Account& a) {
    a.refreshTimer.cancel();
    a.keepAliveTimer.cancel();
    if (a.mwi) {
        deferDeref(a.mwi);
        a.mwi = nullptr;
    }
}

// Runs after each successful REGISTER, refreshes too. The two checks keep a running keep-alive and
// an existing subscription as they are, and bring back a subscription that has ended meanwhile.
void LibreStack::Impl::afterRegistered(Account& a) {
    if (a.cfg.keepAliveSec > 0 && !a.keepAliveTimer.isPending()) {
        a.keepAliveTimer.start(static_cast<uint64_t>(a.cfg.keepAliveSec) * 1000,
                               [this, &a] { sendKeepAlive(a); });
    }
    if (a.cfg.mwi && !a.mwi) {
        subscribeMwi(a);
    }
}

void LibreStack::Impl::sendKeepAlive(Account& a) {
    // Returning without a restart ends the chain of timers; afterRegistered begins it again after
    // the next success.
    if (!a.registered || !a.serverAddr.valid()) {
        return;
    }
    struct sa dst {};
    if (saFromNetAddr(a.serverAddr, &dst) == 0) {
        struct mbuf* mb = mbuf_alloc(4);
        if (mb) {
            mbuf_write_str(mb, "\r\n\r\n");
            // Writing moved the position to the end, and libre sends from the position onwards;
            // without the rewind the packet would be empty.
            mb->pos = 0;
            int err = sip_send(sip, nullptr, transportToLibre(a.serverTp), &dst, mb);
            if (err) {
                StackLog::error(2, kRegSender, err, "keep-alive to %s failed",
                                a.serverAddr.toString().c_str());
            }
            mem_deref(mb);
        }
    }
    // Set again even when sending failed, so one error does not end the keep-alive.
    a.keepAliveTimer.start(static_cast<uint64_t>(a.cfg.keepAliveSec) * 1000,
                           [this, &a] { sendKeepAlive(a); });
}

// Subscribes the account to its own message-summary events, over the same routes and with the same
// credentials as the registration. Failure is only logged and leaves the registration alone; the
// next refresh tries again.
void LibreStack::Impl::subscribeMwi(Account& a) {
    std::vector<std::string> routes = a.routes();
    std::vector<const char*> rv;
    for (auto& r : routes) {
        rv.push_back(r.c_str());
    }
    std::string name = quoteEscape(a.displayName);
    int err = sipevent_subscribe(
        &a.mwi, evsock, a.fromUri.c_str(), name.empty() ? nullptr : name.c_str(), a.fromUri.c_str(),
        "message-summary", nullptr, 3600, a.user.c_str(), rv.data(), static_cast<uint32_t>(rv.size()),
        [](char** user, char** pass, const char* realm, void* arg) -> int {
            auto* acc = static_cast<Account*>(arg);
            const Credential* c = acc->credentialFor(realm ? realm : "");
            if (!c) {
                return EAUTH;
            }
            int e = str_dup(user, c->user.c_str());
            return e ? e : str_dup(pass, c->password.c_str());
        },
        &a, false, nullptr,
        [](struct sip* s, const struct sip_msg* msg, void* arg) {
            auto* acc = static_cast<Account*>(arg);
            (void)sip_treply(nullptr, s, msg, 200, "OK");
            // The listener gets a copy of the NOTIFY, already answered with 200. Nothing of the
            // account is used after the callback.
            auto copy = copyMessage(msg);
            if (acc->owner->cb) {
                acc->owner->cb->onMwiInfo(acc->id, *copy);
            }
        },
        [](int err, const struct sip_msg* msg, const struct sipevent_substate*, void* arg) {
            auto* acc = static_cast<Account*>(arg);
            StackLog::writef(3, kRegSender, "account %d: message-summary subscription ended (%d, %u)",
                             acc->id, err, msg ? msg->scode : 0);
            // libre is done with it; free it from the loop, not from inside its own handler.
            acc->owner->deferDeref(acc->mwi);
            acc->mwi = nullptr;
        },
        &a, "Accept: application/simple-message-summary\r\n");
    if (err) {
        a.mwi = nullptr;
        StackLog::error(1, kRegSender, err, "message-summary subscription for account %d failed", a.id);
    }
}

}  // namespace qp::stack
