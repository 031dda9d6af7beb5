/*
 * Brings the SIP stack up and down and keeps the one running Engine, whose codec and transport
 * data the getters read. SIPInitialize builds it through StartLocked, in an order where each step
 * relies on earlier ones: callbacks, runtime, request hooks, audio and codecs, transports, local
 * account. SIPShutdownWithOptions withdraws registrations first, then ShutdownLocked takes the
 * parts down. g_mutex guards the engine, while hooks called from the stack use g_notifyMutex. Work
 * on the stack's tables is posted to the worker and waited for. The factory members at the end
 * create lines and apply the chosen sound devices.
 */
#include "engine/SipEngine.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/EngineStack.h"
#include "engine/G729CodecFactory.h"
#include "engine/IBizCallFactory.h"
#include "engine/IGlobals.h"
#include "engine/LineSetImpl.h"
#include "engine/NotifyControl.h"
#include "engine/NotifyHandlers.h"
#include "engine/ObjectsStorage.h"
#include "engine/PjsipCall.h"
#include "engine/PjsipLine.h"
#include "engine/PjsipMediaPlayer.h"
#include "engine/PjsuaCallbacks.h"
#include "engine/PjsuaLocker.h"
#include "engine/Ringback.h"
#include "engine/StackThread.h"
#include "engine/StatisticsSampler.h"
#include "engine/tunnel/PjsipTunnelTransport.h"
#include "engine/tunnel/TunnelMediaTransport.h"
#include "stack/StackRuntime.h"
#include "stack/Worker.h"
#include "stack/media/AudioDevice.h"

using MTObjects::THolder;
namespace media = qp::stack::media;
using qp::stack::Worker;
namespace odnotify = _qor::pjvce::odnotify;

