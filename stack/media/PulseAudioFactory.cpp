#include "stack/media/PulseAudioFactory.h"

#include <speex/speex_echo.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "stack/StackLog.h"
#include "stack/Worker.h"
#include "stack/media/PulseLibrary.h"

namespace qp::stack::media {

namespace {

// Callers make sure the library loaded: every path here starts from a listing that found a server.
const PulseLibrary& pa() {
    return *PulseLibrary::load();
}

struct Listing {
    std::string defaultSink, defaultSource;
    std::vector<AudioDeviceInfo> sources, sinks;
    int pending = 0;
};

// How long a listing may take: a server that accepts the connection but never answers (stopped, or
// stuck) must not hold up whoever asks, often the engine's start.
constexpr int kQuerySeconds = PulseAudioFactory::kAnswerSeconds;

// Connects, runs the given queries to completion on a private main loop, disconnects. False: no server, or
// no answer within kQuerySeconds.
bool queryServer(Listing* out) {
    if (!PulseLibrary::serverReachable() || PulseLibrary::load() == nullptr) {
        return false;
    }
    pa_mainloop* ml = pa().mainloop_new();
    if (ml == nullptr) {
        return false;
    }
    pa_mainloop_api* api = pa().mainloop_get_api(ml);
    bool late = false;
    timeval deadline;
    ::gettimeofday(&deadline, nullptr);
    deadline.tv_sec += kQuerySeconds;
    api->time_new(
        api, &deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) { *static_cast<bool*>(ud) = true; },
        &late);
    pa_context* ctx = pa().context_new(api, "QorPhone");
    bool ok = ctx != nullptr && pa().context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        const pa_context_state_t st = pa().context_get_state(ctx);
        if (st == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(st) || pa().mainloop_iterate(ml, 1, nullptr) < 0 || late) {
            ok = false;
        }
    }
    if (ok) {
        out->pending = 3;
        pa().operation_unref(pa().context_get_server_info(
            ctx,
            [](pa_context*, const pa_server_info* i, void* ud) {
                auto* l = static_cast<Listing*>(ud);
                if (i != nullptr) {
                    l->defaultSink = i->default_sink_name ? i->default_sink_name : "";
                    l->defaultSource = i->default_source_name ? i->default_source_name : "";
                }
                --l->pending;
            },
            out));
        auto info = [](const char* name, const char* desc, unsigned channels, unsigned rate, bool input) {
            AudioDeviceInfo d;
            d.name = desc != nullptr ? desc : "";
            if (d.name.size() > 63) {
                d.name.clear();  // a name that does not fit is left empty
            }
            d.uid = name != nullptr ? name : "";
            if (d.uid.size() > kMaxDeviceUidLength) {
                d.uid.clear();
            }
            (input ? d.inputCount : d.outputCount) = channels;
            d.defaultSamplesPerSec = rate != 0 ? rate : 44100;
            d.driver = "pulse";
            return d;
        };
        struct Ctx {
            Listing* l;
            decltype(info)* mk;
        } c{out, &info};
        pa().operation_unref(pa().context_get_source_info_list(
            ctx,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0) {
                    --c->l->pending;
                    return;
                }
                if (i != nullptr && i->monitor_of_sink == PA_INVALID_INDEX) {  // monitors are not microphones
                    c->l->sources.push_back((*c->mk)(i->name, i->description, i->sample_spec.channels,
                                                     i->sample_spec.rate, true));
                }
            },
            &c));
        pa().operation_unref(pa().context_get_sink_info_list(
            ctx,
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* c = static_cast<Ctx*>(ud);
                if (eol != 0) {
                    --c->l->pending;
                    return;
                }
                if (i != nullptr) {
                    c->l->sinks.push_back((*c->mk)(i->name, i->description, i->sample_spec.channels,
                                                   i->sample_spec.rate, false));
                }
            },
            &c));
        while (out->pending > 0 && !late && pa().mainloop_iterate(ml, 1, nullptr) >= 0) {
        }
        ok = out->pending == 0;
    }
    if (late) {
        StackLog::writef(1, "pulse_audio", "the sound server did not answer within %d s", kQuerySeconds);
    }
    if (ctx != nullptr) {
        pa().context_disconnect(ctx);
        pa().context_unref(ctx);
    }
    pa().mainloop_free(ml);  // frees the deadline's time event too
    return ok;
}

