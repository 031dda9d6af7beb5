// One entry of the sound-device list.
#pragma once

#include <string>

struct AudioDeviceInfo {
    std::string name;
    std::string guid;
    bool input = false;
    bool output = false;
};

// The video device list is always empty; the type exists for the interface.
struct VideoDeviceInfo {
    std::string name;
    std::string guid;
};
