// The routing tables the network monitor reads from /proc/net (route for IPv4, ipv6_route for IPv6) to find
// the interface of the default route, fed as text: the first byte's lowest bit picks the table, the next
// three the input's shape (the text as it is, or, all three set, a recipe of fuzz/Script.h that builds a
// table of many routes, up to 1 MiB: a host with thousands of routes).
//
// An interface found is named in the table, and the loopback is never a way out over IPv6.
#include <QByteArray>
#include <map>

#include "app/core/NetworkSampler.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Script in(data, size);
    const uint8_t mode = in.u8();
    QByteArray table;
    if (((mode >> 1) & 7) == 7) {
        const std::string built = fuzz::expand(in, size_t(1) << 20);
        table = QByteArray(built.data(), qsizetype(built.size()));
    } else {
        const std::string_view rest = in.rest();
        table = QByteArray(rest.data(), qsizetype(rest.size()));
    }
    std::map<QString, unsigned> routes;
    const bool v6 = mode & 1;
    if (v6) {
        netmon::readRoutes6(table, routes);
    } else {
        netmon::readRoutes4(table, routes);
    }
    for (const auto& [name, metric] : routes) {
        (void)metric;
        if (!table.contains(name.toLatin1())) {
            fuzz::fail("interface [%s] is not in the table", qPrintable(name));
        }
        if (v6 && name == QLatin1String("lo")) {
            fuzz::fail("the loopback taken as a default route");
        }
    }
    return 0;
}
