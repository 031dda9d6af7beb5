// A dialog whose remote target is a sips: URI with no Record-Route: libre routes it only after the stack
// has turned that route into a TLS hop. SIPp listens on TCP behind the test's TLS front.
#include <gtest/gtest.h>

#include <algorithm>

#include "stack/call/tests/CallTestSupport.h"
#include "stack/tests/TlsRelay.h"

namespace qp::stack::call::test {
namespace {

using qp::stack::test::freePort;
using qp::stack::test::makeTestCertificates;
using qp::stack::test::receivedMessages;
using qp::stack::test::sippScenario;
using qp::stack::test::TempDir;
using qp::stack::test::TlsRelay;

class SipsDialogTest : public CallStackTest {
protected:
    void SetUp() override {
        CallStackTest::SetUp();
        ASSERT_TRUE(makeTestCertificates(certs.path()));
        TransportSpec spec;
        spec.type = TransportType::Tls;
        spec.bindHost = "127.0.0.1";
        spec.caFile = certs.path() + "/ca.crt";
        spec.verifyServer = false;  // no account names the peer here; verification has its own tests
        ASSERT_NE(onWorker([&] { return stack.addTransport(spec); }), kInvalidId);
    }
    // A request of ours answered with `code`; for INVITE, the hold re-INVITE.
    bool answered(const std::string& method, int code) {
        return rec.waitFor([&] {
            return std::any_of(rec.tsxs.begin(), rec.tsxs.end(), [&](auto& t) {
                return t.ev.role == TsxRole::Client && t.ev.method == method && t.ev.statusCode == code &&
                       (method != "INVITE" || t.ev.isHoldRequest);
            });
        });
    }
    TempDir certs;
};

// ACK, INFO, a hold re-INVITE (whose 200 names the sips: Contact again) with its ACK, and BYE all reach the
// peer, over the one TLS connection the INVITE opened, with the peer's sips: URI as Request-URI.
TEST_F(SipsDialogTest, RequestsInTheDialogGoOverTlsToTheSipsContact) {
    const uint16_t sippPort = freePort();
    TlsRelay front;
    ASSERT_TRUE(front.start(certs.path() + "/server.crt", certs.path() + "/server.key", sippPort));
    const std::string frontHost = "127.0.0.1:" + std::to_string(front.port());
    SippPeer sipp;
    SippOptions o = sippScenario("call/uas_sips_contact.xml", {{"front_port", std::to_string(front.port())}});
    o.transport = "t1";
    ASSERT_TRUE(sipp.start(o, sippPort));
    ASSERT_TRUE(sipp.waitListening());

    CallId id = dial("sips:bob@" + frontHost);
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED")) << sipp.errors();
    MsgData info;
    info.contentType = "application/dtmf-relay";
    info.body = "Signal=A\r\nDuration=160\r\n";
    ASSERT_EQ(onWorker([&] { return calls->sendRequest(id, "INFO", info, 7); }), 0);
    ASSERT_TRUE(answered("INFO", 200)) << sipp.errors();
    ASSERT_EQ(onWorker([&] { return calls->setHold(id); }), 0);
    ASSERT_TRUE(answered("INVITE", 200)) << sipp.errors();
    ASSERT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);

    EXPECT_EQ(front.accepted(), 1) << "the dialog's requests must reuse the INVITE's TLS connection";
    EXPECT_EQ(front.handshakesFailed(), 0);
    const std::string target = "sips:sipp@" + frontHost;
    int inDialog = 0;
    for (const auto& m : receivedMessages(sipp.messages())) {
        for (const char* method : {"ACK ", "INFO ", "BYE "}) {
            if (m.rfind(method, 0) == 0) {
                ++inDialog;
                EXPECT_EQ(m.compare(std::string(method).size(), target.size(), target), 0) << m;
                EXPECT_NE(m.find("Via: SIP/2.0/TLS "), std::string::npos) << m;
            }
        }
    }
    EXPECT_EQ(inDialog, 4);  // two ACKs, the INFO and the BYE
}

}  // namespace
}  // namespace qp::stack::call::test
