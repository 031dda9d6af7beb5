// SipStack for engine tests: no network, no worker. It keeps the tables a real stack keeps
// (transports, accounts, hooks), records every operation, and lets the test play the network:
// fire each callback, deliver requests through the hooks, finish requests and look-ups.
// Thread-safe; callbacks, hooks and completions run on the thread of the test call that fires
// them, without the fake's lock held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stack/SipStack.h"

namespace qp::stack {

class FakeIncoming : public IncomingRequest {
public:
    struct Reply {
        int code = 0;
        std::string reason;
        std::vector<SipHeader> headers;
        std::string contentType, body;
        bool inTransaction = false;
    };

    FakeIncoming(SipMessage msg, AccountId account) : msg_(std::move(msg)), account_(account) {}
    const SipMessage& message() const override { return msg_; }
    AccountId account() const override { return account_; }
    bool reply(int code, std::string_view reason = {}, const std::vector<SipHeader>& headers = {},
               std::string_view contentType = {}, std::string_view body = {}) override;
    bool replyInTransaction(int code, std::string_view reason = {},
                            const std::vector<SipHeader>& headers = {}, std::string_view contentType = {},
                            std::string_view body = {}) override;
    bool answered() const override;
    std::vector<Reply> replies() const;

private:
    mutable std::mutex m_;
    SipMessage msg_;
    AccountId account_;
    std::vector<Reply> replies_;
    bool finalInTransaction_ = false;
};

class FakeStack : public SipStack {
public:
    struct SentRequest {
        AccountId account;
        OutRequest request;
        RequestDone done;
        bool finished = false;
    };
    struct Resolve {
        uint64_t id;
        std::string host;
        uint16_t port;
        ResolveDone done;
        bool finished = false;
    };

    bool start(const StackConfig& config) override;
    void stop() override;
    bool isRunning() const override;
    void setCallbacks(StackCallbacks* callbacks) override;

    TransportId addTransport(const TransportSpec& spec, int* err = nullptr) override;
    TransportId addRelayTransport(uint16_t relayPort) override;
    TransportId openRelay(RelaySend send) override;
    bool relayDeliver(TransportId id, std::string_view message) override;
    bool removeTransport(TransportId id) override;
    std::optional<TransportInfo> transportInfo(TransportId id) const override;

    uint64_t resolveHost(const std::string& host, uint16_t port, ResolveDone done) override;
    void cancelResolve(uint64_t id) override;

    bool watchFd(int fd, int events, FdReady ready) override;
    void unwatchFd(int fd) override;

    AccountId addAccount(const AccountConfig& config, bool makeDefault) override;
    bool removeAccount(AccountId id) override;
    bool isAccountValid(AccountId id) const override;
    int accountCount() const override;
    AccountId defaultAccount() const override;
    std::optional<AccountInfo> accountInfo(AccountId id) const override;
    std::optional<AccountConfig> accountConfig(AccountId id) const override;
    bool setRegistration(AccountId id, bool active) override;
    bool resetRegistration(AccountId id) override;
    bool setRegisterHeaders(AccountId id, const std::vector<SipHeader>& headers) override;
    std::vector<SipHeader> registerHeaders(AccountId id) const override;

    AccountId findAccountForIncoming(const SipMessage& msg) const override;
    bool isFromAccountServer(const SipMessage& msg, AccountId id) const override;

    int addRequestHook(RequestHook hook) override;
    void removeRequestHook(int id) override;

    bool sendRequest(AccountId id, const OutRequest& request, RequestDone done) override;

    // --- what the code under test did ---
    // One line per operation, e.g. "addAccount 0", "setRegistration 0 1", "sendRequest 0 NOTIFY".
    std::vector<std::string> calls() const;
    void clearCalls();

    std::vector<SentRequest> sentRequests() const;
    std::vector<Resolve> resolves() const;
    StackConfig config() const;
    size_t hookCount() const;

    // --- playing the network ---
    // Next operations fail: start, addTransport (with err), setRegistration, sendRequest.
    void failStart(bool fail);
    // addTransport fails `count` more times (for every type, or for `type` only) with `err`.
    void failNextTransports(int count, int err = 98 /* EADDRINUSE */,
                            std::optional<TransportType> type = std::nullopt);
    void failRegistration(bool fail);
    void failSendRequest(bool fail);
    // Set how an account looks to the code under test (registered, Contact, server address...).
    void setAccountInfo(AccountId id, const AccountInfo& info);

    void fireRegState(AccountId id, const RegState& state);  // also updates accountInfo
    void firePager(const PagerInfo& info);
    void fireMwiInfo(AccountId id, const SipMessage& notify);
    void fireTransportState(TransportId id, TransportState state, const TlsInfo& info);
    // Runs the hooks like an incoming request; the returned request records the answers.
    // `claimed` tells whether a hook claimed it. The account is findAccountForIncoming's unless given.
    std::shared_ptr<FakeIncoming> deliverRequest(const SipMessage& msg, bool* claimed = nullptr,
                                                 std::optional<AccountId> account = std::nullopt);
    // Completes sentRequests()[index] once; false when already completed or out of range.
    bool completeRequest(size_t index, const RequestOutcome& outcome);
    bool completeResolve(uint64_t id, int err, const std::vector<NetAddr>& addrs);
    // Plays libre sending `msg` through the relay of slot `id`; false when it has none.
    bool relaySend(TransportId id, const RelayMessage& msg);
    // What was delivered into each relay, in order.
    std::vector<std::string> relayDelivered(TransportId id) const;
    // The kFd* bits a descriptor is watched for (0: not watched).
    int watchedEvents(int fd) const;
    // Runs the descriptor's callback with `events`; false when it is not watched.
    bool fireFd(int fd, int events);

private:
    struct Account {
        AccountConfig cfg;
        AccountInfo info;
    };
    void record(std::string s);

    mutable std::recursive_mutex m_;
    bool running_ = false;
    StackConfig config_;
    StackCallbacks* cb_ = nullptr;
    std::map<TransportId, TransportInfo> transports_;
    std::map<AccountId, Account> accounts_;
    AccountId default_ = kInvalidId;
    std::vector<std::pair<int, RequestHook>> hooks_;
    int nextHook_ = 1;
    std::vector<SentRequest> sent_;
    std::vector<Resolve> resolves_;
    uint64_t nextResolve_ = 1;
    struct Watch {
        int events = 0;
        std::shared_ptr<FdReady> ready;
    };
    std::map<int, Watch> watches_;
    std::map<TransportId, RelaySend> relays_;
    std::map<TransportId, std::vector<std::string>> relayDelivered_;
    std::vector<std::string> calls_;
    bool failStart_ = false;
    int failTransports_ = 0;
    int failTransportErr_ = 0;
    std::optional<TransportType> failTransportType_;
    bool failRegistration_ = false;
    bool failSend_ = false;
    uint16_t nextPort_ = 5060;
};

}  // namespace qp::stack
