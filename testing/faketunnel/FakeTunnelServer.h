// A tunnel server for tests, built on the tunnel library's own wire code. It listens on 127.0.0.1 (TCP
// and UDP on one port), speaks first, checks the login, answers keep-alives, relays SIP, sends stream
// contexts and media, decodes every RTP block kind, and misbehaves on request.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/FirstPacket.h"
#include "tunnel/WireFormat.h"

namespace faketunnel {

struct Options {
    uint16_t port = 0;  // 0: an ephemeral port
    std::string password = "secret";
    std::string authorization = "udp-channel-key";  // what the server sends in its APDU
    uint32_t authDelayMs = 0;                       // a late first frame
    bool speakFirst = true;
    bool echoUdpKeepAlive = true;  // false: UDP keep-alives are dropped
    bool wrongEchoAuth = false;    // echo keep-alives with another string
    bool addTunnelVia = true;      // first Via of forwarded SIP carries "tunneltid"
    bool autoContext = false;      // send a context for each new remote media address
    bool contextsOverUdp = true;
    uint16_t echoRtpToPort = 0;  // send decoded RTP back to this client port
    sockaddr_in sipPeer{};       // relay SIP to this UDP peer when its port is set
    // Stand in for a real server between the client and other phones on 127.0.0.1: requests go to their
    // Request-URI's numeric address, answers to where the request came from, the client's SDP names a
    // server socket that carries the call's RTP both ways (needs sipPeer).
    bool relayCalls = false;
};

struct DecodedRtp {
    uint16_t kind = 0;  // header word & 0xF800
    uint16_t streamId = 0;
    bool viaUdp = false;
    uint8_t remote[6] = {};  // addressed raw only: port and IPv4, network order
    std::vector<uint8_t> packet;
};

struct Login {
    tunnel::FirstPacket::Parsed parsed;
    uint32_t hash = 0;  // 0: the proof was rejected
    bool layoutOk = false;
};

class FakeTunnelServer {
public:
    explicit FakeTunnelServer(Options options = Options());
    ~FakeTunnelServer();
    FakeTunnelServer(const FakeTunnelServer&) = delete;
    FakeTunnelServer& operator=(const FakeTunnelServer&) = delete;

    bool start();
    void stop();
    uint16_t port() const { return m_port; }
    // Where others send SIP for the client (with sipPeer set).
    uint16_t relayPort() const { return m_relayPort; }
    uint32_t expectedHash() const;

    // What the server has seen (safe from any thread).
    int accepted() const;
    std::vector<Login> logins() const;
    int tcpKeepAlives() const;
    int udpKeepAlives() const;
    int confirmations() const;
    int clientClosed() const;
    bool udpFromClientPort() const;
    // The server learns the client's UDP address from its first datagram (normally a keep-alive);
    // until then, and again after closeClient(), whatever it sends "via UDP" is dropped.
    bool knowsUdpPeer() const;
    std::vector<std::string> sipMessages() const;
    std::vector<DecodedRtp> rtp() const;
    std::vector<tunnel::MSCBlock> contextsSent() const;
    std::vector<std::string> log() const;

    // What the server does on request.
    void sendSip(const std::string& message);
    void sendContext(const tunnel::MSCBlock& context, bool viaUdp);
    void sendRtp(uint16_t localPort, const std::vector<uint8_t>& packet, bool viaUdp);
    void sendPayload(const std::vector<uint8_t>& payload, bool viaUdp, bool wrongComplement = false);
    void sendAuthorization(const std::string& text, bool viaUdp);
    void closeClient();
    void setEchoUdpKeepAlive(bool echo);
    void setWrongEchoAuth(bool wrong);
    // Accepted connections are closed at once, before the server speaks.
    void setRejectClients(bool reject);
    // Called on the server's thread for every SIP message from the client.
    void setSipHandler(std::function<void(const std::string&)> handler);

    // Waits on the server's state (for the stand-alone program; tests drive the client's loop instead).
    bool waitFor(const std::function<bool()>& predicate, int timeoutMs) const;

private:
    void loop();
    void onAccept();
    void onTcpReadable(int fd);
    void onUdpReadable();
    void onRelayReadable();
    void onMediaReadable(size_t index);
    void relaySipLocked(std::string message);
    void relayRtpLocked(const DecodedRtp& rtp, const tunnel::MSCBlock* context);
    void handlePayload(std::vector<uint8_t>& frame, bool viaUdp);
    void handleRtp(std::vector<uint8_t>& frame, bool viaUdp);
    void sendFrameLocked(const uint8_t* payload, size_t n, bool viaUdp, bool wrongComplement = false);
    void sendSipLocked(const std::string& message);
    void noteLocked(const std::string& line);
    void wake();

    Options m_options;
    uint16_t m_port = 0;
    int m_listen = -1;
    int m_udp = -1;
    int m_client = -1;
    int m_relay = -1;
    uint16_t m_relayPort = 0;
    struct MediaRelay {
        int fd = -1;
        uint16_t clientPort = 0;  // the client's tunnel port behind this socket
        uint16_t port = 0;        // this socket's port, named in the client's SDP
    };
    std::vector<MediaRelay> m_media;
    std::map<std::string, sockaddr_in> m_requestSources;  // by Call-ID, for the client's answers
    int m_wake[2] = {-1, -1};
    sockaddr_in m_clientTcpPeer{};
    sockaddr_in m_clientUdpPeer{};
    bool m_haveUdpPeer = false;
    std::vector<uint8_t> m_tcpBuffer;
    uint64_t m_authDue = 0;
    std::thread m_thread;
    bool m_stop = false;

    mutable std::recursive_mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    int m_accepted = 0;
    std::vector<Login> m_logins;
    int m_tcpKeepAlives = 0;
    int m_udpKeepAlives = 0;
    int m_confirmations = 0;
    int m_clientClosed = 0;
    bool m_udpFromClientPort = false;
    std::vector<std::string> m_sip;
    std::vector<DecodedRtp> m_rtp;
    std::map<uint16_t, tunnel::MSCBlock> m_contexts;  // by stream id
    std::vector<tunnel::MSCBlock> m_contextsSent;
    std::map<uint64_t, uint16_t> m_streamsByRemote;
    uint16_t m_nextStream = 1;
    std::vector<std::string> m_log;
    std::function<void(const std::string&)> m_sipHandler;
    int m_viaCounter = 0;
    bool m_rejectClients = false;
};

}  // namespace faketunnel
