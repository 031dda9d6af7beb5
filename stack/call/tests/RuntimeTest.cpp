// The stack runtime: SIP stack, calls and media brought up and down together; the sound device follows
// the call streams.
#include <gtest/gtest.h>

#include <thread>

#include "stack/StackRuntime.h"
#include "stack/call/tests/CallTestSupport.h"
#include "stack/media/AudioCodecs.h"
#include "testing/TestTiming.h"

namespace qp::stack::call::test {
namespace {

using namespace std::chrono_literals;

TEST(StackRuntimeTest, SoundOpensWithTheFirstCallStreamAndClosesWhenIdle) {
    qp::stack::test::LogCapture logs;
    StackRuntime rt;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CallRecorder rec;
        rt.setCallbacks(&rec, &rec);
        StackRuntime::Config cfg;
        cfg.sip.logLevel = 2;
        cfg.soundIdleMs = 100;
        ASSERT_TRUE(rt.start(cfg));
        ASSERT_EQ(media::registerAudioCodecs(rt.media()->codecManager()), media::kOk);
        rec.mgr = rt.calls();
        rt.calls()->setAccountLookup([](AccountId) {
            CallAccount a;
            a.fromUri = "sip:alice@127.0.0.1";
            a.contact = "alice";
            a.mediaIp = "127.0.0.1";
            return std::optional<CallAccount>(a);
        });
        TransportSpec spec;
        spec.bindHost = "127.0.0.1";
        ASSERT_NE(onWorker([&] { return rt.sip().addTransport(spec); }), kInvalidId);
        EXPECT_FALSE(rt.media()->isSoundOpen()) << "nothing to play yet";

        SippPeer sipp;
        SippOptions o;
        o.scenario = "call/uas_answer_bye_in.xml";
        ASSERT_TRUE(sipp.start(o));
        ASSERT_TRUE(sipp.waitListening());
        CallId id = kInvalidId;
        ASSERT_EQ(onWorker([&] {
                      return rt.calls()->makeCall(0, "sip:bob@127.0.0.1:" + std::to_string(sipp.port()),
                                                  CallSetting{}, nullptr, MsgData{}, &id);
                  }),
                  0);
        ASSERT_TRUE(rec.waitMedia(id, CallMediaStatus::Active));
        EXPECT_TRUE(rt.media()->isSoundOpen()) << "the first stream opened the sound device";
        EXPECT_EQ(rt.activeStreams(), 1);
        ASSERT_EQ(onWorker([&] { return rt.calls()->hangup(id); }), 0);
        ASSERT_TRUE(rec.waitState(id, "DISCONNCTD"));
        EXPECT_EQ(rt.activeStreams(), 0);
        qp::test::pollUntil([&] { return !rt.media()->isSoundOpen(); }, qp::test::kStepBound, 10ms);
        EXPECT_FALSE(rt.media()->isSoundOpen()) << "closed after the idle time";
        rt.stop();
        EXPECT_FALSE(rt.isRunning());
        EXPECT_EQ(rt.calls(), nullptr);
    }
    EXPECT_EQ(logs.all().find("without the stack lock"), std::string::npos) << logs.all();
}

}  // namespace
}  // namespace qp::stack::call::test
