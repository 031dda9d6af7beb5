// One SIP call of the engine: wraps one call of the stack's call control (EngineStack::calls()) and is
// the ICall the application drives. The line creates outgoing calls (makeCall, makePickupCall); the
// incoming-call factory (installIncomingCallFactory) creates incoming ones. Stack events arrive through
// IStackCall and drive the call's state machine: Dialing/Incoming → Early → Established, hold and
// retrieve (a hold asked for before the call is established is carried out once it is), remote hold,
// and the end states.
//
// Threads: public ICall operations may be called from any thread; those that change the call post their
// work to the worker through the engine's timer heap (holding the call) and return at once. Stack events
// and every listener event run on the worker. `lock` guards what other threads read (state, mute flags,
// cancelled, info). The registry of calls (ObjectsStorage) holds the call from its stack call id until
// the disconnection or its replacement.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/MTObjects.h"
#include "engine/CallStatistics.h"
#include "engine/IAttachedData.h"
#include "engine/ICallRecorder.h"
#include "engine/IFilePlayer.h"
#include "engine/IPjsipCall.h"
#include "engine/ISMS.h"
#include "engine/ISoundCapture.h"
#include "engine/ISoundPlayer.h"
#include "engine/IStackCall.h"
#include "engine/LineCfg.h"
#include "stack/Worker.h"
#include "stack/call/CallTypes.h"

class PjsipLine;
namespace qp::stack::media {
class ToneGenerator;
}

class PjsipCall : public _qor::pjvce::IPjsipCall, public IStackCall {
public:
    // Outgoing: makes the call and places it (on the worker). `replaces` makes a pick-up (INVITE with
    // Replaces), which is sent even while the line is not registered. The caller's reference exists before
    // the worker may place, fail and release the call.
    static MTObjects::THolder<PjsipCall> placeOutgoing(MTObjects::THolder<PjsipLine> line,
                                                       MTObjects::THolder<ICallListener> listener,
                                                       const std::string& destination,
                                                       const std::string& subject,
                                                       const std::string& replaces, bool video);
    // The call a peer's REFER asks this call's line for (after the REFER's 202, so placed on the worker's
    // next turn). It reports its progress to `transferor` (the call the REFER arrived in) until its
    // outcome; the line's listener learns of it by newCall, like an incoming call.
    static MTObjects::THolder<PjsipCall> placeTransferTarget(MTObjects::THolder<PjsipCall> transferor,
                                                             const std::string& destination,
                                                             const std::string& replaces);
    // Outgoing, not yet placed (placeOutgoing places it).
    PjsipCall(MTObjects::THolder<PjsipLine> line, MTObjects::THolder<ICallListener> listener, bool video);
    // Incoming: the stack call `id` (180 already sent). The listener is the line's call listener.
    PjsipCall(MTObjects::THolder<PjsipLine> line, qp::stack::call::CallId id,
              const qp::stack::SipMessage& invite);
    ~PjsipCall() override;

    // Makes incoming calls of this class from now on (state Incoming, newCall to the line's listener,
    // ringing to the call's).
    static void installIncomingCallFactory();

    // The request URI for a destination on a line. A destination that is already a sip:/sips: URI is
    // used unchanged; digits and names become the user part (escaped where a URI needs it) at the line's
    // domain, with the line's transport and ";tagqor=<tag>". "user=vmail" names the line's own voicemail.
    // Empty when the destination cannot be used (empty, or line breaks and other control characters).
    static std::string CalcUri(const LineCfg& cfg, const std::string& tag, const std::string& destination);
    // The end state of a call that finished before being answered with this final status.
    static CallState EndStateForStatus(int status);
    // Calls holding a share of the ringback tone (process-wide).
    static int64_t RingbackCount() { return m_sRingbackCnt.load(); }
    static void ResetRingbackCnt() { m_sRingbackCnt = 0; }
    // Wait before a message is sent again after a failure (1000 ms; tests shorten it).
    static void SetMessageRetryDelayMs(int32_t ms);
    // Sends after which a message that keeps failing is given up.
    static constexpr int kMessageAttempts = 4;
    // Period of the statistics sampler while the call has active media.
    static constexpr int32_t kStatisticsPeriodMs = 1000;
    // The clock of statistics snapshots, ns (the steady clock; tests set their own, null restores it).
    static void SetStatisticsClock(std::function<uint64_t()> clock);

    bool MTRefIsValid() override { return true; }

