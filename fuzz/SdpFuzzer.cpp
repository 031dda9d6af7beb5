// Session descriptions from the far end. What parses must encode to a description that parses to the same
// encoding again.
#include "fuzz/FuzzSupport.h"
#include "stack/call/Sdp.h"

using namespace qp::stack::call;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SdpSession sdp;
    std::string error;
    if (!parseSdp(fuzz::text(data, size), &sdp, &error)) {
        return 0;
    }
    const std::string first = encodeSdp(sdp);
    SdpSession again;
    if (!parseSdp(first, &again, &error)) {
        fuzz::fail("our own encoding does not parse (%s):\n%s", error.c_str(), first.c_str());
    }
    const std::string second = encodeSdp(again);
    if (second != first) {
        fuzz::fail("encoding is not stable:\n%s---\n%s", first.c_str(), second.c_str());
    }
    return 0;
}
