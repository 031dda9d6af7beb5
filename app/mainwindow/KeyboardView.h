// The boards of the dial pad and the control bars of the idle keypad.
//
// KeyboardView is the base of both boards (the idle keypad here, the in-call panel in CallKeyboardView.h):
// it fills itself with the window background and hands every key it does not take to the hub's display,
// queued so that the display sees it after the current event. IdleKeyboardView holds the twelve digit keys
// and one of four control bars; the bars' buttons that edit the number post synthetic Return, Escape and
// Delete presses, which the display interprets. Owned by the dial pad frame; main thread only.
#pragma once

#include "app/core/ColorSchemeAware.h"

#include <QList>
#include <QWidget>
#include <functional>

class FancyButton;
class IKeypadHost;
class IUiLine;
class QKeyEvent;

class KeyboardView : public QWidget, public ColorSchemeAware {
    Q_OBJECT
public:
    explicit KeyboardView(QWidget* parent = nullptr);

    virtual void onKeyboardKeyDown(const QKeyEvent& event);
    virtual void onKeyboardKeyUp(const QKeyEvent& /*event*/) {}
    virtual void onSIPCurrentLineStateChanged(IUiLine* /*line*/) {}
    virtual void setBoardEnabled(bool /*enabled*/) {}
    void onColorSchemeChanged() override { update(); }

    // How the bars post their key presses; tests replace it. Defaults to tools::postKeyboardClick.
    static void setKeyPoster(std::function<void(char16_t)> poster);
    static void postKey(char16_t character);

protected:
    // Keys reach the display through one queue, in the order they were typed.
    static bool keysWaiting();
    void queueKey(std::function<void()> handle);

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

// A control bar under the keypad: its buttons in creation order and the current line last reported.
class ControlBar : public QWidget {
    Q_OBJECT
public:
    explicit ControlBar(QWidget* parent = nullptr);

    virtual void onSIPCurrentLineStateChanged(IUiLine* line) { m_ownerLine = line; }
    virtual void onDisplayNumberChanged(bool /*empty*/, bool /*known*/) {}
    virtual void setBarEnabled(bool /*enabled*/) {}
    void setHost(IKeypadHost* host) { m_host = host; }
    const QList<FancyButton*>& buttons() const { return m_buttons; }
    IUiLine* ownerLine() const { return m_ownerLine; }

protected:
    FancyButton* addButton(const char* text, int bgStyle, int style, const QString& action,
                           std::function<void()> onClick);
    // Every button in one row of equal cells.
    void rowLayout();
    // One button across the whole bar, the others hidden.
    void soleLayout(FancyButton* shown);
    virtual void relayout() { rowLayout(); }
    void resizeEvent(QResizeEvent* event) override;

    IUiLine* m_ownerLine = nullptr;
    IKeypadHost* m_host = nullptr;
    QList<FancyButton*> m_buttons;
};

class IdleCallControlView2 : public ControlBar {
    Q_OBJECT
public:
    explicit IdleCallControlView2(QWidget* parent = nullptr);
    void onSIPCurrentLineStateChanged(IUiLine* line) override;
    void onDisplayNumberChanged(bool empty, bool known) override;

    FancyButton* m_btnCancel;
    FancyButton* m_btnMakeCall;
    FancyButton* m_btnBackspace;

protected:
    void relayout() override;

private:
    bool m_bEmptyNumber = true;
    bool m_bLineInUse = false;
};

class InCallControlView : public ControlBar {
    Q_OBJECT
public:
    explicit InCallControlView(QWidget* parent = nullptr);
    void setBarEnabled(bool enabled) override;

    FancyButton* m_btnEndCall;
    FancyButton* m_btnHideKeyboard;
};

class InTransferCallControlView2 : public ControlBar {
    Q_OBJECT
public:
    explicit InTransferCallControlView2(QWidget* parent = nullptr);
    void onDisplayNumberChanged(bool empty, bool known) override;
    void checkEmptyNumber(bool empty);

    FancyButton* m_btnCancel;
    FancyButton* m_btnTransfer;
    FancyButton* m_btnBackspace;

protected:
    void relayout() override;

private:
    bool m_bEmptyNumber = true;
};

class InCallEndView : public ControlBar {
    Q_OBJECT
public:
    explicit InCallEndView(QWidget* parent = nullptr);

    FancyButton* m_btnEndCall;

protected:
    void relayout() override { soleLayout(m_btnEndCall); }
};

class IdleKeyboardView : public KeyboardView {
    Q_OBJECT
public:
    enum Mode { kIdle = 0, kInCall = 1, kTransfer = 2, kEnd = 3 };

    explicit IdleKeyboardView(QWidget* parent = nullptr);

    void updateControlBar(int mode);
    void switchToIdleLayout() { updateControlBar(kIdle); }
    void switchToCallLayout() { updateControlBar(kInCall); }
    void switchToTransferLayout() { updateControlBar(kTransfer); }
    void switchToEndLayout() { updateControlBar(kEnd); }
    int mode() const { return m_mode; }
    ControlBar* currentBar() const { return m_curControlBar; }

    // The key whose digit is exactly the event's text, or nullptr.
    FancyButton* buttonFromEvent(const QKeyEvent* event) const;
    void onKeyboardKeyDown(const QKeyEvent& event) override;
    void onKeyboardKeyUp(const QKeyEvent& event) override;
    void onButonClick(FancyButton* key);
    void onSIPCurrentLineStateChanged(IUiLine* line) override;
    void onDisplayNumberChanged(bool empty, bool known);
    void setBoardEnabled(bool enabled) override;
    void setHost(IKeypadHost* host);
    void onColorSchemeChanged() override;

    const QList<FancyButton*>& keys() const { return m_digits2; }
    IdleCallControlView2* m_idleControlBar;
    InCallControlView* m_inCallControlBar;
    InTransferCallControlView2* m_inTransferControlBar;
    InCallEndView* m_endControlBar;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QList<FancyButton*> m_digits2;
    int m_mode = kIdle;
    ControlBar* m_curControlBar = nullptr;
};
