// The SIP call's state machine on the FakeCallControl, with the real worker and timer heap.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/CallSet.h"
#include "engine/PjsipSms.h"
#include "engine/tests/PjsipCallFixture.h"

using namespace enginetest;

namespace {

// The table pins how CalcUri turns line settings into a request URI. A plain user gets the line's
// domain and the tag, sipTransport 2 switches to sips with transport=tls, and a configured tunnel
// adds transport=tcp while the scheme stays sip. A destination that already is a SIP URI comes
// back unchanged and without a tag; a line break or an empty destination gives an empty string.
TEST(PjsipCallUri, RequestUriForALine) {
    LineCfg udp;
    udp.user = "201";
    udp.sipDomain = "pbx.example";
    LineCfg tls = udp;
    tls.sipTransport = 2;
    LineCfg tunnel = udp;
    tunnel.tunnelServer = "tunnel.example";
    tunnel.tunnelPort = 443;
    // The cases refer to the configurations above instead of copying them, so those must be
    // complete before the table is built and must outlive the loop.
    struct Case {
        const LineCfg& cfg;
        std::string destination, uri;
    } cases[] = {
        {udp, "300", "<sip:300@pbx.example;tagqor=t1>"},
        {tls, "300", "<sips:300@pbx.example;transport=tls;tagqor=t1>"},
        {tunnel, "300", "<sip:300@pbx.example;transport=tcp;tagqor=t1>"},
        {tls, "user=vmail", "<sips:201@pbx.example;transport=tls;user=vmail;tagqor=t1>"},
        {udp, "sip:bob@elsewhere", "sip:bob@elsewhere"},
        {udp, "<sips:bob@elsewhere>", "<sips:bob@elsewhere>"},
        // Only dial-string characters go into the user part as they are.
        {udp, "John Doe<x>", "<sip:John%20Doe%3Cx%3E@pbx.example;tagqor=t1>"},
        {udp, "300\r\nX-Evil: 1", ""},
        {udp, "sip:bob@x\r\nX-Evil: 1", ""},
        {udp, "", ""},
    };
    // In the user=vmail case the line's own user, 201, takes the user part and the destination
    // becomes a URI parameter. In the escaping case the space turns into %20 and the angle
    // brackets into %3C and %3E, so they cannot end the URI early.
    for (const auto& c : cases) {
        EXPECT_EQ(PjsipCall::CalcUri(c.cfg, "t1", c.destination), c.uri) << c.destination;
    }
}

// Walks one outgoing call through Dialing, Early, Established and Ended. The test plays the
// stack's part with state() and media(), and checks the call's state, the shared ringback count
// and the listener's events after each step.
TEST_F(PjsipCallTest, OutgoingCallRingsBackAndIsEstablished) {
    int id = -1;
    THolder<PjsipCall> c = outgoing(&id);
    ASSERT_GE(id, 0);
    auto ops = calls.operations();
    ASSERT_FALSE(ops.empty());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // operation begins with this text. The tag that follows is not known in advance; only its
    // length is checked next.
    EXPECT_EQ(ops.front().rfind(
                  "makeCall " + std::to_string(line->getAccountId()) + " <sip:300@pbx.example;tagqor=", 0),
              0u)
        << ops.front();
    EXPECT_EQ(c->getTagQor().size(), 32u);
    EXPECT_EQ(c->getState(), ICall::Dialing);

    state(id, InviteState::Early, 180, "Ringing", true);
    EXPECT_EQ(c->getState(), ICall::Early);
    EXPECT_EQ(PjsipCall::RingbackCount(), 1);
    // The media arrives while the call is still Early, so it is the media and not the answer that
    // ends the ringback here.
    media(id, CallMediaStatus::Active);
    EXPECT_EQ(PjsipCall::RingbackCount(), 0) << "media stops the ringback";
    state(id, InviteState::Confirmed, 200);
    EXPECT_EQ(c->getState(), ICall::Established);
    // take() hands over what was recorded since the previous take, so each expectation covers only
    // the steps in between. The ringing shows up as dialing.
    EXPECT_EQ(events->take(), (Events{"dialing", "established"}));

    // A drop is only a request: after settle() the call counts as cancelled, but it reaches Ended
    // when the stack reports Disconnected.
    c->drop(0);
    settle();
    EXPECT_TRUE(c->IsCancelled());
    state(id, InviteState::Disconnected, 200);
    EXPECT_EQ(c->getState(), ICall::Ended);
    EXPECT_EQ(events->take(), (Events{"ended"}));
    // A finished call must leave the storage even though the test still holds it.
    EXPECT_EQ(ObjectsStorage::instance().calls.size(), 0u);
}

// The status of a call that ends while ringing picks its final state: 486 gives Busy, 404
// NotFound, 487 Cancelled, and 500 the general Failed. The ringback share has to be given back on
// this path too, since no media ever came.
TEST_F(PjsipCallTest, CallEndedBeforeAnswerReportsTheStatusInsteadOfEnded) {
    struct Case {
        int code;
        ICall::CallState end;
    } cases[] = {{486, ICall::Busy},          {404, ICall::NotFound},  {603, ICall::Rejected},
                 {488, ICall::NotAcceptable}, {487, ICall::Cancelled}, {500, ICall::Failed}};
    for (const auto& k : cases) {
        int id = -1;
        THolder<PjsipCall> c = outgoing(&id);
        state(id, InviteState::Early, 180, "Ringing", true);
        state(id, InviteState::Disconnected, k.code, "Why");
        EXPECT_EQ(c->getState(), k.end) << k.code;
        // The first number names the request that failed and the second the SIP status. 0 is the
        // call itself; further down, 1 is hold, 2 retrieve, 3 transfer, 4 drop, 5 answer, 6 divert
        // and 8 record. The failure takes the place of ended, so a listener hears one closing
        // event.
        EXPECT_EQ(events->take(), (Events{"dialing", "failed 0 " + std::to_string(k.code) + " Why"}));
        EXPECT_EQ(PjsipCall::RingbackCount(), 0);
    }
    // Our own drop before the answer ends normally.
    int id = -1;
    THolder<PjsipCall> c = outgoing(&id);
    c->drop(0);
    settle();
    state(id, InviteState::Disconnected, 487, "Request Terminated");
    EXPECT_EQ(c->getState(), ICall::Ended);
    // The same 487 that means Cancelled in the table gives Ended here, because the drop came from
    // this side. There is no dialing event either, as the call never reached Early.
    EXPECT_EQ(events->take(), (Events{"ended"}));
}

// Without a registration makeCall returns an empty holder, while makePickupCall returns a call
// that fails later on the worker. A caller therefore has to handle both ways of failing.
TEST_F(PjsipCallTest, UnregisteredLinePlacesNoCall) {
    EXPECT_FALSE(line->makeCall("300", events, "", false).isUsable());
    // A pick-up needs no registration; without a Replaces value it is an ordinary call and fails.
    THolder<ICall> c = line->makePickupCall("300", nullptr, events);
    settle();
    // A status of 0 marks a failure that came without a SIP answer, here because nothing was ever
    // sent.
    EXPECT_EQ(events->take(), (Events{"failed 0 0"}));
    EXPECT_TRUE(calls.operations().empty());
    c->drop(0);
    settle();
    EXPECT_EQ(events->take(), (Events{"failed 4 0"})) << "nothing to drop";
}

// A hold asked for before the answer is remembered and sent as soon as the call is confirmed. The
// call goes from Early straight to HoldRequested, so the listener hears hold after dialing and no
// established in between.
TEST_F(PjsipCallTest, HoldDuringEarlyIsCarriedOutOnceConfirmed) {
    int id = -1;
    THolder<PjsipCall> c = outgoing(&id);
    state(id, InviteState::Early, 180, "Ringing", true);
    ASSERT_EQ(PjsipCall::RingbackCount(), 1);
    c->hold();
    settle();
    EXPECT_EQ(PjsipCall::RingbackCount(), 0) << "a deferred hold silences the ringback";
    EXPECT_EQ(c->getState(), ICall::Early);
    calls.clearOperations();

    media(id, CallMediaStatus::Active);
    state(id, InviteState::Confirmed, 200);
    EXPECT_EQ(calls.operations(), (Events{"setHold " + std::to_string(id)}));
    EXPECT_EQ(c->getState(), ICall::HoldRequested);
    // The call becomes Held when the media reports the local hold, not when setHold is sent.
    media(id, CallMediaStatus::LocalHold);
    EXPECT_EQ(c->getState(), ICall::Held);
    EXPECT_EQ(events->take(), (Events{"dialing", "hold"})) << "never established";
}

// A retrieve before the answer cancels the remembered hold. The call is still ringing, so it takes
// its ringback share again, and the answer then leads to Established as if no hold had been asked
// for.
TEST_F(PjsipCallTest, RetrieveAfterADeferredHoldRestoresTheRingback) {
    int id = -1;
    THolder<PjsipCall> c = outgoing(&id);
    state(id, InviteState::Early, 180, "Ringing", true);
    c->hold();
    c->retrieve();
    settle();
    EXPECT_EQ(PjsipCall::RingbackCount(), 1);
    media(id, CallMediaStatus::Active);
    state(id, InviteState::Confirmed, 200);
    EXPECT_EQ(c->getState(), ICall::Established);
    EXPECT_EQ(events->take(), (Events{"dialing", "established"}));
}

// Takes hold and retrieve through refusal by the peer, success, a repeated request and refusal by
// the stack. A request that fails puts the call back into the state it had before, and the
// listener hears which request failed.
TEST_F(PjsipCallTest, HoldAndRetrieveWithTheirFailures) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    const std::string sid = std::to_string(id);

