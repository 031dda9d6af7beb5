/*
 * Runs one SIP line: it turns the settings into a stack account, registers it directly or through
 * a tunnel, places calls and reports registration changes to the line listener. Most public
 * operations post a step to the timer heap. ConfigureStep creates the account, RegisterStep and
 * DoRegister start the registration, and the stack's answer comes back through on_reg_state to
 * setRegistered, which tells the listener. The lock guards settings, listeners and the flags that
 * callers read; regActive and the tunnel state belong to the steps. The account must exist before
 * registering, or DoRegister reports 503.
 */
#include "engine/PjsipLine.h"

#include <stdexcept>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/ForeignCallController.h"
#include "engine/IBizCallFactory.h"
#include "engine/IGlobals.h"
#include "engine/ObjectsStorage.h"
#include "engine/PbxIdentity.h"
#include "engine/PjsipCall.h"
#include "engine/PjsuaLocker.h"
#include "engine/SipUtils.h"
#include "engine/StackThread.h"
#include "stack/SipStack.h"

using MTObjects::SynchLocker;
using MTObjects::THolder;
using qp::stack::kInvalidId;

namespace {

constexpr const char* kLineSender = "PjsipLine";

// Guards the factory returned by tunnelFactory(); both users take it before touching the function.
MTObjects::CriticalSection g_tunnelFactoryCs;
// A function-local static is built on first use, so a factory can be set during static
// initialisation of another source file.
TunnelTransportFactory& tunnelFactory() {
    static TunnelTransportFactory f;
    return f;
}

// Bytes of s that fit in `limit` without splitting a UTF-8 sequence.
size_t trimToByteSize(const std::string& s, size_t limit) {
    if (s.size() <= limit) {
        return s.size();
    }
    // Starts at the last byte within the limit and steps back over continuation bytes (10xxxxxx)
    // to the start of their character. With limit 128 and a three-byte character at 126 to 128,
    // byte 127 is a continuation, so the result is 126. Plain ASCII gives 127.
    size_t i = limit - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

// A display name as a quoted-string body: '"' and '\' escaped, line breaks dropped.
std::string quoteEscaped(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // A CR or LF would end the header line in the middle of the name.
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string displayNameCut(const std::string& name) {
    // A name of up to 128 bytes is used whole; a longer one is cut before the character holding byte 127.
    return name.size() >= 129 ? name.substr(0, trimToByteSize(name, 128)) : name;
}

qp::stack::SipStack* sip() {
    return EngineStack::sip();
}

}  // namespace

const std::string& PjsipLine::MakeCallHeaderValue() {
    static const std::string v = "call;answer;drop;activate;divert";
    return v;
}

void PjsipLine::setTunnelTransportFactory(TunnelTransportFactory factory) {
    SynchLocker<> l(g_tunnelFactoryCs);
    tunnelFactory() = std::move(factory);
}

std::string PjsipLine::MakeIdentity(const std::string& displayName, const std::string& scheme,
                                    const std::string& user, const std::string& domain) {
    if (displayName.empty()) {
        return scheme + ":" + user + "@" + domain;
    }
    // The name is cut before it is escaped, so the cut cannot split a backslash from the character
    // it escapes. The escaped text may therefore be longer than 128 bytes.
    return "\"" + quoteEscaped(displayNameCut(displayName)) + "\"<" + scheme + ":" + user + "@" + domain +
           ">";
}

PjsipLine::PjsipLine(THolder<IBizCallFactory> factory, THolder<ILineListener> lineListener,
                     THolder<ICallListener> calls)
    : callListener(std::move(calls)) {
    (void)factory;
    if (lineListener.isUsable()) {
        listener = std::move(lineListener);
    }
    RegisterCurThreadInPjsip();
    VceLog(1, kLineSender, "created PjsipLine %p %d", static_cast<void*>(this), 8);
}

PjsipLine::~PjsipLine() {
    EngineLogf("********* deleting line %p", static_cast<void*>(this));
}

// The posted lambdas capture a bare this, so each post passes this counted holder along with them.
THolder<MTObjects::MTReferencedTypeBase> PjsipLine::self() {
    return THolder<MTObjects::MTReferencedTypeBase>(static_cast<MTObjects::MTReferencedTypeBase*>(this));
}

// Both parts are needed: a server name with port 0 means a direct connection.
bool PjsipLine::UsesTunnel(const LineCfg& cfg) const {
    return !cfg.tunnelServer.empty() && cfg.tunnelPort != 0;
}

// --- public operations ------------------------------------------------------------------------

void PjsipLine::setConfiguration(const LineCfg& cfg) {
    // The settings are captured by value, because the caller's object may be gone when the step
    // runs.
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, cfg] { ConfigureStep(cfg); });
}

