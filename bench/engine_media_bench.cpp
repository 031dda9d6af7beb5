// CPU per call-second of the engine carrying N PCMU calls both ways (N = 1, 4, 8; 8 is the engine's limit),
// measured as the figures of other softphones were (../shared/notes/benchmarks.md): SIPp calls the engine's
// registered line N times, streaming a looped 1 kHz u-law tone to the answer's address; the engine answers
// and sends a tone back; once all calls are up, the process's user+sys CPU (/proc/self/stat) over a window
// is divided by N x window, gross and net of the engine's idle CPU measured just before. The sound device
// is the null device.
//   cpu_per_call_second      gross
//   cpu_per_call_second_net  net of idle
//   rx_packets_per_call_s    RTP received per call and second (about 50 expected: the media must flow)
//   tx_packets_per_call_s    RTP sent per call and second
//   rx_foreign_per_call_s    RTP dropped per call and second for coming from elsewhere than the peer
//   rtp_handed_over_share    tunnelled runs: the share of the media thread's RTP and RTCP that the tunnel
//                            library could not send at once and handed to the worker (its lock was busy)
//
// BM_TunnelVsDirectCpu: the same 8 calls in one run, straight to the engine and with the line behind the
// tunnel server (the stand-alone faketunnel program, so its relaying is not counted as ours: SIPp calls the
// server's relay port, the server carries SIP and RTP through the tunnel, compressing the engine's stream),
// twice each in the order direct, tunnelled, tunnelled, direct. Reported: the means with a direct_ / tunnel_
// prefix, tunnel_to_direct (and _net), which should stay at most 1.3, and the server's own CPU per
// call-second for reference. Only this process is counted, in both cases: neither SIPp (the direct calls'
// peer) nor the tunnel server (the tunnelled calls' peer).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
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
#include "engine/tunnel/PjsipTunnelTransport.h"
#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/call/CallControl.h"
#include "stack/media/ConferenceBridge.h"
#include "stack/media/MediaEndpoint.h"
#include "stack/media/MediaStream.h"
#include "stack/media/ToneGenerator.h"
#include "stack/tests/SippPeer.h"

using MTObjects::THolder;
using namespace std::chrono;
using qp::stack::test::SippOptions;
using qp::stack::test::SippPeer;
using qp::stack::test::sippScenario;
namespace media = qp::stack::media;

#ifndef QP_FAKETUNNEL
#define QP_FAKETUNNEL "faketunnel"  // not built: the tunnelled run reports that it could not start
#endif

