// Log lines of the application core. They go to standard error (which the application redirects into its
// system log); tests replace the sink to look at them. Whatever a caller passes, the sink gets one bounded
// line (base/LogLine.h: control characters escaped, a long text cut with its size told); on standard error a
// line repeated right after itself is folded into "last line repeated N times" (a test's sink sees each).
// Any thread.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>

namespace corelog {

void write(const QString& line);

// nullptr restores standard error.
void setSink(std::function<void(const QString&)> sink);

// A text from outside for a log line (as recordtext::forLog, for the code below the model): escaped as a
// sink escapes it, cut to `maxBytes` of UTF-8 with the size of the whole told.
QString quoted(const QString& text, size_t maxBytes = 200);

// Writes the repeats not yet told (at exit).
void flush();

// Routes Qt's own messages (its warnings included) through write(), so that they too are bounded lines.
void installQtMessageHandler();

}  // namespace corelog