// One connection per stream on a threaded main loop: the loop thread asks for playback frames when the server
// wants data and delivers capture frames as they arrive, so stopping never waits on a blocked call.
class PulseStream : public AudioDevStream {
public:
    PulseStream(const AudioStreamParam& p, std::string capName, std::string playName, CaptureCallback cap,
                PlaybackCallback play)
        : m_param(p),
          m_capName(std::move(capName)),
          m_playName(std::move(playName)),
          m_cap(std::move(cap)),
          m_play(std::move(play)),
          m_frameSamples(p.samplesPerFrame * std::max(1u, p.channelCount)) {
        if (p.dir == AudioDir::CapturePlayback && p.ecTailMs > 0) {
            m_echo = speex_echo_state_init(int(p.samplesPerFrame), int(p.clockRate * p.ecTailMs / 1000));
            int rate = int(p.clockRate);
            speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
            m_clean.resize(m_frameSamples);
            m_played.resize(kMaxPlayed * m_frameSamples);
            m_silence.resize(m_frameSamples);
        }
        m_frame.resize(m_frameSamples);
    }
    ~PulseStream() override {
        stop();
        if (m_echo != nullptr) {
            speex_echo_state_destroy(m_echo);
        }
    }

    const AudioStreamParam& param() const override { return m_param; }

