// In-process media transport: two ends joined back to back, packets delivered synchronously on the sender's
// thread. For tests and benchmarks of the media path without sockets.
#pragma once

#include <mutex>
#include <utility>

#include "stack/media/MediaTransport.h"

namespace qp::stack::media {

class MemoryMediaTransport : public MediaTransport {
public:
    static std::pair<std::shared_ptr<MemoryMediaTransport>, std::shared_ptr<MemoryMediaTransport>> pair();
    // One end whose packets come back to itself (a stream that hears its own RTP).
    static std::shared_ptr<MemoryMediaTransport> reflector();

    Status getInfo(MediaTransportInfo* info) const override;
    Status attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp, RxHandler onRtp,
                  RxHandler onRtcp) override;
    void detach() override;
    Status sendRtp(const void* data, size_t size) override;
    Status sendRtcp2(const MediaAddress* addr, const void* data, size_t size) override;
    Status encodeSdp(const std::string&, const std::string*) override { return kOk; }
    Status simulateLost(unsigned, unsigned) override { return kOk; }

    uint64_t rtpSent() const { return m_rtpSent; }

private:
    void deliver(bool rtp, const void* data, size_t size);

    std::weak_ptr<MemoryMediaTransport> m_peer;
    mutable std::mutex m_mutex;
    bool m_attached = false;
    RxHandler m_onRtp, m_onRtcp;
    uint64_t m_rtpSent = 0;
};

}  // namespace qp::stack::media
