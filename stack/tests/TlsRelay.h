// A TLS front for SIPp (the Debian SIPp has no TLS): accepts TLS connections on 127.0.0.1 with
// a given certificate and forwards the plain bytes to a TCP port, both ways. Or, started as a client
// front, accepts plain TCP (from SIPp) and forwards it over a TLS connection of its own to a TLS port.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qp::stack::test {

class TlsRelay {
public:
    TlsRelay() = default;
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    bool start(const std::string& certFile, const std::string& keyFile, uint16_t targetPort);
    // Client front: plain TCP in, TLS (server not verified) out to targetPort.
    bool startClient(uint16_t targetPort);
    uint16_t port() const { return port_; }
    int handshakesFailed() const { return failed_; }
    // TLS connections accepted (one at a time: a second waits until the first closes).
    int accepted() const { return accepted_; }

private:
    bool listen();
    void run();
    // Moves bytes between the TLS side and the plain side until either closes.
    void pump(void* ssl, int tlsFd, int plainFd);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> failed_{0};
    std::atomic<int> accepted_{0};
    int listenFd_ = -1;
    uint16_t port_ = 0;
    uint16_t target_ = 0;
    bool client_ = false;
    void* ctx_ = nullptr;
};

}  // namespace qp::stack::test
