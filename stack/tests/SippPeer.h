// A SIPp process as a test peer on loopback: started with a scenario from testing/sipp/, waited
// for, and killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testing/TestTiming.h"

namespace qp::stack::test {

// A port free for both UDP and TCP on the given loopback address at the time of the call.
uint16_t freePort(const std::string& host = "127.0.0.1");

struct SippOptions {
    std::string scenario;  // file name in testing/sipp/, or an absolute path
    std::string host = "127.0.0.1";
    std::string transport = "u1";                           // u1, t1, l1
    std::string remote;                                     // "host:port" for scenarios that start by sending
    int calls = 1;                                          // -m
    std::vector<std::pair<std::string, std::string>> keys;  // -key name value
    std::vector<std::string> extra;                         // more arguments
    // SIPp quits after this (its -timeout): a peer outlives its test's own waits, which end a stuck one.
    std::chrono::milliseconds runBound = qp::test::kProgramBound;
};

inline SippOptions sippScenario(std::string scenario,
                                std::vector<std::pair<std::string, std::string>> keys = {}) {
    SippOptions o;
    o.scenario = std::move(scenario);
    o.keys = std::move(keys);
    return o;
}

class SippPeer {
public:
    SippPeer() = default;
    ~SippPeer();
    SippPeer(const SippPeer&) = delete;
    SippPeer& operator=(const SippPeer&) = delete;

    // Starts SIPp listening on `port` (0: a free one). False when it could not be started.
    bool start(const SippOptions& options, uint16_t port = 0);
    uint16_t port() const { return port_; }
    // Waits for SIPp to end; returns its exit code (0: every call passed), or -1 on time-out
    // (then it is killed). A scenario that passed while SIPp took a message it did not expect gives 1, as a
    // failed call does, unless the message is a copy of one the scenario took (see unexpectedMessages).
    int wait(std::chrono::milliseconds timeout = qp::test::kSessionBound);
    // Whether SIPp is still running.
    bool running();
    // Ends SIPp at once (its port is free afterwards, for another peer to speak from).
    void stop();
    // Keeps SIPp from running, as a busy machine can, until resume(); false when it did not stop.
    bool suspend();
    void resume();
    // Every message SIPp sent or received (its -trace_msg file), and its error log.
    std::string messages() const;
    std::string errors() const;
    // SIPp's own listening socket is ready (it binds before it logs anything). When SIPp ended because
    // another process took the free port it was given, it is started again on another (port() changes).
    bool waitListening(std::chrono::milliseconds timeout = qp::test::kStepBound);

private:
    void removeDir();

    SippOptions options_;
    bool ownPort_ = false;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string host_;
    std::string transport_;
    std::string dir_;
    int exitCode_ = -1;
};

// SIPp runs with its abort on unexpected messages off: a request our side sent again (a UDP retransmission)
// that reached SIPp while it was kept from the CPU arrives after SIPp's next send, where SIPp no longer
// knows it as a copy and would end the call. The messages of `errorLog` that SIPp did not expect and that
// are not copies of a message its scenario took (in `messageLog`, its -trace_msg file).
std::vector<std::string> unexpectedMessages(const std::string& errorLog, const std::string& messageLog);

// Writes a CA, a server certificate for 127.0.0.1 signed by it, and a second unrelated CA into
// `dir` with openssl. Files: ca.crt, server.crt, server.key, other-ca.crt; localhost.crt and
// other.example.crt are the CA's certificates for those DNS names, both with server.key.
bool makeTestCertificates(const std::string& dir);

std::string makeTempDir();

// A temporary directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() : path_(makeTempDir()) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes testing/sipp/<templ> with each "@NAME@" replaced into `dir`; returns the new path.
std::string instantiateScenario(const std::string& templ, const std::string& dir,
                                const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qp::stack::test
