/*
 * Takes log lines from the stack and from libre, filters them by level, bounds them and hands them
 * to the installed sink or, without one, to standard error. write(), writef(), error() and libre's
 * handler all end in writeHead(), the one place where lines are cleaned and delivered. The level
 * is atomic and the sink sits behind a mutex, so both may change while other threads log.
 */
#include "stack/StackLog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/LogLine.h"
#include "stack/LibreIncludes.h"

// re_dbg.h uses these macros, so they have to be defined before it is included.
#define DEBUG_MODULE "qp"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

namespace qp::stack {

namespace {
std::mutex g_sinkMutex;
std::shared_ptr<const LogSink> g_sink;
std::atomic<int> g_level{4};
// The repeats of the standard error output, with their lock; never destroyed (lines come until exit).
struct StderrRepeats {
    std::mutex mutex;
    logline::RepeatFolder folder;
};
// Created on first use; C++ makes that initialisation safe when several threads log their first
// line at once.
StderrRepeats& stderrRepeats() {
    static StderrRepeats* r = new StderrRepeats;
    return *r;
}

// A sender is a short tag.
constexpr size_t kSenderBytes = 64;

// The formatted text, only as much of it as a line keeps, and the size of the whole.
struct Formatted {
    std::string text;
    size_t wholeBytes = 0;
};

// vsnprintf returns the length the full text would have, even when it cuts. So `wholeBytes` can
// exceed `text.size()`, which is how writeHead() learns that something was dropped. A formatting
// failure gives empty text and size 0.
Formatted vformat(const char* fmt, va_list ap) {
    Formatted out;
    // One byte more than is kept, for the terminating zero that vsnprintf writes; the resize below
    // drops it again.
    out.text.resize(logline::kMaxBytes + 1);
    const int n = std::vsnprintf(out.text.data(), out.text.size(), fmt, ap);
    if (n < 0) {
        return {};
    }
    out.wholeBytes = static_cast<size_t>(n);
    out.text.resize(std::min(out.wholeBytes, logline::kMaxBytes));
    return out;
}

void libreHandler(int level, const char* p, size_t len, void*) {
    // libre: 0..3 errors, 4 warning, 5 notice, 6 info, 7 debug.
    int ours = level <= DBG_ERR ? 1 : level == DBG_WARNING ? 2 : level == DBG_NOTICE ? 3 : 5;
    std::string_view text(p, len);
    // Line ends are stripped here because the standard error output adds its own.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    StackLog::write(ours, "libre", text);
}
}  // namespace

void StackLog::setSink(LogSink sink) {
    // An empty function is stored as a null pointer, which writeHead() takes as the sign to use
    // standard error.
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
    writeHead(level, sender, text, 0);
}

// A `wholeBytes` of 0, as write() passes, means that `text` is already complete.
void StackLog::writeHead(int level, std::string_view sender, std::string_view text, size_t wholeBytes) {
    if (!enabled(level)) {
        return;
    }
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        // Only the pointer is copied under the lock. The sink then runs unlocked, so it may log or
        // call setSink() itself, and the copy keeps it alive if another thread replaces it
        // meanwhile. The old sink can therefore still get a line just after setSink() returns.
        sink = g_sink;
    }
    // Whatever a caller passes, a sink gets one bounded line (the engine's writer folds repeats in its file).
    std::string ownSender;
    // `sender` and `text` may be pointed at these strings below, so they must live until the line
    // is delivered.
    std::string ownText;
    if (!logline::isClean(sender, kSenderBytes)) {
        ownSender = logline::oneLine(sender, kSenderBytes);
        sender = ownSender;
    }
    // A shortened head goes through oneLine() even when it is clean, because the whole size has to
    // be passed on.
    if (wholeBytes > text.size() || !logline::isClean(text)) {
        ownText = logline::oneLine(text, logline::kMaxBytes, wholeBytes);
        text = ownText;
    }
    if (sink) {
        (*sink)(level, sender, text);
        return;
    }
    std::string line;
    line.append(sender).append(": ").append(text);
    StderrRepeats& r = stderrRepeats();
    // Held over both prints, so the summary of earlier repeats comes directly before the line that
    // ended them.
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string summary;
    if (!r.folder.admit(line, summary)) {
        return;
    }
    if (!summary.empty()) {
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void StackLog::writef(int level, const char* sender, const char* fmt, ...) {
    // Tested before formatting, so a filtered line costs no vsnprintf.
    if (!enabled(level)) {
        return;
    }
    // Most lines fit the stack buffer: no allocation for them.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // The first vsnprintf uses up its argument list; `ap` stays untouched for the second pass in
    // vformat().
    va_copy(copy, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    // The result must be smaller than the buffer because of the terminating zero: 1023 characters
    // fit, 1024 take the slower path.
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        va_end(ap);
        write(level, sender, std::string_view(buf, static_cast<size_t>(n)));
        return;
    }
    const Formatted f = vformat(fmt, ap);
    va_end(ap);
    writeHead(level, sender, f.text, f.wholeBytes);
}

void StackLog::error(int level, const char* sender, int err, const char* fmt, ...) {
    if (!enabled(level)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap).text;
    va_end(ap);
    text += ": ";
    text += statusText(err);
    text += " [status=" + std::to_string(err) + "]";
    write(level, sender, text);
}

void StackLog::attachLibre() {
    // Libre itself drops what is less severe than a warning, so notices and traces do not reach
    // the handler with this setting.
    dbg_init(DBG_WARNING, DBG_NONE);
    dbg_handler_set(&libreHandler, nullptr);
}

std::string statusText(int err) {
    if (err == 0) {
        return "Success";
    }
    char buf[256];
    // The GNU variant may return a fixed string and leave `buf` unwritten, so only the returned
    // pointer is used.
    const char* s = strerror_r(err, buf, sizeof buf);  // GNU variant
    return s ? std::string(s) : std::string("Unknown error");
}

}  // namespace qp::stack
