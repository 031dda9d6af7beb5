// Transports (TLS with a CA made here, IPv6, port fallback) and the stack's restart.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "stack/LibreStack.h"
#include "stack/tests/SippPeer.h"
#include "stack/tests/StackTestSupport.h"
#include "stack/tests/TlsRelay.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

// Holds a TCP port on 127.0.0.1 so that binding it fails.
class PortBlocker {
public:
    // Socket, bind and listen are chained with &&, so ok_ ends up true only when the port is
    // really held. The constructor reports nothing by itself, so a test has to ask ok() before it
    // relies on the port being taken.
    explicit PortBlocker(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok_ =
            fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortBlocker() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

AccountConfig aliceAt(const std::string& hostPort, const std::string& params = "") {
    AccountConfig a;
    a.identity = "sip:alice@" + hostPort;
    a.registrarUri = "sip:" + hostPort + params;
    a.keepAliveSec = 0;
    return a;
}

class TransportsTest : public ::testing::Test {
protected:
    // The recorder is attached before start, so it would catch an event raised while the stack
    // comes up. If start fails, the ASSERT ends SetUp and gtest skips the test body but still runs
    // TearDown, so stop must cope with a stack that never started.
    void SetUp() override {
        stack.setCallbacks(&rec);
        ASSERT_TRUE(stack.start(StackConfig{}));
    }
    void TearDown() override { stack.stop(); }
    // Leaves verifyServer and qosType at the spec's defaults; tests that vary those fill a
    // TransportSpec of their own. The caller compares the result with kInvalidId to see a failure.
    // The lambda may take s by reference because its result is back before add returns.
    TransportId add(TransportType type, const std::string& host, uint16_t port = 0,
                    const std::string& ca = "") {
        TransportSpec s;
        s.type = type;
        s.bindHost = host;
        s.port = port;
        s.caFile = ca;
        return onWorker([&] { return stack.addTransport(s); });
    }

    // Declared before the stack and so destroyed after it: the stack is given a pointer to this
    // recorder, which has to stay valid until the stack is gone.
    Recorder rec;
    LibreStack stack;
};

// The server must show a chain from the CA file, issued to one of the account's servers: the
// registrar's host or the outbound proxy's (names and IP literals).
TEST_F(TransportsTest, TlsRegistrationVerifiesTheServerChainAndName) {
    TempDir tmp;
    const std::string& dir = tmp.path();
    ASSERT_TRUE(makeTestCertificates(dir));
    struct Case {
        const char* name;
        const char* ca;
        const char* cert;      // the front's certificate (all with server.key)
        bool verify;           // TransportSpec::verifyServer
        bool registrarByName;  // registrar "localhost", reached through a proxy at 127.0.0.1
        bool accepted;
        int status;  // expected verification status when refused; -1: any
    };
    const Case cases[] = {
        {"IP literal named", "ca.crt", "server.crt", true, false, true, 0},
        {"other CA", "other-ca.crt", "server.crt", true, false, false, -1},
        {"trusted CA, other name", "ca.crt", "other.example.crt", true, false, false,
         X509_V_ERR_HOSTNAME_MISMATCH},
        {"registrar name, proxy by address", "ca.crt", "localhost.crt", true, true, true, 0},
        {"other name, registrar by name", "ca.crt", "other.example.crt", true, true, false,
         X509_V_ERR_HOSTNAME_MISMATCH},
        {"verification off", "ca.crt", "other.example.crt", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // start refuses while the stack runs, and SetUp or the round before has left it running.
        // The lists are cleared after stop, so a late event of the old round cannot land in them
        // and be taken for regs[0] of the new one.
        stack.stop();
        rec.locked([&] {
            rec.regs.clear();
            rec.tls.clear();
            return 0;
        });
        ASSERT_TRUE(stack.start(StackConfig{}));
        TransportSpec spec;
        spec.type = TransportType::Tls;
        spec.bindHost = "127.0.0.1";
        spec.caFile = dir + "/" + c.ca;
        spec.verifyServer = c.verify;
        ASSERT_NE(onWorker([&] { return stack.addTransport(spec); }), kInvalidId);

        // SIPp here has no TLS: it listens on TCP behind a TLS front with the test's certificate.
        SippPeer sipp;
        SippOptions o = sippScenario("register_plain.xml", {{"expires", "3600"}});
        o.transport = "t1";
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        // The front needs SIPp's port and so starts after SIPp listens. Being declared later it is
        // also destroyed first, so it does not outlive the peer it forwards to.
        TlsRelay front;
        ASSERT_TRUE(front.start(dir + "/" + c.cert, dir + "/server.key", sipp.port()));

        const std::string front4 = "127.0.0.1:" + std::to_string(front.port());
        AccountConfig acc = aliceAt(front4, ";transport=tls");
        if (c.registrarByName) {
            // Never looked up: every request goes to the proxy.
            acc = aliceAt("localhost", ";transport=tls");
            acc.proxy = "sip:" + front4 + ";transport=tls;lr";
        }
        AccountId id = onWorker([&] { return stack.addAccount(acc, true); });
        ASSERT_TRUE(onWorker([&] { return stack.setRegistration(id, true); }));
        ASSERT_TRUE(rec.waitRegs(1, qp::test::kSessionBound));
        RegState st = rec.locked([&] { return rec.regs[0].state; });
        auto tls = rec.locked([&] { return rec.tls; });
        if (c.accepted) {
            EXPECT_EQ(st.code, 200) << sipp.errors() << sipp.messages();
            EXPECT_EQ(front.handshakesFailed(), 0);
            if (c.verify) {
                ASSERT_FALSE(tls.empty());
                EXPECT_EQ(tls.back().state, TransportState::Connected);
                EXPECT_EQ(tls.back().info.verifyStatus, 0);
            }
        } else {
            // A refusal shows as a local error: a non-zero status and no SIP response. A rejection
            // by SIPp would have carried a response and would mean that the request had already
            // gone out.
            EXPECT_NE(st.status, 0) << "a server not proven to be ours must not be registered with";
            EXPECT_FALSE(st.response);
            ASSERT_FALSE(tls.empty());
            EXPECT_EQ(tls.back().state, TransportState::VerifyFailed);
            EXPECT_NE(tls.back().info.verifyStatus, 0);
            // The rows with a fixed status present other.example.crt, so there the subject can be
            // expected to hold that name. The "other CA" row shows server.crt and is left with the
            // non-zero check above.
            if (c.status >= 0) {
                EXPECT_EQ(tls.back().info.verifyStatus, c.status);
                EXPECT_NE(tls.back().info.remoteSubject.find("other.example"), std::string::npos);
            }
            EXPECT_FALSE(tls.back().info.verifyMessages.empty());
            EXPECT_TRUE(receivedMessages(sipp.messages()).empty())
                << "nothing may pass an unverified connection";
        }
    }
}

// A sips: registrar written as name-addr registers over TLS: the request keeps its sips: URI, the hop
// goes by TLS.
TEST_F(TransportsTest, SipsRegistrarAsNameAddrRegistersOverTls) {
    TempDir tmp;
    ASSERT_TRUE(makeTestCertificates(tmp.path()));
    ASSERT_NE(add(TransportType::Tls, "127.0.0.1", 0, tmp.path() + "/ca.crt"), kInvalidId);
    SippPeer sipp;
    SippOptions o = sippScenario("register_plain.xml", {{"expires", "3600"}});
    o.transport = "t1";  // behind a TLS front, as above
    ASSERT_TRUE(sipp.start(o));
    ASSERT_TRUE(sipp.waitListening());
    TlsRelay front;
    ASSERT_TRUE(front.start(tmp.path() + "/server.crt", tmp.path() + "/server.key", sipp.port()));
    const std::string hostPort = "127.0.0.1:" + std::to_string(front.port());
    // aliceAt supplies the remaining settings; its two sip: URIs are both replaced. No transport
    // parameter is given, so TLS has to follow from the sips: scheme.
    AccountConfig acc = aliceAt(hostPort);
    acc.identity = "sips:alice@" + hostPort;
    acc.registrarUri = "\"PBX\" <sips:" + hostPort + ">";
    AccountId id = onWorker([&] { return stack.addAccount(acc, true); });
    ASSERT_TRUE(onWorker([&] { return stack.setRegistration(id, true); }));
    ASSERT_TRUE(rec.waitRegs(1, qp::test::kSessionBound));
    EXPECT_EQ(rec.locked([&] { return rec.regs[0].state.code; }), 200) << sipp.errors();
    const auto msgs = receivedMessages(sipp.messages());
    ASSERT_FALSE(msgs.empty());
    // rfind with start 0 can match at the beginning only, which makes it a prefix test: the quoted
    // name or a bracket left in front of the URI, or sips: turned into sip:, would fail it.
    EXPECT_EQ(msgs[0].rfind("REGISTER sips:" + hostPort + " SIP/2.0", 0), 0u) << msgs[0];
    EXPECT_NE(msgs[0].find("Contact: <sips:alice@"), std::string::npos) << msgs[0];
}

TEST_F(TransportsTest, RegistersOverIpv6Loopback) {
    for (const char* t : {"u1", "t1"}) {
        SCOPED_TRACE(t);
        const bool tcp = t[0] == 't';
        ASSERT_NE(add(tcp ? TransportType::Tcp6 : TransportType::Udp6, "::1"), kInvalidId);
        SippPeer sipp;
        SippOptions o = sippScenario("register_plain.xml", {{"expires", "3600"}});
        o.host = "::1";
        o.transport = t;
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        // Taken before the account exists. Both rounds share one stack and one recorder, so round
        // two finds the result of round one already there and has to look at the next index.
        size_t before = rec.locked([&] { return rec.regs.size(); });
        AccountId id = onWorker([&] {
            // The address is bracketed inside a URI because its own colons would run into the
            // port's; bindHost, o.host and the reported source host use the bare ::1.
            return stack.addAccount(
                aliceAt("[::1]:" + std::to_string(sipp.port()), tcp ? ";transport=tcp" : ""), true);
        });
        ASSERT_TRUE(onWorker([&] { return stack.setRegistration(id, true); }));
        ASSERT_TRUE(rec.waitRegs(before + 1));
        RegState st = rec.locked([&] { return rec.regs[before].state; });
        EXPECT_EQ(st.code, 200) << sipp.messages();
        ASSERT_TRUE(st.response);
        EXPECT_EQ(st.response->source.host, "::1");
        EXPECT_EQ(st.response->transport, tcp ? TransportType::Tcp6 : TransportType::Udp6);
        auto regs = receivedMessages(sipp.messages());
        ASSERT_FALSE(regs.empty());
        EXPECT_NE(regs[0].find("Contact: <sip:alice@[::1]:"), std::string::npos) << regs[0];
    }
}

TEST_F(TransportsTest, StandardTransportsFallBackToFreePorts) {
    const uint16_t sipPort = freePort();
    ASSERT_NE(sipPort, 0);
    // The blockers stay until the test ends, so the ports remain taken while
    // openStandardTransports runs. They hold TCP over IPv4 only: nothing in this test occupies the
    // same UDP port, so UDP landing on t.port shows that it follows TCP's choice.
    PortBlocker tcpTaken(sipPort);
    PortBlocker tlsTaken(static_cast<uint16_t>(sipPort + 1));
    ASSERT_TRUE(tcpTaken.ok());
    StandardTransportSpec spec;
    spec.sipPort = sipPort;
    spec.bindHost4 = "127.0.0.1";
    spec.bindHost6 = "::1";
    spec.caFile = "/etc/ssl/certs/ca-certificates.crt";
    StandardTransports t = onWorker([&] { return stack.openStandardTransports(spec); });
    ASSERT_NE(t.tcp, kInvalidId);
    ASSERT_NE(t.udp, kInvalidId);
    EXPECT_NE(t.port, sipPort) << "the taken TCP port falls back to a dynamic one";
    EXPECT_EQ(onWorker([&] { return stack.transportInfo(t.udp)->local.port; }), t.port)
        << "UDP takes the port TCP obtained";
    EXPECT_NE(t.udp6, kInvalidId);
    EXPECT_NE(t.tcp6, kInvalidId);
    ASSERT_NE(t.tls, kInvalidId);
    EXPECT_NE(t.tlsPort, 0);
    EXPECT_EQ(onWorker([&] { return stack.transportInfo(t.tls)->type; }), TransportType::Tls);
}

TEST_F(TransportsTest, RelaySlotsAndSlotLimit) {
    TransportId relay = onWorker([&] { return stack.addRelayTransport(45678); });
    ASSERT_NE(relay, kInvalidId);
    auto info = onWorker([&] { return stack.transportInfo(relay); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, TransportType::Tunnel);
    EXPECT_EQ(info->local.host, "127.0.0.1");
    EXPECT_EQ(info->relayPort, 45678);
    std::vector<TransportId> more;
    // The relay above fills one slot and the loop, starting at 1, the other kMaxTransports - 1, so
    // the table is exactly full afterwards. With 32 slots that is 31 turns, on ports 40001 to
    // 40031.
    for (int i = 1; i < kMaxTransports; ++i) {
        more.push_back(onWorker([&] { return stack.addRelayTransport(static_cast<uint16_t>(40000 + i)); }));
        ASSERT_NE(more.back(), kInvalidId);
    }
    EXPECT_EQ(onWorker([&] { return stack.addRelayTransport(1); }), kInvalidId) << "32 slots at most";
    int err = 0;
    TransportSpec udp;
    udp.bindHost = "127.0.0.1";
    // An ordinary UDP transport is refused too, so relays and sockets draw on the same slots. err
    // starts at 0 to prove that the call sets it.
    EXPECT_EQ(onWorker([&] { return stack.addTransport(udp, &err); }), kInvalidId);
    EXPECT_NE(err, 0);
    EXPECT_TRUE(onWorker([&] { return stack.removeTransport(more.back()); }));
    EXPECT_FALSE(onWorker([&] { return stack.removeTransport(more.back()); }));
    EXPECT_NE(onWorker([&] { return stack.addTransport(udp); }), kInvalidId);
}

TEST(StackLifecycle, StartRegisterStopThreeTimesInOneProcess) {
    constexpr std::chrono::seconds kRefresh(1);
    SippPeer sipp;
    SippOptions o = sippScenario("register_plain.xml", {{"expires", "3600"}});
    o.calls = 3;
    ASSERT_TRUE(sipp.start(o));
    ASSERT_TRUE(sipp.waitListening());
    Recorder rec;
    LibreStack stack;
    stack.setCallbacks(&rec);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(stack.start(StackConfig{}));
        EXPECT_FALSE(stack.start(StackConfig{}));
        TransportSpec udp;
        udp.bindHost = "127.0.0.1";
        ASSERT_NE(onWorker([&] { return stack.addTransport(udp); }), kInvalidId);
        AccountId id = onWorker([&] {
            AccountConfig a = aliceAt("127.0.0.1:" + std::to_string(sipp.port()));
            a.regExpires = kRefresh.count();  // a refresh timer is pending when the stack stops
            return stack.addAccount(a, true);
        });
        EXPECT_EQ(id, 0) << "account ids start again after a restart";
        ASSERT_TRUE(onWorker([&] { return stack.setRegistration(id, true); }));
        // rec is not cleared between rounds, so the target grows: 1, 2, then 3 results.
        ASSERT_TRUE(rec.waitRegs(static_cast<size_t>(round) + 1));
        EXPECT_EQ(rec.locked([&] { return rec.regs.back().state.code; }), 200);
        stack.stop();
        EXPECT_FALSE(stack.isRunning());
        EXPECT_FALSE(Worker::instance().isRunning()) << "the stack stops the worker it started";
    }
    // Sleeping past the refresh interval gives a timer that survived stop the time to fire; its
    // REGISTER would show up as a fourth result.
    std::this_thread::sleep_for(kRefresh + qp::test::kQuietWindow);
    EXPECT_EQ(rec.locked([&] { return rec.regs.size(); }), 3u) << "nothing fires after the last stop";
}

TEST_F(TransportsTest, NumericHostLookupIsReportedLaterAndCanBeCancelled) {
    std::promise<std::vector<NetAddr>> got;
    bool inline_ = true;
    bool inside = true;
    onWorker([&] {
        // inside is true until resolveHost has returned, so the callback's copy of it tells
        // whether it ran within the call. inline_ is written before set_value, so the test thread
        // sees it once the future is ready.
        uint64_t id = stack.resolveHost("127.0.0.1", 0, [&](int err, const std::vector<NetAddr>& a) {
            inline_ = inside;
            EXPECT_EQ(err, 0);
            got.set_value(a);
        });
        EXPECT_NE(id, 0u);
        inside = false;
        uint64_t cancelled = stack.resolveHost("::1", 5060, [](int, const std::vector<NetAddr>&) {
            ADD_FAILURE() << "a cancelled look-up must not report";
        });
        stack.cancelResolve(cancelled);
    });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(qp::test::kStepBound), std::future_status::ready);
    auto addrs = f.get();
    EXPECT_FALSE(inline_);
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_EQ(addrs[0], (NetAddr{"127.0.0.1", 5090})) << "port 0 means the tunnel's default 5090";
    // Waits for one more job on the worker, so the look-up callback, which refers to locals of
    // this test, has returned before they go.
    onWorker([] {});
}

// The DSCP byte of our socket bound to `port`, or -1 when there is none.
int tosOfSocketOnPort(int family, int type, uint16_t port) {
    // The test has no descriptor at hand, but the stack lives in the same process, so trying the
    // numbers 0 to 4095 can find it. Numbers that are closed or no socket fail getsockopt and are
    // passed over.
    for (int fd = 0; fd < 4096; ++fd) {
        int t = 0;
        socklen_t tl = sizeof t;
        sockaddr_storage ss{};
        socklen_t sl = sizeof ss;
        // SO_TYPE keeps a TCP and a UDP socket with the same port number apart. The family is
        // compared before the casts below, as the port is read through a different struct for IPv4
        // and IPv6.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &t, &tl) != 0 || t != type ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0 || ss.ss_family != family) {
            continue;
        }
        uint16_t p = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        if (p == port) {
            int tos = 0;
            socklen_t l = sizeof tos;
            if (family == AF_INET6) {
                ::getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, &l);
            } else {
                ::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &l);
            }
            return tos;
        }
    }
    // Distinct from 0, so the best-effort row cannot pass by finding no socket.
    return -1;
}

