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

void showLog(int level, const char* data, int /*len*/) {
    MTObjects::THolder<IEngineLogger> logger = CF()->getLogger();
    if (!logger.isUsable()) {
        return;
    }
    VCELogMessage msg(nullptr, 0);
    msg.strm() << (data ? data : "");
    logger->message(static_cast<unsigned>(level), msg);
}

void InstallEngineLogWriter() {
    qp::stack::StackLog::setSink([](int level, std::string_view sender, std::string_view text) {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(now.tv_usec / 1000));
        std::string line;
        line.reserve(sizeof stamp + sender.size() + text.size() + 1);
        line.append(stamp).append(sender).append(" ").append(text);
        showLog(level, line.c_str(), static_cast<int>(line.size()));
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
