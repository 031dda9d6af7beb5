// The lines as the main window's controls see them (MwLines.h): one UiLine per user-interface line over its
// PhoneLine, the line manager, the sound manager's audio route and the API session's private conference.
// A line's button is reached through a small bridge, so PhoneLine keeps knowing only ILineButton. Made by
// AppServices with the line manager; main thread only.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/lines/PhoneLine.h"
#include "app/mainwindow/MwLines.h"
#include "app/mainwindow/PhoneLineView.h"

class PhoneLineManager;
class QKSession;
class SIPSoundManager;
class SIPSoundTones;

class UiLine : public IUiLine {
public:
    // The line outlives this object, or this object is gone before the line is used again.
    explicit UiLine(PhoneLine& line) : m_line(line) {}
    ~UiLine() override;

    PhoneLine& line() const { return m_line; }

    int lineIndex() const override { return m_line.m_nLineIdx; }
    bool canOpenLine() const override { return m_line.canOpenLine(); }
    QString getCallTooltip() const override { return m_line.getCallTooltip(); }
    bool isCurrentLine() const override { return m_line.m_bCurrent2; }
    void setButton(LineButton* button) override;
    int decodeCallState() const override { return m_line.m_nVCECallStatus; }
    int transferStatus() const override { return m_line.m_nTransferStatus; }
    bool isInUse() const override { return m_line.m_bInUse; }
    QString remoteExt() const override { return m_line.m_callRemoteExt; }
    bool isBargeInLine() const override;
    bool isConferenceLine() const override { return m_line.m_bIsConferenceLine; }
    bool isMuted() const override { return m_line.m_bMuted; }
    bool isCallRecording() const override { return m_line.m_bLineIsRecording; }

    bool onKeyClickDrop() override { return m_line.onKeyClickDrop(); }
    void onKeyClickAnswer() override { m_line.onKeyClickAnswer(); }
    void onKeyClickDivertToVoicemail() override { m_line.onKeyClickDivertToVoicemail(); }
    void onKeyClickToggleRecord() override { m_line.onKeyClickToggleRecord(); }
    void onKeyClickToggleHold() override { m_line.onKeyClickToggleHold(); }
    void onKeyClickToggleMute() override { m_line.onKeyClickToggleMute(); }
    void onKeyClickBlindTransfer(const QString& number) override { m_line.onKeyClickBlindTransfer(number); }
    void setPrivateConferenceNr(const QString& number) override { m_line.m_privateConferenceNr = number; }

    bool canType() const override { return m_line.canType(); }
    int callId() const override { return m_line.m_callId; }
    void setTransferStatus(int status) override { m_line.m_nTransferStatus = status; }
    QString callStatusText() const override { return m_line.m_callStatusText; }
    QString remoteName() const override { return m_line.m_callRemoteName; }
    void setCallResolvedName(const QString& name) override { m_line.m_callResolvedName = name; }
    bool isOpenedFromAttTransfer() const override { return m_line.m_bOpenedFromAttTransfer; }
    qint64 getCallCurrentDuration() const override { return m_line.getCallCurrentDuration(); }
    bool onKeyClickCall(const QString& number) override { return m_line.onKeyClickCall(number); }
    void onKeyClickDtmf(const QString& digit) override { m_line.onKeyClickDtmf(digit); }
    void onKeyClickDivertToNumber(const QString& number) override { m_line.onKeyClickDivertToNumber(number); }
    void showButtonIdle() override;
    bool callFailed() const override { return m_line.m_bCallFailed && !m_line.m_bInUse; }

private:
    // The line's button as PhoneLine sees it; silent once the widget is gone.
    class Button : public ILineButton {
    public:
        explicit Button(LineButton* b) : m_button(b) {}
        void onEstablished() override;
        void onIncoming() override;
        void onHold(bool active) override;
        void onIdle() override;
        void onOpened() override;
        LineButton* button() const { return m_button; }

    private:
        QPointer<LineButton> m_button;
    };

    PhoneLine& m_line;
    std::unique_ptr<Button> m_button;
};

// Binds each button of `row` to the line of its index (none past the last line) and the row to `manager`.
void bindLineRow(PhoneLineView& row, const std::vector<std::unique_ptr<UiLine>>& lines,
                 IUiLineManager* manager);

class UiLineManager : public IUiLineManager {
public:
    // `manager` answers the line manager once the hub made it (nullptr before: every call does nothing);
    // `attTransferLine` answers the hub's attended-transfer line index (-1: none).
    UiLineManager(std::function<PhoneLineManager*()> manager, std::function<UiLine*(IUiLine*)> find,
                  std::function<int()> attTransferLine)
        : m_manager(std::move(manager)),
          m_find(std::move(find)),
          m_attTransferLine(std::move(attTransferLine)) {}

    void switchToLine(IUiLine* line, bool answer) override;
    bool canEnableConferenceButton(int lineIndex) const override;
    // The current line's call is handed over to the call on `line` (attended transfer).
    void transferAttendedTo(IUiLine* line) override;
    void switchToConferenceLine() override;
    void releaseLine(IUiLine* line) override;
    void openCurrentLine() override;
    void switchToAttTransferLine() override;
    QString getActiveLineStatus(bool engineStarted) const override;
    bool isActiveLineConference(int which) const override;

private:
    std::function<PhoneLineManager*()> m_manager;
    std::function<UiLine*(IUiLine*)> m_find;
    std::function<int()> m_attTransferLine;
};

class UiAudio : public IUiAudio {
public:
    UiAudio(SIPSoundManager& sound, SIPSoundTones& tones) : m_sound(sound), m_tones(tones) {}
    SpeakerMode getSpeakerMode() const override;
    void playTouchtone(int tone) override;
    void dialtoneStart() override;
    void dialtoneStop() override;
    void busyStart() override;
    void busyStop() override;
    void callingStop() override;
    void intercomStop() override;
    bool devicesChanging() const override;

private:
    SIPSoundManager& m_sound;
    SIPSoundTones& m_tones;
};

class UiConferenceSession : public IUiConferenceSession {
public:
    // `session` answers the current API session, or nullptr.
    explicit UiConferenceSession(std::function<QKSession*()> session) : m_session(std::move(session)) {}
    bool isNumberInPrivateConference(const QString& number) const override;
    QString getPrivateConferenceNumber() const override;
    bool hasPrivateConference() const override;

private:
    std::function<QKSession*()> m_session;
};