namespace {

// Everything that lives from one start to the matching shutdown. The runtime is given plain
// pointers to callbacks, so the object stays at one heap address for its whole life.
struct Engine {
    qp::stack::StackRuntime runtime;
    PjsuaCallbacks callbacks;
    std::vector<std::string> codecIds;
    qp::stack::StandardTransports transports;
    int notifyHookId = 0;
};

std::mutex g_mutex;  // the engine-control thread's state below
std::unique_ptr<Engine> g_engine;
// Atomic because it is set without g_mutex, which a shutdown holds for its whole wait.
std::atomic<uint32_t> g_unregisterWaitMs{2000};

// Separate from g_mutex because the NOTIFY hook runs on the worker: StartLocked holds g_mutex
// while it waits for the worker, so a hook taking g_mutex there would deadlock. Where both are
// held, g_mutex is taken first.
std::mutex g_notifyMutex;
qp::stack::RequestHook g_notify;
PjsuaCallbacks::TunnelMediaHook g_tunnelMedia;  // under g_notifyMutex

bool g_audioFactoryRegistered = false;
std::string g_bind4, g_bind6;  // under g_mutex

// Declared early because StartLocked undoes a partly finished start with it.
void ShutdownLocked(Engine& e);

// Needs g_mutex held and no engine present. On true g_engine is running; on every false return it
// has been reset to null, so the caller may try again. If the globals are unusable, the start goes
// on with the defaults set here, such as port 5060.
bool StartLocked(bool stunAllowed) {
    EngineLogf("********************** SIPInitialize 0");
    auto globals = CF()->getGlobals();
    qp::stack::StackRuntime::Config cfg;
    cfg.sip.maxCalls = 8;
    cfg.sip.logLevel = 4;
    int sipPort = 5060;
    std::string caFile;
    if (globals.isUsable()) {
        const auto& ns = globals->getNameServers();
        // At most the first four name servers are taken: of six configured, the last two are
        // ignored.
        cfg.sip.nameServers.assign(ns.begin(),
                                   ns.begin() + static_cast<long>(std::min<size_t>(ns.size(), 4)));
        cfg.sip.userAgent = globals->getUserAgent();
        if (stunAllowed && !globals->getDefStun().empty()) {
            EngineLogf("***************** initing STUN with %s", globals->getDefStun().c_str());
            cfg.sip.stunServer = globals->getDefStun();
        }
        cfg.media.vad = globals->vadEnabled();
        // A tail of 0 stands for echo cancellation off. The clamp turns a negative setting such as
        // -5 into 0 before the cast, which would otherwise make it a huge unsigned length.
        cfg.media.ecTailMs = globals->echoCancellationEnabled()
                                 ? static_cast<unsigned>(std::max(0, globals->echoCancellationTailLenMs()))
                                 : 0;
        sipPort = globals->getSIPPort();
        caFile = globals->getCertAuthorityListFileName();
    }
    // Wide-band is the most any offered call carries but the 32 kHz speex mode, which is resampled down: a
    // 44.1 kHz bridge would resample every call both ways and tick nearly three times as often for nothing.
    // The sound device is opened at this rate too, and the sound server converts to the hardware's.
    cfg.media.clockRate = 16000;
    cfg.media.ptimeMs = 20;
    InstallEngineLogWriter();
    EngineLogf(
        "********* inited media with echoCancellationEnabled=%d (tail len %u), vadEnabled=%d, userAgent='%s'",
        cfg.media.ecTailMs > 0 ? 1 : 0, cfg.media.ecTailMs, cfg.media.vad ? 1 : 0, cfg.sip.userAgent.c_str());

    g_engine = std::make_unique<Engine>();
    Engine& e = *g_engine;
    {
        std::lock_guard<std::mutex> l(g_notifyMutex);
        // The hook is copied into the callbacks here, so a later SetTunnelMediaHook counts from
        // the next start. An empty hook selects the built-in tunnel transport maker.
        e.callbacks.setTunnelMediaHook(g_tunnelMedia ? g_tunnelMedia : &VCE::CreateTunnelMediaTransport);
    }
    // Must precede start, so that the stack has its callbacks before it can raise an event.
    e.runtime.setCallbacks(&e.callbacks, &e.callbacks);
    if (!e.runtime.start(cfg)) {
        g_engine.reset();
        return false;
    }
    media::MediaEndpoint* ep = e.runtime.media();
    // Publishes the stack's parts for code that reaches them through EngineStack, such as
    // ApplyAudioDevices.
    EngineStack::install(&e.runtime.sip(), e.runtime.calls(), ep);
    PjsipCall::installIncomingCallFactory();

    // The NOTIFY control slot runs before every other request handler.
    Worker::instance().postAndWait([&e] {
        e.notifyHookId =
            e.runtime.sip().addRequestHook([](const std::shared_ptr<qp::stack::IncomingRequest>& in) {
                // The handler is copied under the lock and called after its release, so it may
                // itself call SetNotifyControlHandler without deadlocking.
                qp::stack::RequestHook h;
                {
                    std::lock_guard<std::mutex> l(g_notifyMutex);
                    h = g_notify;
                }
                return h ? h(in) : false;
            });
        // Failure of the tunnel library is only logged, and failure of the NOTIFY module only
        // skips its two subscriptions; the start goes on in both cases.
        if (!VCE::InitializeTunnelLibrary(&e.runtime.sip())) {
            EngineLogf("tunnel library could not be created");
        }
        if (odnotify::Initialize(&e.runtime.sip())) {
            odnotify::Subscribe("MakeCall", &odnotify::makecall::Handle);
            odnotify::Subscribe("android-provisioning", &odnotify::reprovision::Handle);
        }
    });

    // The platform's device factory, once per process, unless devices are registered already (tests).
    if (!g_audioFactoryRegistered && media::AudioDeviceRegistry::instance().devCount() == 0) {
        media::registerDefaultAudioFactory(media::AudioDeviceRegistry::instance());
        g_audioFactoryRegistered = true;
    }
    InitRingbackPort(ep->bridge(), RingbackMediaConfig{ep->config().clockRate, 1, 10});
    PjsipMediaPlayer::Init();
    // From here on a failure has to go through ShutdownLocked, because hooks, tone port and media
    // player already exist.
    if (pjmedia_codec_register_audio_codecs(&ep->codecManager(), nullptr) != media::kOk) {
        EngineLogf("codec registration failed");
        ShutdownLocked(e);
        g_engine.reset();
        return false;
    }

    qp::stack::StandardTransportSpec spec;
    spec.sipPort = static_cast<uint16_t>(sipPort);
    spec.caFile = caFile;
    spec.bindHost4 = g_bind4;
    spec.bindHost6 = g_bind6;
    // Capturing spec and e by reference is sound because the call returns only after the worker
    // has run the job; e.transports is filled by then.
    Worker::instance().postAndWait(
        [&e, &spec] { e.transports = e.runtime.sip().openStandardTransports(spec); });

    // The ids are copied once, so indexes given to GetCodecName stay stable until shutdown.
    for (const auto& c : ep->codecManager().enumCodecs()) {
        if (e.codecIds.size() >= media::CodecManager::kMaxCodecs) {
            break;
        }
        e.codecIds.push_back(c.id);
    }
    // A stack without a single codec counts as a failed start.
    if (e.codecIds.empty()) {
        ShutdownLocked(e);
        g_engine.reset();
        return false;
    }

    auto& registry = media::AudioDeviceRegistry::instance();
    registry.refresh();
    // One device may supply both directions, and devices whose info cannot be read are not
    // counted. With playback but no capture, the null device is still chosen, for both directions.
    bool haveCapture = false, havePlayback = false;
    for (unsigned i = 0; i < registry.devCount(); ++i) {
        media::AudioDeviceInfo info;
        if (registry.devInfo(static_cast<int>(i), &info) == media::kOk) {
            haveCapture = haveCapture || info.inputCount > 0;
            havePlayback = havePlayback || info.outputCount > 0;
        }
    }
    EngineLogf("Have capture device: %d, have playback device: %d", haveCapture ? 1 : 0,
               havePlayback ? 1 : 0);
    if (!haveCapture || !havePlayback) {
        EngineLogf("Setting null sound device");
        ep->setNullSoundDevice();
    }

    // Comes after the transports were opened, since the account is bound to the UDP one.
    Worker::instance().postAndWait([&e] {
        qp::stack::AccountConfig local;
        local.localUser = "local";
        local.transport = e.transports.udp;
        e.runtime.sip().addAccount(local, true);
    });
    return true;
}

// Every line withdraws its registration (the stack callback deletes each account whose answer arrives for a
// line that is gone). Waits, bounded, until no account that was registered still waits for its answer; this
// also covers lines that a line set withdrew just before.
void UnregisterLines(Engine& e) {
    auto& sip = e.runtime.sip();
    // Taken before any line is withdrawn, as the list of accounts whose answers are awaited.
    std::vector<int> registered;
    Worker::instance().postAndWait([&] {
        for (int id = 0; id < qp::stack::kMaxAccounts; ++id) {
            if (auto info = sip.accountInfo(id); info && info->registered) {
                registered.push_back(id);
            }
        }
    });
    // The holders are copied out so that Unregister runs without the map's lock, and each line
    // stays alive until its turn.
    std::vector<THolder<PjsipLine>> lines;
    {
        auto& map = ObjectsStorage::instance().lines;
        MTObjects::SynchLocker<> l(map.Lock());
        for (auto& [id, line] : map.Map()) {
            lines.push_back(line);
        }
    }
    for (auto& line : lines) {
        if (line.isUsable()) {
            line->Unregister(0, true);
        }
    }
    if (registered.empty()) {
        return;
    }
    // A steady clock keeps the bound independent of changes to the system time. With a wait of 0
    // the loop is skipped and only the final check runs.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_unregisterWaitMs.load());
    while (std::chrono::steady_clock::now() < deadline) {
        bool waiting = false;
        Worker::instance().postAndWait([&] {
            for (int id : registered) {
                auto info = sip.accountInfo(id);
                // An account that no longer exists counts as answered, because its info is empty.
                waiting = waiting || (info && info->registered);
            }
        });
        if (!waiting) {
            return;
        }
        // Sleeping here, not in a worker job, leaves the worker free to process the answers being
        // waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked afresh, as an answer may have come during the last sleep. A late account is only
    // logged and does not stop the shutdown.
    for (int id : registered) {
        bool still = false;
        Worker::instance().postAndWait([&] {
            auto info = sip.accountInfo(id);
            still = info && info->registered;
        });
        if (still) {
            EngineLogf("shutdown: account %d: un-REGISTER not answered in time", id);
        }
    }
}

// Needs g_mutex held; the caller resets g_engine afterwards. Players, calls and lines go first,
// while the runtime they use still exists, and the tone port goes before the bridge does. It also
// serves starts that failed midway.
void ShutdownLocked(Engine& e) {
    PjsipMediaPlayer::Destroy();
    ObjectsStorage::instance().calls.Clear();
    StatisticsSampler::instance().clear();
    ObjectsStorage::instance().lines.Clear();
    DestroyRingbackPort();
    PjsipCall::ResetRingbackCnt();
    if (e.runtime.isRunning()) {
        // Undoes on the worker what StartLocked set up there, and has to happen before the runtime
        // stops, since the job needs a running worker.
        Worker::instance().postAndWait([&e] {
            odnotify::Unsubscribe("MakeCall");
            odnotify::Unsubscribe("android-provisioning");
            odnotify::Uninitialize();
            VCE::ShutdownTunnelLibrary();
            e.runtime.sip().removeRequestHook(e.notifyHookId);
        });
    }
    pjmedia_codec_g729_deinit();
    e.runtime.stop();
    // Cleared after the stop; from then on EngineStack::media() gives null and ApplyAudioDevices
    // leaves the sound device alone.
    EngineStack::install(nullptr, nullptr, nullptr);
    ObjectsStorage::instance().timerHeap.Clear();
}

}  // namespace

// A call while the stack runs answers false and leaves it untouched.
bool SIPInitialize(bool) {
    std::lock_guard<std::mutex> l(g_mutex);
    if (g_engine) {
        EngineLogf("SIPInitialize: the stack is already running");
        return false;
    }
    if (StartLocked(true)) {
        return true;
    }
    auto globals = CF()->getGlobals();
    // Without a STUN server a second attempt would repeat the first one exactly, so the failure is
    // final.
    if (!globals.isUsable() || globals->getDefStun().empty()) {
        return false;
    }
    EngineLogf("destroying SIP engine...");
    if (g_engine) {
        ShutdownLocked(*g_engine);
        g_engine.reset();
    }
    EngineLogf("Trying to init SIP without STUN");
    return StartLocked(false);
}

bool SIPShutdownWithOptions(unsigned) {
    if (!RegisterCurThreadInPjsip()) {
        return false;
    }
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_engine) {
        return false;
    }
    // Has to come before ShutdownLocked, which clears the lines and stops the stack that receives
    // the answers. g_mutex stays held throughout, so GetCodecCount and the other getters can block
    // for about the unregister wait, 2 seconds by default.
    UnregisterLines(*g_engine);
    ShutdownLocked(*g_engine);
    g_engine.reset();
    return true;
}

