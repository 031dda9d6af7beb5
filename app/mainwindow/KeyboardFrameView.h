// The dial pad frame: holds the idle keypad and the in-call panel and shows one of them, sliding between the
// two in 0.15 s (the in-call panel enters from the right, the keypad comes back from the left). The main view
// relays line, transfer-mode, audio-device, number and key events to it. A switch asked for while a slide
// runs first finishes that slide, so a board that has just become current is never removed by an older
// slide's completion. Main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"
#include "app/mainwindow/MwLines.h"

#include <QPointer>
#include <QWidget>

class CallKeyboardView;
class IdleKeyboardView;
class KeyboardView;
class QAbstractAnimation;
class QKeyEvent;

class KeyboardFrameView : public QWidget, public ColorSchemeAware, public IKeypadHost {
    Q_OBJECT
public:
    explicit KeyboardFrameView(QWidget* parent = nullptr);

    // Where the boards reach the lines, the sound manager, the session and the main view. Without a host the
    // frame answers the boards' switch requests itself.
    void setLineManager(IUiLineManager* manager);
    void setAudio(IUiAudio* audio);
    void setConferenceSession(IUiConferenceSession* session);
    void setHost(IKeypadHost* host);

    void switchToIdleKeypad() { showIdleKeypad(0); }
    void switchToCallKeypad() override { showIdleKeypad(1); }
    void switchToTransferKeypad() { showIdleKeypad(2); }
    void switchToCallKeyboard() override;
    void onDisplaySpeakerSettings() override {}

    void onKeyboardKeyDown(const QKeyEvent& event);
    void onKeyboardKeyUp(const QKeyEvent& event);
    void onSIPCurrentLineStateChanged(IUiLine* line);
    void onSIPBackgroundLineStateChanged(IUiLine* line);
    void onDisplayNumberChanged(bool empty, bool known);
    void onAudioDeviceChanged();
    void onTransferModeChanged(IUiLine* line);
    void onQKAccountNameChanged() {}
    void onColorSchemeChanged() override;
    void setBoardsEnabled(bool enabled);

    IdleKeyboardView* idleKeyboard() const { return m_idlekeyboard; }
    CallKeyboardView* callKeyboard() const { return m_callkeyboard; }
    KeyboardView* currentKeyboard() const { return m_curkeyboard; }
    bool isAnimating() const { return m_bAnimating; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void showIdleKeypad(int bar);
    void finishRunningSlide();
    void slide(KeyboardView* outgoing, QRect outgoingTo, KeyboardView* incoming);

    IdleKeyboardView* m_idlekeyboard;
    CallKeyboardView* m_callkeyboard;
    KeyboardView* m_curkeyboard;
    bool m_bAnimating = false;
    QPointer<QAbstractAnimation> m_slide;
};
