// Call events for the application; the call set implements it too.
#pragma once

#include <cstdint>

#include "base/MTObjects.h"
#include "engine/ICall.h"
#include "engine/ISMS.h"
#include "engine/ISoundPlayer.h"
#include "engine/VideoTypes.h"

// Events declared pure must be implemented by a listener; those with a body here are optional and
// do nothing or return a default.
class ICallListener : public virtual MTObjects::MTReferencedTypeBase {
public:
    ICallListener();  // counted by the call factory
    ~ICallListener() override;

    // Here and in the events below the call comes by holder: a listener that stores it keeps the
    // call alive until it lets go.
    virtual void dialing(MTObjects::THolder<ICall> call) = 0;
    virtual void ringing(MTObjects::THolder<ICall> call) = 0;
    virtual void established(MTObjects::THolder<ICall> call) = 0;
    virtual void hold(MTObjects::THolder<ICall> call) = 0;
    virtual void held(MTObjects::THolder<ICall> call) = 0;
    virtual void ended(MTObjects::THolder<ICall> call) = 0;
    // The type tells which request failed: a failed record(false), for example, corresponds to
    // RequestStopRecording (8). Copy the reason to keep it, as the raw pointer carries no
    // ownership.
    virtual void RequestFailed(MTObjects::THolder<ICall> call, ICall::RequestType type, int32_t statusCode,
                               const char* reason) = 0;
    virtual void captureLevel(MTObjects::THolder<ICall> call, int32_t level) = 0;
    virtual void soundLevel(MTObjects::THolder<ICall> call, int32_t level) = 0;
    virtual void DTMFArrived(MTObjects::THolder<ICall> call, ICall::DTMFType type, int32_t digit,
                             int32_t duration) = 0;
    virtual void RemoteAttachedDataChanged(MTObjects::THolder<ICall> /*call*/) {}
    virtual void message_arrived(MTObjects::THolder<ICall> /*call*/, MTObjects::THolder<ISMS> /*sms*/) {}
    virtual void message_failed(MTObjects::THolder<ICall> /*call*/, MTObjects::THolder<ISMS> /*sms*/,
                                int32_t /*status*/) {}
    virtual void message_delivered(MTObjects::THolder<ICall> /*call*/, MTObjects::THolder<ISMS> /*sms*/,
                                   int32_t /*status*/) {}
    // The default answer is empty, so the caller has to test the holder before using it.
    virtual MTObjects::THolder<ISoundPlayer> getAdditionalMediaHandler();
    // Unless overridden the answer is true; a listener that wants to refuse must return false
    // itself.
    virtual bool start_early_media(MTObjects::THolder<ICall> /*call*/) { return true; }
    virtual void videoInWndCreated(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) = 0;
    virtual void videoInWndDestroyed(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) = 0;
    virtual void videoInWndSizeChanged(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) = 0;
    virtual void videoInStarted(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) = 0;
    virtual void videoOutStarted(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc,
                                 const char* device) = 0;
    virtual void videoOutStopped(MTObjects::THolder<ICall> call) = 0;
    virtual void sipChatSupported(MTObjects::THolder<ICall> call, const char* info) = 0;

    // ILineListener overrides this too, over the same virtual base. A class deriving from both
    // must supply its own override, or it does not compile for lack of a single final one.
    bool MTRefIsValid() override { return true; }
};
