// The five user-interface lines and the current line: opening and selecting lines, taking incoming calls,
// releasing lines after their calls, transfer and divert modes, and the touch-tone mute. Exactly one line is
// current at any time. What it needs of the hub, the views and the sound manager comes through
// LineManagerEnv; the lines get their environment from here. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/HubNeighbours.h"
#include "app/core/ResetableTimer.h"
#include "app/lines/PhoneLine.h"

struct LineManagerEnv {
    PhoneLineEnv line;  // what every line gets; the manager fills in its own parts
    std::function<void(bool down)> postKeyboardClick;  // Up, or Down with the Command key held
    std::function<bool()> commandKeyHeld;
    std::function<void(PhoneLine*)> currentLineShown;  // the main view's onCurrentLineStateChanged
    std::function<void(const QString& number, PhoneLine*)> lineOpenedByClick;  // the display's
    std::function<void(PhoneLine*)> transferModeChanged;                       // the main view's
    std::function<void()> redialReset;
    std::function<void()> redialStepBack;
    std::function<void(int)> setTransferMode;
    std::function<void()> clearTransferStarted;
    std::function<int()> pendingRestartMode;
    std::function<void(int)> setPendingRestartMode;
    std::function<void()> delayedRestart;
    std::function<void()> resumeMusic;
    std::function<void()> tweet;
    std::function<bool()> loudspeakerInUse;
    std::function<bool()> appIsKey;
    std::function<void()> openerPlay;
    std::function<void()> openerStop;
    std::function<void()> switchToPhoneView;
    std::function<void(PhoneLine*)> enterTransferMode;  // the hub's UIEnterTransferCallMode with hold
    std::function<void(PhoneLine*)> enterDivertMode;    // the hub's UIEnterDivertCallMode
    std::function<bool()> hasSession;
    std::function<QString()> sessionExtension;
    std::function<QString()> conferenceExtension;
    std::function<QString()> privateConferenceNumber;
    std::function<bool()> networkKnown;  // the first network report arrived
    std::function<bool()> hasNetwork;
    std::function<QString(int apiId)> localConnectionTag;  // the session's tag of a call leg; empty: none
    std::function<QString(int line)> displayedNumber;      // the display's number for a line
    std::function<bool()> iamInActiveConference;           // the session's
    std::function<void()> conferenceRefreshed;             // the display's gdOnConferenceRefresh
    std::function<void()> sessionHasConferenceNumber;      // the in-call panel's notice
};

class PhoneLineManager : public ILineManager {
public:
    static constexpr int kLines = 5;
    static constexpr int kAnswerDelayMs = 300;
    static constexpr int kToggleHoldDelayMs = 400;
    static constexpr int kRestartDelayMs = 1000;
    static constexpr int kSwitchboardDelayMs = 750;
    static constexpr int kApiModeDelayMs = 100;
    static constexpr int kPickupDelayMs = 100;
    static constexpr double kTouchtoneMuteS = 0.5;

    explicit PhoneLineManager(LineManagerEnv env, int lines = kLines);
    ~PhoneLineManager() override;

    // ILineManager
    bool isIdle(int except) const override;
    bool isIdle2(int except) const override;
    bool isAvailableLines(bool forTransfer) const override;
    void dropAllLines() override;
    void openNewLineAndCall(const QString& number) override;
    int openNewLineForAttendedTransfer(int index) override;
    void UIEnterDivertCallMode(int line) override;
    void UIEnterTransferCallMode(int line, bool hold) override;
    void UIExitTransferCallMode(int line, bool keepHold) override;
    void onAccountWillRestart() override;

    PhoneLine* line(int index) const;
    PhoneLine* currentLine() const { return line(m_currentLine); }
    int currentIndex() const { return m_currentLine; }

    void uiClickOpenLine(PhoneLine* line, const QString& number, bool arrows, bool answer);
    void switchToLine(PhoneLine* line, bool answer);
    PhoneLine* openCurrentLine();
    PhoneLine* takeIncomingCall(OldSipAccount* account);
    void releaseLine(PhoneLine* line);
    void releaseLineFromEndCall(PhoneLine* line);
    void onQKCallTerminated(int callId);
    // Switchboard actions on a call leg of the PBX (API id); false when an API-side line was opened instead.
    bool transferCallFrom(const QString& from, int apiId, const QString& owner);
    bool divertIncomingCallFrom(const QString& from, int apiId, const QString& owner);
    int openNewLineForQKTransfer(bool transfer, int apiId);
    void pickupIncomingCallFrom(const QString& extension);
    bool canEnableConferenceButton(int index) const;
    QString getActiveLineStatus(bool forDisplay);
    // The API's news about the user's active conference and recordings of its own call legs.
    void onConferenceRefresh(bool post);
    void onQKCallRecordSet(int apiId, bool recording, bool paused);
    void onQKCallRecordResult(int op, bool success, int apiId, const QString& error);
    void muteForTouchtone();
    bool touchtoneMuted() const { return m_bTouchtoneMuted; }

private:
    static bool isFree(const PhoneLine& l) { return !l.m_bInUse || l.m_nVCECallStatus <= 1; }
    void deactivateCurrentLine();
    void makeCurrent(PhoneLine* line);
    void resetActiveLine();
    // A connected call nobody holds on another line (the engine placed it for a peer's transfer) becomes
    // current while the current line is free; calls the user left are held and stay put. The line or null.
    PhoneLine* bringForwardUnheldCall();
    void onTouchtoneMuter();
    void later(int ms, std::function<void()> step);
    bool takeOver(bool transfer, const QString& from, int apiId, const QString& owner);

    LineManagerEnv m_env;
    std::vector<std::unique_ptr<PhoneLine>> m_lines;
    int m_currentLine = 0;
    std::unique_ptr<ResetableTimer> m_touchtoneMuter;
    bool m_bTouchtoneMuted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