    // Refused locally, hence the status 0; the peer is not asked.
    c->retrieve();  // not held
    settle();
    EXPECT_EQ(events->take(), (Events{"failed 2 0"}));

    // Hold refused by the peer: back to Established.
    c->hold();
    settle();
    EXPECT_EQ(c->getState(), ICall::HoldRequested);
    // The peer's refusal is reported with its own status and reason, unlike a local refusal, which
    // carries 0.
    tsx(id, 488, true);
    EXPECT_EQ(c->getState(), ICall::Established);
    EXPECT_EQ(events->take(), (Events{"failed 1 488 Not Acceptable Here"}));

    // Hold accepted.
    c->hold();
    settle();
    // The repeated hold is refused on its own and must not disturb the first, which still
    // completes below.
    c->hold();  // already under way
    settle();
    EXPECT_EQ(events->take(), (Events{"failed 1 0"}));
    tsx(id, 200, true);
    media(id, CallMediaStatus::LocalHold);
    EXPECT_EQ(c->getState(), ICall::Held);
    EXPECT_EQ(events->take(), (Events{"hold"}));

    // Retrieve refused, then accepted.
    calls.clearOperations();
    c->retrieve();
    settle();
    // A retrieve goes out as a re-INVITE, while a hold has its own stack operation.
    EXPECT_EQ(calls.operations(), (Events{"reinvite " + sid + " flags=1"}));
    EXPECT_EQ(c->getState(), ICall::RetrieveRequested);
    tsx(id, 488, false);
    // The fallback is Held and not Established, because the hold is still in force when the peer
    // refuses to lift it.
    EXPECT_EQ(c->getState(), ICall::Held);
    EXPECT_EQ(events->take(), (Events{"failed 2 488 Not Acceptable Here"}));
    c->retrieve();
    settle();
    tsx(id, 200, false);
    media(id, CallMediaStatus::Active);
    EXPECT_EQ(c->getState(), ICall::Established);
    EXPECT_EQ(events->take(), (Events{"established"}));