// Returns a copy made under the lock, so a caller works on one consistent set even if
// ConfigureStep replaces the settings meanwhile.
LineCfg PjsipLine::getConfiguration() const {
    SynchLocker<> l(lock);
    return config;
}

bool PjsipLine::Register() {
    {
        SynchLocker<> l(lock);
        // Set before the step is posted, so IsRegisteringActive() is true as soon as Register()
        // returns. The true returned below says nothing about the outcome, which goes to the
        // listener.
        registeringActive = true;
    }
    ObjectsStorage::instance().timerHeap.ScheduleImmediate(self(), [this] { RegisterStep(); });
    return true;
}

bool PjsipLine::Unregister() {
    return Unregister(0, false);
}

// The code matters only when it is 407: UnregisterStep then reports it to the listener at once.
// With destroy set, the line also gives up its account id and tunnel.
bool PjsipLine::Unregister(int32_t code, bool destroy) {
    {
        SynchLocker<> l(lock);
        registeringActive = false;
    }
    ObjectsStorage::instance().timerHeap.ScheduleImmediate(
        self(), [this, code, destroy] { UnregisterStep(code, destroy); });
    return true;
}

bool PjsipLine::IsRegistered() {
    SynchLocker<> l(lock);
    return lineRegistered;
}

bool PjsipLine::IsRegisteringActive() {
    SynchLocker<> l(lock);
    return registeringActive;
}

std::string PjsipLine::getServerUA() {
    SynchLocker<> l(lock);
    return serverUA;
}

THolder<ILineListener> PjsipLine::getListener() {
    SynchLocker<> l(lock);
    return listener;
}

void PjsipLine::setListener(THolder<ILineListener> l2) {
    // Declared before the lock, so it is destroyed after the lock is released: the old listener's
    // destructor, if this was the last reference, does not run under the line's lock.
    THolder<ILineListener> old;
    SynchLocker<> l(lock);
    old = std::move(listener);
    listener = std::move(l2);
}

void PjsipLine::setCallListener(THolder<ICallListener> l2) {
    // Same order as in setListener, for the same reason.
    THolder<ICallListener> old;
    SynchLocker<> l(lock);
    old = std::move(callListener);
    callListener = std::move(l2);
}

THolder<ICallListener> PjsipLine::getCallListener() {
    SynchLocker<> l(lock);
    return callListener;
}

