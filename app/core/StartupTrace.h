// Start-up timing: when QORPHONE_STARTUP_TRACE is set, each mark writes "STARTUP: <ms since exec> <what>" to
// standard error (the system log), and every log line written to standard error starts with its time since
// exec, so the whole way to the first screen of data reads as one timeline. The time counts from the
// process's own start so loading the libraries before main() counts too. Off (one environment look-up, then
// nothing) otherwise. Any thread.
#pragma once

namespace startup {

bool enabled();
// Milliseconds since the kernel started this process; -1 when /proc cannot tell.
double sinceExecMs();
void mark(const char* what);

}  // namespace startup
