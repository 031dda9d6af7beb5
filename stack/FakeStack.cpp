#include "stack/FakeStack.h"

#include <cerrno>

namespace qp::stack {

// --- FakeIncoming ----------------------------------------------------------------------------

bool FakeIncoming::reply(int code, std::string_view reason, const std::vector<SipHeader>& headers,
                         std::string_view contentType, std::string_view body) {
    std::lock_guard<std::mutex> lock(m_);
    replies_.push_back({code, reason.empty() ? reasonPhrase(code) : std::string(reason), headers,
                        std::string(contentType), std::string(body), false});
    return true;
}

bool FakeIncoming::replyInTransaction(int code, std::string_view reason,
                                      const std::vector<SipHeader>& headers, std::string_view contentType,
                                      std::string_view body) {
    std::lock_guard<std::mutex> lock(m_);
    if (finalInTransaction_) {
        return false;
    }
    replies_.push_back({code, reason.empty() ? reasonPhrase(code) : std::string(reason), headers,
                        std::string(contentType), std::string(body), true});
    if (code >= 200) {
        finalInTransaction_ = true;
    }
    return true;
}

bool FakeIncoming::answered() const {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& r : replies_) {
        if (r.code >= 200) {
            return true;
        }
    }
    return false;
}

std::vector<FakeIncoming::Reply> FakeIncoming::replies() const {
    std::lock_guard<std::mutex> lock(m_);
    return replies_;
}

// --- FakeStack: the interface ------------------------------------------------------------------

void FakeStack::record(std::string s) {
    calls_.push_back(std::move(s));
}

bool FakeStack::start(const StackConfig& config) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("start");
    if (running_ || failStart_) {
        return false;
    }
    config_ = config;
    running_ = true;
    return true;
}

void FakeStack::stop() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("stop");
    running_ = false;
    transports_.clear();
    accounts_.clear();
    default_ = kInvalidId;
    sent_.clear();
    resolves_.clear();
    watches_.clear();
    relays_.clear();
}

bool FakeStack::isRunning() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return running_;
}

void FakeStack::setCallbacks(StackCallbacks* callbacks) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    cb_ = callbacks;
}

TransportId FakeStack::addTransport(const TransportSpec& spec, int* err) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("addTransport " + std::to_string(static_cast<int>(spec.type)) + " " + std::to_string(spec.port));
    const bool injected = failTransports_ > 0 && (!failTransportType_ || *failTransportType_ == spec.type);
    if (!running_ || injected || transports_.size() >= static_cast<size_t>(kMaxTransports)) {
        int e = !running_ ? ENOTCONN : injected ? failTransportErr_ : EMFILE;
        if (injected) {
            --failTransports_;
        }
        if (err) {
            *err = e;
        }
        return kInvalidId;
    }
    TransportId id = 0;
    while (transports_.count(id)) {
        ++id;
    }
    TransportInfo info;
    info.id = id;
    info.type = spec.type;
    info.local.host = spec.bindHost.empty() ? (isIpv6(spec.type) ? "::" : "0.0.0.0") : spec.bindHost;
    info.local.port = spec.port ? spec.port : nextPort_++;
    transports_[id] = info;
    if (err) {
        *err = 0;
    }
    return id;
}

TransportId FakeStack::addRelayTransport(uint16_t relayPort) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("addRelayTransport " + std::to_string(relayPort));
    if (transports_.size() >= static_cast<size_t>(kMaxTransports)) {
        return kInvalidId;
    }
    TransportId id = 0;
    while (transports_.count(id)) {
        ++id;
    }
    TransportInfo info;
    info.id = id;
    info.type = TransportType::Tunnel;
    info.local = {"127.0.0.1", 0};
    info.relayPort = relayPort;
    transports_[id] = info;
    return id;
}

TransportId FakeStack::openRelay(RelaySend send) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    const TransportId id = addRelayTransport(nextPort_++);
    if (id != kInvalidId) {
        relays_[id] = std::move(send);
    }
    return id;
}

bool FakeStack::relayDeliver(TransportId id, std::string_view message) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("relayDeliver " + std::to_string(id));
    if (!relays_.count(id)) {
        return false;
    }
    relayDelivered_[id].emplace_back(message);
    return true;
}

bool FakeStack::relaySend(TransportId id, const RelayMessage& msg) {
    RelaySend send;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        auto it = relays_.find(id);
        if (it == relays_.end()) {
            return false;
        }
        send = it->second;
    }
    send(msg);
    return true;
}

std::vector<std::string> FakeStack::relayDelivered(TransportId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = relayDelivered_.find(id);
    return it == relayDelivered_.end() ? std::vector<std::string>() : it->second;
}

bool FakeStack::removeTransport(TransportId id) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("removeTransport " + std::to_string(id));
    auto it = transports_.find(id);
    if (it == transports_.end() || it->second.type != TransportType::Tunnel) {
        return false;
    }
    transports_.erase(it);
    relays_.erase(id);
    return true;
}

std::optional<TransportInfo> FakeStack::transportInfo(TransportId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = transports_.find(id);
    if (it == transports_.end()) {
        return std::nullopt;
    }
    return it->second;
}

