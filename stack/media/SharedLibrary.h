// Libraries opened at run time, the first time a process needs them: codecs a call may never use and the
// sound server's client library cost resident memory in every process that links them (their code, and the
// libraries they pull in), so each is opened by the code that needs it, behind a table of its entry points.
//
// Threads: any. A table is opened and filled once (a function-local static) and shared read-only.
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

// Fills a table's entry points one by one and remembers the first one the library lacks.
class SymbolBinder {
public:
    explicit SymbolBinder(void* handle) : m_handle(handle) {}
    template <class F>
    SymbolBinder& operator()(F& fn, const char* name) {
        if (!resolveSymbol(m_handle, fn, name) && m_missing == nullptr) {
            m_missing = name;
        }
        return *this;
    }
    const char* missing() const { return m_missing; }

private:
    void* m_handle;
    const char* m_missing = nullptr;
};

// One log line: the library `soname` (used for `what`) lacks `symbol`.
void logMissingSymbol(const char* what, const char* soname, const char* symbol);

// The entry points of the library a `Table` describes, opened and filled on the first call: null from then
// on when the library cannot be opened or lacks one of them (one log line, once). A table names its library
// in `static constexpr const char* kSoname` and `kWhat` (what it serves, for the log) and fills its members
// in `void bind(SymbolBinder&)`.
template <class Table>
const Table* sharedLibraryTable() {
    static const Table* const table = []() -> const Table* {
        void* handle = openSharedLibrary(Table::kSoname, Table::kWhat);
        if (handle == nullptr) {
            return nullptr;
        }
        static Table filled;
        SymbolBinder binder(handle);
        filled.bind(binder);
        if (binder.missing() != nullptr) {
            logMissingSymbol(Table::kWhat, Table::kSoname, binder.missing());
            return nullptr;
        }
        return &filled;
    }();
    return table;
}

}  // namespace qp::stack::media
