/*
 * Turns typed keys and button clicks into input for the display, and lays out the digit buttons
 * and the control bar that goes with them. A typed character that matches a digit button clicks
 * it, and the button's action gives the digit to the display; other keys are queued on the main
 * loop, and digits queue behind them while any wait. Cancel, Call, Transfer and Backspace post a
 * key character through postKey, whereas End goes straight to the line. Line and number changes
 * enter through IdleKeyboardView, which relays them to the bars, and each bar decides which of its
 * buttons to show.
 */
#include "app/mainwindow/KeyboardView.h"

#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsUi.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/MwLines.h"
#include "app/mainwindow/MwShared.h"
#include "app/mainwindow/MwStyle.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiFrames.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <memory>

namespace {

// One poster shared by all boards and bars. It is returned by reference so that setKeyPoster can
// replace it; while it is empty, postKey takes its default path.
std::function<void(char16_t)>& keyPoster() {
    static std::function<void(char16_t)> poster;
    return poster;
}

// Keys handed to the display but not yet handled: a digit typed behind them waits its turn, or fast typing
// ("sip:300@1.2") would reach the display out of order.
int& keysQueued() {
    // A plain int without a lock, so it may be changed on one thread only.
    static int queued = 0;
    return queued;
}

}  // namespace

// ---- KeyboardView ----

KeyboardView::KeyboardView(QWidget* parent) : QWidget(parent) {}

void KeyboardView::setKeyPoster(std::function<void(char16_t)> poster) {
    keyPoster() = std::move(poster);
}

void KeyboardView::postKey(char16_t character) {
    // A poster that is set takes the key in place of the default path, so a key is never sent both
    // ways. Setting an empty function brings the default back.
    if (keyPoster())
        keyPoster()(character);
    else
        tools::postKeyboardClick(character, Qt::NoModifier);
}

// Works on its own copy of the event, because the one passed in may be gone by the time the queued
// task runs.
void KeyboardView::onKeyboardKeyDown(const QKeyEvent& event) {
    // Queued, so that the display handles the key after the present event has been dealt with.
    auto copy = std::make_shared<QKeyEvent>(event.type(), event.key(), event.modifiers(), event.text(),
                                            event.isAutoRepeat(), event.count());
    // The hub and the display are looked up when the task runs, not now, since either may have
    // gone in between.
    queueKey([copy] {
        if (theEngine && theEngine->m_display)
            theEngine->m_display->gdOnKeyPressed(*copy);
    });
}

bool KeyboardView::keysWaiting() {
    return keysQueued() > 0;
}

void KeyboardView::queueKey(std::function<void()> handle) {
    // Counted until the task is run or dropped with this board.
    ++keysQueued();
    // A shared_ptr made with a deleter calls it even for a null pointer, once the last copy goes.
    // The count therefore falls both after handle has run and when the task is destroyed unrun.
    // Lowering it inside the task would leave it above zero in the second case, and digits would
    // go on being queued with nothing ahead of them. The key being handled still counts as waiting
    // until its task is destroyed.
    std::shared_ptr<void> counted(nullptr, [](void*) { --keysQueued(); });
    MainLoop::instance().post([handle = std::move(handle), counted = std::move(counted)] { handle(); }, this);
}

void KeyboardView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), mw::windowBackground());
}

void KeyboardView::keyPressEvent(QKeyEvent* event) {
    onKeyboardKeyDown(*event);
}

void KeyboardView::keyReleaseEvent(QKeyEvent* event) {
    // A key held down can produce releases between its repeated presses. Passing those on would
    // lift the button's pressed look while the key is still down.
    if (!event->isAutoRepeat())
        onKeyboardKeyUp(*event);
}

// ---- ControlBar ----

ControlBar::ControlBar(QWidget* parent) : QWidget(parent) {}

// Common set-up of a bar's buttons. A null text leaves the button without a caption, as Backspace
// has only an image, and a negative bgStyle skips the background style. onClick must not be empty,
// since the action calls it untested. The order of the calls is the order in which rowLayout
// places the buttons.
FancyButton* ControlBar::addButton(const char* text, int bgStyle, int style, const QString& action,
                                   std::function<void()> onClick) {
    auto* b = new FancyButton(this);
    if (text)
        b->setText(mw::tr(QString::fromLatin1(text)));
    if (bgStyle >= 0)
        b->setBkgStyle(bgStyle);
    b->setStyle(style);
    b->setAction(action, [f = std::move(onClick)](FancyButton*) { f(); });
    m_buttons << b;
    return b;
}

