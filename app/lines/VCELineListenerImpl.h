// The line listener and command entry of the account's line: takes the line's registration, incoming-call,
// engine-placed-call (a peer's transfer) and message-waiting reports on the main thread, keeps the line's
// live calls, and carries out the account facade's commands for a user-interface line on that line's call.
// Outgoing calls start 0.5 s after the request (conference calls at once); a drop in that time cancels the
// request. At the engine's stop its calls are released (releaseCalls). Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/lines/IVCELineListener.h"
#include "base/MTObjects.h"
#include "engine/ICall.h"

class IVCECallRecord;
class PhoneLine;
class VCECall;
class VCELine;
class VCELineListenerImpl;

// The account facade (OldSipAccount) as the line listener sees it.
class IVCEAccountFacade {
public:
    virtual ~IVCEAccountFacade() = default;
    // A record on a free user-interface line for an incoming call; nullptr when no line can take it.
    virtual IVCECallRecord* onIncomingCallVCE() = 0;
    // A record on a free user-interface line for a call the engine placed itself; nullptr when no line can
    // take it.
    virtual IVCECallRecord* onPlacedCallVCE() = 0;
    virtual void onRegistrationComplete(bool registered, int code) = 0;
    // The engine stops and `listener` goes with it: the facade must not reach it from now on.
    virtual void lineListenerGoing(const VCELineListenerImpl*) {}
};

// What the line listener tells the engine bridge, the API connector and the views.
struct LineListenerHooks {
    std::function<void(int status)> setAccountStatus;  // 5 registered, 6 unregistered, 8 refused with 407
    std::function<void(bool inOffice)> setRegisteredInOffice;
    std::function<void(bool inOffice)> qkResume;
    std::function<void()> regStateChanged;  // the main view's onAccountRegStateChanged
    std::function<void(IVCECallRecord*)> requireUserAttention;
};

class VCELineListenerImpl : public IVCELineListener {
public:
    static constexpr int kMakeCallDelayMs = 500;
    static constexpr int kInternalFailure = 12345;
    static constexpr int kDtmfDurationMs = 160;

    VCELineListenerImpl(IVCEAccountFacade* facade, LineListenerHooks hooks = {});
    ~VCELineListenerImpl() override;

    // IVCELineListener
    void onRegistered(VCELine* line, int configurationIndex) override;
    void onUnregistered(VCELine* line, int code) override;
    void onIncomingCall(VCELine* line, VCECall* call) override;
    void onPlacedCall(VCELine* line, VCECall* call) override;
    void onMWI(VCELine* line, int newMessages, int oldMessages) override;
    void onCallDidCreate(VCECall* call) override;
    void onCallWillTerminate(VCECall* call) override;

    VCELine* line() const { return m_line; }
    const std::vector<VCECall*>& calls() const { return m_calls; }

    // The engine stops (its line is gone): every call still here lets go of its engine call and record
    // (VCECall::destroy), and so does each call that arrives from now on. The engine call holds its
    // listener, which holds the VCECall, which holds the engine call: without an end event only this
    // frees them with the stopped engine. Pending outgoing calls are cancelled.
    void releaseCalls();

    // Command entry.
    void doMakeCall(const QString& destination, IVCECallRecord* record, bool forConference);
    VCECall* getCallFromPhoneLine(const PhoneLine* line) const;
    VCECall* findVCECall(const MTObjects::THolder<ICall>& call) const;
    bool isCallRecording(const PhoneLine* line) const;
    bool doDropCall(const PhoneLine* line);
    bool doAnswerCall(const PhoneLine* line);
    bool doDivertCall(const PhoneLine* line, const QString& destination);
    bool doDivertToVM(const PhoneLine* line);
    bool doTransferMuteCall(const PhoneLine* line, const QString& destination);
    bool doTransferAttendantCall(const PhoneLine* line, const PhoneLine* other);
    bool doHoldCall(const PhoneLine* line, bool hold);
    // `status` is the line's call status: 5 or 6 retrieve, anything else holds.
    bool doToggleHoldCall(const PhoneLine* line, int status);
    bool doRecordCall(const PhoneLine* line, bool record);
    bool doToggleRecordCall(const PhoneLine* line);
    bool onRecordStateChanged(const PhoneLine* line, int op, const QString& tag);
    bool onRecordStateSet(const PhoneLine* line, bool recording, bool paused, const QString& tag);
    bool doMuteMicrophone(const PhoneLine* line, bool mute);
    bool doToggleMuteMicrophone(const PhoneLine* line);
    bool doMuteTouchtone(const PhoneLine* line, bool mute);
    // `mode` is the account's DTMF setting: 0 RFC 2833, 1 SIP INFO, 2 in-band.
    bool doSendDTMF(const PhoneLine* line, const QString& digit, int mode);
    int64_t getCallDuration(const PhoneLine* line) const;
    IVCECallRecord* getOldSipCall(const PhoneLine* line) const;

private:
    IVCECallRecord* takeCall(VCELine* line, VCECall* call, bool incoming);
    struct PendingCall {
        QString destination;
        IVCECallRecord* record = nullptr;
        std::weak_ptr<bool> recordAlive;
        bool cancelled = false;
        IVCECallRecord* liveRecord() const {
            auto a = recordAlive.lock();
            return a && *a ? record : nullptr;
        }
    };
    void doMakeCall2(const std::shared_ptr<PendingCall>& pending);
    bool acceptsLine(VCELine* line);

    IVCEAccountFacade* m_facade;
    LineListenerHooks m_hooks;
    VCELine* m_line = nullptr;
    std::vector<VCECall*> m_calls;
    std::vector<std::shared_ptr<PendingCall>> m_pending;
    bool m_released = false;  // releaseCalls() ran
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
