// libre's headers, for the stack's sources only (never included from public stack headers, so the
// engine and the app do not see libre). The defines come from qp_stack's compile definitions.
#pragma once

#include <re.h>

// libre defines these as macros; they clash with std::min/std::max and friends in C++.
#ifdef min
#undef min
#endif
#ifdef max
#undef max
#endif
#ifdef MIN
#undef MIN
#endif
#ifdef MAX
#undef MAX
#endif

// Exported by libre 1.1.0 but missing from its headers: the dialog's next hop (see routeSipsDialogOverTls).
extern "C" const struct uri* sip_dialog_route(const struct sip_dialog* dlg);
