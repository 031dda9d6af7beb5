// The call SDP: text in and out, the audio line from the codec table, and offer/answer.
#include <gtest/gtest.h>

#include "stack/call/CallSdp.h"
#include "stack/call/Sdp.h"
#include "stack/media/CodecManager.h"

namespace qp::stack::call {
namespace {

const char* const kPeerOffer =
    "v=0\r\n"
    "o=peer 123 456 IN IP4 10.0.0.1\r\n"
    "s=call\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "a=sendonly\r\n"
    "m=audio 4000 RTP/AVP 8 0 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=rtcp:4001 IN IP4 10.0.0.2\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:abc\r\n"
    "a=x-Odd_token.1~!#$%&'*+^`{|}:any value\r\n"
    "m=video 5000 RTP/AVP 96\r\n"
    "c=IN IP4 10.0.0.3\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=recvonly\r\n";

TEST(SdpText, ParsesWhatAPeerSendsAndWritesItBack) {
    SdpSession s;
    std::string err;
    // The fatal form is needed here: the lines below index into s.media, which a failed parse need
    // not have filled.
    ASSERT_TRUE(parseSdp(kPeerOffer, &s, &err)) << err;
    EXPECT_EQ(s.originAddr, "10.0.0.1");
    EXPECT_EQ(s.sessionId, 123u);
    ASSERT_EQ(s.media.size(), 2u);
    const SdpMedia& a = s.media[0];
    EXPECT_EQ(a.port, 4000);
    ASSERT_EQ(a.formats.size(), 3u);
    // Static payload types without rtpmap get their names; the session direction applies.
    EXPECT_EQ(a.formats[0].name, "PCMA");
    EXPECT_FALSE(a.formats[0].rtpmap);
    EXPECT_EQ(a.formats[2].name, "telephone-event");
    EXPECT_EQ(a.formats[2].fmtp, "0-16");
    EXPECT_EQ(a.dir, SdpDir::SendOnly);
    EXPECT_EQ(a.attrValues("crypto").size(), 1u);
    EXPECT_EQ(a.attrValues("x-Odd_token.1~!#$%&'*+^`{|}"), std::vector<std::string>{"any value"});
    EXPECT_EQ(s.mediaAddr(a), "10.0.0.1");
    // The media line's own direction and address win.
    EXPECT_EQ(s.media[1].dir, SdpDir::RecvOnly);
    EXPECT_EQ(s.mediaAddr(s.media[1]), "10.0.0.3");

    // The round trip compares parsed structures, not text, so the encoder is free to order or
    // spell lines differently as long as the meaning survives.
    SdpSession again;
    ASSERT_TRUE(parseSdp(encodeSdp(s), &again, &err)) << err;
    EXPECT_EQ(again.media[0].formats, s.media[0].formats);
    EXPECT_EQ(again.media[0].attrs, s.media[0].attrs);
    // Audio is sendonly and video recvonly, so this fails if the encoder writes one direction for
    // the whole session.
    EXPECT_EQ(again.media[1].dir, SdpDir::RecvOnly);
}

TEST(SdpText, RefusesMalformedBodies) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"no version", "o=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\n"},
        {"not sdp", "hello world\r\n"},
        {"port out of range", "v=0\r\nm=audio 70000 RTP/AVP 0\r\n"},
        {"payload type not a number", "v=0\r\nm=audio 4000 RTP/AVP x\r\n"},
        {"payload type too large", "v=0\r\nm=audio 4000 RTP/AVP 300\r\n"},
        {"short media line", "v=0\r\nm=audio\r\n"},
        {"bad connection", "v=0\r\nc=IN XX 1.2.3.4\r\n"},
        {"bad rtpmap", "v=0\r\nm=audio 4000 RTP/AVP 96\r\na=rtpmap:96 opus\r\n"},
        {"bad bandwidth", "v=0\r\nb=AS\r\n"},
        {"no origin", "v=0\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\n"},
        {"origin without address", "v=0\r\no=- 1 1 IN IP4\r\ns=-\r\n"},
        {"origin address with junk", "v=0\r\no=- 1 1 IN IP4 1.2.3.4;x=<y>\r\ns=-\r\n"},
        {"connection address with junk", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4 1.2.3.4\"x\r\n"},
        {"bare CR inside a value", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=a\rb=AS:1\r\n"},
        {"CR inside an fmtp",
         "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 96\r\na=fmtp:96 x\ry\r\n"},
        // An attribute name is a token (RFC 4566): anything else would be written back as another attribute.
        {"blank attribute name", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\na= :x\r\n"},
        {"empty attribute name", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\na=:sendonly\r\n"},
        {"empty attribute line", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\na=\r\n"},
        {"space in a media attribute name",
         "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\na=x y:1\r\n"},
        {"separator in an attribute name", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\na=a/b:1\r\n"},
        {"non-ASCII attribute name", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\na=\xC3\xA9t\xC3\xA9:1\r\n"},
    };
    for (const auto& c : cases) {
        SdpSession s;
        // A fresh string for each case, so a message left by an earlier refusal cannot pass for
        // this one's.
        std::string err;
        EXPECT_FALSE(parseSdp(c.text, &s, &err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
    }
}

// Each test gets a codec table of its own, but the media switches are reached through a global
// accessor and outlive the fixture. That is why both SetUp and TearDown put them to true.
class CallSdpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-filled codec table.
        ASSERT_EQ(media::registerAudioCodecs(codecs), media::kOk);
        media::mediaSwitches().addRtpmapForStaticPt = true;
        media::mediaSwitches().telephoneEventsEnabled = true;
    }
    // This runs even when a test stops early at an ASSERT, so switches turned off halfway through
    // a test do not reach the next one.
    void TearDown() override {
        media::mediaSwitches().addRtpmapForStaticPt = true;
        media::mediaSwitches().telephoneEventsEnabled = true;
    }
    // Builds the line anew from the codec table and the switches as they stand at the call. A test
    // must change priorities or switches first and call this afterwards; a line built earlier does
    // not follow.
    SdpMedia local() { return buildAudioMedia(codecs, "127.0.0.1", 4000, 4001); }
    // ASSERT macros return void and cannot be used in a function with a result. A parse failure
    // here marks the test failed but lets it run on with whatever the session holds.
    static SdpSession parsed(const std::string& text) {
        SdpSession s;
        EXPECT_TRUE(parseSdp(text, &s));
        return s;
    }
    static std::string offerWith(const std::string& mline, const std::string& extra = "") {
        return "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n" + mline + "\r\n" +
               extra;
    }
    media::CodecManager codecs;
};

TEST_F(CallSdpTest, AudioLineFollowsTheCodecTableThenTelephoneEvent) {
    ASSERT_EQ(codecs.setPriority("PCMA", media::kCodecPrioHighest), media::kOk);
    ASSERT_EQ(codecs.setPriority("GSM", media::kCodecPrioDisabled), media::kOk);
    SdpMedia m = local();
    ASSERT_GE(m.formats.size(), 3u);
    EXPECT_EQ(m.formats.front().name, "PCMA");
    // Compares the whole format at once: payload type, name, clock rate, channels, fmtp and the
    // rtpmap flag. Being last matters too, since the events must not be listed ahead of a real
    // codec.
    EXPECT_EQ(m.formats.back(), (SdpFormat{101, "telephone-event", 8000, 1, "0-15", true}));
    EXPECT_EQ(m.formatByName("GSM"), nullptr);
    const SdpFormat* g722 = m.formatByName("G722");
    ASSERT_NE(g722, nullptr);
    EXPECT_EQ(g722->clockRate, 8000u);  // 8000 on the wire although the codec runs at 16 kHz
    EXPECT_EQ(m.attrValues("rtcp"), std::vector<std::string>{"4001 IN IP4 127.0.0.1"});
    ASSERT_EQ(m.bandwidths.size(), 2u);
    EXPECT_EQ(m.bandwidths[0].type, "TIAS");
    EXPECT_EQ(m.bandwidths[1].type, "AS");

    media::mediaSwitches().addRtpmapForStaticPt = false;
    media::mediaSwitches().telephoneEventsEnabled = false;
    SdpMedia bare = local();
    EXPECT_EQ(bare.formatByName("telephone-event"), nullptr);
    for (const auto& f : bare.formats) {
        // Payload types from 96 up are dynamic and mean nothing without an rtpmap, so they keep it
        // even with the switch off; those below 96 lose it.
        EXPECT_EQ(f.rtpmap, f.pt >= 96) << f.name;
    }
    // Without rtpmap a static payload type is still listed.
    SdpSession sdp;
    sdp.originAddr = "1.2.3.4";
    sdp.media = {bare};
    std::string text = encodeSdp(sdp);
    // The trailing space keeps the search to payload type 8 itself, so a line such as rtpmap:80
    // would not match. The next check relies on PCMA still having the highest priority, which puts
    // 8 first on the media line.
    EXPECT_EQ(text.find("rtpmap:8 "), std::string::npos);
    EXPECT_NE(text.find("RTP/AVP 8"), std::string::npos);
}

// The answer is what we want, cut down to what the mirrored offer permits. A sendonly offer lets
// us only receive, so wanting SendRecv gives RecvOnly, and wanting SendOnly leaves nothing in
// common: Inactive. An unspecified address also takes away our sending, so together with recvonly
// it gives Inactive.
TEST_F(CallSdpTest, AnswerDirectionMirrorsTheOffer) {
    struct Case {
        const char* offerDir;
        SdpDir want;
        SdpDir expected;
    } cases[] = {
        {"a=sendrecv", SdpDir::SendRecv, SdpDir::SendRecv},
        {"a=sendonly", SdpDir::SendRecv, SdpDir::RecvOnly},
        {"a=recvonly", SdpDir::SendRecv, SdpDir::SendOnly},
        {"a=inactive", SdpDir::SendRecv, SdpDir::Inactive},
        {"", SdpDir::SendRecv, SdpDir::SendRecv},
        {"a=sendrecv", SdpDir::SendOnly, SdpDir::SendOnly},
        {"a=sendonly", SdpDir::SendOnly, SdpDir::Inactive},
        // The old-style hold: an unspecified address takes nothing.
        {"c=IN IP4 0.0.0.0", SdpDir::SendRecv, SdpDir::RecvOnly},
        {"c=IN IP4 0.0.0.0\r\na=recvonly", SdpDir::SendRecv, SdpDir::Inactive},
        {"c=IN IP6 ::", SdpDir::SendRecv, SdpDir::RecvOnly},
    };
    for (const auto& c : cases) {
        SdpSession offer = parsed(offerWith("m=audio 4000 RTP/AVP 0", std::string(c.offerDir) + "\r\n"));
        std::vector<SdpMedia> lines;
        AudioNegotiation neg;
        std::string err;
        ASSERT_TRUE(answerOffer(codecs, offer, local(), c.want, &lines, &neg, &err)) << err;
        EXPECT_EQ(lines[0].dir, c.expected) << c.offerDir << " want " << sdpDirName(c.want);
        EXPECT_EQ(neg.localDir, c.expected) << c.offerDir;
    }
}

TEST_F(CallSdpTest, AnswerTakesTheOfferersFirstCommonCodecAndItsNumbers) {
    media::CodecInfo speex;
    // The expected name is taken from the table, so the check below does not depend on how the
    // table spells it.
    ASSERT_EQ(codecs.findCodecByName("speex", 8000, 1, &speex), media::kOk);
    // The rtpmap and rtcp lines follow the audio line and so belong to it, not to the video line.
    SdpSession offer = parsed(offerWith("m=video 5000 RTP/AVP 96\r\nm=audio 4000 RTP/AVP 18 120 0 98",
                                        "a=rtpmap:120 speex/8000\r\na=rtpmap:98 telephone-event/8000\r\n"
                                        "a=rtcp:4444\r\n"));
    std::vector<SdpMedia> lines;
    AudioNegotiation neg;
    std::string err;
    ASSERT_TRUE(answerOffer(codecs, offer, local(), SdpDir::SendRecv, &lines, &neg, &err)) << err;
    // An answer has one line for each offered line, in the same order, so the peer can match them
    // by position; `mediaIndex` counts in that order too.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].port, 0);  // video refused, in its place
    EXPECT_EQ(lines[0].type, "video");
    EXPECT_EQ(neg.mediaIndex, 1);
    // G.729 is not ours; speex comes next, under the offerer's payload type.
    EXPECT_EQ(neg.codec.encodingName, speex.encodingName);
    EXPECT_EQ(neg.pt, 120);
    EXPECT_EQ(neg.eventPt, 98);
    // Payload type 0 was offered as well but is left out: the answer names one codec plus the
    // telephone events, so the peer cannot switch codecs during the call.
    ASSERT_EQ(lines[1].formats.size(), 2u);
    EXPECT_EQ(lines[1].formats[0].pt, 120);
    EXPECT_EQ(lines[1].formats[1].pt, 98);
    EXPECT_EQ(neg.remoteAddr, "10.0.0.1");
    EXPECT_EQ(neg.remotePort, 4000);
    // The a=rtcp attribute wins over the usual RTP port plus one, which would be 4001.
    EXPECT_EQ(neg.remoteRtcpPort, 4444);
}

TEST_F(CallSdpTest, OfferWithoutTelephoneEventOrCommonCodec) {
    std::vector<SdpMedia> lines;
    AudioNegotiation neg;
    std::string err;
    ASSERT_TRUE(answerOffer(codecs, parsed(offerWith("m=audio 4000 RTP/AVP 0")), local(), SdpDir::SendRecv,
                            &lines, &neg, &err));
    // Our own line lists telephone-event, but an answer may use only what was offered; -1 marks
    // that no event payload type was agreed.
    EXPECT_EQ(neg.eventPt, -1);
    EXPECT_EQ(lines[0].formatByName("telephone-event"), nullptr);

    // Four reasons to refuse: a codec we lack, a stream the offerer disabled with port 0, a
    // transport that is not RTP, and no audio line at all.
    for (const char* m : {"m=audio 4000 RTP/AVP 18", "m=audio 0 RTP/AVP 0", "m=audio 4000 UDP/TLA 0",
                          "m=video 4000 RTP/AVP 0"}) {
        EXPECT_FALSE(answerOffer(codecs, parsed(offerWith(m)), local(), SdpDir::SendRecv, &lines, &neg, &err))
            << m;
        // A refusal still yields the lines to send back. `lines` is reused from the calls before,
        // so a size of 1 also shows that it is replaced and not appended to.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].port, 0) << m;
    }
}

// RFC 3264 6: a refused stream keeps the offer's formats (RFC 4566 wants one at least); only the payload
// numbers of an RTP line go back, none of the peer's names or parameters.
TEST_F(CallSdpTest, RefusedStreamsKeepTheOffersFormats) {
    // The leading line break in `answered` ties each match to the start of a line. The last case
    // runs on into "m=audio" to prove that no attribute follows the refused video line.
    const struct {
        const char* offered;
        const char* answered;
    } cases[] = {
        {"m=application 5070 UDP/BFCP *", "\r\nm=application 0 UDP/BFCP *\r\n"},
        {"m=image 5080 udptl t38", "\r\nm=image 0 udptl t38\r\n"},
        {"m=application 5090 TCP/TLS/BFCP * 3", "\r\nm=application 0 TCP/TLS/BFCP * 3\r\n"},
        {"m=video 5000 RTP/AVP 96 34\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 profile-level-id=42e01f",
         "\r\nm=video 0 RTP/AVP 96 34\r\nm=audio"},
    };
    for (const auto& c : cases) {
        SdpSession offer = parsed(offerWith(std::string(c.offered) + "\r\nm=audio 4000 RTP/AVP 0"));
        SdpSession answer;
        AudioNegotiation neg;
        std::string err;
        ASSERT_TRUE(answerOffer(codecs, offer, local(), SdpDir::SendRecv, &answer.media, &neg, &err)) << err;
        // The negotiation fills only the media lines. The origin has to be set before encoding,
        // because parsing the text back below refuses a session without one.
        answer.originAddr = answer.connAddr = "127.0.0.1";
        const std::string text = encodeSdp(answer);
        EXPECT_NE(text.find(c.answered), std::string::npos) << c.offered << "\n" << text;
        EXPECT_EQ(text.find("H264"), std::string::npos) << text;
        SdpSession back;
        EXPECT_TRUE(parseSdp(text, &back, &err)) << err << "\n" << text;
    }
}

TEST_F(CallSdpTest, AnswerTakesOnlyTheProfilesAllowed) {
    // Both lines offer the same codec, so only the profile mask decides between them. With both
    // profiles allowed, the earlier line wins: index 0.
    const std::string both = offerWith("m=audio 4000 RTP/SAVP 0\r\nm=audio 4002 RTP/AVP 0");
    struct Case {
        unsigned profiles;
        int chosen;  // -1: refused
    } cases[] = {
        {kProfileAvp, 1},
        {kProfileSavp, 0},
        {kProfileAvp | kProfileSavp, 0},
    };
    for (const auto& c : cases) {
        std::vector<SdpMedia> lines;
        AudioNegotiation neg;
        std::string err;
        ASSERT_TRUE(
            answerOffer(codecs, parsed(both), local(), SdpDir::SendRecv, &lines, &neg, &err, c.profiles));
        EXPECT_EQ(neg.mediaIndex, c.chosen) << c.profiles;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[size_t(1 - c.chosen)].port, 0) << c.profiles;
        if (c.chosen == 1) {
            EXPECT_EQ(lines[0].proto, "RTP/SAVP") << "a refused line keeps its profile";
        }
    }
    std::vector<SdpMedia> lines;
    AudioNegotiation neg;
    std::string err;
    EXPECT_FALSE(answerOffer(codecs, parsed(offerWith("m=audio 4000 RTP/SAVP 0")), local(), SdpDir::SendRecv,
                             &lines, &neg, &err, kProfileAvp));
}

// A bad pair is dropped by itself: after an 80-character value, b=1 is still kept. Quotes and
// surrounding blanks are stripped from a value, while a bare word, an empty name or value, or an
// unquoted space disqualifies the pair. A line break in the text leaves nothing.
TEST(SdpFmtp, OnlyWellFormedPairsAreKept) {
    struct Case {
        std::string fmtp;
        std::vector<std::pair<std::string, std::string>> kept;
    } cases[] = {
        {"annexb=no", {{"annexb", "no"}}},
        {" mode=\"1,any\" ; vbr=on", {{"mode", "1,any"}, {"vbr", "on"}}},
        {"0-15", {}},
        {"a=b\r\nx=y", {}},
        {"a=b c;=v;k=", {}},
        {"a=" + std::string(80, 'x') + ";b=1", {{"b", "1"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& p : parseFmtp(c.fmtp)) {
            got.push_back({p.name, p.value});
        }
        EXPECT_EQ(got, c.kept) << c.fmtp;
    }
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += "p" + std::to_string(i) + "=1;";
    }
    // All 40 pairs are well formed, so only the cap on their number can bring the result down to
    // 16.
    EXPECT_EQ(parseFmtp(many).size(), 16u);
}

TEST_F(CallSdpTest, AnswerToOurOffer) {
    SdpMedia offered = local();
    AudioNegotiation neg;
    std::string err;
    SdpSession answer = parsed(offerWith("m=audio 6000 RTP/AVP 8 101",
                                         "a=rtpmap:101 telephone-event/8000\r\n"
                                         "a=fmtp:8 foo=bar\r\n"
                                         "a=recvonly\r\n"));
    // The 0 is the position of our audio line in the offer, and so of the line to read in the
    // answer.
    ASSERT_TRUE(applyAnswer(codecs, offered, 0, answer, &neg, &err)) << err;
    ASSERT_EQ(neg.remoteFmtp.size(), 1u);
    EXPECT_EQ(neg.remoteFmtp[0].name + "=" + neg.remoteFmtp[0].value, "foo=bar");
    EXPECT_EQ(neg.codec.encodingName, "PCMA");
    EXPECT_EQ(neg.eventPt, 101);
    // `remoteDir` keeps the peer's own view as written; `localDir`, checked below, is the mirrored
    // view from our side.
    EXPECT_EQ(neg.remoteDir, SdpDir::RecvOnly);
    EXPECT_EQ(neg.remotePort, 6000);

    // What the answer leaves us: a recvonly peer lets us only send, inactive or an unspecified address
    // nothing to send.
    struct Dir {
        const char* answer;
        SdpDir ours;
    } dirs[] = {
        {"a=recvonly", SdpDir::SendOnly}, {"a=sendonly", SdpDir::RecvOnly},
        {"a=inactive", SdpDir::Inactive}, {"c=IN IP4 0.0.0.0", SdpDir::RecvOnly},
        {"a=sendrecv", SdpDir::SendRecv},
    };
    for (const auto& d : dirs) {
        // `neg` is reused from case to case, so every successful call has to set the direction
        // afresh.
        ASSERT_TRUE(applyAnswer(codecs, offered, 0,
                                parsed(offerWith("m=audio 6000 RTP/AVP 8", std::string(d.answer) + "\r\n")),
                                &neg, &err));
        EXPECT_EQ(neg.localDir, d.ours) << d.answer;
    }

    struct Case {
        const char* name;
        std::string text;
    } bad[] = {
        {"audio refused", offerWith("m=audio 0 RTP/AVP 8")},
        {"codec we never offered", offerWith("m=audio 6000 RTP/AVP 18")},
        {"no line for ours", "v=0\r\no=- 1 1 IN IP4 1.1.1.1\r\ns=-\r\n"},
    };
    // The last case has no media line at position 0, which must come back as a refusal and not as
    // a read past the end of the list.
    for (const auto& b : bad) {
        EXPECT_FALSE(applyAnswer(codecs, offered, 0, parsed(b.text), &neg, &err)) << b.name;
    }
}

}  // namespace
}  // namespace qp::stack::call
