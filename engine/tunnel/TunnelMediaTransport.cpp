/*
 * Carries one call's RTP and RTCP over a tunnel bridge, using two local ports registered with the
 * library. create obtains the ports, attach sets the remote addresses and handlers, and detach
 * clears them while the ports stay until destruction. Incoming packets pass through Receiver to
 * received, which picks a handler by port; outgoing ones take the stored remote address and go to
 * SendRtpPacket. m_mutex guards the attach state and is released before handlers or the library
 * are called, because either may come back into this object.
 */
#include "engine/tunnel/TunnelMediaTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>
#include <random>

#include "engine/EngineLog.h"
#include "stack/Worker.h"
#include "tunnel/ITunnelLibrary.h"

using namespace qp::stack::media;

namespace VCE {

namespace {

// The tunnel carries IPv4 media addresses only (the library throws on any other family).
bool toSockaddr(const MediaAddress& a, sockaddr_storage* ss) {
    *ss = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(ss);
    // On failure *ss has already been zeroed, so a caller that passed in a usable address must not
    // send to it afterwards.
    if (inet_pton(AF_INET, a.ip.c_str(), &v4->sin_addr) != 1) {
        return false;
    }
    v4->sin_family = AF_INET;
    v4->sin_port = htons(a.port);
    return true;
}

unsigned randomPercent() {
    // One generator per thread, seeded on first use, so senders need no lock for it. Results run
    // from 0 to 99.
    thread_local std::minstd_rand rng{std::random_device{}()};
    return static_cast<unsigned>(rng() % 100);
}

}  // namespace

// Stands between the library and the transport so that the library holds this object, not the
// transport. Once orphaned it drops what still arrives.
class TunnelMediaTransport::Receiver : public tunnel::IMediaReceiver {
public:
    explicit Receiver(TunnelMediaTransport* owner) : m_owner(owner) {}
    bool MTRefIsValid() override { return true; }
    void OnMediaReceived(uint16_t localPort, const uint8_t* packet, size_t size) override {
        // Loaded once, so the null test and the call use the same pointer.
        if (TunnelMediaTransport* owner = m_owner.load()) {
            owner->received(localPort, packet, size);
        }
    }
    // The hub may keep the receiver after the transport is gone.
    void orphan() { m_owner = nullptr; }

private:
    std::atomic<TunnelMediaTransport*> m_owner;
};

TunnelMediaTransport::TunnelMediaTransport(MTObjects::THolder<tunnel::ITunnelLibrary> lib, int32_t bridgeId,
                                           Poster post)
    : m_lib(std::move(lib)), m_bridge(bridgeId), m_post(std::move(post)) {
    if (!m_post) {
        // runOrPost is the default; a caller whose library runs on another thread passes its own
        // poster.
        m_post = [](std::function<void()> fn) { qp::stack::Worker::instance().runOrPost(std::move(fn)); };
    }
}

std::shared_ptr<TunnelMediaTransport> TunnelMediaTransport::create(
    MTObjects::THolder<tunnel::ITunnelLibrary> lib, int32_t bridgeId, const std::string& localIp,
    Poster post) {
    if (!lib.isUsable() || bridgeId < 0) {
        return nullptr;
    }
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<TunnelMediaTransport> t(
        new TunnelMediaTransport(std::move(lib), bridgeId, std::move(post)));
    t->m_localIp = localIp.empty() ? "127.0.0.1" : localIp;
    t->m_receiver = MTObjects::THolder<Receiver>(new Receiver(t.get()));
    tunnel::TransportConfig rtp;
    // Both ports share one receiver; received tells RTP from RTCP by the local port.
    rtp.receiver = MTObjects::THolder<tunnel::IMediaReceiver>(t->m_receiver.get());
    rtp.rtp = true;
    const uint16_t rtpPort = t->m_lib->RegisterLocalMediaTransport(bridgeId, rtp);
    // Port 0 is a refusal. m_rtpPort is still -1, so the destructor has no port to release.
    if (rtpPort == 0) {
        return nullptr;
    }
    // Stored before RTCP is tried, because the destructor releases just the ports recorded in
    // these fields.
    t->m_rtpPort = rtpPort;
    tunnel::TransportConfig rtcp = rtp;
    rtcp.rtp = false;
    const uint16_t rtcpPort = t->m_lib->RegisterLocalMediaTransport(bridgeId, rtcp);
    if (rtcpPort == 0) {
        return nullptr;  // the destructor gives the RTP port back
    }
    t->m_rtcpPort = rtcpPort;
    return t;
}

TunnelMediaTransport::~TunnelMediaTransport() {
    if (m_receiver.isUsable()) {
        // Cut off first, so packets that arrive before the posted clean-up has run are dropped.
        m_receiver->orphan();
    }
    bool attached = false;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        attached = m_attached;
    }
    if (!m_lib.isUsable()) {
        return;
    }
    // The last owner may be the media thread: the library is only touched on its own thread.
    m_post([lib = m_lib, bridge = m_bridge, rtp = m_rtpPort, rtcp = m_rtcpPort, attached,
            remoteRtp = m_remoteRtp, remoteRtcp = m_remoteRtcp] {
        // Works on copies alone, since the object may be gone when this runs. After an earlier
        // detach the flag is false and the remotes are not unregistered twice.
        if (attached) {
            lib->UnregisterRemoteMediaTransport(bridge, remoteRtp);
            lib->UnregisterRemoteMediaTransport(bridge, remoteRtcp);
        }
        // -1 marks a port that was never obtained, as when create stopped halfway.
        if (rtp >= 0) {
            lib->UnregisterLocalMediaTransport(bridge, static_cast<uint16_t>(rtp));
        }
        if (rtcp >= 0) {
            lib->UnregisterLocalMediaTransport(bridge, static_cast<uint16_t>(rtcp));
        }
        lib->Barrier();
    });
}