// Gives each button an equal share of the width: with three buttons in 300, w is 100 and they
// start at 1, 101 and 201. An empty bar returns first, as the share would divide by zero. Showing
// every button undoes an earlier soleLayout.
void ControlBar::rowLayout() {
    if (m_buttons.isEmpty())
        return;
    const double w = double(width()) / m_buttons.size();
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->show();
        ui::setFrameBL(m_buttons[i], QRectF(w * i + 1, 0, w, height()));
    }
}

// Lets one button fill the bar and hides the others. It must be one of this bar's own buttons: the
// test compares pointers, so a stranger would leave them all hidden.
void ControlBar::soleLayout(FancyButton* shown) {
    for (FancyButton* b : m_buttons)
        b->setVisible(b == shown);
    ui::setFrameBL(shown, QRectF(1, 0, width(), height()));
}

void ControlBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// ---- The four bars ----

IdleCallControlView2::IdleCallControlView2(QWidget* parent) : ControlBar(parent) {
    // The button only posts the Escape character; what is cancelled is up to the receiver of the
    // key.
    m_btnCancel = addButton(".cancel", 2, 8, QStringLiteral("onBtnCancel:"), [] {
        mw::logUser(QStringLiteral("User clicked Cancel button"));
        KeyboardView::postKey(mw::kEscapeKey);
    });
    m_btnMakeCall = addButton(".call", 0, 0, QStringLiteral("onBtnMakeCall:"), [] {
        mw::logUser(QStringLiteral("User clicked Call button"));
        KeyboardView::postKey(mw::kReturnKey);
    });
    m_btnMakeCall->setTextStyle(0);
    m_btnBackspace = addButton(nullptr, 0, 8, QStringLiteral("onBtnBackspace:"), [] {
        mw::logUser(QStringLiteral("User clicked Backspace button"));
        KeyboardView::postKey(mw::kDeleteKey);
    });
    m_btnBackspace->setImage2(mw::hubImage(&PhoneEngine::m_imgBackspace));
    relayout();
}

void IdleCallControlView2::onSIPCurrentLineStateChanged(IUiLine* line) {
    m_ownerLine = line;
    const bool inUse = line && line->isInUse();
    // The line is stored on each call, but the buttons are laid out anew only when its in-use
    // state flips.
    if (inUse != m_bLineInUse) {
        m_bLineInUse = inUse;
        relayout();
    }
}

void IdleCallControlView2::onDisplayNumberChanged(bool empty, bool) {
    m_btnMakeCall->setBkgStyle(empty ? 0 : 3);
    m_btnMakeCall->setStyle(empty ? 0 : 3);
    m_btnBackspace->setEnabled(!empty);
    // Styles and the enabled state are set on each call; the layout changes only when the number
    // becomes empty or stops being so, not with each further digit.
    if (empty != m_bEmptyNumber) {
        m_bEmptyNumber = empty;
        relayout();
    }
}

// With a number entered, all the buttons share the row. Without one, a single button fills the
// bar: Cancel while the line is in use, otherwise Call.
void IdleCallControlView2::relayout() {
    if (!m_bEmptyNumber)
        rowLayout();
    else
        soleLayout(m_bLineInUse ? m_btnCancel : m_btnMakeCall);
}

InCallControlView::InCallControlView(QWidget* parent) : ControlBar(parent) {
    m_btnEndCall = addButton(".end", 2, 2, QStringLiteral("onBtnEndCall:"), [this] {
        mw::logUser(QStringLiteral("User clicked End Call button"));
        // Tested at the click, because the line is set after the bar is built and may be null.
        if (m_ownerLine)
            m_ownerLine->onKeyClickDrop();
    });
    m_btnEndCall->setTextStyle(0);
    m_btnHideKeyboard = addButton(".hidekeyboard", -1, 1, QStringLiteral("onBtnHideKeyboard:"), [this] {
        mw::logUser(QStringLiteral("User clicked Hide Keyboard button"));
        if (m_host)
            m_host->switchToCallKeyboard();
    });
    relayout();
}

void InCallControlView::setBarEnabled(bool enabled) {
    m_btnEndCall->setEnabled(enabled);
    m_btnHideKeyboard->setEnabled(enabled);
}

InTransferCallControlView2::InTransferCallControlView2(QWidget* parent) : ControlBar(parent) {
    m_btnCancel = addButton(".cancel", 2, 2, QStringLiteral("onBtnCancel:"), [] {
        mw::logUser(QStringLiteral("User clicked Cancel Transfer button"));
        KeyboardView::postKey(mw::kEscapeKey);
    });
    m_btnTransfer = addButton(".transfer", 3, 3, QStringLiteral("onBtnTransfer:"), [] {
        mw::logUser(QStringLiteral("User clicked Make Transfer button"));
        KeyboardView::postKey(mw::kReturnKey);
    });
    m_btnBackspace = addButton(nullptr, 0, 0, QStringLiteral("onBtnBackspace:"), [] {
        mw::logUser(QStringLiteral("User clicked Backspace in Transfer button"));
        KeyboardView::postKey(mw::kDeleteKey);
    });
    m_btnBackspace->setImage2(mw::hubImage(&PhoneEngine::m_imgBackspace));
    relayout();
}

