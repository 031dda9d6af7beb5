#include "stack/StackLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "stack/LibreIncludes.h"

#define DEBUG_MODULE "qp"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

namespace qp::stack {

namespace {
std::mutex g_sinkMutex;
std::shared_ptr<const LogSink> g_sink;
std::atomic<int> g_level{4};

std::string vformat(const char* fmt, va_list ap) {
    char buf[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return {};
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        return std::string(buf, static_cast<size_t>(n));
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

void libreHandler(int level, const char* p, size_t len, void*) {
    // libre: 0..3 errors, 4 warning, 5 notice, 6 info, 7 debug.
    int ours = level <= DBG_ERR ? 1 : level == DBG_WARNING ? 2 : level == DBG_NOTICE ? 3 : 5;
    std::string_view text(p, len);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    StackLog::write(ours, "libre", text);
}
}  // namespace

void StackLog::setSink(LogSink sink) {
    auto p = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(p);
}

void StackLog::setLevel(int level) {
    g_level = level;
}

int StackLog::level() {
    return g_level;
}

void StackLog::write(int level, std::string_view sender, std::string_view text) {
    if (!enabled(level)) {
        return;
    }
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(level, sender, text);
    } else {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(sender.size()), sender.data(),
                     static_cast<int>(text.size()), text.data());
    }
}

void StackLog::writef(int level, const char* sender, const char* fmt, ...) {
    if (!enabled(level)) {
        return;
    }
    // Most lines fit the stack buffer: no allocation for them.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        va_end(ap);
        write(level, sender, std::string_view(buf, static_cast<size_t>(n)));
        return;
    }
    std::string text = vformat(fmt, ap);
    va_end(ap);
    write(level, sender, text);
}

void StackLog::error(int level, const char* sender, int err, const char* fmt, ...) {
    if (!enabled(level)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    text += ": ";
    text += statusText(err);
    text += " [status=" + std::to_string(err) + "]";
    write(level, sender, text);
}

void StackLog::attachLibre() {
    dbg_init(DBG_WARNING, DBG_NONE);
    dbg_handler_set(&libreHandler, nullptr);
}

std::string statusText(int err) {
    if (err == 0) {
        return "Success";
    }
    char buf[256];
    const char* s = strerror_r(err, buf, sizeof buf);  // GNU variant
    return s ? std::string(s) : std::string("Unknown error");
}

}  // namespace qp::stack
