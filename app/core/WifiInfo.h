// The Wi-Fi network of the first wireless interface (name order), read through the kernel's wireless
// extensions. Answers nulls without a wireless interface or association.
#pragma once

#include <QString>

struct WifiInfo {
    QString ssid;   // null when not associated or empty
    QString bssid;  // "aa:bb:cc:dd:ee:ff", null when not associated
};

WifiInfo systemWifiInfo();
