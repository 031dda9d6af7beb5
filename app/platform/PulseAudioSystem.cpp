#include "app/platform/PulseAudioSystem.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstring>

#include "app/core/CoreLog.h"
#include "stack/media/PulseLibrary.h"

using qp::stack::media::PulseLibrary;

struct PulseAudioSystem::Snapshot {
    std::vector<AudioDevice> devices;
    QString defaultSink, defaultSource;
    bool jack = false;
    std::vector<std::pair<QString, pa_cvolume>> sinkVolumes, sourceVolumes;
};

namespace {

// Called only once the constructor has the library.
const PulseLibrary& pa() {
    return *PulseLibrary::load();
}

struct Pending {
    pa_threaded_mainloop* loop;
    int left;
    PulseAudioSystem::Snapshot* snap;
    bool ok = true;
};

void done(Pending* p) {
    if (--p->left == 0)
        pa().threaded_mainloop_signal(p->loop, 0);
}

QString prop(pa_proplist* list, const char* key) {
    const char* v = list ? pa().proplist_gets(list, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

AudioDevice describe(const char* name, const char* description, pa_proplist* props, bool input) {
    AudioDevice d;
    d.uid = QString::fromUtf8(name ? name : "");
    d.name = QString::fromUtf8(description ? description : "");
    d.input = input;
    d.output = !input;
    d.builtIn = prop(props, "device.bus") == QLatin1String("pci") ||
                prop(props, "device.form_factor") == QLatin1String("internal");
    d.aggregate = prop(props, "device.class") == QLatin1String("filter");
    static const QStringList wornForms = {QStringLiteral("headset"), QStringLiteral("headphone"),
                                          QStringLiteral("handset"), QStringLiteral("hands-free")};
    d.worn = wornForms.contains(prop(props, "device.form_factor"));
    d.bluetooth = prop(props, "device.bus") == QLatin1String("bluetooth");
    if (d.bluetooth) {
        // The Bluetooth modules name the address in one of these; anything else is not taken for one.
        static const QRegularExpression address(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
        for (const char* key : {"api.bluez5.address", "device.string"}) {
            const QString v = prop(props, key);
            if (address.match(v).hasMatch()) {
                d.bluetoothAddress = v.toUpper();
                break;
            }
        }
    }
    return d;
}

// Waits (loop locked) until the operation is done; false when the server went away.
bool wait(pa_threaded_mainloop* loop, pa_context* ctx, pa_operation* op) {
    if (!op)
        return false;
    while (pa().operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa().context_get_state(ctx))) {
            pa().operation_cancel(op);
            break;
        }
        pa().threaded_mainloop_wait(loop);
    }
    const bool ok = pa().operation_get_state(op) == PA_OPERATION_DONE;
    pa().operation_unref(op);
    return ok;
}

}  // namespace

PulseAudioSystem::PulseAudioSystem() {
    // The client library is loaded only when a server may answer: without one the program never maps it.
    if (!PulseLibrary::serverReachable() || PulseLibrary::load() == nullptr) {
        corelog::write(QStringLiteral("SYS: no sound server, audio devices unavailable"));
        return;
    }
    m_loop = pa().threaded_mainloop_new();
    if (!m_loop)
        return;
    m_ctx = pa().context_new(pa().threaded_mainloop_get_api(m_loop), "QorPhone");
    if (!m_ctx)
        return;
    pa().context_set_state_callback(
        m_ctx,
        [](pa_context*, void* ud) {
            pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0);
        },
        m_loop);
    if (pa().context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa().threaded_mainloop_start(m_loop) < 0) {
        corelog::write(QStringLiteral("SYS: no sound server, audio devices unavailable"));
        return;
    }
    pa().threaded_mainloop_lock(m_loop);
    for (;;) {
        const pa_context_state_t st = pa().context_get_state(m_ctx);
        if (st == PA_CONTEXT_READY) {
            m_ready = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(st))
            break;
        pa().threaded_mainloop_wait(m_loop);
    }
    if (m_ready) {
        pa().context_set_subscribe_callback(
            m_ctx,
            [](pa_context*, pa_subscription_event_type_t t, uint32_t index, void* ud) {
                static_cast<PulseAudioSystem*>(ud)->onEvent(t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK,
                                                            t & PA_SUBSCRIPTION_EVENT_TYPE_MASK, index);
            },
            this);
        pa_operation* op = pa().context_subscribe(
            m_ctx,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                   PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr);
        if (op)
            pa().operation_unref(op);
    }
    pa().threaded_mainloop_unlock(m_loop);
    if (!m_ready) {
        corelog::write(QStringLiteral("SYS: no sound server, audio devices unavailable"));
        return;
    }
    Snapshot s;
    if (snapshot(s)) {
        m_lastOut = s.defaultSink;
        m_lastIn = s.defaultSource;
        m_lastJack = s.jack;
    }
}

