#include "stack/media/UdpMediaTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "stack/LibreIncludes.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"

namespace qp::stack::media {

namespace {

bool toSockaddr(const MediaAddress& a, sockaddr_storage* ss, socklen_t* len) {
    std::memset(ss, 0, sizeof(*ss));
    auto* v4 = reinterpret_cast<sockaddr_in*>(ss);
    if (inet_pton(AF_INET, a.ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(a.port);
        *len = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(ss);
    if (inet_pton(AF_INET6, a.ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(a.port);
        *len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

MediaAddress fromSa(const struct sa* sa) {
    char buf[64] = {0};
    sa_ntop(sa, buf, sizeof(buf));
    return MediaAddress{buf, sa_port(sa)};
}

// A clock that has not read its RTP for this long has stopped (a hung sound server, a stuck thread): the
// worker takes the socket back until it reads again. Ten packet times at 20 ms.
constexpr int64_t kClockStallMs = 200;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

unsigned randomPercent() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return unsigned(rng() % 100);
}

}  // namespace

bool isRtpProtocol(const std::string& proto) {
    return strcasecmp(proto.c_str(), "RTP/AVP") == 0 || strcasecmp(proto.c_str(), "RTP/SAVP") == 0;
}

struct UdpMediaTransport::Impl {
    struct udp_sock* rtp = nullptr;
    struct udp_sock* rtcp = nullptr;
    MediaAddress localRtp, localRtcp;
    int af = AF_INET;
    mutable std::mutex mutex;
    bool attached = false;
    MediaAddress remoteRtp, remoteRtcp;
    sockaddr_storage rtpDst{}, rtcpDst{};
    socklen_t rtpDstLen = 0, rtcpDstLen = 0;
    sockaddr_storage peerRtcpDst{};  // as negotiated, for the way back from a latched source
    socklen_t peerRtcpDstLen = 0;
    // Shared, so that a packet's delivery copies a pointer rather than the handler (an allocation a packet).
    std::shared_ptr<const RxHandler> onRtp, onRtcp;
    // Kept raw and put into words only when asked for: a packet's delivery need not print an address.
    struct sa srcRtp {};
    struct sa srcRtcp {};
    struct sa peerRtp {};     // negotiated RTP address
    struct sa latchedRtp {};  // the source taken for a peer behind NAT
    bool heardPeer = false;
    bool latched = false;
    bool dstUnspecified = false;
    uint64_t rtpForeign = 0, rtcpForeign = 0;
    std::atomic<unsigned> txLoss{0};
    std::atomic<unsigned> rxLoss{0};
    // Who reads RTP: wanted by pollRtp/releaseRtp, applied on the worker (sync). Guarded by pollMutex, which
    // a clock's read holds and close() takes, so the descriptor is never read after it is closed.
    std::mutex pollMutex;
    bool clockWanted = false;
    bool clockReads = false;
    bool clockStalled = false;  // the worker took the socket back from a clock that stopped reading
    int64_t lastPollMs = 0;     // when the clock last read (steady clock)
    // The watch on a clock that reads RTP: a timer the worker's loop listens to, due when the clock would
    // have stalled. The clock's reads move it on (one system call every half stall time, never a wake), so
    // the worker wakes only for a clock that stopped. Made and closed on the worker, under pollMutex.
    int stallTimer = -1;
    int64_t stallDueMs = 0;
    std::atomic<uint64_t> ageUs{0};  // of the RTP packet being delivered by drain()

    static void recvRtp(const struct sa* src, struct mbuf* mb, void* arg) {
        static_cast<Impl*>(arg)->deliver(true, src, mbuf_buf(mb), mbuf_get_left(mb));
    }
    static void recvRtcp(const struct sa* src, struct mbuf* mb, void* arg) {
        static_cast<Impl*>(arg)->deliver(false, src, mbuf_buf(mb), mbuf_get_left(mb));
    }
    // On the worker: the RTP socket is watched by the loop exactly when no clock wants it (or the one that
    // wants it stalled).
    void sync() {
        std::lock_guard<std::mutex> lock(pollMutex);
        if (rtp == nullptr || (clockWanted && !clockStalled) == clockReads) {
            return;
        }
        if (clockWanted) {
            udp_thread_detach(rtp);
            clockReads = true;
            lastPollMs = steadyMs();
            watchClockLocked();
        } else if (udp_thread_attach(rtp) == 0) {
            clockReads = false;
        } else {
            StackLog::writef(1, "udp_media", "cannot watch the RTP socket again");
        }
    }
    // On the worker, under pollMutex.
    void watchClockLocked() {
        if (stallTimer < 0) {
            stallTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            if (stallTimer >= 0 && fd_listen(stallTimer, FD_READ, onStallTimer, this) != 0) {
                ::close(stallTimer);
                stallTimer = -1;
            }
            if (stallTimer < 0) {
                StackLog::writef(1, "udp_media", "no timer to watch the media clock on port %u",
                                 unsigned(localRtp.port));
                return;
            }
        }
        armStallLocked(lastPollMs + kClockStallMs);
    }
    // Under pollMutex, with the timer made.
    void armStallLocked(int64_t dueMs) {
        itimerspec at{};
        at.it_value.tv_sec = time_t(dueMs / 1000);
        at.it_value.tv_nsec = long(dueMs % 1000) * 1000000;
        (void)timerfd_settime(stallTimer, TFD_TIMER_ABSTIME, &at, nullptr);
        stallDueMs = dueMs;
    }
    // On the worker: the clock has read nothing since the timer was armed.
    static void onStallTimer(int, void* arg) {
        Impl* d = static_cast<Impl*>(arg);
        uint64_t expired = 0;
        if (::read(d->stallTimer, &expired, sizeof(expired)) != ssize_t(sizeof(expired))) {
            return;  // moved on by a read of the clock since
        }
        d->checkClock(steadyMs());
    }
    void checkClock(int64_t nowMs) {
        std::lock_guard<std::mutex> lock(pollMutex);
        if (!clockReads || rtp == nullptr) {
            return;
        }
        if (nowMs - lastPollMs < kClockStallMs) {
            armStallLocked(lastPollMs + kClockStallMs);
            return;
        }
        if (udp_thread_attach(rtp) != 0) {
            StackLog::writef(1, "udp_media", "cannot watch the RTP socket again");
            armStallLocked(nowMs + kClockStallMs);
            return;
        }
        clockReads = false;
        clockStalled = true;
        StackLog::writef(2, "udp_media",
                         "the media clock has not read RTP on port %u for %lld ms: the worker reads it until "
                         "the clock runs again",
                         unsigned(localRtp.port), static_cast<long long>(nowMs - lastPollMs));
    }
    void close();
    void drain();
    void deliver(bool isRtp, const struct sa* src, const uint8_t* data, size_t size) {
        std::shared_ptr<const RxHandler> h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!attached || !fromPeer(isRtp, src)) {
                return;
            }
            (isRtp ? srcRtp : srcRtcp) = *src;
            h = isRtp ? onRtp : onRtcp;
        }
        const unsigned loss = rxLoss;
        if (loss != 0 && loss > randomPercent()) {
            return;
        }
        if (h && *h) {
            (*h)(data, size);
        }
    }
    // Under the mutex.
    bool fromPeer(bool isRtp, const struct sa* src) {
        if (!isRtp) {
            // RTCP by host: a peer may send it from a port other than the one it named.
            if (sa_cmp(src, &peerRtp, SA_ADDR) || (latched && sa_cmp(src, &latchedRtp, SA_ADDR))) {
                return true;
            }
            ++rtcpForeign;
            return false;
        }
        if (sa_cmp(src, &peerRtp, SA_ALL)) {
            if (latched) {
                // The peer's own address speaks after all: back to it.
                latched = false;
                setDestinations(peerRtp);
                rtcpDst = peerRtcpDst;
                rtcpDstLen = peerRtcpDstLen;
            }
            heardPeer = true;
            return true;
        }
        if (latched && sa_cmp(src, &latchedRtp, SA_ALL)) {
            return true;
        }
        if (!heardPeer && !latched) {
            latched = true;
            latchedRtp = *src;
            setDestinations(*src);
            const MediaAddress a = fromSa(src);
            StackLog::writef(3, "udp_media", "RTP latched to %s port %u", a.ip.c_str(), unsigned(a.port));
            return true;
        }
        ++rtpForeign;
        return false;
    }
    void setDestinations(const struct sa& to) {
        struct sa rtcpTo = to;
        sa_set_port(&rtcpTo, uint16_t(sa_port(&to) + 1));
        rtpDstLen = static_cast<socklen_t>(to.len);
        std::memcpy(&rtpDst, &to.u, to.len);
        rtcpDstLen = static_cast<socklen_t>(rtcpTo.len);
        std::memcpy(&rtcpDst, &rtcpTo.u, rtcpTo.len);
        dstUnspecified = sa_is_any(&to);
    }
};

void UdpMediaTransport::Impl::close() {
    std::lock_guard<std::mutex> lock(pollMutex);
    if (clockWanted && rtp != nullptr) {
        // The order that keeps a clock from reading a closed descriptor: a stream leaves the bridge (or
        // its clock stops) and gives its socket back before its transport closes.
        StackLog::writef(0, "udp_media", "RTP socket on port %u closed while a clock reads it",
                         unsigned(localRtp.port));
    }
    rtp = static_cast<struct udp_sock*>(mem_deref(rtp));
    rtcp = static_cast<struct udp_sock*>(mem_deref(rtcp));
    if (stallTimer >= 0) {
        fd_close(stallTimer);
        ::close(stallTimer);
        stallTimer = -1;
    }
}

void UdpMediaTransport::Impl::drain() {
    // One system call per read: a tick finds at most a few packets (more after a stall of the clock).
    constexpr unsigned kBatch = 8;
    constexpr size_t kMaxPacket = 2048;
    struct Batch {
        uint8_t data[kBatch][kMaxPacket];
        iovec iov[kBatch];
        sockaddr_storage from[kBatch];
        alignas(cmsghdr) uint8_t control[kBatch][CMSG_SPACE(sizeof(timespec))];
        mmsghdr msgs[kBatch];
    };
    thread_local std::unique_ptr<Batch> batch;  // only on threads that read: the clock's
    if (!batch) {
        batch = std::make_unique<Batch>();
    }
    Batch& b = *batch;
    std::lock_guard<std::mutex> lock(pollMutex);
    if (!clockReads || rtp == nullptr) {
        return;
    }
    const int fd = udp_sock_fd(rtp, af);
    for (;;) {
        for (unsigned i = 0; i < kBatch; ++i) {
            b.iov[i] = iovec{b.data[i], kMaxPacket};
            b.msgs[i] = mmsghdr{};
            b.msgs[i].msg_hdr.msg_name = &b.from[i];
            b.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
            b.msgs[i].msg_hdr.msg_iov = &b.iov[i];
            b.msgs[i].msg_hdr.msg_iovlen = 1;
            b.msgs[i].msg_hdr.msg_control = b.control[i];
            b.msgs[i].msg_hdr.msg_controllen = sizeof(b.control[i]);
        }
        const int n = ::recvmmsg(fd, b.msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            return;  // nothing more (EAGAIN), or an error the next read meets again
        }
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);  // the clock of the kernel's stamps
        for (int i = 0; i < n; ++i) {
            struct sa src;
            if ((b.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
                sa_set_sa(&src, reinterpret_cast<const sockaddr*>(&b.from[i])) != 0) {
                continue;
            }
            int64_t age = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&b.msgs[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&b.msgs[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec at;
                    std::memcpy(&at, CMSG_DATA(c), sizeof(at));
                    age = (int64_t(now.tv_sec) - at.tv_sec) * 1000000 + (now.tv_nsec - at.tv_nsec) / 1000;
                }
            }
            ageUs = uint64_t(std::clamp<int64_t>(age, 0, 10000000));
            deliver(true, &src, b.data[i], b.msgs[i].msg_len);
            ageUs = 0;
        }
        if (unsigned(n) < kBatch) {
            return;
        }
    }
}

UdpMediaTransport::UdpMediaTransport(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

UdpMediaTransport::~UdpMediaTransport() {
    Impl* d = d_.get();
    // libre objects are freed on the loop; when that is impossible (worker stopped, or the caller holds the
    // stack lock, which keeps the loop out) they are freed here.
    if (!Worker::instance().isRunning() || !Worker::instance().postAndWait([d] { d->close(); })) {
        d->close();
    }
}

Status UdpMediaTransport::create(const std::string& ip, uint16_t startPort,
                                 std::shared_ptr<UdpMediaTransport>* out) {
    if (out == nullptr) {
        return kEInvalidArg;
    }
    auto d = std::make_unique<Impl>();
    struct sa base;
    if (sa_set_str(&base, ip.c_str(), 0) != 0) {
        return kEInvalidArg;
    }
    d->af = sa_af(&base);
    Impl* raw = d.get();
    Status result = kEBusy;
    const bool ran = Worker::instance().postAndWait([&] {
        for (unsigned attempt = 0; attempt < 50; ++attempt) {
            uint16_t port = startPort == 0 ? 0 : uint16_t(startPort + 2 * attempt);
            if (startPort != 0 && (port & 1) != 0) {
                ++port;
            }
            struct sa local = base;
            sa_set_port(&local, port);
            struct udp_sock* rtp = nullptr;
            if (udp_listen(&rtp, &local, Impl::recvRtp, raw) != 0) {
                continue;
            }
            struct sa bound;
            udp_local_get(rtp, &bound);
            if ((sa_port(&bound) & 1) != 0) {
                mem_deref(rtp);
                continue;
            }
            struct sa rtcpAddr = bound;
            sa_set_port(&rtcpAddr, uint16_t(sa_port(&bound) + 1));
            struct udp_sock* rtcp = nullptr;
            if (udp_listen(&rtcp, &rtcpAddr, Impl::recvRtcp, raw) != 0) {
                mem_deref(rtp);
                continue;
            }
            // Arrival stamps for the packets a clock reads late (ignored by the worker's reads).
            const int on = 1;
            ::setsockopt(udp_sock_fd(rtp, raw->af), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
            raw->rtp = rtp;
            raw->rtcp = rtcp;
            raw->localRtp = fromSa(&bound);
            raw->localRtcp = fromSa(&rtcpAddr);
            result = kOk;
            return;
        }
    });
    if (!ran) {
        return kEInvalidOp;
    }
    if (result != kOk) {
        StackLog::writef(1, "udp_media", "cannot bind an RTP/RTCP port pair on %s (start %u)", ip.c_str(),
                         unsigned(startPort));
        return result;
    }
    *out = std::make_shared<UdpMediaTransport>(std::move(d));
    return kOk;
}

Status UdpMediaTransport::getInfo(MediaTransportInfo* info) const {
    if (info == nullptr) {
        return kEInvalidArg;
    }
    std::lock_guard<std::mutex> lock(d_->mutex);
    info->localRtp = d_->localRtp;
    info->localRtcp = d_->localRtcp;
    info->rtpSock = udp_sock_fd(d_->rtp, d_->af);
    info->rtcpSock = udp_sock_fd(d_->rtcp, d_->af);
    info->srcRtp = sa_isset(&d_->srcRtp, SA_ADDR) ? fromSa(&d_->srcRtp) : MediaAddress{};
    info->srcRtcp = sa_isset(&d_->srcRtcp, SA_ADDR) ? fromSa(&d_->srcRtcp) : MediaAddress{};
    info->rtpForeign = d_->rtpForeign;
    info->rtcpForeign = d_->rtcpForeign;
    return kOk;
}

Status UdpMediaTransport::attach(const MediaAddress& remoteRtp, const MediaAddress* remoteRtcp,
                                 RxHandler onRtp, RxHandler onRtcp) {
    MediaAddress rtcp = (remoteRtcp != nullptr && !remoteRtcp->ip.empty())
                            ? *remoteRtcp
                            : MediaAddress{remoteRtp.ip, uint16_t(remoteRtp.port + 1)};
    if (rtcp.port == 0) {
        rtcp.port = uint16_t(remoteRtp.port + 1);
    }
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (d_->attached) {
        return kEInvalidOp;
    }
    if (!remoteRtp.valid() || !toSockaddr(remoteRtp, &d_->rtpDst, &d_->rtpDstLen) ||
        !toSockaddr(rtcp, &d_->rtcpDst, &d_->rtcpDstLen) ||
        sa_set_str(&d_->peerRtp, remoteRtp.ip.c_str(), remoteRtp.port) != 0) {
        return kEInvalidArg;
    }
    d_->peerRtcpDst = d_->rtcpDst;
    d_->peerRtcpDstLen = d_->rtcpDstLen;
    d_->dstUnspecified = sa_is_any(&d_->peerRtp);
    d_->heardPeer = false;
    d_->latched = false;
    d_->remoteRtp = remoteRtp;
    d_->remoteRtcp = rtcp;
    d_->onRtp = std::make_shared<const RxHandler>(std::move(onRtp));
    d_->onRtcp = std::make_shared<const RxHandler>(std::move(onRtcp));
    sa_init(&d_->srcRtp, AF_UNSPEC);
    sa_init(&d_->srcRtcp, AF_UNSPEC);
    d_->attached = true;
    return kOk;
}

void UdpMediaTransport::detach() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->attached = false;
    d_->onRtp.reset();
    d_->onRtcp.reset();
}

Status UdpMediaTransport::sendRtp(const void* data, size_t size) {
    sockaddr_storage dst;
    socklen_t len;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        if (!d_->attached) {
            return kEInvalidOp;
        }
        if (d_->dstUnspecified) {
            return kOk;  // the peer asked for nothing (old-style hold)
        }
        dst = d_->rtpDst;
        len = d_->rtpDstLen;
    }
    const unsigned loss = d_->txLoss;
    if (loss != 0 && loss > randomPercent()) {
        return kOk;  // dropped on purpose, reported as sent
    }
    if (::sendto(udp_sock_fd(d_->rtp, d_->af), data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dst),
                 len) < 0) {
        return kEInvalidOp;
    }
    return kOk;
}

Status UdpMediaTransport::sendRtcp2(const MediaAddress* addr, const void* data, size_t size) {
    sockaddr_storage dst;
    socklen_t len;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        if (!d_->attached) {
            return kEInvalidOp;
        }
        if (addr == nullptr && d_->dstUnspecified) {
            return kOk;
        }
        dst = d_->rtcpDst;
        len = d_->rtcpDstLen;
    }
    if (addr != nullptr && !toSockaddr(*addr, &dst, &len)) {
        return kEInvalidArg;
    }
    if (::sendto(udp_sock_fd(d_->rtcp, d_->af), data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dst),
                 len) < 0) {
        return kEInvalidOp;
    }
    return kOk;
}