Status TunnelMediaTransport::getInfo(MediaTransportInfo* info) const {
    if (info == nullptr) {
        return kEInvalidArg;
    }
    *info = {};
    // A missing port shows as 0 in the addresses but as -1 in the socket fields, which carry port
    // numbers here and not descriptors.
    info->localRtp = {m_localIp, static_cast<uint16_t>(m_rtpPort < 0 ? 0 : m_rtpPort)};
    info->localRtcp = {m_localIp, static_cast<uint16_t>(m_rtcpPort < 0 ? 0 : m_rtcpPort)};
    info->rtpSock = m_rtpPort;
    info->rtcpSock = m_rtcpPort;
    return kOk;
}

// Both addresses are checked before any state changes, so a refused call leaves the transport as
// it was.
Status TunnelMediaTransport::attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp,
                                    RxHandler onRtp, RxHandler onRtcp) {
    sockaddr_storage rtpSa{};
    if (!remoteRtp.valid() || !toSockaddr(remoteRtp, &rtpSa)) {
        return kEInvalidArg;
    }
    // No usable RTCP address: the RTP port + 1, as the SDP's default.
    MediaAddress rtcpAddr{remoteRtp.ip, static_cast<uint16_t>(remoteRtp.port + 1)};
    // Remote RTP on port 4000 puts RTCP on 4001 unless the caller names an RTCP address with an
    // IP; that one is taken as given, port included.
    if (remoteRtcp != nullptr && !remoteRtcp->ip.empty()) {
        rtcpAddr = *remoteRtcp;
    }
    sockaddr_storage rtcpSa{};
    if (!toSockaddr(rtcpAddr, &rtcpSa)) {
        return kEInvalidArg;
    }
    {
        std::lock_guard<std::mutex> l(m_mutex);
        // A second attach is refused and the first one's addresses and handlers stay; detach must
        // come between.
        if (m_attached) {
            return kEInvalidOp;
        }
        m_remoteRtp = rtpSa;
        m_remoteRtcp = rtcpSa;
        m_remoteRtpAddr = remoteRtp;
        m_remoteRtcpAddr = rtcpAddr;
        m_onRtp = std::move(onRtp);
        m_onRtcp = std::move(onRtcp);
        m_attached = true;
    }
    // Registered after the state is set and the lock released: a packet delivered at once finds
    // its handler, and received can take the mutex.
    m_lib->RegisterRemoteMediaTransport(m_bridge, rtpSa);
    m_lib->RegisterRemoteMediaTransport(m_bridge, rtcpSa);
    return kOk;
}

