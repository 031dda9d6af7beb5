// Installs the UDP receive check of UdpGuard.h on our SIP UDP sockets. libre gives no receive hook before
// its decoder, but a UDP socket takes receive helpers that run before it; libre hands the socket out only
// with a message it received there (`sip_msg::sock`), so each new UDP transport sends itself one probe
// request to be found. TCP and TLS connections are libre's own, with no such helper: there the requests
// the check answers or mends stay dropped.
#include "stack/LibreStackImpl.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "stack/LibreUtil.h"
#include "stack/UdpGuard.h"

namespace qp::stack {

namespace {

constexpr int kGuardLayer = -1000;  // before any other helper
const char* const kProbePrefix = "qp-udp-probe-";

void sendAnswer(struct udp_sock* us, const struct sa* dst, const std::string& text) {
    struct mbuf* mb = mbuf_alloc(text.size());
    if (!mb) {
        return;
    }
    (void)mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    mb->pos = 0;
    (void)udp_send(us, dst, mb);
    mem_deref(mb);
}

bool onDatagram(struct sa* src, struct mbuf* mb, void* arg) {
    auto* us = static_cast<struct udp_sock*>(arg);
    const std::string_view text(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    udpguard::Verdict v = udpguard::inspect(text, netAddrFromSa(*src));
    switch (v.action) {
        case udpguard::Action::Pass:
            return false;
        case udpguard::Action::Answer:
            StackLog::writef(2, kLibreSender, "%s", v.log.c_str());
            sendAnswer(us, src, v.text);
            return true;
        case udpguard::Action::Drop:
            StackLog::writef(2, kLibreSender, "%s", v.log.c_str());
            return true;
        case udpguard::Action::Mended:
            break;
    }
    const size_t start = mb->pos;
    mb->end = start;
    if (mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(v.text.data()), v.text.size()) != 0) {
        return true;  // nothing left to hand on
    }
    mb->pos = start;
    StackLog::writef(4, kLibreSender, "%s", v.log.c_str());
    return false;
}

}  // namespace

void LibreStack::Impl::guardUdp(const struct sip_msg* msg) {
    if (msg->tp != SIP_TRANSP_UDP || !msg->sock || udpGuarded.count(msg->sock)) {
        return;
    }
    auto* us = static_cast<struct udp_sock*>(msg->sock);
    struct udp_helper* uh = nullptr;
    // The socket owns the helper and frees it with itself.
    if (int err = udp_register_helper(&uh, us, kGuardLayer, nullptr, onDatagram, us)) {
        StackLog::error(2, kLibreSender, err, "UDP request check not installed");
        return;
    }
    udpGuarded.insert(msg->sock);
}

bool LibreStack::Impl::isUdpProbe(const struct sip_msg* msg) {
    const std::string id = plToString(msg->callid);
    auto it = udpProbes.find(id);
    if (it == udpProbes.end()) {
        return false;
    }
    udpProbes.erase(it);
    return true;
}

void LibreStack::Impl::probeUdp(const NetAddr& local, bool v6) {
    const std::string id = kProbePrefix + uniqueLowerString();
    struct sa dst {};
    if (sa_set_str(&dst, local.host.c_str(), local.port) != 0) {
        return;
    }
    const std::string host = v6 ? "[" + local.host + "]" : local.host;
    const std::string text =
        "OPTIONS sip:probe@" + host + ":" + std::to_string(local.port) + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
        host + ";branch=z9hG4bK-" + id + "\r\nFrom: <sip:probe@" + host + ">;tag=probe\r\nTo: <sip:probe@" +
        host + ">\r\nCall-ID: " + id + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 0\r\nContent-Length: 0\r\n\r\n";
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (sendto(fd, text.data(), text.size(), 0, &dst.u.sa, dst.len) == static_cast<ssize_t>(text.size())) {
        udpProbes.insert(id);
    }
    close(fd);
}

}  // namespace qp::stack
