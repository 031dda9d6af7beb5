#include "app/schema/SchemaLog.h"

#include "base/LogLine.h"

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

// Held while a line goes to stderr; never destroyed, as lines come until exit.
std::mutex& writeMutex() {
    static auto* m = new std::mutex;
    return *m;
}

qp::logline::RepeatFolder& repeats() {
    static auto* folder = new qp::logline::RepeatFolder;
    return *folder;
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
    // One bounded line whatever the text (a server's answer quoted in it). Called outside the sink's lock, so
    // a sink may log or replace itself.
    std::string own;
    if (!qp::logline::isClean(text)) {
        own = qp::logline::oneLine(text);
        text = own;
    }
    if (sink) {
        sink(level, text);  // a test's sink sees every line, repeats too
        return;
    }
    std::lock_guard write(writeMutex());
    std::string summary;
    if (!repeats().admit(text, summary)) {
        return;
    }
    if (!summary.empty()) {
        writeToStderr(level, summary);
    }
    writeToStderr(level, text);
}

}  // namespace schema
