// Calls against SIPp on 127.0.0.1, inside the dialog: hold and resume both ways, glare and crossing
// re-INVITEs, redirect, Replaces, transfers, OPTIONS, INFO and MESSAGE.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>

#include <fstream>
#include <thread>

#include "stack/call/tests/CallTestSupport.h"
#include "stack/media/MediaStatus.h"
#include "stack/media/MediaStream.h"
#include "testing/TestTiming.h"

namespace qp::stack::call::test {
namespace {

using CallFlowTest = CallStackTest;

// We hold the call, try a second hold meanwhile, then resume; a wait on media status proves each
// step before the next one starts.
TEST_F(CallFlowTest, HoldAndResumeByUs) {
    SippPeer sipp;
    startSipp(sipp, "uas_hold.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
    // The number of media reports so far is the point from which the later wait looks, so a report
    // made during call set-up cannot pass for one caused by the hold.
    size_t mark = rec.locked([&] { return rec.media.size(); });
    // One re-INVITE at a time: the second asks while the first is under way.
    auto both = onWorker([&] {
        // Both holds run in one worker task, so other work queued there, such as handling the
        // answer to the first, cannot come between them. As two tasks, the second could find the
        // first already finished and not get EBUSY.
        int first = calls->setHold(id);
        return std::pair(first, calls->setHold(id));
    });
    ASSERT_EQ(both.first, 0);
    EXPECT_EQ(both.second, EBUSY);
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::LocalHold, mark));
    // The media report alone does not show that the hold's transaction is over. The resume is a
    // re-INVITE too and would meet EBUSY while the hold is still under way, so the test waits for
    // the 200 first.
    ASSERT_TRUE(rec.waitFor([&] {
        return std::any_of(rec.tsxs.begin(), rec.tsxs.end(), [](auto& t) {
            return t.ev.isHoldRequest && t.ev.statusCode == 200 && t.ev.role == TsxRole::Client;
        });
    }));
    // A fresh mark is needed here: the call was already Active before the hold, and searching from
    // the start would find that old report at once.
    mark = rec.locked([&] { return rec.media.size(); });
    CallSetting unhold;
    unhold.flags = kCallFlagUnhold;
    ASSERT_EQ(onWorker([&] { return calls->reinvite(id, unhold); }), 0);
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active, mark));
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    // The resume is not the hold request.
    EXPECT_EQ(rec.locked([&] {
        // The hold refused with EBUSY must leave no trace here either, hence a count of exactly
        // one.
        return std::count_if(rec.tsxs.begin(), rec.tsxs.end(),
                             [](auto& t) { return t.ev.isHoldRequest && t.ev.statusCode == 200; });
    }),
              1);
}

// The peer turns down the hold because of glare, and the stack tries again after a delay. If the
// retry gets 200 the call is on hold; if it gets 491 the stack gives up and the call stays Active.
// In both cases one final status is reported, that of the retry, and the delay is asked for once.
TEST_F(CallFlowTest, HoldMeetingGlareIsRetriedOnce) {
    struct Case {
        const char* second;  // the answer to the retry
        CallMediaStatus end;
    } cases[] = {
        {"200 OK", CallMediaStatus::LocalHold},
        {"491 Request Pending", CallMediaStatus::Active},
    };
    std::vector<bool> owners;
    // This stands in for the normal glare delay, which under RFC 3261 is at least 2.1 seconds for
    // the side that owns the Call-ID, and records which side the stack believes we are. The test
    // clears and reads the list through onWorker, to stay on the stack's thread.
    calls->setGlareDelay([&](bool ownsCallId) {
        owners.push_back(ownsCallId);
        return 5u;
    });
    std::string dir = makeTempDir();
    ::mkdir((dir + "/call").c_str(), 0700);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        // Both cases share one recorder, and the wait for the hold's outcome does not look at the
        // call id. Left in place, the first case's 200 would end the second case's wait early and
        // its finals would read 200, 491 instead of 491.
        rec.locked([&] {
            rec.states.clear();
            rec.media.clear();
            rec.tsxs.clear();
            return 0;
        });
        SippPeer sipp;
        SippOptions o;
        o.scenario = instantiateScenario("call/uas_glare.xml.in", dir, {{"SECOND", c.second}});
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        CallId id = dial(uriOf(sipp));
        ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
        ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
        ASSERT_EQ(onWorker([&] {
                      // Cleared in the same task that starts the hold, so the list holds just the
                      // delays this hold asked for.
                      owners.clear();
                      return calls->setHold(id);
                  }),
                  0);
        // The outcome of the retry is the one reported.
        ASSERT_TRUE(rec.waitFor([&] {
            return std::any_of(rec.tsxs.begin(), rec.tsxs.end(), [](auto& t) {
                // A final status is required, so a record of the request merely being sent does
                // not end the wait.
                return t.ev.isHoldRequest && t.ev.state != TsxState::Calling && t.ev.statusCode >= 200;
            });
        }));
        auto finals = rec.locked([&] {
            std::vector<int> codes;
            for (auto& t : rec.tsxs) {
                if (t.ev.isHoldRequest && t.ev.statusCode >= 200) {
                    codes.push_back(t.ev.statusCode);
                }
            }
            return codes;
        });
        // atoi stops at the first character that is no digit, so "491 Request Pending" gives 491.
        // A list of one also shows that the first 491, the one that led to the retry, was not
        // reported as an outcome.
        EXPECT_EQ(finals, std::vector<int>{std::atoi(c.second)});
        // One entry means one retry, even when that retry meets 491 again. It is true because we
        // placed the call and so chose its Call-ID.
        EXPECT_EQ(onWorker([&] { return owners; }), std::vector<bool>{true});
        EXPECT_EQ(info(id)->mediaStatus, c.end);
        if (c.end == CallMediaStatus::LocalHold) {
            EXPECT_TRUE(rec.waitMedia(id, CallMediaStatus::LocalHold));
        }
        EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
        expectPassed(sipp);
        // The call must be over before the next round clears the recorder, or its last reports
        // could land among those of the next case.
        ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    }
}

