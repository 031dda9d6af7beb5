// One report of the network monitor: which network the computer is on. A plain value, made on the monitor
// thread and handed to the main thread.
#pragma once

#include <QString>

struct NetworkDescriptor {
    int m_nType = 0;                                  // 0: no usable interface, 1: a usable interface
    QString m_strBSSID;                               // the Wi-Fi access point, null when none
    QString m_strIfName;                              // always null
    QString m_strIP = QStringLiteral("127.0.0.1");    // the chosen address
    QString m_strName = QStringLiteral("LOCALHOST");  // the Wi-Fi network's name, null when none
};
