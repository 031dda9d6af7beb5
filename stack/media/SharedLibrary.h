// Libraries opened at run time, the first time a process needs them: codecs a call may never use and the
// sound server's client library cost resident memory in every process that links them (their code, and the
// libraries they pull in), so each is opened by the code that needs it, behind a table of its entry points.
//
// Threads: any. Callers open each library once (a function-local static) and share the table read-only.
// Ownership: handles are never closed; a library may have started threads or registered exit handlers.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace qp::stack::media {

// dlopen with RTLD_NOW | RTLD_LOCAL; null (and one log line naming `what`) when it cannot be opened.
void* openSharedLibrary(const char* soname, const char* what);

// Resolves `name` into `fn`; false when the library lacks it.
template <class F>
bool resolveSymbol(void* handle, F& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<F>>(::dlsym(handle, name));
    return fn != nullptr;
}

}  // namespace qp::stack::media