THolder<ICall> PjsipLine::makeCall(const char* destination, THolder<ICallListener> listener,
                                   const char* subject, bool video) {
    // An outgoing call needs a destination and a registered line; otherwise the caller gets an
    // empty holder.
    if (destination == nullptr || *destination == 0 || !IsRegistered()) {
        return {};
    }
    // The call listener given wins; without one, the line's.
    THolder<ICallListener> l = listener.isUsable() ? listener : getCallListener();
    return THolder<ICall>(PjsipCall::placeOutgoing(THolder<PjsipLine>(this), l, destination,
                                                   subject ? subject : "", {}, video));
}
THolder<ICall> PjsipLine::makeCall(const char*, const char* destination, THolder<ICallListener> listener,
                                   const char* subject, bool video) {
    // The first argument has no effect; the call is placed by the overload above.
    return makeCall(destination, listener, subject, video);
}
// Works on an unregistered line: the call it picks up names itself by Replaces.
THolder<ICall> PjsipLine::makePickupCall(const char* destination, const char* replaces,
                                         THolder<ICallListener> listener) {
    THolder<ICallListener> l = listener.isUsable() ? listener : getCallListener();
    return THolder<ICall>(PjsipCall::placeOutgoing(
        THolder<PjsipLine>(this), l, destination ? destination : "", {}, replaces ? replaces : "", false));
}
bool PjsipLine::dropForeignCall(const char* replaces, RejectMethod method) {
    // The text is copied before posting, as the caller's pointer may not live that long. The true
    // returned at the end means handed over; a refused identifier shows up in the log alone.
    const std::string r = replaces ? replaces : "";
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, r, method] {
        const std::string body = ForeignCallController::DropBody(r, method);
        if (body.empty()) {
            EngineLogf("dropForeignCall: call identifier refused (line break)");
            return;
        }
        EngineLogf("in PjsipLine::dropForeignCall accId = %d, replaces=%s, method=%d", getAccountId(),
                   r.c_str(), static_cast<int>(method));
        ForeignCallController::SendCallControlNotify(getAccountId(), body);
    });
    return true;
}
bool PjsipLine::divertForeignCall(const char* replaces, const char* destination) {
    // Both strings are copied for the step, with null taken as empty, as in dropForeignCall.
    const std::string r = replaces ? replaces : "";
    const std::string d = destination ? destination : "";
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(), [this, r, d] {
        const std::string body = ForeignCallController::DivertBody(r, d);
        if (body.empty()) {
            EngineLogf("divertForeignCall: identifier or destination refused (line break)");
            return;
        }
        EngineLogf("in PjsipLine::divertForeignCall accId = %d, replaces=%s, destination=%s", getAccountId(),
                   r.c_str(), d.c_str());
        ForeignCallController::SendCallControlNotify(getAccountId(), body);
    });
    return true;
}

void PjsipLine::OnTunnelBridgeStatus(int32_t, int32_t status) {
    // Moves the tunnel's report into a step, so that tunnelStatus and the registration state
    // change there and not in the tunnel's callback.
    ObjectsStorage::instance().timerHeap.ScheduleImmediateOrRun(self(),
                                                                [this, status] { BridgeStatusStep(status); });
}

int PjsipLine::getAccountId() const {
    // The id is atomic, so it is read without the lock.
    return accountId.load();
}

void PjsipLine::SetAccountId(int id) {
    accountId = id;
}

// Changes just the flag that IsRegisteringActive() returns; no registration step is posted.
void PjsipLine::SetRegisteringActiveExternal(bool active) {
    SynchLocker<> l(lock);
    registeringActive = active;
}

void PjsipLine::PauseTunnel() {
    // Does nothing on a line without a tunnel. RegisterStep resumes the transport when it finds
    // the tunnel not connected.
    if (tunnelTransport.isUsable()) {
        tunnelTransport->Pause();
    }
}

std::string PjsipLine::regInstanceValue() const {
    // Empty when rinstance is switched off in the settings; the tunnel is given the same value as
    // its instance.
    SynchLocker<> l(lock);
    return regInstance;
}

// --- worker steps ---------------------------------------------------------------------------

std::string PjsipLine::MakeContact(const std::string& host) const {
    // contactParams must already be filled, which is why CreatePjsuaAccount stores them before it
    // asks for this contact. User 101 on host h gives sip:101@h:5060 followed by those parameters.
    const std::string tail = "sip:" + config.user + "@" + host + ":5060" + contactParams;
    if (config.displayName.empty()) {
        return tail;
    }
    std::string name = config.displayName.substr(0, trimToByteSize(config.displayName, 128));
    return "\"" + quoteEscaped(name) + "\" <" + tail + ">";
}

