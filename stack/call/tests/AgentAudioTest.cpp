// Two processes of the small phone call each other over loopback; each hears the other's tone. A SIPp peer
// that echoes RTP calls the small phone with a multipart offer, and answers it in multipart bodies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"

#ifndef QP_CALL_AGENT
#error "QP_CALL_AGENT must name the call_test_agent program"
#endif

namespace {

// The SRTP use of each side (and other flags) and whether the call runs over SRTP: a peer that declines
// optional SRTP leaves plain RTP, and the stream's transport says so.
struct Srtp {
    const char* name;
    const char* caller;
    const char* listener;
    bool secured;
};

class AgentAudio : public ::testing::TestWithParam<Srtp> {};

TEST_P(AgentAudio, EachSideHearsTheOthersTone) {
    const Srtp& p = GetParam();
    const std::string listenCmd =
        std::string(QP_CALL_AGENT) + " --tone 440 --expect 1000 --listen" + p.listener + " 2>/dev/null";
    FILE* listener = popen(listenCmd.c_str(), "r");
    ASSERT_NE(listener, nullptr);
    char line[256] = {};
    unsigned port = 0;
    while (port == 0 && fgets(line, sizeof line, listener)) {
        sscanf(line, "PORT %u", &port);
    }
    ASSERT_NE(port, 0u);
    std::string caller =
        std::string(QP_CALL_AGENT) +
        " --tone 1000 --expect 440 --dtmf 5# --call sip:agent@127.0.0.1:" + std::to_string(port) + p.caller +
        " 2>/dev/null";
    FILE* c = popen(caller.c_str(), "r");
    ASSERT_NE(c, nullptr);
    std::string callerOut, listenerOut;
    while (fgets(line, sizeof line, c)) {
        callerOut += line;
    }
    int callerRc = pclose(c);
    while (fgets(line, sizeof line, listener)) {
        listenerOut += line;
    }
    int listenerRc = pclose(listener);
    EXPECT_EQ(callerRc, 0) << callerOut;
    EXPECT_EQ(listenerRc, 0) << listenerOut;
    EXPECT_NE(callerOut.find("HEARD 440"), std::string::npos) << callerOut;
    EXPECT_NE(listenerOut.find("HEARD 1000"), std::string::npos) << listenerOut;
    // The caller's RFC 2833 digits arrive as digits (and the tone measurement survives them).
    EXPECT_NE(listenerOut.find("DIGITS 5#"), std::string::npos) << listenerOut;
    // Each stream names the transport it really runs over.
    EXPECT_EQ(callerOut.find("srtp") != std::string::npos, p.secured) << callerOut;
    EXPECT_EQ(listenerOut.find("srtp") != std::string::npos, p.secured) << listenerOut;
}

INSTANTIATE_TEST_SUITE_P(SrtpUse, AgentAudio,
                         ::testing::Values(Srtp{"Plain", "", "", false},
                                           Srtp{"Srtp", " --srtp", " --srtp", true},
                                           Srtp{"OptionalBoth", " --srtp-optional", " --srtp-optional", true},
                                           Srtp{"OptionalDeclined", " --srtp-optional", "", false},
                                           // A caller kept from the CPU for two seconds once the call is
                                           // up, as on a busy machine: it is heard all the same.
                                           Srtp{"CallerLate", " --late 2000", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A gateway's INVITE carries its offer in a multipart body next to a location: the phone answers that
// offer, sends its tone to the offered port and hears it back from the peer's echo.
TEST(AgentAudioSipp, MultipartOfferIsAnsweredWithAudioBothWays) {
    using namespace qp::stack::test;
    const std::string listenCmd =
        std::string(QP_CALL_AGENT) + " --tone 1000 --expect 1000 --listen 2>/dev/null";
    FILE* listener = popen(listenCmd.c_str(), "r");
    ASSERT_NE(listener, nullptr);
    char line[256] = {};
    unsigned port = 0;
    while (port == 0 && fgets(line, sizeof line, listener)) {
        sscanf(line, "PORT %u", &port);
    }
    ASSERT_NE(port, 0u);
    SippOptions o;
    o.scenario = "call/uac_multipart_echo.xml";
    o.remote = "127.0.0.1:" + std::to_string(port);
    o.extra = {"-mi", "127.0.0.1", "-mp", std::to_string(freePort()), "-rtp_echo"};
    SippPeer sipp;
    const bool started = sipp.start(o);
    std::string out;
    while (fgets(line, sizeof line, listener)) {
        out += line;
    }
    const int rc = pclose(listener);
    ASSERT_TRUE(started) << sipp.errors();
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages() << sipp.errors();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("HEARD 1000"), std::string::npos) << out;
}

// Where a gateway puts the answer to the phone's offer in a multipart body beside an ISUP message: the 200,
// the 183 of early media (the call is never answered), the ACK of a call that came without an offer, the
// 200 of a re-INVITE that moves the media from a port where nothing listens. The phone must take each: its
// tone goes to the answer's port and SIPp's echo brings it back. The phone hangs up each call itself, so the
// peer waits for its BYE or CANCEL rather than for a time.
struct MultipartAnswer {
    const char* name;
    const char* scenario;
    bool phoneCalls;  // the phone calls SIPp; else SIPp calls the listening phone
    const char* flags;
};

void PrintTo(const MultipartAnswer& p, std::ostream* os) {
    *os << p.name;
}

class AgentAudioMultipart : public ::testing::TestWithParam<MultipartAnswer> {};

TEST_P(AgentAudioMultipart, AnswerIsTakenWithAudioBothWays) {
    using namespace qp::stack::test;
    const MultipartAnswer& p = GetParam();
    const uint16_t echoPort = freePort();
    uint16_t deadPort = freePort();
    while (deadPort >= echoPort && deadPort <= echoPort + 3) {  // SIPp echoes video two ports up
        deadPort = freePort();
    }
    SippOptions o =
        sippScenario(std::string("call/") + p.scenario,
                     {{"rtp_port", std::to_string(echoPort)}, {"dead_port", std::to_string(deadPort)}});
    o.extra = {"-mi", "127.0.0.1", "-mp", std::to_string(echoPort), "-rtp_echo"};
    SippPeer sipp;
    const std::string phone = std::string(QP_CALL_AGENT) + " --tone 1000 --expect 1000 --hangup " + p.flags;
    FILE* agent = nullptr;
    char line[256] = {};
    if (p.phoneCalls) {
        ASSERT_TRUE(sipp.start(o) && sipp.waitListening()) << sipp.errors();
        agent = popen(
            (phone + " --call sip:gateway@127.0.0.1:" + std::to_string(sipp.port()) + " 2>&1").c_str(), "r");
        ASSERT_NE(agent, nullptr);
    } else {
        agent = popen((phone + " --listen 2>&1").c_str(), "r");
        ASSERT_NE(agent, nullptr);
        unsigned port = 0;
        while (port == 0 && fgets(line, sizeof line, agent)) {
            sscanf(line, "PORT %u", &port);
        }
        ASSERT_NE(port, 0u);
        o.remote = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(sipp.start(o)) << sipp.errors();
    }
    std::string out;
    while (fgets(line, sizeof line, agent)) {
        out += line;
    }
    const int rc = pclose(agent);
    EXPECT_EQ(sipp.wait(qp::test::bound(std::chrono::seconds(30))), 0) << sipp.messages() << sipp.errors();
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("HEARD 1000"), std::string::npos) << out;
    unsigned sent = 0, received = 0;
    const size_t at = out.find("PACKETS ");
    ASSERT_NE(at, std::string::npos) << out;
    sscanf(out.c_str() + at, "PACKETS %u %u", &sent, &received);
    EXPECT_GT(sent, 0u) << out;
    EXPECT_GT(received, 0u) << out;
    printf("%s: %u RTP packets sent, %u received\n", p.name, sent, received);
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, AgentAudioMultipart,
    ::testing::Values(MultipartAnswer{"Answer200", "uas_multipart_answer.xml", true, ""},
                      MultipartAnswer{"EarlyMedia183", "uas_multipart_early.xml", true, ""},
                      MultipartAnswer{"AnswerInAck", "uac_offerless_multipart_ack.xml", false, ""},
                      MultipartAnswer{"ReinviteAnswer", "uas_multipart_reinvite.xml", true, "--reinvite"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