    Status start() override {
        if (m_loop != nullptr) {
            return kOk;
        }
        m_loop = pa().threaded_mainloop_new();
        m_ctx = m_loop != nullptr ? pa().context_new(pa().threaded_mainloop_get_api(m_loop), "QorPhone")
                                  : nullptr;
        if (m_ctx == nullptr) {
            return fail("cannot create a sound server connection");
        }
        pa().context_set_state_callback(
            m_ctx, [](pa_context*, void* ud) { static_cast<PulseStream*>(ud)->signal(); }, this);
        // A server that stops answering must not hold the caller (a call's start) for good.
        pa_mainloop_api* api = pa().threaded_mainloop_get_api(m_loop);
        timeval deadline;
        ::gettimeofday(&deadline, nullptr);
        deadline.tv_sec += kQuerySeconds;
        m_late = false;
        m_deadline = api->time_new(
            api, &deadline,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* ud) {
                auto* self = static_cast<PulseStream*>(ud);
                self->m_late = true;
                self->signal();
            },
            this);
        if (pa().context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa().threaded_mainloop_start(m_loop) < 0) {
            return fail("cannot connect to the sound server");
        }
        pa().threaded_mainloop_lock(m_loop);
        for (;;) {
            const pa_context_state_t st = pa().context_get_state(m_ctx);
            if (st == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(st) || m_late) {
                pa().threaded_mainloop_unlock(m_loop);
                return fail(m_late ? "the sound server took the connection"
                                   : "the sound server refused the connection");
            }
            pa().threaded_mainloop_wait(m_loop);
        }
        const pa_sample_spec ss{PA_SAMPLE_S16NE, m_param.clockRate,
                                uint8_t(std::max(1u, m_param.channelCount))};
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof(attr));
        const auto frameBytes = uint32_t(m_frameSamples * 2);
        // Two frames of buffering. Playback never stops to refill (no prebuffering): after an underrun
        // (this side late) the server's read index runs ahead of what was written and what comes late
        // falls behind it, so a stall costs audio, not delay for the rest of the call.
        attr.fragsize = frameBytes;
        attr.tlength = 2 * frameBytes;
        attr.minreq = frameBytes;
        attr.prebuf = 0;
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
        bool ok = true;
        if (m_param.dir != AudioDir::Playback) {
            m_rec = pa().stream_new(m_ctx, "capture", &ss, nullptr);
            ok = m_rec != nullptr;
            if (ok) {
                pa().stream_set_state_callback(
                    m_rec, [](pa_stream*, void* ud) { static_cast<PulseStream*>(ud)->signal(); }, this);
                pa().stream_set_read_callback(
                    m_rec, [](pa_stream* s, size_t, void* ud) { static_cast<PulseStream*>(ud)->onRead(s); },
                    this);
                ok = pa().stream_connect_record(m_rec, m_capName.empty() ? nullptr : m_capName.c_str(), &attr,
                                                flags) >= 0;
            }
        }
        if (ok && m_param.dir != AudioDir::Capture) {
            m_out = pa().stream_new(m_ctx, "playback", &ss, nullptr);
            ok = m_out != nullptr;
            if (ok) {
                pa().stream_set_state_callback(
                    m_out, [](pa_stream*, void* ud) { static_cast<PulseStream*>(ud)->signal(); }, this);
                pa().stream_set_write_callback(
                    m_out,
                    [](pa_stream* s, size_t n, void* ud) { static_cast<PulseStream*>(ud)->onWrite(s, n); },
                    this);
                ok = pa().stream_connect_playback(m_out, m_playName.empty() ? nullptr : m_playName.c_str(),
                                                  &attr, flags, nullptr, nullptr) >= 0;
            }
        }
        while (ok) {
            const bool recReady = m_rec == nullptr || pa().stream_get_state(m_rec) == PA_STREAM_READY;
            const bool outReady = m_out == nullptr || pa().stream_get_state(m_out) == PA_STREAM_READY;
            if (recReady && outReady) {
                break;
            }
            if ((m_rec != nullptr && !PA_STREAM_IS_GOOD(pa().stream_get_state(m_rec))) ||
                (m_out != nullptr && !PA_STREAM_IS_GOOD(pa().stream_get_state(m_out))) || m_late) {
                ok = false;
                break;
            }
            pa().threaded_mainloop_wait(m_loop);
        }
        dropDeadline();
        pa().threaded_mainloop_unlock(m_loop);
        if (!ok) {
            return fail("cannot open the sound stream");
        }
        StackLog::write(4, "pulse_audio", "audio stream started");
        return kOk;
    }

    Status stop() override {
        if (m_loop == nullptr) {
            return kOk;
        }
        pa().threaded_mainloop_lock(m_loop);
        dropDeadline();
        for (pa_stream** s : {&m_rec, &m_out}) {
            if (*s != nullptr) {
                pa().stream_set_read_callback(*s, nullptr, nullptr);
                pa().stream_set_write_callback(*s, nullptr, nullptr);
                pa().stream_set_state_callback(*s, nullptr, nullptr);
                pa().stream_disconnect(*s);
                pa().stream_unref(*s);
                *s = nullptr;
            }
        }
        if (m_ctx != nullptr) {
            pa().context_set_state_callback(m_ctx, nullptr, nullptr);
            pa().context_disconnect(m_ctx);
        }
        pa().threaded_mainloop_unlock(m_loop);
        pa().threaded_mainloop_stop(m_loop);
        if (m_ctx != nullptr) {
            pa().context_unref(m_ctx);
            m_ctx = nullptr;
        }
        pa().threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        m_captured.clear();
        m_playedHead = m_playedCount = 0;
        StackLog::write(4, "pulse_audio", "audio stream stopped");
        return kOk;
    }