// The peer's re-INVITE crosses our hold: theirs gets 491, ours its 200; that 200 sent again (our ACK
// lost) is ACKed again rather than left to end the call.
TEST_F(CallFlowTest, CrossingReinviteGets491AndA200AgainIsAckedAgain) {
    SippPeer sipp;
    startSipp(sipp, "uas_crossing.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
    size_t mark = rec.locked([&] { return rec.media.size(); });
    ASSERT_EQ(onWorker([&] { return calls->setHold(id); }), 0);
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::LocalHold, mark));
    // The call's ACK, then the hold's twice.
    auto acks = [&] {
        auto msgs = receivedMessages(sipp.messages());
        return std::count_if(msgs.begin(), msgs.end(),
                             [](const std::string& m) { return m.rfind("ACK ", 0) == 0; });
    };
    // The ACKs are counted in SIPp's message log, which gives the recorder no signal, so the test
    // has to poll. Hanging up before the third ACK would end the dialog before the repeated 200
    // has been dealt with.
    qp::test::pollUntil([&] { return acks() >= 3; }, qp::test::kStepBound, std::chrono::milliseconds(10));
    ASSERT_EQ(acks(), 3) << sipp.errors();
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    EXPECT_EQ(rec.locked([&] { return rec.states.back().state; }), "DISCONNCTD");
}

// The peer's re-INVITE moves an IPv4 call's media to IPv6: the answer and our sockets follow, and our RTP
// goes to the new address.
TEST_F(CallFlowTest, ReinviteMovesTheMediaToIpv6) {
    const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(v6, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    // The port in a is zero, so the system picks a free one; getsockname then writes it back into
    // a, from where it goes into the scenario as v6_port.
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(v6, reinterpret_cast<sockaddr*>(&a), &len), 0);
    // A failed ASSERT returns from the test at once, so the socket is closed by a destructor
    // rather than by a last line that might not be reached.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{v6};

    // Set before SIPp starts, because its INVITE can arrive as soon as it runs.
    rec.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); };
    SippPeer sipp;
    startSipp(sipp, "uac_reinvite_ipv6.xml", {{"v6_port", std::to_string(ntohs(a.sin6_port))}}, true);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.incoming.empty(); }));
    const CallId id = rec.locked([&] { return rec.incoming.back().first; });
    // Gives the call's stream once its local RTP address is ::1, and null before that or when
    // there is no stream. The lookup runs on the worker; the shared pointer then keeps the stream
    // alive while the test thread uses it.
    const auto streamOnIpv6 = [&] {
        return onWorker([&]() -> std::shared_ptr<media::MediaStream> {
            auto s = calls->stream(id);
            media::MediaTransportInfo ti;
            return s && s->transport()->getInfo(&ti) == media::kOk && ti.localRtp.ip == "::1" ? s : nullptr;
        });
    };
    std::shared_ptr<media::MediaStream> stream;
    // The assignment inside the condition is intended: it keeps the stream that ended the wait.
    // The poll also stops when SIPp exits, so a failed scenario shows up at once instead of after
    // the whole bound.
    qp::test::pollUntil([&] { return (stream = streamOnIpv6()) || !sipp.running(); }, qp::test::kStepBound,
                        std::chrono::milliseconds(10));
    ASSERT_NE(stream, nullptr) << "the media stayed on IPv4\n" << sipp.messages();
    // The test clocks the stream as the bridge would, until a packet arrives at the new address.
    const std::vector<int16_t> frame(160, 0);
    bool arrived = false;
    // The poll timeout sets the pace: 160 samples are 20 ms at 8 kHz, and each round waits up to
    // 20 ms for a packet. With 500 rounds the test gives up after about 10 seconds.
    for (int i = 0; i < 500 && !arrived; ++i) {
        stream->putFrame(frame.data(), static_cast<unsigned>(frame.size()));
        pollfd p{v6, POLLIN, 0};
        arrived = ::poll(&p, 1, 20) == 1;
    }
    EXPECT_TRUE(arrived) << "no RTP at the re-INVITE's IPv6 address";
    // Drops the test's own reference before the hang-up, so that it does not keep the stream alive
    // past the call.
    stream.reset();
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
}

