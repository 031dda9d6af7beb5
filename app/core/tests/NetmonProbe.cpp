// Prints what the network monitor makes of the machine it runs on (for the namespace tests, which start it
// inside a network namespace of their own): "SAMPLE <address> <kind>", then the interface lines of the log
// block.
#include <cstdio>

#include "app/core/NetworkSampler.h"
#include "app/core/ToolsSystem.h"

int main() {
    const std::vector<tools::InterfaceRecord> interfaces = tools::systemInterfaces();
    const netmon::LinkView view = netmon::linkView(interfaces);
    const netmon::NetworkSample sample = netmon::netGetDeviceInterface(interfaces, view);
    std::printf("SAMPLE %s %d\n", sample.text.toUtf8().constData(), sample.kind);
    for (const QString& line : netmon::interfaceLogLines(interfaces, {}, view)) {
        std::printf("%s\n", line.toUtf8().constData());
    }
    return 0;
}
