// Media transport: what carries a stream's RTP and RTCP (a UDP socket pair, SRTP over another transport, or
// the tunnel). Receive handlers run on the stack's worker thread, except RTP that a clock reads for itself
// (pollRtp: then on that clock's thread); sends may come from the thread that drives the media (the sound
// device or the bridge clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stack/media/MediaStatus.h"

namespace qp::stack::media {

struct MediaAddress {
    std::string ip;  // numeric IPv4 or IPv6
    uint16_t port = 0;
    bool valid() const { return !ip.empty() && port != 0; }
    bool operator==(const MediaAddress&) const = default;
};

struct MediaTransportInfo {
    MediaAddress localRtp;
    MediaAddress localRtcp;
    int rtpSock = -1;
    int rtcpSock = -1;
    MediaAddress srcRtp;  // where the last RTP came from
    MediaAddress srcRtcp;
    uint64_t rtpForeign = 0;   // RTP packets dropped for coming from another source than the peer's
    uint64_t rtcpForeign = 0;  // the same for RTCP
};

// Options given to mediaCreate.
inline constexpr unsigned kMediaOptNoTransportChecking = 1;

// Directions for simulateLost.
inline constexpr unsigned kDirEncoding = 1;
inline constexpr unsigned kDirDecoding = 2;

class MediaTransport {
public:
    using RxHandler = std::function<void(const uint8_t* data, size_t size)>;

    virtual ~MediaTransport() = default;

    virtual const char* typeName() const { return "udp"; }
    virtual Status getInfo(MediaTransportInfo* info) const = 0;
    // remoteRtcp may be null or without address: then remote RTP port + 1.
    virtual Status attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp, RxHandler onRtp,
                          RxHandler onRtcp) = 0;
    virtual void detach() = 0;
    virtual Status sendRtp(const void* data, size_t size) = 0;
    virtual Status sendRtcp(const void* data, size_t size) { return sendRtcp2(nullptr, data, size); }
    virtual Status sendRtcp2(const MediaAddress* addr, const void* data, size_t size) = 0;
    virtual Status mediaCreate(unsigned options) {
        m_mediaOptions = options;
        return kOk;
    }
    // Checks (and may refuse) the SDP transport protocols of the local and, when known, remote media line.
    // kESdpTransportUnsupported tells the caller to deactivate the local line.
    virtual Status encodeSdp(const std::string& localProto, const std::string* remoteProto) = 0;
    virtual Status mediaStart() { return kOk; }
    virtual Status mediaStop() { return kOk; }
    // percentage 0..100 of packets to drop in the given directions.
    virtual Status simulateLost(unsigned dir, unsigned percentage) = 0;

    // RTP read by the media clock just before it plays, so no other thread wakes per packet. The first call
    // asks the worker to stop watching the RTP socket; once it has, each call reads whatever has arrived and
    // runs the RTP handler on the calling thread before returning. releaseRtp gives the socket back to the
    // worker (the clock stopped, or no longer plays this stream). RTCP stays on the worker. Both may be
    // called from any thread; transports that deliver on their own (memory, tunnel) ignore them.
    virtual void pollRtp() {}
    virtual void releaseRtp() {}
    // Inside the RTP handler: how long the packet being handed up waited before it was read (a clock reads
    // once per packet time), so arrival statistics use when it came, not when it was read. 0 otherwise.
    virtual uint64_t rtpAgeUs() const { return 0; }

protected:
    unsigned m_mediaOptions = 0;
};

// A call's media transport can be replaced (for the tunnel). The hook gets the call id, the media index, the
// transport the stack made, and flags; it returns the transport to use (the base one or a new one).
using CreateMediaTransportHook = std::function<std::shared_ptr<MediaTransport>(
    int callId, unsigned mediaIndex, std::shared_ptr<MediaTransport> base, unsigned flags)>;

}  // namespace qp::stack::media
