// A call's RTP and RTCP through a tunnel bridge: sends go out with the library's SendRtpPacket, packets
// arrive from the library's media hub for the two local ports this transport registers. Reports itself
// as UDP and accepts only plain RTP/AVP (the tunnel server relays RTP, not SRTP).
//
// Threads: made, attached, detached and destroyed on the stack's worker, where the library runs inline
// and delivers received packets. Sends may come from the media thread and go straight to SendRtpPacket,
// which the library makes safe from any thread (it sends at once when free, else hands the packet to
// the worker). Owned by the call through shared_ptr.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/socket.h>

#include "base/MTObjects.h"
#include "stack/media/MediaTransport.h"

namespace tunnel {
class ITunnelLibrary;
}

namespace VCE {

class TunnelMediaTransport : public qp::stack::media::MediaTransport,
                             public std::enable_shared_from_this<TunnelMediaTransport> {
public:
    static constexpr size_t kMaxRtpSize = 1472;
    // Runs a closure on the thread the library runs on (by default the stack's worker).
    using Poster = std::function<void(std::function<void()>)>;

    // Registers the RTP and RTCP local ports with the bridge's media hub. localIp is the host address the
    // SDP offers. Null when the library refused a port.
    static std::shared_ptr<TunnelMediaTransport> create(MTObjects::THolder<tunnel::ITunnelLibrary> lib,
                                                        int32_t bridgeId, const std::string& localIp,
                                                        Poster post = {});
    ~TunnelMediaTransport() override;

    qp::stack::media::Status getInfo(qp::stack::media::MediaTransportInfo* info) const override;
    qp::stack::media::Status attach(const qp::stack::media::MediaAddress& remoteRtp,
                                    const qp::stack::media::MediaAddress* remoteRtcp, RxHandler onRtp,
                                    RxHandler onRtcp) override;
    void detach() override;
    qp::stack::media::Status sendRtp(const void* data, size_t size) override;
    qp::stack::media::Status sendRtcp2(const qp::stack::media::MediaAddress* addr, const void* data,
                                       size_t size) override;
    qp::stack::media::Status encodeSdp(const std::string& localProto,
                                       const std::string* remoteProto) override;
    qp::stack::media::Status simulateLost(unsigned dir, unsigned percentage) override;

    int32_t bridgeId() const { return m_bridge; }

private:
    class Receiver;
    TunnelMediaTransport(MTObjects::THolder<tunnel::ITunnelLibrary> lib, int32_t bridgeId, Poster post);
    void received(uint16_t port, const uint8_t* data, size_t size);
    void send(const sockaddr_storage& to, const void* data, size_t size);

    MTObjects::THolder<tunnel::ITunnelLibrary> m_lib;
    const int32_t m_bridge;
    Poster m_post;
    MTObjects::THolder<Receiver> m_receiver;
    int m_rtpPort = -1;
    int m_rtcpPort = -1;
    std::string m_localIp;

    // Read by the media thread's sends, written on the worker.
    mutable std::mutex m_mutex;
    bool m_attached = false;
    sockaddr_storage m_remoteRtp{};
    sockaddr_storage m_remoteRtcp{};
    qp::stack::media::MediaAddress m_remoteRtpAddr;
    qp::stack::media::MediaAddress m_remoteRtcpAddr;
    RxHandler m_onRtp;
    RxHandler m_onRtcp;
    std::atomic<unsigned> m_txLoss{0};
    std::atomic<unsigned> m_rxLoss{0};  // stored only: received packets are not dropped
};

// The engine's tunnel media hook: for a call whose account uses the tunnel transport slot
// accountTransport, a transport over that slot's bridge; null (keep base) otherwise.
std::shared_ptr<qp::stack::media::MediaTransport> CreateTunnelMediaTransport(
    int accountTransport, int callId, unsigned mediaIndex,
    const std::shared_ptr<qp::stack::media::MediaTransport>& base);

}  // namespace VCE
