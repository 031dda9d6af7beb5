#include "app/main/StartupTrace.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>
#include <cstdio>
#include <ctime>

namespace {

// Milliseconds since the kernel started this process: boot-time clock now less the process's start time
// from /proc (in clock ticks since boot); -1 when /proc cannot tell.
double sinceExecMs() {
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
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

void startup::mark(const char* what) {
    static const bool on = qEnvironmentVariableIsSet("QORPHONE_STARTUP_TRACE");
    if (!on)
        return;
    std::fprintf(stderr, "STARTUP: %.0f ms %s\n", sinceExecMs(), what);
    std::fflush(stderr);
}
