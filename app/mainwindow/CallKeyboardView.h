// The in-call panel: eight function buttons in two rows of four and a full-width end button. It follows the
// current line: every report of the line's state enables, retitles and re-colours the buttons for the call
// status, and while a call rings four buttons become divert, voicemail, reject and pick-up. It stores itself
// in the hub's in-call panel slot, through which the lines report recording changes. Owned by the dial pad
// frame; main thread only.
#pragma once

#include "app/core/HubViews.h"
#include "app/mainwindow/KeyboardView.h"

class IUiAudio;
class IUiConferenceSession;
class IUiLineManager;

class CallKeyboardView : public KeyboardView, public IHubView {
    Q_OBJECT
public:
    explicit CallKeyboardView(QWidget* parent = nullptr);

    void setLineManager(IUiLineManager* manager) { m_lineManager = manager; }
    void setAudio(IUiAudio* audio) { m_audio = audio; }
    void setConferenceSession(IUiConferenceSession* session) { m_conference = session; }
    void setHost(IKeypadHost* host) { m_host = host; }

    void onSIPCurrentLineStateChanged(IUiLine* line) override;
    void onSIPBackgroundLineStateChanged(IUiLine*) {}
    void onSessionHasConferenceNr() { onSIPCurrentLineStateChanged(m_ownerLine); }
    void onAudioDeviceChanged();
    void onRecordChanged() override;
    void setBoardEnabled(bool enabled) override;
    QWidget* hubWindow() override { return window(); }
    void onColorSchemeChanged() override { update(); }

    // Button actions.
    void onBtnEndCall();
    void onBtnAnswer();
    void onBtnSpeaker();
    void onBtnAttTransfer();
    void onBtnDivertToVM();
    void onBtnDivertToNumber();
    void onBtnConference();
    void onBtnRecord();
    void onBtnHold();
    void onBtnBlindTransfer();
    void onBtnKeypad();
    void onBtnMute();

    const QList<FancyButton*>& buttons() const { return m_digits; }
    IUiLine* ownerLine() const { return m_ownerLine; }

    FancyButton* m_btnSpeaker;
    FancyButton* m_btnAttTransfer;
    FancyButton* m_btnConference;
    FancyButton* m_btnRecord;
    FancyButton* m_btnHold;
    FancyButton* m_btnBlindTransfer;
    FancyButton* m_btnKeypad;
    FancyButton* m_btnMute;
    FancyButton* m_btnEndCall;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void setRole(FancyButton* button, const char* text, const QString& action,
                 void (CallKeyboardView::*fn)());
    int status() const;

    IUiLine* m_ownerLine = nullptr;
    IUiLineManager* m_lineManager = nullptr;
    IUiAudio* m_audio = nullptr;
    IUiConferenceSession* m_conference = nullptr;
    IKeypadHost* m_host = nullptr;
    QList<FancyButton*> m_digits;
};
