/*
 * Carries RTP and RTCP between endpoints inside one process: a send runs the peer's matching
 * handler on the sending thread before it returns. Endpoints are linked by pair() or reflector(),
 * and packets reach a handler only while the receiving end is attached. Otherwise they are
 * dropped, and the sender still gets kOk.
 */
#include "stack/media/MemoryMediaTransport.h"

namespace qp::stack::media {

std::pair<std::shared_ptr<MemoryMediaTransport>, std::shared_ptr<MemoryMediaTransport>>
MemoryMediaTransport::pair() {
    auto a = std::make_shared<MemoryMediaTransport>();
    auto b = std::make_shared<MemoryMediaTransport>();
    // The links are weak (senders lock m_peer), so the caller must keep both ends alive.
    a->m_peer = b;
    b->m_peer = a;
    return {a, b};
}

std::shared_ptr<MemoryMediaTransport> MemoryMediaTransport::reflector() {
    auto t = std::make_shared<MemoryMediaTransport>();
    t->m_peer = t;
    return t;
}

Status MemoryMediaTransport::getInfo(MediaTransportInfo* info) const {
    if (info == nullptr) {
        return kEInvalidArg;
    }
    *info = MediaTransportInfo{};
    info->localRtp = MediaAddress{"127.0.0.1", 4000};
    info->localRtcp = MediaAddress{"127.0.0.1", 4001};
    return kOk;
}

Status MemoryMediaTransport::attach(const MediaAddress&, const MediaAddress*, RxHandler onRtp,
                                    RxHandler onRtcp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second attach is refused until detach, leaving the first handlers in place.
    if (m_attached) {
        return kEInvalidOp;
    }
    m_attached = true;
    m_onRtp = std::move(onRtp);
    m_onRtcp = std::move(onRtcp);
    return kOk;
}

void MemoryMediaTransport::detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attached = false;
    m_onRtp = nullptr;
    m_onRtcp = nullptr;
}

void MemoryMediaTransport::deliver(bool rtp, const void* data, size_t size) {
    RxHandler h;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_attached) {
            return;
        }
        // Copied so the handler runs with m_mutex free: on a reflector, a handler that sends
        // re-enters deliver on this same object.
        h = rtp ? m_onRtp : m_onRtcp;
    }
    if (h) {
        h(static_cast<const uint8_t*>(data), size);
    }
}

Status MemoryMediaTransport::sendRtp(const void* data, size_t size) {
    ++m_rtpSent;
    if (auto peer = m_peer.lock()) {
        peer->deliver(true, data, size);
    }
    return kOk;
}

Status MemoryMediaTransport::sendRtcp2(const MediaAddress*, const void* data, size_t size) {
    if (auto peer = m_peer.lock()) {
        peer->deliver(false, data, size);
    }
    return kOk;
}

}  // namespace qp::stack::media
