// SIPp as the far end of the call benchmarks, run the same way by each so their figures compare: no message
// trace (it slows SIPp down and so every call through it), output to /dev/null, from /tmp (SIPp writes its
// files there; scenario paths are absolute). Header-only; the caller reaps the process.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace benchsipp {

inline pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::chdir("/tmp");
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp("sipp", argv.data());
        ::_exit(127);
    }
    return pid;
}

// The UAS answering `calls` calls on 127.0.0.1:`port`.
inline pid_t spawnUas(const std::string& scenario, uint16_t port, int calls) {
    return spawn({"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-t", "u1",
                  "-nostdin", "-m", std::to_string(calls)});
}

// The UAC placing `calls` calls to `target`, `parallel` at a time, as fast as it can; `port` 0: any.
inline pid_t spawnUac(const std::string& scenario, const std::string& target, int calls, int parallel,
                      uint16_t port = 0) {
    return spawn({"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port), "-t", "u1",
                  "-nostdin", "-m", std::to_string(calls), "-l", std::to_string(parallel), "-r", "100000",
                  target});
}

inline bool udpPortTaken(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

// Waits up to 2.5 s for SIPp to bind its port.
inline void waitUdpPortTaken(uint16_t port) {
    for (int i = 0; i < 500 && !udpPortTaken(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace benchsipp
