/*
 * Keeps two boards in one frame and swaps them with a pair of geometry animations. A switch
 * completes any running slide, shows and raises the incoming board, and calls slide, which makes
 * that board current at once and hides the other when the animation ends. Line, number and audio
 * events go to the boards that use them whether shown or not, so a hidden board is up to date when
 * it slides in; keys go to the current board only.
 */
#include "app/mainwindow/KeyboardFrameView.h"

#include "app/core/PhoneEngine.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/CallKeyboardView.h"
#include "app/mainwindow/KeyboardView.h"
#include "app/mainwindow/UiAnimation.h"

#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace {
constexpr int kSlideMs = 150;
}

KeyboardFrameView::KeyboardFrameView(QWidget* parent) : QWidget(parent) {
    m_idlekeyboard = new IdleKeyboardView(this);
    m_callkeyboard = new CallKeyboardView(this);
    m_idlekeyboard->setGeometry(rect());
    m_callkeyboard->setGeometry(rect());
    m_callkeyboard->hide();
    m_curkeyboard = m_idlekeyboard;
    // Comes last because setHost passes the host on to both boards, which must exist by then.
    setHost(this);
}

void KeyboardFrameView::setLineManager(IUiLineManager* manager) {
    m_callkeyboard->setLineManager(manager);
}

void KeyboardFrameView::setAudio(IUiAudio* audio) {
    m_callkeyboard->setAudio(audio);
}

void KeyboardFrameView::setConferenceSession(IUiConferenceSession* session) {
    m_callkeyboard->setConferenceSession(session);
}

void KeyboardFrameView::setHost(IKeypadHost* host) {
    m_idlekeyboard->setHost(host);
    m_callkeyboard->setHost(host);
}

void KeyboardFrameView::finishRunningSlide() {
    // m_slide is a QPointer: it turns null when the animation group is deleted, so an old slide is
    // never touched.
    if (m_bAnimating && m_slide)
        ui::AnimationDriver::current().finishNow(m_slide);
}

void KeyboardFrameView::slide(KeyboardView* outgoing, QRect outgoingTo, KeyboardView* incoming) {
    m_bAnimating = true;
    // Current from the start of the slide, so keys typed while it runs already reach the incoming
    // board. The completion below compares against this value.
    m_curkeyboard = incoming;
    auto* group = new QParallelAnimationGroup(this);
    auto* out = new QPropertyAnimation(outgoing, "geometry", group);
    out->setDuration(kSlideMs);
    out->setStartValue(outgoing->geometry());
    out->setEndValue(outgoingTo);
    auto* in = new QPropertyAnimation(incoming, "geometry", group);
    in->setDuration(kSlideMs);
    // Starts from where the board is now; a caller that wants it to enter from a side must place
    // it there first.
    in->setStartValue(incoming->geometry());
    in->setEndValue(rect());
    m_slide = group;
    QPointer<KeyboardView> gone(outgoing);
    ui::AnimationDriver::current().run(group, [this, gone, incoming] {
        // A later switch may have made the outgoing board current again: it stays.
        if (gone && gone != m_curkeyboard)
            gone->hide();
        incoming->setFocus();
        m_bAnimating = false;
    });
}

void KeyboardFrameView::showIdleKeypad(int bar) {
    finishRunningSlide();
    // Done before the early return, so that asking for another bar while the keypad is already up
    // still changes the bar, without a slide.
    m_idlekeyboard->updateControlBar(bar);
    if (m_curkeyboard == m_idlekeyboard) {
        m_idlekeyboard->setFocus();
        return;
    }
    KeyboardView* outgoing = m_curkeyboard;
    m_idlekeyboard->show();
    m_idlekeyboard->raise();
    slide(outgoing, outgoing->geometry().translated(width(), 0), m_idlekeyboard);
}

void KeyboardFrameView::switchToCallKeyboard() {
    finishRunningSlide();
    if (m_curkeyboard == m_callkeyboard)
        return;
    KeyboardView* outgoing = m_curkeyboard;
    const QRect b = rect();
    // isHidden tells whether the panel itself was hidden, so the answer holds even before the
    // window is on screen. A panel that is not hidden starts from where it stands.
    if (m_callkeyboard->isHidden()) {
        m_callkeyboard->setGeometry(b.translated(b.width(), 0));
        m_callkeyboard->show();
    }
    m_callkeyboard->raise();
    slide(outgoing, b.translated(-b.width(), 0), m_callkeyboard);
}

void KeyboardFrameView::onKeyboardKeyDown(const QKeyEvent& event) {
    m_curkeyboard->onKeyboardKeyDown(event);
}

void KeyboardFrameView::onKeyboardKeyUp(const QKeyEvent& event) {
    m_curkeyboard->onKeyboardKeyUp(event);
}

void KeyboardFrameView::onSIPCurrentLineStateChanged(IUiLine* line) {
    m_idlekeyboard->onSIPCurrentLineStateChanged(line);
    m_callkeyboard->onSIPCurrentLineStateChanged(line);
}

void KeyboardFrameView::onSIPBackgroundLineStateChanged(IUiLine* line) {
    m_callkeyboard->onSIPBackgroundLineStateChanged(line);
}

void KeyboardFrameView::onDisplayNumberChanged(bool empty, bool known) {
    m_idlekeyboard->onDisplayNumberChanged(empty, known);
}

void KeyboardFrameView::onAudioDeviceChanged() {
    m_callkeyboard->onAudioDeviceChanged();
}

void KeyboardFrameView::onTransferModeChanged(IUiLine* line) {
    PhoneEngine* hub = theEngine;
    if (!hub)
        return;
    if (hub->m_nTransferMode != 0) {
        // During an attended transfer the boards stay as they are.
        if (hub->m_nAttTransferLine == -1)
            switchToTransferKeypad();
        return;
    }
    // No line counts as state 0 and brings the keypad back. States 0 and 1 show the keypad, any
    // other the in-call panel.
    const int s = line ? line->decodeCallState() : 0;
    if (s == 0 || s == 1)
        switchToIdleKeypad();
    else
        switchToCallKeyboard();
}

void KeyboardFrameView::onColorSchemeChanged() {
    tools::redrawView(m_idlekeyboard);
    tools::redrawView(m_callkeyboard);
    update();
}

void KeyboardFrameView::setBoardsEnabled(bool enabled) {
    m_idlekeyboard->setBoardEnabled(enabled);
    m_callkeyboard->setBoardEnabled(enabled);
}

void KeyboardFrameView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The slide's end positions were computed for the old size; left running, it would overwrite
    // the geometry set below.
    finishRunningSlide();
    m_idlekeyboard->setGeometry(rect());
    m_callkeyboard->setGeometry(rect());
}

void KeyboardFrameView::mousePressEvent(QMouseEvent* event) {
    // Accepted so that a press does not travel on to the parent widget; the wheel is treated
    // alike.
    event->accept();
}

void KeyboardFrameView::wheelEvent(QWheelEvent* event) {
    event->accept();
}
