// One call as the application sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/MTObjects.h"
#include "engine/CallInfo.h"
#include "engine/EngineFwd.h"
#include "engine/LineCfg.h"
#include "engine/VideoTypes.h"

// Abstract apart from the counting constructor and destructor, so a concrete call has to implement
// the whole list below. The base is virtual: a class that joins this interface with another one
// inheriting it virtually still has a single MTReferencedTypeBase object.
class ICall : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Every state from Ended upward means the call is finished (8 is unused).
    enum CallState : int32_t {
        Dialing = 0,
        Incoming = 1,
        Early = 2,
        Established = 3,
        RemoteHold = 4,
        Held = 5,
        RetrieveRequested = 6,
        HoldRequested = 7,
        Ended = 9,
        Transferred = 10,
        NotFound = 11,
        Busy = 12,
        Timeout = 13,
        Rejected = 14,
        UnsupportedMedia = 15,
        Unavailable = 16,
        NotAcceptable = 17,
        Cancelled = 18,
        Failed = 19,
    };
    // Relies on the numbering: HoldRequested (7) gives false, Ended (9) and Failed (19) give true.
    // A new unfinished state therefore needs a value below 8.
    static constexpr bool IsFinished(CallState state) { return state >= 8; }

    // Which request RequestFailed reports.
    enum RequestType : int32_t {
        RequestCall = 0,
        RequestHold = 1,
        RequestRetrieve = 2,
        RequestTransfer = 3,
        RequestDrop = 4,
        RequestAnswer = 5,
        RequestDivert = 6,
        RequestStartRecording = 7,
        RequestStopRecording = 8,
        RequestDTMF = 10,
    };
    // Turns the argument of record() into the code for RequestFailed: true gives 7, false gives 8.
    static constexpr RequestType RecordRequest(bool start) {
        return start ? RequestStartRecording : RequestStopRecording;
    }

    // Kind of a received digit; received digits are never reported in this system.
    enum DTMFType : int32_t { DTMFRfc2833 = 0, DTMFSipInfo = 1, DTMFInband = 2 };

    // The two Known fields are flags stored as doubles. In a fresh record quality and qualityKnown
    // are both 0.0, which means no measurement, not the worst quality, so test the flag first.
    struct StreamStatistics {
        uint32_t ssrc = 0;
        double quality = 0.0;
        double qualityKnown = 0.0;  // 1.0 when quality was computed
        double secondary = 0.0;
        double secondaryKnown = 0.0;
    };

    // Runs before the implementation's constructor. If that one throws, ~ICall still runs, so
    // alive is balanced while created keeps the attempt.
    ICall();  // counted by the call factory
    // Runs after the implementation's own members are destroyed, so a call that is still being
    // torn down counts as alive.
    ~ICall() override;

    virtual void muteMicrophone(bool mute) = 0;
    virtual void muteSound(bool mute) = 0;
    virtual bool isMicrophoneMuted() = 0;
    virtual bool isSoundMuted() = 0;
    virtual bool answer(bool video) = 0;
    virtual bool drop(int32_t statusCode) = 0;
    virtual bool divert(const char* destination) = 0;
    virtual bool hold() = 0;
    virtual bool retrieve() = 0;
    virtual bool record(bool start) = 0;
    virtual void setRecorder(MTObjects::THolder<ICallRecorder> recorder) = 0;
    virtual MTObjects::THolder<ICallRecorder> getRecorder() = 0;
    virtual bool transferBlind(const char* destination) = 0;
    virtual bool transferMute(const char* destination, const char* subject) = 0;
    // Taking the other call by holder keeps it referenced while the request runs, even if its
    // owner lets go meanwhile.
    virtual bool transferAttendant(MTObjects::THolder<ICall> other) = 0;
    // dtmfType is a plain int32_t, so the compiler accepts any number here and a range check is up
    // to the implementation.
    virtual bool sendDTMF(int32_t digit, int32_t durationMs, int32_t dtmfType) = 0;
    virtual CallState getState() = 0;
    virtual void setState(CallState state) = 0;
    virtual CallInfo getCallInfo() = 0;
    virtual MTObjects::THolder<ILine> getLine() = 0;
    virtual bool IsCancelled() = 0;
    virtual MTObjects::THolder<ICallListener> getListener() = 0;
    virtual void setListener(MTObjects::THolder<ICallListener> listener) = 0;
    virtual int32_t getCaptureVolume() = 0;
    virtual int32_t getPlayVolume() = 0;
    virtual void setCaptureVolume(int32_t volume) = 0;
    virtual void setPlayVolume(int32_t volume) = 0;
    virtual void setSoundConsumer(MTObjects::THolder<ISoundPlayer> player) = 0;
    virtual MTObjects::THolder<ISoundPlayer> getSoundConsumer() = 0;
    virtual void setSoundProvider(MTObjects::THolder<ISoundCapture> capture) = 0;
    virtual MTObjects::THolder<ISoundCapture> getSoundProvider() = 0;
    virtual void setServiceSound(MTObjects::THolder<IFilePlayer> player) = 0;
    // A copy: the call may go on another thread as soon as the caller lets go of it (a call set's member).
    virtual std::string getTagQor() const = 0;
    virtual bool setAttachedData(const char* key, const char* value) = 0;
    virtual bool setAttachedData(MTObjects::THolder<IAttachedData> data) = 0;
    virtual void setRecognizerMode(LineCfg::RecognizeInbandMode mode) = 0;
    virtual bool sendSMS(MTObjects::THolder<ISMS> sms) = 0;
    virtual bool refreshSDP() = 0;
    // Returns a reference, so the value must outlive the call. An implementation can return the
    // static kNoEarlyMedia; returning a literal 0 would leave the caller with a dangling
    // reference.
    virtual const int32_t& canEarlyMedia() = 0;
    virtual std::vector<StreamStatistics> GetStreamStatistics() = 0;
    virtual void StartVideoTransmission() = 0;
    virtual void StopVideoTransmission() = 0;
    virtual void SelectCaptureDevice(const char* device) = 0;
    virtual void ApplyVideoParams() = 0;
    virtual bool setVideoQualityParam(int32_t width, int32_t height, bool adaptive) = 0;
    virtual VideoStreamStat getVideoStreamStat() = 0;
    virtual void allowSipChat() = 0;
    virtual void* GetVideoRendererWindow() = 0;
    virtual std::string GetVideoCaptureDevice() = 0;

protected:
    // The value canEarlyMedia refers to; always zero in this system.
    static const int32_t kNoEarlyMedia;
};