TEST_F(TransportsTest, VoiceQosMarksTheSipSockets) {
    struct Case {
        TransportType type;
        const char* host;
        int family, sockType, qos, tos;
    };
    // 0xb8 is DSCP 46 (expedited forwarding) in the upper six bits of the byte: 46 * 4 = 184.
    const Case cases[] = {
        {TransportType::Udp, "127.0.0.1", AF_INET, SOCK_DGRAM, 3, 0xb8},
        {TransportType::Tcp, "127.0.0.1", AF_INET, SOCK_STREAM, 3, 0xb8},
        {TransportType::Udp6, "::1", AF_INET6, SOCK_DGRAM, 3, 0xb8},
        {TransportType::Tcp6, "::1", AF_INET6, SOCK_STREAM, 0, 0},  // best effort: left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        TransportSpec s;
        s.type = c.type;
        s.bindHost = c.host;
        s.qosType = c.qos;
        TransportId id = onWorker([&] { return stack.addTransport(s); });
        ASSERT_NE(id, kInvalidId);
        uint16_t port = onWorker([&] { return stack.transportInfo(id)->local.port; });
        EXPECT_EQ(tosOfSocketOnPort(c.family, c.sockType, port), c.tos);
    }
}

// A STUN binding answer to `request` that reports `from` as the mapped address (XOR-MAPPED-ADDRESS).
std::string stunAnswer(const std::string& request, const sockaddr_in& from) {
    // request must hold at least the 20-byte STUN header, which the caller checks. r[2], the high
    // byte of the length, stays 0, and the length counts only what follows the header.
    std::string r(20, '\0');
    r[0] = 0x01;
    r[1] = 0x01;                              // Binding success
    r[3] = 12;                                // one attribute of 8 bytes plus its header
    r.replace(4, 16, request.substr(4, 16));  // cookie and transaction id
    const uint16_t xport = ntohs(from.sin_port) ^ 0x2112;
    const uint32_t xaddr = ntohl(from.sin_addr.s_addr) ^ 0x2112A442;
    const unsigned char attr[12] = {0x00,
                                    0x20,
                                    0x00,
                                    0x08,
                                    0x00,
                                    0x01,
                                    static_cast<unsigned char>(xport >> 8),
                                    static_cast<unsigned char>(xport),
                                    static_cast<unsigned char>(xaddr >> 24),
                                    static_cast<unsigned char>(xaddr >> 16),
                                    static_cast<unsigned char>(xaddr >> 8),
                                    static_cast<unsigned char>(xaddr)};
    r.append(reinterpret_cast<const char*>(attr), sizeof attr);
    return r;
}

