/*
 * Connects SIP lines and their calls to one shared tunnel library, kept with its stack in
 * g_tunnel. InitializeTunnelLibrary must succeed first; the factory it installs then gives a line
 * a transport that pairs a relay slot with a bridge. Outgoing messages pass from the slot's
 * callback to SendSipPacket, incoming ones from the bridge to relayDeliver. A call finds its
 * bridge by the slot number and gets a media transport over it. Shutdown undoes this in order:
 * factory, transports, library, stack.
 */
#include "engine/tunnel/PjsipTunnelTransport.h"

#include <cstdio>
#include <set>

#include "engine/EngineLog.h"
#include "engine/ObjectsStorage.h"
#include "engine/tunnel/PjsipEventManager.h"
#include "engine/tunnel/TunnelMediaTransport.h"
#include "stack/SipStack.h"
#include "tunnel/ITunnelLibrary.h"

using MTObjects::THolder;

namespace VCE {

namespace {

class EngineTunnelLogger : public tunnel::ILogger {
public:
    void WriteLine(std::string_view line) override {
        // A string_view need not end in a null byte, so the length bounds the print.
        VceLog(4, "Tunnel", "%.*s", static_cast<int>(line.size()), line.data());
    }
};

class PjsipTunnelTransport;

// The library and the stack it runs on; the worker's.
struct TunnelLibrary {
    qp::stack::SipStack* stack = nullptr;
    THolder<tunnel::ITunnelLibrary> lib;
    // Plain pointers that own nothing: start adds one, and Detach or the destructor takes it out.
    std::set<PjsipTunnelTransport*> transports;  // not yet detached
};
TunnelLibrary g_tunnel;

class PjsipTunnelTransport : public ILineTunnelTransport, public tunnel::IBridgeListener {
public:
    bool MTRefIsValid() override { return true; }

    // Covers a transport that was never detached or whose start failed; erasing one already gone
    // does nothing.
    ~PjsipTunnelTransport() override { g_tunnel.transports.erase(this); }

    // Opens the slot before the bridge, because the bridge may deliver messages that need a slot
    // to go to. On false neither is left behind.
    bool start(const TunnelTransportConfig& c) {
        m_line = c.statusListener;
        g_tunnel.transports.insert(this);
        m_slot = g_tunnel.stack->openRelay([this](const qp::stack::RelayMessage& m) {
            // The slot is open before AddBridge has returned an id, and m_bridge is -1 again after
            // Detach; messages written at such times are refused.
            if (m_bridge < 0 || !g_tunnel.lib.isUsable()) {
                return false;
            }
            return g_tunnel.lib->SendSipPacket(m_bridge, m.text.data(), m.text.size(), m.isRequest, m.code);
        });
        if (m_slot == qp::stack::kInvalidId) {
            return false;
        }
        tunnel::BridgeConfig b;
        b.id = c.id;
        b.serverHost = c.serverHost;
        b.serverPort = c.serverPort;
        b.password = c.password;
        b.connectionName = c.connectionName;
        b.instance = c.instance;
        b.maxConnectionAttempts = c.maxConnectionAttempts;
        b.resolverOption = c.resolverOption;
        b.listener = THolder<tunnel::IBridgeListener>(this);
        m_bridge = g_tunnel.lib->AddBridge(b);
        if (m_bridge < 0) {
            g_tunnel.stack->removeTransport(m_slot);
            m_slot = qp::stack::kInvalidId;
            return false;
        }
        return true;
    }

    // The slot number is also the transport's id, which CreateTunnelMediaTransport compares with
    // the account's.
    int GetTransportId() override { return m_slot; }
    int32_t bridgeId() const { return m_bridge; }
    std::string GetLocalAddress() override { return "127.0.0.1"; }
    void Resume() override {
        if (m_bridge >= 0 && g_tunnel.lib.isUsable()) {
            g_tunnel.lib->ResumeBridge(m_bridge);
        }
    }
    void Pause() override {
        if (m_bridge >= 0 && g_tunnel.lib.isUsable()) {
            g_tunnel.lib->PauseBridge(m_bridge);
        }
    }
    // The line is cleared first, so a status raised while the bridge is being removed does not
    // reach it. m_bridge becomes -1 before the slot goes, so the relay callback refuses anything
    // written during removeTransport. A second call finds both ids invalid and does nothing.
    void Detach() override {
        g_tunnel.transports.erase(this);
        m_line = nullptr;
        if (m_bridge >= 0 && g_tunnel.lib.isUsable()) {
            g_tunnel.lib->RemoveBridge(m_bridge);
        }
        m_bridge = -1;
        if (m_slot != qp::stack::kInvalidId && g_tunnel.stack != nullptr) {
            g_tunnel.stack->removeTransport(m_slot);
        }
        m_slot = qp::stack::kInvalidId;
    }

