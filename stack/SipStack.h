// The SIP user agent the engine talks to. LibreStack is the real one (libre on the worker
// thread); FakeStack has the same interface for engine tests.
//
// Threads: start() and stop() from any thread except the worker. Everything else on the worker
// thread, or on another thread while it holds the StackLock. Callbacks, hooks and completions
// run on the worker.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stack/SipTypes.h"
#include "stack/StackCallbacks.h"

namespace qp::stack {

// A request as the request hooks see it. Hooks run before anything else of the stack (before
// subscriptions, sessions and the MESSAGE handling) and claim a request by returning true.
// A claimed request must be answered, now or later (keep the shared_ptr to answer later).
class IncomingRequest {
public:
    virtual ~IncomingRequest() = default;
    virtual const SipMessage& message() const = 0;
    // The account the request is for (see SipStack::findAccountForIncoming); may be kInvalidId.
    virtual AccountId account() const = 0;
    // Stateless answer: a retransmission of the request reaches the hooks again.
    virtual bool reply(int code, std::string_view reason = {}, const std::vector<SipHeader>& headers = {},
                       std::string_view contentType = {}, std::string_view body = {}) = 0;
    // Answer within a server transaction: provisional answers may come first; after the final
    // one, retransmissions of the request are answered with it and never reach the hooks.
    virtual bool replyInTransaction(int code, std::string_view reason = {},
                                    const std::vector<SipHeader>& headers = {},
                                    std::string_view contentType = {}, std::string_view body = {}) = 0;
    virtual bool answered() const = 0;
};

using RequestHook = std::function<bool(const std::shared_ptr<IncomingRequest>&)>;

struct StandardTransportSpec {
    uint16_t sipPort = 5060;
    std::string bindHost4;  // empty: the default source address (see TransportSpec::bindHost)
    std::string bindHost6;  // empty: the default source address
    bool ipv6 = true;
    std::string caFile;  // TLS only when set
    std::string certFile;
};

struct StandardTransports {
    TransportId tcp = kInvalidId, udp = kInvalidId, tcp6 = kInvalidId, udp6 = kInvalidId, tls = kInvalidId;
    uint16_t port = 0;  // the port TCP obtained (UDP uses it too)
    uint16_t tlsPort = 0;
};

using ResolveDone = std::function<void(int err, const std::vector<NetAddr>& addrs)>;

// A whole message libre wrote into a relay (the loopback connection of a Tunnel slot).
struct RelayMessage {
    std::string text;
    bool isRequest = true;
    std::string method;  // requests: the method; responses: the CSeq method
    int code = 0;        // responses only
};
// False: the far side did not take it (logged by the relay).
using RelaySend = std::function<bool(const RelayMessage&)>;

// What a watched descriptor is ready for (bits).
enum FdEvent : int { kFdRead = 1, kFdWrite = 2, kFdError = 4 };
using FdReady = std::function<void(int events)>;

class SipStack {
public:
    virtual ~SipStack() = default;

    // Lifecycle. start() starts the worker; stop() frees every SIP object and stops it.
    // Both may be repeated in one process.
    virtual bool start(const StackConfig& config) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Not owned; set before start, valid until stop.
    virtual void setCallbacks(StackCallbacks* callbacks) = 0;

    // Transports. addTransport returns the slot id or kInvalidId (err gets the errno value).
    // libre cannot remove a socket transport, so only relay slots can be removed.
    virtual TransportId addTransport(const TransportSpec& spec, int* err = nullptr) = 0;
    // A slot of type Tunnel for the engine's loopback relay; accounts bound to it send
    // through sip:127.0.0.1:relayPort;transport=tcp. kInvalidId when all 32 slots are used.
    virtual TransportId addRelayTransport(uint16_t relayPort) = 0;
    // A Tunnel slot with the relay itself: a listener on 127.0.0.1 (any port) that takes libre's
    // connection, cuts what libre writes into whole messages (skipping CRLF keep-alives) and hands each
    // to `send`; an INVITE is answered 100 Trying at once, as a relaying hop would. kInvalidId when no
    // slot or listener could be had.
    virtual TransportId openRelay(RelaySend send) = 0;
    // A message from the far side, written into libre's connection (kept until libre has connected).
    virtual bool relayDeliver(TransportId id, std::string_view message) = 0;
    virtual bool removeTransport(TransportId id) = 0;
    virtual std::optional<TransportInfo> transportInfo(TransportId id) const = 0;
    // TCP on the SIP port (else any port), UDP on TCP's port (three tries), the same over IPv6,
    // then TLS on port + 1 (three tries, the later ones on any port) when a CA file is set.
    StandardTransports openStandardTransports(const StandardTransportSpec& spec);

