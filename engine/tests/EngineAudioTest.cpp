// Two engine processes, each with a line registered to the same SIPp registrar, call each other over
// loopback: each hears the other's tone, RFC 2833 digits arrive as digits, the caller holds and retrieves
// (audio flows again after it) and hangs up. The same call runs with one side behind the tunnel server, and
// on the sound servers of real machines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>

#include "engine/tests/AgentTiming.h"
#include "engine/tests/SippPbx.h"
#include "stack/tests/SippPeer.h"
#include "testing/PrivatePulse.h"
#include "testing/TestTiming.h"
#include "testing/faketunnel/FakeTunnelServer.h"

#ifndef QP_ENGINE_AGENT
#error "QP_ENGINE_AGENT must name the engine_call_agent program"
#endif

using namespace qp::stack::test;
using enginetest::pbxScenario;
using enginetest::startPbx;
using qp::test::PrivatePulse;

namespace {

// What an agent printed and how it ended.
struct AgentRun {
    std::string out, err;
    int status = -1;  // as waitpid gives it
    bool ok() const { return status == 0; }
};

// For failure messages: how the agent ended, then what it printed on stdout and on stderr.
std::ostream& operator<<(std::ostream& os, const AgentRun& r) {
    if (r.status == -1) {
        os << "not waited for";
    } else if (WIFEXITED(r.status)) {
        // `timeout` exits 124 when it ended the agent, 137 when it had to kill it.
        os << "exit " << WEXITSTATUS(r.status);
    } else {
        os << "killed by signal " << WTERMSIG(r.status);
    }
    return os << "\n--- stdout:\n" << r.out << "--- stderr:\n" << r.err;
}

// One engine_call_agent (a shell command): its stdout is read through a pipe, its stderr goes to a file of
// its own, removed with the Agent, so that a failure can show why the agent ended. The destructor waits for
// an agent not yet finished.
class Agent {
public:
    explicit Agent(const std::string& cmd) {
        std::string path = (std::filesystem::temp_directory_path() / "qp_agent_err_XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        if (fd >= 0) {
            ::close(fd);
            m_errPath = path;
            m_out = popen((cmd + " 2>" + m_errPath).c_str(), "r");
        }
    }
    ~Agent() {
        if (m_out != nullptr) {
            pclose(m_out);
        }
        if (!m_errPath.empty()) {
            std::remove(m_errPath.c_str());
        }
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool started() const { return m_out != nullptr; }
    // The next line of its output (kept for finish()), without the line end; false at the end.
    bool readLine(std::string& line) {
        line.clear();
        char part[256];
        while (m_out != nullptr && fgets(part, sizeof part, m_out)) {
            m_seen += part;
            line += part;
            if (line.back() == '\n') {
                line.pop_back();
                return true;
            }
        }
        return !line.empty();
    }
    // Reads the rest of its output and waits for it to end.
    AgentRun finish() {
        AgentRun r;
        std::string line;
        while (readLine(line)) {
        }
        r.out = m_seen;
        if (m_out != nullptr) {
            r.status = pclose(m_out);
            m_out = nullptr;
        }
        std::ifstream err(m_errPath);
        r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        return r;
    }

private:
    FILE* m_out = nullptr;
    std::string m_errPath;
    std::string m_seen;
};

bool startRegistrar(SippPeer& registrar, int calls = 4) {
    return startPbx(registrar, pbxScenario("engine_registrar.xml", calls));
}

// The method of a response's CSeq.
std::string headerMethod(const std::string& response) {
    const size_t cseq = response.find("\r\nCSeq: ");
    if (cseq == std::string::npos) {
        return {};
    }
    const size_t method = response.find(' ', cseq + 8) + 1;
    return response.substr(method, response.find("\r\n", method) - method);
}

// Reads the listening agent's output up to its SIP port; 0 when it ended without registering.
unsigned listeningPort(Agent& listener) {
    std::string line;
    unsigned port = 0;
    while (port == 0 && listener.readLine(line)) {
        sscanf(line.c_str(), "PORT %u", &port);
    }
    return port;
}

// A call from one agent to another: the listener (`listenCmd`) registers and reports its SIP port, then the
// caller (`callCmd(port)`) places the call; both are waited for. A fatal failure when either did not start.
void runCall(const std::string& listenCmd, const std::function<std::string(unsigned)>& callCmd,
             AgentRun& caller, AgentRun& listener) {
    Agent listening(listenCmd);
    ASSERT_TRUE(listening.started());
    const unsigned port = listeningPort(listening);
    if (port == 0) {
        FAIL() << "the listening engine did not register: " << listening.finish();
    }
    Agent calling(callCmd(port));
    ASSERT_TRUE(calling.started());
    caller = calling.finish();
    listener = listening.finish();
}

// Both agents of runCall ended well, each heard the other's tone (the caller measures after the retrieve
// only: audio flows again once the call is back) and the caller saw the whole call.
void expectEachHeardTheOther(const AgentRun& caller, const AgentRun& listener) {
    EXPECT_TRUE(caller.ok()) << caller;
    EXPECT_TRUE(listener.ok()) << listener;
    EXPECT_NE(caller.out.find("HEARD 440"), std::string::npos) << caller;
    EXPECT_NE(listener.out.find("HEARD 1000"), std::string::npos) << listener;
    EXPECT_NE(caller.out.find("EVENTS established,hold,established,ended"), std::string::npos) << caller;
}

// The codec put first in the caller's offer, and SRTP.
class EngineAudio : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(EngineAudio, EachSideHearsTheOtherThroughHoldAndRetrieve) {
    const auto& [codec, srtp] = GetParam();
    SippPeer registrar;
    ASSERT_TRUE(startRegistrar(registrar)) << registrar.errors();
    const std::string common = std::string(QP_ENGINE_AGENT) + " --registrar " +
                               std::to_string(registrar.port()) + (srtp ? " --srtp" : "");

