#include "app/schema/SchemaLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace schema {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

void writeToStderr(LogLevel level, std::string_view text) {
    const char* tag = level == LogLevel::Error ? "error" : level == LogLevel::Warning ? "warning" : "info";
    std::fprintf(stderr, "schema %s: %.*s\n", tag, static_cast<int>(text.size()), text.data());
}

}  // namespace

void setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

void log(LogLevel level, std::string_view text) {
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    // Called outside the lock, so a sink may log or replace itself.
    if (sink) {
        sink(level, text);
    } else {
        writeToStderr(level, text);
    }
}

}  // namespace schema
