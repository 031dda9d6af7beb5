#include "stack/media/SharedLibrary.h"

#include "stack/StackLog.h"

namespace qp::stack::media {

void* openSharedLibrary(const char* soname, const char* what) {
    void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        StackLog::writef(1, "media", "%s unavailable: %s", what, ::dlerror());
    }
    return h;
}

void logMissingSymbol(const char* what, const char* soname, const char* symbol) {
    StackLog::writef(1, "media", "%s unavailable: %s lacks %s", what, soname, symbol);
}

}  // namespace qp::stack::media
