// The network monitor's pure parts: which interface address stands for "the network", the settle state
// machine that decides when a change is reported, and the texts of the interface log block. No threads and
// no system calls here: callers pass the interface list (tools::interfaces()).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "app/core/ToolsSystem.h"

namespace netmon {

constexpr int kSocketAddressSize = 28;  // an IPv6 socket address; IPv4 ones are padded with zeros
constexpr int kPollMs = 200;
constexpr int kSettleMs = 1000;

struct NetworkSample {
    QByteArray address;  // kSocketAddressSize bytes
    QString text;
    int kind = 0;  // 1: a usable interface, 0: the loopback placeholder
};

// Interface names that count as a network (Linux names plus the tunnel and cellular names of other systems).
bool isChosenInterfaceName(const QString& name);

// The last usable address of an up, non-loopback interface with a chosen name: IPv4 not 0.x and not
// link-local, or IPv6 with scope 0. Without one, 127.0.0.1 with kind 0.
NetworkSample netGetDeviceInterface(const std::vector<tools::InterfaceRecord>& interfaces);

// State of the monitor loop between polls.
struct MonitorState {
    QByteArray pending = QByteArray(kSocketAddressSize, '\0');  // all zero: none
    int elapsedMs = kSettleMs;                                  // starts expired
};

enum class PollAction {
    PollAgain,        // a fresh change: poll again at once
    Sleep,            // wait one poll interval
    ReportThenSleep,  // the pending network has settled: report it, then wait
};

// One poll: `changed` is the result of comparing the sample with the last one (text and kind). Accounts the
// interval that follows a Sleep or ReportThenSleep.
PollAction monitorStep(MonitorState& state, const NetworkSample& sample, bool changed);

// The lines of the log block written when a network is reported.
// `dnsServers` are the resolver's name servers of both families, in file order.
QStringList interfaceLogLines(const std::vector<tools::InterfaceRecord>& interfaces,
                              const QStringList& dnsServers);

}  // namespace netmon
