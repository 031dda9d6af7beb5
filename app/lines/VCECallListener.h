// The engine call's listener: receives the call events on the engine's worker thread and hands them to the
// call's VCECall, which takes them to the main thread without making the worker wait. Owned by the engine
// through its holder; may outlive its VCECall.
#pragma once

#include <memory>
#include <mutex>

#include "engine/ICallListener.h"

class IVCELineListener;
class VCECall;

class VCECallListener : public ICallListener {
public:
    explicit VCECallListener(IVCELineListener* lineListener) : m_lineListener(lineListener) {}
    ~VCECallListener() override;

    // Pairs an incoming call's VCECall with this listener; a stored one stays.
    void setCall(std::shared_ptr<VCECall> call);
    // The VCECall of the engine call for an event, created (as an outgoing call) when this listener never
    // had one and the call is valid; none once the call ended.
    std::shared_ptr<VCECall> getCall(MTObjects::THolder<ICall> call);
    // The VCECall for the line that placed the call, on the main thread after makeCall returned: the same
    // one even when the worker already reported the call's end, so the record still learns how it went.
    std::shared_ptr<VCECall> placedCall(MTObjects::THolder<ICall> call);

    void dialing(MTObjects::THolder<ICall> call) override;
    void ringing(MTObjects::THolder<ICall> call) override;
    void established(MTObjects::THolder<ICall> call) override;
    void hold(MTObjects::THolder<ICall> call) override;
    void held(MTObjects::THolder<ICall> call) override;
    void ended(MTObjects::THolder<ICall> call) override;
    void RequestFailed(MTObjects::THolder<ICall> call, ICall::RequestType type, int32_t statusCode,
                       const char* reason) override;
    void captureLevel(MTObjects::THolder<ICall> call, int32_t level) override;
    void soundLevel(MTObjects::THolder<ICall> call, int32_t level) override;
    void DTMFArrived(MTObjects::THolder<ICall> call, ICall::DTMFType type, int32_t digit,
                     int32_t duration) override;
    void RemoteAttachedDataChanged(MTObjects::THolder<ICall> call) override;
    void videoInWndCreated(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoInWndDestroyed(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoInWndSizeChanged(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoInStarted(MTObjects::THolder<ICall>, const VideoDeviceDesc&) override {}
    void videoOutStarted(MTObjects::THolder<ICall>, const VideoDeviceDesc&, const char*) override {}
    void videoOutStopped(MTObjects::THolder<ICall> call) override;
    void sipChatSupported(MTObjects::THolder<ICall>, const char*) override {}

private:
    // Hands the stored VCECall over and forgets it.
    std::shared_ptr<VCECall> take();

    std::shared_ptr<VCECall> createLocked(MTObjects::THolder<ICall> call);

    std::mutex m_mutex;
    std::shared_ptr<VCECall> m_vceCall;
    // The one VCECall this listener ever had; kept alive by the main thread's tasks after it ended.
    std::weak_ptr<VCECall> m_had;
    bool m_created = false;
    IVCELineListener* m_lineListener;
};
