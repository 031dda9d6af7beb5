// PulseAudio's client libraries (libpulse and its blocking "simple" API, both of one package), loaded at run
// time. They and what they pull in (sound file codecs, X11, D-Bus, systemd; about 3 MiB resident) are loaded
// only once a sound server looks reachable, so a process on a machine without one never pays for them and
// uses the null device.
//
// Threads: serverReachable() and load() may be called from any thread; load() opens the library at most once
// per process (later calls return the same table, or nullptr again when it could not be opened). The table is
// read-only after loading; its functions keep libpulse's own threading rules.
// Ownership: the library stays loaded until the process ends (SharedLibrary.h), and the table is never freed.
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/simple.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <string>

namespace qp::stack::media {

// Every function called through the table, by its name in libpulse without the "pa_" prefix.
#define QP_PULSE_FUNCTIONS(X)            \
    X(mainloop_new)                      \
    X(mainloop_get_api)                  \
    X(mainloop_iterate)                  \
    X(mainloop_free)                     \
    X(threaded_mainloop_new)             \
    X(threaded_mainloop_get_api)         \
    X(threaded_mainloop_start)           \
    X(threaded_mainloop_stop)            \
    X(threaded_mainloop_free)            \
    X(threaded_mainloop_lock)            \
    X(threaded_mainloop_unlock)          \
    X(threaded_mainloop_wait)            \
    X(threaded_mainloop_signal)          \
    X(threaded_mainloop_in_thread)       \
    X(context_new)                       \
    X(context_connect)                   \
    X(context_disconnect)                \
    X(context_unref)                     \
    X(context_get_state)                 \
    X(context_errno)                     \
    X(context_set_state_callback)        \
    X(context_set_subscribe_callback)    \
    X(context_subscribe)                 \
    X(context_get_server_info)           \
    X(context_get_sink_info_list)        \
    X(context_get_source_info_list)      \
    X(context_get_sink_info_by_index)    \
    X(context_get_source_info_by_index)  \
    X(context_set_sink_volume_by_name)   \
    X(context_set_source_volume_by_name) \
    X(context_set_sink_mute_by_name)     \
    X(context_set_source_mute_by_name)   \
    X(operation_unref)                   \
    X(operation_get_state)               \
    X(operation_cancel)                  \
    X(proplist_gets)                     \
    X(cvolume_avg)                       \
    X(cvolume_set)                       \
    X(stream_new)                        \
    X(stream_connect_record)             \
    X(stream_connect_playback)           \
    X(stream_disconnect)                 \
    X(stream_unref)                      \
    X(stream_get_state)                  \
    X(stream_set_state_callback)         \
    X(stream_set_read_callback)          \
    X(stream_set_write_callback)         \
    X(stream_readable_size)              \
    X(stream_peek)                       \
    X(stream_drop)                       \
    X(stream_write)                      \
    X(strerror)

// The blocking playback API of libpulse-simple, for sounds played start to end from a thread of their own.
#define QP_PULSE_SIMPLE_FUNCTIONS(X) \
    X(simple_new)                    \
    X(simple_write)                  \
    X(simple_drain)                  \
    X(simple_free)

struct PulseLibrary {
#define QP_PULSE_MEMBER(name) decltype(&::pa_##name) name = nullptr;
    QP_PULSE_FUNCTIONS(QP_PULSE_MEMBER)
    QP_PULSE_SIMPLE_FUNCTIONS(QP_PULSE_MEMBER)
#undef QP_PULSE_MEMBER

    // True when a server may answer: $PULSE_SERVER is set, a client.conf names a default server, or a native
    // socket exists where servers put it ($XDG_RUNTIME_DIR/pulse/native, /run/user/UID/pulse/native, the
    // system-wide /var/run/pulse/native). Only looks at the environment and the file system; the library is
    // not loaded.
    static bool serverReachable();

    // The table, loading both libraries on the first call; nullptr (and one log line) when one cannot be
    // opened or lacks a function.
    static const PulseLibrary* load();
};

}  // namespace qp::stack::media