    // The stack refusing the hold outright.
    calls.failNext("setHold", EIO);
    // The stack fails this setHold immediately, so there is no transaction result to wait for: the
    // state must be back at Established once the worker is done, with status 0.
    c->hold();
    settle();
    EXPECT_EQ(c->getState(), ICall::Established);
    EXPECT_EQ(events->take(), (Events{"failed 1 0"}));
}

TEST_F(PjsipCallTest, RemoteHoldAndResume) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    // The two directions have different events: held means the peer put us on hold, hold means our
    // own hold took effect.
    media(id, CallMediaStatus::RemoteHold);
    EXPECT_EQ(c->getState(), ICall::RemoteHold);
    media(id, CallMediaStatus::Active);
    EXPECT_EQ(c->getState(), ICall::Established);
    EXPECT_EQ(events->take(), (Events{"held", "established"}));

    // A hold asked for while remotely held goes out once the remote resumes.
    media(id, CallMediaStatus::RemoteHold);
    c->hold();
    settle();
    calls.clearOperations();
    media(id, CallMediaStatus::Active);
    // SIP allows one INVITE transaction at a time in a dialog, so the test also reports the end of
    // the peer's resuming re-INVITE before it expects our hold to go out.
    qp::stack::call::TsxEvent e;
    e.role = qp::stack::call::TsxRole::Server;
    e.method = "INVITE";
    e.state = qp::stack::call::TsxState::Terminated;
    e.statusCode = 200;
    onWorker([&] { calls.fireTsx(id, e); });
    EXPECT_EQ(calls.operations(), (Events{"setHold " + std::to_string(id)}));
    EXPECT_EQ(events->take(), (Events{"held"})) << "no established in between";
}

// A failed transfer is reported and leaves the call running; a successful one makes this side hang
// up. The later Disconnected must not overwrite Transferred with Ended, although the listener
// still hears ended.
TEST_F(PjsipCallTest, TransferredCallIsDroppedAndStaysTransferred) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    onWorker([&] { calls.fireTransferStatus(id, 503, "Service Unavailable", true); });
    EXPECT_EQ(events->take(), (Events{"failed 3 503 Service Unavailable"}));
    onWorker([&] { calls.fireTransferStatus(id, 200, "OK", true); });
    EXPECT_EQ(c->getState(), ICall::Transferred);
    EXPECT_EQ(calls.operations(), (Events{"hangup " + std::to_string(id) + " 486"}));
    state(id, InviteState::Disconnected, 200);
    EXPECT_EQ(c->getState(), ICall::Transferred);
    EXPECT_EQ(events->take(), (Events{"ended"}));
}

// The ringback is counted in shares, at most one for each ringing call. When one call is busy its
// share goes and the tone stays for the other, until that call's media arrives and the count
// reaches 0.
TEST_F(PjsipCallTest, TwoCallsShareOneRingback) {
    int a = -1, b = -1;
    THolder<PjsipCall> ca = outgoing(&a);
    THolder<PjsipCall> cb = outgoing(&b);
    state(a, InviteState::Early, 180, "Ringing", true);
    state(b, InviteState::Early, 180, "Ringing", true);
    state(a, InviteState::Early, 180, "Ringing", true);  // a second 180 takes no second share
    EXPECT_EQ(PjsipCall::RingbackCount(), 2);
    state(a, InviteState::Disconnected, 486);
    EXPECT_EQ(PjsipCall::RingbackCount(), 1);
    media(b, CallMediaStatus::Active);
    EXPECT_EQ(PjsipCall::RingbackCount(), 0);
}

