#include "app/core/StartupTrace.h"

#include "base/LogLine.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>
#include <cstdio>
#include <ctime>

namespace {

// The process's start in milliseconds of the boot-time clock, from /proc (in clock ticks since boot); -1
// when /proc cannot tell.
double startMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold spaces: fields count from after its closing one.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 (starttime) is the 20th after the name and state.
    if (fields.size() < 20)
        return -1;
    bool ok = false;
    const double startTicks = fields.at(19).toDouble(&ok);
    if (!ok)
        return -1;
    return startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

bool startup::enabled() {
    static const bool on = qEnvironmentVariableIsSet("QORPHONE_STARTUP_TRACE");
    return on;
}

double startup::sinceExecMs() {
    static const double start = startMs();
    if (start < 0)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - start;
}

void startup::mark(const char* what) {
    if (!enabled())
        return;
    std::fprintf(stderr, "STARTUP: %.0f ms %s\n", sinceExecMs(),
                 qp::logline::oneLine(what ? what : "").c_str());
    std::fflush(stderr);
}
