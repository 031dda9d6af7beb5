// One entry of a device list offered to the user: the default entry (id kDefaultId, empty UID) or a device.
#pragma once

#include <QString>
#include <cstdint>

struct DriverInfo {
    static constexpr uint32_t kDefaultId = 0xFFFFFFFF;
    uint32_t m_id = 0;
    QString m_name2;
    QString m_uuid;
};
