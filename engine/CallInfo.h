// Description of a call as ICall::getCallInfo returns it.
#pragma once

#include <cstdint>
#include <string>

#include "base/MTObjects.h"
#include "engine/IAttachedData.h"

struct CallInfo {
    std::string myName;
    std::string myNumber;
    std::string otherName;
    std::string otherNumber;
    std::string toName;  // inbound only: the local party and local contact as the stack reports them
    std::string toNumber;
    std::string extra1;
    std::string extra2;
    bool inbound = false;
    bool autoAnswer = false;  // the INVITE asked for "answer-after=0"
    MTObjects::THolder<IAttachedData> localData;
    MTObjects::THolder<IAttachedData> remoteData;
    int32_t remoteAudioCount = 0;
    int32_t remoteVideoCount = 0;
    bool video = false;
};
