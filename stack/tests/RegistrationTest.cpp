// Registration client against SIPp as registrar on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "stack/LibreStack.h"
#include "stack/tests/SippPeer.h"
#include "stack/tests/StackTestSupport.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

// Runs the real stack's registration client over loopback, against SIPp scenarios or a bare UDP
// socket that plays the registrar, and compares what was sent with what was reported. SetUp
// installs the recorder before the stack starts, then adds the UDP transport that some tests look
// up as transport 0. Operations are handed to the stack through onWorker, and outcomes arrive
// later in rec. A test therefore waits with waitRegs(n), where n counts all reports since the test
// began, before it reads reg(n - 1). logs and rec are declared before stack, so they outlive it.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack.setCallbacks(&rec);
        StackConfig cfg;
        cfg.userAgent = "QP-Test-UA";
        ASSERT_TRUE(stack.start(cfg));
        TransportSpec udp;
        udp.bindHost = "127.0.0.1";
        udp.type = TransportType::Udp;
        ASSERT_NE(onWorker([&] { return stack.addTransport(udp); }), kInvalidId);
    }
    void TearDown() override { stack.stop(); }

    // Base configuration that tests adjust before add(). Keep-alive is 0 here, and the keep-alive
    // test sets its own interval. Port 0 serves accounts that are added but not registered.
    AccountConfig account(uint16_t registrarPort) {
        AccountConfig a;
        a.identity = "\"Alice\"<sip:alice@127.0.0.1>";
        a.registrarUri = "sip:127.0.0.1:" + std::to_string(registrarPort);
        a.keepAliveSec = 0;
        return a;
    }
    AccountId add(const AccountConfig& a) {
        return onWorker([&] { return stack.addAccount(a, true); });
    }
    bool setRegistration(AccountId id, bool on) {
        return onWorker([&] { return stack.setRegistration(id, on); });
    }
    // Returns a copy taken under the recorder's lock. at() throws if report i has not arrived, so
    // wait for it first.
    RegState reg(size_t i) {
        return rec.locked([&] { return rec.regs.at(i).state; });
    }

    LogCapture logs;
    Recorder rec;
    LibreStack stack;
};

// Keeps the REGISTER requests in the order SIPp received them. An attempt that is challenged and
// repeated counts as two, so the result can be longer than the list of reported states.
std::vector<std::string> registers(const SippPeer& sipp) {
    std::vector<std::string> out;
    for (auto& m : receivedMessages(sipp.messages())) {
        if (m.rfind("REGISTER ", 0) == 0) {
            out.push_back(m);
        }
    }
    return out;
}