TEST_F(CallFlowTest, HoldAndResumeByThePeer) {
    rec.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); };
    SippPeer sipp;
    startSipp(sipp, "uac_remote_hold.xml", {{"answer_check", "a=sendrecv"}}, true);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.incoming.empty(); }));
    CallId id = rec.locked([&] { return rec.incoming.back().first; });
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::RemoteHold));
    // The mark is the index of the first RemoteHold, not the current count, because the peer may
    // have resumed by now. With Active, RemoteHold, Active recorded, the index is 1 and the last
    // Active is still found; a mark of 3 would skip it and the wait would fail.
    size_t mark = rec.locked([&] {
        for (size_t i = 0; i < rec.media.size(); ++i) {
            if (rec.media[i].status == CallMediaStatus::RemoteHold) {
                return i;
            }
        }
        return rec.media.size();
    });
    ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active, mark));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    // Each re-INVITE was a server INVITE transaction of the call.
    EXPECT_GE(rec.locked([&] {
        return std::count_if(rec.tsxs.begin(), rec.tsxs.end(), [](auto& t) {
            return t.ev.role == TsxRole::Server && t.ev.method == "INVITE" && t.ev.statusCode == 200;
        });
    }),
              2);
    // Each re-INVITE's media state is reported before its transaction, so the engine sees the new state.
    auto order = rec.locked([&] { return rec.order; });
    int invites = 0;  // the first is the call's own INVITE
    for (size_t i = 1; i < order.size(); ++i) {
        // The count goes up for each answered INVITE, but the first one, which set up the call,
        // skips the check because the old value is 0. With that one, the hold and the resume, at
        // least three must be seen, so the loop cannot pass by checking nothing.
        if (order[i] == "tsx INVITE server 200" && invites++ > 0) {
            EXPECT_EQ(order[i - 1], "media") << i;
        }
    }
    EXPECT_GE(invites, 3);
}

// Whatever way the peer holds (c=0.0.0.0 or inactive), our stream stops sending until it resumes.
TEST_F(CallFlowTest, PeersHoldStylesStopOurRtp) {
    rec.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); };
    std::vector<std::pair<CallMediaStatus, bool>> seen;  // worker only until the call is gone
    // The sending flag is read inside the callback, at the moment of the report, since a later
    // look would see the state after the next re-INVITE. The callback asks the call manager
    // directly because it already runs on the worker.
    rec.onMedia = [&](CallId id) {
        auto s = calls->stream(id);
        seen.push_back({calls->info(id)->mediaStatus, s && s->sending()});
    };
    SippPeer sipp;
    startSipp(sipp, "uac_hold_styles.xml", {{"answer_check", "a=sendrecv"}}, true);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.incoming.empty(); }));
    CallId id = rec.locked([&] { return rec.incoming.back().first; });
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
    using P = std::pair<CallMediaStatus, bool>;
    // Comparing the whole list fixes the order and the number of reports: active, one hold for
    // each style, active again. The status and the sending flag have to change together.
    EXPECT_EQ(onWorker([&] { return seen; }), (std::vector<P>{{CallMediaStatus::Active, true},
                                                              {CallMediaStatus::RemoteHold, false},
                                                              {CallMediaStatus::RemoteHold, false},
                                                              {CallMediaStatus::Active, true}}));
}