TEST(StunStartTest, StartFailsWhenTheStunServerIsSilentAndReportsTheMappedAddressOtherwise) {
    // The port is open but nobody answers, so start has to give up waiting by itself instead of
    // getting an unreachable error from the system.
    UdpPeer silent;
    ASSERT_TRUE(silent.open());
    {
        LibreStack stack;
        StackConfig cfg;
        cfg.stunServer = "127.0.0.1:" + std::to_string(silent.port());
        EXPECT_FALSE(stack.start(cfg)) << "no answer: start fails, so the engine can start without STUN";
        EXPECT_FALSE(stack.isRunning());
        EXPECT_NE(silent.receive(qp::test::msecs(qp::test::kStepBound)), "") << "a binding request was sent";
        cfg.stunServer.clear();
        ASSERT_TRUE(stack.start(cfg));
        EXPECT_FALSE(stack.stunMappedAddress().valid());
        stack.stop();
    }

    UdpPeer server;
    ASSERT_TRUE(server.open());
    // start waits for the STUN answer, so the reply has to come from another thread. Shorter
    // datagrams are ignored because stunAnswer copies bytes 4 to 19.
    std::thread answer([&] {
        sockaddr_in from{};
        std::string req = server.receiveFrom(&from, qp::test::msecs(qp::test::kStepBound));
        if (req.size() >= 20) {
            server.sendTo(stunAnswer(req, from), from);
        }
    });
    LibreStack stack;
    StackConfig cfg;
    cfg.stunServer = "127.0.0.1:" + std::to_string(server.port());
    // The result is kept and asserted after join: a failing ASSERT returns at once, and destroying
    // a thread that is still joinable ends the process through std::terminate.
    const bool started = stack.start(cfg);
    answer.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(stack.stunMappedAddress().host, "127.0.0.1");
    EXPECT_NE(stack.stunMappedAddress().port, 0);
    stack.stop();
}

}  // namespace
