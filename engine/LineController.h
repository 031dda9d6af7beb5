// Remote-control requests a NOTIFY hands to the application; a listener overrides what it supports.
#pragma once

#include "base/MTObjects.h"
#include "engine/EngineFwd.h"

namespace VCE {

class LineController {
public:
    virtual ~LineController() = default;

    virtual void MakeCall(const char* from, const char* destination, const char* subject, bool video);
    virtual void Answer(MTObjects::THolder<ICall> call, bool video);
    virtual void Drop(MTObjects::THolder<ICall> call);
    virtual void Activate(MTObjects::THolder<ICall> call);
    virtual void Divert(MTObjects::THolder<ICall> call, const char* destination);
};

}  // namespace VCE
