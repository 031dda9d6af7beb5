// Name resolution through the configured name servers: a small DNS server on 127.0.0.1 answers A
// queries for a few names, SIPp is the registrar behind one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "stack/LibreStack.h"
#include "stack/tests/SippPeer.h"
#include "stack/tests/StackTestSupport.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

// Answers DNS queries on a local UDP socket from a fixed table of names and notes what was asked,
// so the test can prove that registration and host lookup both go through the configured server.
// start() opens the socket before it launches the thread, so port() is usable once it returns.
// From then on run() reads a_ without a lock, which works because the table does not change after
// construction. asked_ is written by the thread and read by the test, hence m_. The destructor
// raises stop_ and joins, so the thread is gone before the members it uses.
class FakeDns {
public:
    explicit FakeDns(std::map<std::string, std::string> a) : a_(std::move(a)) {}
    ~FakeDns() {
        stop_ = true;
        // Not joinable if start() was not called or failed to open the socket. Destroying a thread
        // that is still joinable would end the process.
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool start() {
        if (!sock_.open()) {
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    uint16_t port() const { return sock_.port(); }
    std::set<std::string> asked() {
        std::lock_guard<std::mutex> lock(m_);
        return asked_;
    }

private:
    void run() {
        while (!stop_) {
            sockaddr_in from{};
            std::string q = sock_.receiveFrom(&from, 50);
            // 17 is the smallest query with a question: 12 header bytes, an empty name (1), type
            // (2) and class (2). An empty result from a wait that ran out also lands here, which
            // takes the loop back to the check of stop_.
            if (q.size() < 17) {
                continue;
            }
            // Question: labels from byte 12, then type and class.
            std::string name;
            size_t p = 12;
            // Each label is a length byte and its characters. For pbx.test, p goes 12, 16, 21 and
            // stops on the zero byte. A length that overruns the packet moves p past its end,
            // which ends the loop.
            while (p < q.size() && q[p] != 0) {
                size_t len = static_cast<uint8_t>(q[p]);
                if (!name.empty()) {
                    name += '.';
                }
                name += q.substr(p + 1, len);
                p += len + 1;
            }
            // From the zero byte at p, the question needs 5 bytes: the zero, type and class. This
            // also drops packets whose labels ran past the end.
            if (p + 5 > q.size()) {
                continue;
            }
            const uint16_t type =
                static_cast<uint16_t>((static_cast<uint8_t>(q[p + 1]) << 8) | static_cast<uint8_t>(q[p + 2]));
            {
                std::lock_guard<std::mutex> lock(m_);
                asked_.insert(name + "/" + std::to_string(type));
            }
            // The reply starts as a copy of header and question, so it keeps the query's ID.
            // Whatever followed the question is cut off, and the counts below are set to match.
            std::string r = q.substr(0, p + 5);
            auto it = a_.find(name);
            // A known name asked for another type gets a success code with no answers, while an
            // unknown name gets NXDOMAIN.
            const bool answer = type == 1 && it != a_.end();
            r[2] = static_cast<char>(0x81);
            r[3] = static_cast<char>(it == a_.end() ? 0x83 : 0x80);  // NXDOMAIN for unknown names
            r[6] = 0;
            r[7] = answer ? 1 : 0;
            r[8] = r[9] = r[10] = r[11] = 0;
            if (answer) {
                in_addr addr{};
                inet_pton(AF_INET, it->second.c_str(), &addr);
                // The record's first two bytes point back to offset 12, where the question's name
                // starts. Its last two announce the 4 address bytes appended next, already in
                // network order from inet_pton.
                const char rr[] = {'\xC0', '\x0C', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
                r.append(rr, sizeof rr);
                r.append(reinterpret_cast<const char*>(&addr), 4);
            }
            sock_.sendTo(r, from);
        }
    }

    std::map<std::string, std::string> a_;
    UdpPeer sock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::set<std::string> asked_;
};

TEST(DnsTest, SipTargetsAndTunnelHostsUseTheConfiguredNameServer) {
    FakeDns dns({{"pbx.test", "127.0.0.1"}, {"tunnel.test", "127.0.0.2"}});
    ASSERT_TRUE(dns.start());
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario("register_plain.xml", {{"expires", "3600"}})));
    ASSERT_TRUE(sipp.waitListening());

    Recorder rec;
    LibreStack stack;
    stack.setCallbacks(&rec);
    StackConfig cfg;
    // The port is known only after dns.start(), so the server has to run before the stack is
    // configured.
    cfg.nameServers = {"127.0.0.1:" + std::to_string(dns.port())};
    ASSERT_TRUE(stack.start(cfg));
    TransportSpec udp;
    udp.bindHost = "127.0.0.1";
    ASSERT_NE(onWorker([&] { return stack.addTransport(udp); }), kInvalidId);

    AccountConfig a;
    a.identity = "sip:alice@pbx.test";
    a.registrarUri = "sip:pbx.test:" + std::to_string(sipp.port());
    a.keepAliveSec = 0;
    AccountId id = onWorker([&] { return stack.addAccount(a, true); });
    ASSERT_TRUE(onWorker([&] { return stack.setRegistration(id, true); }));
    ASSERT_TRUE(rec.waitRegs(1));
    EXPECT_EQ(rec.locked([&] { return rec.regs[0].state.code; }), 200);
    EXPECT_TRUE(dns.asked().count("pbx.test/1")) << "the registrar's name was asked for (A)";

    struct Lookup {
        const char* host;
        int err;
        std::vector<NetAddr> addrs;
    };
    // The failing name still expects a non-zero id from resolveHost; its failure arrives through
    // the callback. The -1 stands for any non-zero error.
    for (const Lookup& l :
         {Lookup{"tunnel.test", 0, {{"127.0.0.2", 5090}}}, Lookup{"nowhere.test", -1, {}}}) {
        SCOPED_TRACE(l.host);
        std::promise<std::pair<int, std::vector<NetAddr>>> got;
        ASSERT_NE(onWorker([&] {
                      return stack.resolveHost(l.host, 0, [&](int err, const std::vector<NetAddr>& addrs) {
                          got.set_value({err, addrs});
                      });
                  }),
                  0u);
        auto f = got.get_future();
        ASSERT_EQ(f.wait_for(qp::test::kStepBound), std::future_status::ready);
        auto [err, addrs] = f.get();
        if (l.err == 0) {
            EXPECT_EQ(err, 0);
        } else {
            EXPECT_NE(err, 0);
        }
        EXPECT_EQ(addrs, l.addrs);
    }
    stack.stop();
}

}  // namespace