// From here sends return kEInvalidOp and arriving packets are dropped. The remotes are copied out
// under the lock so that they can be unregistered without it; a repeated call returns early. The
// local ports remain, so attach may follow again.
void TunnelMediaTransport::detach() {
    sockaddr_storage rtp{}, rtcp{};
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (!m_attached) {
            return;
        }
        m_attached = false;
        m_onRtp = nullptr;
        m_onRtcp = nullptr;
        rtp = m_remoteRtp;
        rtcp = m_remoteRtcp;
    }
    if (m_lib.isUsable()) {
        m_lib->UnregisterRemoteMediaTransport(m_bridge, rtp);
        m_lib->UnregisterRemoteMediaTransport(m_bridge, rtcp);
    }
}

void TunnelMediaTransport::send(const sockaddr_storage& to, const void* data, size_t size) {
    // RTCP takes this call too; only the destination tells the two apart.
    m_lib->SendRtpPacket(m_bridge, to, static_cast<const uint8_t*>(data), size);
}

Status TunnelMediaTransport::sendRtp(const void* data, size_t size) {
    sockaddr_storage to{};
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (!m_attached) {
            return kEInvalidOp;
        }
        to = m_remoteRtp;
    }
    // A packet of 1472 bytes still goes out, one of 1473 is refused.
    if (size > kMaxRtpSize) {
        return kETooBig;
    }
    // Read once, as another thread may change it between the two tests. 0 turns the simulation off
    // and 100 drops every packet; a dropped packet still returns kOk, so the caller sees it as
    // sent.
    const unsigned loss = m_txLoss;
    if (loss != 0 && loss >= randomPercent()) {
        VceLog(5, "TunnelMedia", "TX RTP packet dropped because of pkt lost simulation");
        return kOk;
    }
    send(to, data, size);
    return kOk;
}

Status TunnelMediaTransport::sendRtcp2(const MediaAddress* addr, const void* data, size_t size) {
    sockaddr_storage to{};
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (!m_attached) {
            return kEInvalidOp;
        }
        to = m_remoteRtcp;
    }
    // A valid addr replaces the attached RTCP address for this packet alone; null or an invalid
    // one keeps the default, and one that is not IPv4 is an error. The transport must be attached
    // in either case.
    if (addr != nullptr && addr->valid() && !toSockaddr(*addr, &to)) {
        return kEInvalidArg;
    }
    send(to, data, size);
    return kOk;
}

Status TunnelMediaTransport::encodeSdp(const std::string& localProto, const std::string* remoteProto) {
    if ((m_mediaOptions & kMediaOptNoTransportChecking) != 0) {
        return kOk;
    }
    // Case does not matter, but the whole name must match: "rtp/avp" passes and "RTP/SAVP" is
    // refused. Without a remote protocol the local one alone decides.
    if (strcasecmp(localProto.c_str(), "RTP/AVP") != 0 ||
        (remoteProto != nullptr && strcasecmp(remoteProto->c_str(), "RTP/AVP") != 0)) {
        return kESdpTransportUnsupported;
    }
    return kOk;
}

Status TunnelMediaTransport::simulateLost(unsigned dir, unsigned percentage) {
    // Checked before either direction is stored. dir is a bit mask: both may be set at once, and a
    // direction left out keeps its earlier value.
    if (percentage > 100) {
        return kEInvalidArg;
    }
    if ((dir & kDirEncoding) != 0) {
        m_txLoss = percentage;
    }
    if ((dir & kDirDecoding) != 0) {
        m_rxLoss = percentage;
    }
    return kOk;
}

void TunnelMediaTransport::received(uint16_t port, const uint8_t* data, size_t size) {
    RxHandler h;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (!m_attached) {
            return;
        }
        // An unregistered port is -1 and cannot equal a uint16_t. A packet for neither port leaves
        // h empty and is dropped.
        if (port == m_rtpPort) {
            h = m_onRtp;
        } else if (port == m_rtcpPort) {
            h = m_onRtcp;
        }
    }
    // Called on a copy with the mutex free, so the handler may send or detach without deadlock.
    if (h) {
        h(data, size);
    }
}

}  // namespace VCE