    // ICall
    void muteMicrophone(bool mute) override;
    void muteSound(bool mute) override;
    bool isMicrophoneMuted() override;
    bool isSoundMuted() override;
    bool answer(bool video) override;
    bool drop(int32_t statusCode) override;
    bool divert(const char* destination) override;
    bool hold() override;
    bool retrieve() override;
    bool record(bool start) override;
    void setRecorder(MTObjects::THolder<ICallRecorder>) override {}
    MTObjects::THolder<ICallRecorder> getRecorder() override { return {}; }
    bool transferBlind(const char*) override { return false; }
    bool transferMute(const char* destination, const char* subject) override;
    bool transferAttendant(MTObjects::THolder<ICall> other) override;
    // Digits 0-9, *, #, A-D (either case); others are refused here, without a report. By type: 4 RFC 2833
    // (in band when the peer has no telephone-event), 2 INFO "application/dtmf-relay", else in band.
    bool sendDTMF(int32_t digit, int32_t durationMs, int32_t dtmfType) override;
    CallState getState() override;
    void setState(CallState state) override;
    CallInfo getCallInfo() override;
    MTObjects::THolder<ILine> getLine() override;
    bool IsCancelled() override;
    MTObjects::THolder<ICallListener> getListener() override;
    void setListener(MTObjects::THolder<ICallListener> listener) override;
    int32_t getCaptureVolume() override { return 100; }
    int32_t getPlayVolume() override { return 100; }
    void setCaptureVolume(int32_t) override {}
    void setPlayVolume(int32_t) override {}
    void setSoundConsumer(MTObjects::THolder<ISoundPlayer>) override {}
    MTObjects::THolder<ISoundPlayer> getSoundConsumer() override { return {}; }
    void setSoundProvider(MTObjects::THolder<ISoundCapture>) override {}
    MTObjects::THolder<ISoundCapture> getSoundProvider() override { return {}; }
    void setServiceSound(MTObjects::THolder<IFilePlayer>) override {}
    std::string getTagQor() const override { return tag; }
    bool setAttachedData(const char*, const char*) override { return false; }
    bool setAttachedData(MTObjects::THolder<IAttachedData>) override { return false; }
    void setRecognizerMode(LineCfg::RecognizeInbandMode) override {}
    // Queued and sent one at a time in the dialog; a refused message is reported by message_failed.
    bool sendSMS(MTObjects::THolder<ISMS> sms) override;
    bool refreshSDP() override { return false; }
    const int32_t& canEarlyMedia() override { return kNoEarlyMedia; }
    // The quality of each sampled stream over the last 5 s; consumes the snapshots taken since the last
    // call. Any thread.
    std::vector<StreamStatistics> GetStreamStatistics() override;
    void StartVideoTransmission() override {}
    void StopVideoTransmission() override {}
    void SelectCaptureDevice(const char*) override {}
    void ApplyVideoParams() override {}
    bool setVideoQualityParam(int32_t, int32_t, bool) override { return true; }
    VideoStreamStat getVideoStreamStat() override { return {}; }
    void allowSipChat() override;
    void* GetVideoRendererWindow() override { return nullptr; }
    std::string GetVideoCaptureDevice() override { return videoCaptureDevice; }

    // IPjsipCall: one pack per media line of the call, zero where a line has no audio stream. Any thread
    // (waits for the worker).
    std::vector<_qor::pjvce::pj::StatisticsPack> GetPjsipStatistics() override;

    // IStackCall (worker)
    std::string sipCallId() const override;
    MTObjects::THolder<ICall> asCall() override { return MTObjects::THolder<ICall>(this); }
    void onCallState(const qp::stack::call::CallInfo& info, const qp::stack::call::CallEvent& e) override;
    void onCallMediaState(const qp::stack::call::CallInfo& info) override;
    void onCallTsxState(const qp::stack::call::TsxEvent& e) override;
    void onTransferStatus(int code, const std::string& reason, bool final) override;
    void onReplaced(qp::stack::call::CallId newCall) override;
    void onPager(const qp::stack::PagerInfo& info) override;
    void onDtmfDigit(char digit) override;
    int onTransferRequest(const std::string& referTo) override;

