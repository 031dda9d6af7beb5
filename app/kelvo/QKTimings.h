// Every delay and timeout of the API client in one table, so that tests can scale them down. Read through
// QKTimings::current() at the moment a timer or request starts.
#pragma once

#include <chrono>

struct QKTimings {
    using ms = std::chrono::milliseconds;

    ms commandTimeout{10000};         // connect, write and idle read of a command before the stream started
    ms commandTimeoutStarted{15000};  // the same once the stream has started
    ms streamTimeout{15000};          // the stream: no byte for this long ends it
    ms listenerDelay{100};            // session → listener callbacks
    ms channelDeletion{100};          // deferred deletion of a released channel
    ms reconnectShort{500};           // the first reconnection delay; the back-off doubles it (QKConnector)
    ms destroySlice{200};             // qkDestroy waits in slices of this
    ms destroyDeadline{5000};         // and gives up on the session after this
    ms contactsDebounce{5000};        // phonebook re-fetch after the last change event
    ms legSilenceLimit{8 * 3600 * 1000};  // a mirrored leg without any record for this long is dropped
    int watchdogTicks = 30;  // session ticks without a stream byte before the stream is closed (on the next)

    static const QKTimings& current();
    static void setCurrent(const QKTimings& timings);
};
