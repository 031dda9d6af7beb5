// Socket option and address helpers of the tunnel library.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace tunnel {

bool SetNonBlockingIo(int fd);
// Address and port reuse; Linux has no per-socket no-SIGPIPE option, every send passes MSG_NOSIGNAL.
// With linger, closing resets the connection.
bool setSockReuseAddrNoSigpipe(int fd, bool linger);
int replaceUDPSocket(int fd);
uint16_t GetPort(const sockaddr_storage& address);
void SetPort(sockaddr_storage& address, uint16_t port);
socklen_t GetLength(const sockaddr_storage& address);

// Helpers for callers that hold an IPv4 address.
sockaddr_storage MakeIpv4Address(const char* dottedQuad, uint16_t port);

}  // namespace tunnel
