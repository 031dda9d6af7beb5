// What the main window's controls need of the lines, the line manager, the sound manager and the API
// session, kept small so that the controls build and test on their own: the real classes implement these,
// tests use recording fakes. Main thread only.
#pragma once

#include <QString>

class LineButton;

// One user-interface line (PhoneLine) as the line row, the dial pad and the in-call panel see it.
class IUiLine {
public:
    virtual ~IUiLine() = default;
    virtual int lineIndex() const = 0;
    virtual bool canOpenLine() const = 0;
    // Who the call is with, for tooltips.
    virtual QString getCallTooltip() const = 0;
    // The line is the current one (m_bCurrent2).
    virtual bool isCurrentLine() const = 0;
    // The button that shows the line; nullptr unbinds it.
    virtual void setButton(LineButton* button) = 0;

    // Call status: 0 none, 1 ended, 2 connected, 4 ringing, 5 dialing, 6 held by us, 7 held by the remote
    // party, 8 intercom.
    virtual int decodeCallState() const = 0;
    virtual int transferStatus() const = 0;  // 0 none, 1 requested, 3 failed
    virtual bool isInUse() const = 0;
    virtual QString remoteExt() const = 0;
    virtual bool isBargeInLine() const = 0;
    virtual bool isConferenceLine() const = 0;
    virtual bool isMuted() const = 0;
    virtual bool isCallRecording() const = 0;

    // Answers whether something was dropped (a call ended or a transfer given up).
    virtual bool onKeyClickDrop() = 0;
    virtual void onKeyClickAnswer() = 0;
    virtual void onKeyClickDivertToVoicemail() = 0;
    virtual void onKeyClickToggleRecord() = 0;
    virtual void onKeyClickToggleHold() = 0;
    virtual void onKeyClickToggleMute() = 0;
    virtual void onKeyClickBlindTransfer(const QString& number) = 0;
    virtual void setPrivateConferenceNr(const QString& number) = 0;

    // What the display reads and does. The user may type a number on the line (canType).
    virtual bool canType() const = 0;
    // -1 for a call of the engine; a call run on the PBX and controlled through the API carries its id +
    // 1000.
    virtual int callId() const = 0;
    virtual void setTransferStatus(int status) = 0;
    virtual QString callStatusText() const = 0;
    virtual QString remoteName() const = 0;
    virtual void setCallResolvedName(const QString& name) = 0;
    virtual bool isOpenedFromAttTransfer() const = 0;
    // Seconds of the call in progress; -1 without an engine call.
    virtual qint64 getCallCurrentDuration() const = 0;
    // Answers whether the call was started.
    virtual bool onKeyClickCall(const QString& number) = 0;
    virtual void onKeyClickDtmf(const QString& digit) = 0;
    virtual void onKeyClickDivertToNumber(const QString& number) = 0;
    // The line's button shows it idle (LineButton::onIdle); the user put aside a failure it showed.
    virtual void showButtonIdle() = 0;
    // The line is free after a call that failed, and shows so until its ended status resets.
    virtual bool callFailed() const = 0;
};

// The line manager (PhoneLineManager) as the controls see it.
class IUiLineManager {
public:
    virtual ~IUiLineManager() = default;
    virtual void switchToLine(IUiLine* line, bool answer) = 0;
    virtual bool canEnableConferenceButton(int lineIndex) const = 0;
    virtual void transferAttendedTo(IUiLine* line) = 0;
    virtual void switchToConferenceLine() = 0;

    // nullptr releases the current line.
    virtual void releaseLine(IUiLine* line) = 0;
    virtual void openCurrentLine() = 0;
    virtual void switchToAttTransferLine() = 0;
    // The status text the display shows for the current line; null when the manager has none.
    virtual QString getActiveLineStatus(bool engineStarted) const = 0;
    // The current line is the API's active conference (which: 1).
    virtual bool isActiveLineConference(int which) const = 0;
};

// The sound manager's audio route: the chosen device's name (or ".lb.audio.earpiece"/".lb.audio.speaker"
// translated) and whether it is the loudspeaker.
struct SpeakerMode {
    QString text;
    bool loudspeaker = true;
};

class IUiAudio {
public:
    virtual ~IUiAudio() = default;
    virtual SpeakerMode getSpeakerMode() const = 0;

    // The local tones the display starts and stops. Touch tones: 0-9 the digits, 10 "*", 11 "#".
    virtual void playTouchtone(int tone) = 0;
    virtual void dialtoneStart() = 0;
    virtual void dialtoneStop() = 0;
    virtual void busyStart() = 0;
    virtual void busyStop() = 0;
    virtual void callingStop() = 0;
    virtual void intercomStop() = 0;
    // The audio devices are changing (the 3 s quiet period after a device change).
    virtual bool devicesChanging() const = 0;
};

// The API session's private conference, for the in-call conference button.
class IUiConferenceSession {
public:
    virtual ~IUiConferenceSession() = default;
    virtual bool isNumberInPrivateConference(const QString& number) const = 0;
    virtual QString getPrivateConferenceNumber() const = 0;
    virtual bool hasPrivateConference() const = 0;
};

// What the dial pad's boards ask of the main view.
class IKeypadHost {
public:
    virtual ~IKeypadHost() = default;
    virtual void switchToCallKeypad() = 0;
    virtual void switchToCallKeyboard() = 0;
    virtual void onDisplaySpeakerSettings() = 0;
};