PulseAudioSystem::~PulseAudioSystem() {
    setListener(nullptr);
    if (m_loop)
        pa().threaded_mainloop_stop(m_loop);
    if (m_ctx) {
        pa().context_disconnect(m_ctx);
        pa().context_unref(m_ctx);
    }
    if (m_loop)
        pa().threaded_mainloop_free(m_loop);
}

bool PulseAudioSystem::snapshot(Snapshot& out) {
    if (!m_ready)
        return false;
    // The Pulse thread cannot wait for its own answers.
    if (pa().threaded_mainloop_in_thread(m_loop))
        return false;
    pa().threaded_mainloop_lock(m_loop);
    Pending p{m_loop, 3, &out};
    pa_operation* ops[3];
    ops[0] = pa().context_get_server_info(
        m_ctx,
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* p = static_cast<Pending*>(ud);
            if (i) {
                p->snap->defaultSink = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
                p->snap->defaultSource =
                    QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
            }
            done(p);
        },
        &p);
    ops[1] = pa().context_get_sink_info_list(
        m_ctx,
        [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
            auto* p = static_cast<Pending*>(ud);
            if (eol != 0) {
                done(p);
                return;
            }
            AudioDevice d = describe(i->name, i->description, i->proplist, false);
            if (d.builtIn && i->active_port && std::strstr(i->active_port->name, "headphones"))
                p->snap->jack = true;
            p->snap->sinkVolumes.push_back({d.uid, i->volume});
            p->snap->devices.push_back(d);
        },
        &p);
    ops[2] = pa().context_get_source_info_list(
        m_ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
            auto* p = static_cast<Pending*>(ud);
            if (eol != 0) {
                done(p);
                return;
            }
            if (i->monitor_of_sink != PA_INVALID_INDEX)
                return;  // a sink's monitor is no microphone
            AudioDevice d = describe(i->name, i->description, i->proplist, true);
            p->snap->sourceVolumes.push_back({d.uid, i->volume});
            p->snap->devices.push_back(d);
        },
        &p);
    bool ok = true;
    for (pa_operation* op : ops) {
        if (!op) {
            ok = false;
            done(&p);
        }
    }
    while (p.left > 0 && PA_CONTEXT_IS_GOOD(pa().context_get_state(m_ctx)))
        pa().threaded_mainloop_wait(m_loop);
    for (pa_operation* op : ops) {
        if (!op)
            continue;
        // No answer may reach `p` once this frame is gone.
        if (pa().operation_get_state(op) == PA_OPERATION_RUNNING)
            pa().operation_cancel(op);
        pa().operation_unref(op);
    }
    pa().threaded_mainloop_unlock(m_loop);
    return ok && p.left <= 0;
}

bool PulseAudioSystem::devices(std::vector<AudioDevice>& out) {
    Snapshot s;
    if (!snapshot(s))
        return false;
    out = s.devices;
    return true;
}

QString PulseAudioSystem::defaultOutput() {
    Snapshot s;
    return snapshot(s) ? s.defaultSink : QString();
}

QString PulseAudioSystem::defaultInput() {
    Snapshot s;
    return snapshot(s) ? s.defaultSource : QString();
}

bool PulseAudioSystem::jackConnected() {
    Snapshot s;
    return snapshot(s) && s.jack;
}

