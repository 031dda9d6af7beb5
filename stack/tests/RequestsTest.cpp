// Incoming requests (hooks, MESSAGE, MWI NOTIFYs) and outgoing out-of-dialog requests,
// against SIPp on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "stack/LibreStack.h"
#include "stack/tests/SippPeer.h"
#include "stack/tests/StackTestSupport.h"
#include "stack/tests/UdpStackTest.h"
#include "testing/TestTiming.h"

using namespace qp::stack;
using namespace qp::stack::test;
using namespace std::chrono_literals;

namespace {

// Fixture for requests in both directions. The stack runs with a UDP transport on `localPort`,
// SIPp or a bare UDP socket plays the other side, and what the stack reports is read back from
// `rec` and `logs`. Calls into the stack go through `onWorker`, so data a hook shares with the
// test needs a lock or an atomic.
class RequestsTest : public UdpStackTest {
protected:
    // Adds alice as the default account but does not register her; that takes a separate
    // `setRegistration`. Tests that only need an account to receive for pass `freePort()`, as they
    // never contact a registrar.
    AccountId addAlice(uint16_t registrarPort, bool mwi = false) {
        AccountConfig a;
        a.identity = "sip:alice@127.0.0.1:" + std::to_string(registrarPort);
        a.registrarUri = "sip:127.0.0.1:" + std::to_string(registrarPort);
        a.credential = Credential{"*", "alice", "pw-alice"};
        a.keepAliveSec = 0;
        a.mwi = mwi;
        return onWorker([&] { return stack.addAccount(a, true); });
    }
    std::string local() const { return "127.0.0.1:" + std::to_string(localPort); }
    // Alice, asking for message-waiting reports, registers with SIPp playing `scenario` (two calls: the
    // registration and the subscription) until the first report came.
    void aliceWithMwi(SippPeer& sipp, const std::string& scenario, AccountId& alice) {
        SippOptions o = sippScenario(scenario);
        o.calls = 2;
        // The ASSERT macros need a function returning void, hence `alice` as an out parameter. A
        // failure here leaves only this helper, so callers wrap it in `ASSERT_NO_FATAL_FAILURE` to
        // stop as well.
        ASSERT_TRUE(sipp.start(o));
        // The REGISTER must not go out before SIPp has its socket open, or it would be lost.
        ASSERT_TRUE(sipp.waitListening());
        alice = addAlice(sipp.port(), true);
        ASSERT_TRUE(onWorker([&] { return stack.setRegistration(alice, true); }));
        ASSERT_TRUE(rec.waitFor([&] { return !rec.mwis.empty(); })) << sipp.messages() << logs.all();
    }
};

TEST_F(RequestsTest, HookSeesRequestsFirstAndClaimsOnlyItsOwn) {
    AccountId alice = addAlice(freePort());
    struct Seen {
        std::string body;
        NetAddr source;
        TransportType transport;
        AccountId account;
    };
    // Guards `claimed`, which the hook fills and the test reads from its own thread.
    std::mutex m;
    std::vector<Seen> claimed;
    std::atomic<int> presenceSeen{0};
    onWorker([&] {
        stack.addRequestHook([&](const std::shared_ptr<IncomingRequest>& req) {
            const SipMessage& msg = req->message();
            // Returning false passes the request on unclaimed, returning true claims it. Presence
            // requests are counted on the way, to show that the hook is asked about these too.
            if (msg.method != "NOTIFY" || msg.event != "MakeCall") {
                if (msg.event == "presence") {
                    presenceSeen++;
                }
                return false;
            }
            {
                std::lock_guard<std::mutex> lock(m);
                claimed.push_back({msg.body, msg.source, msg.transport, req->account()});
            }
            // A provisional 100 leaves the transaction open for the final answer; the 200 closes
            // it, so the same call then returns false.
            EXPECT_TRUE(req->replyInTransaction(100));
            EXPECT_TRUE(req->replyInTransaction(200));
            EXPECT_FALSE(req->replyInTransaction(200)) << "a second final answer must be refused";
            return true;
        });
    });

    SippPeer sipp;
    SippOptions o = sippScenario("notify_control.xml");
    o.remote = local();
    ASSERT_TRUE(sipp.start(o));
    // Zero means SIPp played its scenario to the end, so by then the hook has had both NOTIFYs and
    // the counts below are settled.
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors() << sipp.messages();

    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].body, "method=call\r\nto=200\r\n");
    EXPECT_EQ(claimed[0].source.host, "127.0.0.1");
    EXPECT_EQ(claimed[0].source.port, sipp.port());
    EXPECT_EQ(claimed[0].transport, TransportType::Udp);
    EXPECT_EQ(claimed[0].account, alice);
    EXPECT_EQ(presenceSeen, 1) << "the hook sees requests it does not claim too";
}

