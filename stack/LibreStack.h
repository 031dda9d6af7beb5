// The SIP user agent over libre 1.1.0, running on the Worker.
//
// Request listeners run in this order: the request hooks (and the out-of-dialog MESSAGE
// handling), then whatever the `started` lifecycle hooks install (the session layer), then the
// subscription layer (MWI NOTIFYs). libre answers anything left with 501.
#pragma once

#include <functional>
#include <memory>

#include "stack/SipStack.h"

struct sip;
struct sipevent_sock;
struct dnsc;

namespace qp::stack {

class LibreStack : public SipStack {
public:
    LibreStack();
    ~LibreStack() override;
    LibreStack(const LibreStack&) = delete;
    LibreStack& operator=(const LibreStack&) = delete;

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
    std::optional<NetAddr> accountLocalAddr(AccountId id) const override;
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

    // Our address as the configured STUN server saw it at start (empty without STUN). A STUN server that
    // does not answer makes start() fail, so the caller can start again without one.
    NetAddr stunMappedAddress() const;

    // For the rest of stack/ (sessions, media): libre's handles, on the worker, while running.
    struct sip* sipHandle() const;
    struct sipevent_sock* eventSocket() const;
    struct dnsc* dnsClient() const;
    StackCallbacks* callbacks() const;
    // `started` runs on the worker during start (after the request-hook listener, before the
    // subscription listener); `stopping` runs on the worker first thing in stop. Either may be
    // empty. Hooks stay for later starts until removed.
    int addLifecycleHooks(std::function<void(LibreStack&)> started,
                          std::function<void(LibreStack&)> stopping);
    void removeLifecycleHooks(int id);

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

}  // namespace qp::stack
