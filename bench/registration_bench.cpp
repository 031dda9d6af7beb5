// Registration through the engine (line sets over the SIP line, PBX identification, the registry of lines)
// beside the stack's own registration path (accounts registered directly), against one SIPp registrar on
// loopback, in one run. Each round registers N lines from scratch (a fresh digest exchange: 401, then 200)
// and withdraws them. The registrar answers the voicemail subscription each line sends once registered, as
// the PBX does (unanswered, it was sent again and again, loading both ends during the rounds), and the
// stack's accounts subscribe too, so both paths carry the same messages and the ratio is the engine's own.
//   engine_ms  mean time from Register to the last `registered`, per round
//   stack_ms   the same for N stack accounts (setRegistration to the last 200)
//   ratio      engine_ms / stack_ms (target: <= 1.5)
//   failed     rounds that did not complete (target: 0)
// N is 1 and 15 (16 accounts, one of them the engine's local account). The milliseconds follow the machine's
// load; registration_bench_callgrind.sh counts the worker's instructions per line on each path instead.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineStack.h"
#include "engine/IBizCallFactory.h"
#include "engine/ILineSet.h"
#include "engine/ILineSetListener.h"
#include "engine/PbxIdentity.h"
#include "engine/SipEngine.h"
#include "engine/tests/EngineFakes.h"
#include "engine/tests/SippPbx.h"
#include "stack/LibreStack.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/tests/SippPeer.h"

using MTObjects::THolder;
using namespace qp::stack;
using namespace std::chrono;

namespace {

constexpr int kRounds = 20;
const std::string kNonce = pbx::MakePbxNonce("0001", "0123456789abcdef0123456789abcdef");

// Counts events and lets the benchmark wait for a number of them.
class Counter {
public:
    void add() {
        {
            std::lock_guard<std::mutex> l(m_);
            ++n_;
        }
        cv_.notify_all();
    }
    bool waitFor(int n, milliseconds timeout = seconds(10)) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, timeout, [&] { return n_ >= n; });
    }
    void reset() {
        std::lock_guard<std::mutex> l(m_);
        n_ = 0;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

class StackCounter : public StackCallbacks {
public:
    void onRegState(AccountId, const RegState& st) override {
        if (st.renew && st.code >= 200 && st.code < 300 && st.expires > 0) {
            registered.add();
        } else if (!st.renew) {
            unregistered.add();
        }
    }
    Counter registered, unregistered;
};

class SetCounter : public enginetest::QuietLineSetListener {
public:
    explicit SetCounter(Counter* c) : c_(c) {}
    void registered(THolder<VCE::ILineSet>, std::string) override { c_->add(); }

private:
    Counter* c_;
};

template <class F>
auto onWorker(F f) {
    decltype(f()) r{};
    Worker::instance().postAndWait([&] { r = f(); });
    return r;
}

// Mean milliseconds per round of the stack's own path, or -1.
double stackRounds(int n, uint16_t registrar) {
    LibreStack stack;
    StackCounter counter;
    stack.setCallbacks(&counter);
    if (!stack.start(StackConfig{})) {
        return -1;
    }
    TransportSpec udp;
    udp.bindHost = "127.0.0.1";
    std::vector<AccountId> ids;
    onWorker([&] {
        stack.addTransport(udp);
        for (int i = 0; i < n; ++i) {
            AccountConfig a;
            a.identity = "sip:" + std::to_string(300 + i) + "@127.0.0.1:" + std::to_string(registrar);
            a.registrarUri = "sip:127.0.0.1:" + std::to_string(registrar);
            a.credential = Credential{"*", "201", "pw-201"};
            a.keepAliveSec = 0;
            a.mwi = true;  // as the engine's lines: both paths carry the same messages
            a.contactParams = ";rinstance=" + std::to_string(i) + "-" + uniqueLowerString();
            a.nonceMark = [](std::string_view nonce) { return pbx::IsPbxNonce(nonce); };
            ids.push_back(stack.addAccount(a, false));
        }
        return 0;
    });
    double total = 0;
    bool ok = true;
    for (int r = 0; r < kRounds && ok; ++r) {
        counter.registered.reset();
        counter.unregistered.reset();
        const auto t0 = steady_clock::now();
        onWorker([&] {
            for (AccountId id : ids) {
                stack.setRegistration(id, true);
            }
            return 0;
        });
        ok = counter.registered.waitFor(n);
        total += duration<double, std::milli>(steady_clock::now() - t0).count();
        onWorker([&] {
            for (AccountId id : ids) {
                stack.setRegistration(id, false);
            }
            return 0;
        });
        ok = ok && counter.unregistered.waitFor(n);
        // As the engine's lines do: the next round starts a new registration client.
        onWorker([&] {
            for (AccountId id : ids) {
                stack.resetRegistration(id);
            }
            return 0;
        });
    }
    stack.stop();
    return ok ? total / kRounds : -1;
}

// Mean milliseconds per round through line sets, or -1.
double engineRounds(int n, uint16_t registrar) {
    enginetest::FactoryScope factory;
    if (!enginetest::startEngineForPbx(factory)) {
        return -1;
    }
    Counter registered;
    std::vector<THolder<VCE::ILineSet>> sets;
    for (int i = 0; i < n; ++i) {
        THolder<VCE::ILineSet> set =
            CF()->createLineSet(THolder<VCE::ILineSetListener>(new SetCounter(&registered)), {});
        LineCfg c = enginetest::pbxLine(registrar, std::to_string(300 + i));
        VCE::LineSetCfg cfg;
        cfg.lines = {c};
        cfg.maxAttempts = 0;
        set->setConfiguration(cfg);
        sets.push_back(set);
    }
    double total = 0;
    bool ok = true;
    for (int r = 0; r < kRounds && ok; ++r) {
        registered.reset();
        const auto t0 = steady_clock::now();
        for (auto& s : sets) {
            s->Register();
        }
        ok = registered.waitFor(n);
        total += duration<double, std::milli>(steady_clock::now() - t0).count();
        for (auto& s : sets) {
            s->Unregister();
        }
        // The withdrawn lines' accounts go when their un-REGISTERs are answered.
        const auto deadline = steady_clock::now() + seconds(10);
        while (onWorker([] { return EngineStack::sip()->accountCount(); }) > 1 &&
               steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    sets.clear();
    SIPShutdown();
    return ok ? total / kRounds : -1;
}

void BM_Registration(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    StackLog::setSink([](int, std::string_view, std::string_view) {});
    for (auto _ : state) {
        qp::stack::test::SippPeer sipp;
        const qp::stack::test::SippOptions o =
            enginetest::pbxScenario("engine_registrar_mwi.xml", 1000000, "QorPBX 14.2", kNonce);
        if (!sipp.start(o) || !sipp.waitListening()) {
            state.SkipWithError("SIPp could not be started");
            return;
        }
        // QP_BENCH_PATH=stack or engine runs one path only (to count its instructions under callgrind).
        const char* only = std::getenv("QP_BENCH_PATH");
        const std::string path = only != nullptr ? only : "";
        const double stackMs = path != "engine" ? stackRounds(n, sipp.port()) : 0;
        const double engineMs = path != "stack" ? engineRounds(n, sipp.port()) : 0;
        state.counters["stack_ms"] = stackMs;
        state.counters["engine_ms"] = engineMs;
        state.counters["ratio"] = stackMs > 0 && engineMs > 0 ? engineMs / stackMs : 0;
        state.counters["failed"] = (stackMs < 0) + (engineMs < 0);
    }
}
BENCHMARK(BM_Registration)->Arg(1)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
