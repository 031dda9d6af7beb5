// A dialog whose remote target is a sips: URI with no Record-Route: libre routes it only after the stack
// has turned that route into a TLS hop. SIPp listens on TCP behind the test's TLS front, and calls in
// through a client front that carries its TCP over TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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
        // Our certificate and key in one file, to accept the incoming TLS connection.
        {
            std::ofstream pem(certs.path() + "/server.pem");
            pem << std::ifstream(certs.path() + "/server.crt").rdbuf()
                << std::ifstream(certs.path() + "/server.key").rdbuf();
        }
        TransportSpec spec;
        spec.type = TransportType::Tls;
        spec.bindHost = "127.0.0.1";
        spec.caFile = certs.path() + "/ca.crt";
        spec.certFile = certs.path() + "/server.pem";
        spec.verifyServer = false;  // no account names the peer here; verification has its own tests
        const TransportId tls = onWorker([&] { return stack.addTransport(spec); });
        ASSERT_NE(tls, kInvalidId);
        tlsPort = onWorker([&] { return stack.transportInfo(tls)->local.port; });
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
    // Our INFO and hold re-INVITE in the dialog, each answered 200.
    void sendInfoAndHold(CallId id, const SippPeer& sipp) {
        MsgData info;
        info.contentType = "application/dtmf-relay";
        info.body = "Signal=A\r\nDuration=160\r\n";
        ASSERT_EQ(onWorker([&] { return calls->sendRequest(id, "INFO", info, 7); }), 0);
        ASSERT_TRUE(answered("INFO", 200)) << sipp.errors();
        ASSERT_EQ(onWorker([&] { return calls->setHold(id); }), 0);
        ASSERT_TRUE(answered("INVITE", 200)) << sipp.errors();
    }
    // The requests of ours in the dialog as SIPp received them: each addressed to `target` and sent over TLS.
    int inDialogRequests(const SippPeer& sipp, const std::string& target, std::vector<const char*> methods) {
        int n = 0;
        for (const auto& m : receivedMessages(sipp.messages())) {
            for (const char* method : methods) {
                if (m.rfind(method, 0) == 0) {
                    ++n;
                    EXPECT_EQ(m.compare(std::string(method).size(), target.size(), target), 0) << m;
                    EXPECT_NE(m.find("Via: SIP/2.0/TLS "), std::string::npos) << m;
                }
            }
        }
        return n;
    }
    TempDir certs;
    uint16_t tlsPort = 0;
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
    ASSERT_NO_FATAL_FAILURE(sendInfoAndHold(id, sipp));
    ASSERT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);

    EXPECT_EQ(front.accepted(), 1) << "the dialog's requests must reuse the INVITE's TLS connection";
    EXPECT_EQ(front.handshakesFailed(), 0);
    // Two ACKs, the INFO and the BYE.
    EXPECT_EQ(inDialogRequests(sipp, "sips:sipp@" + frontHost, {"ACK ", "INFO ", "BYE "}), 4);
}

// A call from a sips: Contact (the caller's TLS front, no Record-Route) arrives over TLS and is answered;
// our INFO and hold re-INVITE (with its ACK) reach that Contact over one TLS connection with its sips: URI as
// Request-URI, and the caller's BYE ends the call.
TEST_F(SipsDialogTest, IncomingCallFromASipsContactIsServedOverTls) {
    const uint16_t sippPort = freePort();
    TlsRelay contactFront;
    ASSERT_TRUE(contactFront.start(certs.path() + "/server.crt", certs.path() + "/server.key", sippPort));
    TlsRelay callerFront;
    ASSERT_TRUE(callerFront.startClient(tlsPort));
    rec.setHooks([&](auto& h) { h.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); }; });
    SippPeer sipp;
    SippOptions o = sippScenario(
        "call/uac_sips_contact.xml",
        {{"front_port", std::to_string(contactFront.port())}, {"tls_port", std::to_string(tlsPort)}});
    o.transport = "t1";
    o.remote = "127.0.0.1:" + std::to_string(callerFront.port());
    ASSERT_TRUE(sipp.start(o, sippPort));

    ASSERT_TRUE(rec.waitFor([&] { return !rec.incoming.empty(); })) << sipp.errors();
    const CallId id = rec.locked([&] { return rec.incoming.back().first; });
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED")) << sipp.errors();
    ASSERT_NO_FATAL_FAILURE(sendInfoAndHold(id, sipp));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD")) << sipp.errors();
    expectPassed(sipp);

    EXPECT_EQ(callerFront.accepted(), 1);
    EXPECT_EQ(contactFront.accepted(), 1) << "the dialog's requests must share one TLS connection";
    EXPECT_EQ(callerFront.handshakesFailed() + contactFront.handshakesFailed(), 0);
    EXPECT_EQ(inDialogRequests(sipp, "sips:bob@127.0.0.1:" + std::to_string(contactFront.port()),
                               {"INFO ", "INVITE ", "ACK "}),
              3);
}

}  // namespace
}  // namespace qp::stack::call::test