    // Name lookup for hosts outside SIP (the tunnel): A records through the configured name
    // servers, numeric hosts directly; port 0 becomes 5090. The result always comes later, on the
    // worker. Returns a request id for cancelResolve, or 0 when nothing was started. Look-ups still
    // pending when the stack stops report nothing.
    virtual uint64_t resolveHost(const std::string& host, uint16_t port, ResolveDone done) = 0;
    virtual void cancelResolve(uint64_t id) = 0;

    // Descriptors of code outside the stack (the tunnel's event loop) on the stack's loop. `ready` runs
    // on the worker with the kFd* bits that are due, as long as they stay due (level-triggered).
    // Watching a descriptor again replaces its events and callback. unwatchFd stops the watch (also
    // from inside `ready`) and must come before the descriptor is closed; stop() ends every watch.
    virtual bool watchFd(int fd, int events, FdReady ready) = 0;
    virtual void unwatchFd(int fd) = 0;

    // Accounts (at most 16). addAccount sends nothing.
    virtual AccountId addAccount(const AccountConfig& config, bool makeDefault) = 0;
    virtual bool removeAccount(AccountId id) = 0;
    virtual bool isAccountValid(AccountId id) const = 0;
    virtual int accountCount() const = 0;
    virtual AccountId defaultAccount() const = 0;
    virtual std::optional<AccountInfo> accountInfo(AccountId id) const = 0;
    // accountInfo(id)->localAddr alone, without copying the rest.
    virtual std::optional<NetAddr> accountLocalAddr(AccountId id) const {
        std::optional<AccountInfo> i = accountInfo(id);
        return i ? std::optional<NetAddr>(std::move(i->localAddr)) : std::nullopt;
    }
    // The configuration as given (with the credential: for the stack's own users, never to log).
    virtual std::optional<AccountConfig> accountConfig(AccountId id) const = 0;
    // true: REGISTER now and keep it refreshed; false: REGISTER with expiry 0 (with the
    // credentials the server asked for before) and stop refreshing.
    virtual bool setRegistration(AccountId id, bool active) = 0;
    // Drops the registration client without sending anything: the next setRegistration(true)
    // starts with a fresh digest state (nonce mark cleared) and a new Call-ID.
    virtual bool resetRegistration(AccountId id) = 0;
    virtual bool setRegisterHeaders(AccountId id, const std::vector<SipHeader>& headers) = 0;
    virtual std::vector<SipHeader> registerHeaders(AccountId id) const = 0;

    // The account an incoming request is for: the request URI's user (then the To user) equal
    // to an account's user, preferring one whose domain matches too; else the default account.
    virtual AccountId findAccountForIncoming(const SipMessage& msg) const = 0;
    // True when the message came from the account's registrar or outbound proxy: the source
    // of the account's last REGISTER response, over the same transport, or through its relay.
    virtual bool isFromAccountServer(const SipMessage& msg, AccountId id) const = 0;

    // Request hooks, run in the order they were added. Returns an id for removeRequestHook.
    virtual int addRequestHook(RequestHook hook) = 0;
    virtual void removeRequestHook(int id) = 0;

    // An out-of-dialog request of the account, answered with its digest credentials when the
    // server challenges (401/407). done runs once, later, with the final outcome (status
    // ECONNABORTED when the stack stops first); false when nothing was sent (then done never runs).
    virtual bool sendRequest(AccountId id, const OutRequest& request, RequestDone done) = 0;
};

}  // namespace qp::stack
