// Log lines of the application core. They go to standard error (which the application redirects into its
// system log); tests replace the sink to look at them.
#pragma once

#include <QString>
#include <functional>

namespace corelog {

void write(const QString& line);

// nullptr restores standard error.
void setSink(std::function<void(const QString&)> sink);

}  // namespace corelog
