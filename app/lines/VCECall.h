// The bridge object of one engine call: pairs the engine's ICall with the application's call record, turns
// engine events (handed over by VCECallListener) into record events on the main thread and offers the call
// commands to the line listener. Created on either thread, shared by its listener and the posted events;
// everything but the on*Event entry points runs on the main thread, and the object is freed there too,
// whichever thread drops the last reference. Destruction is a main-thread step (destroy) after which the
// object answers every command with a warning, so a late posted event or command finds no call instead of a
// freed object.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/lines/IVCECallRecord.h"
#include "app/lines/VCECallInfo.h"
#include "base/MTObjects.h"
#include "engine/ICall.h"

class IVCELineListener;

// What the call needs of the hub; the engine bridge installs it, tests install recorders.
struct VCECallHooks {
    std::function<bool()> canManageRecordings;  // a logged-in API session lets the user record
    std::function<bool()> canCallRecording;     // the PBX records, controlled through the API
    std::function<bool(const QString& tag, int op)> controlCallRecording;
};

class VCECall : public std::enable_shared_from_this<VCECall> {
public:
    static constexpr int kDropCode = 486;
    static constexpr int kRingingDelayMs = 500;
    static constexpr int kEstablishedDelayMs = 250;
    static constexpr int kMuteReadbackMs = 200;

    // Use create(): the line listener learns of the call at once on the main thread, else on its next pass.
    static std::shared_ptr<VCECall> create(MTObjects::THolder<ICall> call, bool incoming,
                                           IVCELineListener* lineListener);
    virtual ~VCECall();

    static void setHooks(VCECallHooks hooks);

    // Engine events, any thread: each posts its main-thread step.
    void onDialing();
    void onRinging();
    void onEstablished();
    void onHold();
    void onHeld();
    void onEnded();  // the step also destroys the object
    void onRequestFailed(int type, int code, bool disconnect, const QString& message);
    void onCaptureLevel(int level);
    void onSoundLevel(int level);
    void onDTMFArrived(int type, int digit, int duration);
    void onRemoteAttachedDataChanged();
    void onVideoOutStopped();
    void selfDestroy();

    // Main thread.
    void setRecord(IVCECallRecord* record) { m_record = record; }
    IVCECallRecord* record() const { return m_record; }
    bool isIncoming() const { return m_incoming; }
    bool isDestroyed() const { return m_destroyed; }
    // Tells the line listener the call goes, forgets the engine call and the record.
    void destroy();

    bool doAnswer(bool video);
    bool doDrop();
    bool doHold();
    bool doRetrieve();
    bool doDivert(const QString& destination);
    bool doTransferMute(const QString& destination);
    bool doTransferAttendant(VCECall* other);
    bool doSendDTMF(int code, int length, int type);
    bool doMuteMicrophone(bool mute);
    bool doToggleMuteMicrophone();
    bool doMuteTouchtone(bool mute);
    bool doRecord(bool start);
    bool doToggleRecord();
    bool isRecording() const { return m_record && m_record->m_bRecording; }
    bool onRecordStateChanged(int op, const QString& tag);
    bool onRecordStateSet(bool recording, bool paused, const QString& tag);
    int64_t getCallDuration() const;
    void getCallInfo(VCECallInfo& info) const;
    // A holder of the engine call; empty once destroyed.
    MTObjects::THolder<ICall> getLocalCall() const;
    int getState() const;

private:
    VCECall(MTObjects::THolder<ICall> call, bool incoming, IVCELineListener* lineListener);

    // Runs inline on the main thread, else posts there with a strong reference.
    void toMain(std::function<void(VCECall&)> step);
    void afterDelay(int ms, std::function<void(VCECall&)> step);
    // The engine call when it is there and valid; else logs "<what> failed, no call!".
    MTObjects::THolder<ICall> validCall(const char* what) const;

    void ringingShown();
    void establishedShown();
    void refreshRemote(bool established);

    MTObjects::THolder<ICall> m_call;
    IVCECallRecord* m_record = nullptr;
    IVCELineListener* m_lineListener = nullptr;
    bool m_incoming = false;
    bool m_bUIMuted = false;
    bool m_destroyed = false;
};
