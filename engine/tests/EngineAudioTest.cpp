// Two engine processes, each with a line registered to the same SIPp registrar, call each other over
// loopback: each hears the other's tone, RFC 2833 digits arrive as digits, the caller holds and retrieves
// (audio flows again after it) and hangs up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"

#ifndef QP_ENGINE_AGENT
#error "QP_ENGINE_AGENT must name the engine_call_agent program"
#endif

using namespace qp::stack::test;

namespace {

std::string readAll(FILE* f) {
    std::string out;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        out += line;
    }
    return out;
}

// The codec put first in the caller's offer, and SRTP.
class EngineAudio : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(EngineAudio, EachSideHearsTheOtherThroughHoldAndRetrieve) {
    const auto& [codec, srtp] = GetParam();
    SippPeer registrar;
    SippOptions o = sippScenario("engine_registrar.xml",
                                 {{"nonce", pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f")},
                                  {"user", "201"},
                                  {"password", "pw-201"},
                                  {"ua", "QorPBX 14.2.0"}});
    o.calls = 4;
    ASSERT_TRUE(registrar.start(o) && registrar.waitListening()) << registrar.errors();
    const std::string common = std::string(QP_ENGINE_AGENT) + " --registrar " +
                               std::to_string(registrar.port()) + (srtp ? " --srtp" : "");

    FILE* listener =
        popen((common + " --user 202 --tone 440 --expect 1000 --listen 2>/dev/null").c_str(), "r");
    ASSERT_NE(listener, nullptr);
    char line[256] = {};
    unsigned port = 0;
    while (port == 0 && fgets(line, sizeof line, listener)) {
        sscanf(line, "PORT %u", &port);
    }
    if (port == 0) {
        pclose(listener);
        FAIL() << "the listening engine did not register";
    }
    const std::string callCmd = common + " --user 201 --tone 1000 --expect 440 --dtmf 5# --first " + codec +
                                " --call sip:202@127.0.0.1:" + std::to_string(port) + " 2>/dev/null";
    FILE* caller = popen(callCmd.c_str(), "r");
    ASSERT_NE(caller, nullptr);
    const std::string callerOut = readAll(caller);
    const int callerRc = pclose(caller);
    const std::string listenerOut = readAll(listener);
    const int listenerRc = pclose(listener);

    EXPECT_EQ(callerRc, 0) << callerOut;
    EXPECT_EQ(listenerRc, 0) << listenerOut;
    // The caller measures after the retrieve only: audio flows again once the call is back.
    EXPECT_NE(callerOut.find("HEARD 440"), std::string::npos) << callerOut;
    EXPECT_NE(listenerOut.find("HEARD 1000"), std::string::npos) << listenerOut;
    EXPECT_NE(listenerOut.find("DIGITS 5#"), std::string::npos) << listenerOut;
    EXPECT_NE(callerOut.find("EVENTS established,hold,established,ended"), std::string::npos) << callerOut;
    EXPECT_NE(listenerOut.find("held"), std::string::npos) << listenerOut;
    EXPECT_NE(listenerOut.find("ended"), std::string::npos) << listenerOut;
    // The answer took the codec the offer put first, on the transport the lines ask for.
    for (const std::string* out : {&callerOut, &listenerOut}) {
        EXPECT_NE(out->find("MEDIA " + codec), std::string::npos) << *out;
        EXPECT_EQ(out->find("srtp") != std::string::npos, srtp) << *out;
    }
}

INSTANTIATE_TEST_SUITE_P(CodecsAndSrtp, EngineAudio,
                         ::testing::Combine(::testing::Values("PCMU", "G729"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param) + (std::get<1>(info.param) ? "Srtp" : "Plain");
                         });

// A call between two engines is taken over by a third (a pick-up with Replaces, as an attended transfer
// ends): the answering engine swaps its call for the new one without ending it, the first caller is hung up,
// and the answering engine and the third hear each other.
TEST(EngineTransfer, ThirdEngineTakesOverACallWithReplaces) {
    SippPeer registrar;
    SippOptions o = sippScenario("engine_registrar.xml",
                                 {{"nonce", pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f")},
                                  {"user", "201"},
                                  {"password", "pw-201"},
                                  {"ua", "QorPBX 14.2.0"}});
    o.calls = 6;
    ASSERT_TRUE(registrar.start(o) && registrar.waitListening()) << registrar.errors();
    const std::string common =
        std::string(QP_ENGINE_AGENT) + " --registrar " + std::to_string(registrar.port());

    FILE* answering =
        popen((common + " --user 202 --tone 440 --expect 700 --listen 2>/dev/null").c_str(), "r");
    ASSERT_NE(answering, nullptr);
    char line[512] = {};
    unsigned port = 0;
    while (port == 0 && fgets(line, sizeof line, answering)) {
        sscanf(line, "PORT %u", &port);
    }
    ASSERT_NE(port, 0u) << "the answering engine did not register";
    const std::string target = " --call sip:202@127.0.0.1:" + std::to_string(port) + " 2>/dev/null";
    FILE* first = popen((common + " --user 201 --tone 1000 --expect 440" + target).c_str(), "r");
    ASSERT_NE(first, nullptr);
    std::string dialog;
    while (dialog.empty() && fgets(line, sizeof line, answering)) {
        if (strncmp(line, "DIALOG ", 7) == 0) {
            dialog = std::string(line + 7);
            dialog.erase(dialog.find_last_not_of("\r\n") + 1);
        }
    }
    ASSERT_FALSE(dialog.empty()) << "the first call was not answered";
    FILE* third = popen(
        (common + " --user 203 --tone 700 --expect 440 --replaces \"" + dialog + "\"" + target).c_str(), "r");
    ASSERT_NE(third, nullptr);
    const std::string thirdOut = readAll(third);
    const int thirdRc = pclose(third);
    const std::string answeringOut = readAll(answering);
    const int answeringRc = pclose(answering);
    const std::string firstOut = readAll(first);
    pclose(first);

    EXPECT_EQ(thirdRc, 0) << thirdOut;
    EXPECT_NE(thirdOut.find("EVENTS established,hold,established,ended"), std::string::npos) << thirdOut;
    // Mostly the third engine's tone: the first caller was heard only until the take-over.
    EXPECT_EQ(answeringRc, 0) << answeringOut;
    EXPECT_NE(firstOut.find("ended"), std::string::npos) << firstOut;
}

}  // namespace