bool SIPShutdown() {
    return SIPShutdownWithOptions(0);
}

bool InitRTP() {
    return false;
}
bool ShutdownRTP() {
    return false;
}
void ShutdownSoundSystem() {}

int GetCodecCount() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_engine ? static_cast<int>(g_engine->codecIds.size()) : 0;
}

// Valid indexes run from 0 to GetCodecCount() - 1; with five codecs, -1 and 5 both give an empty
// name, as does a stopped stack.
std::string GetCodecName(int index) {
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_engine || index < 0 || static_cast<size_t>(index) >= g_engine->codecIds.size()) {
        return {};
    }
    return g_engine->codecIds[static_cast<size_t>(index)];
}

int GetVideoCodecCount() {
    return 0;
}
std::string GetVideoCodecName(int) {
    return {};
}

// Takes effect with the next request, even while the stack runs. A request that has already copied
// the old handler may still be running it after this returns, so what the old handler captures
// must stay valid that long.
void SetNotifyControlHandler(qp::stack::RequestHook handler) {
    std::lock_guard<std::mutex> l(g_notifyMutex);
    g_notify = std::move(handler);
}

void SetTunnelMediaHook(PjsuaCallbacks::TunnelMediaHook hook) {
    std::lock_guard<std::mutex> l(g_notifyMutex);
    g_tunnelMedia = std::move(hook);
}