TEST_F(CallFlowTest, RedirectIsFollowed) {
    SippPeer target, redirector;
    // The target starts first because its port has to be written into the redirector's scenario.
    startSipp(target, "uas_answer_bye_in.xml");
    startSipp(redirector, "uas_redirect.xml", {{"target", "127.0.0.1:" + std::to_string(target.port())}});
    CallId id = dial(uriOf(redirector));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    expectPassed(redirector);
    // The redirect is reported once and under the id that dial returned, so the caller keeps the
    // same call across the change of target.
    EXPECT_EQ(rec.locked([&] { return rec.redirects; }),
              (std::vector<std::pair<CallId, std::string>>{
                  {id, "sip:carol@127.0.0.1:" + std::to_string(target.port())}}));
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(target);
    // The 16 characters compared are exactly "INVITE sip:carol": the request URI is the redirect's
    // contact, not the address first dialled.
    EXPECT_EQ(received(target, "INVITE ").compare(0, 16, "INVITE sip:carol"), 0);
}

TEST_F(CallFlowTest, RedirectRefusedEndsTheCall) {
    // Set before dialling, since the recorder has to have its answer ready when the 302 arrives.
    rec.redirect = RedirectOp::Reject;
    SippPeer redirector;
    startSipp(redirector, "uas_redirect.xml", {{"target", "127.0.0.1:9"}});
    CallId id = dial(uriOf(redirector));
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(redirector);
    EXPECT_EQ(rec.locked([&] { return rec.states.back().lastStatus; }), 302);
}

TEST_F(CallFlowTest, IncomingInviteWithReplacesTakesOverACall) {
    rec.onIncoming = [&](CallId id) { EXPECT_EQ(calls->answer(id, 200), 0); };
    SippPeer first;
    startSipp(first, "uac_bye_in.xml", {{"answer_check", "a=sendrecv"}}, true);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.incoming.empty(); }));
    CallId oldId = rec.locked([&] { return rec.incoming.back().first; });
    ASSERT_TRUE(rec.waitState(oldId, "CONFIRMED"));
    SipMessage invite = rec.locked([&] { return rec.incoming.back().second; });
    // Our tag comes from the 200 that SIPp received. The INVITE kept by the recorder cannot supply
    // it, because the To header of a call's first request has no tag yet.
    std::string ourTag = tagOf(headerIn(received(first, "SIP/2.0 200"), "To"));
    ASSERT_FALSE(ourTag.empty());
    // The tags are named from the side that receives the Replaces header, which is ours: to-tag is
    // our own tag and from-tag is the peer's. Swapped, they would not match the old dialog.
    std::string replaces = invite.callId + ";to-tag=" + ourTag + ";from-tag=" + invite.fromTag;

    SippPeer second;
    startSipp(second, "uac_replaces.xml", {{"answer_check", "a=sendrecv"}, {"replaces", replaces}}, true);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.replaced.empty(); }));
    CallId newId = rec.locked([&] { return rec.replaced[0].second; });
    EXPECT_EQ(rec.locked([&] { return rec.replaced[0].first; }), oldId);
    EXPECT_NE(newId, oldId);
    expectPassed(first);  // the replaced call got its BYE
    expectPassed(second);
    // The new call came in through the replacement, not as a new incoming call.
    EXPECT_EQ(rec.locked([&] { return rec.incoming.size(); }), 1u);
}

TEST_F(CallFlowTest, BlindTransferReportsTheNotifies) {
    SippPeer sipp;
    // The pattern is anchored at both ends, so a Refer-To with anything beyond the bare URI, such
    // as a Replaces part, does not match.
    startSipp(sipp, "uas_transfer.xml", {{"refer_check", "^ *<sip:carol@example.com>$"}});
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    MsgData msg;
    msg.headers = {{"Subject", "transfer"}};
    ASSERT_EQ(onWorker([&] { return calls->transfer(id, "sip:carol@example.com", msg); }), 0);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.transfers.empty() && rec.transfers.back().final; }));
    auto reports = rec.locked([&] { return rec.transfers; });
    // Two reports are expected, one per NOTIFY: the 100 leaves the transfer open and the 200
    // closes it.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 100);
    EXPECT_FALSE(reports[0].final);
    EXPECT_EQ(reports[1].code, 200);
    EXPECT_EQ(reports[1].reason, "OK");
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    std::string refer = received(sipp, "REFER ");
    EXPECT_EQ(headerIn(refer, "Subject"), "transfer");
    EXPECT_EQ(headerIn(refer, "Referred-By"), "<sip:alice@127.0.0.1>");
}