// SIPp treats an identical retransmitted response as its own cue to resend, so the
// retransmission is played with a plain UDP socket.
TEST_F(RequestsTest, RetransmittedNotifyIsAnsweredByTheTransactionNotTheHookAgain) {
    std::atomic<int> hookCalls{0};
    onWorker([&] {
        stack.addRequestHook([&](const std::shared_ptr<IncomingRequest>& req) {
            if (req->message().event != "MakeCall") {
                return false;
            }
            hookCalls++;
            // The hook sends two answers, so the peer can tell who answered: a second run of the
            // hook would start with another 100.
            req->replyInTransaction(100);
            req->replyInTransaction(200);
            return true;
        });
    });
    UdpPeer peer;
    ASSERT_TRUE(peer.open());
    // The same bytes are sent twice. Branch, Call-ID and CSeq are therefore equal, which is what
    // makes the second datagram a retransmission of the first and not a new request.
    const std::string notify =
        "NOTIFY sip:alice@" + local() +
        " SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:" +
        std::to_string(peer.port()) +
        ";branch=z9hG4bK-retrans-1;rport\r\n"
        "From: <sip:pbx@127.0.0.1>;tag=abc\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: retrans-1\r\n"
        "CSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\nEvent: MakeCall\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(peer.send(notify, localPort));
    EXPECT_NE(peer.receive().find("SIP/2.0 100"), std::string::npos);
    std::string first = peer.receive();
    EXPECT_NE(first.find("SIP/2.0 200"), std::string::npos);
    ASSERT_TRUE(peer.send(notify, localPort));
    // One datagram is read, and it has to be the 200 right away, with no 100 before it.
    std::string again = peer.receive();
    EXPECT_EQ(again, first) << "the retransmission gets the stored final answer";
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(RequestsTest, StatelessReplyAndSenderCheck) {
    SippPeer registrar;
    ASSERT_TRUE(registrar.start(sippScenario("register_plain.xml", {{"expires", "3600"}})));
    ASSERT_TRUE(registrar.waitListening());
    AccountId alice = addAlice(registrar.port());
    // Registering first gives the account a known server address, which the sender checks below
    // compare with.
    ASSERT_TRUE(onWorker([&] { return stack.setRegistration(alice, true); }));
    ASSERT_TRUE(rec.waitRegs(1));

    std::atomic<int> calls{0};
    // Starts as true, the opposite of what is expected, so a hook that never ran cannot pass the
    // check.
    std::atomic<bool> fromServer{true};
    onWorker([&] {
        stack.addRequestHook([&](const std::shared_ptr<IncomingRequest>& req) {
            if (req->message().event != "MakeCall") {
                return false;
            }
            calls++;
            // Another host (SIPp on a different port) is not the registrar.
            fromServer = stack.isFromAccountServer(req->message(), req->account());
            // Unlike `replyInTransaction` in the test before, this keeps no answer for later, so a
            // repeated NOTIFY comes in as a new request.
            req->reply(488);
            return true;
        });
    });
    SippPeer pbx;
    SippOptions o = sippScenario("notify_stateless.xml");
    o.remote = local();
    ASSERT_TRUE(pbx.start(o));
    EXPECT_EQ(pbx.wait(), 0) << pbx.errors() << pbx.messages();
    EXPECT_EQ(calls, 2) << "a stateless answer lets the retransmission reach the hook again";
    EXPECT_FALSE(fromServer);

    // Only source and transport are filled in, as the sender check needs no more. The registrar's
    // own address passes over UDP and fails over TCP, so the address alone is not enough.
    SipMessage fake;
    fake.source = onWorker([&] { return stack.accountInfo(alice)->serverAddr; });
    fake.transport = TransportType::Udp;
    EXPECT_TRUE(onWorker([&] { return stack.isFromAccountServer(fake, alice); }));
    fake.transport = TransportType::Tcp;
    EXPECT_FALSE(onWorker([&] { return stack.isFromAccountServer(fake, alice); }));
}

TEST_F(RequestsTest, OutOfDialogMessageIsAnsweredAndReported) {
    AccountId alice = addAlice(freePort());
    SippPeer sipp;
    SippOptions o = sippScenario("message_in.xml");
    o.remote = local();
    ASSERT_TRUE(sipp.start(o));
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();
    // SIPp may be done as soon as it has its answer, so the report is waited for separately.
    ASSERT_TRUE(rec.waitFor([&] { return !rec.pagers.empty(); }));
    PagerInfo p = rec.locked([&] { return rec.pagers[0]; });
    // `kInvalidId` as the call marks a MESSAGE that belongs to no call.
    EXPECT_EQ(p.callId, kInvalidId);
    EXPECT_EQ(p.account, alice);
    EXPECT_EQ(p.mimeType, "text/plain");
    EXPECT_EQ(p.body, "hello there\r\n");
    EXPECT_NE(p.from.find("sip:bob@127.0.0.1"), std::string::npos);
    // The text of a message is private, so the log must not hold it at any point of the test.
    EXPECT_EQ(logs.all().find("hello there"), std::string::npos) << "a MESSAGE body reached the log";
}

TEST_F(RequestsTest, OutOfDialogRequestIsResentWithCredentialsAfter407) {
    SippPeer sipp;
    ASSERT_TRUE(sipp.start(sippScenario("request_auth.xml", {{"user", "alice"}, {"password", "pw-alice"}})));
    ASSERT_TRUE(sipp.waitListening());
    AccountId alice = addAlice(sipp.port());

    // The completion runs on another thread than the test; the promise carries a copy of the
    // outcome across.
    std::promise<RequestOutcome> done;
    OutRequest r;
    r.method = "NOTIFY";
    r.contentType = "application/x-call-control";
    r.body = "DROP\r\nReplaces: abc\r\nif-ringing: 2\r\n";
    bool sent = onWorker([&] {
        bool ok = stack.sendRequest(alice, r, [&](const RequestOutcome& o) { done.set_value(o); });
        // The completion never runs inside the send call.
        return ok;
    });
    ASSERT_TRUE(sent);
    // Taking the future after the send loses nothing: a value set earlier stays in the promise.
    auto f = done.get_future();
    // A bounded wait: without it a completion that never came would hang the test in `get()`.
    ASSERT_EQ(f.wait_for(qp::test::kStepBound), std::future_status::ready);
    RequestOutcome out = f.get();
    EXPECT_EQ(out.code, 200) << sipp.messages();
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors();

    auto msgs = receivedMessages(sipp.messages());
    // Exactly two: the first try without credentials, answered 407, and one retry with them. A
    // third would mean that the stack keeps trying.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(msgs[1].find("Proxy-Authorization: Digest"), std::string::npos) << msgs[1];
    // The digest is worked out again from the password and the method, so a header that is present
    // but wrong fails too.
    EXPECT_TRUE(digestAnswerIsValid(msgs[1], "Proxy-Authorization", "NOTIFY", "pw-alice")) << msgs[1];
    EXPECT_NE(msgs[1].find("Content-Type: application/x-call-control"), std::string::npos);
    EXPECT_NE(msgs[1].find("DROP\r\nReplaces: abc\r\nif-ringing: 2\r\n"), std::string::npos);
    // The request names no Event, and the stack must not add one just because the method is
    // NOTIFY.
    EXPECT_EQ(msgs[1].find("Event:"), std::string::npos);
    // The text stops at the colon, as the port that follows is chosen at run time.
    EXPECT_NE(msgs[1].find("Contact: <sip:alice@127.0.0.1:"), std::string::npos);
    EXPECT_EQ(logs.all().find("pw-alice"), std::string::npos);
}

TEST_F(RequestsTest, OutOfDialogRequestForUnknownAccountIsRefused) {
    bool called = false;
    OutRequest r;
    r.method = "NOTIFY";
    // This test adds no account, so 7 is an id that does not exist.
    EXPECT_FALSE(onWorker([&] { return stack.sendRequest(7, r, [&](auto&) { called = true; }); }));
    // An empty round trip through the worker gives a completion queued behind the call the chance
    // to run before the flag is read.
    onWorker([] {});
    EXPECT_FALSE(called);
}

TEST_F(RequestsTest, MessageSummaryNotifyIsDelivered) {
    SippPeer sipp;
    AccountId alice = kInvalidId;
    ASSERT_NO_FATAL_FAILURE(aliceWithMwi(sipp, "mwi.xml", alice));
    // Copied out under the recorder's lock, so the checks below need none.
    auto [acc, notify] = rec.locked([&] { return rec.mwis[0]; });
    EXPECT_EQ(acc, alice);
    EXPECT_EQ(notify.event, "message-summary");
    EXPECT_EQ(notify.body, "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n");
    EXPECT_EQ(sipp.wait(), 0) << sipp.errors() << sipp.messages();
    auto msgs = receivedMessages(sipp.messages());
    bool subscribe = false;
    // The REGISTER is in the list as well, so the SUBSCRIBE is searched for by its first word and
    // not taken by position.
    for (auto& m : msgs) {
        if (m.rfind("SUBSCRIBE ", 0) == 0) {
            subscribe = true;
            EXPECT_NE(m.find("Event: message-summary"), std::string::npos);
        }
    }
    EXPECT_TRUE(subscribe);
}

TEST_F(RequestsTest, SubscriptionIsWithdrawnWhenTheRegistrationFailsForGood) {
    SippPeer sipp;
    AccountId alice = kInvalidId;
    ASSERT_NO_FATAL_FAILURE(aliceWithMwi(sipp, "mwi_refused.xml", alice));
    // Alice is registered already; asking again sends a new REGISTER, which this scenario refuses
    // with 403.
    ASSERT_TRUE(onWorker([&] { return stack.setRegistration(alice, true); }));
    // Entry 0 is the success from `aliceWithMwi`, so the refusal is entry 1.
    ASSERT_TRUE(rec.waitFor([&] { return rec.regs.size() >= 2; }));
    EXPECT_EQ(rec.locked([&] { return rec.regs[1].state.code; }), 403);
    EXPECT_EQ(sipp.wait(), 0) << "the un-SUBSCRIBE arrived: " << sipp.errors() << sipp.messages();
}

TEST_F(RequestsTest, IncomingRequestsFindTheirAccount) {
    auto add = [&](const std::string& identity, bool makeDefault) {
        AccountConfig a;
        a.identity = identity;
        a.localUser = "local";
        return onWorker([&] { return stack.addAccount(a, makeDefault); });
    };
    // An empty identity makes a purely local account. It is the default, so it gets what no other
    // account matches.
    AccountId local = add("", true);
    AccountId aliceA = add("sip:alice@pbx-a.test", false);
    // The display name and angle brackets check that the address is taken out of the identity
    // before it is compared.
    AccountId aliceB = add("\"Alice B\"<sip:alice@pbx-b.test>", false);
    AccountId bob = add("sip:bob@pbx-a.test", false);
    ASSERT_EQ(onWorker([&] { return stack.defaultAccount(); }), local);
    struct Case {
        const char* requestUri;
        const char* toUri;
        AccountId expected;
    };
    // In the second case the request URI holds only an IP address, so the To domain picks the
    // second alice although the first was added earlier. Bob is found by the request URI alone, as
    // `x@y` fits nobody. Carol's domain is that of two accounts, but a domain without the user is
    // no match.
    const Case cases[] = {
        {"sip:alice@pbx-b.test", "sip:alice@pbx-b.test", aliceB},
        {"sip:alice@127.0.0.1:5060", "sip:alice@pbx-b.test", aliceB},  // domain from To
        {"sip:alice@127.0.0.1:5060", "sip:alice@127.0.0.1", aliceA},   // user only: the first
        {"sip:bob@127.0.0.1", "sip:x@y", bob},
        {"sip:carol@pbx-a.test", "sip:carol@pbx-a.test", local},  // nobody: the default account
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestUri);
        SipMessage m;
        m.requestUri = c.requestUri;
        m.toUri = c.toUri;
        EXPECT_EQ(onWorker([&] { return stack.findAccountForIncoming(m); }), c.expected);
    }
    EXPECT_FALSE(onWorker([&] { return stack.setRegistration(local, true); }))
        << "a local account never registers";
}

