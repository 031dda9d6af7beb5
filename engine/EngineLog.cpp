#include "engine/EngineLog.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/IBizCallFactory.h"
#include "engine/IEngineLogger.h"
#include "engine/VCELogMessage.h"
#include "stack/StackLog.h"

namespace {

void deliver(int level, std::string line) {
    MTObjects::THolder<IEngineLogger> logger = CF()->getLogger();
    if (!logger.isUsable()) {
        return;
    }
    VCELogMessage msg(nullptr, 0, std::move(line));
    logger->message(static_cast<unsigned>(level), msg);
}

// "HH:MM:SS.mmm " of the local time. localtime_r takes the time-zone lock and converts the whole date, so
// each thread converts once a second and only the milliseconds are written per line.
void appendStamp(std::string& out) {
    timeval now{};
    gettimeofday(&now, nullptr);
    thread_local time_t lastSecond = -1;
    thread_local char hms[16] = {};
    if (now.tv_sec != lastSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        std::snprintf(hms, sizeof hms, "%02d:%02d:%02d.", local.tm_hour, local.tm_min, local.tm_sec);
        lastSecond = now.tv_sec;
    }
    const int ms = static_cast<int>(now.tv_usec / 1000);
    const char digits[5] = {char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), ' ', '\0'};
    out.append(hms).append(digits);
}

}  // namespace

void showLog(int level, const char* data, int /*len*/) {
    deliver(level, data ? data : "");
}

void InstallEngineLogWriter() {
    qp::stack::StackLog::setSink([](int level, std::string_view sender, std::string_view text) {
        std::string line;
        line.reserve(16 + sender.size() + text.size() + 1);
        appendStamp(line);
        line.append(sender).append(" ").append(text);
        deliver(level, std::move(line));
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
    showLog(0, buf, static_cast<int>(std::strlen(buf)));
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
    qp::stack::StackLog::write(level, sender ? sender : "", buf);
}
