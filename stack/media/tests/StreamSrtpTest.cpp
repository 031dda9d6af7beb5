// Streams over SRTP: both ways encrypted, a wrong key refused, RTCP protected, and the offer/answer rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "stack/media/MediaStream.h"
#include "stack/media/MemoryMediaTransport.h"
#include "stack/media/SrtpTransport.h"
#include "stack/media/tests/StreamFixture.h"

namespace qp::stack::media {
namespace {

using testutil::StreamTest;

// Each test wraps plain transports in SrtpTransport and, where media flows, agrees keys before any
// stream is created: one side's createOffer feeds the other's answerOffer, and that answer returns
// through acceptAnswer. Streams then run over the wrappers as over any other transport. Results
// are read from two places: authFailures on the wrapper and the packet counters of the stream
// above it. The codec manager, worker and helpers come from StreamTest.
class SrtpTest : public StreamTest {};

TEST_F(SrtpTest, BothWaysEncryptedAndWrongKeyRefused) {
    auto ua = udp(), ub = udp();
    auto sa = std::make_shared<SrtpTransport>(ua, SrtpUse::Mandatory);
    auto sb = std::make_shared<SrtpTransport>(ub, SrtpUse::Mandatory);
    EXPECT_EQ(sa->sdpProtocol(), "RTP/SAVP");
    auto offer = sa->createOffer();
    ASSERT_EQ(offer.size(), 2u);
    std::string answer;
    ASSERT_EQ(sb->answerOffer(offer, &answer), kOk);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the key after "inline:" is left unchecked.
    ASSERT_EQ(answer.rfind("1 AES_CM_128_HMAC_SHA1_80 inline:", 0), 0u) << answer;
    ASSERT_EQ(sa->acceptAnswer({answer}), kOk);

    auto a = stream("PCMU/8000/1", sa, local(ub));
    auto b = stream("PCMU/8000/1", sb, local(ua));
    sendTone(*a, 10);
    sendTone(*b, 10);
    ASSERT_TRUE(waitFor([&] { return a->stat().rx.packets == 10 && b->stat().rx.packets == 10; }));
    EXPECT_EQ(sa->authFailures() + sb->authFailures(), 0u);

    // A third party that offers different keys: a's packets fail authentication at c and never reach its
    // stream.
    auto uc = udp();
    auto sc = std::make_shared<SrtpTransport>(uc, SrtpUse::Mandatory);
    std::string other;
    // The offer comes from a temporary transport and `other` is never handed to sa, so sa keeps
    // the keys it agreed with sb while sc holds unrelated ones.
    ASSERT_EQ(sc->answerOffer(SrtpTransport(ua, SrtpUse::Mandatory).createOffer(), &other), kOk);
    auto c = stream("PCMU/8000/1", sc, local(ua));
    // The UDP transport under sa refuses a second attach, so the first stream has to let go before
    // a2 uses it.
    a->stop();
    auto a2 = stream("PCMU/8000/1", sa, local(uc));
    sendTone(*a2, 10);
    // Waiting for all ten failures first proves the packets arrived; otherwise the zero below
    // could just mean that nothing had come yet.
    ASSERT_TRUE(waitFor([&] { return sc->authFailures() == 10; }));
    EXPECT_EQ(c->stat().rx.packets, 0u);
}

TEST_F(SrtpTest, RtcpIsProtectedToo) {
    auto [ta, tb] = MemoryMediaTransport::pair();
    auto sa = std::make_shared<SrtpTransport>(ta, SrtpUse::Optional);
    auto sb = std::make_shared<SrtpTransport>(tb, SrtpUse::Optional);
    std::string answer;
    ASSERT_EQ(sb->answerOffer(sa->createOffer(), &answer), kOk);
    ASSERT_EQ(sa->acceptAnswer({answer}), kOk);
    ASSERT_TRUE(sa->active() && sb->active());
    StreamConfig cfg;
    mgr.findCodec("PCMU/8000/1", &cfg.codec);
    cfg.rtcpIntervalMs = 100;
    cfg.remoteRtp = MediaAddress{"127.0.0.1", 2};
    std::shared_ptr<MediaStream> a, b;
    ASSERT_EQ(MediaStream::create(mgr, cfg, sa, &a), kOk);
    ASSERT_EQ(MediaStream::create(mgr, cfg, sb, &b), kOk);
    a->start();
    b->start();
    // Twelve 20 ms packets make 240 ms of media each way, enough to pass the 100 ms report
    // interval.
    for (int i = 0; i < 12; ++i) {
        sendTone(*a, 1);
        sendTone(*b, 1);
    }
    EXPECT_GT(a->stat().rtcpReceived, 0u);
    EXPECT_GT(b->stat().rtcpReceived, 0u);
    EXPECT_EQ(a->stat().rx.packets, 12u);
    EXPECT_EQ(sa->authFailures() + sb->authFailures(), 0u);
}

TEST_F(SrtpTest, NegotiationRules) {
    auto t = MemoryMediaTransport::pair().first;
    SrtpTransport mandatory(t, SrtpUse::Mandatory);
    std::string answer;
    EXPECT_EQ(mandatory.answerOffer({}, &answer), kESrtpNotSecure);
    // Tag and suite are well formed here; only the key is bad, since "!" is not a base64
    // character.
    EXPECT_EQ(mandatory.answerOffer({"1 AES_CM_128_HMAC_SHA1_80 inline:notbase64!!"}, &answer),
              kESrtpNotSecure);
    EXPECT_EQ(mandatory.encodeSdp("RTP/AVP", nullptr), kESdpTransportUnsupported);

    SrtpTransport optional(t, SrtpUse::Optional);
    EXPECT_EQ(optional.sdpProtocol(), "RTP/AVP");
    // The same empty offer that Mandatory refuses is accepted here, leaving SRTP inactive and the
    // answer empty.
    EXPECT_EQ(optional.answerOffer({}, &answer), kOk);
    EXPECT_FALSE(optional.active());
    EXPECT_TRUE(answer.empty());
    // Makes an offer first, so that there are offered tags for the answer's 7 to differ from.
    optional.createOffer();
    EXPECT_EQ(
        optional.acceptAnswer({"7 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"}),
        kESrtpNotSecure);  // a tag we never offered
}

}  // namespace
}  // namespace qp::stack::media