// Builds the stack account from the current settings. An existing account is left as it is and
// counts as success, so later changes do not reach it from here. False means no stack, no tunnel
// transport, no room, or a refusal by the stack.
bool PjsipLine::CreatePjsuaAccount() {
    if (accountId != kInvalidId) {
        return true;
    }
    qp::stack::SipStack* stack = sip();
    if (stack == nullptr) {
        return false;
    }
    LineCfg cfg = getConfiguration();
    const bool tunnel = UsesTunnel(cfg);
    const std::string scheme = cfg.sipTransport == kSipTransportTls ? "sips" : "sip";
    // libre takes no "sips:" route: the registrar is reached as sip:...;transport=tls.
    std::string transportParam;
    // Inside the tunnel the SIP transport is TCP whatever the settings say. Outside it UDP gets no
    // parameter.
    if (tunnel) {
        transportParam = ";transport=tcp";
    } else if (cfg.sipTransport == kSipTransportTcp) {
        transportParam = ";transport=tcp";
    } else if (cfg.sipTransport == kSipTransportTls) {
        transportParam = ";transport=tls";
    }

    qp::stack::AccountConfig acc;
    acc.identity = MakeIdentity(cfg.displayName, scheme, cfg.user, cfg.sipDomain);
    acc.registrarUri = "sip:" + cfg.sipDomain + transportParam;
    VceLog(1, kLineSender, "****** Register id = '%s', reg_uri = '%s'", acc.identity.c_str(),
           acc.registrarUri.c_str());

    // With instance id X, no prefix and rinstance on, the contact parameters become
    // ;inst="X";rinstance=0- followed by a fresh unique string. The inst part is also kept apart
    // because the push header carries it without the rinstance.
    std::string inst = cfg.instanceId.empty() ? std::string() : ";inst=\"" + cfg.instanceId + "\"";
    std::string params = inst;
    std::string rinst;
    if (cfg.rinstanceEnabled) {
        rinst = (cfg.rinstancePrefix.empty() ? std::string("0") : cfg.rinstancePrefix) + "-" +
                qp::stack::uniqueLowerString();
        params += ";rinstance=" + rinst;
    }
    {
        // Stored for later use: ConfigureStep rebuilds the push header from instanceParam, and
        // MakeContact appends contactParams.
        SynchLocker<> l(lock);
        instanceParam = inst;
        contactParams = params;
        regInstance = rinst;
    }
    if (!cfg.pushToken.empty()) {
        acc.registerHeaders.push_back({kPushHeader, cfg.pushToken + inst});
    }
    if (cfg.makeCallHeader) {
        acc.registerHeaders.push_back({kMakeCallHeader, MakeCallHeaderValue()});
    }
    acc.contactParams = params;
    acc.userData = this;
    acc.mwi = true;
    acc.credential = qp::stack::Credential{"*", cfg.authId, cfg.password};
    // On a direct line the contact is rewritten for NAT or for any transport but UDP. A tunnel
    // line keeps the contact forced on it below.
    acc.contactRewrite = !tunnel && (cfg.natEnabled || cfg.sipTransport != kSipTransportUdp);
    // Zero or a negative registration time becomes 3600 seconds, while such a keep-alive interval
    // becomes 0. Both checks also keep a negative number from turning into a huge unsigned one.
    acc.regExpires = static_cast<uint32_t>(cfg.registrationTime > 0 ? cfg.registrationTime : 3600);
    acc.keepAliveSec = static_cast<uint32_t>(cfg.keepAliveInterval > 0 ? cfg.keepAliveInterval : 0);
    VceLog(1, kLineSender, "reg_timeout: %d, ka_interval: %d", cfg.registrationTime, cfg.keepAliveInterval);
    if (!cfg.proxy.empty()) {
        acc.proxy = "sip:" + cfg.proxy + transportParam;
        VceLog(1, kLineSender, "set proxy to '%s'", acc.proxy.c_str());
    }
    // A domain in square brackets is an IPv6 literal, and the media has to use the same address
    // family.
    acc.media.ipv6 =
        !cfg.sipDomain.empty() && cfg.sipDomain[0] == '[' && cfg.sipDomain.find(']') != std::string::npos;
    if (auto globals = CF()->getGlobals(); globals.isUsable()) {
        acc.media.firstRtpPort = static_cast<uint16_t>(globals->getFirstRTPPort());
    }
    acc.media.qosType = 3;
    acc.media.stunDisabled = cfg.stunServer.empty();
    switch (cfg.srtpUse()) {
        case LineCfg::SrtpUse::Optional:
            acc.media.srtpUse = 1;
            break;
        case LineCfg::SrtpUse::Mandatory:
            acc.media.srtpUse = 2;
            break;
        default:
            acc.media.srtpUse = 0;
            break;
    }
    VceLog(4, "PjsipLine_Qor", "use SRTP: %d", acc.media.srtpUse);
    acc.media.srtpSecureSignaling = 0;
    acc.nonceMark = [](std::string_view nonce) { return pbx::IsPbxNonce(nonce); };

    // A usable transport is kept, for instance when an earlier attempt got this far but the
    // account was not added.
    if (tunnel && !tunnelTransport.isUsable()) {
        TunnelTransportConfig tc;
        tc.statusListener = this;
        tc.serverHost = cfg.tunnelServer;
        tc.serverPort = cfg.tunnelPort;
        tc.password = cfg.tunnelPassword;
        tc.instance = rinst;
        tc.resolverOption = cfg.tunnelResolverOption;
        TunnelTransportFactory make;
        {
            SynchLocker<> l(g_tunnelFactoryCs);
            // The factory is copied under the lock and called outside it, so a slow factory does
            // not block setTunnelTransportFactory.
            make = tunnelFactory();
        }
        try {
            if (make) {
                tunnelTransport = make(tc);
            }
        } catch (const std::exception&) {
            // A factory that throws ends up like one that returns nothing: the check below refuses
            // the account.
            tunnelTransport = nullptr;
        }
        if (!tunnelTransport.isUsable()) {
            EngineLogf("Failed to create tunnel transport");
            return false;
        }
    } else if (!tunnel && tunnelTransport.isUsable()) {
        // The settings no longer ask for a tunnel, so the old one is detached before its reference
        // is dropped.
        tunnelTransport->Detach();
        tunnelTransport = nullptr;
    }
    if (tunnel) {
        // Binds the account to the tunnel's transport and gives it a contact with the tunnel's
        // local address, since the usual one would not be reachable through it.
        acc.transport = tunnelTransport->GetTransportId();
        acc.forcedContact = MakeContact(tunnelTransport->GetLocalAddress());
        acc.contactRewrite = false;
    }

    // When the table is full, one account whose id has no line in the registry gives up its place.
    // Lines enter the registry in DoRegister and leave it in Destroy, which does not remove the
    // stack account itself.
    if (stack->accountCount() >= qp::stack::kMaxAccounts) {
        EngineLogf("Too many accounts, trying to delete one inactive");
        bool freed = false;
        PjsuaLocker locker;
        for (int id = 0; id < qp::stack::kMaxAccounts && !freed; ++id) {
            if (!stack->isAccountValid(id) || ObjectsStorage::instance().GetLine(id).isUsable()) {
                continue;
            }
            freed = stack->removeAccount(id);
            // One removal is tried; if it fails, the new account is refused.
            break;
        }
        if (!freed) {
            EngineLogf("Error: no room for new account");
            return false;
        }
    }
    const int id = stack->addAccount(acc, true);
    accountId = id;
    return id != kInvalidId;
}

