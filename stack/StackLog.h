// The stack's log: level filter, sender tags and one replaceable sink. The engine's log writer
// plugs in as the sink; libre's own warnings are routed here under the sender "libre".
//
// Levels follow the engine's use: 0 always written, 1 errors and important events, 2 warnings,
// 3 notes, 4 details, 5 and 6 traces. A line is written when its level is <= the current level.
// Whatever a caller passes, the sink gets one bounded line (base/LogLine.h: escaped, cut, its length
// told); the standard error output also folds repeats.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qp::stack {

using LogSink = std::function<void(int level, std::string_view sender, std::string_view text)>;

class StackLog {
public:
    // Replaces the sink (any thread). An empty sink writes to stderr.
    static void setSink(LogSink sink);
    static void setLevel(int level);
    static int level();
    static bool enabled(int level) { return level <= StackLog::level(); }

    static void write(int level, std::string_view sender, std::string_view text);
    static void writef(int level, const char* sender, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    // Error reporter: the text followed by ": " and the status text of `err` (an errno value, as
    // libre returns them), as in "Couldn't send request: Connection refused [status=111]".
    static void error(int level, const char* sender, int err, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));

    // `text` is the head of a text of `wholeBytes` (a bounded formatter's): the line tells the whole size.
    static void writeHead(int level, std::string_view sender, std::string_view text, size_t wholeBytes);

    // Route libre's debug output into the sink (done by the stack on start).
    static void attachLibre();
};

// Text for a libre/errno status (0 gives "Success").
std::string statusText(int err);

}  // namespace qp::stack
