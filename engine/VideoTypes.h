// Video records that the interfaces carry; this system produces none with content.
#pragma once

#include <cstdint>
#include <string>

struct VideoDeviceDesc {
    void* window = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    std::string device;
};

struct VideoStreamStat {
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint32_t bitrate = 0;
    uint32_t framesPerSec = 0;
};
