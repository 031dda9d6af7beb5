/*
 * Socket calls and a log formatter that do not depend on the buffer's inline size, kept out of the
 * template.
 */
#include "tunnel/MemBufferImpl.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "tunnel/SocketUtils.h"

namespace tunnel::membuffer {

// Retries only when a signal interrupts the call. Otherwise the result is recv's own: 0 for an
// orderly close, negative with errno set.
ssize_t recvInto(int fd, uint8_t* dst, size_t n) {
    ssize_t got;
    do {
        got = ::recv(fd, dst, n, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Makes a single send call, so the result may be less than n.
ssize_t sendAll(int fd, const uint8_t* src, size_t n) {
    return ::send(fd, src, n, MSG_NOSIGNAL);
}

ssize_t sendDatagram(int fd, const uint8_t* src, size_t n, const sockaddr_storage& address) {
    return ::sendto(fd, src, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                    GetLength(address));
}

std::string describe(const uint8_t* data, size_t size) {
    size_t shown = size < 32 ? size : 32;
    std::string out = std::to_string(shown) + " bytes: ";
    char hex[4];
    bool lastWasChar = false;
    for (size_t i = 0; i < shown; ++i) {
        uint8_t b = data[i];
        // The first four bytes print as hex even when readable: 41 42 43 44 45 becomes "41 42 43
        // 44 E".
        bool asChar = i >= 4 && ((b >= 0x20 && b <= 0x7F) || b == '\r' || b == '\n');
        if (asChar) {
            out += static_cast<char>(b);
            lastWasChar = true;
            continue;
        }
        if (lastWasChar)
            out += ' ';
        std::snprintf(hex, sizeof hex, "%02X ", b);
        out += hex;
        lastWasChar = false;
    }
    return out;
}

}  // namespace tunnel::membuffer