// Stores the new settings, then creates the account if there is none. On an account that already
// exists, a changed push token is the one setting carried over, by editing its REGISTER headers.
void PjsipLine::ConfigureStep(const LineCfg& cfg) {
    std::string oldToken;
    {
        SynchLocker<> l(lock);
        // The old token must be read before the settings are replaced, or the comparison below
        // would find no change.
        oldToken = config.pushToken;
        config = cfg;
    }
    const bool tokenChanged = oldToken != cfg.pushToken;
    const int before = accountId;
    EngineLogf("in PjsipLine::setConfiguration %p regTokenChanged = %d, pjsua state = %d",
               static_cast<void*>(this), tokenChanged ? 1 : 0, EngineStack::running() ? 4 : 0);
    if (!EngineStack::running()) {
        EngineLogf("setConfiguration called when pjsua state is not PJSUA_STATE_RUNNING: %d", 0);
        return;
    }
    // A new account already has the new token in its headers, so there is nothing left to edit.
    if (!CreatePjsuaAccount() || before == kInvalidId || !tokenChanged) {
        return;
    }
    qp::stack::SipStack* stack = sip();
    std::string inst;
    {
        SynchLocker<> l(lock);
        inst = instanceParam;
    }
    std::vector<qp::stack::SipHeader> headers = stack->registerHeaders(accountId);
    bool removed = false;
    // Going from token A to B erases the old header and inserts a new one; from A to none it just
    // erases; from none to B it just inserts.
    if (!oldToken.empty()) {
        EngineLogf("Searching for old X-Push header");
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it->name == kPushHeader) {
                EngineLogf("found old X-Push header, erasing");
                headers.erase(it);
                removed = true;
                break;
            }
        }
    }
    if (!cfg.pushToken.empty()) {
        EngineLogf("Inserting new X-Push header");
        headers.insert(headers.begin(), {kPushHeader, cfg.pushToken + inst});
    } else if (!removed) {
        // No new token and no old header found: the list is unchanged, so no new REGISTER is
        // needed.
        return;
    }
    stack->setRegisterHeaders(accountId, headers);
    // A running registration is restarted so that the server learns the new token now and not at
    // the next refresh.
    if (regActive) {
        stack->resetRegistration(accountId);
        stack->setRegistration(accountId, true);
    }
}

