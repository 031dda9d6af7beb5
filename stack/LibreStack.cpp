#include "stack/LibreStack.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "stack/LibreUtil.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"

// Declared by re_tls.h only when USE_OPENSSL is defined; the Debian build has OpenSSL.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace qp::stack {

namespace {
const char* const kSender = "LibreStack";
const char* const kRegSender = "Registration";
constexpr int kMaxChallengeRounds = 4;
// What our answer to OPTIONS says we take.
const std::vector<SipHeader> kOptionsHeaders = {
    {"Allow", "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, MESSAGE, NOTIFY, REFER, SUBSCRIBE"},
    {"Accept",
     "application/sdp, text/plain, application/dtmf-relay, message/sipfrag, "
     "application/simple-message-summary, x-chat/control"},
    {"Supported", "replaces"},
};

// A display name as libre writes it between double quotes.
std::string quoteEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c == '\r' || c == '\n') {
            continue;
        }
        out += c;
    }
    return out;
}

struct UriParts {
    std::string scheme, user, host;
    uint16_t port = 0;
};

UriParts parseUri(const std::string& uri) {
    UriParts p;
    struct uri u {};
    struct pl pl;
    pl_set_str(&pl, uri.c_str());
    if (uri_decode(&u, &pl) == 0) {
        p.scheme = plToString(u.scheme);
        p.user = plToString(u.user);
        p.host = plToString(u.host);
        p.port = u.port;
    }
    return p;
}

std::string headerLines(const std::vector<SipHeader>& headers) {
    std::string s;
    for (const auto& h : headers) {
        // CR/LF inside a value would add header lines of the caller's choosing.
        if (h.name.find_first_of("\r\n:") != std::string::npos ||
            h.value.find_first_of("\r\n") != std::string::npos) {
            StackLog::writef(1, kSender, "header '%s' dropped: it contains a line break", h.name.c_str());
            continue;
        }
        s += h.name + ": " + h.value + "\r\n";
    }
    return s;
}

// Stack tables are the worker's; other threads must hold the stack lock. A wrong caller is
// logged (not refused: before start there is no worker to race with).
void checkThread(const char* op) {
    Worker& w = Worker::instance();
    if (w.isRunning() && !w.isWorkerThread() && !StackLock::isHeldByCurrentThread()) {
        StackLog::writef(1, kSender, "%s called off the worker without the stack lock", op);
    }
}

// libre keeps the sockets of SIP transports to itself: find ours by family, type and bound port
// among the process's descriptors and mark them as voice (DSCP 46, priority 6). Accepted TCP
// connections inherit the listener's marking; connections we open are not marked.
int markVoiceQos(int family, int type, uint16_t port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return 0;
    }
    int marked = 0;
    while (struct dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (!end || *end != '\0' || fd < 0 || fd == ::dirfd(dir)) {
            continue;
        }
        int t = 0;
        socklen_t tl = sizeof t;
        sockaddr_storage ss{};
        socklen_t sl = sizeof ss;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &t, &tl) != 0 || t != type ||
            ::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&ss), &sl) != 0 ||
            ss.ss_family != family) {
            continue;
        }
        const uint16_t p = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        if (p != port) {
            continue;
        }
        const int tos = 0xb8;
        const int prio = 6;
        const int rc = family == AF_INET6
                           ? ::setsockopt(static_cast<int>(fd), IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                           : ::setsockopt(static_cast<int>(fd), IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        if (rc == 0 && ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio) == 0) {
            ++marked;
        }
    }
    ::closedir(dir);
    return marked;
}

void forgetTlsContext(struct tls* tls);

