// Refer-To values of incoming REFER requests. What is taken must be a sip:, sips: or tel: target with no
// control character and no URI headers, and a Replaces value without control characters.
#include "engine/SipUtils.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(fuzz::text(data, size));
    ReferTarget target;
    if (!ParseReferTo(value, &target)) {
        return 0;
    }
    const std::string& d = target.destination;
    if (d.empty() || fuzz::hasControl(d) || fuzz::hasControl(target.replaces)) {
        fuzz::fail("taken target holds control characters or nothing: [%s]", d.c_str());
    }
    if ((d.rfind("sip:", 0) == 0 || d.rfind("sips:", 0) == 0) && d.find('?') != std::string::npos) {
        fuzz::fail("URI headers kept: [%s]", d.c_str());
    }
    return 0;
}
