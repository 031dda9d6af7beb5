// RTP and RTCP on their way from the media thread to the tunnel library's thread. The library is not
// thread-safe, so every packet changes threads; doing that one packet at a time cost a copy into a new
// buffer and a wake-up of the library's thread per packet. Here packets wait in one queue under a mutex,
// in buffers that are kept and reused, and the library's thread is woken once per batch: one post while
// the queue is not empty, whatever number of calls feed it.
//
// Threads: push from any thread; each batch is delivered on the thread the poster runs closures on. A
// packet whose sender is gone by then is dropped. Shared through shared_ptr; a posted batch holds it.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace VCE {

class TunnelRtpOutbox : public std::enable_shared_from_this<TunnelRtpOutbox> {
public:
    // Where a queued packet is finally handed over, on the library's thread.
    class Sender {
    public:
        virtual ~Sender() = default;
        virtual void sendQueued(const sockaddr_storage& to, const uint8_t* data, size_t size) = 0;
    };
    // Runs a closure on the library's thread; false when it was dropped (nothing runs the closures now).
    using Poster = std::function<bool(std::function<void()>)>;

    // Packets beyond this many waiting are dropped: the library's thread is stuck, and media that late
    // is of no use.
    static constexpr size_t kMaxQueued = 1024;
    // Buffers kept for reuse between batches.
    static constexpr size_t kMaxSpare = 256;
    // The worker's outbox gathers this long after the first packet: the bridge sends every call's
    // packet of one tick within a fraction of it, and they then share one hand-over.
    static constexpr uint64_t kGatherMs = 1;

    explicit TunnelRtpOutbox(Poster post);
    // The outbox of the transports whose library runs on the stack's worker.
    static std::shared_ptr<TunnelRtpOutbox> forWorker();

    // Copies the packet into the queue. False when it was dropped (queue full, or the post failed).
    bool push(std::weak_ptr<Sender> from, const sockaddr_storage& to, const void* data, size_t size);

    size_t queued() const;
    size_t spareBuffers() const;
    // Packets handed over and the batches they went in, since the start.
    struct Counts {
        uint64_t packets = 0;
        uint64_t batches = 0;
    };
    Counts counts() const;

private:
    struct Ticket;
    struct Packet {
        std::weak_ptr<Sender> from;
        sockaddr_storage to;
        std::vector<uint8_t> bytes;
    };
    void drain();
    // A posted batch that will never run (the worker stopped first): what waits is dropped.
    void abandon();

    const Poster m_post;
    mutable std::mutex m_mutex;
    std::vector<Packet> m_queue;
    std::vector<Packet> m_emptyQueue;  // a drained batch's storage, handed back to the queue
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_posted = false;
    Counts m_counts;
};

}  // namespace VCE
