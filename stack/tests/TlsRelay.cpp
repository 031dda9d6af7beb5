/*
 * Carries bytes between a TLS connection and a plain TCP one on loopback, so that a peer that
 * speaks only TCP can be tested over TLS. start() takes TLS in and connects out in plain;
 * startClient() does the reverse. Both end in listen(), which starts the one thread that accepts,
 * shakes hands and pumps, one connection after the other. The destructor ends that thread through
 * stop_.
 */
#include "stack/tests/TlsRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qp::stack::test {

TlsRelay::~TlsRelay() {
    // The order matters: the thread uses the listening socket and the context until it has been
    // joined.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
    if (ctx_) {
        SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    }
}

namespace {

int connectLoopback(uint16_t port) {
    int t = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (t >= 0 && ::connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(t);
        t = -1;
    }
    return t;
}

}  // namespace

bool TlsRelay::start(const std::string& certFile, const std::string& keyFile, uint16_t targetPort) {
    target_ = targetPort;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ctx) {
            SSL_CTX_free(ctx);
        }
        return false;
    }
    // Stored only once the certificate and key are loaded; from here on the destructor frees it,
    // also when listen() fails.
    ctx_ = ctx;
    return listen();
}

bool TlsRelay::startClient(uint16_t targetPort) {
    target_ = targetPort;
    // Set before listen(), whose thread reads it.
    client_ = true;
    ctx_ = SSL_CTX_new(TLS_client_method());
    return ctx_ != nullptr && listen();
}

bool TlsRelay::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The :: is needed for the system call, since the member function hides its name.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 4) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void TlsRelay::run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Waits at most 50 ms at a time, so that stop_ is noticed without a connection.
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        int c = ::accept(listenFd_, nullptr, nullptr);
        if (c < 0) {
            continue;
        }
        // In a server front the handshake reads from this socket: a caller that stays silent makes
        // the read fail after 5 seconds and does not hold the thread for good.
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Without a target the caller is just closed, and neither counter changes.
        const int t = connectLoopback(target_);
        if (t < 0) {
            ::close(c);
            continue;
        }
        // The TLS side is the accepted connection for a server front, the outgoing one for a client front.
        const int tlsFd = client_ ? t : c;
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, tlsFd);
        if ((client_ ? SSL_connect(ssl) : SSL_accept(ssl)) != 1) {
            ++failed_;
        } else {
            ++accepted_;
            pump(ssl, tlsFd, client_ ? c : t);
        }
        // SSL_free leaves a socket given by SSL_set_fd open, so both are closed here. This also
        // passes the end of one side on to the other.
        SSL_free(ssl);
        ::close(c);
        ::close(t);
    }
}

void TlsRelay::pump(void* sslp, int tlsFd, int plainFd) {
    auto* ssl = static_cast<SSL*>(sslp);
    char buf[16384];
    while (!stop_) {
        pollfd p[2] = {{tlsFd, POLLIN, 0}, {plainFd, POLLIN, 0}};
        // Bytes that OpenSSL has already decrypted do not show in poll, so with some pending the
        // poll is skipped. p[1].revents is then still 0, and the plain side waits for the next
        // round.
        if (SSL_pending(ssl) == 0 && ::poll(p, 2, 50) <= 0) {
            continue;
        }
        if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            int n = SSL_read(ssl, buf, sizeof buf);
            // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would end the
            // test process.
            if (n <= 0 || ::send(plainFd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                break;
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(plainFd, buf, sizeof buf, 0);
            if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) != n) {
                break;
            }
        }
    }
}

}  // namespace qp::stack::test