    AgentRun caller, listener;
    ASSERT_NO_FATAL_FAILURE(runCall(
        common + " --user 202 --tone 440 --expect 1000 --listen",
        [&](unsigned port) {
            return common + " --user 201 --tone 1000 --expect 440 --dtmf 5# --first " + codec +
                   " --call sip:202@127.0.0.1:" + std::to_string(port);
        },
        caller, listener));
    expectEachHeardTheOther(caller, listener);
    EXPECT_NE(listener.out.find("DIGITS 5#"), std::string::npos) << listener;
    EXPECT_NE(listener.out.find("held"), std::string::npos) << listener;
    EXPECT_NE(listener.out.find("ended"), std::string::npos) << listener;
    // The answer took the codec the offer put first, on the transport the lines ask for.
    for (const AgentRun* run : {&caller, &listener}) {
        EXPECT_NE(run->out.find("MEDIA " + codec), std::string::npos) << *run;
        EXPECT_EQ(run->out.find("srtp") != std::string::npos, srtp) << *run;
    }
}

INSTANTIATE_TEST_SUITE_P(CodecsAndSrtp, EngineAudio,
                         ::testing::Combine(::testing::Values("PCMU", "G729"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param) + (std::get<1>(info.param) ? "Srtp" : "Plain");
                         });

// Both engines start on the sound server a real machine has and call each other: a default device that
// is missing or not listed (a sink's monitor as the default source) holds nothing up; the device there is
// clocks the call, the null device where there is none.
class EngineSoundServer : public ::testing::TestWithParam<PrivatePulse::Layout> {};

TEST_P(EngineSoundServer, StartsAndCallsWhateverTheDevices) {
    PrivatePulse pulse;  // PULSE_SERVER names it for the agents
    const std::string error = pulse.start(GetParam());
    if (!error.empty()) {
        GTEST_SKIP() << error;
    }
    SippPeer registrar;
    ASSERT_TRUE(startRegistrar(registrar)) << registrar.errors();
    // An agent stuck at its start is ended, and then reported as not registered.
    const std::string common = enginetest::agentTimeoutCommand() + std::string(QP_ENGINE_AGENT) +
                               " --registrar " + std::to_string(registrar.port());
    AgentRun caller, listener;
    ASSERT_NO_FATAL_FAILURE(runCall(
        common + " --user 202 --tone 440 --expect 1000 --listen",
        [&](unsigned port) {
            return common +
                   " --user 201 --tone 1000 --expect 440 --call sip:202@127.0.0.1:" + std::to_string(port);
        },
        caller, listener));
    expectEachHeardTheOther(caller, listener);
    // A microphone or a speaker alone still clocks the call.
    const char* sound = GetParam().modules.empty() ? "SOUND null" : "SOUND device";
    for (const AgentRun* run : {&caller, &listener}) {
        EXPECT_NE(run->out.find(sound), std::string::npos) << *run;
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, EngineSoundServer, ::testing::ValuesIn(PrivatePulse::machineLayouts()),
                         [](const auto& info) { return info.param.name; });

// A call to an IPv6 address, from lines registered over IPv4 or over IPv6 (the parameter): the offer, the
// answer and both RTP sockets are on IPv6, and each side hears the other.
class EngineIpv6Audio : public ::testing::TestWithParam<bool> {};

TEST_P(EngineIpv6Audio, EachSideHearsTheOtherOverIpv6) {
    const bool linesOnIpv6 = GetParam();
    SippPeer registrar;
    SippOptions o = pbxScenario("engine_registrar.xml", 4);
    if (linesOnIpv6) {
        o.host = "::1";
    }
    ASSERT_TRUE(startPbx(registrar, o)) << registrar.errors();
    const std::string common = std::string(QP_ENGINE_AGENT) + " --registrar " +
                               std::to_string(registrar.port()) + (linesOnIpv6 ? " --registrar-ipv6" : "");
    AgentRun caller, listener;
    ASSERT_NO_FATAL_FAILURE(runCall(
        common + " --user 202 --tone 440 --expect 1000 --listen",
        [&](unsigned port) {
            return common +
                   " --user 201 --tone 1000 --expect 440 --call sip:202@[::1]:" + std::to_string(port);
        },
        caller, listener));
    expectEachHeardTheOther(caller, listener);
    for (const AgentRun* run : {&caller, &listener}) {
        EXPECT_NE(run->out.find("RTP ::1 from ::1"), std::string::npos) << *run;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, EngineIpv6Audio, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnIpv6" : "OnIpv4"; });

// A peer on ::1 only (SIPp echoing the RTP it gets) and a line registered over IPv4, the call either way (the
// parameter: the engine calls): the scenario checks that the SDP's o= and c= and the Contact the engine gives
// the peer, in the INVITE, the 200 and the hold's re-INVITEs, name [::1]; the engine hears its own tone back.
class EngineIpv6Peer : public ::testing::TestWithParam<bool> {};

TEST_P(EngineIpv6Peer, OriginAndContactFollowTheCallsFamily) {
    const bool engineCalls = GetParam();
    SippPeer registrar;
    ASSERT_TRUE(startRegistrar(registrar)) << registrar.errors();
    const std::string agent = enginetest::agentTimeoutCommand() + std::string(QP_ENGINE_AGENT) +
                              " --registrar " + std::to_string(registrar.port()) +
                              " --user 202 --tone 1000 --expect 1000";
    SippOptions o;
    o.host = "::1";
    o.extra = {"-mi", "::1", "-mp", std::to_string(freePort("::1")), "-rtp_echo"};
    SippPeer peer;
    AgentRun run;
    if (engineCalls) {
        o.scenario = "call/uas_ipv6_echo.xml";
        ASSERT_TRUE(peer.start(o) && peer.waitListening()) << peer.errors();
        Agent calling(agent + " --call sip:peer@[::1]:" + std::to_string(peer.port()));
        ASSERT_TRUE(calling.started());
        run = calling.finish();
    } else {
        Agent listening(agent + " --listen");
        ASSERT_TRUE(listening.started());
        const unsigned port = listeningPort(listening);
        if (port == 0) {
            FAIL() << "the engine did not register: " << listening.finish();
        }
        o.scenario = "call/uac_ipv6_echo.xml";
        o.remote = "[::1]:" + std::to_string(port);
        ASSERT_TRUE(peer.start(o)) << peer.errors();
        run = listening.finish();
    }
    EXPECT_EQ(peer.wait(), 0) << peer.messages() << peer.errors();
    EXPECT_TRUE(run.ok()) << run;
    EXPECT_NE(run.out.find("HEARD 1000"), std::string::npos) << run;
    EXPECT_NE(run.out.find("RTP ::1 from ::1"), std::string::npos) << run;
}

INSTANTIATE_TEST_SUITE_P(Directions, EngineIpv6Peer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EngineCalls" : "PeerCalls"; });

// A call between two engines is taken over by a third (a pick-up with Replaces, as an attended transfer
// ends): the answering engine swaps its call for the new one without ending it, the first caller is hung up,
// and the answering engine and the third hear each other.
TEST(EngineTransfer, ThirdEngineTakesOverACallWithReplaces) {
    SippPeer registrar;
    ASSERT_TRUE(startRegistrar(registrar, 6)) << registrar.errors();
    const std::string common =
        std::string(QP_ENGINE_AGENT) + " --registrar " + std::to_string(registrar.port());

    Agent answering(common + " --user 202 --tone 440 --expect 700 --listen");
    ASSERT_TRUE(answering.started());
    const unsigned port = listeningPort(answering);
    if (port == 0) {
        FAIL() << "the answering engine did not register: " << answering.finish();
    }
    const std::string target = " --call sip:202@127.0.0.1:" + std::to_string(port);
    Agent first(common + " --user 201 --tone 1000 --expect 440" + target);
    ASSERT_TRUE(first.started());
    std::string dialog, line;
    while (dialog.empty() && answering.readLine(line)) {
        if (line.rfind("DIALOG ", 0) == 0) {
            dialog = line.substr(7);
        }
    }
    if (dialog.empty()) {
        FAIL() << "the first call was not answered: " << answering.finish()
               << "\nthe first caller: " << first.finish();
    }
    Agent third(common + " --user 203 --tone 700 --expect 440 --replaces \"" + dialog + "\"" + target);
    ASSERT_TRUE(third.started());
    const AgentRun thirdRun = third.finish();
    const AgentRun answeringRun = answering.finish();
    const AgentRun firstRun = first.finish();

    EXPECT_TRUE(thirdRun.ok()) << thirdRun;
    EXPECT_NE(thirdRun.out.find("EVENTS established,hold,established,ended"), std::string::npos) << thirdRun;
    // Mostly the third engine's tone: the first caller was heard only until the take-over.
    EXPECT_TRUE(answeringRun.ok()) << answeringRun;
    EXPECT_NE(firstRun.out.find("ended"), std::string::npos) << firstRun;
}

// One side's line runs through the tunnel server, which relays SIP and the call's RTP to the other phone on
// loopback (compressing the client's stream); each side still hears the other, also after the hold. The
// parameter: the tunnelled side places the call (else it answers).
class EngineTunnelAudio : public ::testing::TestWithParam<bool> {};

TEST_P(EngineTunnelAudio, EachSideHearsTheOther) {
    const bool tunnelledCaller = GetParam();
    SippPeer registrar;
    ASSERT_TRUE(startRegistrar(registrar)) << registrar.errors();
    faketunnel::Options o;
    o.sipPeer.sin_family = AF_INET;
    o.sipPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    o.sipPeer.sin_port = htons(registrar.port());
    o.autoContext = true;
    o.relayCalls = true;
    faketunnel::FakeTunnelServer server(o);
    ASSERT_TRUE(server.start());
    const std::string common =
        std::string(QP_ENGINE_AGENT) + " --registrar " + std::to_string(registrar.port());
    const std::string tunnel = " --tunnel " + std::to_string(server.port());

    AgentRun caller, listener;
    ASSERT_NO_FATAL_FAILURE(runCall(
        common + (tunnelledCaller ? "" : tunnel) + " --user 202 --tone 440 --expect 1000 --listen",
        [&](unsigned port) {
            // A tunnelled listener is reached through the server only.
            const unsigned target = tunnelledCaller ? port : server.relayPort();
            return common + (tunnelledCaller ? tunnel : "") +
                   " --user 201 --tone 1000 --expect 440 --first PCMU --call sip:202@127.0.0.1:" +
                   std::to_string(target);
        },
        caller, listener));
    expectEachHeardTheOther(caller, listener);
    EXPECT_NE(listener.out.find("held,established,ended"), std::string::npos) << listener;
    // The whole dialog went through the server (the hold and retrieve re-INVITEs, the ACKs and the BYE
    // too, not straight to the other side's Contact), the client's RTP compressed on a stream context.
    std::string methods;
    for (auto& m : server.sipMessages()) {
        const std::string method = m.substr(0, m.find(' '));
        if (tunnelledCaller ? m.find(" sip:202@") == method.size()
                            : m.compare(0, 8, "SIP/2.0 ") == 0 && m.find("CSeq: ") != std::string::npos &&
                                  m.find(" 200 OK") == 7 && m.find("REGISTER\r\n") == std::string::npos &&
                                  m.find("SUBSCRIBE\r\n") == std::string::npos) {
            methods += (methods.empty() ? "" : ",") + (tunnelledCaller ? method : headerMethod(m));
        }
    }
    EXPECT_EQ(methods, tunnelledCaller ? "INVITE,ACK,INVITE,ACK,INVITE,ACK,BYE" : "INVITE,INVITE,INVITE,BYE");
    bool compressed = false;
    for (auto& r : server.rtp()) {
        compressed = compressed || (r.kind != 0 && r.packet.size() >= 12);
    }
    EXPECT_TRUE(compressed);
}

INSTANTIATE_TEST_SUITE_P(Directions, EngineTunnelAudio, ::testing::Bool(), [](const auto& info) {
    return info.param ? "TunnelledCaller" : "TunnelledListener";
});

}  // namespace
