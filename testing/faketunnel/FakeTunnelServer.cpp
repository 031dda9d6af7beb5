/*
 * Runs a one-client tunnel server on a background thread that polls a wake pipe, the shared
 * TCP/UDP port, the client connection and optional relay sockets. TCP bytes and UDP datagrams are
 * brought into one frame layout and pass through handlePayload(), which picks the action by the
 * payload's tag; whatever goes back to the client leaves through sendFrameLocked(). m_mutex guards
 * the state shared by that thread and the public calls, and the methods ending in Locked,
 * handlePayload() and handleRtp() expect it to be held. It is recursive, so a SIP handler called
 * under the lock can call back into the server. start() opens the sockets before the thread runs,
 * and stop() joins the thread before it closes them.
 */
#include "testing/faketunnel/FakeTunnelServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tunnel/PasswordScrambler.h"
#include "tunnel/RTPData2.h"
#include "tunnel/StdThread.h"

namespace faketunnel {

using namespace tunnel;

namespace {

// Where a header's value starts (after "Name:" and blanks) and ends, or npos.
size_t findHeader(const std::string& m, const char* name, size_t& end) {
    // Without a blank line this is npos, and every line of the message is searched as a header.
    const size_t headEnd = m.find("\r\n\r\n");
    const size_t n = std::strlen(name);
    // Begins at the first line break, so the request or status line is never taken for a header.
    for (size_t line = m.find("\r\n"); line != std::string::npos && line < headEnd;
         line = m.find("\r\n", line + 2)) {
        const size_t start = line + 2;
        // The name matches in any letter case and must be followed directly by ':', so looking for
        // "l" does not hit a longer name that starts with l.
        if (m.size() > start + n && strncasecmp(m.c_str() + start, name, n) == 0 && m[start + n] == ':') {
            size_t value = start + n + 1;
            while (value < m.size() && m[value] == ' ')
                ++value;
            // Becomes npos when the value runs to the end of the text without a line break.
            end = m.find("\r\n", value);
            return value;
        }
    }
    return std::string::npos;
}

// Returns an empty string both for a missing header and for one without a value. If end is npos,
// end - at is merely too large and substr() stops at the end of the text.
std::string headerValue(const std::string& m, const char* name) {
    size_t end = 0;
    const size_t at = findHeader(m, name, end);
    return at == std::string::npos ? std::string() : m.substr(at, end - at);
}

// The numeric IPv4 host and port of a request's Request-URI.
bool requestTarget(const std::string& m, sockaddr_in& to) {
    const size_t sp = m.find(' ');
    const size_t uriEnd = m.find(' ', sp + 1);
    if (sp == std::string::npos || uriEnd == std::string::npos || m.compare(0, 8, "SIP/2.0 ") == 0)
        return false;
    std::string uri = m.substr(sp + 1, uriEnd - sp - 1);
    const size_t at = uri.find('@');
    // Without a user part the host starts after the scheme's colon.
    uri = uri.substr(at == std::string::npos ? uri.find(':') + 1 : at + 1);
    uri = uri.substr(0, uri.find_first_of(";>?"));
    const size_t colon = uri.find(':');
    const std::string host = uri.substr(0, colon);
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    // A URI without a port gets 5060, the SIP default.
    to.sin_port = htons(colon == std::string::npos ? 5060 : uint16_t(std::atoi(uri.c_str() + colon + 1)));
    // inet_pton() takes numeric addresses only: a host name makes this false, and relaySipLocked()
    // then keeps its default target.
    return ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1;
}

// Points the audio line of a message's SDP at 127.0.0.1:port(old port); fixes Content-Length.
void rewriteSdp(std::string& m, const std::function<uint16_t(uint16_t)>& port) {
    // All edits up to the length header lie behind this offset, so it stays valid while the body
    // grows or shrinks.
    const size_t body = m.find("\r\n\r\n");
    const size_t audio = m.find("\nm=audio ", body);
    if (body == std::string::npos || audio == std::string::npos)
        return;
    const size_t digits = audio + 9;
    const size_t digitsEnd = m.find(' ', digits);
    // Only the first audio line is handled. A result of 0 means that no port could be provided,
    // and the message is then left wholly unchanged.
    const uint16_t to = port(uint16_t(std::atoi(m.c_str() + digits)));
    if (to == 0)
        return;
    m.replace(digits, digitsEnd - digits, std::to_string(to));
    // Session-level and media-level connection lines are both replaced, as either may supply the
    // address for the audio.
    for (size_t c = m.find("\nc=IN IP4 ", body); c != std::string::npos; c = m.find("\nc=IN IP4 ", c + 1)) {
        const size_t addr = c + 10;
        m.replace(addr, m.find("\r\n", addr) - addr, "127.0.0.1");
    }
    // Measured after the edits: turning port 4000 into 51234 alone adds one byte. The 4 is the
    // blank line's "\r\n\r\n". The header has to be changed last, since it sits before the body
    // and would shift it.
    const size_t bodySize = m.size() - body - 4;
    size_t end = 0;
    size_t at = findHeader(m, "Content-Length", end);
    // "l" is the compact form of Content-Length in SIP.
    if (at == std::string::npos)
        at = findHeader(m, "l", end);
    if (at != std::string::npos)
        m.replace(at, end - at, std::to_string(bodySize));
}

}  // namespace

FakeTunnelServer::FakeTunnelServer(Options options) : m_options(std::move(options)) {}

FakeTunnelServer::~FakeTunnelServer() {
    stop();
}

// Hash of the configured password, which handlePayload() compares with the hash decoded from the
// client's login proof.
uint32_t FakeTunnelServer::expectedHash() const {
    return resipData(m_options.password.c_str()).hash();
}

// Returns false if the port pair cannot be bound. A fixed port gets one attempt; with port 0 each
// attempt asks for a new ephemeral TCP port, because addr itself keeps port 0.
bool FakeTunnelServer::start() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_options.port);
    // TCP and UDP must share one port; an ephemeral TCP port may be taken for UDP, so try a few.
    for (int attempt = 0; attempt < 20; ++attempt) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 4) != 0) {
            ::close(m_listen);
            // m_listen doubles as the success flag: still -1 after the loop means that no attempt
            // worked.
            m_listen = -1;
            return false;
        }
        // Holds the port the kernel really gave the TCP socket; the UDP socket is then bound to
        // exactly that one.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &len);
        m_udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (::bind(m_udp, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0) {
            m_port = ntohs(bound.sin_port);
            break;
        }
        ::close(m_udp);
        ::close(m_listen);
        m_udp = m_listen = -1;
        if (m_options.port != 0)
            return false;
    }
    if (m_listen < 0)
        return false;
    // The relay socket exists only with a SIP peer. handlePayload() takes m_relay >= 0 as the sign
    // that SIP is to be forwarded.
    if (m_options.sipPeer.sin_port != 0) {
        m_relay = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof local;
        if (::bind(m_relay, reinterpret_cast<sockaddr*>(&local), len) == 0 &&
            ::getsockname(m_relay, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            m_relayPort = ntohs(local.sin_port);
    }
    ::pipe(m_wake);
    // Started last, so that loop() finds the sockets and the wake pipe already in place.
    m_thread = std::thread([this] { loop(); });
    return true;
}

// Does nothing if the thread was not started or has already been joined. Must not be called on the
// server's own thread, for example from the SIP handler, as a thread cannot join itself.
void FakeTunnelServer::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_stop = true;
    }
    // poll() may be waiting without a timeout, so setting m_stop alone would not end the loop.
    wake();
    m_thread.join();
    for (auto& r : m_media)
        ::close(r.fd);
    m_media.clear();
    // Closed only after the join, so that the loop cannot poll or read a descriptor number that
    // has been reused. With -1 stored, a later wake() writes nothing.
    for (int* fd : {&m_listen, &m_udp, &m_client, &m_relay, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Makes poll() return by writing a byte to the pipe, so that loop() builds its descriptor list
// anew and looks at m_stop again.
void FakeTunnelServer::wake() {
    char byte = 1;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], &byte, 1);
}