uint64_t FakeStack::resolveHost(const std::string& host, uint16_t port, ResolveDone done) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("resolveHost " + host + " " + std::to_string(port));
    if (!running_ || !done) {
        return 0;
    }
    uint64_t id = nextResolve_++;
    resolves_.push_back({id, host, port ? port : static_cast<uint16_t>(5090), std::move(done), false});
    return id;
}

bool FakeStack::watchFd(int fd, int events, FdReady ready) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("watchFd " + std::to_string(fd) + " " + std::to_string(events));
    if (!running_ || fd < 0 || !ready || events == 0) {
        return false;
    }
    watches_[fd] = Watch{events, std::make_shared<FdReady>(std::move(ready))};
    return true;
}

void FakeStack::unwatchFd(int fd) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("unwatchFd " + std::to_string(fd));
    watches_.erase(fd);
}

int FakeStack::watchedEvents(int fd) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = watches_.find(fd);
    return it == watches_.end() ? 0 : it->second.events;
}

bool FakeStack::fireFd(int fd, int events) {
    std::shared_ptr<FdReady> ready;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        auto it = watches_.find(fd);
        if (it == watches_.end()) {
            return false;
        }
        ready = it->second.ready;
    }
    (*ready)(events);
    return true;
}

void FakeStack::cancelResolve(uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("cancelResolve " + std::to_string(id));
    for (auto& r : resolves_) {
        if (r.id == id) {
            r.finished = true;
        }
    }
}

AccountId FakeStack::addAccount(const AccountConfig& config, bool makeDefault) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    AccountId id = 0;
    while (id < kMaxAccounts && accounts_.count(id)) {
        ++id;
    }
    record("addAccount " + std::to_string(id < kMaxAccounts ? id : kInvalidId));
    if (!running_ || id >= kMaxAccounts ||
        (config.transport != kInvalidId && !transports_.count(config.transport))) {
        return kInvalidId;
    }
    Account a;
    a.cfg = config;
    a.info.id = id;
    a.info.identity = config.identity;
    a.info.registrarUri = config.registrarUri;
    a.info.userData = config.userData;
    if (config.transport != kInvalidId && transports_[config.transport].type == TransportType::Tunnel) {
        a.info.routes = {"sip:127.0.0.1:" + std::to_string(transports_[config.transport].relayPort) +
                         ";transport=tcp"};
    } else if (!config.proxy.empty()) {
        a.info.routes = {config.proxy};
    }
    accounts_[id] = a;
    if (makeDefault || default_ == kInvalidId) {
        default_ = id;
    }
    return id;
}

bool FakeStack::removeAccount(AccountId id) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("removeAccount " + std::to_string(id));
    if (!accounts_.erase(id)) {
        return false;
    }
    if (default_ == id) {
        default_ = accounts_.empty() ? kInvalidId : accounts_.begin()->first;
    }
    return true;
}

bool FakeStack::isAccountValid(AccountId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return accounts_.count(id) > 0;
}

int FakeStack::accountCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return static_cast<int>(accounts_.size());
}

AccountId FakeStack::defaultAccount() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return default_;
}

std::optional<AccountInfo> FakeStack::accountInfo(AccountId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = accounts_.find(id);
    if (it == accounts_.end()) {
        return std::nullopt;
    }
    AccountInfo i = it->second.info;
    i.isDefault = id == default_;
    return i;
}

bool FakeStack::setRegistration(AccountId id, bool active) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("setRegistration " + std::to_string(id) + " " + (active ? "1" : "0"));
    auto it = accounts_.find(id);
    if (it == accounts_.end() || it->second.cfg.registrarUri.empty() || failRegistration_) {
        return false;
    }
    it->second.info.regActive = active;
    return true;
}

bool FakeStack::resetRegistration(AccountId id) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("resetRegistration " + std::to_string(id));
    auto it = accounts_.find(id);
    if (it == accounts_.end()) {
        return false;
    }
    it->second.info.nonceMark = false;
    it->second.info.registered = false;
    return true;
}

bool FakeStack::setRegisterHeaders(AccountId id, const std::vector<SipHeader>& headers) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("setRegisterHeaders " + std::to_string(id));
    auto it = accounts_.find(id);
    if (it == accounts_.end()) {
        return false;
    }
    it->second.cfg.registerHeaders = headers;
    return true;
}

std::vector<SipHeader> FakeStack::registerHeaders(AccountId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = accounts_.find(id);
    return it == accounts_.end() ? std::vector<SipHeader>{} : it->second.cfg.registerHeaders;
}

AccountId FakeStack::findAccountForIncoming(const SipMessage& msg) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    for (const auto& user : {uriUser(msg.requestUri), uriUser(msg.toUri)}) {
        if (user.empty()) {
            continue;
        }
        for (const auto& [id, a] : accounts_) {
            std::string identity = a.cfg.identity;
            auto lt = identity.find('<');
            if (lt != std::string::npos) {
                identity = identity.substr(lt + 1);
            }
            if (uriUser(identity) == user) {
                return id;
            }
        }
    }
    return default_;
}

