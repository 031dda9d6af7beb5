// The account's call facade between the user-interface lines and the line listener: places calls and takes
// incoming ones onto a free line with their call records, forwards the line's call commands, sends the
// divert of an API-side call (id above 1000) to the API, keeps the registration state and its text, and
// counts the calls in progress. Records live until their call released its line. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/accounts/SIPAccountProfile.h"
#include "app/lines/OldSipCall.h"
#include "app/lines/VCELineListenerImpl.h"

struct AccountFacadeEnv {
    std::function<void(PhoneLine*)> activate;
    std::function<PhoneLine*()> openCurrentLine;   // the line manager's; nullptr: none free
    std::function<PhoneLine*()> takeIncomingCall;  // the line manager's; nullptr: none free
    std::function<void(PhoneLine*, int)> setLineStatus;
    std::function<int(PhoneLine*)> lineCallId;
    std::function<void(PhoneLine*, int)> setTransferStatus;
    std::function<void(const QString&)> setLastDial;  // the redial list
    std::function<void()> setTransferStarted;
    std::function<void()> onSIPRegistered;
    std::function<bool()> hasNetwork;
    std::function<bool()> wakingUp;
    // The API session's divert; false when there is no session.
    std::function<bool(int apiId, const QString& number)> apiDivert;
    std::function<void(PhoneLine*)> currentLineStateChanged;  // the main window's
    CallRecordEnv recordEnv;
};

class OldSipAccount : public IVCEAccountFacade {
public:
    static constexpr int kApiCallBase = 1000;

    explicit OldSipAccount(AccountFacadeEnv env);
    ~OldSipAccount() override;

    SIPAccountProfile& settings() { return m_settings; }
    void setLineListener(VCELineListenerImpl* listener) { m_vceLine = listener; }
    VCELineListenerImpl* lineListener() const { return m_vceLine; }
    bool isRegistered() const { return m_bRegistered; }
    int activeCalls() const { return m_nActiveCalls; }

    bool makeCall2(const QString& number, PhoneLine* line, bool forConference);
    IVCECallRecord* onIncomingCallVCE() override;
    IVCECallRecord* onPlacedCallVCE() override;
    void onRegistrationComplete(bool registered, int code) override;
    void lineListenerGoing(const VCELineListenerImpl* listener) override {
        if (m_vceLine == listener)
            m_vceLine = nullptr;
    }

    OldSipCall* getCallVCE(PhoneLine* line) const;
    int64_t getCallCurrentDurationVCE(PhoneLine* line) const;
    bool hangupVCE(PhoneLine* line);
    // Whether the engine took the answer.
    bool answerVCE(PhoneLine* line);
    void holdVCE(PhoneLine* line, bool hold);
    void toggleHoldVCE(PhoneLine* line, int status);
    bool isCallRecordingVCE(PhoneLine* line) const;
    void toggleRecordVCE(PhoneLine* line);
    void toggleMuteVCE(PhoneLine* line);
    void muteTouchtoneVCE(PhoneLine* line, bool mute);
    bool dtmfVCE(PhoneLine* line, const QString& digit);
    bool divertToVoicemailVCE(PhoneLine* line);
    bool divertToNumberVCE(PhoneLine* line, const QString& number);
    bool transferMuteVCE(PhoneLine* line, const QString& number, bool forConference);
    bool transferAttendantVCE(PhoneLine* line, PhoneLine* other);
    // Null while registered with calls in progress unless `evenWithCalls`.
    QString getRegistrationStatusText(bool evenWithCalls) const;

private:
    OldSipCall* newRecord();
    // A record on the line manager's free line for a call that did not start from a line.
    OldSipCall* takeLineForEngineCall(bool incoming);
    bool isApiLine(PhoneLine* line) const;

    AccountFacadeEnv m_env;
    SIPAccountProfile m_settings;
    QString m_strRegStatus;
    bool m_bRegistered = false;
    int m_nActiveCalls = 0;
    VCELineListenerImpl* m_vceLine = nullptr;
    std::vector<std::unique_ptr<OldSipCall>> m_records;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