// Logs an event and wakes waitFor(). It is the only place that notifies, so callers update their
// counters and lists first and note the event afterwards.
void FakeTunnelServer::noteLocked(const std::string& line) {
    m_log.push_back(line);
    m_changed.notify_all();
}

// Each pass lists the descriptors under the lock, polls without it so that other threads can work
// meanwhile, and then serves what is ready.
void FakeTunnelServer::loop() {
    for (;;) {
        // Five slots for the wake pipe, listener, UDP, client and relay sockets, plus one per
        // media socket. The resize below drops the slots of an absent client or relay.
        std::vector<pollfd> fds(5 + m_media.size());
        size_t mediaIndex = 0;
        int n = 0;
        int clientIndex = -1, relayIndex = -1;
        uint64_t authDue;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (m_stop)
                return;
            fds[n++] = pollfd{m_wake[0], POLLIN, 0};
            fds[n++] = pollfd{m_listen, POLLIN, 0};
            fds[n++] = pollfd{m_udp, POLLIN, 0};
            if (m_client >= 0) {
                clientIndex = n;
                fds[n++] = pollfd{m_client, POLLIN, 0};
            }
            if (m_relay >= 0) {
                relayIndex = n;
                fds[n++] = pollfd{m_relay, POLLIN, 0};
            }
            fds.resize(size_t(n) + m_media.size());
            // fds[mediaIndex + k] belongs to m_media[k]. With a relay but no client, for example,
            // the relay has slot 3 and media starts at 4. Entries are only appended while the loop
            // runs, so the pairing holds for the whole pass.
            mediaIndex = size_t(n);
            for (auto& r : m_media)
                fds[size_t(n++)] = pollfd{r.fd, POLLIN, 0};
            authDue = m_authDue;
        }
        // -1 waits without limit. With a delayed authorization, the wait ends when it is due: due
        // at 10500 and now 10000 gives 500, and a time already past gives 0.
        int timeout = -1;
        if (authDue) {
            uint64_t now = stdGetTickCount();
            timeout = authDue > now ? int(authDue - now) : 0;
        }
        ::poll(fds.data(), nfds_t(n), timeout);
        if (fds[0].revents) {
            char drain[64];
            (void)!::read(m_wake[0], drain, sizeof drain);
        }
        // Checked again because poll() may have returned early for some other socket.
        if (authDue && stdGetTickCount() >= authDue) {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            // Cleared so that the authorization goes out once per connection.
            m_authDue = 0;
            // The authorization payload is the four tag characters, the text and a closing zero
            // byte.
            std::vector<uint8_t> apdu = {'A', 'P', 'D', 'U'};
            apdu.insert(apdu.end(), m_options.authorization.begin(), m_options.authorization.end());
            apdu.push_back(0);
            sendFrameLocked(apdu.data(), apdu.size(), false);
        }
        if (fds[1].revents)
            onAccept();
        if (fds[2].revents)
            onUdpReadable();
        // onAccept() may just have replaced this client, so the polled descriptor is passed along
        // for onTcpReadable() to compare.
        if (clientIndex >= 0 && fds[clientIndex].revents)
            onTcpReadable(fds[clientIndex].fd);
        if (relayIndex >= 0 && fds[relayIndex].revents)
            onRelayReadable();
        for (size_t i = mediaIndex; i < size_t(n); ++i) {
            if (fds[i].revents)
                onMediaReadable(i - mediaIndex);
        }
    }
}

