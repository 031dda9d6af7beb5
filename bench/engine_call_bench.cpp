// Call set-up and tear-down (INVITE, 200, ACK, BYE, 200) through the engine: ILineSet::makeCall, the call's
// `established` answered by drop, the next call started on `ended`, a few calls at a time, against a SIPp UAS
// on loopback; beside SIPp's own UAC against the same UAS in the same run. A call counts as done when the
// 200 to its BYE arrives (as call_bench and SIPp count), and only then does the next one start.
//   calls_per_second       complete calls per second through the engine
//   sipp_calls_per_second  the same for SIPp's UAC
//   ratio                  ours / SIPp's; compare with call_bench's ratio (target: the engine costs at
//                          most 1.25x the stack's per call)
//   failed                 calls that did not complete (target: 0)
// BM_EngineCallMemory places rounds of calls through one engine and reads the heap in use (malloc's own
// count, which allocator fragmentation does not move) once each round's SIP transactions are over:
//   heap_bytes_per_call    growth per call from the first round's end to the last's (target: about 0)
//   rss_bytes_per_call     the same for the resident size after malloc_trim (allocator included)
// Wall-clock rates follow the machine's load; the cost per call in instructions, engine against stack, does
// not: bench/engine_call_bench_callgrind.sh measures it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/BenchCalls.h"
#include "bench/BenchSipp.h"
#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/IEngineLogger.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/PbxIdentity.h"
#include "engine/SipEngine.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/SippPbx.h"
#include "stack/LibreIncludes.h"
#include "stack/LibreStack.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/tests/SippPeer.h"

using MTObjects::THolder;
using namespace std::chrono;
using qp::stack::test::SippOptions;
using qp::stack::test::SippPeer;
using qp::stack::test::sippScenario;

