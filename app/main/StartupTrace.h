// Start-up timing: when QORPHONE_STARTUP_TRACE is set, each mark writes "STARTUP: <ms since exec> <what>" to
// standard error (the system log), the time counted from the process's own start so loading the libraries
// before main() counts too. Off (one environment look-up, then nothing) otherwise. Main thread only.
#pragma once

namespace startup {

void mark(const char* what);

}  // namespace startup