// Takes a new client in place of the current one and resets what belongs to a connection: UDP
// address, partial input and stream contexts. Counters, logs and m_nextStream carry on across
// connections.
void FakeTunnelServer::onAccept() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept(m_listen, reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_rejectClients) {
        ::close(fd);
        // Rejected connections count as accepted too, so a test can see the client's attempts.
        ++m_accepted;
        noteLocked("rejected");
        return;
    }
    // The old socket is still open while accept() runs, so the new descriptor has a different
    // number and a stale poll result for the old one can be recognised.
    if (m_client >= 0)
        ::close(m_client);
    m_client = fd;
    m_clientTcpPeer = peer;
    m_haveUdpPeer = false;
    m_tcpBuffer.clear();
    m_contexts.clear();
    m_streamsByRemote.clear();
    ++m_accepted;
    noteLocked("accepted");
    // Without speakFirst nothing is sent here; the authorization has to come from
    // sendAuthorization().
    if (!m_options.speakFirst)
        return;
    if (m_options.authDelayMs) {
        // loop() sends it: the next pass derives its poll timeout from this time.
        m_authDue = stdGetTickCount() + m_options.authDelayMs;
        return;
    }
    std::vector<uint8_t> apdu = {'A', 'P', 'D', 'U'};
    apdu.insert(apdu.end(), m_options.authorization.begin(), m_options.authorization.end());
    apdu.push_back(0);
    sendFrameLocked(apdu.data(), apdu.size(), false);
}

