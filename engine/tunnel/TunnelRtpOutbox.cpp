#include "engine/tunnel/TunnelRtpOutbox.h"

#include "stack/Worker.h"

namespace VCE {

// Travels with a posted batch; when the closure goes without having run, the outbox forgets what
// waits, so that the next packet posts again instead of waiting for a batch that never comes.
struct TunnelRtpOutbox::Ticket {
    std::weak_ptr<TunnelRtpOutbox> outbox;
    bool ran = false;
    ~Ticket() {
        if (!ran) {
            if (auto o = outbox.lock()) {
                o->abandon();
            }
        }
    }
};

TunnelRtpOutbox::TunnelRtpOutbox(Poster post) : m_post(std::move(post)) {}

std::shared_ptr<TunnelRtpOutbox> TunnelRtpOutbox::forWorker() {
    // Never destroyed: transports may send until the process ends.
    static auto* const gather = new qp::stack::WorkerTimer;
    static const std::shared_ptr<TunnelRtpOutbox> outbox = std::make_shared<TunnelRtpOutbox>(
        [](std::function<void()> drain) { return gather->start(kGatherMs, std::move(drain)); });
    return outbox;
}

bool TunnelRtpOutbox::push(std::weak_ptr<Sender> from, const sockaddr_storage& to, const void* data,
                           size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_queue.size() >= kMaxQueued) {
            return false;
        }
        Packet& p = m_queue.emplace_back();
        p.from = std::move(from);
        p.to = to;
        if (!m_spare.empty()) {
            p.bytes = std::move(m_spare.back());
            m_spare.pop_back();
        }
        p.bytes.assign(bytes, bytes + size);
        if (m_posted) {
            return true;
        }
        m_posted = true;
    }
    auto ticket = std::make_shared<Ticket>();
    ticket->outbox = weak_from_this();
    if (m_post([self = shared_from_this(), ticket] {
            ticket->ran = true;
            self->drain();
        })) {
        return true;
    }
    abandon();
    return false;
}

void TunnelRtpOutbox::abandon() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_queue.clear();
    m_posted = false;
}

void TunnelRtpOutbox::drain() {
    std::vector<Packet> batch;
    uint64_t delivered = 0;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        batch.swap(m_queue);
        m_queue.swap(m_emptyQueue);
        m_posted = false;
    }
    for (Packet& p : batch) {
        if (std::shared_ptr<Sender> sender = p.from.lock()) {
            ++delivered;
            sender->sendQueued(p.to, p.bytes.data(), p.bytes.size());
        }
        p.from.reset();
    }
    std::lock_guard<std::mutex> l(m_mutex);
    m_counts.packets += delivered;
    m_counts.batches += delivered != 0 ? 1 : 0;
    for (Packet& p : batch) {
        if (m_spare.size() >= kMaxSpare) {
            break;
        }
        m_spare.push_back(std::move(p.bytes));
    }
    batch.clear();
    if (m_emptyQueue.capacity() < batch.capacity()) {
        m_emptyQueue.swap(batch);
    }
}

size_t TunnelRtpOutbox::queued() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_queue.size();
}

TunnelRtpOutbox::Counts TunnelRtpOutbox::counts() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_counts;
}

size_t TunnelRtpOutbox::spareBuffers() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_spare.size();
}

}  // namespace VCE
