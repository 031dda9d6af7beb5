// The main thread over an engine restart against a registrar that never answers the un-REGISTER (SIPp), with
// the stop waiting up to 2 s for it as in the program: the longest pass of the main loop from the restart
// until the line is registered again ("restart_max_pass_ms", with the CPU time of that pass), beside the same
// restart with the stop waited for on the main thread, as a main-thread stop would ("inline_stop_pass_ms").
// QP_STALL_TRACE_MS=N prints the main thread's stack whenever a pass runs past N ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include "app/accounts/SIPAccountProfile.h"
#include "app/core/CoreLog.h"
#include "app/core/QtMainLoop.h"
#include "app/lines/VCESipEngine.h"
#include "bench/StallProbe.h"
#include "engine/PbxIdentity.h"
#include "engine/SipEngine.h"
#include "stack/tests/SippPeer.h"

namespace {

using benchstall::Longest;
using benchstall::spin;

struct Facade : IVCEAccountFacade {
    IVCECallRecord* onIncomingCallVCE() override { return nullptr; }
    IVCECallRecord* onPlacedCallVCE() override { return nullptr; }
    void onRegistrationComplete(bool, int) override {}
};

class Bed {
public:
    Bed() {
        MainLoop::setInstance(&loop);
        SetShutdownUnregisterWaitMs(2000);
        SetEngineBindAddresses("127.0.0.1", "");
        const std::string nonce = pbx::MakePbxNonce("0001", "5f3a9c0d1e2b4a6c8e0f1a2b3c4d5e6f");
        auto o = qp::stack::test::sippScenario(
            "engine_registrar_silent_unregister.xml",
            {{"nonce", nonce}, {"user", "201"}, {"password", "pw-201"}, {"ua", "QorPBX 14.2.0"}});
        o.calls = 1000;
        ok = sipp.start(o) && sipp.waitListening();
        profile.codecSetDefaults();
        profile.m_key = QStringLiteral("key-1");
        profile.m_user = profile.m_id = QStringLiteral("201");
        profile.m_password = QStringLiteral("pw-201");
        profile.m_pbxlocalip = QStringLiteral("127.0.0.1");
        profile.m_pbxport = QString::number(sipp.port());
        env.useSip = [] { return true; };
        env.activeAccount = [this] { return &profile; };
        env.buildCertificatesDatabase = [] { return QString(); };
        env.userAgent = [] { return QStringLiteral("QorPhone bench"); };
        env.sipLogPath = [this] { return dir.filePath(QStringLiteral("sip.log")); };
        env.accountFacade = &facade;
        bridge = std::make_unique<VCESipEngine>(env);
    }
    ~Bed() {
        bridge.reset();
        MainLoop::setInstance(nullptr);
    }
    bool start(Longest* longest = nullptr) {
        bridge->configure();
        return spin([this] { return bridge->defaultAccountRegistered(); }, longest, 15000);
    }

    QtMainLoop loop;
    QTemporaryDir dir;
    qp::stack::test::SippPeer sipp;
    bool ok = false;
    SIPAccountProfile profile;
    Facade facade;
    VCESipEngineEnv env;
    std::unique_ptr<VCESipEngine> bridge;
};

void BM_EngineRestartAgainstSilentRegistrar(benchmark::State& state) {
    Bed bed;
    if (!bed.ok || !bed.start()) {
        state.SkipWithError("SIPp or the first registration failed");
        return;
    }
    // A pass that waits for events is idle, not blocked: a heartbeat ends such waits, so a long pass is work.
    QTimer heartbeat;
    heartbeat.start(5);
    Longest restart, inlineStop;
    for (auto _ : state) {
        // The program's restart: the stop and the next start on the engine-control thread.
        Longest pass;
        bed.bridge->destroy();
        if (!bed.start(&pass)) {
            state.SkipWithError("no registration after the restart");
            return;
        }
        restart.wallMs = std::max(restart.wallMs, pass.wallMs);
        restart.cpuMs = std::max(restart.cpuMs, pass.cpuMs);
        // The peer: the same stop waited for within one pass of the main thread.
        QElapsedTimer t;
        t.start();
        bed.bridge->destroy();
        bed.bridge->waitForEngineControl();
        inlineStop.wallMs = std::max(inlineStop.wallMs, double(t.nsecsElapsed()) / 1e6);
        if (!bed.start()) {
            state.SkipWithError("no registration after the inline stop");
            return;
        }
    }
    state.counters["restart_max_pass_ms"] = restart.wallMs;
    state.counters["restart_max_pass_cpu_ms"] = restart.cpuMs;
    state.counters["inline_stop_pass_ms"] = inlineStop.wallMs;
    state.counters["ratio"] = inlineStop.wallMs / std::max(restart.wallMs, 0.001);
}

}  // namespace

BENCHMARK(BM_EngineRestartAgainstSilentRegistrar)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    corelog::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
