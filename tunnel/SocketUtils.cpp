/*
 * Wraps the socket calls the library needs and hides the difference between IPv4 and IPv6
 * addresses. The option helpers report success as a bool, and the address helpers choose the
 * structure by ss_family, answering 0 or doing nothing for other families.
 */
#include "tunnel/SocketUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace tunnel {

// The current flags are read first so that setting O_NONBLOCK keeps the others.
bool SetNonBlockingIo(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool setSockReuseAddrNoSigpipe(int fd, bool linger) {
    int on = 1;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    // The call stands before "&& ok" so that each option is tried even after an earlier one
    // failed.
    ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 && ok;
    if (linger) {
        struct linger lg {};
        lg.l_onoff = 1;
        lg.l_linger = 0;
        ok = ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0 && ok;
    }
    return ok;
}

// Takes over fd: apart from a value of 0 or less, it is closed on every path, also when -1 is
// returned. The caller must drop the old descriptor and owns the new one.
int replaceUDPSocket(int fd) {
    if (fd <= 0)
        return -1;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // The local address must be read before the close, since the replacement is bound to it.
    int got = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    ::close(fd);
    if (got != 0)
        return -1;
    int replacement = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (replacement < 0)
        return -1;
    setSockReuseAddrNoSigpipe(replacement, true);
    int size = 263536;
    ::setsockopt(replacement, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(replacement, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::bind(replacement, reinterpret_cast<sockaddr*>(&local), len) != 0) {
        ::close(replacement);
        return -1;
    }
    return replacement;
}

// Ports are in host order here and in network order inside the structure.
uint16_t GetPort(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

void SetPort(sockaddr_storage& address, uint16_t port) {
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    } else if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    }
}

socklen_t GetLength(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return sizeof(sockaddr_in);
    if (address.ss_family == AF_INET6)
        return sizeof(sockaddr_in6);
    return 0;
}

sockaddr_storage MakeIpv4Address(const char* dottedQuad, uint16_t port) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, dottedQuad, &in.sin_addr);
    return storage;
}

}  // namespace tunnel
