// A call's Contact on the family of the transport the call uses, whatever family the line registered on.
#include <gtest/gtest.h>

#include "stack/call/CallManagerImpl.h"

namespace qp::stack::call {
namespace {

struct sa addr(const char* ip, uint16_t port) {
    struct sa a {};
    EXPECT_EQ(sa_set_str(&a, ip, port), 0) << ip;
    return a;
}

TEST(CallContact, MovesToTheTransportOfTheOtherFamilyOnly) {
    const struct {
        const char* contact;
        const char* localIp;
        uint16_t localPort;
        enum sip_transp tp;
        const char* expected;
    } cases[] = {
        // Registered over IPv4, a call on IPv6: the registration's parameters stay.
        {"sip:202@127.0.0.1:5070;rinstance=0-ab", "::1", 5080, SIP_TRANSP_UDP,
         "sip:202@[::1]:5080;rinstance=0-ab"},
        // The transport becomes the call's, wherever the parameter stood and however it was spelt.
        {"sip:202@127.0.0.1:5070;Transport=TCP;rinstance=x", "::1", 5080, SIP_TRANSP_UDP,
         "sip:202@[::1]:5080;rinstance=x"},
        {"sip:202@127.0.0.1:5070;rinstance=x", "::1", 5080, SIP_TRANSP_TCP,
         "sip:202@[::1]:5080;rinstance=x;transport=tcp"},
        {"sips:202@127.0.0.1:5061;transport=tls", "::1", 5081, SIP_TRANSP_TLS,
         "sips:202@[::1]:5081;transport=tls"},
        // The reverse, and a URI with no user.
        {"sip:202@[2001:db8::5]:5070;ob", "127.0.0.1", 5060, SIP_TRANSP_UDP, "sip:202@127.0.0.1:5060;ob"},
        {"sip:[2001:db8::5]:5070", "127.0.0.1", 5060, SIP_TRANSP_UDP, "sip:127.0.0.1:5060"},
        // Left alone: the same family (another address of it is still reachable), a user name libre
        // completes itself, a host name, and no usable local address.
        {"sip:202@127.0.0.1:5070;rinstance=x", "127.0.0.2", 5080, SIP_TRANSP_UDP,
         "sip:202@127.0.0.1:5070;rinstance=x"},
        {"qorphone", "::1", 5080, SIP_TRANSP_UDP, "qorphone"},
        {"sip:202@pbx.example.com;rinstance=x", "::1", 5080, SIP_TRANSP_UDP,
         "sip:202@pbx.example.com;rinstance=x"},
        {"sip:202@127.0.0.1:5070", "::", 5080, SIP_TRANSP_UDP, "sip:202@127.0.0.1:5070"},
        // Not a SIP URI from its first character: libre's decoder would skip the junk before a scheme.
        {":|bz\x01sip:404@[::1]:5060", "127.0.0.1", 5062, SIP_TRANSP_UDP, ":|bz\x01sip:404@[::1]:5060"},
        {":sip:alice@[::1]:5060", "127.0.0.1", 5062, SIP_TRANSP_UDP, ":sip:alice@[::1]:5060"},
        {"tel:404@[::1]:5060", "127.0.0.1", 5062, SIP_TRANSP_UDP, "tel:404@[::1]:5060"},
    };
    for (const auto& c : cases) {
        const struct sa local = addr(c.localIp, c.localPort);
        EXPECT_EQ(detail::contactOnFamily(c.contact, &local, c.tp), c.expected)
            << c.contact << " " << c.localIp;
    }
}

TEST(CallContact, TransportOfTheFirstHop) {
    const struct {
        const char* uri;
        enum sip_transp tp;
    } cases[] = {
        {"sip:202@[::1]:5060", SIP_TRANSP_UDP},
        {"sip:202@[::1]:5060;transport=TCP", SIP_TRANSP_TCP},
        {"sip:pbx@10.0.0.1;lr;transport=tls", SIP_TRANSP_TLS},
        {"sips:202@10.0.0.1", SIP_TRANSP_TLS},
        {"not a uri", SIP_TRANSP_UDP},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::uriTransport(c.uri), c.tp) << c.uri;
    }
}

}  // namespace
}  // namespace qp::stack::call
