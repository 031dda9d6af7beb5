// The line's command entry and call registry (VCELineListenerImpl) as the call and line wrappers see it.
// Main thread only.
#pragma once

class VCECall;

class IVCELineListener {
public:
    virtual ~IVCELineListener() = default;
    virtual void onCallDidCreate(VCECall* call) = 0;
    virtual void onCallWillTerminate(VCECall* call) = 0;
};
