// Recording fakes of the lines, the line manager, the sound manager's route, the session's private
// conference and the display, as the main window's controls see them.
#pragma once

#include "app/core/HubViews.h"
#include "app/mainwindow/MwLines.h"

#include <QKeyEvent>
#include <QObject>
#include <QStringList>

class FakeUiLine : public IUiLine {
public:
    explicit FakeUiLine(int index, QStringList* log = nullptr) : index(index), log(log) {}
    int index;
    QStringList* log;
    bool canOpen = true;
    bool current = false;
    QString tooltip = "Ann 201";
    LineButton* button = nullptr;
    int status = 0;
    int transfer = 0;
    bool inUse = false;
    QString remote = "201";
    bool bargeIn = false;
    bool conference = false;
    bool muted = false;
    bool recording = false;
    QString privateConference;

    int lineIndex() const override { return index; }
    bool canOpenLine() const override { return canOpen; }
    QString getCallTooltip() const override { return tooltip; }
    bool isCurrentLine() const override { return current; }
    void setButton(LineButton* b) override { button = b; }
    int decodeCallState() const override { return status; }
    int transferStatus() const override { return transfer; }
    bool isInUse() const override { return inUse; }
    QString remoteExt() const override { return remote; }
    bool isBargeInLine() const override { return bargeIn; }
    bool isConferenceLine() const override { return conference; }
    bool isMuted() const override { return muted; }
    bool isCallRecording() const override { return recording; }
    void onKeyClickDrop() override { rec("drop"); }
    void onKeyClickAnswer() override { rec("answer"); }
    void onKeyClickDivertToVoicemail() override { rec("divertToVoicemail"); }
    void onKeyClickToggleRecord() override { rec("toggleRecord"); }
    void onKeyClickToggleHold() override { rec("toggleHold"); }
    void onKeyClickToggleMute() override { rec("toggleMute"); }
    void onKeyClickBlindTransfer(const QString& n) override { rec("blindTransfer " + n); }
    void setPrivateConferenceNr(const QString& n) override {
        privateConference = n;
        rec("setPrivateConferenceNr " + n);
    }

private:
    void rec(const QString& what) {
        if (log)
            *log << "line." + what;
    }
};

class FakeUiLineManager : public IUiLineManager {
public:
    QStringList calls;
    bool conferenceButton = true;
    void switchToLine(IUiLine* line, bool answer) override {
        calls << QString("switchToLine %1 %2").arg(line->lineIndex()).arg(answer);
    }
    bool canEnableConferenceButton(int) const override { return conferenceButton; }
    void transferAttendedTo(IUiLine* line) override {
        calls << QString("transferAttendedTo %1").arg(line->lineIndex());
    }
    void switchToConferenceLine() override { calls << "switchToConferenceLine"; }
};

class FakeAudio : public IUiAudio {
public:
    SpeakerMode mode{"Headset", false};
    SpeakerMode getSpeakerMode() const override { return mode; }
};

class FakeConferenceSession : public IUiConferenceSession {
public:
    bool inConference = false;
    QString number = "*1234";
    bool has = false;
    bool isNumberInPrivateConference(const QString&) const override { return inConference; }
    QString getPrivateConferenceNumber() const override { return number; }
    bool hasPrivateConference() const override { return has; }
};

class FakeHost : public IKeypadHost {
public:
    QStringList calls;
    void switchToCallKeypad() override { calls << "switchToCallKeypad"; }
    void switchToCallKeyboard() override { calls << "switchToCallKeyboard"; }
    void onDisplaySpeakerSettings() override { calls << "onDisplaySpeakerSettings"; }
};

class RecordingDisplay : public QObject, public IGenericDisplay {
public:
    QStringList calls;
    void gdOnClickKey(const QString& digit) override { calls << "click " + digit; }
    void gdOnKeyPressed(const QKeyEvent& e) override { calls << "key " + e.text(); }
};
