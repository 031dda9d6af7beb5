// The engine's SIP line: one account of the SIP stack, configured from one LineCfg. It creates the
// account (identity, registrar, rinstance, X-Push/X-MakeCall headers, credential, media settings, the
// 16-account limit), registers and unregisters it, judges the registrar's answers (PBX identification,
// PbxIdentity.h) and reports `registered` / `unregistered` to its listener (the line set).
//
// Threads: public operations from any thread; they touch only `lock`-guarded state and post the SIP work
// to the worker through the engine's timer heap (each posted step holds a reference to the line).
// Listener events run on the worker, never under `lock`. The registry of lines holds the line from its
// first registration until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/MTObjects.h"
#include "engine/ICallListener.h"
#include "engine/ILineListener.h"
#include "engine/ISipLine.h"
#include "stack/SipTypes.h"

class IBizCallFactory;
class PjsipLine;

// What a line gives its tunnel transport (the transport itself comes with the tunnel).
struct TunnelTransportConfig {
    PjsipLine* statusListener = nullptr;  // receives OnTunnelBridgeStatus
    int32_t id = 123456;
    std::string serverHost;
    uint16_t serverPort = 0;
    std::string password;  // never logged
    std::string connectionName = "PJSIPVCE";
    std::string instance;
    int32_t maxConnectionAttempts = 1;
    bool resolverOption = false;
};

// The line's side of a tunnel transport: a relay transport slot of the stack, and its bridge's control.
class ILineTunnelTransport : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual int GetTransportId() = 0;  // the stack's relay transport slot the account is bound to
    virtual std::string GetLocalAddress() = 0;
    virtual void Resume() = 0;
    virtual void Pause() = 0;
    virtual void Detach() = 0;
};
// Empty holder (or throwing): "Failed to create tunnel transport".
using TunnelTransportFactory =
    std::function<MTObjects::THolder<ILineTunnelTransport>(const TunnelTransportConfig&)>;

class PjsipLine : public ISipLine {
public:
    static constexpr const char* kPushHeader = "X-Push";
    static constexpr const char* kMakeCallHeader = "X-MakeCall";
    // The remote-control request names, in this order.
    static const std::string& MakeCallHeaderValue();
    // Bridge statuses the line reacts to.
    static constexpr int32_t kTunnelConnected = 2;
    static constexpr int32_t kTunnelDisconnected = 3;

    PjsipLine(MTObjects::THolder<IBizCallFactory> factory, MTObjects::THolder<ILineListener> listener,
              MTObjects::THolder<ICallListener> callListener);
    ~PjsipLine() override;
    bool MTRefIsValid() override { return true; }

    // ILine
    bool Register() override;
    bool Unregister() override;
    bool Unregister(int32_t code, bool destroy) override;
    bool IsRegistered() override;
    bool IsRegisteringActive() override;
    MTObjects::THolder<ICall> makeCall(const char* destination, MTObjects::THolder<ICallListener> listener,
                                       const char* subject, bool video) override;
    MTObjects::THolder<ICall> makeCall(const char* from, const char* destination,
                                       MTObjects::THolder<ICallListener> listener, const char* subject,
                                       bool video) override;
    MTObjects::THolder<ICall> makePickupCall(const char* destination, const char* replaces,
                                             MTObjects::THolder<ICallListener> listener) override;
    bool dropForeignCall(const char* replaces, RejectMethod method) override;
    bool divertForeignCall(const char* replaces, const char* destination) override;
    std::vector<MTObjects::THolder<ICall>> getCalls() override { return {}; }
    void setCallListener(MTObjects::THolder<ICallListener> listener) override;
    void setContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory>) override {}
    void getContentHandlers(MTObjects::THolder<ISoundCapture>&, MTObjects::THolder<ISoundPlayer>&,
                            CallInfo) override {}
    void SubscribePresence(const char*, int32_t, bool) override {}
    void UnsubscribePresence(const char*) override {}
    void SubscribeMWI(int32_t, bool) override {}
    void UnsubscribeMWI() override {}
    void IssueStunResolution() override {}
    bool sendSMS(const char*, MTObjects::THolder<ISMS>) override { return false; }
    // A copy taken under the lock (the worker writes it).
    std::string getServerUA() override;
    void setConfiguration(const LineCfg& cfg) override;
    LineCfg getConfiguration() const override;
    // Runs f(const LineCfg&) under the line's lock and returns its result: reads a field or two without
    // copying the whole configuration. f must not wait for other threads.
    template <class F>
    auto withConfiguration(F f) const {
        MTObjects::SynchLocker<> l(lock);
        return f(static_cast<const LineCfg&>(config));
    }
    MTObjects::THolder<ILineListener> getListener() override;
    void setListener(MTObjects::THolder<ILineListener> listener) override;

    MTObjects::THolder<ICallListener> getCallListener();
    void OnTunnelBridgeStatus(int32_t bridgeId, int32_t status);

    // Worker side, from the stack callbacks.
    void on_reg_state(const qp::stack::RegState& state);
    int getAccountId() const;
    bool PjsuaAccountExists() const { return getAccountId() != qp::stack::kInvalidId; }
    void SetAccountId(int id);
    void SetRegisteringActiveExternal(bool active);
    void PauseTunnel();
    void Destroy();
    // The registration instance value ("0-<32 hex>"), empty when rinstance is off.
    std::string regInstanceValue() const;

    // The tunnel transport maker (the tunnel's code installs it).
    static void setTunnelTransportFactory(TunnelTransportFactory factory);

    // Identity text for a display name, scheme, user and domain: the name quote-escaped and cut to at most
    // 127 bytes at a character boundary when it has 129 bytes or more.
    static std::string MakeIdentity(const std::string& displayName, const std::string& scheme,
                                    const std::string& user, const std::string& domain);

private:
    bool CreatePjsuaAccount();
    std::string MakeContact(const std::string& host) const;
    void ConfigureStep(const LineCfg& cfg);
    void RegisterStep();
    void DoRegister();
    void UnregisterStep(int32_t code, bool destroy);
    void RegistrationResult(bool ok, int32_t code, const std::string& text);
    void setRegistered(bool ok, int32_t code, const std::string& text);
    void BridgeStatusStep(int32_t status);
    bool UsesTunnel(const LineCfg& cfg) const;
    MTObjects::THolder<MTObjects::MTReferencedTypeBase> self();

    mutable MTObjects::CriticalSection lock;
    LineCfg config;
    bool lineRegistered = false;
    bool registeringActive = false;
    // Worker-only state below.
    bool regActive = false;
    std::atomic<int> accountId{qp::stack::kInvalidId};
    std::string serverUA;  // under lock
    MTObjects::THolder<ILineListener> listener;
    MTObjects::THolder<ICallListener> callListener;
    std::string instanceParam;
    std::string contactParams;
    std::string regInstance;
    MTObjects::THolder<ILineTunnelTransport> tunnelTransport;
    bool registerOnTunnelConnect = false;
    int32_t tunnelStatus = kTunnelDisconnected;
};