// Collects stream bytes and cuts them into frames, since one read may hold part of a frame or
// several of them.
void FakeTunnelServer::onTcpReadable(int fd) {
    uint8_t chunk[16384];
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (fd != m_client)
        return;  // closed or replaced meanwhile
    // Does not block, because the lock is held and the readiness seen by poll() may be out of
    // date.
    ssize_t got = ::recv(m_client, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // 0 means that the client closed its side; other errors are treated the same way.
    if (got <= 0) {
        ::close(m_client);
        m_client = -1;
        ++m_clientClosed;
        noteLocked("client closed");
        return;
    }
    m_tcpBuffer.insert(m_tcpBuffer.end(), chunk, chunk + got);
    size_t offset = 0;
    while (m_tcpBuffer.size() - offset >= 4) {
        // A frame is a 4-byte header, starting with the little-endian payload length, and then the
        // payload. With length 20, a buffer of 30 bytes gives one frame of 24 and leaves 6 for the
        // next read.
        size_t length = ReadLe16(m_tcpBuffer.data() + offset);
        if (m_tcpBuffer.size() - offset < length + 4)
            break;
        std::vector<uint8_t> frame(m_tcpBuffer.begin() + long(offset),
                                   m_tcpBuffer.begin() + long(offset + 4 + length));
        offset += length + 4;
        handlePayload(frame, false);
    }
    // Removed in one go after the loop, so that offset stays valid while frames are handled.
    m_tcpBuffer.erase(m_tcpBuffer.begin(), m_tcpBuffer.begin() + long(offset));
}

void FakeTunnelServer::onUdpReadable() {
    uint8_t datagram[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(m_udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got <= 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The latest sender becomes the address for everything sent to the client over UDP.
    m_clientUdpPeer = from;
    m_haveUdpPeer = true;
    // Tells whether the client uses the same local port number for UDP as for TCP. Both values are
    // in network order, so they compare directly.
    m_udpFromClientPort = m_client >= 0 && from.sin_port == m_clientTcpPeer.sin_port;
    // Datagrams come without the frame header. One is put in front so that handlePayload() finds
    // the payload at offset 4, as with TCP.
    std::vector<uint8_t> frame(4 + size_t(got));
    WriteFrameHeader(frame.data(), uint16_t(got));
    std::memcpy(frame.data() + 4, datagram, size_t(got));
    handlePayload(frame, true);
}

void FakeTunnelServer::onRelayReadable() {
    char datagram[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(m_relay, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got <= 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string message(datagram, size_t(got));
    // Answers from the peer go to the client unchanged, apart from the Via that sendSipLocked()
    // may add; only requests need a return address and route handling.
    if (m_options.relayCalls && message.compare(0, 8, "SIP/2.0 ") != 0) {
        // relaySipLocked() looks this up for the client's answer. A later request with the same
        // Call-ID replaces the address.
        m_requestSources[headerValue(message, "Call-ID")] = from;
        // Like a real server, stay on the route of the dialogs that others start: the client's Contact is
        // only reachable through us. Our own Route is used up here.
        const std::string hop = "<sip:127.0.0.1:" + std::to_string(m_relayPort) + ";lr>";
        const size_t route = message.find("\r\nRoute: " + hop + "\r\n");
        if (route != std::string::npos)
            message.erase(route + 2, 7 + hop.size() + 2);
        // Below the Vias: the client takes out everything between the tunnel's Via and the next one.
        const size_t headEnd = message.find("\r\n\r\n");
        // headEnd + 2 is just after the last header's line break, so the new line becomes the last
        // header and the blank line still follows it.
        if (headEnd != std::string::npos)
            message.insert(headEnd + 2, "Record-Route: " + hop + "\r\n");
    }
    sendSipLocked(message);
}

// Wraps a phone's RTP packet for the client port that this media socket stands for. It goes over
// UDP once the client's address is known, otherwise over TCP.
void FakeTunnelServer::onMediaReadable(size_t index) {
    uint8_t datagram[2048];
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= m_media.size())
        return;
    ssize_t got = ::recv(m_media[index].fd, datagram, sizeof datagram, MSG_DONTWAIT);
    if (got <= 0)
        return;
    std::vector<uint8_t> payload(12 + size_t(got));
    WriteLe32(payload.data(), kTagRtp);
    // The length counts what follows the tag and itself plus 2 more: 8 + got covers everything
    // after the first four bytes. A 172-byte packet gives 180 in a payload of 184.
    WriteLe16(payload.data() + 4, uint16_t(8 + got));
    WriteBe16(payload.data() + 6, m_media[index].clientPort);
    std::memcpy(payload.data() + 12, datagram, size_t(got));
    sendFrameLocked(payload.data(), payload.size(), m_haveUdpPeer);
}

// Forwards the client's SIP to the peer. The message is taken by value, so the edits do not reach
// the copy kept in m_sip. With relayCalls, answers go where the request came from and requests to
// their numeric URI; if neither is known, sipPeer remains the target.
void FakeTunnelServer::relaySipLocked(std::string message) {
    sockaddr_in to = m_options.sipPeer;
    if (m_options.relayCalls) {
        const std::string route = "\r\nRoute: <sip:127.0.0.1:" + std::to_string(m_relayPort) + ";lr>\r\n";
        const size_t at = message.find(route);
        if (at != std::string::npos)
            message.erase(at + 2, route.size() - 2);
        // Only SDP from the client is rewritten. The phones' own SDP passes unchanged, so the
        // client still names their real addresses in its media, which relayRtpLocked() relies on.
        rewriteSdp(message, [this](uint16_t clientPort) -> uint16_t {
            // A port seen before keeps its socket, so repeated or renewed offers name the same
            // server port.
            for (auto& r : m_media) {
                if (r.clientPort == clientPort)
                    return r.port;
            }
            MediaRelay r;
            r.clientPort = clientPort;
            r.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof local;
            if (::bind(r.fd, reinterpret_cast<sockaddr*>(&local), len) != 0 ||
                ::getsockname(r.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
                ::close(r.fd);
                // Makes rewriteSdp() leave the message as it is.
                return 0;
            }
            r.port = ntohs(local.sin_port);
            m_media.push_back(r);
            wake();
            return r.port;
        });
        sockaddr_in target{};
        if (message.compare(0, 8, "SIP/2.0 ") == 0) {
            // The client's answers carry the tunnel's own Via on top: the hop ends here.
            const size_t via = message.find("\r\n");
            // Only the line right after the status line is looked at. The erased range includes
            // the line break before it, and the one behind it then ends the status line.
            const size_t viaEnd = message.find("\r\n", via + 2);
            if (viaEnd != std::string::npos &&
                message.substr(via, viaEnd - via).find("branch=qortnl-") != std::string::npos)
                message.erase(via, viaEnd - via);
            auto it = m_requestSources.find(headerValue(message, "Call-ID"));
            if (it != m_requestSources.end())
                to = it->second;
        } else if (requestTarget(message, target)) {
            to = target;
        }
    }
    ::sendto(m_relay, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Sends a decoded packet to the phone from a media socket, so that it arrives from a port named in
// the client's SDP.
void FakeTunnelServer::relayRtpLocked(const DecodedRtp& rtp, const MSCBlock* context) {
    if (m_media.empty())
        return;
    // An addressed block brings its own destination; for the others it is in the stream's context,
    // behind the first two bytes of clipped. Without either the packet is dropped.
    const uint8_t* remote = rtp.kind == kAddressedRaw ? rtp.remote : context ? context->clipped + 2 : nullptr;
    if (remote == nullptr)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port and address are in network order on both sides, so they are copied without conversion.
    std::memcpy(&to.sin_port, remote, 2);
    std::memcpy(&to.sin_addr, remote + 2, 4);
    // The newest socket carries the call's current stream.
    ::sendto(m_media.back().fd, rtp.packet.data(), rtp.packet.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Acts on one frame, given as a 4-byte header and then the payload; anything too short to hold a
// tag is ignored.
void FakeTunnelServer::handlePayload(std::vector<uint8_t>& frame, bool viaUdp) {
    if (frame.size() < 8)
        return;
    const uint8_t* payload = frame.data() + 4;
    const size_t size = frame.size() - 4;
    const uint32_t tag = ReadLe32(payload);
    if (tag == kTagFirstPacket) {
        Login login;
        // Every login is recorded, even a malformed or refused one, and the connection stays open,
        // so that tests can inspect the result.
        login.layoutOk = FirstPacket::parse(payload, size, login.parsed);
        login.hash = DecodePassword(login.parsed.proof);
        m_logins.push_back(login);
        noteLocked(login.hash == expectedHash() ? "login accepted" : "login refused");
    } else if (tag == kTagKeepAlive) {
        ++m_tcpKeepAlives;
        noteLocked("LAPK");
    } else if (tag == kTagAuthorization) {
        // The same tag has two meanings: over TCP it confirms the authorization, over UDP it is a
        // keep-alive.
        if (!viaUdp) {
            ++m_confirmations;
            noteLocked("confirmation");
            return;
        }
        ++m_udpKeepAlives;
        noteLocked("UDP keep-alive");
        if (!m_options.echoUdpKeepAlive)
            return;
        std::vector<uint8_t> echo(payload, payload + size);
        if (m_options.wrongEchoAuth) {
            // Keeps the tag and replaces the string behind it, including its closing zero.
            echo.resize(4);
            const char* other = "not-the-key";
            echo.insert(echo.end(), other, other + std::strlen(other) + 1);
        }
        sendFrameLocked(echo.data(), echo.size(), true);
    } else if (tag == kTagSip) {
        std::string message(reinterpret_cast<const char*>(payload + 4), size - 4);
        m_sip.push_back(message);
        noteLocked("SIP");
        if (m_relay >= 0)
            relaySipLocked(message);
        // Runs with m_mutex held, so other threads' getters and send calls wait until the handler
        // returns.
        if (m_sipHandler)
            m_sipHandler(message);
    } else if (tag == kTagRtp) {
        handleRtp(frame, viaUdp);
    } else {
        noteLocked("unknown payload");
    }
}

// Decodes each media block of a frame, and then optionally announces a context, echoes the packet
// and relays it before recording it. A block that cannot be decoded is skipped and the rest still
// count.
void FakeTunnelServer::handleRtp(std::vector<uint8_t>& frame, bool viaUdp) {
    // Skips the 4-byte frame header and the 4-byte tag.
    RTPData2::Enumerator blocks(frame.data() + 8, frame.size() - 8);
    RTPData2::RTPBlock block;
    while (blocks.next(block)) {
        DecodedRtp decoded;
        decoded.kind = block.header() & 0xF800;
        decoded.viaUdp = viaUdp;
        const MSCBlock* context = nullptr;
        uint8_t* start = nullptr;
        if (decoded.kind == kAddressedRaw) {
            uint16_t length = 0;
            start = block.getData(length, nullptr);
            if (!start)
                continue;
            // In an addressed block, the remote port and IPv4 address are the six bytes right
            // before the packet.
            std::memcpy(decoded.remote, start - 6, 6);
            decoded.packet.assign(start, start + length);
        } else {
            decoded.streamId = block.streamId();
            // Other kinds leave out data that the context supplies, so the stream id must have
            // been announced by sendContext() or by the automatic contexts below.
            auto it = m_contexts.find(decoded.streamId);
            context = it == m_contexts.end() ? nullptr : &it->second;
            uint16_t length = 0;
            start = block.getData(length, context);
            if (!start) {
                noteLocked("RTP block without context");
                continue;
            }
            decoded.packet.assign(start, start + length);
        }
        // 12 bytes is the fixed RTP header, from which the fields below are read: sequence at 2,
        // timestamp at 4, SSRC at 8.
        if (m_options.autoContext && decoded.kind == kAddressedRaw && decoded.packet.size() >= 12) {
            // Six address bytes go into eight; starting from zero keeps the other two equal, so
            // the same address always gives the same key.
            uint64_t key = 0;
            std::memcpy(&key, decoded.remote, 6);
            if (!m_streamsByRemote.count(key)) {
                MSCBlock c;
                c.streamId = m_nextStream++;
                c.clipped[0] = 16;
                c.clipped[1] = 2;
                std::memcpy(c.clipped + 2, decoded.remote, 6);
                std::memcpy(c.ssrc, decoded.packet.data() + 8, 4);
                c.refTimestamp = ReadBe32(decoded.packet.data() + 4);
                c.refSequence = ReadBe16(decoded.packet.data() + 2);
                c.payloadByte = decoded.packet[1];
                c.flags = MSCBlock::Enabled | MSCBlock::PayloadByteKnown | MSCBlock::SsrcKnown |
                          MSCBlock::ReferenceValid;
                // Remembered by address so that it is announced once per connection, by stream id
                // so that later blocks can be decoded, and in the list that tests read.
                m_streamsByRemote[key] = c.streamId;
                m_contexts[c.streamId] = c;
                m_contextsSent.push_back(c);
                MSCData data(c);
                sendFrameLocked(data.getData(), data.getSize(), m_options.contextsOverUdp);
            }
        }
        if (m_options.echoRtpToPort) {
            std::vector<uint8_t> payload(4 + 8 + decoded.packet.size());
            WriteLe32(payload.data(), kTagRtp);
            WriteLe16(payload.data() + 4, uint16_t(8 + decoded.packet.size()));
            WriteBe16(payload.data() + 6, m_options.echoRtpToPort);
            std::memcpy(payload.data() + 12, decoded.packet.data(), decoded.packet.size());
            sendFrameLocked(payload.data(), payload.size(), true);
        }
        // Must come before the push_back below, which moves the packet out of decoded.
        if (m_options.relayCalls)
            relayRtpLocked(decoded, context);
        m_rtp.push_back(std::move(decoded));
        noteLocked("RTP");
    }
}

// Sends one payload to the client, or silently nothing when that channel has no peer. UDP carries
// the bare payload, TCP puts the frame header in front; wrongComplement therefore matters for TCP
// only. The length field has 16 bits, so n must not exceed 65535.
void FakeTunnelServer::sendFrameLocked(const uint8_t* payload, size_t n, bool viaUdp, bool wrongComplement) {
    if (viaUdp) {
        if (!m_haveUdpPeer)
            return;
        ::sendto(m_udp, payload, n, 0, reinterpret_cast<const sockaddr*>(&m_clientUdpPeer),
                 sizeof m_clientUdpPeer);
        return;
    }
    if (m_client < 0)
        return;
    std::vector<uint8_t> frame(4 + n);
    WriteFrameHeader(frame.data(), uint16_t(n));
    if (wrongComplement)
        WriteLe16(frame.data() + 2, 0x1234);
    std::memcpy(frame.data() + 4, payload, n);
    size_t sent = 0;
    while (sent < frame.size()) {
        // send() may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        ssize_t r = ::send(m_client, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        sent += size_t(r);
    }
}

// Sends SIP to the client, always over TCP. The extra Via goes right below the start line, as the
// topmost one, and the counter gives each message its own branch: the second ends in
// "tunneltid-2".
void FakeTunnelServer::sendSipLocked(const std::string& message) {
    std::string text = message;
    if (m_options.addTunnelVia) {
        size_t lineEnd = text.find("\r\n");
        if (lineEnd != std::string::npos) {
            text.insert(lineEnd + 2, "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_port) +
                                         ";branch=z9hG4bK-tunneltid-" + std::to_string(++m_viaCounter) +
                                         "\r\n");
        }
    }
    std::vector<uint8_t> payload = {'S', 'i', 'p', '0'};
    payload.insert(payload.end(), text.begin(), text.end());
    sendFrameLocked(payload.data(), payload.size(), false);
}

void FakeTunnelServer::sendSip(const std::string& message) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sendSipLocked(message);
}

// Stores the context as well as sending it, so that handleRtp() can decode what the client sends
// on that stream. A context with the same id is replaced, and a new connection forgets them all,
// so it has to be sent again then.
void FakeTunnelServer::sendContext(const MSCBlock& context, bool viaUdp) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_contexts[context.streamId] = context;
    m_contextsSent.push_back(context);
    MSCData data(context);
    sendFrameLocked(data.getData(), data.getSize(), viaUdp);
}

// Uses the same payload layout as onMediaReadable(), with localPort naming the client port the
// packet is meant for. The packet may have at most 65527 bytes, as 8 are added in the 16-bit
// length.
void FakeTunnelServer::sendRtp(uint16_t localPort, const std::vector<uint8_t>& packet, bool viaUdp) {
    std::vector<uint8_t> payload(12 + packet.size());
    WriteLe32(payload.data(), kTagRtp);
    WriteLe16(payload.data() + 4, uint16_t(8 + packet.size()));
    WriteBe16(payload.data() + 6, localPort);
    std::memcpy(payload.data() + 12, packet.data(), packet.size());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sendFrameLocked(payload.data(), payload.size(), viaUdp);
}

// Sends the bytes as given, so the caller has to supply the tag too.
void FakeTunnelServer::sendPayload(const std::vector<uint8_t>& payload, bool viaUdp, bool wrongComplement) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sendFrameLocked(payload.data(), payload.size(), viaUdp, wrongComplement);
}

// Sends this text only once; the configured authorization for later connections stays the same.
void FakeTunnelServer::sendAuthorization(const std::string& text, bool viaUdp) {
    std::vector<uint8_t> apdu = {'A', 'P', 'D', 'U'};
    apdu.insert(apdu.end(), text.begin(), text.end());
    apdu.push_back(0);
    sendPayload(apdu, viaUdp);
}

// Drops the connection from the server's side. clientClosed() does not count this, as it counts
// only endings noticed while reading.
void FakeTunnelServer::closeClient() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_client >= 0) {
        ::shutdown(m_client, SHUT_RDWR);
        ::close(m_client);
        m_client = -1;
    }
    m_haveUdpPeer = false;
    // Lets the loop poll again without the closed descriptor.
    wake();
}

// Takes effect with the next UDP keep-alive; the lock is needed because the server thread reads
// the option.
void FakeTunnelServer::setEchoUdpKeepAlive(bool echo) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_options.echoUdpKeepAlive = echo;
}

void FakeTunnelServer::setWrongEchoAuth(bool wrong) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_options.wrongEchoAuth = wrong;
}

// Affects later connections only; a client already connected stays.
void FakeTunnelServer::setRejectClients(bool reject) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_rejectClients = reject;
}

// Replaces the previous handler; an empty function turns the calls off.
void FakeTunnelServer::setSipHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sipHandler = std::move(handler);
}

