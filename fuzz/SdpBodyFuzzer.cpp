// The body of an INVITE or re-INVITE as the call layer looks for its offer (`findSdp`): the input's first
// line is the Content-Type value, the rest the body. A description found must be a piece of the body,
// and a body with one is never taken for an offerless request.
#include "fuzz/FuzzSupport.h"
#include "stack/call/SdpBody.h"

using namespace qp::stack::call;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const size_t eol = input.find('\n');
    const std::string_view contentType = input.substr(0, eol);
    const std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
    std::string sdp;
    const SdpBodyKind kind = findSdp(contentType, body, &sdp);
    if ((kind == SdpBodyKind::None) != body.empty()) {
        fuzz::fail("a body of %zu bytes taken as %s", body.size(), body.empty() ? "one" : "none");
    }
    if (kind == SdpBodyKind::Sdp && body.find(sdp) == std::string_view::npos) {
        fuzz::fail("the description found is not in the body:\n%s", sdp.c_str());
    }
    return 0;
}