TEST_F(CallFlowTest, AttendedTransferNamesTheOtherDialog) {
    SippPeer transferee, target;
    startSipp(transferee, "uas_transfer.xml", {{"refer_check", "Replaces="}});
    startSipp(target, "uas_answer_bye_in.xml");
    CallId a = dial(uriOf(transferee));
    CallId b = dial(uriOf(target, "carol"));
    // Both calls must be confirmed before the transfer: the REFER goes out on a, but it describes
    // the dialog of b, and that needs the tag the target gave in its answer.
    ASSERT_TRUE(rec.waitState(a, "CONFIRMED"));
    ASSERT_TRUE(rec.waitState(b, "CONFIRMED"));
    ASSERT_EQ(onWorker([&] { return calls->transferReplaces(a, b, kXferNoRequireReplaces); }), 0);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.transfers.empty() && rec.transfers.back().final; }));
    EXPECT_EQ(rec.locked([&] { return rec.transfers.back().code; }), 200);
    onWorker([&] { calls->hangupAll(); });
    expectPassed(transferee);
    expectPassed(target);

    std::string referTo = headerIn(received(transferee, "REFER "), "Refer-To");
    // Despite its name this holds the INVITE that the target received. We sent it, so the tag in
    // its From header is ours.
    std::string targetOk = received(target, "INVITE ");
    std::string callId = headerIn(targetOk, "Call-ID");
    std::string ourTag = tagOf(headerIn(targetOk, "From"));
    std::string escapedId;
    // Rebuilds the Call-ID as it should appear inside a URI: letters, digits and the listed marks
    // stay as they are, and "@" becomes %40, so "12ab@host" turns into "12ab%40host". The cast is
    // needed because isalnum is undefined for negative char values.
    for (char ch : callId) {
        escapedId += (isalnum(static_cast<unsigned char>(ch)) || strchr("-_.!~*'()", ch))
                         ? std::string(1, ch)
                         : (ch == '@' ? "%40" : std::string(1, ch));
    }
    EXPECT_EQ(referTo.compare(0, 16, "<sip:carol@127.0"), 0) << referTo;
    // Inside the URI's header part, %3B stands for ";" and %3D for "=". Left unescaped, the
    // semicolons and equals signs of the Replaces value could be read as part of the URI itself.
    EXPECT_NE(referTo.find("?Replaces=" + escapedId + "%3Bto-tag%3D"), std::string::npos) << referTo;
    // The tag sides are the target's view, as it will receive the Replaces: from-tag is ours
    // because we called it. The closing ">" shows that nothing follows the tag.
    EXPECT_NE(referTo.find("%3Bfrom-tag%3D" + ourTag + ">"), std::string::npos) << referTo;
    // This is the effect of kXferNoRequireReplaces: the URI does not ask for a Require header.
    EXPECT_EQ(referTo.find("Require"), std::string::npos);
}

TEST_F(CallFlowTest, IncomingReferIsRefusedUnlessTaken) {
    SippPeer sipp;
    startSipp(sipp, "uas_refer_in.xml", {{"refer_to", "<sip:mallory@example.com>"}});
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitFor([&] { return !rec.referRequests.empty(); }));
    EXPECT_EQ(rec.locked([&] { return rec.referRequests[0].second; }), "<sip:mallory@example.com>");
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);  // it expects the 603
}