Status UdpMediaTransport::encodeSdp(const std::string& localProto, const std::string* remoteProto) {
    if ((m_mediaOptions & kMediaOptNoTransportChecking) != 0) {
        return kOk;
    }
    if (!isRtpProtocol(localProto) || (remoteProto != nullptr && !isRtpProtocol(*remoteProto))) {
        return kESdpTransportUnsupported;
    }
    return kOk;
}

Status UdpMediaTransport::setQosType(unsigned type) {
    if (type != 0 && type != 3) {
        return kEInvalidArg;
    }
    const int tos = type == 3 ? 0xb8 : 0;  // DSCP 46 (expedited forwarding) in the upper six bits
    const int prio = type == 3 ? 6 : 0;
    for (struct udp_sock* us : {d_->rtp, d_->rtcp}) {
        const int fd = udp_sock_fd(us, d_->af);
        if (fd < 0) {
            return kEInvalidOp;
        }
        const int rc = d_->af == AF_INET6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof(tos))
                                          : ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
        if (rc != 0 || ::setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &prio, sizeof(prio)) != 0) {
            StackLog::writef(2, "udp_media", "cannot set QoS on the media socket: %s", std::strerror(errno));
            return kEInvalidOp;
        }
    }
    return kOk;
}

void UdpMediaTransport::pollRtp() {
    {
        std::lock_guard<std::mutex> lock(d_->pollMutex);
        d_->lastPollMs = steadyMs();
        if (d_->clockReads && d_->stallTimer >= 0 && d_->lastPollMs + kClockStallMs / 2 >= d_->stallDueMs) {
            d_->armStallLocked(d_->lastPollMs + kClockStallMs);
        }
        if (d_->clockStalled) {
            // The clock runs again: it takes the socket back as at its first read.
            d_->clockStalled = false;
            StackLog::writef(3, "udp_media", "the media clock reads RTP on port %u again",
                             unsigned(d_->localRtp.port));
            std::weak_ptr<UdpMediaTransport> weak = weak_from_this();
            Worker::instance().post([weak] {
                if (auto self = weak.lock()) {
                    self->d_->sync();
                }
            });
            return;
        }
        if (!d_->clockWanted) {
            // The worker reads on until the hand-over runs; what it leaves is read at the next poll.
            d_->clockWanted = true;
            std::weak_ptr<UdpMediaTransport> weak = weak_from_this();
            Worker::instance().post([weak] {
                if (auto self = weak.lock()) {
                    self->d_->sync();
                }
            });
            return;
        }
    }
    d_->drain();
}

uint64_t UdpMediaTransport::rtpAgeUs() const {
    return d_->ageUs;
}

void UdpMediaTransport::releaseRtp() {
    std::lock_guard<std::mutex> lock(d_->pollMutex);
    if (!d_->clockWanted) {
        return;
    }
    d_->clockWanted = false;
    d_->clockStalled = false;
    std::weak_ptr<UdpMediaTransport> weak = weak_from_this();
    Worker::instance().post([weak] {
        if (auto self = weak.lock()) {
            self->d_->sync();
        }
    });
}

Status UdpMediaTransport::simulateLost(unsigned dir, unsigned percentage) {
    if (percentage > 100) {
        return kEInvalidArg;
    }
    if ((dir & kDirEncoding) != 0) {
        d_->txLoss = percentage;
    }
    if ((dir & kDirDecoding) != 0) {
        d_->rxLoss = percentage;
    }
    return kOk;
}

}  // namespace qp::stack::media
