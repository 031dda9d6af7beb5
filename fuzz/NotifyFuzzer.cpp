// NOTIFY bodies: the MakeCall control (key=value lines, then each method's parameters), message-summary
// counts and the sipfrag of a transfer. The first byte picks the reader.
#include <stdexcept>

#include "engine/NotifyHandlers.h"
#include "engine/PjsuaCallbacks.h"
#include "fuzz/FuzzSupport.h"
#include "stack/call/CallManagerImpl.h"

using namespace _qor::pjvce::odnotify;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = fuzz::takeByte(data, size);
    const std::string body(fuzz::text(data, size));
    switch (which % 3) {
        case 0: {
            makecall::Values values;
            try {
                values = makecall::Parse(body);
            } catch (const std::runtime_error&) {
                return 0;
            }
            for (const auto& [name, method] : makecall::Methods()) {
                try {
                    const auto extracted = makecall::ExtractValues(method, values);
                    if (extracted.size() != method.params.size()) {
                        fuzz::fail("%s: %zu values for %zu parameters", name.c_str(), extracted.size(),
                                   method.params.size());
                    }
                } catch (const std::runtime_error&) {
                }
            }
            break;
        }
        case 1: {
            int unread = -1, old = -1;
            ParseMwiCounts(body, &unread, &old);
            if (unread < 0 || old < 0) {
                fuzz::fail("negative counts %d/%d", unread, old);
            }
            break;
        }
        default: {
            int code = 0;
            std::string reason;
            if (qp::stack::call::detail::parseSipfrag(body, &code, &reason) && (code < 100 || code > 699)) {
                fuzz::fail("status %d taken", code);
            }
            break;
        }
    }
    return 0;
}
