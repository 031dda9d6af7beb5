// RTP/RTCP over a UDP socket pair (RTP on an even port, RTCP on the next) on the stack's worker loop.
// Only the peer's packets are taken: RTP from the negotiated address or, until that address has been heard
// from, from the first other source (a peer behind NAT), which then also becomes where we send; packets
// from anywhere else are dropped and counted apart. Nothing is sent to an unspecified address (0.0.0.0, ::),
// an old-style hold.
//
// Threads: the sockets are made, watched and closed on the worker. RTCP is always read there. RTP is read
// there too until a clock calls pollRtp: the worker then stops watching the RTP socket (a hand-over posted to
// it) and every later pollRtp reads the socket dry (recvmmsg, usually one call) on the caller's thread,
// latching and counting as the worker would; the kernel's arrival stamps give each packet's age. releaseRtp
// posts the hand-back. A transport closes only after its clock let go of it (its stream left the bridge, or
// the clock stopped, and releaseRtp ran): closing checks that order and logs a breach as an error. A read
// also holds a lock that closing takes, so even then no closed (or reused) descriptor is read. Sends come
// from the clock's thread. A clock that stops reading (no read for 200 ms: a hung sound server, a stuck
// thread) loses the socket to the worker, with a log line, so RTP does not wait in the socket until the
// kernel drops it; its next read takes the socket back.
#pragma once

#include <atomic>
#include <mutex>

#include "stack/media/MediaTransport.h"

namespace qp::stack::media {

class UdpMediaTransport : public MediaTransport, public std::enable_shared_from_this<UdpMediaTransport> {
public:
    // Binds ip (numeric); startPort 0 picks any free even port, else the first free pair from startPort.
    // Needs the worker running.
    static Status create(const std::string& ip, uint16_t startPort, std::shared_ptr<UdpMediaTransport>* out);
    ~UdpMediaTransport() override;

    Status getInfo(MediaTransportInfo* info) const override;
    Status attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp, RxHandler onRtp,
                  RxHandler onRtcp) override;
    void detach() override;
    Status sendRtp(const void* data, size_t size) override;
    Status sendRtcp2(const MediaAddress* addr, const void* data, size_t size) override;
    Status encodeSdp(const std::string& localProto, const std::string* remoteProto) override;
    Status simulateLost(unsigned dir, unsigned percentage) override;
    void pollRtp() override;
    void releaseRtp() override;
    uint64_t rtpAgeUs() const override;

    // QoS marking of both sockets: type 3 ("voice") sets DSCP EF and socket priority 6; 0 clears both.
    Status setQosType(unsigned type);

    struct Impl;
    explicit UdpMediaTransport(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> d_;
};

bool isRtpProtocol(const std::string& proto);  // RTP/AVP or RTP/SAVP, any case

}  // namespace qp::stack::media