private:
    Status fail(const char* what) {
        if (m_late) {
            StackLog::writef(1, "pulse_audio", "%s: no answer within %d s", what, kQuerySeconds);
        } else {
            StackLog::writef(1, "pulse_audio", "%s: %s", what,
                             m_ctx != nullptr ? pa().strerror(pa().context_errno(m_ctx)) : "no memory");
        }
        stop();
        if (m_loop != nullptr) {
            pa().threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
        return kEAudioInit;
    }

    void signal() { pa().threaded_mainloop_signal(m_loop, 0); }

    // Under the loop's lock (or before the loop runs).
    void dropDeadline() {
        if (m_deadline != nullptr) {
            pa().threaded_mainloop_get_api(m_loop)->time_free(m_deadline);
            m_deadline = nullptr;
        }
    }

    // The stream's I/O thread makes itself known to the stack before it calls into the bridge.
    static void registerIoThread(const char* name) {
        if (!isCurrentThreadRegistered()) {
            registerCurrentThread(name);
        }
    }

    void onRead(pa_stream* s) {
        registerIoThread("pa_rec");
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa().stream_readable_size(s) > 0 && pa().stream_peek(s, &data, &bytes) >= 0 && bytes > 0) {
            const size_t samples = bytes / 2;
            if (data == nullptr) {
                m_captured.insert(m_captured.end(), samples, 0);  // a hole in the record stream
            } else {
                const auto* p = static_cast<const int16_t*>(data);
                m_captured.insert(m_captured.end(), p, p + samples);
            }
            pa().stream_drop(s);
        }
        size_t used = 0;
        while (m_captured.size() - used >= m_frameSamples) {
            int16_t* frame = m_captured.data() + used;
            if (m_echo != nullptr) {
                // Cancel against the oldest frame played and not yet used (silence when none).
                const int16_t* ref = m_silence.data();
                if (m_playedCount > 0) {
                    ref = &m_played[m_playedHead * m_frameSamples];
                    m_playedHead = (m_playedHead + 1) % kMaxPlayed;
                    --m_playedCount;
                }
                speex_echo_cancellation(m_echo, frame, ref, m_clean.data());
                std::copy(m_clean.begin(), m_clean.end(), frame);
            }
            if (m_cap) {
                m_cap(frame, unsigned(m_frameSamples));
            }
            used += m_frameSamples;
        }
        m_captured.erase(m_captured.begin(), m_captured.begin() + long(used));
    }

    void onWrite(pa_stream* s, size_t bytes) {
        registerIoThread("pa_play");
        if (m_rec != nullptr) {
            // Capture the server already delivered goes first, so the tick this request runs finds it
            // instead of racing the record stream's own callback.
            onRead(m_rec);
        }
        std::vector<int16_t>& frame = m_frame;
        // Whole frames only; writing a little more than asked is allowed.
        for (size_t done = 0; done < bytes; done += frame.size() * 2) {
            std::fill(frame.begin(), frame.end(), 0);
            if (m_play) {
                m_play(frame.data(), unsigned(frame.size()));
            }
            if (m_echo != nullptr) {
                if (m_playedCount == kMaxPlayed) {  // capture stalled: keep the reference recent
                    m_playedHead = (m_playedHead + 1) % kMaxPlayed;
                    --m_playedCount;
                }
                std::copy(frame.begin(), frame.end(),
                          &m_played[((m_playedHead + m_playedCount) % kMaxPlayed) * m_frameSamples]);
                ++m_playedCount;
            }
            if (pa().stream_write(s, frame.data(), frame.size() * 2, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
        }
    }

    AudioStreamParam m_param;
    std::string m_capName, m_playName;
    CaptureCallback m_cap;
    PlaybackCallback m_play;
    size_t m_frameSamples;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_ctx = nullptr;
    pa_stream* m_rec = nullptr;
    pa_stream* m_out = nullptr;
    pa_time_event* m_deadline = nullptr;  // while start() waits
    bool m_late = false;                  // the deadline passed (under the loop's lock)
    // Touched on the loop thread only; sized once, so no callback allocates (but m_captured's first few).
    std::vector<int16_t> m_captured;
    std::vector<int16_t> m_frame;  // the frame being played
    // Frames played and not yet cancelled against, oldest at m_playedHead (echo cancelling only).
    static constexpr size_t kMaxPlayed = 8;
    std::vector<int16_t> m_played;
    size_t m_playedHead = 0, m_playedCount = 0;
    std::vector<int16_t> m_clean, m_silence;
    SpeexEchoState* m_echo = nullptr;
};

}  // namespace

// A connection that stays open while someone wants to hear of device changes: sinks and sources coming and
// going, and server changes (the defaults).
struct PulseAudioFactory::Watch {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    std::function<void()> cb;
    std::atomic<bool> lost{false};  // the connection failed or the server went away