// Goes to the process-wide device registry, so it can be set with no stack running.
void SetAudioDeviceChangeHandler(std::function<void()> handler) {
    media::AudioDeviceRegistry::instance().setChangeCallback(std::move(handler));
}

// Read only while transports are opened, so new addresses apply from the next start.
void SetEngineBindAddresses(const std::string& host4, const std::string& host6) {
    std::lock_guard<std::mutex> l(g_mutex);
    g_bind4 = host4;
    g_bind6 = host6;
}

void SetShutdownUnregisterWaitMs(uint32_t ms) {
    g_unregisterWaitMs = ms;
}

// Returns a copy, which does not follow a later restart; without an engine it is a
// default-constructed value.
qp::stack::StandardTransports EngineTransports() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_engine ? g_engine->transports : qp::stack::StandardTransports{};
}

// --- factory members that need the stack ----------------------------------------------------

THolder<ILine> IBizCallFactory::createLine(THolder<ILineListener> listener,
                                           THolder<ICallListener> callListener) {
    // An unregistered thread gets an empty holder, so callers must check the result before using
    // the line.
    if (!RegisterCurThreadInPjsip()) {
        return {};
    }
    return THolder<ILine>(new PjsipLine(THolder<IBizCallFactory>(this), listener, callListener));
}