// Three operations give three reports but four REGISTERs, because the first is challenged and sent
// again with credentials. The wire checks at the end rely on that order.
TEST_F(RegistrationTest, DigestRegisterReRegisterWithNewHeaderAndUnregisterWithCredentials) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(
        sippScenario("register_digest.xml",
                     {{"nonce", "QPBX001:5f3a9c0d1e2b"}, {"user", "alice"}, {"password", "s3cr3t"}})));
    ASSERT_TRUE(sipp.waitListening());

    AccountConfig cfg = account(sipp.port());
    cfg.registerHeaders = {{"X-Push", "tok1;inst=\"i1\""},
                           {"X-MakeCall", "call;answer;drop;activate;divert"}};
    cfg.contactParams = ";inst=\"i1\";rinstance=0-0123456789abcdef0123456789abcdef";
    cfg.credential = Credential{"*", "alice", "s3cr3t"};
    cfg.nonceMark = [](std::string_view n) {
        // The scenario's nonce fits on all three counts: 8 characters up to and including the
        // colon at index 7, plus 12 more, make 20.
        return n.size() == 20 && n.substr(0, 4) == "QPBX" && n[7] == ':';
    };
    AccountId id = add(cfg);
    ASSERT_NE(id, kInvalidId);

    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1)) << sipp.errors();
    RegState first = reg(0);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.code, 200);
    EXPECT_TRUE(first.renew);
    EXPECT_EQ(first.expires, 3600u) << "granted expiry comes from our Contact in the 200";
    EXPECT_TRUE(first.nonceMark) << "the challenge nonce matched the predicate";
    // Checked before the header lookups below, which dereference the response.
    ASSERT_TRUE(first.response);
    ASSERT_NE(first.response->header("User-Agent"), nullptr);
    EXPECT_EQ(*first.response->header("User-Agent"), "QP Test Registrar 14.2");
    auto info = onWorker([&] { return stack.accountInfo(id); });
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->registered);
    // The closing bracket is part of the search, which proves the parameters sit inside the
    // Contact URI and not after it.
    EXPECT_NE(info->contact.find(";rinstance=0-0123456789abcdef0123456789abcdef>"), std::string::npos)
        << info->contact;
    EXPECT_EQ(info->serverAddr.port, sipp.port());

    // The push token changes: the next REGISTER carries the new header only.
    ASSERT_TRUE(onWorker([&] { return stack.setRegisterHeaders(id, {{"X-Push", "tok2"}}); }));
    // Asking again while registered sends a new REGISTER at once, without waiting for the refresh.
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(2));
    EXPECT_EQ(reg(1).code, 200);
    EXPECT_TRUE(reg(1).nonceMark) << "the mark stays for the client's life";

    ASSERT_TRUE(setRegistration(id, false));
    ASSERT_TRUE(rec.waitRegs(3));
    RegState un = reg(2);
    // renew tells the two kinds of success apart: a 200 with renew false answers an un-REGISTER.
    EXPECT_FALSE(un.renew);
    EXPECT_EQ(un.code, 200);
    EXPECT_EQ(un.expires, 0u);
    EXPECT_FALSE(onWorker([&] { return stack.accountInfo(id)->registered; }));

    auto regs = registers(sipp);
    // Two for the challenged first attempt, one for the re-registration and one for the
    // un-REGISTER. A larger number would mean that the later requests were challenged and repeated
    // too.
    ASSERT_EQ(regs.size(), 4u) << sipp.messages();
    // First attempt: headers, Contact parameters inside the URI, no credentials yet.
    EXPECT_NE(regs[0].find("X-Push: tok1;inst=\"i1\"\r\n"), std::string::npos) << regs[0];
    EXPECT_NE(regs[0].find("X-MakeCall: call;answer;drop;activate;divert\r\n"), std::string::npos);
    EXPECT_NE(regs[0].find(";inst=\"i1\";rinstance=0-0123456789abcdef0123456789abcdef>;expires=3600"),
              std::string::npos)
        << regs[0];
    // The configured identity has no space before the bracket, so the header is rebuilt from its
    // parts and not copied.
    EXPECT_NE(regs[0].find("From: \"Alice\" <sip:alice@127.0.0.1>"), std::string::npos) << regs[0];
    EXPECT_EQ(regs[0].find("Authorization:"), std::string::npos);
    EXPECT_NE(regs[0].find("User-Agent: QP-Test-UA"), std::string::npos);
    EXPECT_NE(regs[1].find("Authorization: Digest"), std::string::npos);
    EXPECT_NE(regs[2].find("X-Push: tok2\r\n"), std::string::npos) << regs[2];
    EXPECT_EQ(regs[2].find("tok1"), std::string::npos);
    EXPECT_EQ(regs[2].find("X-MakeCall"), std::string::npos);
    // Un-REGISTER: same Contact, expiry 0, credentials included.
    EXPECT_NE(regs[3].find("rinstance=0-0123456789abcdef0123456789abcdef>;expires=0"), std::string::npos)
        << regs[3];
    EXPECT_NE(regs[3].find("Authorization: Digest"), std::string::npos) << regs[3];
    EXPECT_NE(regs[3].find("\r\nExpires: 0\r\n"), std::string::npos) << regs[3];

    // Read last, so that the log covers the challenge, the refresh and the un-REGISTER.
    const std::string log = logs.all();
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << "the password reached the log";
    EXPECT_EQ(log.find("response=\""), std::string::npos) << "an Authorization value reached the log";
}

