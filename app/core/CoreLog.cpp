#include "app/core/CoreLog.h"

#include "app/core/StartupTrace.h"

#include <cstdio>
#include <mutex>

namespace corelog {
namespace {

std::mutex g_lock;
std::function<void(const QString&)> g_sink;

}  // namespace

void write(const QString& line) {
    std::function<void(const QString&)> sink;
    {
        std::lock_guard<std::mutex> g(g_lock);
        sink = g_sink;
    }
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    if (startup::enabled())
        std::fprintf(stderr, "[%.0f ms] %s\n", startup::sinceExecMs(), bytes.constData());
    else
        std::fprintf(stderr, "%s\n", bytes.constData());
}

void setSink(std::function<void(const QString&)> sink) {
    std::lock_guard<std::mutex> g(g_lock);
    g_sink = std::move(sink);
}

}  // namespace corelog
