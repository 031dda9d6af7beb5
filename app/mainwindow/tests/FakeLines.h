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
    bool typing = true;
    int id = -1;
    QString statusText;
    QString remoteNameText;
    QString resolvedName;
    bool fromAttTransfer = false;
    qint64 duration = -1;
    bool callStarts = true;
    bool dropsSomething = false;
    bool failed = false;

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
    bool onKeyClickDrop() override {
        rec("drop");
        return dropsSomething;
    }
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
    bool canType() const override { return typing; }
    int callId() const override { return id; }
    void setTransferStatus(int s) override {
        transfer = s;
        rec(QString("setTransferStatus %1").arg(s));
    }
    QString callStatusText() const override { return statusText; }
    QString remoteName() const override { return remoteNameText; }
    void setCallResolvedName(const QString& n) override { resolvedName = n; }
    bool isOpenedFromAttTransfer() const override { return fromAttTransfer; }
    qint64 getCallCurrentDuration() const override { return duration; }
    bool onKeyClickCall(const QString& n) override {
        rec("call " + n);
        return callStarts;
    }
    void onKeyClickDtmf(const QString& d) override { rec("dtmf " + d); }
    void onKeyClickDivertToNumber(const QString& n) override { rec("divert " + n); }
    void showButtonIdle() override { rec("buttonIdle"); }
    bool callFailed() const override { return failed; }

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
    void releaseLine(IUiLine* line) override {
        calls << (line ? QString("releaseLine %1").arg(line->lineIndex()) : QString("releaseLine current"));
    }
    void openCurrentLine() override { calls << "openCurrentLine"; }
    void switchToAttTransferLine() override { calls << "switchToAttTransferLine"; }
    QString activeStatus;
    QString getActiveLineStatus(bool) const override { return activeStatus; }
    bool activeConference = false;
    bool isActiveLineConference(int) const override { return activeConference; }
};

class FakeAudio : public IUiAudio {
public:
    SpeakerMode mode{"Headset", false};
    QStringList calls;
    bool changing = false;
    SpeakerMode getSpeakerMode() const override { return mode; }
    void playTouchtone(int tone) override { calls << QString("touchtone %1").arg(tone); }
    void dialtoneStart() override { calls << "dialtoneStart"; }
    void dialtoneStop() override { calls << "dialtoneStop"; }
    void busyStart() override { calls << "busyStart"; }
    void busyStop() override { calls << "busyStop"; }
    void callingStop() override { calls << "callingStop"; }
    void intercomStop() override { calls << "intercomStop"; }
    bool devicesChanging() const override { return changing; }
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