// The nonce here is 21 characters long and otherwise fits the predicate, so only the length check
// can turn it down. Registration must succeed all the same, since the mark does not decide the
// outcome.
TEST_F(RegistrationTest, NonceMarkStaysClearForOtherNonces) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario(
        "register_digest.xml", {{"nonce", "QPBX001:5f3a9c0d1e2bX"}, {"user", "alice"}, {"password", "pw"}})));
    ASSERT_TRUE(sipp.waitListening());
    AccountConfig cfg = account(sipp.port());
    cfg.credential = Credential{"*", "alice", "pw"};
    cfg.nonceMark = [](std::string_view n) {
        return n.size() == 20 && n.substr(0, 4) == "QPBX" && n[7] == ':';
    };
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1));
    EXPECT_EQ(reg(0).code, 200);
    EXPECT_FALSE(reg(0).nonceMark) << "a nonce one byte too long must not mark";
}

// Registrar and proxy may be written as name-addr; a sips: one is reached as a TLS route, since libre sends
// only towards sip: URIs.
TEST_F(RegistrationTest, RegistrarAndProxyAsNameAddrAndSips) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario("register_plain.xml", {{"expires", "3600"}})));
    ASSERT_TRUE(sipp.waitListening());
    AccountConfig cfg = account(sipp.port());
    const std::string uri = cfg.registrarUri;
    // The display name and brackets must be gone from the request line, which carries the bare
    // URI.
    cfg.registrarUri = "\"PBX\" <" + uri + ">";
    // The proxy's own parameter has to survive into the Route header, where ";lr" is added after
    // it.
    cfg.proxy = "<" + uri + ";transport=udp>";
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1));
    EXPECT_EQ(reg(0).code, 200);
    auto regs = registers(sipp);
    ASSERT_FALSE(regs.empty());
    EXPECT_EQ(regs[0].rfind("REGISTER " + uri + " SIP/2.0", 0), 0u) << regs[0];
    EXPECT_NE(regs[0].find("Route: <" + uri + ";transport=udp;lr>"), std::string::npos) << regs[0];

    // These accounts are added but not registered; only the routes worked out from their
    // configuration are compared. A sips: registrar without a proxy becomes its own TLS route, a
    // configured proxy takes precedence over that, and a plain sip: registrar alone needs no
    // route. The "lr" written on the proxy does not show in the list.
    struct Case {
        std::string registrar, proxy;
        std::vector<std::string> routes;
    } cases[] = {
        {"sips:pbx.example", "", {"sip:pbx.example;transport=tls"}},
        {"<sips:pbx.example:5061>", "", {"sip:pbx.example:5061;transport=tls"}},
        {"sip:pbx.example",
         "\"Edge\" <sips:[2001:db8::1]:5061;lr>",
         {"sip:[2001:db8::1]:5061;transport=tls"}},
        {"sips:pbx.example", "sip:edge.example;transport=tcp", {"sip:edge.example;transport=tcp"}},
        {"sip:pbx.example", "", {}},
    };
    for (const Case& c : cases) {
        AccountConfig a = account(0);
        a.registrarUri = c.registrar;
        a.proxy = c.proxy;
        AccountId other = add(a);
        ASSERT_NE(other, kInvalidId);
        EXPECT_EQ(onWorker([&] { return stack.accountInfo(other)->routes; }), c.routes)
            << c.registrar << " " << c.proxy;
        onWorker([&] { return stack.removeAccount(other); });
    }
}