void PjsipLine::RegisterStep() {
    // Over a tunnel that is not up yet the request is only remembered; BridgeStatusStep carries it
    // out once the tunnel is connected.
    if (tunnelTransport.isUsable() && tunnelStatus != kTunnelConnected) {
        tunnelTransport->Resume();
        registerOnTunnelConnect = true;
        return;
    }
    DoRegister();
}

void PjsipLine::DoRegister() {
    VceLog(1, kLineSender, "register PjsipLine %p, accountId = %d, reg active %d", static_cast<void*>(this),
           accountId.load(), regActive ? 1 : 0);
    if (!EngineStack::running()) {
        VceLog(1, kLineSender, "DoRegister called when pjsua state is not PJSUA_STATE_RUNNING: %d", 0);
    }
    if (accountId == kInvalidId) {
        // No account, so the attempt ends here: the listener gets 503 and IsRegisteringActive()
        // goes back to false.
        RegistrationResult(false, 503, std::string());
        return;
    }
    // Already registered or waiting for the answer, so a repeated Register() does no harm.
    if (regActive) {
        return;
    }
    // Set before the stack is asked, because on_reg_state treats an answer that finds it clear as
    // one nobody wants any more.
    regActive = true;
    ObjectsStorage::instance().lines.put(accountId, THolder<PjsipLine>(this));
    qp::stack::SipStack* stack = sip();
    const bool ok = stack != nullptr && stack->setRegistration(accountId, true);
    EngineLogf("pjsua_acc_set_registration returned %d", ok ? 0 : -1);
    if (!ok) {
        // The stack refused to start the request, so the listener hears about it here, with code
        // -1.
        setRegistered(false, -1, std::string());
    }
}

void PjsipLine::UnregisterStep(int32_t code, bool destroy) {
    // Cancels a registration still waiting for the tunnel.
    registerOnTunnelConnect = false;
    if (regActive) {
        // With 407 the listener is told at once, and the cleared regActive makes on_reg_state
        // ignore what follows. With other codes regActive stays set, and the stack's answer is
        // reported from there.
        if (code == 407) {
            setRegistered(false, 407, std::string());
        }
        qp::stack::SipStack* stack = sip();
        if (stack != nullptr && accountId != kInvalidId && stack->isAccountValid(accountId)) {
            stack->setRegistration(accountId, false);
        }
    }
    if (destroy) {
        Destroy();
    }
}

void PjsipLine::Destroy() {
    // Keep ourselves alive past the registry's release.
    THolder<PjsipLine> keep(this);
    if (accountId != kInvalidId) {
        // Comes before accountId is reset, as the registry entry is found by that id.
        ObjectsStorage::instance().lines.erase(accountId);
    }
    accountId = kInvalidId;
    if (tunnelTransport.isUsable()) {
        EngineLogf("Stop tunnel transport");
        tunnelTransport->Detach();
        tunnelTransport = nullptr;
    }
}