bool PulseAudioSystem::volume(const QString& uid, bool input, double* value) {
    Snapshot s;
    if (!snapshot(s))
        return false;
    for (const auto& [name, vol] : input ? s.sourceVolumes : s.sinkVolumes) {
        if (name == uid) {
            *value = double(pa().cvolume_avg(&vol)) / PA_VOLUME_NORM;
            return true;
        }
    }
    return false;
}

bool PulseAudioSystem::setVolume(const QString& uid, bool input, double value) {
    Snapshot s;
    if (!snapshot(s))
        return false;
    for (const auto& [name, vol] : input ? s.sourceVolumes : s.sinkVolumes) {
        if (name != uid)
            continue;
        pa_cvolume v;
        pa().cvolume_set(&v, vol.channels, pa_volume_t(qBound(0.0, value, 1.0) * PA_VOLUME_NORM));
        const QByteArray n = uid.toUtf8();
        pa().threaded_mainloop_lock(m_loop);
        auto cb = [](pa_context*, int, void* ud) {
            pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0);
        };
        pa_operation* op = input
                               ? pa().context_set_source_volume_by_name(m_ctx, n.constData(), &v, cb, m_loop)
                               : pa().context_set_sink_volume_by_name(m_ctx, n.constData(), &v, cb, m_loop);
        const bool ok = wait(m_loop, m_ctx, op);
        pa().threaded_mainloop_unlock(m_loop);
        return ok;
    }
    return false;
}

bool PulseAudioSystem::setMute(const QString& uid, bool input, bool mute) {
    if (!m_ready)
        return false;
    const QByteArray n = uid.toUtf8();
    pa().threaded_mainloop_lock(m_loop);
    auto cb = [](pa_context*, int, void* ud) {
        pa().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0);
    };
    pa_operation* op = input ? pa().context_set_source_mute_by_name(m_ctx, n.constData(), mute, cb, m_loop)
                             : pa().context_set_sink_mute_by_name(m_ctx, n.constData(), mute, cb, m_loop);
    const bool ok = wait(m_loop, m_ctx, op);
    pa().threaded_mainloop_unlock(m_loop);
    return ok;
}

void PulseAudioSystem::setListener(std::function<void(Change, const QString&)> listener) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void PulseAudioSystem::notify(Change change, const QString& uid) {
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    if (m_listener)
        m_listener(change, uid);
}

void PulseAudioSystem::onEvent(unsigned facility, unsigned type, unsigned index) {
    // Pulse thread, loop lock held: ask for what changed and report from the answers.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        pa_operation* op = pa().context_get_server_info(
            m_ctx,
            [](pa_context*, const pa_server_info* i, void* ud) {
                auto* self = static_cast<PulseAudioSystem*>(ud);
                if (!i)
                    return;
                const QString out = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
                const QString in = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
                if (out != self->m_lastOut) {
                    self->m_lastOut = out;
                    self->notify(Change::DefaultOutput, QString());
                }
                if (in != self->m_lastIn) {
                    self->m_lastIn = in;
                    self->notify(Change::DefaultInput, QString());
                }
            },
            this);
        if (op)
            pa().operation_unref(op);
        return;
    }
    if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        notify(Change::DeviceList, QString());
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        pa_operation* op = pa().context_get_sink_info_by_index(
            m_ctx, index,
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* self = static_cast<PulseAudioSystem*>(ud);
                if (eol != 0 || !i)
                    return;
                self->notify(Change::Volume, QString::fromUtf8(i->name));
                const AudioDevice d = describe(i->name, i->description, i->proplist, false);
                if (d.builtIn) {
                    const bool jack = i->active_port && std::strstr(i->active_port->name, "headphones");
                    if (jack != self->m_lastJack) {
                        self->m_lastJack = jack;
                        self->notify(Change::Jack, QString());
                    }
                }
            },
            this);
        if (op)
            pa().operation_unref(op);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        pa_operation* op = pa().context_get_source_info_by_index(
            m_ctx, index,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                if (eol == 0 && i && i->monitor_of_sink == PA_INVALID_INDEX)
                    static_cast<PulseAudioSystem*>(ud)->notify(Change::Volume, QString::fromUtf8(i->name));
            },
            this);
        if (op)
            pa().operation_unref(op);
    }
}
