// Call set-up and tear-down (INVITE, 200, ACK, BYE, 200) through the stack's call layer against a SIPp UAS on
// loopback, a few calls at a time, beside SIPp's own UAC against the same UAS in the same run. A call is done
// when the 200 to its BYE arrives (as SIPp counts), and only then does the next one start.
//   calls_per_second       complete calls per second through the stack (target: >= 200)
//   sipp_calls_per_second  the same for SIPp's UAC
//   ratio                  ours / SIPp's (target: >= 0.5)
//   failed                 calls that did not complete (target: 0)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCalls.h"
#include "bench/BenchSipp.h"
#include "stack/LibreIncludes.h"
#include "stack/LibreStack.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/call/CallManager.h"
#include "stack/media/CodecManager.h"

using namespace qp::stack;
using namespace qp::stack::call;

namespace {

const int kCalls = benchcalls::callCount();
// The stack's log level (default 0, nothing written); lines are formatted, then dropped.
const int kLogLevel = benchcalls::logLevel(0);
const bool kWithSipp = benchcalls::withSipp();
constexpr int kParallel = 4;

uint16_t freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

class Pipeline : public CallCallbacks {
public:
    void onCallState(CallId id, const CallEvent&) override {
        auto inf = calls->info(id);
        if (!inf) {
            return;
        }
        if (inf->state == InviteState::Confirmed) {
            calls->hangup(id);
            confirmed.push_back(id);
        } else if (inf->state == InviteState::Disconnected) {
            auto it = std::find(confirmed.begin(), confirmed.end(), id);
            if (it == confirmed.end()) {
                ++failed;
                finishOne();
            } else {
                confirmed.erase(it);
                byeSent.push_back(inf->callId);  // done at the BYE's 200
            }
        }
    }
    // The stack's received messages (worker): a 200 to one of our BYEs ends its call.
    void onReceived(const std::string& msg) {
        if (msg.rfind("SIP/2.0 200", 0) != 0 || msg.find(" BYE\r\n") == std::string::npos) {
            return;
        }
        for (auto it = byeSent.begin(); it != byeSent.end(); ++it) {
            if (msg.find("Call-ID: " + *it + "\r\n") != std::string::npos) {
                byeSent.erase(it);
                finishOne();
                return;
            }
        }
    }
    void finishOne() {
        ++done;
        if (started < kCalls) {
            startOne();
        }
        cv.notify_all();
    }
    void startOne() {
        ++started;
        CallId id = kInvalidId;
        if (calls->makeCall(0, uri, CallSetting{}, nullptr, MsgData{}, &id) != 0) {
            ++failed;
            ++done;
        }
    }
    CallManager* calls = nullptr;
    std::string uri;
    std::vector<CallId> confirmed;
    std::vector<std::string> byeSent;  // Call-IDs
    std::atomic<int> started{0}, done{0}, failed{0};
    std::mutex m;
    std::condition_variable cv;
};

using Trace = benchcalls::ReceivedBy<Pipeline>;

void BM_CallSetupTeardown(benchmark::State& state) {
    StackLog::setLevel(kLogLevel);
    StackLog::setSink([](int, std::string_view, std::string_view) {});
    media::CodecManager codecs;
    media::registerAudioCodecs(codecs);
    const uint16_t uasPort = freeUdpPort();
    // An absolute path: SIPp runs in /tmp.
    const std::string dir = QP_SIPP_DIR;
    pid_t uas = benchsipp::spawnUas(dir + "/call/bench_uas.xml", uasPort, 3 * kCalls);
    benchsipp::waitUdpPortTaken(uasPort);
    const std::string target = "127.0.0.1:" + std::to_string(uasPort);

    for (auto _ : state) {
        LibreStack stack;
        StackConfig cfg;
        cfg.nameServers = {"127.0.0.1"};
        cfg.logLevel = kLogLevel;
        stack.start(cfg);
        Pipeline p;
        double ours = 0, theirs = 0;
        {
            CallManager calls(stack);
            p.calls = &calls;
            p.uri = "sip:bench@" + target;
            calls.setCallbacks(&p);
            calls.setCodecManager(&codecs);
            calls.setAccountLookup([](AccountId) {
                CallAccount a;
                a.fromUri = "sip:bench@127.0.0.1";
                a.contact = "bench";
                a.mediaIp = "127.0.0.1";
                return std::optional<CallAccount>(a);
            });
            TransportSpec spec;
            spec.bindHost = "127.0.0.1";
            Trace::target = &p;
            Worker::instance().postAndWait([&] {
                stack.addTransport(spec);
                sip_set_trace_handler(stack.sipHandle(), Trace::received);
            });

            auto t0 = std::chrono::steady_clock::now();
            Worker::instance().postAndWait([&] {
                for (int i = 0; i < kParallel; ++i) {
                    p.startOne();
                }
            });
            {
                std::unique_lock<std::mutex> lock(p.m);
                p.cv.wait_for(lock, std::chrono::seconds(60), [&] { return p.done >= kCalls; });
            }
            ours = kCalls / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            Worker::instance().postAndWait([&] { sip_set_trace_handler(stack.sipHandle(), nullptr); });
            Trace::target = nullptr;
        }
        stack.stop();

        // SIPp's own UAC, the same calls against the same UAS.
        int status = 0;
        if (kWithSipp) {
            auto t1 = std::chrono::steady_clock::now();
            pid_t uac =
                benchsipp::spawnUac(dir + "/call/bench_uac.xml", target, kCalls, kParallel, freeUdpPort());
            ::waitpid(uac, &status, 0);
            theirs = kCalls / std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        }

        state.counters["calls_per_second"] = ours;
        state.counters["sipp_calls_per_second"] = theirs;
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
        state.counters["failed"] = p.failed.load() + (kCalls - p.done.load());
        state.counters["sipp_failed"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    ::kill(uas, SIGKILL);
    ::waitpid(uas, nullptr, 0);
}
BENCHMARK(BM_CallSetupTeardown)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