// A provisional answer rings back here unless it holds a description the calls read, whose early media
// then plays instead: a gateway's ISUP alone, or a multipart body without an SDP part, still rings back.
TEST_F(PjsipCallTest, ProvisionalRingsBackUnlessItHoldsADescription) {
    const std::string sdp =
        "v=0\r\no=gw 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP "
        "0\r\n";
    const std::string isupType = "application/ISUP;version=itu-t92+";
    // The length is given because the second byte is zero: built from the literal alone, the
    // string would stop after its first byte.
    const std::string isup("\x06\x00\x16\x04", 4);  // an ACM's first bytes
    const std::string isupPart = "Content-Type: " + isupType + "\r\n\r\n" + isup;
    const std::string sdpPart = "Content-Type: application/sdp\r\n\r\n" + sdp;
    // The table also varies how the type is written: the full and the compact header name, mixed
    // case, and a quoted boundary that contains a semicolon. Cutting that header at each semicolon
    // would lose the boundary gw;1 and miss the SDP part.
    const struct Case {
        const char* what;
        int code;
        std::vector<qp::stack::SipHeader> headers;
        std::string body;
        bool ringback;
    } cases[] = {
        {"a 180 without a body", 180, {}, "", true},
        {"a 183 with an ISUP alone", 183, {{"Content-Type", isupType}}, isup, true},
        {"a 183 with ISUP parts only",
         183,
         {{"c", "multipart/mixed;boundary=b"}},
         "--b\r\n" + isupPart + "\r\n--b--\r\n",
         true},
        {"a 183 with an SDP", 183, {{"Content-Type", "application/sdp"}}, sdp, false},
        {"a 183 with an ISUP and an SDP in multipart",
         183,
         {{"Content-Type", "multipart/mixed; boundary=\"gw;1\""}},
         "--gw;1\r\n" + isupPart + "\r\n--gw;1\r\n" + sdpPart + "\r\n--gw;1--\r\n",
         false},
        {"a 180 with the SDP in a lower-case compact header",
         180,
         {{"C", "Multipart/Mixed;boundary=b"}},
         "--b\r\n" + sdpPart + "\r\n--b--\r\n",
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int id = -1;
        THolder<PjsipCall> c = outgoing(&id);
        // The answer is passed along with the state change, since whether to ring back is decided
        // from its headers and body.
        auto msg = std::make_shared<qp::stack::SipMessage>();
        msg->isRequest = false;
        msg->statusCode = k.code;
        msg->headers = k.headers;
        msg->body = k.body;
        // The stack reports the state before the media of the answer it holds.
        onWorker([&] { calls.fireState(id, InviteState::Early, k.code, "Progress", msg); });
        EXPECT_EQ(c->getState(), ICall::Early);
        EXPECT_EQ(PjsipCall::RingbackCount(), k.ringback ? 1 : 0);
        // With a description the ringback stays off even before any media is reported. The media
        // that follows is early media, so it must not move the call on to Established.
        if (!k.ringback) {
            media(id, CallMediaStatus::Active);
            EXPECT_EQ(c->getState(), ICall::Early) << "early media, not yet answered";
            EXPECT_EQ(PjsipCall::RingbackCount(), 0);
        }
        // Ends the call in each round, so that its share does not leak into the next round's
        // count.
        state(id, InviteState::Disconnected, 487, "Request Terminated");
        EXPECT_EQ(PjsipCall::RingbackCount(), 0);
        events->take();
    }
}

TEST_F(PjsipCallTest, IncomingCallRingsAndIsAnswered) {
    // The factory has to be in place before the INVITE is fired, as the test expects to find the
    // resulting call in the storage under its stack id.
    PjsipCall::installIncomingCallFactory();
    const int acc = line->getAccountId();
    qp::stack::AccountInfo ai = *stack.accountInfo(acc);
    ai.contact = "<sip:201@127.0.0.1:5060" + stack.accountConfig(acc)->contactParams + ">";
    stack.setAccountInfo(acc, ai);
    line->Register();
    settle();
    qp::stack::SipMessage invite;
    invite.method = "INVITE";
    invite.callId = "in-1";
    // The parameter answer-after=0 is what makes the call report autoAnswer below; the header name
    // is in lower case on purpose of the match being case-insensitive.
    invite.headers.push_back({"call-info", "<sip:pbx>;answer-after=0"});
    int id = -1;
    onWorker([&] { id = calls.fireIncoming(acc, invite); });
    THolder<IStackCall> sc = ObjectsStorage::instance().GetCall(id);
    ASSERT_TRUE(sc.isUsable());
    THolder<ICall> c = sc->asCall();
    EXPECT_EQ(c->getState(), ICall::Incoming);
    EXPECT_EQ(lineEvents->newCalls, 1);
    EXPECT_TRUE(c->getCallInfo().inbound);
    EXPECT_TRUE(c->getCallInfo().autoAnswer);
    EXPECT_EQ(events->take(), (Events{"ringing"}));

    calls.clearOperations();
    // Answering sends the 200, but the call is Established only after the stack confirms it. A
    // second answer then fails with status 0 and leaves the call as it is.
    c->answer(false);
    settle();
    EXPECT_EQ(calls.operations(), (Events{"answer " + std::to_string(id) + " 200"}));
    media(id, CallMediaStatus::Active);
    state(id, InviteState::Confirmed, 200);
    EXPECT_EQ(c->getState(), ICall::Established);
    c->answer(false);  // answered already
    settle();
    EXPECT_EQ(events->take(), (Events{"established", "failed 5 0"}));
}

// A listener that is attached too late is told of the end anyway, so an owner that sets its
// listener after the call finished does not wait forever.
TEST_F(PjsipCallTest, ListenerSetOnAFinishedCallHearsEnded) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    state(id, InviteState::Disconnected, 200);
    events->take();
    THolder<CallEvents> late(new CallEvents);
    c->setListener(late);
    settle();
    EXPECT_EQ(late->take(), (Events{"ended"}));
    c->hold();  // finished: nothing happens
    settle();
    EXPECT_TRUE(late->take().empty());
}

TEST_F(PjsipCallTest, DigitsByInfoRfc2833AndInBand) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    const std::string sid = std::to_string(id);
    // The digit is checked before anything is queued, so the caller learns of a bad one from the
    // return value. A true result means only that the digit was accepted; it is sent on the
    // worker, which is why settle() follows.
    EXPECT_FALSE(c->sendDTMF('e', 100, 2)) << "refused at once";
    EXPECT_TRUE(c->sendDTMF('A', 120, 2));
    settle();
    EXPECT_EQ(calls.operations(), (Events{"sendRequest " + sid + " INFO"}));
    auto msg = calls.lastMsgData(id);
    EXPECT_EQ(msg.contentType, "application/dtmf-relay");
    EXPECT_EQ(msg.body, "Signal=A\r\nDuration=120");

    // RFC 2833 when the peer offered telephone-event; in band (no report) when it did not.
    calls.clearOperations();
    calls.setTelephoneEvent(id, true);
    // Both digits sent with mode 4 reach the stack as dialDtmf, while the one sent with mode 1
    // leaves no stack operation. None of them reports a failure.
    c->sendDTMF('5', 100, 4);
    calls.setTelephoneEvent(id, false);
    c->sendDTMF('#', 100, 4);
    c->sendDTMF('1', 100, 1);
    settle();
    EXPECT_EQ(calls.operations(), (Events{"dialDtmf " + sid + " 5", "dialDtmf " + sid + " #"}));
    EXPECT_TRUE(events->take().empty());
    EXPECT_FALSE(factory.logger->contains("Signal=")) << "digits stay out of the log";
}

