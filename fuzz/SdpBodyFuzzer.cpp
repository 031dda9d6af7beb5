// The body of a message as the call layer looks for its offer or answer (`findSdp`): the input's first
// line (with the lines folded into it) is the Content-Type value, the rest the body. A description found must
// be a piece of the body, a body with one is never taken for a message without one, and a body refused says
// why in a bounded line.
#include "fuzz/FuzzSupport.h"
#include "stack/call/SdpBody.h"

using namespace qp::stack::call;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    // The Content-Type value goes on over lines that start with a blank, as a folded header does.
    size_t eol = input.find('\n');
    while (eol != std::string_view::npos && eol + 1 < input.size() &&
           (input[eol + 1] == ' ' || input[eol + 1] == '\t')) {
        eol = input.find('\n', eol + 1);
    }
    const std::string_view contentType = input.substr(0, eol);
    const std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    const SdpBody found = findSdp(contentType, body);
    if ((found.kind == SdpBodyKind::None) != body.empty()) {
        fuzz::fail("a body of %zu bytes taken as %s", body.size(), body.empty() ? "one" : "none");
    }
    if (found.kind == SdpBodyKind::Sdp && body.find(found.sdp) == std::string_view::npos) {
        fuzz::fail("the description found is not in the body:\n%s", found.sdp.c_str());
    }
    // The reason goes into a log line: never empty, never a line break, never the size of the input.
    if (found.kind == SdpBodyKind::Unsupported &&
        (found.why.empty() || found.why.find_first_of("\r\n") != std::string::npos ||
         found.why.size() > 2000)) {
        fuzz::fail("a reason unfit for the log (%zu bytes): %s", found.why.size(), found.why.c_str());
    }
    return 0;
}
