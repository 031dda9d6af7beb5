// LibreStack's private parts, shared by its sources (one per job): LibreStack.cpp (lifecycle, helpers),
// LibreTransports.cpp (transports, TLS checks, name look-ups), LibreRegistration.cpp (accounts and the
// registration client), LibreRequests.cpp (incoming requests, out-of-dialog requests). Not for use outside
// them.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stack/LibreStack.h"
#include "stack/LibreUtil.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/call/SdpBody.h"

// Declared by re_tls.h only when USE_OPENSSL is defined; the Debian build has OpenSSL.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

namespace qp::stack {
namespace libre_detail {

inline const char* const kLibreSender = "LibreStack";
inline const char* const kRegSender = "Registration";
inline constexpr int kMaxChallengeRounds = 4;
// What our answer to OPTIONS says we take.
inline const std::vector<SipHeader> kOptionsHeaders = {
    {"Allow", kAllowedMethods},
    // The calls' bodies as findSdp reads them, then what other requests carry.
    {"Accept", std::string(call::kAcceptedBodies) + ", text/plain, application/dtmf-relay, message/sipfrag, "
                                                    "application/simple-message-summary, x-chat/control"},
    {"Supported", kSupportedOptions},
};

// A display name as libre writes it between double quotes.
std::string quoteEscape(const std::string& s);

struct UriParts {
    std::string scheme, user, host;
    uint16_t port = 0;
};
UriParts parseUri(const std::string& uri);

std::string headerLines(const std::vector<SipHeader>& headers);

// Stack tables are the worker's; other threads must hold the stack lock. A wrong caller is
// logged (not refused: before start there is no worker to race with).
void checkThread(const char* op);

// libre keeps the sockets of SIP transports to itself: find ours by family, type and bound port
// among the process's descriptors and mark them as voice (DSCP 46, priority 6). Accepted TCP
// connections inherit the listener's marking; connections we open are not marked.
int markVoiceQos(int family, int type, uint16_t port);

// Forgets what the TLS verify callback knows of a context (before the context is freed).
void forgetTlsContext(struct tls* tls);

uint64_t refreshDelayMs(uint32_t granted);

}  // namespace libre_detail

using namespace libre_detail;

// The relay of a Tunnel slot (LibreRelay.cpp).
struct SipRelay;

struct Slot {
    TransportInfo info;
    struct tls* tls = nullptr;
    bool verifyServer = false;
    std::shared_ptr<SipRelay> relay;
};

struct Account {
    LibreStack::Impl* owner = nullptr;
    AccountId id = kInvalidId;
    AccountConfig cfg;
    bool isLocal = false;
    std::string displayName, fromUri, user, domain, scheme;
    // Hosts of the registrar and proxy, parsed once: every account added or removed walks all of them.
    std::vector<std::string> serverHosts;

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
    std::string forcedContact;  // the account's, used as it stands when set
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

// One descriptor watched for code outside the stack. The callback is shared so that it survives an
// unwatch from inside itself.
struct FdWatch {
    int fd = -1;
    std::shared_ptr<FdReady> ready;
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
    std::map<int, std::unique_ptr<FdWatch>> watches;
    void unwatchAll();
    uint64_t nextResolveId = 1;

    // --- lifecycle ---
    bool initOnWorker();
    // One binding request to the STUN server (from the starting thread); false when none answers.
    bool checkStun(const std::string& server);
    NetAddr stunMapped;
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
    // Requests libre's decoder would drop, checked on our UDP sockets first (LibreUdpGuard.cpp): a new UDP
    // transport sends itself a probe, whose arrival shows the socket.
    std::set<void*> udpGuarded;
    std::set<std::string> udpProbes;  // Call-IDs of probes on their way
    void guardUdp(const struct sip_msg* msg);
    bool isUdpProbe(const struct sip_msg* msg);
    void probeUdp(const NetAddr& local, bool v6);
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

}  // namespace qp::stack