    void OnBridgeStatus(tunnel::IBridge*, tunnel::BridgeStatus status) override {
        if (m_line != nullptr) {
            m_line->OnTunnelBridgeStatus(m_bridge, static_cast<int32_t>(status));
        }
    }
    void OnSipPacketArrived(tunnel::IBridge*, const char* message, size_t size) override {
        // Packets that come before the slot is open or after Detach are dropped.
        if (m_slot != qp::stack::kInvalidId && g_tunnel.stack != nullptr) {
            g_tunnel.stack->relayDeliver(m_slot, std::string_view(message, size));
        }
    }

private:
    PjsipLine* m_line = nullptr;
    int32_t m_bridge = -1;
    int m_slot = qp::stack::kInvalidId;
};

}  // namespace

// An empty holder means no library, no relay slot or no bridge.
THolder<ILineTunnelTransport> CreateTunnelTransport(const TunnelTransportConfig& config) {
    if (!g_tunnel.lib.isUsable() || g_tunnel.stack == nullptr) {
        return {};
    }
    THolder<PjsipTunnelTransport> t(new PjsipTunnelTransport);
    if (!t->start(config)) {
        return {};
    }
    return THolder<ILineTunnelTransport>(t.get());
}

std::shared_ptr<qp::stack::media::MediaTransport> CreateTunnelMediaTransport(
    int accountTransport, int callId, unsigned,
    const std::shared_ptr<qp::stack::media::MediaTransport>& base) {
    if (!g_tunnel.lib.isUsable() || accountTransport == qp::stack::kInvalidId) {
        return nullptr;
    }
    for (PjsipTunnelTransport* t : g_tunnel.transports) {
        // A transport whose bridge failed or was removed is passed over even if its slot number
        // matches.
        if (t->GetTransportId() != accountTransport || t->bridgeId() < 0) {
            continue;
        }
        qp::stack::media::MediaTransportInfo info;
        std::string ip;
        // The base transport supplies the host address to offer in SDP; if it has none, ip stays
        // empty and create falls back to loopback.
        if (base && base->getInfo(&info) == qp::stack::media::kOk) {
            ip = info.localRtp.ip;
        }
        auto media = TunnelMediaTransport::create(g_tunnel.lib, t->bridgeId(), ip);
        if (!media) {
            VceLog(1, "Tunnel", "call %d: no media ports on bridge %d, media goes direct", callId,
                   t->bridgeId());
        }
        // Null here, as at the end, leaves the call on its base transport.
        return media;
    }
    return nullptr;
}

tunnel::ITunnelLibrary::RtpSendCounts TunnelRtpSendCounts() {
    THolder<tunnel::ITunnelLibrary> lib = g_tunnel.lib;
    return lib.isUsable() ? lib->GetRtpSendCounts() : tunnel::ITunnelLibrary::RtpSendCounts{};
}

bool InitializeTunnelLibrary(qp::stack::SipStack* stack) {
    if (stack == nullptr) {
        return false;
    }
    tunnel::ITunnelLibrary::Config c;
    c.logger = std::make_unique<EngineTunnelLogger>();
    // Both adapters use the same stack and timer heap, and they move into the config, so nothing
    // here keeps a pointer to them.
    c.eventManager = std::make_unique<PjsipEventManager>(stack, ObjectsStorage::instance().timerHeap);
    c.dnsResolver = std::make_unique<PjsipDnsResolver>(stack, ObjectsStorage::instance().timerHeap);
    g_tunnel.stack = stack;
    g_tunnel.lib = tunnel::ITunnelLibrary::Create(std::move(c));
    if (!g_tunnel.lib.isUsable()) {
        // Leaves both globals empty, the state in which CreateTunnelTransport declines.
        g_tunnel.stack = nullptr;
        return false;
    }
    // Installed last, so a line cannot ask for a transport before the library exists.
    PjsipLine::setTunnelTransportFactory(&CreateTunnelTransport);
    return true;
}

// Must run while the stack still works, since detaching calls into it. The factory goes first so
// that no line adds a transport during the loop, which ends because each Detach takes its
// transport out of the set.
void ShutdownTunnelLibrary() {
    PjsipLine::setTunnelTransportFactory(nullptr);
    // A line dropped without detaching must hear nothing from its bridge any more.
    while (!g_tunnel.transports.empty()) {
        (*g_tunnel.transports.begin())->Detach();
    }
    g_tunnel.lib = nullptr;
    g_tunnel.stack = nullptr;
}

}  // namespace VCE