uint64_t refreshDelayMs(uint32_t granted) {
    // Refresh at 90 % of the granted time, a little earlier for long ones.
    uint64_t ms = static_cast<uint64_t>(granted) * 900;
    if (granted > 60) {
        ms = std::min<uint64_t>(ms, (static_cast<uint64_t>(granted) - 5) * 1000);
    }
    return std::max<uint64_t>(ms, 500);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Slot {
    TransportInfo info;
    struct tls* tls = nullptr;
    bool verifyServer = false;
};

struct Account {
    LibreStack::Impl* owner = nullptr;
    AccountId id = kInvalidId;
    AccountConfig cfg;
    bool isLocal = false;
    std::string displayName, fromUri, user, domain, scheme;

    // Registration client.
    struct sip_dialog* dlg = nullptr;
    struct sip_auth* auth = nullptr;
    struct sip_request* req = nullptr;
    uint32_t sendingExpires = 0;
    uint32_t minExpires = 0;  // the registrar's Min-Expires after a 423
    bool intervalRetried = false;
    int challengeRounds = 0;
    bool nonceMark = false;
    struct sa laddr {};
    enum sip_transp ltp = SIP_TRANSP_UDP;
    bool haveLaddr = false;
    struct sa publicAddr {};  // the address the registrar saw, for the Contact
    bool havePublic = false;
    int rewrites = 0;

    bool regActive = false;
    bool registered = false;
    uint32_t expires = 0;
    int lastCode = 0;
    std::string lastReason;
    std::string contact;
    NetAddr serverAddr;
    TransportType serverTp = TransportType::Udp;

    WorkerTimer refreshTimer;
    WorkerTimer keepAliveTimer;
    struct sipsub* mwi = nullptr;

    ~Account() { freeLibre(); }

    void freeClient() {
        derefAndClear(req);
        derefAndClear(dlg);
        derefAndClear(auth);
        challengeRounds = 0;
        minExpires = 0;
        intervalRetried = false;
        nonceMark = false;
        haveLaddr = false;
        havePublic = false;
        rewrites = 0;
    }
    void freeLibre();
    // What to ask for: ours, or the registrar's minimum when it told us one.
    uint32_t wantedExpires() const { return std::max(cfg.regExpires, minExpires); }
    const Credential* credentialFor(const std::string& realm) const {
        if (!cfg.credential) {
            return nullptr;
        }
        if (cfg.credential->realm == realm || cfg.credential->realm == "*") {
            return &*cfg.credential;
        }
        return nullptr;
    }
    std::string contactUri() const;
    std::vector<std::string> routes() const;
    AccountInfo info() const;
};

// An out-of-dialog request with its own dialog state and digest client.
struct OutRequestState {
    LibreStack::Impl* owner = nullptr;
    AccountId account = kInvalidId;
    OutRequest spec;
    std::optional<Credential> credential;
    std::string user;
    std::string contactParams;
    RequestDone done;
    struct sip_dialog* dlg = nullptr;
    struct sip_auth* auth = nullptr;
    struct sip_request* req = nullptr;
    int rounds = 0;
    bool sending = false;
    bool finished = false;
    ~OutRequestState() {
        derefAndClear(req);
        derefAndClear(dlg);
        derefAndClear(auth);
    }
};

struct ResolveState {
    LibreStack::Impl* owner = nullptr;
    uint64_t id = 0;
    uint16_t port = 0;
    ResolveDone done;
    struct dns_query* query = nullptr;
    ~ResolveState() { derefAndClear(query); }
};

class LibreIncoming;

struct LibreStack::Impl {
    LibreStack* self = nullptr;
    StackConfig cfg;
    StackCallbacks* cb = nullptr;
    std::atomic<bool> running{false};
    bool startedWorker = false;
    uint64_t generation = 0;  // bumped at every start: held requests of an old run go quiet

    struct dnsc* dnsc = nullptr;
    struct sip* sip = nullptr;
    struct sip_lsnr* lsnr = nullptr;
    struct sipevent_sock* evsock = nullptr;

    std::array<std::optional<Slot>, kMaxTransports> slots;
    std::array<std::unique_ptr<Account>, kMaxAccounts> accounts;
    AccountId defaultAcc = kInvalidId;

    std::vector<std::pair<int, RequestHook>> hooks;
    int nextHookId = 1;
    struct Lifecycle {
        int id;
        std::function<void(LibreStack&)> started, stopping;
    };
    std::vector<Lifecycle> lifecycle;
    int nextLifecycleId = 1;

    std::vector<std::unique_ptr<OutRequestState>> outRequests;
    // libre objects whose handlers may be running right now (a subscription freed from its own
    // NOTIFY handler): freed from the loop, and before `sip` at the latest.
    std::vector<void*> deferred;
    void deferDeref(void* p) {
        if (!p) {
            return;
        }
        deferred.push_back(p);
        if (deferred.size() == 1) {
            Worker::instance().post([this] { flushDeferred(); });
        }
    }
    void flushDeferred() {
        auto all = std::move(deferred);
        deferred.clear();
        for (void* p : all) {
            mem_deref(p);
        }
    }
    std::map<uint64_t, std::unique_ptr<ResolveState>> resolves;
    uint64_t nextResolveId = 1;

    // --- lifecycle ---
    bool initOnWorker();
    void teardownOnWorker();
    // The server names our TLS transports accept, after any change of accounts or transports.
    void refreshTlsHosts();

    // --- registration ---
    int sendRegister(Account& a, uint32_t expires);
    void onRegResponse(Account& a, int err, const struct sip_msg* msg);
    void report(Account& a, const RegState& st);
    bool rewriteContact(Account& a, const struct sip_msg* msg);
    void afterRegistered(Account& a);
    void stopRegistrationExtras(Account& a);
    void subscribeMwi(Account& a);
    void sendKeepAlive(Account& a);
    void checkChallenge(Account& a, const struct sip_msg* msg);

    // --- requests ---
    bool onRequest(const struct sip_msg* msg);
    int sendOut(OutRequestState& r);
    void onOutResponse(OutRequestState& r, int err, const struct sip_msg* msg);
    void finishOut(OutRequestState& r, const RequestOutcome& outcome);
    void dropOut(OutRequestState* r);

    Account* account(AccountId id) const {
        if (id < 0 || id >= kMaxAccounts) {
            return nullptr;
        }
        return accounts[static_cast<size_t>(id)].get();
    }
    // Later removal of an object that libre may still be calling back into.
    template <class T>
    void dispose(std::unique_ptr<T> p) {
        if (!p) {
            return;
        }
        auto shared = std::shared_ptr<T>(std::move(p));
        if (Worker::instance().post([shared]() mutable { shared.reset(); }) != PostResult::Ok) {
            shared.reset();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Account helpers

void Account::freeLibre() {
    refreshTimer.cancel();
    keepAliveTimer.cancel();
    if (mwi) {
        owner->deferDeref(mwi);
        mwi = nullptr;
    }
    freeClient();
}

std::string Account::contactUri() const {
    char buf[512];
    std::string sch = scheme == "sips" ? "sips" : "sip";
    if (re_snprintf(buf, sizeof buf, "<%s:%s@%J%s%s>", sch.c_str(), user.c_str(), &laddr,
                    sip_transp_param(ltp), cfg.contactParams.c_str()) < 0) {
        return {};
    }
    return buf;
}

std::vector<std::string> Account::routes() const {
    std::vector<std::string> r;
    if (cfg.transport != kInvalidId && owner->slots[static_cast<size_t>(cfg.transport)] &&
        owner->slots[static_cast<size_t>(cfg.transport)]->info.type == TransportType::Tunnel) {
        r.push_back("sip:127.0.0.1:" +
                    std::to_string(owner->slots[static_cast<size_t>(cfg.transport)]->info.relayPort) +
                    ";transport=tcp");
    } else if (!cfg.proxy.empty()) {
        r.push_back(cfg.proxy);
    }
    return r;
}

AccountInfo Account::info() const {
    AccountInfo i;
    i.id = id;
    i.isDefault = owner->defaultAcc == id;
    i.identity = cfg.identity;
    i.registrarUri = cfg.registrarUri;
    i.contact = contact;
    i.regActive = regActive;
    i.registered = registered;
    i.lastCode = lastCode;
    i.lastReason = lastReason;
    i.expires = expires;
    i.nonceMark = nonceMark;
    if (haveLaddr) {
        i.localAddr = netAddrFromSa(laddr);
    }
    i.routes = routes();
    i.serverAddr = serverAddr;
    i.serverTransport = serverTp;
    i.userData = cfg.userData;
    return i;
}

// ---------------------------------------------------------------------------------------------
// Incoming requests

class LibreIncoming : public IncomingRequest {
public:
    LibreIncoming(LibreStack::Impl* owner, const struct sip_msg* msg)
        : owner_(owner),
          gen_(owner->generation),
          msg_(static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)))) {
        copy_ = copyMessage(msg);
        account_ = owner->self->findAccountForIncoming(*copy_);
    }
    ~LibreIncoming() override {
        if (claimed_ && !answered_) {
            StackLog::writef(2, kSender, "claimed %s request %s dropped without an answer",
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

    bool reply(int code, std::string_view reason, const std::vector<SipHeader>& headers,
               std::string_view contentType, std::string_view body) override {
        if (!usable()) {
            return false;
        }
        std::string extra = build(headers, contentType, body);
        std::string r = reasonText(code, reason);
        int err = sip_replyf(owner_->sip, msg_, static_cast<uint16_t>(code), r.c_str(), "%s", extra.c_str());
        if (err) {
            StackLog::error(1, kSender, err, "reply %d failed", code);
            return false;
        }
        if (code >= 200) {
            answered_ = true;
        }
        return true;
    }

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
            StackLog::error(1, kSender, err, "reply %d failed", code);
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
    bool usable() const {
        if (!Worker::instance().isWorkerThread() && !StackLock::isHeldByCurrentThread()) {
            StackLog::write(1, kSender, "request answered off the worker without the stack lock: refused");
            return false;
        }
        return owner_->running && owner_->generation == gen_ && owner_->sip;
    }
    static std::string reasonText(int code, std::string_view reason) {
        return reason.empty() ? std::string(reasonPhrase(code)) : std::string(reason);
    }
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
    bool finalSent_ = false;
    bool answered_ = false;
    bool claimed_ = false;
};

bool LibreStack::Impl::onRequest(const struct sip_msg* msg) {
    // libre drops requests of another SIP version while decoding them (no 505 is possible); a CSeq
    // that names another method is answered here.
    if (pl_strcmp(&msg->met, "ACK") != 0 && pl_cmp(&msg->met, &msg->cseq.met) != 0) {
        sip_reply(sip, msg, 400, "CSeq Method Mismatch");
        return true;
    }
    auto in = std::make_shared<LibreIncoming>(this, msg);
    auto hooksCopy = hooks;  // a hook may add or remove hooks
    for (auto& [id, hook] : hooksCopy) {
        bool claimed = false;
        try {
            claimed = hook(in);
        } catch (const std::exception& e) {
            StackLog::writef(1, kSender, "request hook threw: %s", e.what());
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
    if (m.method == "MESSAGE" && m.isOutOfDialog()) {
        in->replyInTransaction(200, {}, {}, {}, {});
        // The body is the user's text: it is never logged.
        StackLog::writef(4, kSender, "out-of-dialog MESSAGE from %s (%zu bytes)", m.fromUri.c_str(),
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
// Lifecycle

LibreStack::LibreStack() : d_(std::make_unique<Impl>()) {
    d_->self = this;
}

LibreStack::~LibreStack() {
    stop();
}

bool LibreStack::Impl::initOnWorker() {
    std::vector<struct sa> ns;
    for (const auto& s : cfg.nameServers) {
        if (ns.size() == 4) {
            break;
        }
        struct sa a {};
        if (sa_decode(&a, s.c_str(), s.size()) == 0 || sa_set_str(&a, s.c_str(), 53) == 0) {
            if (!sa_port(&a)) {
                sa_set_port(&a, 53);
            }
            ns.push_back(a);
        } else {
            StackLog::writef(1, kSender, "name server '%s' ignored: not a numeric address", s.c_str());
        }
    }
    if (ns.empty()) {
        std::array<struct sa, 4> sys{};
        uint32_t n = sys.size();
        char domain[64] = {};
        if (dns_srv_get(domain, sizeof domain, sys.data(), &n) == 0) {
            ns.assign(sys.begin(), sys.begin() + n);
        }
    }
    int err = dnsc_alloc(&dnsc, nullptr, ns.data(), static_cast<uint32_t>(ns.size()));
    if (err) {
        StackLog::error(1, kSender, err, "dnsc_alloc failed");
        return false;
    }
    err = sip_alloc(&sip, dnsc, 32, 32, 32, cfg.userAgent.empty() ? nullptr : cfg.userAgent.c_str(), nullptr,
                    nullptr);
    if (err) {
        StackLog::error(1, kSender, err, "sip_alloc failed");
        return false;
    }
    err = sip_listen(
        &lsnr, sip, true,
        [](const struct sip_msg* msg, void* arg) -> bool { return static_cast<Impl*>(arg)->onRequest(msg); },
        this);
    if (err) {
        StackLog::error(1, kSender, err, "sip_listen failed");
        return false;
    }
    for (auto& l : lifecycle) {
        if (l.started) {
            l.started(*self);
        }
    }
    err = sipevent_listen(&evsock, sip, 32, 32, nullptr, nullptr);
    if (err) {
        StackLog::error(1, kSender, err, "sipevent_listen failed");
        return false;
    }
    return true;
}

void LibreStack::Impl::teardownOnWorker() {
    for (auto& l : lifecycle) {
        if (l.stopping) {
            l.stopping(*self);
        }
    }
    for (auto& a : accounts) {
        a.reset();
    }
    defaultAcc = kInvalidId;
    // Every accepted request gets its one completion, also when the stack goes away first.
    auto pending = std::move(outRequests);
    outRequests.clear();
    for (auto& r : pending) {
        if (!r->finished && r->done) {
            r->finished = true;
            RequestOutcome o;
            o.status = ECONNABORTED;
            o.code = 503;
            o.reason = statusText(ECONNABORTED);
            r->done(o);
        }
    }
    pending.clear();
    resolves.clear();
    flushDeferred();
    derefAndClear(evsock);
    derefAndClear(lsnr);
    if (sip) {
        sip_close(sip, true);
        derefAndClear(sip);
    }
    derefAndClear(dnsc);
    for (auto& s : slots) {
        if (s && s->tls) {
            forgetTlsContext(s->tls);
            mem_deref(s->tls);
        }
        s.reset();
    }
}

bool LibreStack::start(const StackConfig& config) {
    if (d_->running) {
        return false;
    }
    Worker& w = Worker::instance();
    if (!w.isRunning()) {
        if (!w.start()) {
            return false;
        }
        d_->startedWorker = true;
    }
    d_->cfg = config;
    StackLog::setLevel(config.logLevel);
    bool ok = false;
    w.postAndWait([&] {
        ++d_->generation;
        ok = d_->initOnWorker();
        if (!ok) {
            d_->teardownOnWorker();
        } else {
            d_->running = true;
        }
    });
    if (!ok && d_->startedWorker) {
        w.stop();
        d_->startedWorker = false;
    }
    return ok;
}

void LibreStack::stop() {
    Worker& w = Worker::instance();
    if (!d_->running) {
        return;
    }
    w.postAndWait([&] {
        d_->running = false;
        d_->teardownOnWorker();
    });
    if (d_->startedWorker) {
        w.stop();
        d_->startedWorker = false;
    }
}

bool LibreStack::isRunning() const {
    return d_->running;
}

void LibreStack::setCallbacks(StackCallbacks* callbacks) {
    d_->cb = callbacks;
}

struct sip* LibreStack::sipHandle() const {
    return d_->sip;
}
struct sipevent_sock* LibreStack::eventSocket() const {
    return d_->evsock;
}
struct dnsc* LibreStack::dnsClient() const {
    return d_->dnsc;
}
StackCallbacks* LibreStack::callbacks() const {
    return d_->cb;
}

int LibreStack::addLifecycleHooks(std::function<void(LibreStack&)> started,
                                  std::function<void(LibreStack&)> stopping) {
    int id = d_->nextLifecycleId++;
    d_->lifecycle.push_back({id, std::move(started), std::move(stopping)});
    return id;
}

void LibreStack::removeLifecycleHooks(int id) {
    std::erase_if(d_->lifecycle, [id](const Impl::Lifecycle& l) { return l.id == id; });
}

// ---------------------------------------------------------------------------------------------
// Transports

namespace {
// What the verify callback needs about a TLS context. The callback runs inside the handshake
// and cannot reach the connection's account (libre 1.1.0 hides the connection until then), so
// each context carries a copy of the server names of the accounts that may use it.
struct TlsContextInfo {
    LibreStack::Impl* owner = nullptr;
    TransportId slot = kInvalidId;
    bool checkHost = false;          // verify the server: its certificate must name one of `hosts`
    std::vector<std::string> hosts;  // registrar and proxy hosts
};
std::mutex g_tlsMapMutex;
std::map<SSL_CTX*, TlsContextInfo> g_tlsMap;

int tlsVerify(int ok, X509_STORE_CTX* ctx);

void forgetTlsContext(struct tls* tls) {
    if (SSL_CTX* ctx = tls_openssl_context(tls)) {
        std::lock_guard<std::mutex> lock(g_tlsMapMutex);
        g_tlsMap.erase(ctx);
    }
}
}  // namespace

void LibreStack::Impl::refreshTlsHosts() {
    std::array<std::vector<std::string>, kMaxTransports> hosts;
    for (const auto& a : accounts) {
        if (!a || a->isLocal) {
            continue;
        }
        // A relay-bound account reaches its servers over the relay's TCP; any other may end up
        // on whichever TLS transport libre picks (by family, or by the server's NAPTR records).
        const TransportId bound = a->cfg.transport;
        if (bound != kInvalidId && slots[static_cast<size_t>(bound)] &&
            slots[static_cast<size_t>(bound)]->info.type == TransportType::Tunnel) {
            continue;
        }
        for (const std::string* uri : {&a->cfg.registrarUri, &a->cfg.proxy}) {
            std::string u = *uri;
            if (u.size() > 1 && u.front() == '<') {
                u = u.substr(1, u.find('>') - 1);
            }
            const std::string host = u.empty() ? std::string() : parseUri(u).host;
            if (host.empty()) {
                continue;
            }
            for (size_t i = 0; i < slots.size(); ++i) {
                if (slots[i] && slots[i]->tls &&
                    std::find(hosts[i].begin(), hosts[i].end(), host) == hosts[i].end()) {
                    hosts[i].push_back(host);
                }
            }
        }
    }
    std::lock_guard<std::mutex> lock(g_tlsMapMutex);
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i] || !slots[i]->tls) {
            continue;
        }
        auto it = g_tlsMap.find(tls_openssl_context(slots[i]->tls));
        if (it != g_tlsMap.end()) {
            it->second.hosts = std::move(hosts[i]);
        }
    }
}

TransportId LibreStack::addTransport(const TransportSpec& spec, int* errOut) {
    checkThread("addTransport");
    auto fail = [&](int e) {
        if (errOut) {
            *errOut = e;
        }
        return kInvalidId;
    };
    if (!d_->running || !d_->sip) {
        return fail(ENOTCONN);
    }
    if (spec.type == TransportType::Tunnel) {
        return fail(EINVAL);
    }
    size_t slot = 0;
    while (slot < d_->slots.size() && d_->slots[slot]) {
        ++slot;
    }
    if (slot == d_->slots.size()) {
        return fail(EMFILE);
    }
    const bool v6 = isIpv6(spec.type);
    // libre binds a SIP transport to one address (it refuses the wildcard): without one, the address
    // the host sends from by default, else loopback.
    std::string host = spec.bindHost;
    if (host.empty()) {
        struct sa src {};
        char buf[64] = {};
        if (net_default_source_addr_get(v6 ? AF_INET6 : AF_INET, &src) == 0 &&
            sa_ntop(&src, buf, sizeof buf) == 0) {
            host = buf;
        } else {
            host = v6 ? "::1" : "127.0.0.1";
        }
    }
    struct sa laddr {};
    int err = sa_set_str(&laddr, host.c_str(), spec.port);
    if (err || (sa_af(&laddr) == AF_INET6) != v6) {
        return fail(err ? err : EAFNOSUPPORT);
    }
    Slot s;
    const enum sip_transp tp = transportToLibre(spec.type);
    if (tp == SIP_TRANSP_TLS) {
        err = tls_alloc(&s.tls, TLS_METHOD_SSLV23, spec.certFile.empty() ? nullptr : spec.certFile.c_str(),
                        nullptr);
        if (!err && !spec.caFile.empty()) {
            err = tls_add_ca(s.tls, spec.caFile.c_str());
        }
        if (err) {
            derefAndClear(s.tls);
            StackLog::error(1, kSender, err, "TLS set-up failed (CA '%s')", spec.caFile.c_str());
            return fail(err);
        }
        if (SSL_CTX* ctx = tls_openssl_context(s.tls)) {
            int mode = SSL_VERIFY_NONE;
            if (spec.verifyServer || spec.verifyClient) {
                mode = SSL_VERIFY_PEER;
                if (spec.requireClientCert) {
                    mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
                }
            }
            SSL_CTX_set_verify(ctx, mode, mode == SSL_VERIFY_NONE ? nullptr : &tlsVerify);
            std::lock_guard<std::mutex> lock(g_tlsMapMutex);
            g_tlsMap[ctx] = {d_.get(), static_cast<TransportId>(slot), spec.verifyServer, {}};
        }
        s.verifyServer = spec.verifyServer;
        err = sip_transp_add(d_->sip, tp, &laddr, s.tls);
    } else {
        err = sip_transp_add(d_->sip, tp, &laddr);
    }
    if (err) {
        if (s.tls) {
            forgetTlsContext(s.tls);
            derefAndClear(s.tls);
        }
        return fail(err);
    }
    // libre does not return the transport: read the bound address back for the family.
    struct sa probe {
    }, bound{};
    sa_set_str(&probe, v6 ? "::1" : "127.0.0.1", 5060);
    if (sip_transp_laddr(d_->sip, &bound, tp, &probe) != 0) {
        bound = laddr;
    }
    s.info.id = static_cast<TransportId>(slot);
    s.info.type = spec.type;
    s.info.local.host = host;
    s.info.local.port = sa_port(&bound);
    if (spec.qosType == 3 &&
        markVoiceQos(v6 ? AF_INET6 : AF_INET, tp == SIP_TRANSP_UDP ? SOCK_DGRAM : SOCK_STREAM,
                     s.info.local.port) == 0) {
        StackLog::writef(2, kSender, "QoS: no %s socket on port %u could be marked", transportName(spec.type),
                         s.info.local.port);
    }
    const bool isTls = s.tls != nullptr;
    d_->slots[slot] = std::move(s);
    if (isTls) {
        d_->refreshTlsHosts();
    }
    if (errOut) {
        *errOut = 0;
    }
    return static_cast<TransportId>(slot);
}

TransportId LibreStack::addRelayTransport(uint16_t relayPort) {
    for (size_t i = 0; i < d_->slots.size(); ++i) {
        if (!d_->slots[i]) {
            Slot s;
            s.info.id = static_cast<TransportId>(i);
            s.info.type = TransportType::Tunnel;
            s.info.local = {"127.0.0.1", 0};
            s.info.relayPort = relayPort;
            d_->slots[i] = std::move(s);
            return static_cast<TransportId>(i);
        }
    }
    return kInvalidId;
}

bool LibreStack::removeTransport(TransportId id) {
    if (id < 0 || id >= kMaxTransports || !d_->slots[static_cast<size_t>(id)] ||
        d_->slots[static_cast<size_t>(id)]->info.type != TransportType::Tunnel) {
        return false;
    }
    d_->slots[static_cast<size_t>(id)].reset();
    d_->refreshTlsHosts();
    return true;
}

std::optional<TransportInfo> LibreStack::transportInfo(TransportId id) const {
    if (id < 0 || id >= kMaxTransports || !d_->slots[static_cast<size_t>(id)]) {
        return std::nullopt;
    }
    return d_->slots[static_cast<size_t>(id)]->info;
}

namespace {
bool certificateNames(X509* cert, const std::string& host) {
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
    }
    unsigned char buf[sizeof(struct in6_addr)];
    if (::inet_pton(AF_INET, h.c_str(), buf) == 1 || ::inet_pton(AF_INET6, h.c_str(), buf) == 1) {
        return X509_check_ip_asc(cert, h.c_str(), 0) == 1;
    }
    return X509_check_host(cert, h.c_str(), h.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

int tlsVerify(int ok, X509_STORE_CTX* ctx) {
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    if (depth != 0 && ok) {
        return ok;  // report once per connection: at the peer's own certificate or a failure
    }
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl) {
        return ok;
    }
    TlsContextInfo where;
    {
        std::lock_guard<std::mutex> lock(g_tlsMapMutex);
        auto it = g_tlsMap.find(SSL_get_SSL_CTX(ssl));
        if (it != g_tlsMap.end()) {
            where = it->second;
        }
    }
    // A chain we trust proves nothing unless it was issued to the server we meant to reach.
    // Incoming connections have no such name: only the servers' certificates are compared.
    X509* peer = X509_STORE_CTX_get_current_cert(ctx);
    if (ok && depth == 0 && where.checkHost && !SSL_is_server(ssl)) {
        const bool named =
            peer && std::any_of(where.hosts.begin(), where.hosts.end(),
                                [&](const std::string& h) { return certificateNames(peer, h); });
        if (!named) {
            std::string expected;
            for (const auto& h : where.hosts) {
                expected += (expected.empty() ? "" : ", ") + h;
            }
            StackLog::writef(2, kSender, "TLS server certificate names none of: %s",
                             expected.empty() ? "(no account server)" : expected.c_str());
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
            ok = 0;
        }
    }
    TlsInfo info;
    info.hasLocalCert = SSL_get_certificate(ssl) != nullptr;
    if (X509* cert = peer) {
        info.hasRemoteCert = true;
        char buf[512];
        X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
        info.remoteSubject = buf;
        X509_NAME_oneline(X509_get_issuer_name(cert), buf, sizeof buf);
        info.remoteIssuer = buf;
    }
    info.verifyStatus = ok ? 0 : X509_STORE_CTX_get_error(ctx);
    if (!ok) {
        info.verifyMessages.push_back(X509_verify_cert_error_string(info.verifyStatus));
        StackLog::writef(1, kSender, "TLS certificate of '%s' refused: %s", info.remoteSubject.c_str(),
                         info.verifyMessages.back().c_str());
    }
    if (where.owner && where.owner->cb) {
        where.owner->cb->onTransportState(
            where.slot, ok ? TransportState::Connected : TransportState::VerifyFailed, info);
    }
    return ok;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Name lookup (outside SIP)

uint64_t LibreStack::resolveHost(const std::string& host, uint16_t port, ResolveDone done) {
    checkThread("resolveHost");
    if (!d_->running || !done) {
        return 0;
    }
    if (port == 0) {
        port = 5090;
    }
    auto r = std::make_unique<ResolveState>();
    r->owner = d_.get();
    r->id = d_->nextResolveId++;
    r->port = port;
    r->done = std::move(done);
    const uint64_t id = r->id;
    Impl* impl = d_.get();

    struct sa numeric {};
    if (sa_set_str(&numeric, host.c_str(), port) == 0) {
        d_->resolves[id] = std::move(r);
        NetAddr a = netAddrFromSa(numeric);
        Worker::instance().post([impl, id, a] {
            auto it = impl->resolves.find(id);
            if (it == impl->resolves.end()) {
                return;  // cancelled
            }
            auto state = std::move(it->second);
            impl->resolves.erase(it);
            state->done(0, {a});
        });
        return id;
    }
    int err = dnsc_query(
        &r->query, d_->dnsc, host.c_str(), DNS_TYPE_A, DNS_CLASS_IN, true,
        [](int err, const struct dnshdr*, struct list* ansl, struct list*, struct list*, void* arg) {
            auto* st = static_cast<ResolveState*>(arg);
            std::vector<NetAddr> addrs;
            for (struct le* le = ansl ? ansl->head : nullptr; le; le = le->next) {
                auto* rr = static_cast<struct dnsrr*>(le->data);
                if (rr->type == DNS_TYPE_A) {
                    struct sa a {};
                    sa_set_in(&a, rr->rdata.a.addr, st->port);
                    addrs.push_back(netAddrFromSa(a));
                }
            }
            if (!err && addrs.empty()) {
                err = ENOENT;
            }
            Impl* impl = st->owner;
            uint64_t id = st->id;
            Worker::instance().post([impl, id, err, addrs] {
                auto it = impl->resolves.find(id);
                if (it == impl->resolves.end()) {
                    return;
                }
                auto state = std::move(it->second);
                impl->resolves.erase(it);
                state->done(err, addrs);
            });
        },
        r.get());
    if (err) {
        StackLog::error(1, kSender, err, "lookup of '%s' could not start", host.c_str());
        return 0;
    }
    d_->resolves[id] = std::move(r);
    return id;
}

void LibreStack::cancelResolve(uint64_t id) {
    d_->resolves.erase(id);
}

// ---------------------------------------------------------------------------------------------
// Accounts

AccountId LibreStack::addAccount(const AccountConfig& config, bool makeDefault) {
    checkThread("addAccount");
    if (!d_->running) {
        return kInvalidId;
    }
    size_t slot = 0;
    while (slot < d_->accounts.size() && d_->accounts[slot]) {
        ++slot;
    }
    if (slot == d_->accounts.size()) {
        StackLog::write(1, kSender, "no room for another account");
        return kInvalidId;
    }
    auto a = std::make_unique<Account>();
    a->owner = d_.get();
    a->id = static_cast<AccountId>(slot);
    a->cfg = config;
    if (config.identity.empty()) {
        a->isLocal = true;
        a->user = config.localUser;
    } else {
        splitIdentity(config.identity, &a->displayName, &a->fromUri);
        UriParts p = parseUri(a->fromUri);
        if (p.host.empty()) {
            StackLog::writef(1, kSender, "account identity '%s' is not a SIP URI", config.identity.c_str());
            return kInvalidId;
        }
        a->user = p.user;
        a->domain = p.host;
        a->scheme = p.scheme;
    }
    if (config.transport != kInvalidId && !transportInfo(config.transport)) {
        StackLog::writef(1, kSender, "account bound to unknown transport %d", config.transport);
        return kInvalidId;
    }
    d_->accounts[slot] = std::move(a);
    d_->refreshTlsHosts();
    if (makeDefault || d_->defaultAcc == kInvalidId) {
        d_->defaultAcc = static_cast<AccountId>(slot);
    }
    return static_cast<AccountId>(slot);
}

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

std::optional<AccountConfig> LibreStack::accountConfig(AccountId id) const {
    Account* a = d_->account(id);
    if (!a) {
        return std::nullopt;
    }
    return a->cfg;
}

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

bool LibreStack::setRegistration(AccountId id, bool active) {
    checkThread("setRegistration");
    Account* a = d_->account(id);
    if (!a || a->isLocal || a->cfg.registrarUri.empty() || !d_->running) {
        return false;
    }
    if (active) {
        a->regActive = true;
        if (!a->dlg) {
            std::vector<std::string> routes = a->routes();
            std::vector<const char*> rv;
            for (auto& r : routes) {
                rv.push_back(r.c_str());
            }
            std::string name = quoteEscape(a->displayName);
            int err = sip_dialog_alloc(&a->dlg, a->cfg.registrarUri.c_str(), a->fromUri.c_str(),
                                       name.empty() ? nullptr : name.c_str(), a->fromUri.c_str(), rv.data(),
                                       static_cast<uint32_t>(rv.size()));
            if (!err) {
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
            if (err) {
                StackLog::error(1, kRegSender, err, "registration client for '%s' failed",
                                a->cfg.registrarUri.c_str());
                a->freeClient();
                return false;
            }
        }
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

int LibreStack::Impl::sendRegister(Account& a, uint32_t expires) {
    derefAndClear(a.req);  // a newer request replaces one still waiting
    a.sendingExpires = expires;
    std::string extra = headerLines(a.cfg.registerHeaders);
    return sip_drequestf(
        &a.req, sip, true, "REGISTER", a.dlg, 0, a.auth,
        [](enum sip_transp tp, const struct sa* src, const struct sa*, struct mbuf* mb, void* arg) -> int {
            auto* acc = static_cast<Account*>(arg);
            // The un-REGISTER names the Contact that was registered.
            if (acc->sendingExpires > 0 || !acc->haveLaddr) {
                acc->laddr = acc->havePublic ? acc->publicAddr : *src;
                acc->ltp = tp;
                acc->haveLaddr = true;
            }
            std::string contact;
            if (!acc->cfg.forcedContact.empty()) {
                contact = acc->cfg.forcedContact;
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
        return false;
    };
    sip_msg_hdr_apply(msg, true, SIP_HDR_WWW_AUTHENTICATE, check, &a);
    sip_msg_hdr_apply(msg, true, SIP_HDR_PROXY_AUTHENTICATE, check, &a);
}

namespace {
struct ContactMatch {
    const Account* acc;
    bool matched = false;
    uint32_t expires = 0;
    int count = 0;
    uint32_t onlyExpires = 0;
    bool onlyHasExpires = false;
};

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

void LibreStack::Impl::onRegResponse(Account& a, int err, const struct sip_msg* msg) {
    if (!err && msg && msg->scode < 200) {
        return;
    }
    const bool renew = a.sendingExpires > 0;
    RegState st;
    st.renew = renew;
    if (err || !msg) {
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
    a.serverAddr = netAddrFromSa(msg->src);
    a.serverTp = transportFromLibre(msg->tp, sa_af(&msg->src) == AF_INET6);
    if (msg->scode >= 200 && msg->scode < 300 && renew && rewriteContact(a, msg)) {
        return;  // registering again with the address the registrar saw
    }
    if (msg->scode >= 200 && msg->scode < 300) {
        if (renew) {
            ContactMatch m{&a};
            sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, contactExpires, &m);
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
            a.refreshTimer.cancel();
            a.keepAliveTimer.cancel();
        }
    }
    report(a, st);
}

bool LibreStack::Impl::rewriteContact(Account& a, const struct sip_msg* msg) {
    if (!a.cfg.contactRewrite || !a.cfg.forcedContact.empty() || a.rewrites >= 2) {
        return false;
    }
    struct pl received {
    }, rport{};
    const bool hasReceived = msg_param_decode(&msg->via.params, "received", &received) == 0;
    const bool hasRport = msg_param_decode(&msg->via.params, "rport", &rport) == 0 && pl_isset(&rport);
    if (!hasReceived && !hasRport) {
        return false;
    }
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

void LibreStack::Impl::report(Account& a, const RegState& in) {
    RegState st = in;
    st.nonceMark = a.nonceMark;
    a.lastCode = st.code;
    a.lastReason = st.reason;
    StackLog::writef(3, kRegSender, "account %d %s: status %d, code %d %s, expires %u", a.id,
                     st.renew ? "registration" : "unregistration", st.status, st.code, st.reason.c_str(),
                     st.expires);
    if (cb) {
        cb->onRegState(a.id, st);  // may remove the account: nothing of `a` is used after this
    }
}

void LibreStack::Impl::stopRegistrationExtras(Account& a) {
    a.refreshTimer.cancel();
    a.keepAliveTimer.cancel();
    if (a.mwi) {
        deferDeref(a.mwi);
        a.mwi = nullptr;
    }
}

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
    if (!a.registered || !a.serverAddr.valid()) {
        return;
    }
    struct sa dst {};
    if (saFromNetAddr(a.serverAddr, &dst) == 0) {
        struct mbuf* mb = mbuf_alloc(4);
        if (mb) {
            mbuf_write_str(mb, "\r\n\r\n");
            mb->pos = 0;
            int err = sip_send(sip, nullptr, transportToLibre(a.serverTp), &dst, mb);
            if (err) {
                StackLog::error(2, kRegSender, err, "keep-alive to %s failed",
                                a.serverAddr.toString().c_str());
            }
            mem_deref(mb);
        }
    }
    a.keepAliveTimer.start(static_cast<uint64_t>(a.cfg.keepAliveSec) * 1000,
                           [this, &a] { sendKeepAlive(a); });
}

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
    auto r = std::make_unique<OutRequestState>();
    r->owner = d_.get();
    r->account = id;
    r->spec = request;
    r->spec.targetUri = target;
    r->credential = a->cfg.credential;
    r->user = a->user;
    r->contactParams = a->cfg.contactParams;
    r->done = std::move(done);
    std::vector<std::string> routes = a->routes();
    std::vector<const char*> rv;
    for (auto& s : routes) {
        rv.push_back(s.c_str());
    }
    std::string name = quoteEscape(a->displayName);
    int err = sip_dialog_alloc(&r->dlg, target.c_str(), target.c_str(), name.empty() ? nullptr : name.c_str(),
                               a->fromUri.c_str(), rv.data(), static_cast<uint32_t>(rv.size()));
    if (!err) {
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
        StackLog::error(1, kSender, err, "Unable to create request");
        return false;
    }
    OutRequestState* raw = r.get();
    d_->outRequests.push_back(std::move(r));
    raw->sending = true;
    err = d_->sendOut(*raw);
    raw->sending = false;
    if (err) {
        StackLog::error(1, kSender, err, "Couldn't send request");
        raw->finished = true;  // never report: the caller learns it from the false
        d_->dropOut(raw);
        return false;
    }
    return true;
}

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
