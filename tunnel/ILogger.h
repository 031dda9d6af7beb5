// Log sink of the tunnel library. Log() formats the line and hands it over as one bounded line
// (base/LogLine.h: control characters escaped, a long text cut with its size told), so that no text from
// the server or the network can forge a line or grow one without bound. Called on the library's threads.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/LogLine.h"

namespace tunnel {

class ILogger {
public:
    virtual ~ILogger() = default;

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[qp::logline::kMaxBytes + 1];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n < 0) {
            return;
        }
        const size_t whole = static_cast<size_t>(n);
        const std::string_view head(buffer, whole < sizeof buffer ? whole : sizeof buffer - 1);
        if (whole == head.size() && qp::logline::isClean(head)) {
            WriteLine(head);
        } else {
            WriteLine(qp::logline::oneLine(head, qp::logline::kMaxBytes, whole));
        }
    }

    // One line, without a line feed, at most qp::logline::kMaxBytes long.
    virtual void WriteLine(std::string_view line) = 0;
};

}  // namespace tunnel