// The engine deletes a stack account from inside its registration report (a line that is gone);
// the stack must survive an account removed from its own callbacks.
class RemovingCallbacks : public Recorder {
public:
    // Has to be set before the stack starts: both callbacks use it without a check.
    LibreStack* stack = nullptr;
    void onRegState(AccountId id, const RegState& st) override {
        if (!removeOnMwi) {
            // The account goes first and the report is recorded after, so a test that sees the
            // entry knows that `removeAccount` has returned. `st` is still used afterwards, so it
            // has to outlive the account.
            stack->removeAccount(id);
        }
        Recorder::onRegState(id, st);
    }
    void onMwiInfo(AccountId id, const SipMessage& m) override {
        // Same order as in `onRegState`: remove, then record, with `m` read after the account is
        // gone.
        stack->removeAccount(id);
        Recorder::onMwiInfo(id, m);
    }
    // When set, the account survives its registration report, as it must for the subscription and
    // the first NOTIFY to happen at all.
    bool removeOnMwi = false;
};

TEST(AccountRemoval, FromTheRegistrationReportAndFromAnMwiNotify) {
    for (bool onMwi : {false, true}) {
        SCOPED_TRACE(onMwi ? "MWI" : "registration");
        SippPeer sipp;
        SippOptions o = sippScenario(onMwi ? "mwi.xml" : "register_plain.xml", {{"expires", "3600"}});
        // The MWI scenario takes two calls, the registration and the subscription; the plain one
        // only the first.
        o.calls = onMwi ? 2 : 1;
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        // Declared before the stack and so destroyed after it: the stack never outlives the
        // callbacks it points to, even when an ASSERT leaves the loop early.
        RemovingCallbacks cb;
        LibreStack stack;
        cb.stack = &stack;
        cb.removeOnMwi = onMwi;
        stack.setCallbacks(&cb);
        ASSERT_TRUE(stack.start(StackConfig{}));
        TransportSpec udp;
        udp.bindHost = "127.0.0.1";
        ASSERT_NE(onWorker([&] { return stack.addTransport(udp); }), kInvalidId);
        AccountConfig a;
        a.identity = "sip:alice@127.0.0.1:" + std::to_string(sipp.port());
        a.registrarUri = "sip:127.0.0.1:" + std::to_string(sipp.port());
        a.mwi = onMwi;
        // As short as whole seconds allow, so that the wait at the end is longer than one
        // keep-alive period.
        a.keepAliveSec = 1;
        AccountId id = onWorker([&] { return stack.addAccount(a, true); });
        ASSERT_TRUE(onWorker([&] { return stack.setRegistration(id, true); }));
        if (onMwi) {
            ASSERT_TRUE(cb.waitFor([&] { return !cb.mwis.empty(); }));
        } else {
            ASSERT_TRUE(cb.waitRegs(1));
        }
        // The report is recorded from inside the callback, which may still be running. An empty
        // round trip lets the worker finish it before the account is looked up.
        onWorker([] {});
        EXPECT_FALSE(onWorker([&] { return stack.isAccountValid(id); }));
        EXPECT_EQ(onWorker([&] { return stack.accountCount(); }), 0);
        // A keep-alive or refresh of the removed account would fire in this time.
        std::this_thread::sleep_for(std::chrono::seconds(a.keepAliveSec) + qp::test::kQuietWindow);
        stack.stop();
    }
}