    static void onEvent(pa_context*, pa_subscription_event_type_t t, uint32_t, void* ud) {
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || type != PA_SUBSCRIPTION_EVENT_CHANGE) {
            auto* w = static_cast<Watch*>(ud);
            if (w->cb) {
                w->cb();
            }
        }
    }
    static void onState(pa_context* c, void* ud) {
        auto* w = static_cast<Watch*>(ud);
        const pa_context_state_t st = pa().context_get_state(c);
        if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            w->lost = true;
        }
        if (st == PA_CONTEXT_READY) {
            pa().context_set_subscribe_callback(c, onEvent, w);
            pa_operation* op = pa().context_subscribe(
                c,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                       PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr);
            if (op != nullptr) {
                pa().operation_unref(op);
            }
        }
        pa().threaded_mainloop_signal(w->loop, 0);
    }

    bool start() {
        if (!PulseLibrary::serverReachable() || PulseLibrary::load() == nullptr) {
            return false;
        }
        loop = pa().threaded_mainloop_new();
        if (loop == nullptr) {
            return false;
        }
        ctx = pa().context_new(pa().threaded_mainloop_get_api(loop), "QorPhone devices");
        if (ctx == nullptr) {
            return false;
        }
        pa().context_set_state_callback(ctx, onState, this);
        if (pa().context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        return pa().threaded_mainloop_start(loop) >= 0;
    }
    ~Watch() {
        if (loop == nullptr && ctx == nullptr) {
            return;  // never started: the library may not even be loaded
        }
        if (loop != nullptr) {
            pa().threaded_mainloop_stop(loop);
        }
        if (ctx != nullptr) {
            pa().context_disconnect(ctx);
            pa().context_unref(ctx);
        }
        if (loop != nullptr) {
            pa().threaded_mainloop_free(loop);
        }
    }
};

PulseAudioFactory::PulseAudioFactory() = default;

PulseAudioFactory::~PulseAudioFactory() {
    stopWatch();
}

void PulseAudioFactory::stopWatch() {
    std::unique_ptr<Watch> w;
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        w = std::move(m_watch);
        m_changeCb = nullptr;
    }
}

bool PulseAudioFactory::serverAvailable() {
    Listing l;
    return queryServer(&l);
}

Status PulseAudioFactory::refresh() {
    Listing l;
    if (!queryServer(&l)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices.clear();
        m_defaultIn = m_defaultOut = -1;
        return kEAudioInit;
    }
    // Default input first, default output second, then the rest in the server's order.
    std::vector<AudioDeviceInfo> devices;
    auto take = [](std::vector<AudioDeviceInfo>& from, const std::string& uid,
                   std::vector<AudioDeviceInfo>& to) {
        auto it =
            std::find_if(from.begin(), from.end(), [&](const AudioDeviceInfo& d) { return d.uid == uid; });
        if (it == from.end()) {
            return false;
        }
        to.push_back(*it);
        from.erase(it);
        return true;
    };
    const bool haveIn = take(l.sources, l.defaultSource, devices);
    const bool haveOut = take(l.sinks, l.defaultSink, devices);
    devices.insert(devices.end(), l.sources.begin(), l.sources.end());
    devices.insert(devices.end(), l.sinks.begin(), l.sinks.end());
    // A default that is not listed (a sink's monitor as the default source, no sink at all) falls back to
    // the first device of that direction. Worked out on the new list before taking the lock: the
    // virtual accessors take it themselves.
    auto first = [&devices](bool input) {
        for (size_t i = 0; i < devices.size(); ++i) {
            if ((input ? devices[i].inputCount : devices[i].outputCount) > 0) {
                return int(i);
            }
        }
        return -1;
    };
    const int defaultIn = haveIn ? 0 : first(true);
    const int defaultOut = haveOut ? (haveIn ? 1 : 0) : first(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices = std::move(devices);
        m_defaultIn = defaultIn;
        m_defaultOut = defaultOut;
    }
    watchIfWanted();
    return kOk;
}

unsigned PulseAudioFactory::devCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return unsigned(m_devices.size());
}

Status PulseAudioFactory::devInfo(unsigned index, AudioDeviceInfo* info) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (info == nullptr || index >= m_devices.size()) {
        return kEAudioInvalidDevice;
    }
    *info = m_devices[index];
    return kOk;
}

int PulseAudioFactory::defaultCapture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultIn;
}

int PulseAudioFactory::defaultPlayback() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultOut;
}

