#include "engine/EngineLog.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/LogLine.h"
#include "engine/IBizCallFactory.h"
#include "engine/IEngineLogger.h"
#include "engine/VCELogMessage.h"
#include "stack/StackLog.h"

namespace {

namespace logline = qp::logline;

// This thread's T, or nullptr once the thread's exit destroyed it. The main thread's thread-locals are
// destroyed at exit before the static objects, and the engine's statics (the timer heap's leftover entries,
// the lines they hold) still log from their destructors then: a line must not reach a destroyed cache.
template <class T>
T* threadSlot() {
    thread_local bool gone = false;  // trivially destructible: readable for the whole exit
    if (gone) {
        return nullptr;
    }
    struct Slot {
        T value;
        // Set before the value goes, so a line logged while it is destroyed takes the slow way.
        ~Slot() { gone = true; }
    };
    thread_local Slot slot;
    return &slot.value;
}

struct CachedLogger {
    MTObjects::THolder<IEngineLogger> logger;
    uint64_t generation = 0;
};

// Hands one terminated line to the application's logger, which reads it during the call only. Each thread
// keeps the logger it last used until the factory's logger changes, so a line takes no lock and no reference;
// a line written from inside the logger, or after the thread's cache is gone, asks the factory (it must not
// replace the logger in use).
void handOver(int level, const char* text) {
    thread_local int depth = 0;
    CachedLogger* cache = depth == 0 ? threadSlot<CachedLogger>() : nullptr;
    MTObjects::THolder<IEngineLogger> own;
    IEngineLogger* logger = nullptr;
    if (cache != nullptr) {
        const uint64_t generation = IBizCallFactory::loggerGeneration();
        if (generation != cache->generation) {
            cache->logger = IBizCallFactory::currentLogger();
            cache->generation = generation;
        }
        logger = cache->logger.get();
    } else {
        own = IBizCallFactory::currentLogger();
        logger = own.get();
    }
    if (logger == nullptr || !logger->MTRefIsValid()) {
        return;
    }
    VCELogMessage msg(nullptr, 0, VCELogMessage::Borrowed{text});
    struct Inside {
        int& depth;
        explicit Inside(int& d) : depth(d) { ++depth; }
        ~Inside() { --depth; }
    } inside(depth);
    logger->message(static_cast<unsigned>(level), msg);
}

// Repeats of the engine's lines, compared without their time. The lock is held while a line is handed over,
// so that a summary of repeats lands right after the line repeated; a line logged from inside the logger
// (the lock held by its own thread) is handed over unfolded.
// Never destroyed: the engine's statics still log from their destructors at exit.
struct Repeats {
    std::recursive_mutex mutex;
    logline::RepeatFolder folder;
    uint64_t generation = 0;  // a new logger starts afresh
};
Repeats& repeats() {
    static Repeats* r = new Repeats;
    return *r;
}
thread_local int g_folding = 0;

// Every line of the engine and the stack goes through here: one bounded line whatever its caller wrote
// (stack lines come escaped already), repeats folded. `keyFrom` skips the line's time; `wholeBytes` tells
// the size of a text a bounded formatter cut. `text` is terminated (the logger reads up to its zero).
void deliver(int level, std::string_view text, size_t keyFrom = 0, size_t wholeBytes = 0) {
    constexpr size_t kLineBytes = logline::kMaxBytes + logline::kDecorationBytes;
    std::string own;
    if (wholeBytes > text.size() || !logline::isClean(text, kLineBytes)) {
        own = logline::oneLine(text, kLineBytes, wholeBytes);
        text = own;
    }
    if (g_folding > 0) {
        handOver(level, text.data());
        return;
    }
    Repeats& r = repeats();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    ++g_folding;
    if (const uint64_t generation = IBizCallFactory::loggerGeneration(); generation != r.generation) {
        r.folder = {};
        r.generation = generation;
    }
    std::string summary;
    if (r.folder.admit(text.substr(std::min(keyFrom, text.size())), summary)) {
        if (!summary.empty()) {
            handOver(level, summary.c_str());
        }
        handOver(level, text.data());
    }
    --g_folding;
}

// The line being put together on this thread. Its buffer keeps its capacity from line to line, so a line
// costs no allocation; a line written from inside a logger (while the buffer is in use) or after the thread's
// buffer is gone gets its own.
class ThreadLine {
public:
    ThreadLine() {
        thread_local bool busy = false;
        std::string* buffer = busy ? nullptr : threadSlot<std::string>();
        if (buffer == nullptr) {
            m_text = &m_own;
            return;
        }
        busy = true;
        m_busy = &busy;
        m_text = buffer;
        buffer->clear();
    }
    ~ThreadLine() {
        if (m_busy != nullptr) {
            // A rare huge line (a whole message dump) does not pin its memory for the thread's life.
            if (m_text->capacity() > kKeptCapacity) {
                std::string().swap(*m_text);
            }
            *m_busy = false;
        }
    }
    ThreadLine(const ThreadLine&) = delete;
    ThreadLine& operator=(const ThreadLine&) = delete;
    std::string& text() { return *m_text; }

private:
    static constexpr size_t kKeptCapacity = 16 * 1024;
    std::string m_own;
    std::string* m_text = nullptr;
    bool* m_busy = nullptr;
};

// "HH:MM:SS.mmm " of the local time. localtime_r takes the time-zone lock and converts the whole date, so
// each thread converts once a second and only the milliseconds are written per line.
void appendStamp(std::string& out) {
    timeval now{};
    gettimeofday(&now, nullptr);
    thread_local time_t lastSecond = -1;
    thread_local char hms[16] = {};
    thread_local size_t hmsLength = 0;
    if (now.tv_sec != lastSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const int n =
            std::snprintf(hms, sizeof hms, "%02d:%02d:%02d.", local.tm_hour, local.tm_min, local.tm_sec);
        hmsLength = n > 0 ? std::min(static_cast<size_t>(n), sizeof hms - 1) : 0;
        lastSecond = now.tv_sec;
    }
    const int ms = static_cast<int>(now.tv_usec / 1000);
    const char digits[4] = {char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), ' '};
    out.append(hms, hmsLength).append(digits, sizeof digits);
}

}  // namespace

void showLog(int level, const char* data, int /*len*/) {
    deliver(level, data ? std::string_view(data) : std::string_view(""));
}

void InstallEngineLogWriter() {
    qp::stack::StackLog::setSink([](int level, std::string_view sender, std::string_view text) {
        ThreadLine line;
        std::string& out = line.text();
        out.reserve(16 + sender.size() + text.size() + 1);
        appendStamp(out);
        const size_t stamped = out.size();
        out.append(sender).append(1, ' ').append(text);
        deliver(level, out, stamped);
    });
}

void EngineLogf(const char* fmt, ...) {
    char buf[2048];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, kEngineLogMaxChars + 1, fmt, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const std::string_view text(buf,
                                std::min(static_cast<size_t>(n), static_cast<size_t>(kEngineLogMaxChars)));
    deliver(0, text, 0, static_cast<size_t>(n));
}

void VceLog(int level, const char* sender, const char* fmt, ...) {
    if (!qp::stack::StackLog::enabled(level)) {
        return;
    }
    char buf[2048];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, kEngineLogMaxChars + 1, fmt, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const std::string_view text(buf,
                                std::min(static_cast<size_t>(n), static_cast<size_t>(kEngineLogMaxChars)));
    qp::stack::StackLog::writeHead(level, sender ? sender : "", text, static_cast<size_t>(n));
}
