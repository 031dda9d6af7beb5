// Shared pieces of the LibreStack tests: a recording callback table and worker helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "stack/StackCallbacks.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "testing/TestTiming.h"

namespace qp::stack::test {

// Keeps a copy of what its callbacks report, in order of arrival, and wakes the tests that wait
// for it. The callbacks can come on another thread than the test's, so read the lists inside
// waitFor() or locked() while the stack may still add to them. The mutex is not recursive: a
// function passed to either must not call waitFor(), waitRegs() or locked() itself.
class Recorder : public StackCallbacks {
public:
    struct Reg {
        AccountId account;
        RegState state;
    };

    void onRegState(AccountId id, const RegState& st) override {
        add([&] { regs.push_back({id, st}); });
    }
    void onPager(const PagerInfo& p) override {
        add([&] { pagers.push_back(p); });
    }
    void onMwiInfo(AccountId id, const SipMessage& m) override {
        // Here `m` is the message and hides the mutex of the same name; add() does the locking.
        add([&] { mwis.emplace_back(id, m); });
    }
    void onTransportState(TransportId id, TransportState s, const TlsInfo& info) override {
        add([&] { tls.push_back({id, s, info}); });
    }

    // Waits until pred() holds (checked under the recorder's lock).
    bool waitFor(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = qp::test::kStepBound) {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before the first wait, so an event that came earlier counts. On
        // time-out the result is the predicate's last value.
        return cv.wait_for(lock, timeout, pred);
    }
    bool waitRegs(size_t n, std::chrono::milliseconds timeout = qp::test::kStepBound) {
        // Counts all states since the recorder was made, not new ones: with 2 recorded already,
        // waitRegs(2) returns at once and waitRegs(3) waits for one more.
        return waitFor([&] { return regs.size() >= n; }, timeout);
    }
    template <class F>
    auto locked(F f) {
        // The plain `auto` return type gives the caller a copy, which stays valid after the lock
        // is released.
        std::lock_guard<std::mutex> lock(m);
        return f();
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<Reg> regs;
    std::vector<PagerInfo> pagers;
    std::vector<std::pair<AccountId, SipMessage>> mwis;
    struct Tls {
        TransportId id;
        TransportState state;
        TlsInfo info;
    };
    std::vector<Tls> tls;

private:
    template <class F>
    void add(F f) {
        {
            std::lock_guard<std::mutex> lock(m);
            f();
        }
        // Notified after the inner block has released the lock, so that a woken test does not run
        // straight into it.
        cv.notify_all();
    }
};

// Runs f on the worker and returns its result.
template <class F>
auto onWorker(F f) -> decltype(f()) {
    // A void result cannot be held in a variable, so it needs a branch of its own.
    if constexpr (std::is_void_v<decltype(f())>) {
        Worker::instance().postAndWait([&] { f(); });
    } else {
        // The result type must be default-constructible and assignable: `r` is made here and
        // filled on the worker. Capturing it by reference relies on postAndWait returning only
        // after the function has run.
        decltype(f()) r{};
        Worker::instance().postAndWait([&] { r = f(); });
        return r;
    }
}

// Keeps every stack log line, to check what must never be written.
class LogCapture {
public:
    LogCapture() {
        // The sink holds `this`, so the object must stay in place while it is set, and the
        // destructor takes it out before the mutex and the lines go. The lock lets all() be called
        // while other threads log.
        StackLog::setSink([this](int, std::string_view sender, std::string_view text) {
            std::lock_guard<std::mutex> lock(m_);
            lines_.push_back(std::string(sender) + ": " + std::string(text));
        });
    }
    ~LogCapture() { StackLog::setSink(nullptr); }
    std::string all() {
        std::lock_guard<std::mutex> lock(m_);
        std::string s;
        for (auto& l : lines_) {
            s += l + "\n";
        }
        return s;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Checks the digest answer (qop=auth, MD5) in `header` of a request text against the password.
bool digestAnswerIsValid(const std::string& request, const std::string& header, const std::string& method,
                         const std::string& password);

// A bare UDP socket on 127.0.0.1 for exact retransmissions.
class UdpPeer {
public:
    ~UdpPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool open() {
        // The port in `a` stays 0, so the kernel picks a free one and getsockname tells which.
        // After a failure the destructor still closes a socket that was made.
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return false;
        }
        port_ = ntohs(a.sin_port);
        return true;
    }
    uint16_t port() const { return port_; }
    bool send(const std::string& text, uint16_t to) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        // True means that the kernel took the whole datagram, not that anyone received it.
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(text.size());
    }
    // The next datagram and its sender, or "" after `timeoutMs`.
    std::string receiveFrom(sockaddr_in* from, int timeoutMs) {
        // Fills `from` with the sender's address, which sendTo() can then use to answer; on
        // time-out it is left as it was.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return {};
        }
        // One datagram is read per call, and bytes beyond 4096 are dropped by the kernel.
        char buf[4096];
        socklen_t len = sizeof *from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &len);
        // An empty datagram or a failed read gives "" too, so the caller cannot tell it from a
        // time-out.
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    bool sendTo(const std::string& text, const sockaddr_in& to) {
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(text.size());
    }
    // The next datagram, or "" after `timeoutMs`.
    std::string receive(int timeoutMs = qp::test::msecs(qp::test::kStepBound)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return {};
        }
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The messages SIPp received, in order, from its message log.
std::vector<std::string> receivedMessages(const std::string& log);

}  // namespace qp::stack::test