void PulseAudioFactory::setChangeCallback(std::function<void()> cb) {
    stopWatch();
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_changeCb = std::move(cb);
    }
    watchIfWanted();
}

// Starts watching when someone wants to hear of changes and no watch runs (none yet: no server at the time;
// or the server it watched went away). A server that appears later is watched from the next refresh.
void PulseAudioFactory::watchIfWanted() {
    std::unique_ptr<Watch> gone;
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        if (!m_changeCb || (m_watch && !m_watch->lost)) {
            return;
        }
        if (m_watch && pa().threaded_mainloop_in_thread(m_watch->loop)) {
            return;  // a loop can't be stopped from its own thread: a refresh elsewhere replaces it
        }
        gone = std::move(m_watch);
        auto w = std::make_unique<Watch>();
        w->cb = m_changeCb;
        if (w->start()) {
            m_watch = std::move(w);
        } else if (PulseLibrary::serverReachable()) {
            StackLog::write(2, "pulse_audio", "cannot watch the sound server for device changes");
        }
    }
}

Status PulseAudioFactory::createStream(const AudioStreamParam& param, CaptureCallback cap,
                                       PlaybackCallback play, std::unique_ptr<AudioDevStream>* out) {
    if (out == nullptr || param.samplesPerFrame == 0 || param.clockRate == 0) {
        return kEInvalidArg;
    }
    std::string capName, playName;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto pick = [&](int idx, bool input, std::string* name) {
            if (idx < 0 || size_t(idx) >= m_devices.size()) {
                return false;
            }
            const AudioDeviceInfo& d = m_devices[size_t(idx)];
            if ((input ? d.inputCount : d.outputCount) == 0) {
                return false;
            }
            *name = d.uid;
            return true;
        };
        if (param.dir != AudioDir::Playback && !pick(param.captureDev, true, &capName)) {
            return kEAudioInvalidDevice;
        }
        if (param.dir != AudioDir::Capture && !pick(param.playbackDev, false, &playName)) {
            return kEAudioInvalidDevice;
        }
    }
    *out = std::make_unique<PulseStream>(param, capName, playName, std::move(cap), std::move(play));
    return kOk;
}

namespace {

// PulseAudio's devices while a server answers, the null device otherwise; which of the two is decided at each
// refresh, so a server that starts after the program is found at the next refresh.
class DefaultAudioFactory : public AudioDeviceFactory {
public:
    const char* name() const override { return active().name(); }
    Status refresh() override {
        m_usePulse = m_pulse.refresh() == kOk;
        return kOk;
    }
    unsigned devCount() const override { return active().devCount(); }
    Status devInfo(unsigned index, AudioDeviceInfo* info) const override {
        return active().devInfo(index, info);
    }
    int defaultCapture() const override { return active().defaultCapture(); }
    int defaultPlayback() const override { return active().defaultPlayback(); }
    Status createStream(const AudioStreamParam& param, CaptureCallback cap, PlaybackCallback play,
                        std::unique_ptr<AudioDevStream>* out) override {
        return active().createStream(param, std::move(cap), std::move(play), out);
    }
    void setChangeCallback(std::function<void()> cb) override { m_pulse.setChangeCallback(std::move(cb)); }
    bool usesPulse() const { return m_usePulse; }

private:
    const AudioDeviceFactory& active() const {
        return m_usePulse ? static_cast<const AudioDeviceFactory&>(m_pulse) : m_null;
    }
    AudioDeviceFactory& active() { return m_usePulse ? static_cast<AudioDeviceFactory&>(m_pulse) : m_null; }

    PulseAudioFactory m_pulse;
    NullAudioFactory m_null{false};
    std::atomic<bool> m_usePulse{false};
};

}  // namespace

std::shared_ptr<AudioDeviceFactory> registerDefaultAudioFactory(AudioDeviceRegistry& registry) {
    auto factory = std::make_shared<DefaultAudioFactory>();
    factory->refresh();
    if (!factory->usesPulse()) {
        StackLog::write(1, "audio", "no sound server answers: using the null audio device");
    }
    registry.registerFactory(factory);
    return factory;
}

}  // namespace qp::stack::media
