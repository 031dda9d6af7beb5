// One engine call as the application sees it: the engine's events become a call status code (0 none,
// 1 ended, 2 connected, 4 ringing, 5 dialing, 6 held by us, 7 held by the remote party, 8 intercom or
// auto-answer ringing) and a status text, handed to the call's line; at the end the line is released. What
// the record needs of its line, the line manager, the hub and the sound manager comes through
// CallRecordEnv until the user-interface line takes those hooks over. Main thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "app/lines/IVCECallRecord.h"

class OldSipCall;

struct CallRecordEnv {
    std::function<bool(PhoneLine*)> isCurrentLine;
    std::function<bool(PhoneLine*)> isConferenceLine;
    std::function<void(PhoneLine*)> markConferenceLine;
    std::function<int(PhoneLine*)> lineIndex;
    std::function<void(PhoneLine*, int)> setTransferStatus;
    std::function<void(PhoneLine*, OldSipCall*)> callStateChanged;  // the line's onVCECallStateChanged
    std::function<void(PhoneLine*)> answer;                         // the line's onKeyClickAnswer
    std::function<void(PhoneLine*)> releaseLine;  // the line manager's releaseLineFromEndCall
    std::function<bool()> hasSession;
    std::function<QString()> conferenceExtension;
    std::function<QString()> privateConferenceNumber;
    std::function<bool()> autoAnswer;
    std::function<bool()> canProceedIntercom;
    std::function<bool()> microphonePresent;
    std::function<void(std::function<void()>)> intercomStart;
    std::function<void()> busyStart;
    std::function<void(OldSipCall*)> requireUserAttention;
    std::function<void()> callReleased;  // the account facade's count of active calls drops
};

class OldSipCall : public IVCECallRecord {
public:
    static constexpr int kBusyDelayMs = 500;

    explicit OldSipCall(CallRecordEnv env);
    ~OldSipCall() override;

    void makeCallVCE(PhoneLine* line) {
        m_line = line;
        m_bIsIncoming = false;
    }
    void incomingCallVCE(PhoneLine* line) {
        m_line = line;
        m_bIsIncoming = true;
    }

    void onVCEDialing() override;
    void onVCERinging() override;
    void onVCEEstablished(bool remoteChanged) override;
    void onVCEHold() override;
    void onVCEHeld() override;
    void onVCEEnded() override;
    void onVCERequestFailed(int type, int code, bool disconnect, const QString& message) override;
    void onVCERefreshContact() override;
    bool isOnCurrentLine() const override;
    int64_t getCallCurrentDuration() const override;

    void autoanswerVCE();

    int m_callId = -1;
    bool m_bIsIncoming = true;
    QString m_callStatusText;
    bool m_bPlayFile = false;
    QDateTime m_timeStart;
    bool m_bBargedIn = false;
    bool m_bAnswered = false;
    bool m_bFailed = false;  // a failed request ended it (busy, refused, no answer it could use)
    int m_nVCECallStatus = 0;
    bool m_bAppLaunched = false;

private:
    void notifyLine();
    void markConferenceCall();
    void doRelease(bool busy);
    void doRelease2(bool busy);
    void releaseCall();

    CallRecordEnv m_env;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_released = false;
};