namespace {

const int kCalls = benchcalls::callCount();
// The stack log's level once the engine has started (default: the engine's own, 4).
const int kLogLevel = benchcalls::logLevel(-1);
const bool kWithSipp = benchcalls::withSipp();
constexpr int kParallel = 4;
const std::string kNonce = pbx::MakePbxNonce("0001", "0123456789abcdef0123456789abcdef");

class Registered : public enginetest::QuietLineSetListener {
public:
    void registered(THolder<VCE::ILineSet>, std::string) override {
        {
            std::lock_guard<std::mutex> l(m);
            done = true;
        }
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, seconds(10), [&] { return done; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

// Drops each call once established and starts the next when one ends (all on the worker).
class Pipeline : public enginetest::QuietCallListener {
public:
    void established(THolder<ICall> call) override { call->drop(0); }
    // Done at the BYE's 200 (onReceived).
    void RequestFailed(THolder<ICall>, ICall::RequestType type, int32_t, const char*) override {
        if (type == ICall::RequestCall || type == ICall::RequestDrop) {
            finish(true);
        }
    }
    void startOne() {
        if (started.fetch_add(1) >= total) {
            return;
        }
        if (!set->makeCall(uri.c_str(), THolder<ICallListener>(this), nullptr, false).isUsable()) {
            finish(true);
        }
    }
    void finish(bool fail) {
        failed += fail ? 1 : 0;
        if (++done >= total) {
            std::lock_guard<std::mutex> l(m);
            cv.notify_all();
        } else {
            startOne();
        }
    }
    // The stack's received messages (worker): each 200 to a BYE ends one call.
    void onReceived(const std::string& msg) {
        if (msg.rfind("SIP/2.0 200", 0) == 0 && msg.find(" BYE\r\n") != std::string::npos) {
            finish(false);
        }
    }
    THolder<VCE::ILineSet> set;
    std::string uri;
    std::atomic<int> total{kCalls};  // calls to place, counted from the first
    std::atomic<int> started{0}, done{0}, failed{0};
    std::mutex m;
    std::condition_variable cv;
};

using Trace = benchcalls::ReceivedBy<Pipeline>;

void setTrace(sip_trace_h* handler) {
    qp::stack::Worker::instance().postAndWait([&] {
        if (auto* sip = dynamic_cast<qp::stack::LibreStack*>(EngineStack::sip())) {
            sip_set_trace_handler(sip->sipHandle(), handler);
        }
    });
}

// The registrar the line registers with and the SIPp UAS the calls go to, killed with the struct.
struct Peers {
    SippPeer registrar;
    uint16_t uasPort = 0;
    pid_t uas = -1;

    // The UAS ends after three times `calls` calls; false, with the benchmark skipped, when the registrar
    // does not start.
    bool start(benchmark::State& state, int calls) {
        const SippOptions r = enginetest::pbxScenario("engine_registrar.xml", 100, "QorPBX 14.2", kNonce);
        if (!registrar.start(r) || !registrar.waitListening()) {
            state.SkipWithError("SIPp could not be started");
            return false;
        }
        uasPort = qp::stack::test::freePort();
        uas = benchsipp::spawnUas(std::string(QP_SIPP_DIR) + "/call/bench_uas.xml", uasPort, 3 * calls);
        benchsipp::waitUdpPortTaken(uasPort);
        return true;
    }
    ~Peers() {
        if (uas > 0) {
            ::kill(uas, SIGKILL);
            ::waitpid(uas, nullptr, 0);
        }
    }
};

// Starts the engine, runs `afterStart` on it (before any line exists), and registers one line with the
// registrar on `registrarPort` into p.set. On failure the benchmark is skipped with the reason, and the
// engine shut down if it had started.
template <class AfterStart>
bool startRegistered(benchmark::State& state, enginetest::FactoryScope& factory, Pipeline& p,
                     uint16_t registrarPort, AfterStart afterStart) {
    if (!enginetest::startEngineForPbx(factory)) {
        state.SkipWithError("engine did not start");
        return false;
    }
    afterStart();
    THolder<Registered> reg(new Registered);
    p.set = CF()->createLineSet(reg, {});
    VCE::LineSetCfg cfg;
    cfg.lines = {enginetest::pbxLine(registrarPort)};
    cfg.maxAttempts = 0;
    p.set->setConfiguration(cfg);
    p.set->Register();
    if (!reg->wait()) {
        state.SkipWithError("line not registered");
        SIPShutdown();
        return false;
    }
    return true;
}

void BM_EngineCallSetupTeardown(benchmark::State& state) {
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    for (auto _ : state) {
        Peers peers;
        if (!peers.start(state, kCalls)) {
            return;
        }
        const std::string target = "127.0.0.1:" + std::to_string(peers.uasPort);
        double ours = 0;
        THolder<Pipeline> p(new Pipeline);
        {
            enginetest::FactoryScope factory;
            const bool up = startRegistered(state, factory, *p, peers.registrar.port(), [] {
                if (kLogLevel >= 0) {
                    qp::stack::StackLog::setLevel(kLogLevel);
                }
            });
            if (!up) {
                return;
            }
            p->uri = "sip:bench@" + target;
            Trace::target = p.get();
            setTrace(Trace::received);
            const auto t0 = steady_clock::now();
            for (int i = 0; i < kParallel; ++i) {
                p->startOne();
            }
            {
                std::unique_lock<std::mutex> l(p->m);
                p->cv.wait_for(l, seconds(60), [&] { return p->done >= kCalls; });
            }
            ours = p->done / duration<double>(steady_clock::now() - t0).count();
            setTrace(nullptr);
            Trace::target = nullptr;
            p->set->Unregister();
            p->set = {};
            SIPShutdown();
        }

        int status = 0;
        double theirs = 0;
        if (kWithSipp) {
            const auto t1 = steady_clock::now();
            pid_t uac = benchsipp::spawnUac(std::string(QP_SIPP_DIR) + "/call/bench_uac.xml", target, kCalls,
                                            kParallel);
            ::waitpid(uac, &status, 0);
            theirs = kCalls / duration<double>(steady_clock::now() - t1).count();
        }

        state.counters["calls_per_second"] = ours;
        state.counters["sipp_calls_per_second"] = theirs;
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
        state.counters["failed"] = p->failed.load() + (kCalls - p->done.load());
        state.counters["sipp_failed"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
}
BENCHMARK(BM_EngineCallSetupTeardown)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap in use (malloc's count) and resident size after giving free pages back.
size_t heapInUse() {
    return mallinfo2().uordblks;
}
size_t residentBytes() {
    malloc_trim(0);
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// QP_BENCH_CALLS calls per round, four rounds; after each, the engine idles until libre lets go of the
// round's last transactions (an ACK is kept 64 T1 for a resent 200), so what remains is what calls keep.
void BM_EngineCallMemory(benchmark::State& state) {
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    constexpr int kRounds = 4;
    constexpr auto kTransactionsOver = seconds(34);
    for (auto _ : state) {
        Peers peers;
        if (!peers.start(state, kRounds * kCalls)) {
            return;
        }
        THolder<Pipeline> p(new Pipeline);
        enginetest::FactoryScope factory;
        if (!startRegistered(state, factory, *p, peers.registrar.port(), [] {
                CF()->setLogger(THolder<IEngineLogger>(new enginetest::DiscardingLogger));
            })) {
            return;
        }
        p->uri = "sip:bench@127.0.0.1:" + std::to_string(peers.uasPort);
        Trace::target = p.get();
        setTrace(Trace::received);
        size_t heap[kRounds] = {}, rss[kRounds] = {};
        for (int round = 0; round < kRounds; ++round) {
            p->total = (round + 1) * kCalls;
            p->started = p->done.load();  // the last round's final ends asked for calls past its total
            for (int i = 0; i < kParallel; ++i) {
                p->startOne();
            }
            {
                std::unique_lock<std::mutex> l(p->m);
                p->cv.wait_for(l, seconds(120), [&] { return p->done >= p->total; });
            }
            std::this_thread::sleep_for(kTransactionsOver);
            heap[round] = heapInUse();
            rss[round] = residentBytes();
        }
        setTrace(nullptr);
        Trace::target = nullptr;
        p->set->Unregister();
        p->set = {};
        SIPShutdown();

        const double calls = double(kRounds - 1) * kCalls;
        state.counters["heap_bytes_per_call"] = (double(heap[kRounds - 1]) - double(heap[0])) / calls;
        state.counters["rss_bytes_per_call"] = (double(rss[kRounds - 1]) - double(rss[0])) / calls;
        for (int round = 0; round < kRounds; ++round) {
            state.counters["heap_kib_round" + std::to_string(round)] = double(heap[round]) / 1024;
        }
        state.counters["failed"] = p->failed.load() + (kRounds * kCalls - p->done.load());
    }
}
BENCHMARK(BM_EngineCallMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
