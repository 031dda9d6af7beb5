// Log seam of the schema library. The library logs through one replaceable sink so that the application can
// route these lines into its own log; until it does, they go to stderr. Either gets one bounded line
// (base/LogLine.h); on stderr a line repeated right after itself is folded into "last line repeated N times".
#pragma once

#include <functional>
#include <string_view>

namespace schema {

enum class LogLevel { Info, Warning, Error };

using LogSink = std::function<void(LogLevel level, std::string_view text)>;

// Replaces the sink; an empty function restores the stderr sink. Safe from any thread.
void setLogSink(LogSink sink);

void log(LogLevel level, std::string_view text);

}  // namespace schema
