// What a CI runner may lack, asked of the system directly, never through the code a test is about: a test
// skips for such a reason (testing/RunChecks.cpp's allow-list) only after one of these says so, so that a
// fault of ours cannot pass for the runner's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qp::test {

// Whether a UDP and a TCP socket can be bound on ::1.
inline bool hasIpv6Loopback() {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_INET6, type, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!bound) {
            return false;
        }
    }
    return true;
}

// Whether a child of this process can become another user (uid and gid 65534): only root, or a runner
// that grants the right, can plant another user's socket or folder.
inline bool canSwitchUsers() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace qp::test