TEST_F(PjsipCallTest, RecordTransferAndTheirRefusals) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    const std::string sid = std::to_string(id);
    c->record(true);
    settle();
    // Recording is switched by a request whose first header carries the value, on in this case.
    // When the stack refuses that request the listener gets failure 8 with status 0.
    EXPECT_EQ(calls.lastMsgData(id).headers.at(0).value, "on");
    calls.failNext("sendRequest", EIO);
    c->record(false);
    settle();
    EXPECT_EQ(events->take(), (Events{"failed 8 0"}));

    calls.clearOperations();
    c->transferMute("400", "from desk");
    settle();
    auto ops = calls.operations();
    ASSERT_EQ(ops.size(), 1u);
    // The transfer target is built like a dialled number, with the line's domain, and carries the
    // tag of the call being transferred. The accompanying text travels in the first header.
    EXPECT_EQ(ops[0], "transfer " + sid + " <sip:400@pbx.example;tagqor=" + c->getTagQor() + ">");
    EXPECT_EQ(calls.lastMsgData(id).headers.at(0).value, "from desk");

    // Attended: to an active call; an ended one is refused.
    int other = -1;
    THolder<PjsipCall> o = established(&other);
    c->transferAttendant(THolder<ICall>(o.get()));
    settle();
    EXPECT_EQ(calls.operations().back(),
              "transferReplaces " + sid + " " + std::to_string(other) + " options=1");
    // Both calls report to the same listener, so the end of the other call is taken away first;
    // what is left to check is the refused transfer alone.
    state(other, InviteState::Disconnected, 200);
    events->take();
    c->transferAttendant(THolder<ICall>(o.get()));
    settle();
    EXPECT_EQ(events->take(), (Events{"failed 3 0"}));

    // Divert is for unanswered incoming calls only.
    c->divert("500");
    settle();
    EXPECT_EQ(events->take(), (Events{"failed 6 0"}));
}

// The call's tag travels differently depending on the outcome: a divert puts it into the new
// target of the 302, an answer sends it in an INFO once the call is confirmed.
TEST_F(PjsipCallTest, IncomingCallDivertedOrAnsweredSendsItsTagOnce) {
    PjsipCall::installIncomingCallFactory();
    const int acc = line->getAccountId();
    qp::stack::AccountInfo ai = *stack.accountInfo(acc);
    ai.contact = "<sip:201@127.0.0.1:5060" + stack.accountConfig(acc)->contactParams + ">";
    stack.setAccountInfo(acc, ai);
    line->Register();
    settle();
    // Fires one INVITE and returns the stack id with the call found under it. Each call id is
    // different, so the three calls stay separate.
    auto incoming = [&](const std::string& callId) {
        qp::stack::SipMessage invite;
        invite.method = "INVITE";
        invite.callId = callId;
        int id = -1;
        onWorker([&] { id = calls.fireIncoming(acc, invite); });
        return std::make_pair(id, ObjectsStorage::instance().GetCall(id)->asCall());
    };
    auto [a, ca] = incoming("in-a");
    calls.clearOperations();
    ca->divert("200");
    settle();
    EXPECT_EQ(calls.operations(), (Events{"answer " + std::to_string(a) + " 302"}));
    EXPECT_EQ(calls.lastMsgData(a).headers.at(0).value,
              "<sip:200@pbx.example;tagqor=" + ca->getTagQor() + ">");

    auto [b, cb] = incoming("in-b");
    cb->answer(false);
    settle();
    calls.clearOperations();
    // No media is active for this call, so the tag is the only thing sent; the next call shows
    // what active media adds.
    state(b, InviteState::Confirmed, 200);
    EXPECT_EQ(calls.operations(), (Events{"sendRequest " + std::to_string(b) + " INFO"}));
    EXPECT_EQ(calls.lastMsgData(b).body, "tagqor=" + cb->getTagQor());
    EXPECT_EQ(calls.lastMsgData(b).contentType, "application/component-call-info");

    // Confirmed with media: the tag, then the question whether the caller's client takes chat.
    auto [d, cd] = incoming("in-d");
    cd->answer(false);
    settle();
    calls.clearOperations();
    // The media has to be active before the confirmation for the chat question to follow the tag.
    // lastMsgData then holds the question, as it was sent last.
    media(d, CallMediaStatus::Active);
    state(d, InviteState::Confirmed, 200);
    const std::string sd = std::to_string(d);
    EXPECT_EQ(calls.operations(),
              (Events{"sendRequest " + sd + " INFO", "sendMessage " + sd + " x-chat/control"}));
    EXPECT_EQ(calls.lastMsgData(d).body, "chat support request");
}

THolder<ISMS> text(const std::string& body) {
    THolder<ISMS> sms = CF()->createSMS();
    sms->setContent(body.data(), body.size(), "text", "plain");
    return sms;
}