namespace {

constexpr int kWindowSec = 10;
const std::string kNonce = pbx::MakePbxNonce("0001", "0123456789abcdef0123456789abcdef");

// What the benchmark waits on: the registration and the calls that are up.
struct Progress {
    template <class P>
    bool wait(P pred, seconds timeout) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, timeout, pred);
    }
    template <class F>
    void change(F f) {
        {
            std::lock_guard<std::mutex> l(m);
            f();
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool registered = false;
    int up = 0;
};

// Answers every incoming call.
class Answering : public enginetest::QuietLineSetListener {
public:
    explicit Answering(Progress& p) : progress(p) {}
    void registered(THolder<VCE::ILineSet>, std::string) override {
        progress.change([&] { progress.registered = true; });
    }
    void newCall(THolder<VCE::ILineSet>, THolder<ICall> call) override { call->answer(false); }

private:
    Progress& progress;
};

class Counting : public enginetest::QuietCallListener {
public:
    explicit Counting(Progress& p) : progress(p) {}
    void established(THolder<ICall>) override {
        progress.change([&] { ++progress.up; });
    }
    void ended(THolder<ICall>) override {
        progress.change([&] { --progress.up; });
    }

private:
    Progress& progress;
};

// user+sys CPU seconds of a process, threads included; -1 when it cannot be read. This process's own to
// the nanosecond, another's from /proc/PID/stat in clock ticks.
double cpuSeconds(const std::string& pid = "self") {
    if (pid == "self") {
        timespec ts{};
        return ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0
                   ? double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9
                   : -1;
    }
    FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (!f) {
        return -1;
    }
    char buf[1024] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const char* p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (got == 0 || !p ||
        std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) {
        return -1;
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The stand-alone tunnel server as a child process, relaying calls for the engine to SIPp.
class TunnelServerProcess {
public:
    ~TunnelServerProcess() { stop(); }

    bool start(uint16_t registrarPort) {
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        const std::string peer = "127.0.0.1:" + std::to_string(registrarPort);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(QP_FAKETUNNEL, QP_FAKETUNNEL, "--sip-peer", peer.c_str(), "--relay-calls",
                    "--auto-context", "--quiet", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            return false;
        }
        FILE* f = ::fdopen(out[0], "r");
        char line[256];
        unsigned port = 0;
        while ((port_ == 0 || relayPort_ == 0) && f && std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "faketunnel listening on 127.0.0.1:%u", &port) == 1) {
                port_ = static_cast<uint16_t>(port);
            } else if (std::sscanf(line, "faketunnel relaying SIP on 127.0.0.1:%u", &port) == 1) {
                relayPort_ = static_cast<uint16_t>(port);
            }
        }
        if (f) {
            std::fclose(f);
        }
        return port_ != 0 && relayPort_ != 0;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    double cpuSeconds() const { return ::cpuSeconds(std::to_string(pid_)); }
    uint16_t port() const { return port_; }
    uint16_t relayPort() const { return relayPort_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0, relayPort_ = 0;
};

uint8_t linearToUlaw(int sample) {
    const int bias = 0x84, clip = 32635;
    const int sign = sample < 0 ? 0x80 : 0;
    sample = std::min(std::abs(sample), clip) + bias;
    int exponent = 7;
    for (int mask = 0x4000; (sample & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (sample >> (exponent + 3)) & 0x0f;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// One second of a 1 kHz tone as raw u-law, for SIPp's rtp_stream.
std::string writeTone(const std::string& dir) {
    const std::string path = dir + "/tone.ulaw";
    FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 0; f && i < 8000; ++i) {
        std::fputc(linearToUlaw(int(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0))), f);
    }
    if (f) {
        std::fclose(f);
    }
    return path;
}

struct Packets {
    uint64_t rx = 0, tx = 0, foreign = 0;
};

// RTP packets received and sent by every call's stream, and those its transport dropped as not the peer's.
Packets packets() {
    Packets n;
    qp::stack::Worker::instance().postAndWait([&] {
        qp::stack::call::CallControl* cc = EngineStack::calls();
        for (auto id : cc ? cc->enumCalls() : std::vector<int>{}) {
            if (auto s = cc->stream(id)) {
                n.rx += s->stat().rx.packets;
                n.tx += s->stat().tx.packets;
                media::MediaTransportInfo ti;
                if (s->transport() && s->transport()->getInfo(&ti) == media::kOk) {
                    n.foreign += ti.rtpForeign;
                }
            }
        }
    });
    return n;
}

tunnel::ITunnelLibrary::RtpSendCounts rtpSendCounts() {
    tunnel::ITunnelLibrary::RtpSendCounts n;
    qp::stack::Worker::instance().postAndWait([&] { n = VCE::TunnelRtpSendCounts(); });
    return n;
}

// The engine's side of the audio: one tone joined to every call's bridge slot.
void joinTone(media::ConferenceBridge& bridge, int toneSlot) {
    std::vector<int> slots;
    qp::stack::Worker::instance().postAndWait([&] {
        qp::stack::call::CallControl* cc = EngineStack::calls();
        for (auto id : cc ? cc->enumCalls() : std::vector<int>{}) {
            if (auto i = cc->info(id); i && i->confSlot >= 0) {
                slots.push_back(i->confSlot);
            }
        }
    });
    for (int s : slots) {
        bridge.connect(toneSlot, s);
    }
}

// What one set of calls cost.
struct Figures {
    double cpu = 0, net = 0, idle = 0, rx = 0, tx = 0, foreign = 0;
    double serverCpu = -1;  // the tunnel server's CPU per call-second, when there is one
    double handedOver = 0;
};

std::string mediaScenario(const std::string& dir) {
    const std::string tone = writeTone(dir);
    ::mkdir((dir + "/call").c_str(), 0700);
    // SIPp takes the rtp_stream file and the pause as written in the scenario, not from keys.
    return qp::stack::test::instantiateScenario(
        "call/media_uac.xml.in", dir, {{"TONE", tone}, {"HOLD_MS", std::to_string((kWindowSec + 6) * 1000)}});
}

// Registers the engine's line (through the tunnel server when `tunnelled`), has SIPp place n calls to it and
// measures them. An empty string when it went well, else what failed.
std::string measureCalls(int n, bool tunnelled, const std::string& scenario, Figures& out) {
    SippPeer registrar;
    const SippOptions r = enginetest::pbxScenario("engine_registrar.xml", 10, "QorPBX 14.2", kNonce);
    if (!registrar.start(r) || !registrar.waitListening()) {
        return "SIPp could not be started";
    }
    TunnelServerProcess server;
    if (tunnelled && !server.start(registrar.port())) {
        return "the tunnel server could not be started";
    }
    enginetest::FactoryScope factory;
    if (!enginetest::startEngineForPbx(factory, qp::stack::test::freePort())) {
        return "engine did not start";
    }
    std::string error;
    Progress progress;
    THolder<Answering> answering(new Answering(progress));
    THolder<Counting> counting(new Counting(progress));
    THolder<VCE::ILineSet> set = CF()->createLineSet(answering, {});
    set->setCallListener(counting);
    LineCfg c = enginetest::pbxLine(registrar.port());
    if (tunnelled) {
        c.tunnelServer = "127.0.0.1";
        c.tunnelPort = server.port();
        c.tunnelPassword = "secret";
    }
    VCE::LineSetCfg cfg;
    cfg.lines = {c};
    cfg.maxAttempts = 0;
    set->setConfiguration(cfg);
    set->Register();
    if (!progress.wait([&] { return progress.registered; }, seconds(10))) {
        set = {};
        SIPShutdown();
        return "line not registered";
    }
    media::ConferenceBridge& bridge = EngineStack::media()->bridge();
    auto gen = std::make_shared<media::ToneGenerator>("tone", 8000, 80, true);
    gen->play({{440, 0, 1000, 0, 0}});
    int toneSlot = -1;
    bridge.addPort(gen, &toneSlot);

    // Idle first: registered, no call.
    std::this_thread::sleep_for(seconds(1));
    double cpu0 = cpuSeconds();
    std::this_thread::sleep_for(seconds(kWindowSec));
    out.idle = (cpuSeconds() - cpu0) / kWindowSec;

    SippPeer uac;
    SippOptions u = sippScenario(scenario);
    // A tunnelled line is reached through the server only.
    u.remote = "127.0.0.1:" + std::to_string(tunnelled ? server.relayPort() : factory.globals->sipPort);
    u.calls = n;
    // SIPp's RTP ports count up from -mp: away from the usual 6000 other runs may hold.
    u.extra = {"-l", std::to_string(n), "-r", "10", "-mp", std::to_string(20000 + 16 * (::getpid() % 2000))};
    const bool up = uac.start(u) && progress.wait([&] { return progress.up >= n; }, seconds(10));
    if (!up) {
        std::fprintf(stderr, "%s\n%s\n", uac.errors().c_str(), uac.messages().c_str());
        error = "the calls did not come up";
    } else {
        std::this_thread::sleep_for(seconds(1));
        joinTone(bridge, toneSlot);
        const auto p0 = packets();
        const auto o0 = rtpSendCounts();
        const double server0 = server.cpuSeconds();
        cpu0 = cpuSeconds();
        std::this_thread::sleep_for(seconds(kWindowSec));
        const double cpu = cpuSeconds() - cpu0;
        const double server1 = server.cpuSeconds();
        const auto p1 = packets();
        const auto o1 = rtpSendCounts();
        const double fromMedia = double(o1.atOnce - o0.atOnce + o1.queued - o0.queued);
        if (fromMedia > 0) {
            out.handedOver = double(o1.queued - o0.queued) / fromMedia;
        }
        const double callSeconds = double(n) * kWindowSec;
        out.cpu = cpu / callSeconds;
        out.net = (cpu - out.idle * kWindowSec) / callSeconds;
        out.rx = double(p1.rx - p0.rx) / callSeconds;
        out.tx = double(p1.tx - p0.tx) / callSeconds;
        out.foreign = double(p1.foreign - p0.foreign) / callSeconds;
        if (tunnelled && server0 >= 0 && server1 >= 0) {
            out.serverCpu = (server1 - server0) / callSeconds;
        }
    }
    uac.wait(seconds(15));
    if (up && out.rx < 45) {
        std::fprintf(stderr, "SIPp did not stream to every call: %s\n", uac.errors().c_str());
    }
    bridge.removePort(toneSlot);
    set->Unregister();
    set = {};
    SIPShutdown();
    return error;
}

void report(benchmark::State& state, const std::string& prefix, const Figures& f) {
    state.counters[prefix + "cpu_per_call_second"] = f.cpu;
    state.counters[prefix + "cpu_per_call_second_net"] = f.net;
    state.counters[prefix + "idle_cpu_per_second"] = f.idle;
    state.counters[prefix + "rx_packets_per_call_s"] = f.rx;
    state.counters[prefix + "tx_packets_per_call_s"] = f.tx;
    state.counters[prefix + "rx_foreign_per_call_s"] = f.foreign;
}

void BM_EngineMediaCpu(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    qp::stack::test::TempDir tmp;
    const std::string scenario = mediaScenario(tmp.path());
    for (auto _ : state) {
        Figures f;
        const std::string error = measureCalls(n, false, scenario, f);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        report(state, "", f);
    }
}
BENCHMARK(BM_EngineMediaCpu)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Means of the figures of several runs.
Figures mean(const std::vector<Figures>& runs) {
    Figures m;
    m.serverCpu = 0;
    for (const Figures& f : runs) {
        m.cpu += f.cpu / double(runs.size());
        m.net += f.net / double(runs.size());
        m.idle += f.idle / double(runs.size());
        m.rx += f.rx / double(runs.size());
        m.tx += f.tx / double(runs.size());
        m.foreign += f.foreign / double(runs.size());
        m.serverCpu += f.serverCpu / double(runs.size());
        m.handedOver += f.handedOver / double(runs.size());
    }
    return m;
}

void BM_TunnelVsDirectCpu(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    qp::stack::StackLog::setSink([](int, std::string_view, std::string_view) {});
    qp::stack::test::TempDir tmp;
    const std::string scenario = mediaScenario(tmp.path());
    for (auto _ : state) {
        // Direct, tunnelled, tunnelled, direct: a load that drifts during the run weighs on both alike.
        std::vector<Figures> direct, tunnel;
        std::string error;
        for (bool tunnelled : {false, true, true, false}) {
            Figures f;
            error = measureCalls(n, tunnelled, scenario, f);
            if (!error.empty()) {
                break;
            }
            (tunnelled ? tunnel : direct).push_back(f);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const Figures d = mean(direct), t = mean(tunnel);
        report(state, "direct_", d);
        report(state, "tunnel_", t);
        state.counters["tunnel_to_direct"] = d.cpu > 0 ? t.cpu / d.cpu : 0;
        state.counters["tunnel_to_direct_net"] = d.net > 0 ? t.net / d.net : 0;
        state.counters["server_cpu_per_call_second"] = t.serverCpu;
        state.counters["rtp_handed_over_share"] = t.handedOver;
    }
}
BENCHMARK(BM_TunnelVsDirectCpu)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
