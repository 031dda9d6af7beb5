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

    void onKeyClickDrop() override { m_line.onKeyClickDrop(); }
    void onKeyClickAnswer() override { m_line.onKeyClickAnswer(); }
    void onKeyClickDivertToVoicemail() override { m_line.onKeyClickDivertToVoicemail(); }
    void onKeyClickToggleRecord() override { m_line.onKeyClickToggleRecord(); }
    void onKeyClickToggleHold() override { m_line.onKeyClickToggleHold(); }
    void onKeyClickToggleMute() override { m_line.onKeyClickToggleMute(); }
    void onKeyClickBlindTransfer(const QString& number) override { m_line.onKeyClickBlindTransfer(number); }
    void setPrivateConferenceNr(const QString& number) override { m_line.m_privateConferenceNr = number; }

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

    private:
        QPointer<LineButton> m_button;
    };

    PhoneLine& m_line;
    std::unique_ptr<Button> m_button;
};

class UiLineManager : public IUiLineManager {
public:
    UiLineManager(PhoneLineManager& manager, std::function<UiLine*(IUiLine*)> find)
        : m_manager(manager), m_find(std::move(find)) {}

    void switchToLine(IUiLine* line, bool answer) override;
    bool canEnableConferenceButton(int lineIndex) const override;
    // The current line's call is handed over to the call on `line` (attended transfer).
    void transferAttendedTo(IUiLine* line) override;
    void switchToConferenceLine() override;

private:
    PhoneLineManager& m_manager;
    std::function<UiLine*(IUiLine*)> m_find;
};

class UiAudio : public IUiAudio {
public:
    explicit UiAudio(SIPSoundManager& sound) : m_sound(sound) {}
    SpeakerMode getSpeakerMode() const override;

private:
    SIPSoundManager& m_sound;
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