TEST_F(PjsipCallTest, MessagesGoOneAtATimeAndAFailedOneLetsTheNextGo) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    const std::string send = "sendMessage " + std::to_string(id) + " text/plain";
    THolder<ISMS> first = text("one"), empty = text(""), second = text("two"), third = text("three");
    // The messages are created in the order they are declared, so their ids run on. The failure
    // events name a message by this id.
    EXPECT_EQ(second->getId(), empty->getId() + 1);
    EXPECT_TRUE(first->isIncoming());
    for (auto& m : {first, empty, second, third}) {
        c->sendSMS(m);
    }
    settle();
    EXPECT_EQ(calls.operations(), (Events{send})) << "one in transit";
    EXPECT_EQ(calls.lastMsgData(id).body, "one");
    // Plays the peer's final answer to the message in transit. The queue moves on only through
    // such an answer, so each call of result() decides about one send.
    auto result = [&](int code) {
        qp::stack::call::TsxEvent e;
        e.method = "MESSAGE";
        e.state = qp::stack::call::TsxState::Completed;
        e.statusCode = code;
        onWorker([&] { calls.fireTsx(id, e); });
    };
    calls.clearOperations();
    result(200);  // the empty one is dropped; "two" goes
    EXPECT_EQ(calls.operations(), (Events{send}));
    EXPECT_EQ(calls.lastMsgData(id).body, "two");

    // A server error is retried, then given up after a few sends.
    calls.clearOperations();
    // The message two was already sent once, so the loop causes all sends but that first. If
    // kMessageAttempts were 3, two answers of 500 would cause two more sends, and the third 500
    // below gives the message up and lets three go.
    for (int i = 1; i < PjsipCall::kMessageAttempts; ++i) {
        result(500);
    }
    EXPECT_EQ(calls.operations().size(), size_t(PjsipCall::kMessageAttempts - 1));
    EXPECT_EQ(calls.lastMsgData(id).body, "two");
    calls.clearOperations();
    result(500);
    EXPECT_EQ(calls.lastMsgData(id).body, "three");
    EXPECT_EQ(events->take(), (Events{"message failed " + std::to_string(second->getId()) + " 500"}));

    // 415: the message fails at once and the queue goes on.
    c->sendSMS(text("four"));
    settle();
    // This answer belongs to three, which is still in transit; four has been waiting behind it and
    // goes out in its place.
    result(415);
    EXPECT_EQ(calls.lastMsgData(id).body, "four");
    EXPECT_EQ(events->take(), (Events{"message failed " + std::to_string(third->getId()) + " 415"}));
    EXPECT_FALSE(factory.logger->contains("three")) << "message text stays out of the log";
}

// Which answers give a message up at once and which send it again after the retry delay: the peer's
// refusals (4xx but 408, and every 6xx) are final; a timeout or a server error may pass later.
TEST_F(PjsipCallTest, RefusedMessagesAreGivenUpAndOthersSentAgain) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    const std::string send = "sendMessage " + std::to_string(id) + " text/plain";
    auto result = [&](int code) {
        qp::stack::call::TsxEvent e;
        e.method = "MESSAGE";
        e.state = qp::stack::call::TsxState::Completed;
        e.statusCode = code;
        onWorker([&] { calls.fireTsx(id, e); });
    };
    const struct Case {
        int code;
        bool givenUp;
    } cases[] = {{415, true},  {488, true},  {603, true}, {606, true},
                 {408, false}, {500, false}, {503, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        THolder<ISMS> m = text("m" + std::to_string(k.code));
        c->sendSMS(m);
        settle();
        // The first send is cleared here, so whatever is recorded afterwards was caused by the
        // answer.
        calls.clearOperations();
        result(k.code);
        settle();
        if (k.givenUp) {
            EXPECT_EQ(events->take(), (Events{"message failed " + std::to_string(m->getId()) + " " +
                                              std::to_string(k.code)}));
            EXPECT_TRUE(calls.operations().empty()) << "not sent again";
            continue;
        }
        EXPECT_TRUE(events->take().empty());
        EXPECT_EQ(calls.operations(), (Events{send})) << "sent again";
        EXPECT_EQ(calls.lastMsgData(id).body, "m" + std::to_string(k.code));
        // The repeated message must be accepted before the next round, or it would still be in
        // transit and hold the next message back.
        result(200);
        settle();
    }
}

// A peer's REFER: the line places the new call after the 202 and reports it; the transferor hears the new
// call's ringing and outcome, and only an answer ends the transferred call, as a transfer does. The Replaces
// of the Refer-To goes into the INVITE unescaped.
TEST_F(PjsipCallTest, PeerTransferFollowsTheNewCall) {
    const struct Case {
        int code;
        bool answered;
    } cases[] = {{200, true}, {486, false}, {408, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        int id = -1;
        THolder<PjsipCall> c = established(&id);
        const int before = lineEvents->newCalls;
        int answer = 0;
        onWorker([&] {
            answer = calls.fireTransferRequest(
                id, "<sip:400@pbx.example?Replaces=a%40b%3Bto-tag%3D1%3Bfrom-tag%3D2>", {});
        });
        EXPECT_EQ(answer, 202);
        EXPECT_EQ(lineEvents->newCalls, before + 1);
        const Events placed = calls.operations();
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0], "makeCall " + std::to_string(line->getAccountId()) + " sip:400@pbx.example");
        int next = -1;
        // Picks the id that is not the transferred call's. This works because only these two calls
        // exist, which the clean-up at the end of each round ensures.
        for (int i : calls.enumCalls()) {
            next = i == id ? next : i;
        }
        ASSERT_NE(next, -1);
        const auto headers = calls.lastMsgData(next).headers;
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].name, "Replaces");
        // In the Refer-To, %40 stands for @, %3B for a semicolon and %3D for an equals sign. The
        // query moves into a header of the INVITE and is gone from the request URI checked above.
        EXPECT_EQ(headers[0].value, "a@b;to-tag=1;from-tag=2");
        calls.clearOperations();
        const std::string t = "transferProgress " + std::to_string(id) + " ";
        state(next, InviteState::Early, 180, "Ringing", true);
        if (k.answered) {
            media(next, CallMediaStatus::Active);
            state(next, InviteState::Confirmed, 200);
            // The order matters: the transferor must hear the 200 before its call is hung up,
            // since the progress is reported within that call.
            EXPECT_EQ(calls.operations(),
                      (Events{t + "180", t + "200", "hangup " + std::to_string(id) + " 486"}));
            EXPECT_EQ(c->getState(), ICall::Transferred);
        } else {
            state(next, InviteState::Disconnected, k.code);
            EXPECT_EQ(calls.operations(), (Events{t + "180", t + std::to_string(k.code)}));
            EXPECT_EQ(c->getState(), ICall::Established) << "the transferor may take the call back";
        }
        // After a failed transfer only the original call is left, after an answered one both may
        // be, so each is ended only if still active.
        for (int gone : {id, next}) {
            if (calls.isActive(gone)) {
                state(gone, InviteState::Disconnected, 200);
            }
        }
        events->take();
        calls.clearOperations();
    }
}