TEST_F(RegistrationTest, RefreshesBeforeTheGrantedExpiry) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario("register_plain.xml", {{"expires", "1"}})));
    ASSERT_TRUE(sipp.waitListening());
    AccountConfig cfg = account(sipp.port());
    // Asks for 300 seconds while the scenario grants 1, so refreshes within the test's time can
    // only come from following the granted value.
    cfg.regExpires = 300;
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    // Three reports are the first registration and two refreshes.
    ASSERT_TRUE(rec.waitRegs(3, qp::test::kStepBound)) << "two refreshes expected";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reg(i).code, 200);
        EXPECT_EQ(reg(i).expires, 1u) << "the registrar's Expires header is the granted time";
    }
    auto regs = registers(sipp);
    // At least three, because refreshes go on while the test reads the trace.
    ASSERT_GE(regs.size(), 3u);
    EXPECT_NE(regs[2].find(";expires=300"), std::string::npos)
        << "a refresh asks for the configured expiry again";

    // After unregistering, no refresh follows.
    ASSERT_TRUE(setRegistration(id, false));
    // Waits for the un-REGISTER's own report and not for a count, since another refresh may be
    // reported in between.
    ASSERT_TRUE(rec.waitFor([&] { return !rec.regs.empty() && !rec.regs.back().state.renew; }));
    size_t n = rec.locked([&] { return rec.regs.size(); });
    const auto granted = std::chrono::seconds(reg(0).expires);  // a refresh would come before this
    std::this_thread::sleep_for(granted + qp::test::kQuietWindow);
    EXPECT_EQ(rec.locked([&] { return rec.regs.size(); }), n);
}

// Each code gets its own SIPp run and its own account, while the recorder is shared by all of
// them.
TEST_F(RegistrationTest, FailureCodesReachTheCallback) {
    struct Case {
        const char* code;
        const char* reason;
    };
    TempDir tmp;
    const std::string& dir = tmp.path();
    for (const Case& c :
         {Case{"403", "Forbidden"}, Case{"408", "Request Timeout"}, Case{"503", "Service Unavailable"}}) {
        SCOPED_TRACE(c.code);
        SippPeer sipp;
        SippOptions o;
        o.scenario =
            instantiateScenario("register_reject.xml.in", dir, {{"CODE", c.code}, {"REASON", c.reason}});
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        // Reports of earlier cases stay in rec, so this case's report is found at the old size: 0
        // for the first code, 1 for the second.
        size_t before = rec.locked([&] { return rec.regs.size(); });
        AccountId id = add(account(sipp.port()));
        ASSERT_TRUE(setRegistration(id, true));
        ASSERT_TRUE(rec.waitRegs(before + 1));
        RegState st = reg(before);
        EXPECT_EQ(st.code, std::stoi(c.code));
        EXPECT_EQ(st.reason, c.reason);
        EXPECT_EQ(st.expires, 0u);
        EXPECT_FALSE(onWorker([&] { return stack.accountInfo(id)->registered; }));
        // SIPp exits with 0 only if its scenario ran through, so this checks the registrar's side
        // of the exchange too.
        EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
        // An account left behind could report again and shift the index the next case relies on.
        ASSERT_TRUE(onWorker([&] { return stack.removeAccount(id); }));
    }
}

// The failure arises below SIP, so there is an error status and no response object. The code is
// still 400 or more, which lets a caller that looks only at the code see a failure.
TEST_F(RegistrationTest, UnreachableRegistrarOverTcpIsReported) {
    TransportSpec tcp;
    tcp.bindHost = "127.0.0.1";
    tcp.type = TransportType::Tcp;
    ASSERT_NE(onWorker([&] { return stack.addTransport(tcp); }), kInvalidId);
    // A port picked as free should have no listener, so the TCP connection cannot be made.
    AccountConfig cfg = account(freePort());
    cfg.registrarUri += ";transport=tcp";
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1));
    RegState st = reg(0);
    EXPECT_NE(st.status, 0);
    EXPECT_FALSE(st.response);
    EXPECT_GE(st.code, 400);
}