// Returns true once the predicate holds, or its last value at the deadline. The predicate runs on
// the caller's thread without the lock, and can use the getters, which lock for themselves.
bool FakeTunnelServer::waitFor(const std::function<bool()>& predicate, int timeoutMs) const {
    // Fixed once, so that a stream of events cannot prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            // Checked once more, so that a change which came without a notification still counts.
            return predicate();
        }
    }
    return true;
}

// Each getter returns a copy made under the lock, so the caller can go through a list while the
// server thread keeps adding to its own.
#define FAKE_GETTER(type, name, member)                      \
    type FakeTunnelServer::name() const {                    \
        std::lock_guard<std::recursive_mutex> lock(m_mutex); \
        return member;                                       \
    }
// The counters and lists cover the server's whole life, not just the current connection, so a test
// with reconnects should compare against earlier values.
FAKE_GETTER(int, accepted, m_accepted)
FAKE_GETTER(std::vector<Login>, logins, m_logins)
FAKE_GETTER(int, tcpKeepAlives, m_tcpKeepAlives)
FAKE_GETTER(int, udpKeepAlives, m_udpKeepAlives)
FAKE_GETTER(int, confirmations, m_confirmations)
FAKE_GETTER(int, clientClosed, m_clientClosed)
FAKE_GETTER(bool, udpFromClientPort, m_udpFromClientPort)
FAKE_GETTER(bool, knowsUdpPeer, m_haveUdpPeer)
FAKE_GETTER(std::vector<std::string>, sipMessages, m_sip)
FAKE_GETTER(std::vector<DecodedRtp>, rtp, m_rtp)
FAKE_GETTER(std::vector<tunnel::MSCBlock>, contextsSent, m_contextsSent)
FAKE_GETTER(std::vector<std::string>, log, m_log)
#undef FAKE_GETTER

}  // namespace faketunnel
