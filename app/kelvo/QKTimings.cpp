/*
 * Keeps one process-wide table, holding the defaults until replaced.
 */
#include "app/kelvo/QKTimings.h"

namespace {
QKTimings& table() {
    static QKTimings timings;
    return timings;
}
}  // namespace

const QKTimings& QKTimings::current() {
    return table();
}
void QKTimings::setCurrent(const QKTimings& timings) {
    // Overwrites in place, so references from current() see the new values.
    table() = timings;
}