// Copies the headers a registrar's answer repeats from the request; `viaParams` go at the end of
// the top Via (what the registrar saw).
std::string answerTo(const std::string& request, const std::string& extra,
                     const std::string& viaParams = "") {
    // Walks the request line by line, copies the five headers that tie an answer to its request,
    // and keeps their order. Only full header names with this capitalisation match. The request
    // must hold at least one CRLF, and each header line must end in one.
    std::string out = "SIP/2.0 200 OK\r\n";
    // Skips the request line, which the status line above replaces.
    size_t pos = request.find("\r\n") + 2;
    while (pos < request.size()) {
        size_t e = request.find("\r\n", pos);
        std::string line = request.substr(pos, e - pos);
        // The empty line ends the headers, so the body is not searched.
        if (line.empty()) {
            break;
        }
        for (const char* h : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            if (line.rfind(h, 0) == 0) {
                // A final answer carries a tag in To, which the request did not have.
                std::string add = std::string(h) == "To:"    ? ";tag=reg1"
                                  : std::string(h) == "Via:" ? viaParams
                                                             : "";
                out += line + add + "\r\n";
            }
        }
        pos = e + 2;
    }
    // extra must be whole header lines, each with its own CRLF, such as "Expires: 3600" and its
    // line end. It may be empty.
    return out + extra + "Content-Length: 0\r\n\r\n";
}

TEST_F(RegistrationTest, KeepAliveSendsCrlfToTheRegistrarWhileRegistered) {
    UdpPeer registrar;
    ASSERT_TRUE(registrar.open());
    AccountConfig cfg = account(registrar.port());
    cfg.keepAliveSec = 1;
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    std::string req = registrar.receive();
    ASSERT_EQ(req.rfind("REGISTER ", 0), 0u) << req;
    // Transport 0 is the UDP one from SetUp. It was bound without a fixed port, so the port has to
    // be asked for.
    const uint16_t ourPort = onWorker([&] { return stack.transportInfo(0)->local.port; });
    // The test must answer by hand before it waits, as nothing else plays the registrar here.
    ASSERT_TRUE(registrar.send(answerTo(req, "Expires: 3600\r\n"), ourPort));
    ASSERT_TRUE(rec.waitRegs(1));
    // receive() returns one datagram, so this also shows that the keep-alive is sent alone and not
    // joined to a SIP message.
    EXPECT_EQ(registrar.receive(qp::test::msecs(qp::test::kStepBound)), "\r\n\r\n");
    EXPECT_EQ(registrar.receive(qp::test::msecs(qp::test::kStepBound)), "\r\n\r\n")
        << "the keep-alive repeats";

    ASSERT_TRUE(setRegistration(id, false));
    std::string unreg = registrar.receive();
    ASSERT_EQ(unreg.rfind("REGISTER ", 0), 0u);
    ASSERT_TRUE(registrar.send(answerTo(unreg, ""), ourPort));
    ASSERT_TRUE(rec.waitRegs(2));
    const auto keepAlive = std::chrono::seconds(cfg.keepAliveSec);
    // Waits a whole interval plus the quiet window, so a timer that was still running would have
    // fired by then. An empty string means nothing arrived.
    EXPECT_EQ(registrar.receive(qp::test::msecs(keepAlive + qp::test::kQuietWindow)), "")
        << "no keep-alive after unregistering";
}