void InTransferCallControlView2::checkEmptyNumber(bool empty) {
    if (empty != m_bEmptyNumber) {
        m_bEmptyNumber = empty;
        relayout();
    }
}

void InTransferCallControlView2::onDisplayNumberChanged(bool empty, bool) {
    checkEmptyNumber(empty);
    if (!empty) {
        // The caption is refreshed only with a number present, since relayout hides this button
        // without one. Call state 4 gives the divert caption; any other state, or no line, gives
        // the transfer caption.
        const bool ringing = m_ownerLine && m_ownerLine->decodeCallState() == 4;
        m_btnTransfer->setText(mw::tr(ringing ? QStringLiteral(".divert") : QStringLiteral(".transfer")));
    }
}

void InTransferCallControlView2::relayout() {
    if (m_bEmptyNumber)
        soleLayout(m_btnCancel);
    else
        rowLayout();
}

InCallEndView::InCallEndView(QWidget* parent) : ControlBar(parent) {
    m_btnEndCall = addButton(".end", 2, 2, QStringLiteral("onBtnEndCall:"), [this] {
        mw::logUser(QStringLiteral("User clicked End Call button"));
        if (m_ownerLine)
            m_ownerLine->onKeyClickDrop();
    });
    m_btnEndCall->setTextStyle(0);
    relayout();
}

// ---- IdleKeyboardView ----

IdleKeyboardView::IdleKeyboardView(QWidget* parent) : KeyboardView(parent) {
    // The order is the layout: m_digits2 keeps it, and relayout derives column and row from the
    // index, so moving an entry moves its key. The digit strings are also what buttonFromEvent
    // compares typed text with.
    static const struct {
        const char* digit;
        NSImageHolderPtr PhoneEngine::*image;
    } keys[] = {
        {"*", &PhoneEngine::m_imgDigitStar}, {"0", &PhoneEngine::m_imgDigit0},
        {"#", &PhoneEngine::m_imgDigitHash}, {"7", &PhoneEngine::m_imgDigit7},
        {"8", &PhoneEngine::m_imgDigit8},    {"9", &PhoneEngine::m_imgDigit9},
        {"4", &PhoneEngine::m_imgDigit4},    {"5", &PhoneEngine::m_imgDigit5},
        {"6", &PhoneEngine::m_imgDigit6},    {"1", &PhoneEngine::m_imgDigit1},
        {"2", &PhoneEngine::m_imgDigit2},    {"3", &PhoneEngine::m_imgDigit3},
    };
    for (const auto& k : keys) {
        auto* b = new FancyButton(this);
        b->setDigit(QString::fromLatin1(k.digit));
        b->setImage2(mw::hubImage(k.image));
        b->setAction(QStringLiteral("onButonClick:"), [this](FancyButton* s) { onButonClick(s); });
        m_digits2 << b;
    }
    m_idleControlBar = new IdleCallControlView2(this);
    m_inCallControlBar = new InCallControlView(this);
    m_inTransferControlBar = new InTransferCallControlView2(this);
    m_endControlBar = new InCallEndView(this);
    // Leaves only the idle bar up, to match m_curControlBar below. updateControlBar hides just the
    // current bar, so a second visible one would stay on screen.
    for (ControlBar* bar :
         {static_cast<ControlBar*>(m_inCallControlBar), static_cast<ControlBar*>(m_inTransferControlBar),
          static_cast<ControlBar*>(m_endControlBar)})
        bar->hide();
    m_curControlBar = m_idleControlBar;
    relayout();
}

void IdleKeyboardView::setHost(IKeypadHost* host) {
    for (ControlBar* bar :
         {static_cast<ControlBar*>(m_idleControlBar), static_cast<ControlBar*>(m_inCallControlBar),
          static_cast<ControlBar*>(m_inTransferControlBar), static_cast<ControlBar*>(m_endControlBar)})
        bar->setHost(host);
}

void IdleKeyboardView::updateControlBar(int mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    // A mode not listed below keeps the present bar, which is then hidden and shown again; the
    // mode itself is stored all the same.
    ControlBar* next = m_curControlBar;
    switch (mode) {
        case kIdle:
            next = m_idleControlBar;
            break;
        case kInCall:
            next = m_inCallControlBar;
            break;
        case kTransfer:
            next = m_inTransferControlBar;
            break;
        case kEnd:
            next = m_endControlBar;
            break;
        default:
            break;
    }
    m_curControlBar->hide();
    m_curControlBar = next;
    m_curControlBar->show();
    relayout();
}