    // Engine side (worker).
    bool CallStarted() const { return callId != qp::stack::kInvalidId; }
    qp::stack::call::CallId StackCallId() const { return callId; }
    // A plain re-INVITE (the line asks for one when its transport changed).
    void Reinvite();
    // One snapshot per active audio stream into its trace (the engine's StatisticsSampler calls it every
    // kStatisticsPeriodMs while the call's media is up; the sampler holds the call meanwhile).
    void UpdateStatistics();

private:
    using Owner = MTObjects::THolder<MTObjects::MTReferencedTypeBase>;
    Owner self();
    void place(const std::string& destination, const std::string& subject, const std::string& replaces);
    // The new call of a REFER tells its transferor how it goes: a provisional answer, then the outcome
    // (which ends the link).
    void reportToTransferor(int code, const std::string& reason);
    // The transferor's side: NOTIFY the peer; a 2xx outcome ends this call as a transfer does.
    void TransferTargetProgress(int code, const std::string& reason);
    bool answerInternal();
    bool dropInternal();
    bool holdInternal();
    bool retrieveInternal();
    void muteSoundInternal(bool mute, bool force);
    void muteMicrophoneStep(bool mute);
    void ScheduleImmediateHold();
    // Posts `fn` (run on the worker while the state is at most 7); false reports RequestFailed `type`.
    void post(RequestType type, std::function<bool()> fn);
    bool divertInternal(const std::string& destination);
    bool transferMuteInternal(const std::string& destination, const std::string& subject);
    bool transferAttendantInternal(const MTObjects::THolder<ICall>& other);
    bool sendDtmfInternal(char digit, int32_t durationMs, int32_t type);
    bool sendInband(char digit, int32_t durationMs);
    bool recordInternal(bool start);
    bool sendTag();
    void DeinitCallData();
    std::vector<_qor::pjvce::pj::StatisticsPack> DoGetPjsipStatistics();
    // Runs `fn` on the worker and waits for it (inline on the worker).
    static void LaunchAwaiting(const std::function<void()>& fn);
    // Joins and leaves the engine's statistics sampler.
    void StartStatistics();
    void StopStatistics();
    void sendSmsInternal(MTObjects::THolder<ISMS> sms);
    void scheduleSendNextSms(int32_t delayMs);
    void sendNextSms();
    void messageResult(const qp::stack::call::TsxEvent& e);
    void failFrontSms(int32_t status);
    void sendChatControlSms(const char* body);
    void StartRingback();
    void StopRingback();
    void SetCallInfoFromStack(const qp::stack::call::CallInfo& info, const qp::stack::SipMessage* msg);
    void setCallInfo(CallInfo ci);
    void RequestFailed(RequestType type, int code = 0, const std::string& reason = {});
    qp::stack::call::CallSetting CreateCallSettings() const;
    int confSlot() const;
    void remember(qp::stack::call::CallId id, const std::string& stackCallId);
    // Calls `f` with the listener when one is set (instantiated where ICallListener is complete).
    template <class F>
    void notify(F f) {
        MTObjects::THolder<ICallListener> l = listener;
        if (l.isUsable()) {
            f(*l);
        }
    }

    mutable MTObjects::CriticalSection lock;
    qp::stack::call::CallId callId = qp::stack::kInvalidId;
    MTObjects::THolder<PjsipLine> line;
    MTObjects::THolder<ICallListener> listener;
    std::string stackCallId;  // cut to 32 characters, under lock
    bool holdWhenEstablished = false;
    bool video = false;
    std::string videoCaptureDevice;
    bool ringbackActive = false;
    CallInfo info;
    CallState state = Dialing;
    bool soundMuted = false;
    bool micMuted = false;
    bool cancelled = false;
    std::string tag;
    bool tagInfoPending = false;
    int32_t dropStatus = 0;  // of the drop under way
    // Set on the call placed for a peer's REFER: the call the REFER came in, until the outcome (worker).
    MTObjects::THolder<PjsipCall> transferor;
    // In-band digits: a tone generator on the bridge towards the call only (worker).
    std::shared_ptr<qp::stack::media::ToneGenerator> toneGen;
    // The in-call message queue: the front one is in transit or next (worker).
    std::deque<MTObjects::THolder<ISMS>> messageQueue;
    bool messageSendScheduled = false;
    int messageAttempts = 0;  // sends of the front message
    int toneSlot = -1;

    // One per media line of the call: the stream tracked (ssrc 0: none) and its trace.
    struct Stat {
        uint32_t ssrc = 0;
        _qor::pjvce::statistics::Calculator calculator;
        _qor::pjvce::Statrace trace;
    };
    std::mutex statsLock;  // guards stats between the sampler (worker) and GetStreamStatistics
    std::vector<Stat> stats;

    static std::atomic<int64_t> m_sRingbackCnt;
};
