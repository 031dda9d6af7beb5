// The fake's own behaviour that engine tests rely on, and the transport start-up sequence, which
// SipStack implements once for both stacks.
#include "stack/FakeStack.h"

#include <gtest/gtest.h>

using namespace qp::stack;

namespace {

// Checks the fake stack in three areas: opening the standard transports when ports are refused,
// passing requests along the hooks, and recording operations while playing back results. SetUp
// starts the fake, so "start" is already the first entry in its call log when a test body begins.
// The tests drive the fake directly and assert right after each call, with no waiting, because its
// callbacks run before the call that triggers them returns.
class FakeStackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fake.start(StackConfig{})); }
    FakeStack fake;
};

TEST_F(FakeStackTest, StandardTransportsFallBackAndRetryAsTheStartUpRequires) {
    struct Case {
        const char* name;
        std::optional<TransportType> failType;
        int failCount;
        bool tcpMoved;
        bool tlsMoved;
        bool tlsCreated;
        bool udpCreated;
    };
    const Case cases[] = {
        {"nothing taken", std::nullopt, 0, false, false, true, true},
        {"TCP port taken", TransportType::Tcp, 1, true, false, true, true},
        {"TLS port taken once", TransportType::Tls, 1, false, true, true, true},
        {"TLS fails three times", TransportType::Tls, 3, false, false, false, true},
        {"UDP fails three times", TransportType::Udp, 3, false, false, false, false},
    };
    // The cases share one fixture, so each restarts the fake before arming its own failures.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.stop();
        ASSERT_TRUE(fake.start(StackConfig{}));
        // The failures hit only the given transport type. One TLS failure uses up the try at port
        // + 1 and the next try succeeds; three leave no TLS transport, but the others stay. Three
        // UDP failures end the start-up early.
        if (c.failCount) {
            fake.failNextTransports(c.failCount, 98, c.failType);
        }
        StandardTransportSpec spec;
        spec.sipPort = 7000;
        spec.caFile = "/tmp/ca.pem";
        StandardTransports t = fake.openStandardTransports(spec);
        ASSERT_NE(t.tcp, kInvalidId);
        // Moved means TCP did not get the requested 7000. The later checks use t.port, so they
        // hold for a moved port too.
        EXPECT_EQ(t.port != 7000, c.tcpMoved);
        EXPECT_EQ(t.udp != kInvalidId, c.udpCreated);
        if (!c.udpCreated) {
            EXPECT_EQ(t.tcp6, kInvalidId) << "IPv6 and TLS are skipped when UDP fails";
            EXPECT_EQ(t.tls, kInvalidId);
            continue;
        }
        EXPECT_EQ(fake.transportInfo(t.udp)->local.port, t.port) << "UDP uses TCP's port";
        EXPECT_NE(t.udp6, kInvalidId);
        EXPECT_NE(t.tcp6, kInvalidId);
        EXPECT_EQ(t.tls != kInvalidId, c.tlsCreated);
        if (c.tlsCreated) {
            // Measured from the port TCP really got: with TCP on 7000, an unmoved TLS is on 7001.
            EXPECT_EQ(t.tlsPort != t.port + 1, c.tlsMoved) << "TLS goes to port + 1, then any port";
        }
    }
}

TEST_F(FakeStackTest, HooksRunInOrderUntilOneClaims) {
    std::vector<int> order;
    // Returning false passes the request on to the next hook.
    fake.addRequestHook([&](const std::shared_ptr<IncomingRequest>&) {
        order.push_back(1);
        return false;
    });
    int second = fake.addRequestHook([&](const std::shared_ptr<IncomingRequest>& r) {
        order.push_back(2);
        // A provisional 100 leaves the transaction open for the final 200. After that final reply
        // another one is refused, as checked below.
        r->replyInTransaction(100);
        r->replyInTransaction(200);
        return true;
    });
    fake.addRequestHook([&](const std::shared_ptr<IncomingRequest>&) {
        order.push_back(3);
        return true;
    });
    SipMessage msg;
    msg.method = "NOTIFY";
    bool claimed = false;
    auto in = fake.deliverRequest(msg, &claimed);
    EXPECT_TRUE(claimed);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(in->replies().size(), 2u);
    EXPECT_EQ(in->replies()[1].code, 200);
    // The hook gave only the code, so the reason text was filled in by the fake.
    EXPECT_EQ(in->replies()[1].reason, "OK");
    EXPECT_FALSE(in->replyInTransaction(200));

    // With the claiming hook gone, the request travels on to the third, which shows that removal
    // keeps the order of the rest.
    fake.removeRequestHook(second);
    order.clear();
    fake.deliverRequest(msg, &claimed);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// Needs no lock, since fireRegState calls it on the test's own thread before returning.
struct RegRecorder : StackCallbacks {
    std::vector<std::pair<AccountId, RegState>> regs;
    void onRegState(AccountId id, const RegState& s) override { regs.emplace_back(id, s); }
};

TEST_F(FakeStackTest, RecordsOperationsAndPlaysCallbacksAndCompletions) {
    RegRecorder rec;
    fake.setCallbacks(&rec);
    AccountConfig a;
    a.identity = "sip:alice@pbx.example";
    a.registrarUri = "sip:pbx.example";
    AccountId id = fake.addAccount(a, true);
    ASSERT_EQ(id, 0);
    EXPECT_TRUE(fake.setRegistration(id, true));
    RegState ok;
    ok.code = 200;
    ok.expires = 60;
    // Firing a state does two things: it tells the callbacks and updates the account, which
    // accountInfo then shows as registered.
    fake.fireRegState(id, ok);
    ASSERT_EQ(rec.regs.size(), 1u);
    EXPECT_TRUE(fake.accountInfo(id)->registered);

    int completions = 0;
    OutRequest r;
    r.method = "NOTIFY";
    ASSERT_TRUE(fake.sendRequest(id, r, [&](const RequestOutcome& o) {
        completions++;
        EXPECT_EQ(o.code, 407);
    }));
    // The request was sent without a target, so the account's registrar URI was put in.
    EXPECT_EQ(fake.sentRequests()[0].request.targetUri, "sip:pbx.example");
    RequestOutcome o;
    o.code = 407;
    EXPECT_TRUE(fake.completeRequest(0, o));
    EXPECT_FALSE(fake.completeRequest(0, o)) << "a request completes once";
    EXPECT_EQ(completions, 1);

    // Only operations are logged. Setting callbacks, firing a state, completing a request and
    // reading account info leave no entry.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"start", "addAccount 0", "setRegistration 0 1",
                                                      "sendRequest 0 NOTIFY"}));
    // Starts at 1 because the account added above already holds one place. The loop fills the
    // rest, so the next add must fail.
    for (int i = 1; i < kMaxAccounts; ++i) {
        ASSERT_NE(fake.addAccount(a, false), kInvalidId);
    }
    EXPECT_EQ(fake.addAccount(a, false), kInvalidId) << "16 accounts at most";
}

}  // namespace