// The registrar is played by hand because the test has to change the Via in its answers. The stack
// learns its outside address from there, registers again with it, and reports only the second
// result.
TEST_F(RegistrationTest, ContactIsRewrittenToTheAddressTheRegistrarSaw) {
    UdpPeer registrar;
    ASSERT_TRUE(registrar.open());
    AccountConfig cfg = account(registrar.port());
    cfg.contactRewrite = true;
    cfg.contactParams = ";rinstance=0-ab";
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    const uint16_t ourPort = onWorker([&] { return stack.transportInfo(0)->local.port; });
    std::string first = registrar.receive();
    ASSERT_NE(first.find("Contact: <sip:alice@127.0.0.1:" + std::to_string(ourPort) + ";rinstance=0-ab>"),
              std::string::npos)
        << first;
    // Behind a NAT: the registrar saw 127.0.0.2:5099 (a Via without "rport" would get none added).
    const std::string seen = ";received=127.0.0.2";
    std::string answer = answerTo(first, "Expires: 60\r\n");
    // The request's Via has "rport" without a value, and the registrar fills it in. Only these 6
    // characters are replaced, so the rest of the Via still matches the request.
    size_t rport = answer.find(";rport");
    ASSERT_NE(rport, std::string::npos);
    answer.replace(rport, 6, ";rport=5099" + seen);
    ASSERT_TRUE(registrar.send(answer, ourPort));

    std::string second = registrar.receive();
    ASSERT_EQ(second.rfind("REGISTER ", 0), 0u) << "a second REGISTER with the seen address";
    EXPECT_NE(second.find("Contact: <sip:alice@127.0.0.2:5099;rinstance=0-ab>"), std::string::npos) << second;
    EXPECT_EQ(rec.locked([&] { return rec.regs.size(); }), 0u) << "the first answer is not reported";
    // The second answer reports the same address as the first. It now agrees with the Contact,
    // which is what ends the rewriting.
    std::string answer2 = answerTo(second, "Expires: 60\r\n");
    rport = answer2.find(";rport");
    answer2.replace(rport, 6, ";rport=5099" + seen);
    ASSERT_TRUE(registrar.send(answer2, ourPort));
    ASSERT_TRUE(rec.waitRegs(1));
    EXPECT_EQ(reg(0).code, 200);
    EXPECT_EQ(reg(0).expires, 60u);
    // The account keeps the rewritten Contact, not just the request that carried it.
    EXPECT_NE(onWorker([&] { return stack.accountInfo(id)->contact; }).find("127.0.0.2:5099"),
              std::string::npos);
    EXPECT_EQ(registrar.receive(qp::test::msecs(qp::test::kQuietWindow)), "")
        << "no third REGISTER once the Contact matches";
}

// The registrar's name uses the reserved "invalid" domain, which does not resolve. The
// registration can succeed only if the request goes to the relay slot's address and the name is
// left alone.
TEST_F(RegistrationTest, AccountBoundToARelaySlotSendsThroughTheRelay) {
    TransportSpec tcp;
    tcp.bindHost = "127.0.0.1";
    tcp.type = TransportType::Tcp;
    ASSERT_NE(onWorker([&] { return stack.addTransport(tcp); }), kInvalidId);
    SippPeer relay;  // SIPp stands in for the engine's relay and the PBX behind it
    SippOptions o = sippScenario("register_plain.xml", {{"expires", "3600"}});
    // SIPp's mode for TCP over one socket, since the relay slot is reached over TCP.
    o.transport = "t1";
    ASSERT_TRUE(relay.start(o));
    ASSERT_TRUE(relay.waitListening());
    // Added only once SIPp is listening, so the slot's port already accepts connections.
    TransportId slot = onWorker([&] { return stack.addRelayTransport(relay.port()); });
    ASSERT_NE(slot, kInvalidId);

    AccountConfig cfg;
    cfg.identity = "sip:alice@pbx.invalid";
    cfg.registrarUri = "sip:pbx.invalid;transport=tcp";
    cfg.transport = slot;
    cfg.forcedContact = "sip:alice@127.0.0.1:5060;rinstance=0-ab";
    cfg.keepAliveSec = 0;
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1));
    RegState st = reg(0);
    EXPECT_EQ(st.code, 200) << relay.messages();
    ASSERT_TRUE(st.response);
    // The answer came from the relay's address, which must count as the account's server although
    // the registrar is configured under another name.
    EXPECT_TRUE(onWorker([&] { return stack.isFromAccountServer(*st.response, id); }));
    EXPECT_EQ(onWorker([&] { return stack.accountInfo(id)->routes; }),
              std::vector<std::string>{"sip:127.0.0.1:" + std::to_string(relay.port()) + ";transport=tcp"});
    auto regs = registers(relay);
    ASSERT_FALSE(regs.empty());
    // The request line keeps the registrar's own URI. Only the Route header, made from the slot's
    // port, points at the relay.
    EXPECT_EQ(regs[0].rfind("REGISTER sip:pbx.invalid;transport=tcp SIP/2.0", 0), 0u) << regs[0];
    EXPECT_NE(regs[0].find("Route: <sip:127.0.0.1:" + std::to_string(relay.port()) + ";transport=tcp;lr>"),
              std::string::npos)
        << regs[0];
    EXPECT_NE(regs[0].find("Contact: <sip:alice@127.0.0.1:5060;rinstance=0-ab>;expires=3600"),
              std::string::npos)
        << "the forced Contact is used as it is";
}