// A REFER taken (202) opens the transferor's subscription: "100 Trying" at once, then what the engine
// reports, the final one ending the subscription.
TEST_F(CallFlowTest, AcceptedReferNotifiesTheTransferor) {
    // Set before SIPp starts, so the answer is in place whenever the REFER arrives.
    rec.transferAnswer = 202;
    SippPeer sipp;
    startSipp(sipp, "uas_refer_transferor.xml", {{"refer_to", "<sip:carol@example.com>"}});
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitFor([&] { return !rec.referRequests.empty(); }));
    EXPECT_EQ(onWorker([&] { return calls->transferProgress(id, 180, "Ringing"); }), 0);
    EXPECT_EQ(onWorker([&] { return calls->transferProgress(id, 200, "OK"); }), 0);
    // The 200 before this was final and closed the subscription, so a further report has nothing
    // to go to and gets ENOENT.
    EXPECT_EQ(onWorker([&] { return calls->transferProgress(id, 200, "OK"); }), ENOENT)
        << "the subscription ended";
    qp::test::pollUntil([&] { return !received(sipp, "SIP/2.0 202").empty(); }, qp::test::kStepBound,
                        std::chrono::milliseconds(10));
    // The BYE must not overtake the NOTIFY exchange, and the test has no event to wait for there,
    // so it allows a quiet period after the 202 has been seen.
    std::this_thread::sleep_for(qp::test::kQuietWindow);  // the NOTIFYs' answers
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    std::vector<std::string> notifies;
    for (const auto& m : receivedMessages(sipp.messages())) {
        if (m.rfind("NOTIFY ", 0) == 0) {
            notifies.push_back(m);
        }
    }
    ASSERT_GE(notifies.size(), 2u) << sipp.messages();
    // The first NOTIFY comes from accepting the REFER, not from a transferProgress call. Its id
    // parameter is the CSeq number of the REFER, which ties the NOTIFY to that request.
    EXPECT_EQ(headerIn(notifies.front(), "Event"), "refer;id=1");
    EXPECT_EQ(headerIn(notifies.front(), "Content-Type"), "message/sipfrag;version=2.0");
    EXPECT_NE(notifies.front().find("\r\n\r\nSIP/2.0 100 Trying"), std::string::npos) << notifies.front();
    EXPECT_NE(notifies.back().find("\r\n\r\nSIP/2.0 200 OK"), std::string::npos) << notifies.back();
    EXPECT_EQ(headerIn(notifies.back(), "Subscription-State").rfind("terminated", 0), 0u) << notifies.back();
}

// Our INVITE and ACK are the first two messages SIPp receives, so the third is the answer to its
// OPTIONS. Hanging up sooner could end the dialog before that answer is sent.
TEST_F(CallFlowTest, OptionsInTheDialogIsAnswered) {
    SippPeer sipp;
    startSipp(sipp, "uas_options.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    // SIPp checks the 200 and its Allow header before it takes our BYE.
    qp::test::pollUntil([&] { return receivedMessages(sipp.messages()).size() >= 3; }, qp::test::kStepBound,
                        std::chrono::milliseconds(20));
    ASSERT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
    expectPassed(sipp);
}

TEST_F(CallFlowTest, InfoAndMessageInTheDialog) {
    SippPeer sipp;
    startSipp(sipp, "uas_info_message.xml");
    CallId id = dial(uriOf(sipp));
    ASSERT_TRUE(rec.waitState(id, "CONFIRMED"));
    MsgData info;
    info.headers = {{"X-Record", "on"}};
    info.contentType = "application/x-qor-record";
    info.body = "Record";
    // The last argument, 7 here and 8 for the MESSAGE below, is a token that comes back in the
    // transaction events and tells the two requests apart.
    ASSERT_EQ(onWorker([&] { return calls->sendRequest(id, "INFO", info, 7); }), 0);
    // BYE is turned down with EINVAL: ending a call goes through hangup, not through the generic
    // request.
    EXPECT_EQ(onWorker([&] { return calls->sendRequest(id, "BYE", info); }), EINVAL);
    ASSERT_EQ(onWorker([&] { return calls->sendMessage(id, "text/plain", "hello bob", {}, 8); }), 0);
    ASSERT_TRUE(rec.waitFor([&] { return !rec.pagers.empty(); }));
    auto pager = rec.locked([&] { return rec.pagers[0]; });
    EXPECT_EQ(pager.callId, id);
    EXPECT_EQ(pager.mimeType, "text/plain");
    // The line end that came with the body is kept, not trimmed.
    EXPECT_EQ(pager.body, "hello alice\r\n");
    ASSERT_TRUE(rec.waitFor([&] {
        // Each matching record adds one. The method and its token must agree, so an INFO reported
        // with token 8 would not count.
        int done = 0;
        for (auto& t : rec.tsxs) {
            done +=
                t.ev.role == TsxRole::Client && t.ev.statusCode == 200 &&
                ((t.ev.method == "INFO" && t.ev.token == 7) || (t.ev.method == "MESSAGE" && t.ev.token == 8));
        }
        return done == 2;
    }));
    EXPECT_EQ(onWorker([&] { return calls->hangup(id); }), 0);
    expectPassed(sipp);
    std::string sentInfo = received(sipp, "INFO ");
    EXPECT_EQ(headerIn(sentInfo, "Content-Type"), "application/x-qor-record");
}

}  // namespace
}  // namespace qp::stack::call::test
