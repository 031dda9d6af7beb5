/*
 * Brings the SIP stack up and down on the worker thread, and holds the text, URI, QoS and account
 * helpers the stack's other sources share. start() runs the worker if needed, builds the libre
 * handles on it in order of dependency and then, if a STUN server is configured, asks it for our
 * public address while the calling thread waits. stop() and a failed start share one teardown,
 * which copes with a half-built stack. The running flag goes up after the build and down before
 * the teardown.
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

#include <netdb.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qp::stack {

namespace libre_detail {

// The result goes between double quotes, so a quote or backslash gets a backslash in front: a"b
// becomes a\"b. Line breaks are dropped, since one would end the header line early.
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

// A URI that libre cannot decode gives empty strings and port 0, so callers must check the parts
// they rely on. Port 0 also results from a URI that names no port.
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

// Each accepted header ends in CRLF, so the text can be joined directly to other header lines; an
// empty list gives an empty string. A colon in the name is refused too, because it would move the
// point where the value begins. A refused header is left out alone and the others still go.
std::string headerLines(const std::vector<SipHeader>& headers) {
    std::string s;
    for (const auto& h : headers) {
        // CR/LF inside a value would add header lines of the caller's choosing.
        if (h.name.find_first_of("\r\n:") != std::string::npos ||
            h.value.find_first_of("\r\n") != std::string::npos) {
            StackLog::writef(1, kLibreSender, "header '%s' dropped: it contains a line break",
                             h.name.c_str());
            continue;
        }
        s += h.name + ": " + h.value + "\r\n";
    }
    return s;
}

void checkThread(const char* op) {
    Worker& w = Worker::instance();
    // Silent in three cases: the worker is not running, the caller is the worker, or the caller
    // holds the stack lock. Otherwise it logs and the caller's operation still goes ahead.
    if (w.isRunning() && !w.isWorkerThread() && !StackLock::isHeldByCurrentThread()) {
        StackLog::writef(1, kLibreSender, "%s called off the worker without the stack lock", op);
    }
}

// Returns how many sockets took both marks. The bound address is not compared, so each socket of
// the process with this family, type and port is marked. 0 means no match, a refused option or an
// unreadable directory; addTransport() turns it into a warning.
int markVoiceQos(int family, int type, uint16_t port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return 0;
    }
    int marked = 0;
    while (struct dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // The entries "." and ".." fail the whole-number test, and the descriptor that opendir()
        // itself holds is passed over.
        if (!end || *end != '\0' || fd < 0 || fd == ::dirfd(dir)) {
            continue;
        }
        int t = 0;
        socklen_t tl = sizeof t;
        sockaddr_storage ss{};
        socklen_t sl = sizeof ss;
        // SO_TYPE cannot be read from files and pipes, so this first call also drops descriptors
        // that are not sockets.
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
        // DSCP fills the upper six bits of this byte: 46 shifted left by two is 184, which is
        // 0xb8.
        const int tos = 0xb8;
        const int prio = 6;
        const int rc = family == AF_INET6
                           ? ::setsockopt(static_cast<int>(fd), IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                           : ::setsockopt(static_cast<int>(fd), IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        // Linux changes the socket priority when IP_TOS is set, so the priority must be set after
        // it.
        if (rc == 0 && ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PRIORITY, &prio, sizeof prio) == 0) {
            ++marked;
        }
    }
    ::closedir(dir);
    return marked;
}

// A grant of 3600 seconds gives 3,240,000 ms, or 54 minutes. A grant of 0 gives the floor of 500
// ms, which keeps refreshes from following each other without a pause. The product is made in 64
// bits because 32 would overflow above 4,772,185 seconds.
uint64_t refreshDelayMs(uint32_t granted) {
    // Refresh at 90 % of the granted time, a little earlier for long ones.
    uint64_t ms = static_cast<uint64_t>(granted) * 900;
    if (granted > 60) {
        ms = std::min<uint64_t>(ms, (static_cast<uint64_t>(granted) - 5) * 1000);
    }
    return std::max<uint64_t>(ms, 500);
}

}  // namespace libre_detail

// ---------------------------------------------------------------------------------------------
// Account helpers

void Account::freeLibre() {
    // The timers stop first so that none fires into a client being taken apart. The destructor
    // calls this as well, so the pointers must be null afterwards.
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

// Returns at most one hop, the first that applies: the relay, the proxy, a sips: registrar. A
// plain sip: registrar without a proxy needs no route, so the list is empty.
std::vector<std::string> Account::routes() const {
    std::vector<std::string> r;
    if (cfg.transport != kInvalidId && owner->slots[static_cast<size_t>(cfg.transport)] &&
        owner->slots[static_cast<size_t>(cfg.transport)]->info.type == TransportType::Tunnel) {
        // An account bound to a tunnel goes through the relay's loopback port even when it has a
        // proxy configured.
        r.push_back("sip:127.0.0.1:" +
                    std::to_string(owner->slots[static_cast<size_t>(cfg.transport)]->info.relayPort) +
                    ";transport=tcp");
    } else if (!cfg.proxy.empty()) {
        r.push_back(routableUri(cfg.proxy));
    } else if (isSipsUri(cfg.registrarUri)) {
        // Without a proxy the registrar is the next hop; libre reaches a sips: one only as a route.
        r.push_back(routableUri(cfg.registrarUri));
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
    // Before a local address is known, localAddr keeps its default value.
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
// Lifecycle

LibreStack::LibreStack() : d_(std::make_unique<Impl>()) {
    d_->self = this;
}

LibreStack::~LibreStack() {
    // The teardown works on d_, so it has to finish before the members are destroyed.
    stop();
}

// Each step uses handles made before it. On failure those already made stay in place, and start()
// has teardownOnWorker() release them.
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
            StackLog::writef(1, kLibreSender, "name server '%s' ignored: not a numeric address", s.c_str());
        }
    }
    // The system's resolvers are asked only when no configured entry was usable. n goes in as the
    // capacity and comes back as the number found.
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
        StackLog::error(1, kLibreSender, err, "dnsc_alloc failed");
        return false;
    }
    err = sip_alloc(&sip, dnsc, 32, 32, 32, cfg.userAgent.empty() ? nullptr : cfg.userAgent.c_str(), nullptr,
                    nullptr);
    if (err) {
        StackLog::error(1, kLibreSender, err, "sip_alloc failed");
        return false;
    }
    err = sip_listen(
        &lsnr, sip, true,
        [](const struct sip_msg* msg, void* arg) -> bool { return static_cast<Impl*>(arg)->onRequest(msg); },
        this);
    if (err) {
        StackLog::error(1, kLibreSender, err, "sip_listen failed");
        return false;
    }
    // The place between the two listen calls sets the order in which listeners see a request.
    // evsock is still null and running still false, so a hook cannot add a transport here.
    for (auto& l : lifecycle) {
        if (l.started) {
            l.started(*self);
        }
    }
    err = sipevent_listen(&evsock, sip, 32, 32, nullptr, nullptr);
    if (err) {
        StackLog::error(1, kLibreSender, err, "sipevent_listen failed");
        return false;
    }
    return true;
}

void LibreStack::Impl::teardownOnWorker() {
    // Hooks go first, while the handles that were built are still alive. After a start that failed
    // early, `stopping` runs although `started` did not, and sip may be null.
    for (auto& l : lifecycle) {
        if (l.stopping) {
            l.stopping(*self);
        }
    }
    // Freeing an account may put its MWI subscription on the deferred list, which flushDeferred()
    // empties below, before sip goes.
    for (auto& a : accounts) {
        a.reset();
    }
    defaultAcc = kInvalidId;
    // Every accepted request gets its one completion, also when the stack goes away first.
    auto pending = std::move(outRequests);
    outRequests.clear();
    for (auto& r : pending) {
        if (!r->finished && r->done) {
            // Set before the callback, so that a call back into the stack cannot complete the
            // request twice.
            r->finished = true;
            RequestOutcome o;
            o.status = ECONNABORTED;
            o.code = 503;
            o.reason = statusText(ECONNABORTED);
            r->done(o);
        }
    }
    pending.clear();
    // Destroying the entries drops their DNS queries without calling `done`. A completion already
    // posted finds no entry and does nothing.
    resolves.clear();
    unwatchAll();
    flushDeferred();
    // The event socket and listener depend on sip, and sip was given the DNS client, so they are
    // released in that order.
    derefAndClear(evsock);
    derefAndClear(lsnr);
    if (sip) {
        sip_close(sip, true);
        derefAndClear(sip);
    }
    udpGuarded.clear();  // the sockets went with their helpers
    udpProbes.clear();
    derefAndClear(dnsc);
    // Transports use these TLS contexts, so they are released after sip is closed.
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
        // Remembered so that stop() ends a worker started here but leaves one that was already
        // running.
        d_->startedWorker = true;
    }
    d_->cfg = config;
    d_->stunMapped = NetAddr{};
    StackLog::setLevel(config.logLevel);
    bool ok = false;
    // The locals can be captured by reference because postAndWait() returns after the task has
    // run.
    w.postAndWait([&] {
        ++d_->generation;
        ok = d_->initOnWorker();
        if (!ok) {
            d_->teardownOnWorker();
        } else {
            d_->running = true;
        }
    });
    if (ok && !config.stunServer.empty() && !d_->checkStun(config.stunServer)) {
        // The caller may start again without STUN.
        stop();
        return false;
    }
    if (!ok && d_->startedWorker) {
        w.stop();
        d_->startedWorker = false;
    }
    return ok;
}

namespace {
// The server as an address: "host[:port]" (IPv6 in brackets), the port 3478 when none is given; names are
// looked up here, on the starting thread.
bool stunTarget(const std::string& server, struct sa* out) {
    // "[2001:db8::1]:3479" gives host 2001:db8::1 and port 3479. A bare IPv6 address has more than
    // one colon, so it is kept whole with the default port.
    std::string host = server;
    uint16_t port = 3478;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        if (close + 2 < host.size() && host[close + 1] == ':') {
            port = static_cast<uint16_t>(std::atoi(host.c_str() + close + 2));
        }
        host = host.substr(1, close - 1);
    } else if (const size_t colon = host.find(':');
               colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        port = static_cast<uint16_t>(std::atoi(host.c_str() + colon + 1));
        host = host.substr(0, colon);
    }
    if (sa_set_str(out, host.c_str(), port) == 0) {
        return true;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        return false;
    }
    // The first address found is used. The look-up named no service, so the port has to be put in
    // afterwards.
    const bool ok = sa_set_sa(out, res->ai_addr) == 0;
    ::freeaddrinfo(res);
    if (ok) {
        sa_set_port(out, port);
    }
    return ok;
}
}  // namespace

// The request is sent and cleaned up on the worker, while the calling thread waits for the result.
// It must not be the worker that waits, because its loop delivers the answer.
bool LibreStack::Impl::checkStun(const std::string& server) {
    struct sa dst {};
    if (!stunTarget(server, &dst)) {
        StackLog::writef(1, kLibreSender, "STUN server '%s' cannot be resolved", server.c_str());
        return false;
    }
    struct Probe {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int err = 0;
        struct sa mapped {};
    };
    auto probe = std::make_shared<Probe>();
    struct udp_sock* us = nullptr;
    struct stun_keepalive* ska = nullptr;
    auto finish = [probe](int err, const struct sa* map) {
        std::lock_guard<std::mutex> l(probe->m);
        // The first result counts; later keepalive answers, or one arriving after the time-out,
        // are ignored.
        if (probe->done) {
            return;
        }
        probe->done = true;
        probe->err = err;
        if (map) {
            probe->mapped = *map;
        }
        probe->cv.notify_all();
    };
    using Finish = decltype(finish);
    // libre holds this raw pointer as the handler's argument, so the object must live until the
    // keepalive is released.
    auto* finishPtr = new Finish(finish);
    bool started = false;
    Worker::instance().postAndWait([&] {
        struct sa local {};
        // The local wildcard address must be of the same family as the server's.
        sa_set_str(&local, sa_af(&dst) == AF_INET6 ? "::" : "0.0.0.0", 0);
        struct stun_conf conf = {};
        conf.rto = 200;  // about two seconds in all: start-up must not hang on a dead server
        conf.rc = 3;
        conf.rm = 4;
        conf.ti = 2000;
        conf.tos = 0;
        int err = udp_listen(&us, &local, nullptr, nullptr);
        if (!err) {
            err = stun_keepalive_alloc(
                &ska, IPPROTO_UDP, us, 0, &dst, &conf,
                [](int e, const struct sa* map, void* arg) {
                    (*static_cast<Finish*>(arg))(e, e ? nullptr : map);
                },
                finishPtr);
        }
        if (!err) {
            stun_keepalive_enable(ska, 3600);  // the first request goes out at once; 0 would send none
            started = true;
        } else {
            StackLog::error(1, kLibreSender, err, "STUN request to '%s' could not be sent", server.c_str());
        }
    });
    if (started) {
        std::unique_lock<std::mutex> l(probe->m);
        // The predicate catches an answer that came before the wait began. The five seconds are a
        // backstop behind the request's own time-out.
        probe->cv.wait_for(l, std::chrono::seconds(5), [&] { return probe->done; });
        if (!probe->done) {
            probe->done = true;
            probe->err = ETIMEDOUT;
        }
    }
    // Freed on the worker, where the handler runs, and in this order: the keepalive uses the
    // socket and finishPtr. Either handle is null if it was not created.
    Worker::instance().postAndWait([&] {
        mem_deref(ska);
        mem_deref(us);
        delete finishPtr;
    });
    if (!started || probe->err) {
        StackLog::writef(1, kLibreSender, "STUN server '%s' does not answer (%s)", server.c_str(),
                         statusText(started ? probe->err : EINVAL).c_str());
        return false;
    }
    stunMapped = netAddrFromSa(probe->mapped);
    StackLog::writef(3, kLibreSender, "STUN: our public address is %s", stunMapped.toString().c_str());
    return true;
}

void LibreStack::stop() {
    Worker& w = Worker::instance();
    if (!d_->running) {
        return;
    }
    w.postAndWait([&] {
        // Cleared first, so that calls made from hooks and completions during the teardown find
        // the stack stopped.
        d_->running = false;
        d_->teardownOnWorker();
    });
    if (d_->startedWorker) {
        w.stop();
        d_->startedWorker = false;
    }
}

NetAddr LibreStack::stunMappedAddress() const {
    // Keeps its value after stop(); the next start() clears it.
    return d_->stunMapped;
}

bool LibreStack::isRunning() const {
    return d_->running;
}

void LibreStack::setCallbacks(StackCallbacks* callbacks) {
    // The pointer is not owned and stays set across stop() and start(), so the object must outlive
    // its use here.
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
    // Hooks added while the stack runs miss `started` until the next start, but their `stopping`
    // does run at the coming stop.
    int id = d_->nextLifecycleId++;
    d_->lifecycle.push_back({id, std::move(started), std::move(stopping)});
    return id;
}

void LibreStack::removeLifecycleHooks(int id) {
    std::erase_if(d_->lifecycle, [id](const Impl::Lifecycle& l) { return l.id == id; });
}

}  // namespace qp::stack
