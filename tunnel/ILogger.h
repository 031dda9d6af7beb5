// Log sink of the tunnel library.
#pragma once

#include <cstdarg>

namespace tunnel {

class ILogger {
public:
    virtual ~ILogger() = default;

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        LogV(format, args);
        va_end(args);
    }

    // Implementations format the line themselves (vsnprintf and the like).
    virtual void LogV(const char* format, va_list args) = 0;
};

}  // namespace tunnel