// Refused with 603 and nothing placed: a Refer-To that is no SIP or tel URI, or no free call slot.
TEST_F(PjsipCallTest, PeerTransferRefused) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    auto refer = [&](const std::string& to) {
        int answer = 0;
        onWorker([&] { answer = calls.fireTransferRequest(id, to, {}); });
        return answer;
    };
    for (const char* to : {"<http://example.com/>", "<mailto:a@example.com>", "<sip:>", "garbage"}) {
        EXPECT_EQ(refer(to), 603) << to;
    }
    qp::stack::SipMessage invite;
    invite.method = "INVITE";
    // Counting starts at 1 because the established call already takes one slot. With room for 4
    // calls, 3 fillers would use up the rest.
    for (int i = 1; i < calls.maxCalls(); ++i) {
        invite.callId = "filler-" + std::to_string(i);
        onWorker([&] { calls.fireIncoming(77, invite); });
    }
    EXPECT_EQ(refer("<sip:400@pbx.example>"), 603) << "no free call slot";
    // The fillers arrive on account 77 and are not reported to this line, so a count above 0 would
    // mean that a refused transfer had announced a call.
    EXPECT_EQ(lineEvents->newCalls, 0);
    for (const auto& op : calls.operations()) {
        EXPECT_EQ(op.rfind("makeCall", 0), std::string::npos) << op;
    }
}

TEST_F(PjsipCallTest, ReceivedMessagesReachTheListener) {
    int id = -1;
    THolder<PjsipCall> c = established(&id);
    auto pager = [&](const std::string& type, const std::string& body) {
        qp::stack::PagerInfo p;
        p.callId = id;
        p.mimeType = type;
        p.body = body;
        onWorker([&] { callbacks.onPager(p); });
    };
    // A plain text with a body gives an event, and so does chat supported, with or without a
    // ClientID. The control text chat allowed, the HTML body and the empty text give none.
    pager("text/plain", "hi there");
    pager("x-chat/control", "chat supported\nClientID: abc");
    pager("x-chat/control", "chat supported");
    pager("x-chat/control", "chat allowed");
    pager("text/html", "<b>no</b>");
    pager("text/plain", "");
    // A body with CRLF line ends names the ID without the CR; an ID of megabytes is cut.
    pager("x-chat/control", "chat supported\r\nClientID: crlf\r\n");
    // The ID here is 1048576 characters long; the listener must receive just the first
    // kMaxClientId of them.
    pager("x-chat/control", "chat supported\nClientID: " + std::string(1 << 20, 'i') + "\n");
    EXPECT_EQ(events->take(), (Events{"message text/plain hi there", "chat supported abc", "chat supported ",
                                      "chat supported crlf",
                                      "chat supported " + std::string(chatcontrol::kMaxClientId, 'i')}));
}

TEST_F(PjsipCallTest, ForeignCallsAreDroppedAndDivertedByNotify) {
    EXPECT_TRUE(line->dropForeignCall("abc;to-tag=1;from-tag=2", VCE::ILineBase::RejectDecline));
    EXPECT_TRUE(line->divertForeignCall("abc;to-tag=1;from-tag=2", "sip:400@pbx.example"));
    // The return value is true for these as well, so it does not tell a caller that nothing was
    // sent; the count of sent requests below does.
    EXPECT_TRUE(line->dropForeignCall("abc\r\nX-Evil: 1", VCE::ILineBase::RejectBusy));
    EXPECT_TRUE(line->divertForeignCall("abc", "400\r\nX-Evil: 1"));
    settle();
    auto sent = stack.sentRequests();
    ASSERT_EQ(sent.size(), 2u) << "line breaks are refused";
    for (auto& s : sent) {
        EXPECT_EQ(s.account, line->getAccountId());
        EXPECT_EQ(s.request.method, "NOTIFY");
        // These calls do not belong to this line's stack, so the request goes to the registrar,
        // which finds the call by the Replaces value in the body.
        EXPECT_EQ(s.request.targetUri, stack.accountConfig(line->getAccountId())->registrarUri);
        EXPECT_EQ(s.request.contentType, "application/x-call-control");
    }
    EXPECT_EQ(sent[0].request.body, "DROP\r\nReplaces: abc;to-tag=1;from-tag=2\r\nif-ringing: 1\r\n");
    EXPECT_EQ(sent[1].request.body,
              "DIVERT\r\nReplaces: abc;to-tag=1;from-tag=2\r\nContact: sip:400@pbx.example\r\n");
}