void PjsipLine::on_reg_state(const qp::stack::RegState& st) {
    // An expiry of 0 in a 200 means the binding is gone, so the answer to an unregister does not
    // count as success.
    const bool success = st.status == 0 && st.code >= 200 && st.code <= 299 && st.expires > 0;
    qp::stack::SipStack* stack = sip();
    if (!regActive) {
        // The line was unregistered while the REGISTER was under way. A late success would leave a
        // binding on the server, so it is taken back.
        if (success && stack != nullptr && accountId != kInvalidId) {
            stack->setRegistration(accountId, false);
        }
        return;
    }
    VceLog(1, kLineSender, "******* ON_REG_STATE2  10");
    if (!success) {
        // A 401 is passed on as 407, so the listener has one code for refused credentials.
        RegistrationResult(false, st.code == 401 ? 407 : st.code, std::string());
        return;
    }
    std::string ua;
    const std::string* header = st.response ? st.response->header("User-Agent") : nullptr;
    auto globals = CF()->getGlobals();
    // A 2xx alone is not enough: the server must also be recognised as a PBX. If so, ua becomes
    // the text that getServerUA() returns.
    if (pbx::IdentifyPbx(st.nonceMark, header, globals.isUsable() ? globals.get() : nullptr, &ua)) {
        setRegistered(true, 0, ua);
    } else {
        // An unknown server is reported like refused credentials, with 407, and the binding just
        // made is removed.
        Unregister(407, false);
    }
}

void PjsipLine::RegistrationResult(bool ok, int32_t code, const std::string& text) {
    // A failed attempt also ends the state shown by IsRegisteringActive(); success leaves it set.
    if (!ok) {
        SynchLocker<> l(lock);
        registeringActive = false;
    }
    setRegistered(ok, code, text);
}

// The one place where the registered state changes and the listener is told. Clearing regActive on
// failure lets a later DoRegister start again instead of returning early.
void PjsipLine::setRegistered(bool ok, int32_t code, const std::string& text) {
    if (!ok) {
        regActive = false;
    }
    bool wasRegistered;
    {
        SynchLocker<> l(lock);
        wasRegistered = lineRegistered;
        lineRegistered = ok;
        if (ok) {
            serverUA = text;
        }
    }
    // The listener is fetched as a counted copy and called without the lock, so it may call back
    // into the line.
    THolder<ILineListener> l2 = getListener();
    THolder<ILine> me(this);
    if (ok) {
        // Only the change to registered is announced; a refresh updates serverUA and stays silent.
        if (!wasRegistered && l2.isUsable()) {
            std::string contact;
            if (qp::stack::SipStack* stack = sip(); stack && accountId != kInvalidId) {
                if (auto info = stack->accountInfo(accountId)) {
                    contact = info->contact;
                }
            }
            l2->registered(me, contact);
        }
        return;
    }
    // Unlike success, a failure is reported even if the line was not registered before, so a
    // failed first attempt reaches the listener too.
    if (l2.isUsable()) {
        l2->unregistered(me, code);
    }
}

void PjsipLine::BridgeStatusStep(int32_t status) {
    tunnelStatus = status;
    if (status == kTunnelConnected) {
        // Runs the registration that RegisterStep or an earlier disconnect left waiting.
        if (registerOnTunnelConnect && !IsRegistered()) {
            EngineLogf("Tunnel connected, registering line %d", accountId.load());
            DoRegister();
        }
        // Re-inviting the line's calls over the new connection comes with the calls.
        return;
    }
    // Other statuses are stored for RegisterStep and have no further effect.
    if (status != kTunnelDisconnected) {
        return;
    }
    EngineLogf("Unregistering line %d due to tunnel disconnection, regActive %d", accountId.load(),
               regActive ? 1 : 0);
    if (regActive || registerOnTunnelConnect) {
        // Clears regActive as well; otherwise DoRegister would return early after the reconnect.
        setRegistered(false, 503, std::string());
    }
    // Makes the next connected status register the line again without a new Register() call.
    registerOnTunnelConnect = true;
    if (qp::stack::SipStack* stack = sip(); stack && accountId != kInvalidId) {
        // The registration went over a connection that is gone, so the stack's state for it is
        // reset before the next attempt.
        stack->resetRegistration(accountId);
    }
}
