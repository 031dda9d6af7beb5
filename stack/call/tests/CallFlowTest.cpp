// Calls against SIPp on 127.0.0.1: both directions, refusals, early media, the call table.
// (Hold, redirect, Replaces, transfers and requests inside a dialog: CallDialogTest.cpp.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "stack/call/tests/CallTestSupport.h"
#include "stack/media/MediaStatus.h"
#include "stack/media/MediaStream.h"

namespace qp::stack::call::test {
namespace {

// The Allow header of our INVITEs and of our answers to them: what the stack takes, UPDATE and PRACK not.
const char* const kWeAllow = "INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, MESSAGE, NOTIFY, REFER";

using CallFlowTest = CallStackTest;

TEST_F(CallFlowTest, OutgoingCallAnsweredAndHungUpByUs) {
    // The engine's hooks: audio line cut to PCMU and telephone-event, origin rewritten.
    rec.setHooks([](auto& h) {
        h.audioHook = [](CallId, SdpMedia& m) {
            std::erase_if(m.formats, [](const SdpFormat& f) { return f.pt != 0 && f.pt != 101; });
        };
        h.sdpHook = [](CallId, SdpSession& s) { s.originAddr = "192.0.2.7"; };
    });
    SippPeer sipp;
    startSipp(sipp, "uas_answer_bye_in.xml");
    MsgData msg;
    msg.headers = {{"Subject", "hello"}, {"X-Bad", "a\r\nInjected: yes"}};
    CallId id = dial(uriOf(sipp), msg);
    ASSERT_EQ(id, 0);
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
    auto inf = info(id);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->role, CallRole::Uac);
    EXPECT_EQ(inf->lastStatus, 200);
    EXPECT_FALSE(inf->callId.empty());
    EXPECT_NE(inf->remoteContact.find("sipp@127.0.0.1"), std::string::npos);
    EXPECT_EQ(inf->dialogLocalContact, "sip:alice@127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(inf->localContact, "<" + inf->dialogLocalContact + ">");
    EXPECT_EQ(inf->mediaStatus, CallMediaStatus::Active);
    EXPECT_FALSE(inf->hasInviteTsx);
    EXPECT_EQ(onWorker([&] { return calls->enumCalls(); }), std::vector<CallId>{id});

    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    EXPECT_EQ(rec.stateNames(id), (std::vector<std::string>{"CALLING", "EARLY", "CONFIRMED", "DISCONNCTD"}));
    EXPECT_FALSE(onWorker([&] { return calls->isActive(id); }));

    std::string invite = received(sipp, "INVITE ");
    EXPECT_EQ(headerIn(invite, "Subject"), "hello");
    // What we take, so that a peer knows there is no UPDATE.
    EXPECT_EQ(headerIn(invite, "Allow"), kWeAllow);
    EXPECT_EQ(headerIn(invite, "Supported"), "replaces");
    EXPECT_EQ(invite.find("Injected"), std::string::npos);
    EXPECT_NE(invite.find("m=audio "), std::string::npos);
    EXPECT_NE(invite.find(" RTP/AVP 0 101\r\n"), std::string::npos) << invite;
    EXPECT_NE(invite.find("a=rtpmap:101 telephone-event/8000"), std::string::npos);
    EXPECT_NE(invite.find("a=fmtp:101 0-15"), std::string::npos);
    EXPECT_NE(invite.find("IN IP4 192.0.2.7"), std::string::npos);
    EXPECT_NE(invite.find("c=IN IP4 127.0.0.1"), std::string::npos);
}

// A transport the engine puts in place of the socket pair (the tunnel does): its own address and port.
class ReplacedTransport : public media::MediaTransport {
public:
    explicit ReplacedTransport(std::shared_ptr<media::MediaTransport> inner) : m_inner(std::move(inner)) {}
    media::Status getInfo(media::MediaTransportInfo* info) const override {
        m_inner->getInfo(info);
        info->localRtp = {"127.0.0.2", 40000};
        info->localRtcp = {"127.0.0.2", 40001};
        return media::kOk;
    }
    media::Status attach(const media::MediaAddress& rtp, const media::MediaAddress* rtcp, RxHandler onRtp,
                         RxHandler onRtcp) override {
        return m_inner->attach(rtp, rtcp, std::move(onRtp), std::move(onRtcp));
    }
    void detach() override { m_inner->detach(); }
    media::Status sendRtp(const void* d, size_t n) override { return m_inner->sendRtp(d, n); }
    media::Status sendRtcp2(const media::MediaAddress* a, const void* d, size_t n) override {
        return m_inner->sendRtcp2(a, d, n);
    }
    media::Status encodeSdp(const std::string& local, const std::string* remote) override {
        return m_inner->encodeSdp(local, remote);
    }
    media::Status simulateLost(unsigned dir, unsigned pct) override {
        return m_inner->simulateLost(dir, pct);
    }

private:
    std::shared_ptr<media::MediaTransport> m_inner;
};

TEST_F(CallFlowTest, ReplacedTransportSitsUnderSrtpAndGivesTheOffersAddress) {
    calls->setAccountLookup([](AccountId) {
        CallAccount a;
        a.fromUri = "sip:alice@127.0.0.1";
        a.contact = "alice";
        a.mediaIp = "127.0.0.1";
        a.srtp = media::SrtpUse::Optional;
        return std::optional<CallAccount>(a);
    });
    std::string baseType;  // the worker's while the hook is installed
    rec.setHooks([&baseType](auto& h) {
        h.transportHook = [&baseType](CallId, unsigned, std::shared_ptr<media::MediaTransport> base,
                                      unsigned) {
            baseType = base->typeName();
            return std::make_shared<ReplacedTransport>(base);
        };
    });
    SippPeer sipp;
    startSipp(sipp, "uas_answer_bye_in.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);

    EXPECT_EQ(onWorker([&] { return baseType; }), "udp") << "the hook sees the socket pair, not SRTP";
    const std::string invite = received(sipp, "INVITE ");
    EXPECT_NE(invite.find("m=audio 40000 "), std::string::npos) << invite;
    EXPECT_NE(invite.find("c=IN IP4 127.0.0.2"), std::string::npos) << invite;
    EXPECT_NE(invite.find("a=crypto:"), std::string::npos) << "keys still offered over the replacement";
}

// A 200 whose answer has no codec we offered ends the call (ACK, then BYE) with a reason, instead of a
// call without audio.
TEST_F(CallFlowTest, AnswerWithoutUsableCodecEndsTheCall) {
    SippPeer sipp;
    startSipp(sipp, "uas_unusable_answer.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    EXPECT_EQ(rec.locked([&] { return rec.lastInfo.lastStatus; }), 488);
    EXPECT_EQ(rec.locked([&] { return rec.lastInfo.lastStatusText; }), "No usable media in the answer");
    EXPECT_TRUE(rec.locked([&] { return rec.media.empty(); }));
}

// A 200 that answers nothing (no body, or a gateway's ISUP alone) to our offer, after a plain 180: the call
// would stay up without audio and nothing would end it. It is ACKed, then ended with BYE and a reason.
TEST_F(CallFlowTest, AnswerWithoutDescriptionEndsTheCall) {
    size_t ended = 0;
    for (const char* scenario : {"uas_bodiless_answer.xml", "uas_isup_answer.xml"}) {
        SCOPED_TRACE(scenario);
        SippPeer sipp;
        startSipp(sipp, scenario);
        dial(uriOf(sipp));
        ASSERT_TRUE(rec.waitFor([&] {
            return size_t(std::count_if(rec.states.begin(), rec.states.end(),
                                        [](const auto& s) { return s.state == "DISCONNCTD"; })) > ended;
        }));
        ++ended;
        expectPassed(sipp);
        EXPECT_EQ(rec.locked([&] { return rec.lastInfo.lastStatus; }), 606);
        EXPECT_EQ(rec.locked([&] { return rec.lastInfo.lastStatusText; }),
                  "No media description in the answer");
        EXPECT_TRUE(rec.locked([&] { return rec.media.empty(); }));
    }
}

TEST_F(CallFlowTest, OutgoingCallHungUpByThePeer) {
    SippPeer sipp;
    startSipp(sipp, "uas_answer_bye_out.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    auto last = rec.locked([&] { return rec.states.back(); });
    EXPECT_EQ(last.state, "DISCONNCTD");
    EXPECT_EQ(last.lastStatus, 200);
}

// With a first RTP port set, each call starts its search after the pair the last call took, so a new call
// does not retry the pairs of the calls still up; the search itself still skips a taken pair.
TEST_F(CallFlowTest, SuccessiveCallsTakeSuccessiveRtpPairs) {
    const uint16_t first = uint16_t(qp::stack::test::freePort() & ~1u);
    calls->setAccountLookup([first](AccountId) {
        CallAccount a;
        a.fromUri = "sip:alice@127.0.0.1";
        a.contact = "alice";
        a.mediaIp = "127.0.0.1";
        a.rtpPort = first;
        return std::optional<CallAccount>(a);
    });
    std::vector<std::string> offered;
    for (int i = 0; i < 2; ++i) {
        SippPeer sipp;
        startSipp(sipp, "uas_answer_bye_out.xml");
        CallId id = dial(uriOf(sipp));
        ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
        expectPassed(sipp);
        const std::string invite = received(sipp, "INVITE ");
        const size_t m = invite.find("m=audio ");
        ASSERT_NE(m, std::string::npos) << invite;
        offered.push_back(invite.substr(m + 8, invite.find(' ', m + 8) - m - 8));
        rec.locked([&] {
            rec.states.clear();
            return 0;
        });
    }
    EXPECT_EQ(offered, (std::vector<std::string>{std::to_string(first), std::to_string(first + 2)}));
}

TEST_F(CallFlowTest, NameAddrTargetIsDialledAsItsUri) {
    SippPeer sipp;
    startSipp(sipp, "uas_answer_bye_out.xml");
    const std::string uri = uriOf(sipp) + ";tagqor=0123abcd";
    CallId id = dial("<" + uri + ">");
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    EXPECT_EQ(received(sipp, "INVITE ").rfind("INVITE " + uri + " SIP/2.0", 0), 0u)
        << received(sipp, "INVITE ");
    EXPECT_EQ(onWorker([&] { return calls->makeCall(0, "<>", CallSetting{}, nullptr, {}, &id); }), EINVAL);
}

TEST_F(CallFlowTest, HangUpFromInsideTheAnswersMediaReport) {
    // libre is still inside its handling of the 200 when the engine hangs up.
    rec.setHooks([&](auto& h) { h.onMedia = [&](CallId id) { EXPECT_EQ(calls->hangup(id), 0); }; });
    SippPeer sipp;
    startSipp(sipp, "uas_answer_bye_in.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    EXPECT_EQ(onWorker([&] { return calls->callCount(); }), 0);
}

TEST_F(CallFlowTest, StackAccountAnswersTheInviteChallenge) {
    // The stack's own account: identity, credential and Contact parameters come from it.
    calls->setAccountLookup(nullptr);
    AccountConfig acc;
    acc.identity = "\"Carol\" <sip:carol@qp.test>";
    acc.credential = Credential{"*", "carol", "secret"};
    acc.contactParams = ";rinstance=abc123";
    AccountId accId = onWorker([&] { return stack.addAccount(acc, true); });
    ASSERT_NE(accId, kInvalidId);
    SippPeer sipp;
    startSipp(sipp, "uas_auth.xml");
    CallId id = kInvalidId;
    ASSERT_EQ(onWorker([&] { return calls->makeCall(accId, uriOf(sipp), {}, nullptr, {}, &id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    auto inf = info(id);
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->localInfo, "\"Carol\" <sip:carol@qp.test>");
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    std::string invite = received(sipp, "INVITE ");
    EXPECT_NE(headerIn(invite, "From").find("sip:carol@qp.test"), std::string::npos);
    // The SDP goes out on the address of the transport that reaches the peer.
    EXPECT_NE(invite.find("c=IN IP4 127.0.0.1"), std::string::npos) << invite;
    EXPECT_EQ(invite.find("secret"), std::string::npos);
}

// A registered account's calls carry the Contact it registered (address and rinstance as the REGISTER
// had them), with the registrar written as name-addr.
TEST_F(CallFlowTest, CallsCarryTheRegisteredContact) {
    calls->setAccountLookup(nullptr);
    SippPeer registrar;
    ASSERT_TRUE(registrar.start(qp::stack::test::sippScenario("register_plain.xml", {{"expires", "3600"}})));
    ASSERT_TRUE(registrar.waitListening());
    AccountConfig acc;
    acc.identity = "sip:carol@127.0.0.1";
    acc.registrarUri = "<sip:127.0.0.1:" + std::to_string(registrar.port()) + ">";
    acc.contactParams = ";rinstance=r1";
    acc.keepAliveSec = 0;
    AccountId accId = onWorker([&] { return stack.addAccount(acc, true); });
    ASSERT_NE(accId, kInvalidId);
    ASSERT_TRUE(onWorker([&] { return stack.setRegistration(accId, true); }));
    ASSERT_TRUE(eventually([&] { return onWorker([&] { return stack.accountInfo(accId)->registered; }); }));
    std::string registered;
    for (const auto& m : receivedMessages(registrar.messages())) {
        if (m.rfind("REGISTER ", 0) == 0) {
            registered = headerIn(m, "Contact");
        }
    }
    ASSERT_NE(registered.find(";rinstance=r1>"), std::string::npos) << registered;

    SippPeer sipp;
    startSipp(sipp, "uas_answer_bye_in.xml");
    CallId id = kInvalidId;
    ASSERT_EQ(onWorker([&] { return calls->makeCall(accId, uriOf(sipp), {}, nullptr, {}, &id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    EXPECT_EQ(headerIn(received(sipp, "INVITE "), "Contact"),
              registered.substr(0, registered.find(";expires")));
}

TEST_F(CallFlowTest, OutgoingCallRefusedWithBusy) {
    SippPeer sipp;
    startSipp(sipp, "uas_busy.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    auto last = rec.locked([&] { return rec.states.back(); });
    EXPECT_EQ(last.lastStatus, 486);
    EXPECT_EQ(last.eventCode, 486);
    auto names = rec.stateNames(id);
    EXPECT_EQ(std::count(names.begin(), names.end(), "CONFIRMED"), 0);
    // The INVITE transaction's failure reaches the transaction callback too.
    EXPECT_TRUE(rec.locked([&] {
        return std::any_of(rec.tsxs.begin(), rec.tsxs.end(),
                           [](auto& t) { return t.ev.method == "INVITE" && t.ev.statusCode == 486; });
    }));
}

TEST_F(CallFlowTest, EarlyMediaFromA183AndNoTelephoneEvent) {
    SippPeer sipp;
    startSipp(sipp, "uas_early_media.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
    // The media came while the call was still early.
    auto inf = info(id);
    ASSERT_TRUE(inf);
    if (inf->state == InviteState::Early) {
        EXPECT_EQ(inf->lastStatus, 183);
    }
    EXPECT_TRUE(rec.locked([&] {
        return std::any_of(rec.states.begin(), rec.states.end(),
                           [&](auto& s) { return s.call == id && s.state == "EARLY" && s.eventCode == 183; });
    }));
    // The peer offered no telephone-event: RFC 2833 digits are refused with their own error.
    EXPECT_EQ(onWorker([&] { return calls->dialDtmf(id, "1"); }), media::kERemoteNoRfc2833);
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    EXPECT_NE(onWorker([&] { return calls->stream(id); }), nullptr);
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
}

// The engine rings back on a provisional answer without a description: a gateway's 183 with an ISUP alone
// says so, one with the SDP beside the ISUP does not.
TEST_F(CallFlowTest, EarlyReportTellsWhetherItsResponseHoldsADescription) {
    const struct Case {
        const char* scenario;
        bool sdp;
    } cases[] = {{"uas_isup_early.xml", false}, {"uas_multipart_early.xml", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SippPeer sipp;
        startSipp(sipp, c.scenario, {{"rtp_port", std::to_string(qp::stack::test::freePort())}});
        CallId id = dial(uriOf(sipp));
        const auto early = [&] {
            return std::find_if(rec.states.begin(), rec.states.end(), [&](auto& s) {
                return s.call == id && s.state == "EARLY" && s.eventCode == 183;
            });
        };
        ASSERT_TRUE(rec.waitFor([&] { return early() != rec.states.end(); }));
        EXPECT_EQ(rec.locked([&] { return early()->eventSdp; }), c.sdp);
        EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
        ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
        expectPassed(sipp);
        rec.locked([&] {
            rec.states.clear();
            return 0;
        });
    }
}

// Either side hangs up; an RFC 2543 caller (no Via branch) is answered like any other.
TEST_F(CallFlowTest, IncomingCallAnsweredThenEndedByEitherSide) {
    const struct Case {
        const char* scenario;
        bool peerHangsUp;
    } cases[] = {{"uac_bye_out.xml", true}, {"uac_bye_in.xml", false}, {"uac_rfc2543.xml", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The last case's hook may still run when the next case starts: it keeps its own copy.
        rec.setHooks([&, peerHangsUp = c.peerHangsUp](auto& h) {
            h.onIncoming = [&](CallId id) {
                EXPECT_EQ(calls->answer(id, 180), 0);
                EXPECT_EQ(calls->answer(id, 200), 0);
            };
            h.onState = [&, peerHangsUp](CallId id, const CallEvent&) {
                auto inf = calls->info(id);
                if (!peerHangsUp && inf && inf->state == InviteState::Confirmed) {
                    calls->hangup(id);
                }
            };
        });
        size_t before = rec.locked([&] { return rec.incoming.size(); });
        auto ended = [&] {
            return std::count_if(rec.states.begin(), rec.states.end(),
                                 [&](auto& s) { return s.state == "DISCONNCTD"; });
        };
        const auto endedBefore = rec.locked(ended);
        SippPeer sipp;
        startSipp(sipp, c.scenario, {{"answer_check", "a=sendrecv"}}, true);
        ASSERT_TRUE(rec.waitFor([&] { return rec.incoming.size() > before; }));
        CallId id = rec.locked([&] { return rec.incoming.back().first; });
        EXPECT_EQ(rec.locked([&] { return *rec.incoming.back().second.header("Subject"); }), "incoming test");
        ASSERT_TRUE(rec.waitFor([&] { return ended() == endedBefore + 1; }));
        expectPassed(sipp);
        auto sent = received(sipp, "SIP/2.0 200");
        EXPECT_NE(sent.find("Contact: <sip:alice@127.0.0.1"), std::string::npos) << sent;
        EXPECT_EQ(headerIn(sent, "Allow"), kWeAllow) << sent;
        EXPECT_EQ(headerIn(sent, "Supported"), "replaces") << sent;
        EXPECT_NE(sipp.messages().find("SIP/2.0 100 Trying"), std::string::npos);
        EXPECT_EQ(rec.stateNames(id).back(), "DISCONNCTD");
        auto inf = rec.locked([&] { return rec.lastInfo; });
        EXPECT_EQ(inf.role, CallRole::Uas);
        EXPECT_EQ(inf.dialogLocalContact, "sip:alice@127.0.0.1:" + std::to_string(port));
        EXPECT_NE(inf.remoteInfo.find("sip:bob@127.0.0.1"), std::string::npos);
    }
}

// An offer on IPv6 over IPv4 signalling (a dual-stack peer) is answered on IPv6 from an IPv6 socket.
TEST_F(CallFlowTest, IncomingIpv6OfferIsAnsweredOnIpv6) {
    std::string local;  // the worker's while the hook is installed
    rec.setHooks([&](auto& h) {
        h.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); };
        h.onState = [&](CallId id, const CallEvent&) {
            auto inf = calls->info(id);
            if (inf && inf->state == InviteState::Confirmed) {
                if (auto stream = calls->stream(id)) {
                    media::MediaTransportInfo ti;
                    stream->transport()->getInfo(&ti);
                    local = ti.localRtp.ip;
                }
                calls->hangup(id);
            }
        };
    });
    SippPeer sipp;
    SippOptions o;
    o.scenario = "call/uac_bye_in.xml";
    o.keys = {{"answer_check", "IP6"}};
    o.remote = "127.0.0.1:" + std::to_string(port);
    o.extra = {"-mi", "::1"};
    ASSERT_TRUE(sipp.start(o));
    ASSERT_TRUE(sipp.waitListening());
    expectPassed(sipp);
    const std::string answer = received(sipp, "SIP/2.0 200");
    EXPECT_NE(answer.find("\r\nc=IN IP6 ::1\r\n"), std::string::npos) << answer;
    EXPECT_EQ(onWorker([&] { return local; }), "::1");
}

TEST_F(CallFlowTest, IncomingCallRefused) {
    struct Case {
        int code;
        bool byHangup;
        std::vector<SipHeader> headers;
    } cases[] = {
        {486, false, {}},
        {404, false, {}},
        {603, true, {}},
        {302, false, {{"Contact", "<sip:carol@127.0.0.1:5999>"}}},
    };
    std::string dir = makeTempDir();
    ::mkdir((dir + "/call").c_str(), 0700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        rec.setHooks([&](auto& h) {
            h.onIncoming = [&](CallId id) {
                MsgData m;
                m.headers = c.headers;
                EXPECT_EQ(calls->answer(id, 180), 0);
                EXPECT_EQ(c.byHangup ? calls->hangup(id) : calls->answer(id, c.code, {}, m), 0);
            };
        });
        SippPeer sipp;
        std::string scenario =
            instantiateScenario("call/uac_reject.xml.in", dir, {{"CODE", std::to_string(c.code)}});
        SippOptions o;
        o.scenario = scenario;
        o.remote = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(sipp.start(o));
        expectPassed(sipp);
        std::string answer = received(sipp, "SIP/2.0 " + std::to_string(c.code));
        ASSERT_FALSE(answer.empty());
        if (!c.headers.empty()) {
            EXPECT_EQ(headerIn(answer, "Contact"), c.headers[0].value);
        }
        ASSERT_TRUE(
            rec.waitFor([&] { return !rec.states.empty() && rec.states.back().state == "DISCONNCTD"; }));
        EXPECT_EQ(rec.locked([&] { return rec.states.back().lastStatus; }), c.code);
        rec.locked([&] {
            rec.states.clear();
            return 0;
        });
    }
}

TEST_F(CallFlowTest, CallerCancelsWhileWeDecide) {
    std::string dir = makeTempDir();
    ::mkdir((dir + "/call").c_str(), 0700);
    for (bool ringing : {false, true}) {
        SCOPED_TRACE(ringing ? "after our 180" : "before any answer of ours");
        rec.setHooks([&](auto& h) {
            h.onIncoming = [&, ringing](CallId id) {
                if (ringing) {
                    EXPECT_EQ(calls->answer(id, 180), 0);
                }
            };
        });
        rec.locked([&] {
            rec.incoming.clear();
            rec.states.clear();
            rec.tsxs.clear();
            return 0;
        });
        SippPeer sipp;
        SippOptions o;
        o.scenario = instantiateScenario("call/uac_cancel.xml.in", dir,
                                         {{"RINGING", ringing ? "<recv response=\"180\"/>" : ""}});
        o.remote = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(sipp.start(o));
        // SIPp checks the 200 for the CANCEL and the 487 for the INVITE.
        expectPassed(sipp);
        EXPECT_EQ(sipp.messages().find("SIP/2.0 481"), std::string::npos);
        ASSERT_TRUE(
            rec.waitFor([&] { return !rec.states.empty() && rec.states.back().state == "DISCONNCTD"; }));
        CallId id = rec.locked([&] { return rec.incoming.at(0).first; });
        auto last = rec.locked([&] { return rec.states.back(); });
        EXPECT_EQ(last.call, id);
        EXPECT_EQ(last.lastStatus, 487);
        EXPECT_TRUE(rec.locked([&] {
            return std::any_of(rec.tsxs.begin(), rec.tsxs.end(), [&](auto& t) {
                return t.call == id && t.ev.role == TsxRole::Server && t.ev.method == "INVITE" &&
                       t.ev.statusCode == 487;
            });
        }));
        EXPECT_FALSE(info(id));
        EXPECT_EQ(onWorker([&] { return calls->callCount(); }), 0);
        EXPECT_EQ(onWorker([&] { return calls->answer(id, 200); }), ENOENT);
    }
}

TEST_F(CallFlowTest, ReplacesForAnUnknownDialogIsRefused) {
    rec.setHooks([&](auto& h) { h.onIncoming = [&](CallId id) { calls->answer(id, 200); }; });
    std::string dir = makeTempDir();
    ::mkdir((dir + "/call").c_str(), 0700);
    SippPeer sipp;
    SippOptions o;
    o.scenario =
        instantiateScenario("call/uac_reject.xml.in", dir,
                            {{"CODE", "481"}, {"EXTRA", "\nReplaces: nosuch@host;to-tag=a;from-tag=b"}});
    o.remote = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(sipp.start(o));
    expectPassed(sipp);
    EXPECT_TRUE(rec.locked([&] { return rec.incoming.empty() && rec.replaced.empty(); }));
    EXPECT_EQ(onWorker([&] { return calls->callCount(); }), 0);
}

// SRTP off: an SRTP line is refused with port 0 (never answered as plain RTP), the plain one taken; an
// offer of SRTP only gets 488.
TEST_F(CallFlowTest, SrtpLinesAreRefusedWithSrtpOff) {
    rec.setHooks([&](auto& h) { h.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); }; });
    SippPeer sipp;
    startSipp(sipp, "uac_savp_then_avp.xml",
              {{"answer_check", "m=audio 0 RTP/SAVP 0\r\n(.|\r|\n)*m=audio [1-9][0-9]* RTP/AVP 0"}}, true);
    expectPassed(sipp);
    EXPECT_EQ(received(sipp, "SIP/2.0 200").find("crypto"), std::string::npos);

    std::string dir = makeTempDir();
    ::mkdir((dir + "/call").c_str(), 0700);
    rec.setHooks([](auto& h) { h.onIncoming = nullptr; });
    SippPeer only;
    SippOptions o;
    o.scenario = instantiateScenario("call/uac_reject.xml.in", dir, {{"CODE", "488"}});
    std::ifstream in(o.scenario);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("RTP/AVP 0 101"), 13, "RTP/SAVP 0 101");
    std::ofstream(o.scenario) << text;
    o.remote = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(only.start(o));
    expectPassed(only);
    EXPECT_TRUE(rec.locked([&] { return rec.incoming.size() == 1; })) << "the SRTP-only call never rang";
}

TEST_F(CallFlowTest, IncomingCallWithoutOfferGetsOursInThe200) {
    rec.setHooks([&](auto& h) { h.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); }; });
    SippPeer sipp;
    startSipp(sipp, "uac_offerless.xml", {{"answer_check", "m=audio [0-9]+ RTP/AVP"}}, true);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.incoming.empty(); }));
    CallId id = rec.locked([&] { return rec.incoming.back().first; });
    // The answer came in the ACK.
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
    EXPECT_EQ(onWorker([&] { return calls->stream(id)->codecInfo().encodingName; }), "PCMU");
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
}

TEST_F(CallFlowTest, TableHoldsEightCallsAndReusesIds) {
    // Nobody answers on this port: the calls stay in CALLING.
    std::string nowhere = "sip:nobody@127.0.0.1:9";
    std::vector<CallId> ids;
    for (int i = 0; i < kMaxCalls; ++i) {
        ids.push_back(dial(nowhere));
    }
    EXPECT_EQ(ids, (std::vector<CallId>{0, 1, 2, 3, 4, 5, 6, 7}));
    CallId extra = kInvalidId;
    EXPECT_EQ(onWorker([&] { return calls->makeCall(0, nowhere, {}, nullptr, {}, &extra); }), EBUSY);
    int marker = 0;
    EXPECT_TRUE(onWorker([&] { return calls->setUserData(3, &marker); }));
    EXPECT_EQ(onWorker([&] { return calls->userData(3); }), &marker);
    EXPECT_EQ(onWorker([&] { return calls->hangup(3); }), 0);
    ASSERT_TRUE(rec.waitState(3, "DISCONNCTD"));
    EXPECT_EQ(dial(nowhere), 3);
    EXPECT_EQ(onWorker([&] { return calls->userData(3); }), nullptr);
    EXPECT_EQ(onWorker([&] { return calls->hangup(42); }), ENOENT);
    onWorker([&] { calls->hangupAll(); });
    ASSERT_TRUE(rec.waitFor([&] {
        return std::count_if(rec.states.begin(), rec.states.end(),
                             [](auto& s) { return s.state == "DISCONNCTD"; }) == kMaxCalls + 1;
    }));
    EXPECT_EQ(onWorker([&] { return calls->callCount(); }), 0);
}

TEST_F(CallFlowTest, CallPlacedFromTheDisconnectedReportAtTheLimitGetsTheFreedId) {
    std::string nowhere = "sip:nobody@127.0.0.1:9";
    for (int i = 0; i < kMaxCalls; ++i) {
        dial(nowhere);
    }
    // The worker's while the hook is installed.
    std::optional<CallInfo> ended;
    int placed = -1;
    CallId next = kInvalidId;
    rec.setHooks([&](auto& h) {
        h.onState = [&](CallId id, const CallEvent&) {
            if (id == 5 && !ended) {
                ended = calls->info(id);
                placed = calls->makeCall(0, nowhere, {}, nullptr, {}, &next);
            }
        };
    });
    EXPECT_EQ(onWorker([&] { return calls->hangup(5); }), 0);
    ASSERT_TRUE(rec.waitState(5, "DISCONNCTD"));
    // Taken off on the worker, after the hook that followed that report: what it wrote is ours to read.
    rec.setHooks([](auto& h) { h.onState = nullptr; });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, InviteState::Disconnected);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(next, 5);
    onWorker([&] { calls->hangupAll(); });
}

}  // namespace
}  // namespace qp::stack::call::test