// Adds sets of pick-up calls to the call fixture. The members get no listener of their own, so
// what arrives in events comes from the set.
class CallSetTest : public PjsipCallTest {
protected:
    // `n` pick-up calls gathered in a set that reports to `events`.
    THolder<CallSet> makeSet(int n, std::vector<int>* ids) {
        std::vector<THolder<ICall>> members;
        for (int i = 0; i < n; ++i) {
            THolder<ICall> c =
                line->makePickupCall("300", "abc;to-tag=1;from-tag=2", THolder<ICallListener>());
            settle();
            // The stack id is read only after settle(), because the call is placed on the worker.
            // The ids stay in the order of the members, which lets a test address a member by its
            // index.
            ids->push_back(dynamic_cast<PjsipCall*>(c.get())->StackCallId());
            members.push_back(c);
        }
        THolder<CallSet> set = CallSet::create(members, events);
        settle();
        // Removes the placing of the members from the record but leaves the events, so a set that
        // fails at once can still be checked.
        calls.clearOperations();
        return set;
    }
};

// The first member to report progress becomes the active one, and the set forwards its events and
// passes hold to it. The others are kept until the set is dropped or their own calls end.
TEST_F(CallSetTest, FirstToDialWinsAndTheOthersEndWithIt) {
    std::vector<int> ids;
    THolder<CallSet> set = makeSet(2, &ids);
    EXPECT_FALSE(set->hold()) << "no active member yet";
    EXPECT_EQ(set->getLine().get(), static_cast<ILine*>(line.get()));
    state(ids[0], InviteState::Early, 180, "Ringing", true);
    state(ids[1], InviteState::Early, 180, "Ringing", true);
    media(ids[0], CallMediaStatus::Active);
    state(ids[0], InviteState::Confirmed, 200);
    EXPECT_TRUE(calls.operations().empty()) << "the second keeps ringing while the first is established";
    EXPECT_EQ(set->getState(), ICall::Established);
    EXPECT_EQ(events->take(), (Events{"dialing", "established"})) << "the second is never seen";

    EXPECT_TRUE(set->hold());
    settle();
    EXPECT_EQ(calls.operations(), (Events{"setHold " + std::to_string(ids[0])}));
    calls.clearOperations();
    // Has the peer refuse the hold, so the set is dropped from an ordinary established call; the
    // events of this detour are thrown away.
    tsx(ids[0], 488, true);
    events->take();

    set->drop(0);
    settle();
    // A drop reaches every member, including the one still ringing, and not just the active one.
    EXPECT_EQ(calls.operations(),
              (Events{"hangup " + std::to_string(ids[0]) + " 0", "hangup " + std::to_string(ids[1]) + " 0"}));
    state(ids[0], InviteState::Disconnected, 200);
    // The end of the active member ends the set, even though the second member has not yet been
    // reported as disconnected.
    EXPECT_EQ(events->take(), (Events{"ended"}));
    EXPECT_EQ(set->getState(), ICall::Ended);
}

TEST_F(CallSetTest, LateProgressOfAnotherMemberEndsIt) {
    std::vector<int> ids;
    THolder<CallSet> set = makeSet(3, &ids);
    media(ids[1], CallMediaStatus::Active);
    state(ids[1], InviteState::Confirmed, 200);  // established first: the others go at once
    // Here no member was ringing yet, so the one confirmed first wins and the others are hung up
    // with 486 without waiting for a drop.
    EXPECT_EQ(calls.operations(), (Events{"hangup " + std::to_string(ids[0]) + " 486",
                                          "hangup " + std::to_string(ids[2]) + " 486"}));
    EXPECT_EQ(events->take(), (Events{"established"}));
}

TEST_F(CallSetTest, OneFailureAfterEveryMemberFailed) {
    std::vector<int> ids;
    THolder<CallSet> set = makeSet(3, &ids);
    state(ids[0], InviteState::Disconnected, 404, "Not Found");
    state(ids[2], InviteState::Disconnected, 486, "Busy Here");
    EXPECT_TRUE(events->take().empty());
    state(ids[1], InviteState::Disconnected, 480, "Temporarily Unavailable");
    // The set reports the status of the member that failed last, 480 here, not that of the first
    // or the highest.
    EXPECT_EQ(events->take(), (Events{"failed 0 480 Temporarily Unavailable"}));

    std::vector<int> none;
    // A set without members has nothing to wait for and fails right after its creation, with
    // status 0.
    THolder<CallSet> empty = makeSet(0, &none);
    EXPECT_EQ(events->take(), (Events{"failed 0 0"}));
}

}  // namespace

namespace {

// settle() itself: a step that schedules the next one while it runs leaves the heap empty for that moment;
// a test that reads the state then must still see every step of the chain.
TEST_F(PjsipCallTest, SettleWaitsForStepsThatScheduleTheNext) {
    // Each step schedules its successor as its last action, so step(10) makes ten steps in all.
    // They capture this, so the chain has to live until the last one has run.
    struct Chain {
        // Atomic because the steps count on the timer heap's side while the test thread reads the
        // value.
        std::atomic<int> done{0};
        void step(int left) {
            // The pause keeps a step running for a while with nothing scheduled behind it, which
            // is the moment when a look at the heap alone would suggest that all is done.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            ++done;
            if (left > 1) {
                ObjectsStorage::instance().timerHeap.ScheduleImmediate({}, [this, left] { step(left - 1); });
            }
        }
    } chain;
    // The gap depends on thread timing, so the chain is run repeatedly. The counter is never
    // reset: after round 3 it must be 30.
    for (int round = 1; round <= 20; ++round) {
        ObjectsStorage::instance().timerHeap.ScheduleImmediate({}, [&chain] { chain.step(10); });
        settle();
        ASSERT_EQ(chain.done.load(), 10 * round) << "settle returned while a step was still to come";
    }
}

}  // namespace
