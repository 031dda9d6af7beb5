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

    virtual void onKeyClickDrop() = 0;
    virtual void onKeyClickAnswer() = 0;
    virtual void onKeyClickDivertToVoicemail() = 0;
    virtual void onKeyClickToggleRecord() = 0;
    virtual void onKeyClickToggleHold() = 0;
    virtual void onKeyClickToggleMute() = 0;
    virtual void onKeyClickBlindTransfer(const QString& number) = 0;
    virtual void setPrivateConferenceNr(const QString& number) = 0;
};

// The line manager (PhoneLineManager) as the controls see it.
class IUiLineManager {
public:
    virtual ~IUiLineManager() = default;
    virtual void switchToLine(IUiLine* line, bool answer) = 0;
    virtual bool canEnableConferenceButton(int lineIndex) const = 0;
    virtual void transferAttendedTo(IUiLine* line) = 0;
    virtual void switchToConferenceLine() = 0;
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