// The configuration sets no expiry, so the first request asks for the default 3600. The
// registrar's 423 names 7200, and the client repeats the request with that value on its own.
TEST_F(RegistrationTest, IntervalTooBriefIsRetriedWithTheRegistrarsMinimum) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario("register_interval.xml")));
    ASSERT_TRUE(sipp.waitListening());
    AccountId id = add(account(sipp.port()));
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1)) << sipp.errors();
    EXPECT_EQ(reg(0).code, 200) << "the 423 itself is not reported";
    EXPECT_EQ(reg(0).expires, 7200u);
    auto regs = registers(sipp);
    // Exactly one retry: the raised value was accepted, and the refused attempt shows only on the
    // wire.
    ASSERT_EQ(regs.size(), 2u) << sipp.messages();
    EXPECT_NE(regs[0].find("expires=3600"), std::string::npos) << regs[0];
    EXPECT_NE(regs[1].find("expires=7200"), std::string::npos) << regs[1];
}

TEST_F(RegistrationTest, ProxyChallengeIsAnsweredWithProxyAuthorization) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario("register_proxy_auth.xml", {{"nonce", "p-nonce-1"}})));
    ASSERT_TRUE(sipp.waitListening());
    AccountConfig cfg = account(sipp.port());
    cfg.credential = Credential{"*", "alice", "s3cr3t"};
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1)) << sipp.errors();
    EXPECT_EQ(reg(0).code, 200);
    auto regs = registers(sipp);
    ASSERT_EQ(regs.size(), 2u) << sipp.messages();
    // Checks the digest itself against the password, so a header that is present but wrongly
    // computed fails too.
    EXPECT_TRUE(digestAnswerIsValid(regs[1], "Proxy-Authorization", "REGISTER", "s3cr3t")) << regs[1];
    EXPECT_EQ(logs.all().find("s3cr3t"), std::string::npos) << "the password never reaches the log";
}

// A registrar that challenges every attempt must not keep the client in a loop. The test looks at
// both ends: one failure is reported, and the number of requests stays bounded.
TEST_F(RegistrationTest, CredentialsThePbxNeverAcceptsEndAfterBoundedRounds) {
    SippPeer sipp;
    SippOptions o = sippScenario("register_always_challenge.xml", {{"nonce", "n-"}});
    ASSERT_TRUE(sipp.start(o));
    ASSERT_TRUE(sipp.waitListening());
    AccountConfig cfg = account(sipp.port());
    cfg.credential = Credential{"*", "alice", "wrong"};
    AccountId id = add(cfg);
    ASSERT_TRUE(setRegistration(id, true));
    ASSERT_TRUE(rec.waitRegs(1)) << sipp.errors();
    EXPECT_EQ(reg(0).code, 401) << "reported as a failure, not retried for ever";
    // Gives a client that wrongly went on trying the time to show it, before the requests and
    // reports are counted.
    std::this_thread::sleep_for(qp::test::kQuietWindow);
    const size_t sent = registers(sipp).size();
    EXPECT_GE(sent, 2u) << "the first challenge was answered";
    // The first request without credentials plus four answered challenges make 5.
    EXPECT_LE(sent, 5u) << "at most four challenge rounds";
    EXPECT_EQ(rec.locked([&] { return rec.regs.size(); }), 1u);
}

}  // namespace