bool FakeStack::isFromAccountServer(const SipMessage& msg, AccountId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = accounts_.find(id);
    if (it == accounts_.end()) {
        return false;
    }
    const AccountInfo& i = it->second.info;
    return i.serverAddr.valid() && msg.source == i.serverAddr &&
           baseType(msg.transport) == baseType(i.serverTransport);
}

int FakeStack::addRequestHook(RequestHook hook) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    int id = nextHook_++;
    hooks_.emplace_back(id, std::move(hook));
    record("addRequestHook " + std::to_string(id));
    return id;
}

void FakeStack::removeRequestHook(int id) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("removeRequestHook " + std::to_string(id));
    std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

bool FakeStack::sendRequest(AccountId id, const OutRequest& request, RequestDone done) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    record("sendRequest " + std::to_string(id) + " " + request.method);
    if (!running_ || !accounts_.count(id) || failSend_ || request.method.empty()) {
        return false;
    }
    OutRequest r = request;
    if (r.targetUri.empty()) {
        r.targetUri = accounts_[id].cfg.registrarUri;
    }
    sent_.push_back({id, r, std::move(done), false});
    return true;
}

// --- FakeStack: inspection ---------------------------------------------------------------------

std::vector<std::string> FakeStack::calls() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return calls_;
}

void FakeStack::clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    calls_.clear();
}

std::optional<AccountConfig> FakeStack::accountConfig(AccountId id) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = accounts_.find(id);
    if (it == accounts_.end()) {
        return std::nullopt;
    }
    return it->second.cfg;
}

std::vector<FakeStack::SentRequest> FakeStack::sentRequests() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return sent_;
}

std::vector<FakeStack::Resolve> FakeStack::resolves() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return resolves_;
}

StackConfig FakeStack::config() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return config_;
}

size_t FakeStack::hookCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return hooks_.size();
}

// --- FakeStack: playing the network ------------------------------------------------------------

void FakeStack::failStart(bool fail) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    failStart_ = fail;
}

void FakeStack::failNextTransports(int count, int err, std::optional<TransportType> type) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    failTransports_ = count;
    failTransportErr_ = err;
    failTransportType_ = type;
}

void FakeStack::failRegistration(bool fail) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    failRegistration_ = fail;
}

void FakeStack::failSendRequest(bool fail) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    failSend_ = fail;
}

void FakeStack::setAccountInfo(AccountId id, const AccountInfo& info) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = accounts_.find(id);
    if (it != accounts_.end()) {
        it->second.info = info;
        it->second.info.id = id;
    }
}

void FakeStack::fireRegState(AccountId id, const RegState& state) {
    StackCallbacks* cb;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        auto it = accounts_.find(id);
        if (it != accounts_.end()) {
            AccountInfo& i = it->second.info;
            i.registered = state.renew && state.status == 0 && state.code >= 200 && state.code < 300 &&
                           state.expires > 0;
            i.expires = i.registered ? state.expires : 0;
            i.lastCode = state.code;
            i.lastReason = state.reason;
            i.nonceMark = state.nonceMark;
        }
        cb = cb_;
    }
    if (cb) {
        cb->onRegState(id, state);
    }
}

void FakeStack::firePager(const PagerInfo& info) {
    StackCallbacks* cb;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        cb = cb_;
    }
    if (cb) {
        cb->onPager(info);
    }
}

void FakeStack::fireMwiInfo(AccountId id, const SipMessage& notify) {
    StackCallbacks* cb;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        cb = cb_;
    }
    if (cb) {
        cb->onMwiInfo(id, notify);
    }
}

void FakeStack::fireTransportState(TransportId id, TransportState state, const TlsInfo& info) {
    StackCallbacks* cb;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        cb = cb_;
    }
    if (cb) {
        cb->onTransportState(id, state, info);
    }
}

std::shared_ptr<FakeIncoming> FakeStack::deliverRequest(const SipMessage& msg, bool* claimed,
                                                        std::optional<AccountId> account) {
    std::vector<std::pair<int, RequestHook>> hooks;
    AccountId acc;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        hooks = hooks_;
        acc = account ? *account : findAccountForIncoming(msg);
    }
    auto in = std::make_shared<FakeIncoming>(msg, acc);
    bool any = false;
    for (auto& [id, hook] : hooks) {
        if (hook(in)) {
            any = true;
            break;
        }
    }
    if (claimed) {
        *claimed = any;
    }
    return in;
}

bool FakeStack::completeRequest(size_t index, const RequestOutcome& outcome) {
    RequestDone done;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        if (index >= sent_.size() || sent_[index].finished) {
            return false;
        }
        sent_[index].finished = true;
        done = sent_[index].done;
    }
    if (done) {
        done(outcome);
    }
    return true;
}

bool FakeStack::completeResolve(uint64_t id, int err, const std::vector<NetAddr>& addrs) {
    ResolveDone done;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        for (auto& r : resolves_) {
            if (r.id == id && !r.finished) {
                r.finished = true;
                done = r.done;
            }
        }
    }
    if (!done) {
        return false;
    }
    done(err, addrs);
    return true;
}

}  // namespace qp::stack
