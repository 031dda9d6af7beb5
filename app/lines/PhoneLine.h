// One of the five user-interface lines: holds at most one call (an engine call through the account facade,
// or an API-side call with id above 1000), applies its call's state changes to itself, its button and the
// main window, carries out the user's call actions, and answers what the views may do with it. What it needs
// of the hub, the views and the line manager comes through PhoneLineEnv. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class OldSipAccount;
class OldSipCall;

// The line's button in the line row.
class ILineButton {
public:
    virtual ~ILineButton() = default;
    virtual void onEstablished() {}
    virtual void onIncoming() {}
    virtual void onHold(bool) {}
    virtual void onIdle() {}
    virtual void onOpened() {}
    virtual void setIndent(bool) {}
};

class PhoneLine;

struct PhoneLineEnv {
    std::function<bool()> engineStarted;
    std::function<OldSipAccount*()> defaultAccount;
    std::function<bool()> devicesChanging;
    std::function<bool()> wakingUp;
    std::function<bool()> hasActiveAccounts;
    std::function<bool()> useSip;
    std::function<int()> transferMode;  // 0 none, 1 transfer, 2 divert
    std::function<int()> attTransferLine;
    std::function<bool()> transferStarted;
    std::function<bool()> startupMode;
    std::function<void(PhoneLine*)> currentLineStateChanged;     // the main window's
    std::function<void(PhoneLine*)> backgroundLineStateChanged;  // the main window's
    std::function<void(PhoneLine*)> currentLineDeactivated;      // the main window's
    std::function<void(bool show)> startupShowKeyboard;          // the main view's
    std::function<void()> accountRegStateChanged;                // the main view's
    std::function<void(int line, bool)> clearTransferMode;
    std::function<void(PhoneLine*)> releaseLine;        // the line manager's
    std::function<bool(int line)> othersIdle;           // the line manager's isIdle2
    std::function<void(int callId)> apiCallTerminated;  // the line manager's onQKCallTerminated
    std::function<bool(int apiId, const QString& number)> apiDivert;
    std::function<bool(int apiId, const QString& number)> apiTransfer;
    std::function<void()> refreshRecordings;
    std::function<void()> refreshCallHistory;
    std::function<void()> pauseMusic;
    std::function<void()> ringingStop;  // the sound manager's
    // The engine bridge's record-state forwards to the line's call, and the in-call panel's onRecordChanged.
    std::function<bool(PhoneLine*, int op, const QString& tag)> recordStateChanged;
    std::function<bool(PhoneLine*, bool recording, bool paused, const QString& tag)> recordStateSet;
    std::function<void()> recordChanged;
};

class PhoneLine {
public:
    static constexpr int kResetDelayMs = 3000;
    static constexpr int kHideKeyboardDelayMs = 350;

    PhoneLine(int index, PhoneLineEnv env);
    virtual ~PhoneLine();

    // Applies the call record's state (code and text) to the line, its button and the main window.
    void onVCECallStateChanged(OldSipCall* record);

    OldSipCall* getCall() const;
    int64_t getCallCurrentDuration() const;
    QString getCallTooltip() const;
    bool hasActiveCall(bool onlyHeldOrConnected) const;
    bool canOpenLine();
    bool canType();

    void setLineAccount();
    void activate();
    void deactivate();
    void resetLineStatusVCE();
    // The user put the failure aside (cleared the display): the button shows the line free.
    void dismissFailure();

    // Actions; the failure codes of onKeyClickCall are logged.
    bool onKeyClickCall(const QString& number);
    void onKeyClickAnswer();
    bool onKeyClickDrop();
    void onKeyClickHold(bool hold);
    void onKeyClickToggleHold();
    void onKeyClickBlindTransfer(const QString& number);
    void onKeyClickAttendedTransfer(PhoneLine* other);
    void onKeyClickDivertToNumber(const QString& number);
    void onKeyClickToggleRecord();
    void onKeyClickDivertToVoicemail();
    void onKeyClickToggleMute();
    void onKeyClickDtmf(const QString& digit);
    bool willDestroy();
    // Recording news from the API for the call with this PBX tag.
    void onRecordStateChanged(int op, const QString& tag);
    void onRecordStateSet(bool recording, bool paused, const QString& tag);
    void markLineAsActiveConference() { m_bIsKelvoActiveConference = true; }

    int m_nLineIdx;
    bool m_bWasIncomingCall = false;
    bool m_bInUse = false;
    bool m_bCurrent2 = false;
    int m_callId = -1;
    QString m_callStatusText;
    OldSipAccount* m_account = nullptr;
    QString m_callRemoteExt, m_callRemoteName, m_callResolvedName;
    bool m_bLineIsRecording = false;
    bool m_bMuted = false;
    int m_nTransferStatus = 0;
    ILineButton* m_button = nullptr;
    bool m_bCanPlayCalling = false;
    bool m_bOpenedFromAttTransfer = false;
    bool m_bIsConferenceLine = false;
    QString m_privateConferenceNr;
    int m_nVCECallStatus = 0;
    bool m_bDoResetStatus = false;
    bool m_bIsKelvoActiveConference = false;
    // The line's last call failed (refused, busy, or not placed): its idle button shows the failure until
    // the ended status resets, or the line is used again, or the user dismisses it.
    bool m_bCallFailed = false;

private:
    void notify();
    void scheduleReset();
    bool isApiCall() const { return m_callId > 1000; }

    PhoneLineEnv m_env;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