THolder<VCE::ILineSet> IBizCallFactory::createLineSet(THolder<VCE::ILineSetListener> listener,
                                                      THolder<ICallListener> callListener) {
    if (!RegisterCurThreadInPjsip()) {
        return {};
    }
    return THolder<VCE::ILineSet>(
        new VCE::LineSetImpl(THolder<IBizCallFactory>(this), listener, callListener));
}

void IBizCallFactory::GetAudioDeviceList(std::vector<AudioDeviceInfo>& devices) {
    MTObjects::SynchLocker<> l(audioDeviceCs);
    auto& registry = media::AudioDeviceRegistry::instance();
    registry.refresh();
    devices.clear();
    const unsigned count = registry.devCount();
    EngineLogf("enumerating audio devices, cnt = %u", count);
    for (unsigned i = 0; i < count; ++i) {
        media::AudioDeviceInfo info;
        // Unreadable devices are left out, so a position in the result can differ from the
        // registry's index: if device 1 of 0 to 2 fails, device 2 lands at position 1.
        // ApplyAudioDevices therefore matches by uid.
        if (registry.devInfo(static_cast<int>(i), &info) != media::kOk) {
            continue;
        }
        EngineLogf("audio device #%u: \"%s\", input=%u, output=%u, guid='%s'", i, info.name.c_str(),
                   info.inputCount, info.outputCount, info.uid.c_str());
        devices.push_back(AudioDeviceInfo{info.name, info.uid, info.inputCount != 0, info.outputCount != 0});
    }
}

// Resolves the saved device ids to registry indexes, falling back to the default device for a
// direction whose id is not found. Answers true even when no stack is running and nothing was
// applied.
bool IBizCallFactory::ApplyAudioDevices() {
    // The stack lock is taken only after audioDeviceCs is released: a call created on the worker, which holds
    // the stack's loop, comes here too, and holding both in turn deadlocked a call placed from another thread
    // at the same moment. The sequence keeps the last choice made the one applied.
    static uint64_t s_chosen = 0;   // under audioDeviceCs
    static uint64_t s_applied = 0;  // under the stack lock
    int capture = media::kDefaultCaptureDev;
    int playback = media::kDefaultPlaybackDev;
    uint64_t seq = 0;
    {
        MTObjects::SynchLocker<> l(audioDeviceCs);
        auto globals = getGlobals();
        const std::string captureGuid = globals.isUsable() ? globals->getCaptureDevGuid() : std::string();
        const std::string playbackGuid = globals.isUsable() ? globals->getPlaybackDevGuid() : std::string();
        auto& registry = media::AudioDeviceRegistry::instance();
        registry.refresh();
        for (unsigned i = 0; i < registry.devCount(); ++i) {
            media::AudioDeviceInfo info;
            // Devices without a uid are passed over; otherwise an unset choice, which is an empty
            // string, would match one of them instead of keeping the default.
            if (registry.devInfo(static_cast<int>(i), &info) != media::kOk || info.uid.empty()) {
                continue;
            }
            if (info.uid == captureGuid) {
                capture = static_cast<int>(i);
            }
            if (info.uid == playbackGuid) {
                playback = static_cast<int>(i);
            }
        }
        seq = ++s_chosen;
        EngineLogf(
            "ApplyAudioDevices: captureDevGuid = %s, playbackDevGuid = %s, captureDevId = %d, playbackDevId "
            "= "
            "%d",
            captureGuid.c_str(), playbackGuid.c_str(), capture, playback);
    }
    if (media::MediaEndpoint* ep = EngineStack::media()) {
        PjsuaLocker locker;
        // If thread A draws 1 and B draws 2, and B gets the stack lock first, s_applied becomes 2
        // and A's older choice is dropped because 1 > 2 is false.
        if (seq > s_applied) {
            s_applied = seq;
            ep->setSoundDevice(capture, playback);
        }
    }
    EngineLogf("ApplyAudioDevices finished");
    return true;
}
