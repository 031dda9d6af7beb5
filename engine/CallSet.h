// Several calls started in parallel (a pick-up tried on several lines) shown as one ICall. The set is
// every member's listener: the first member that shows progress (dialing, ringing, established)
// becomes the active one, its events reach the set's listener as the set's own, and call operations go
// to it; the other members are detached and ended. When no member ever becomes active, one
// RequestFailed 0 follows the last member's own failure.
//
// Threads: member events and posted operations run on the worker; `lock` guards what the getters and
// forwarding operations read from other threads. Members are called holding only a copy of their holder.
#pragma once

#include <vector>

#include "base/MTObjects.h"
#include "engine/IAttachedData.h"
#include "engine/ICall.h"
#include "engine/ICallListener.h"
#include "engine/ICallRecorder.h"
#include "engine/IFilePlayer.h"
#include "engine/ISMS.h"
#include "engine/ISoundCapture.h"
#include "engine/ISoundPlayer.h"

class CallSet : public ICall, public ICallListener {
public:
    // The set is held before it becomes its members' listener or schedules its failure: a reference taken
    // and dropped by the worker while the constructor still ran would free it under the caller.
    static MTObjects::THolder<CallSet> create(const std::vector<MTObjects::THolder<ICall>>& calls,
                                              MTObjects::THolder<ICallListener> listener);
    bool MTRefIsValid() override { return true; }

    // ICall
    void muteMicrophone(bool mute) override;
    void muteSound(bool mute) override;
    bool isMicrophoneMuted() override;
    bool isSoundMuted() override;
    bool answer(bool) override { return false; }
    bool drop(int32_t statusCode) override;
    bool divert(const char*) override { return false; }
    bool hold() override;
    bool retrieve() override;
    bool record(bool start) override;
    void setRecorder(MTObjects::THolder<ICallRecorder>) override {}
    MTObjects::THolder<ICallRecorder> getRecorder() override { return {}; }
    bool transferBlind(const char* destination) override;
    bool transferMute(const char* destination, const char* subject) override;
    bool transferAttendant(MTObjects::THolder<ICall> other) override;
    bool sendDTMF(int32_t digit, int32_t durationMs, int32_t type) override;
    CallState getState() override;
    void setState(CallState state) override;
    CallInfo getCallInfo() override;
    MTObjects::THolder<ILine> getLine() override;
    bool IsCancelled() override;
    MTObjects::THolder<ICallListener> getListener() override;
    void setListener(MTObjects::THolder<ICallListener> listener) override;
    int32_t getCaptureVolume() override { return 100; }
    int32_t getPlayVolume() override { return 100; }
    void setCaptureVolume(int32_t volume) override;
    void setPlayVolume(int32_t volume) override;
    void setSoundConsumer(MTObjects::THolder<ISoundPlayer>) override {}
    MTObjects::THolder<ISoundPlayer> getSoundConsumer() override { return {}; }
    void setSoundProvider(MTObjects::THolder<ISoundCapture>) override {}
    MTObjects::THolder<ISoundCapture> getSoundProvider() override { return {}; }
    void setServiceSound(MTObjects::THolder<IFilePlayer>) override {}
    std::string getTagQor() const override;
    bool setAttachedData(const char*, const char*) override { return false; }
    bool setAttachedData(MTObjects::THolder<IAttachedData>) override { return false; }
    void setRecognizerMode(LineCfg::RecognizeInbandMode) override {}
    bool sendSMS(MTObjects::THolder<ISMS> sms) override;
    bool refreshSDP() override { return false; }
    const int32_t& canEarlyMedia() override { return kNoEarlyMedia; }
    std::vector<StreamStatistics> GetStreamStatistics() override;
    void StartVideoTransmission() override;
    void StopVideoTransmission() override;
    void SelectCaptureDevice(const char* device) override;
    void ApplyVideoParams() override;
    bool setVideoQualityParam(int32_t width, int32_t height, bool adaptive) override;
    VideoStreamStat getVideoStreamStat() override;
    void allowSipChat() override;
    void* GetVideoRendererWindow() override;
    std::string GetVideoCaptureDevice() override;

    // ICallListener (members' events, worker)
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
    void message_arrived(MTObjects::THolder<ICall> call, MTObjects::THolder<ISMS> sms) override;
    void message_failed(MTObjects::THolder<ICall> call, MTObjects::THolder<ISMS> sms,
                        int32_t status) override;
    void message_delivered(MTObjects::THolder<ICall> call, MTObjects::THolder<ISMS> sms,
                           int32_t status) override;
    MTObjects::THolder<ISoundPlayer> getAdditionalMediaHandler() override { return {}; }
    bool start_early_media(MTObjects::THolder<ICall> call) override;
    void videoInWndCreated(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) override;
    void videoInWndDestroyed(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) override;
    void videoInWndSizeChanged(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) override;
    void videoInStarted(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc) override;
    void videoOutStarted(MTObjects::THolder<ICall> call, const VideoDeviceDesc& desc,
                         const char* device) override;
    void videoOutStopped(MTObjects::THolder<ICall> call) override;
    void sipChatSupported(MTObjects::THolder<ICall> call, const char* info) override;

private:
    CallSet(const std::vector<MTObjects::THolder<ICall>>& calls, MTObjects::THolder<ICallListener> listener);
    // Becomes every member's listener; with no member, schedules the set's failure.
    void start();
    struct CallData {
        MTObjects::THolder<ICall> call;
        bool failed = false;
    };
    using Owner = MTObjects::THolder<MTObjects::MTReferencedTypeBase>;
    Owner self();
    MTObjects::THolder<ICall> me() { return MTObjects::THolder<ICall>(this); }
    MTObjects::THolder<ICall> active();  // the valid active member, or empty
    void setActiveCall(MTObjects::THolder<ICall> call);
    bool isActive(const MTObjects::THolder<ICall>& call) const;
    // Makes `call` active when none is; answers whether it is the active one.
    bool select(const MTObjects::THolder<ICall>& call);
    static void detach(const MTObjects::THolder<ICall>& call);
    static void detachAndDrop(const MTObjects::THolder<ICall>& call);
    void DropInactiveCalls();
    // f(active member), or `otherwise` without one.
    template <class F, class R>
    R onActive(F f, R otherwise) {
        MTObjects::THolder<ICall> a = active();
        return a.isUsable() ? f(*a) : otherwise;
    }
    template <class F>
    void forward(const MTObjects::THolder<ICall>& call, F f);

    mutable MTObjects::CriticalSection lock;
    std::vector<CallData> members;
    MTObjects::THolder<ICallListener> listener;
    MTObjects::THolder<ICall> candidate;   // worker
    MTObjects::THolder<ICall> activeCall;  // under lock
    CallState state = Dialing;
    bool soundMuted = false;
    bool micMuted = false;
    bool cancelled = false;
};
