// A Contact or target URI from a registrar's answer or a dialling string, as a call reads it to pick the
// family and transport it uses. What is moved to the other family must keep its scheme, hold the local
// address and bring in no control character; anything not moved comes back as it was.
#include <re.h>

#include "fuzz/FuzzSupport.h"
#include "stack/call/CallManagerImpl.h"

using namespace qp::stack::call;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = fuzz::takeByte(data, size);
    // libre reads these as C strings: what follows a NUL never reaches it.
    std::string contact(fuzz::text(data, size));
    contact = contact.substr(0, contact.find('\0'));

    std::string host;
    (void)detail::uriHostFamily(contact, &host);
    const enum sip_transp tp = detail::uriTransport(contact);

    struct sa local;
    const bool v6 = which & 1;
    sa_set_str(&local, v6 ? "::1" : "127.0.0.1", 5062);
    const std::string moved = detail::contactOnFamily(contact, &local, tp);
    if (moved == contact) {
        return 0;
    }
    const std::string scheme = contact.substr(0, contact.find(':') + 1);
    if (moved.compare(0, scheme.size(), scheme) != 0) {
        fuzz::fail("scheme lost: [%s] -> [%s]", contact.c_str(), moved.c_str());
    }
    if (moved.find(v6 ? "[::1]:5062" : "127.0.0.1:5062") == std::string::npos) {
        fuzz::fail("local address missing: [%s] -> [%s]", contact.c_str(), moved.c_str());
    }
    if (fuzz::hasControl(moved) && !fuzz::hasControl(contact)) {
        fuzz::fail("control character brought in: [%s]", moved.c_str());
    }
    return 0;
}
