// The line listener (VCELineListenerImpl) as the engine line listener and the call wrappers see it. Main
// thread only.
#pragma once

class VCECall;
class VCELine;

class IVCELineListener {
public:
    virtual ~IVCELineListener() = default;
    virtual void onRegistered(VCELine*, int /*configurationIndex*/) {}
    virtual void onUnregistered(VCELine*, int /*code*/) {}
    virtual void onIncomingCall(VCELine*, VCECall*) {}
    // A call the engine placed on its own, not asked by the application: the new call of a peer's transfer.
    virtual void onPlacedCall(VCELine*, VCECall*) {}
    virtual void onMWI(VCELine*, int /*newMessages*/, int /*oldMessages*/) {}
    virtual void onCallDidCreate(VCECall* call) = 0;
    virtual void onCallWillTerminate(VCECall* call) = 0;
};