FancyButton* IdleKeyboardView::buttonFromEvent(const QKeyEvent* event) const {
    // Matches by the text typed, not by key code, so "#" is found whichever key and modifier
    // produce it. Keys without text, such as a lone Shift, match no button.
    if (!event || event->text().isEmpty())
        return nullptr;
    for (FancyButton* b : m_digits2) {
        if (b->digit() == event->text())
            return b;
    }
    return nullptr;
}

void IdleKeyboardView::onKeyboardKeyDown(const QKeyEvent& event) {
    FancyButton* b = buttonFromEvent(&event);
    // In "sip:300" the letters and the colon match no button and are queued. A "3" typed while the
    // colon still waits is queued behind it; once the queue is empty, a digit clicks its button at
    // once.
    if (!b) {
        KeyboardView::onKeyboardKeyDown(event);
    } else if (keysWaiting()) {
        // Its release may come first: pressed and let go in one step.
        queueKey([button = QPointer<FancyButton>(b)] {
            if (button) {
                button->onKeyDown();
                button->onKeyUp();
            }
        });
    } else {
        b->onKeyDown();
    }
}

void IdleKeyboardView::onKeyboardKeyUp(const QKeyEvent& event) {
    if (FancyButton* b = buttonFromEvent(&event))
        b->onKeyUp();
}

// Mouse clicks and typed digits meet here. The digit comes from the button, so both give the
// display the same string.
void IdleKeyboardView::onButonClick(FancyButton* key) {
    if (key && theEngine && theEngine->m_display)
        theEngine->m_display->gdOnClickKey(key->digit());
}

void IdleKeyboardView::onSIPCurrentLineStateChanged(IUiLine* line) {
    if (line && line->transferStatus() == 1)
        switchToEndLayout();
    // Hidden bars are told as well, so that a bar brought up later acts on the present line. A
    // null line is passed on too and clears the one held before.
    m_idleControlBar->onSIPCurrentLineStateChanged(line);
    m_inCallControlBar->onSIPCurrentLineStateChanged(line);
    m_inTransferControlBar->onSIPCurrentLineStateChanged(line);
    m_endControlBar->onSIPCurrentLineStateChanged(line);
}

void IdleKeyboardView::onDisplayNumberChanged(bool empty, bool known) {
    // Only these two bars change with the number: their Backspace button and row layout depend on
    // there being one.
    m_idleControlBar->onDisplayNumberChanged(empty, known);
    m_inTransferControlBar->onDisplayNumberChanged(empty, known);
}

void IdleKeyboardView::setBoardEnabled(bool enabled) {
    for (FancyButton* b : m_digits2)
        b->setEnabled(enabled);
    m_idleControlBar->setBarEnabled(enabled);
    m_inCallControlBar->setBarEnabled(enabled);
    m_inTransferControlBar->setBarEnabled(enabled);
}

void IdleKeyboardView::onColorSchemeChanged() {
    for (QWidget* bar :
         {static_cast<QWidget*>(m_idleControlBar), static_cast<QWidget*>(m_inCallControlBar),
          static_cast<QWidget*>(m_inTransferControlBar), static_cast<QWidget*>(m_endControlBar)})
        tools::redrawView(bar);
    update();
}

void IdleKeyboardView::relayout() {
    const double W = width(), H = height();
    // The bar takes a fifth of the height and four rows of three keys share the rest. At 300 x
    // 500, b, c and r are all 100; "5" is entry 7, so column 1 and row 2 put it at x = 101, y =
    // 300.
    const double b = H / 5, c = W / 3, r = (H - b) / 4;
    for (int i = 0; i < m_digits2.size(); ++i)
        ui::setFrameBL(m_digits2[i], QRectF(c * (i % 3) + 1, b + r * (i / 3), c, r));
    // All the bars get the same frame, hidden ones included, so exchanging them moves nothing else
    // on the board.
    for (ControlBar* bar :
         {static_cast<ControlBar*>(m_idleControlBar), static_cast<ControlBar*>(m_inCallControlBar),
          static_cast<ControlBar*>(m_inTransferControlBar), static_cast<ControlBar*>(m_endControlBar)})
        ui::setFrameBL(bar, QRectF(0, 0, W, b));
}

void IdleKeyboardView::resizeEvent(QResizeEvent* event) {
    KeyboardView::resizeEvent(event);
    relayout();
}