// What a PBX sees of its probes and of requests we cannot take.
TEST_F(RequestsTest, OptionsVersionAndMalformedRequests) {
    UdpPeer peer;
    ASSERT_TRUE(peer.open());
    // `extra` ends with CR LF; an empty branch makes an RFC 2543 Via (no branch parameter).
    auto request = [&](const std::string& line, const std::string& cseq, const std::string& branch,
                       const std::string& extra = {}, const std::string& callId = {}) {
        // The Call-ID follows the branch unless given, so case `ver-1` can look for both in its
        // answer. The case with an empty branch has to bring its own Call-ID.
        return line + "\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
               (branch.empty() ? "" : ";branch=z9hG4bK-" + branch) +
               ";rport\r\nFrom: <sip:pbx@127.0.0.1>;tag=t1\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " +
               (callId.empty() ? branch : callId) + "\r\nCSeq: " + cseq + "\r\nMax-Forwards: 70\r\n" + extra +
               // What a PBX sends besides: the socket's check answers nothing larger than the request.
               "Contact: <sip:pbx@127.0.0.1:" + std::to_string(peer.port()) +
               ">\r\nUser-Agent: the test's PBX\r\nContent-Length: 0\r\n\r\n";
    };
    const std::string options = "OPTIONS sip:alice@" + local() + " SIP/2.0";
    struct Case {
        std::string text;
        std::string status;
        // Pieces of text that must appear somewhere in the answer, in any order; an empty list
        // checks the status alone.
        std::vector<std::string> headers;
        std::string then = {};  // sent after the answer (the ACK of a refused INVITE)
    };
    // The INFO case has BYE in its CSeq, and this mismatch alone earns the 400. In the INVITE case
    // `timer` is required twice but listed once, in the order of first mention: `100rel, timer,
    // foo`.
    const Case cases[] = {
        {request("OPTIONS sip:alice@" + local() + " SIP/2.0", "1 OPTIONS", "opt-1"),
         "SIP/2.0 200",
         {"Allow: INVITE, ACK, CANCEL, BYE, OPTIONS", "Accept: application/sdp, multipart/mixed",
          "Supported: replaces"}},
        {request("INFO sip:alice@" + local() + " SIP/2.0", "1 BYE", "cseq-1"), "SIP/2.0 400", {}},
        // Options we lack, each named once; "replaces" we have.
        {request("INVITE sip:alice@" + local() + " SIP/2.0", "1 INVITE", "req-1",
                 "Require: 100rel, timer\r\nRequire: foo,timer\r\n"),
         "SIP/2.0 420",
         {"Unsupported: 100rel, timer, foo\r\n"},
         request("ACK sip:alice@" + local() + " SIP/2.0", "1 ACK", "req-1")},
        {request(options, "1 OPTIONS", "req-2", "Require: replaces, x-unknown\r\n"),
         "SIP/2.0 420",
         {"Unsupported: x-unknown\r\n"}},
        {request(options, "1 OPTIONS", "req-3", "Require: replaces\r\n"), "SIP/2.0 200", {}},
        // What libre's decoder would drop: answered from the socket's own check, or mended (RFC 2543).
        {request(options, "notanumber OPTIONS", "cseq-2"), "SIP/2.0 400", {"CSeq: notanumber OPTIONS\r\n"}},
        {request("INVITE sip:alice@" + local() + " SIP/2.0", "x INVITE", "cseq-3"), "SIP/2.0 400", {}},
        {request("OPTIONS sip:alice@" + local() + " SIP/7.0", "1 OPTIONS", "ver-1"),
         "SIP/2.0 505",
         {"Call-ID: ver-1\r\n", ";branch=z9hG4bK-ver-1"}},
        {request(options, "1 OPTIONS", "", {}, "rfc2543-1"), "SIP/2.0 200", {"Call-ID: rfc2543-1\r\n"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(peer.send(c.text, localPort));
        // One answer is read for each case, on a socket shared by all of them, so a stray datagram
        // would be taken for the answer to the next case.
        const std::string answer = peer.receive(qp::test::msecs(qp::test::kStepBound));
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.text << "\n---\n" << answer;
        for (const auto& h : c.headers) {
            EXPECT_NE(answer.find(h), std::string::npos) << h << "\n" << answer;
        }
        // The ACK has the branch and CSeq number of its INVITE and so ends that transaction.
        // Without it the 420 would be sent again over UDP and land in a later case.
        if (!c.then.empty()) {
            ASSERT_TRUE(peer.send(c.then, localPort));
        }
    }
}

}  // namespace
