/*
 * Opens SIP transports, checks the certificates of TLS peers, and offers name look-ups and
 * descriptor watching to code outside SIP. A transport fills a slot whose index is its id. TLS
 * ones also have an entry in a process-wide map, keyed by OpenSSL context and guarded by a mutex,
 * where the verify callback finds the owner and the accepted host names; refreshTlsHosts()
 * rewrites those names from the accounts. Look-ups and watches sit in tables in Impl, and what may
 * still be in use by a running callback is released later through the worker.
 */
#include "stack/LibreStackImpl.h"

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
// Transports

namespace {
// What the verify callback needs about a TLS context. The callback runs inside the handshake
// and cannot reach the connection's account (libre 1.1.0 hides the connection until then), so
// each context carries a copy of the server names of the accounts that may use it.
struct TlsContextInfo {
    // Stays null when a context has no entry in the map, and then tlsVerify() reports to nobody.
    LibreStack::Impl* owner = nullptr;
    TransportId slot = kInvalidId;
    bool checkHost = false;          // verify the server: its certificate must name one of `hosts`
    std::vector<std::string> hosts;  // registrar and proxy hosts
};
// Guards g_tlsMap and the host lists in it. It is held just for map access, not while callbacks
// run.
std::mutex g_tlsMapMutex;
// An entry must be erased before its context is freed: a later context could get the same address
// and would inherit the old names.
std::map<SSL_CTX*, TlsContextInfo> g_tlsMap;

// Declared ahead because addTransport() installs it and its body comes further down.
int tlsVerify(int ok, X509_STORE_CTX* ctx);
// libre 1.1.0 closes a connection it accepted with TLS 1.3 right after the handshake (a close_notify before
// any SIP arrives), so a caller using TLS 1.3 could never reach us. Connections we accept negotiate at most
// TLS 1.2; those we open keep TLS 1.3.
int capAcceptedTlsVersion(SSL* ssl, int* /*alert*/, void* /*arg*/) {
    // OpenSSL runs the client-hello callback on the accepting side, before the version is chosen,
    // so the limit does not touch connections we open.
    SSL_set_max_proto_version(ssl, TLS1_2_VERSION);
    return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

void libre_detail::forgetTlsContext(struct tls* tls) {
    if (SSL_CTX* ctx = tls_openssl_context(tls)) {
        std::lock_guard<std::mutex> lock(g_tlsMapMutex);
        g_tlsMap.erase(ctx);
    }
}

// Builds each slot's list afresh instead of patching it, so names of removed accounts disappear.
// With two TLS slots and one account, the account's hosts go into both lists. With no accounts the
// lists are empty, and a transport that checks host names then refuses every server.
void LibreStack::Impl::refreshTlsHosts() {
    if (std::none_of(slots.begin(), slots.end(), [](const auto& s) { return s && s->tls; })) {
        return;  // no TLS transport: no host list to keep
    }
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
        for (const std::string& host : a->serverHosts) {
            for (size_t i = 0; i < slots.size(); ++i) {
                if (slots[i] && slots[i]->tls &&
                    std::find(hosts[i].begin(), hosts[i].end(), host) == hosts[i].end()) {
                    hosts[i].push_back(host);
                }
            }
        }
    }
    // The lists are ready by now, so a handshake waits for the lock just while they are moved in.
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

// The slot is filled at the very end, so a failure on the way leaves the table as it was. The
// result is the slot index, or kInvalidId with the errno value in errOut if the caller passed one.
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
    // Tunnel slots have no libre transport behind them and are made by other calls, such as
    // addRelayTransport().
    if (spec.type == TransportType::Tunnel) {
        return fail(EINVAL);
    }
    size_t slot = 0;
    // Takes the lowest free slot, so the id of a removed tunnel can come back for a new transport.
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
    // bindHost must be a numeric address of the family the type asks for. An IPv6 address with an
    // IPv4 type gives EAFNOSUPPORT.
    if (err || (sa_af(&laddr) == AF_INET6) != v6) {
        return fail(err ? err : EAFNOSUPPORT);
    }
    Slot s;
    const enum sip_transp tp = transportToLibre(spec.type);
    if (tp == SIP_TRANSP_TLS) {
        err = tls_alloc(&s.tls, TLS_METHOD_SSLV23, spec.certFile.empty() ? nullptr : spec.certFile.c_str(),
                        nullptr);
        // The CA file is optional, but one that is given and cannot be loaded fails the whole
        // transport.
        if (!err && !spec.caFile.empty()) {
            err = tls_add_ca(s.tls, spec.caFile.c_str());
        }
        if (err) {
            derefAndClear(s.tls);
            StackLog::error(1, kLibreSender, err, "TLS set-up failed (CA '%s')", spec.caFile.c_str());
            return fail(err);
        }
        if (SSL_CTX* ctx = tls_openssl_context(s.tls)) {
            int mode = SSL_VERIFY_NONE;
            // One context serves connections in both directions, so either flag turns verification
            // on. requireClientCert has no effect unless one of them is set.
            if (spec.verifyServer || spec.verifyClient) {
                mode = SSL_VERIFY_PEER;
                if (spec.requireClientCert) {
                    mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
                }
            }
            SSL_CTX_set_verify(ctx, mode, mode == SSL_VERIFY_NONE ? nullptr : &tlsVerify);
            SSL_CTX_set_client_hello_cb(ctx, &capAcceptedTlsVersion, nullptr);
            std::lock_guard<std::mutex> lock(g_tlsMapMutex);
            // Registered before libre gets the context, so that tlsVerify() can find it from the
            // first handshake. The host list starts empty and is filled by refreshTlsHosts()
            // below.
            g_tlsMap[ctx] = {d_.get(), static_cast<TransportId>(slot), spec.verifyServer, {}};
        }
        s.verifyServer = spec.verifyServer;
        err = sip_transp_add(d_->sip, tp, &laddr, s.tls);
    } else {
        err = sip_transp_add(d_->sip, tp, &laddr);
    }
    if (err) {
        if (s.tls) {
            // The map entry goes first, because finding it takes the context that the next line
            // may free.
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
    // The port comes from the bound address because a spec.port of 0 lets the system choose one.
    s.info.local.port = sa_port(&bound);
    // A transport that cannot be marked stays in use; the failure is just logged. TLS transports
    // are looked for as stream sockets, like TCP ones.
    if (spec.qosType == 3 &&
        markVoiceQos(v6 ? AF_INET6 : AF_INET, tp == SIP_TRANSP_UDP ? SOCK_DGRAM : SOCK_STREAM,
                     s.info.local.port) == 0) {
        StackLog::writef(2, kLibreSender, "QoS: no %s socket on port %u could be marked",
                         transportName(spec.type), s.info.local.port);
    }
    if (tp == SIP_TRANSP_UDP) {
        d_->probeUdp(s.info.local, v6);
    }
    const bool isTls = s.tls != nullptr;
    // Slot has no destructor that frees `tls`. From here the table holds that reference, and
    // teardownOnWorker() releases it.
    d_->slots[slot] = std::move(s);
    if (isTls) {
        d_->refreshTlsHosts();
    }
    if (errOut) {
        *errOut = 0;
    }
    return static_cast<TransportId>(slot);
}

// Records a relay that listens on loopback; no libre transport is opened. Account::routes() turns
// relayPort into the route of the accounts bound to this slot. A full table gives kInvalidId.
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

// Only tunnels can be removed singly. For any other type this returns false, and the transport
// stays until the stack stops.
bool LibreStack::removeTransport(TransportId id) {
    if (id < 0 || id >= kMaxTransports || !d_->slots[static_cast<size_t>(id)] ||
        d_->slots[static_cast<size_t>(id)]->info.type != TransportType::Tunnel) {
        return false;
    }
    // The relay may be the one whose callback is running: it goes later.
    d_->dispose(std::unique_ptr<std::shared_ptr<SipRelay>>(
        new std::shared_ptr<SipRelay>(std::move(d_->slots[static_cast<size_t>(id)]->relay))));
    // The slot is free at once, even though the old relay may still be waiting for its release.
    d_->slots[static_cast<size_t>(id)].reset();
    // Accounts bound to this tunnel no longer count as relay-bound, so their hosts now join the
    // lists of the TLS transports.
    d_->refreshTlsHosts();
    return true;
}

std::optional<TransportInfo> LibreStack::transportInfo(TransportId id) const {
    // An id out of range and an empty slot give the same empty result. Otherwise the caller gets a
    // copy, which does not follow later changes.
    if (id < 0 || id >= kMaxTransports || !d_->slots[static_cast<size_t>(id)]) {
        return std::nullopt;
    }
    return d_->slots[static_cast<size_t>(id)]->info;
}

namespace {
// Addresses and names are matched by different rules. An address, with its IPv6 brackets removed,
// is compared with the certificate's IP entries. A name may match *.example.org but not a partial
// wildcard such as sip*.example.org. OpenSSL signals errors with negative values, so 1 alone
// counts as a match.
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

// OpenSSL calls this during the handshake for the certificates of the chain, with `ok` telling its
// own verdict so far. Returning 0 refuses the peer. It is installed when the transport verifies
// servers or clients.
int tlsVerify(int ok, X509_STORE_CTX* ctx) {
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    if (depth != 0 && ok) {
        return ok;  // report once per connection: at the peer's own certificate or a failure
    }
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl) {
        return ok;
    }
    // Copied out so that the lock is free again before the comparison, the logging and the user's
    // callback. Without a map entry checkHost is false, and OpenSSL's verdict stands.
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
            StackLog::writef(2, kLibreSender, "TLS server certificate names none of: %s",
                             expected.empty() ? "(no account server)" : expected.c_str());
            // Without this the stored error would still say the chain is fine, and verifyStatus
            // below would report that.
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
    // 0 means accepted; otherwise this is OpenSSL's verify error, including the host name mismatch
    // set above.
    info.verifyStatus = ok ? 0 : X509_STORE_CTX_get_error(ctx);
    if (!ok) {
        info.verifyMessages.push_back(X509_verify_cert_error_string(info.verifyStatus));
        StackLog::writef(1, kLibreSender, "TLS certificate of '%s' refused: %s", info.remoteSubject.c_str(),
                         info.verifyMessages.back().c_str());
    }
    // The handshake is still going on here, so Connected means that the peer's certificate was
    // accepted.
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
    // Returns an id above 0, or 0 when the look-up is refused or cannot start, in which case
    // `done` is not called. Results arrive through a task posted to the worker, for numeric
    // addresses too.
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
    // Read now, because r is moved into the table before the id is returned.
    const uint64_t id = r->id;
    Impl* impl = d_.get();

    struct sa numeric {};
    // A numeric address needs no DNS query. This is also the way to get an IPv6 result, since the
    // query below asks for A records.
    if (sa_set_str(&numeric, host.c_str(), port) == 0) {
        d_->resolves[id] = std::move(r);
        NetAddr a = netAddrFromSa(numeric);
        Worker::instance().post([impl, id, a] {
            auto it = impl->resolves.find(id);
            if (it == impl->resolves.end()) {
                return;  // cancelled
            }
            auto state = std::move(it->second);
            // The entry is gone before `done` runs, so the callback may start or cancel look-ups
            // freely.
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
            // An answer without A records, for instance one holding just an alias, is reported as
            // ENOENT and not as an empty success.
            if (!err && addrs.empty()) {
                err = ENOENT;
            }
            Impl* impl = st->owner;
            uint64_t id = st->id;
            // Posted because destroying the state also releases its query, and that query's
            // handler is the one running now.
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
        StackLog::error(1, kLibreSender, err, "lookup of '%s' could not start", host.c_str());
        return 0;
    }
    // Moving the unique_ptr leaves the ResolveState at the same address, so the pointer given to
    // the query stays valid.
    d_->resolves[id] = std::move(r);
    return id;
}

void LibreStack::cancelResolve(uint64_t id) {
    // Drops the query, and `done` is not called. A completion already posted looks up the id and
    // finds nothing; ids count upwards, so it cannot hit a newer look-up.
    d_->resolves.erase(id);
}

bool LibreStack::watchFd(int fd, int events, FdReady ready) {
    checkThread("watchFd");
    if (!d_->running || fd < 0 || !ready || (events & (kFdRead | kFdWrite | kFdError)) == 0) {
        return false;
    }
    auto w = std::make_unique<FdWatch>();
    w->fd = fd;
    w->ready = std::make_shared<FdReady>(std::move(ready));
    // Errors are watched whatever the caller asked for, so `ready` may receive kFdError without
    // having requested it.
    const int flags = ((events & kFdRead) ? FD_READ : 0) | ((events & kFdWrite) ? FD_WRITE : 0) | FD_EXCEPT;
    const int err = fd_listen(
        fd, flags,
        [](int f, void* arg) {
            // This copy keeps the function alive if the callback unwatches its own descriptor.
            std::shared_ptr<FdReady> keep = static_cast<FdWatch*>(arg)->ready;
            const int ev = ((f & FD_READ) ? kFdRead : 0) | ((f & FD_WRITE) ? kFdWrite : 0) |
                           ((f & FD_EXCEPT) ? kFdError : 0);
            (*keep)(ev);
        },
        w.get());
    if (err) {
        StackLog::error(1, kLibreSender, err, "watching descriptor %d failed", fd);
        return false;
    }
    // The replaced watch may be the one whose callback is running: it goes later.
    auto& slot = d_->watches[fd];
    // libre already points at the new watch here, so the old one can go. For a descriptor not
    // watched before, the entry is empty and dispose() does nothing.
    d_->dispose(std::move(slot));
    slot = std::move(w);
    return true;
}

void LibreStack::unwatchFd(int fd) {
    checkThread("unwatchFd");
    auto it = d_->watches.find(fd);
    if (it == d_->watches.end()) {
        return;
    }
    // libre's fd_close() ends the watching and leaves the descriptor open; closing it remains the
    // caller's job. It comes before the disposal because libre holds a raw pointer to the FdWatch.
    fd_close(fd);
    d_->dispose(std::move(it->second));
    d_->watches.erase(it);
}

// Used by the teardown. Each descriptor is taken out of libre's loop before the watches are freed,
// so no event can reach a freed one.
void LibreStack::Impl::unwatchAll() {
    for (auto& [fd, w] : watches) {
        fd_close(fd);
    }
    watches.clear();
}

}  // namespace qp::stack
