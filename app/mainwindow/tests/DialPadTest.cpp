#include "app/core/CoreLog.h"
#include "app/mainwindow/CallKeyboardView.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/KeyboardFrameView.h"
#include "app/mainwindow/KeyboardView.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiAnimation.h"
#include "app/mainwindow/UiFrames.h"
#include "app/mainwindow/tests/FakeLines.h"
#include "app/mainwindow/tests/MwFixture.h"
#include "testing/TestTiming.h"

#include <QKeyEvent>
#include <QTest>

namespace {

// The translated texts of these keys ("<" for the backspace, which has none).
QStringList T(std::initializer_list<const char*> keys) {
    QStringList out;
    for (const char* k : keys)
        out << (QString(k) == "<" ? QString("<") : mw::tr(k));
    return out;
}

QStringList visibleTexts(const ControlBar* bar) {
    QStringList out;
    for (FancyButton* b : bar->buttons()) {
        if (!b->isHidden())
            out << (b->fullText().isEmpty() ? QString("<") : b->fullText());
    }
    return out;
}

class DialPadTest : public MwTest {
protected:
    DialPadTest() {
        corelog::setSink([this](const QString& l) { logLines << l; });
        KeyboardView::setKeyPoster([this](char16_t c) { posted << int(c); });
        hub.m_display.set(&display);
        frame.resize(279, 250);
        frame.show();
    }
    ~DialPadTest() override {
        KeyboardView::setKeyPoster(nullptr);
        corelog::setSink(nullptr);
    }
    IdleKeyboardView* keypad() { return frame.idleKeyboard(); }

    QStringList logLines;
    QList<int> posted;
    RecordingDisplay display;
    ui::ManualAnimationDriver driver;
    KeyboardFrameView frame;
};

TEST_F(DialPadTest, KeypadLayout) {
    // Bar H/5 = 50, columns W/3 = 93, rows (H - bar)/4 = 50; "*0#" sit on the bar, "123" at the top.
    const QString order = "*0#789456123";
    ASSERT_EQ(keypad()->keys().size(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        FancyButton* k = keypad()->keys()[i];
        EXPECT_EQ(k->digit(), order.mid(i, 1));
        EXPECT_EQ(ui::frameBL(k), QRectF(93 * (i % 3) + 1, 50 + 50 * (i / 3), 93, 50));
        EXPECT_EQ(k->imageRect().size(), QSizeF(32, 32));
    }
    EXPECT_EQ(ui::frameBL(keypad()->currentBar()), QRectF(0, 0, 279, 50));
}

TEST_F(DialPadTest, IdleBarVariants) {
    IdleCallControlView2* bar = keypad()->m_idleControlBar;
    FakeUiLine line(0);
    EXPECT_EQ(visibleTexts(bar), T({".call"})) << "empty number, free line";
    EXPECT_EQ(ui::frameBL(bar->m_btnMakeCall), QRectF(1, 0, 279, 50));
    EXPECT_EQ(bar->m_btnMakeCall->bgStyle(), 0);

    line.inUse = true;
    frame.onSIPCurrentLineStateChanged(&line);
    EXPECT_EQ(visibleTexts(bar), T({".cancel"})) << "empty number, line in use";

    frame.onDisplayNumberChanged(false, false);
    EXPECT_EQ(visibleTexts(bar), T({".cancel", ".call", "<"}));
    EXPECT_EQ(bar->m_btnMakeCall->bgStyle(), 3);
    EXPECT_EQ(bar->m_btnMakeCall->fgStyle(), 3);
    EXPECT_TRUE(bar->m_btnBackspace->isEnabled());
    EXPECT_EQ(ui::frameBL(bar->m_btnMakeCall), QRectF(94, 0, 93, 50));

    frame.onDisplayNumberChanged(true, false);
    EXPECT_FALSE(bar->m_btnBackspace->isEnabled());
}

TEST_F(DialPadTest, BarButtonsPostKeysAndLog) {
    FakeUiLine line(0);
    frame.onDisplayNumberChanged(false, false);
    IdleCallControlView2* idle = keypad()->m_idleControlBar;
    InTransferCallControlView2* transfer = keypad()->m_inTransferControlBar;
    const std::tuple<FancyButton*, int, const char*> cases[] = {
        {idle->m_btnCancel, 27, "Cancel button"},
        {idle->m_btnMakeCall, 13, "Call button"},
        {idle->m_btnBackspace, 127, "Backspace button"},
        {transfer->m_btnCancel, 27, "Cancel Transfer button"},
        {transfer->m_btnTransfer, 13, "Make Transfer button"},
        {transfer->m_btnBackspace, 127, "Backspace in Transfer button"},
    };
    for (auto [button, key, log] : cases) {
        posted.clear();
        button->click();
        EXPECT_EQ(posted, QList<int>({key})) << log;
        EXPECT_EQ(logLines.last(), QString("USR: User clicked %1").arg(log));
    }
}

TEST_F(DialPadTest, TransferBarNamesDivertWhileRinging) {
    InTransferCallControlView2* bar = keypad()->m_inTransferControlBar;
    FakeUiLine line(0);
    frame.switchToTransferKeypad();
    EXPECT_EQ(keypad()->currentBar(), bar);
    EXPECT_EQ(visibleTexts(bar), T({".cancel"}));
    line.status = 4;
    frame.onSIPCurrentLineStateChanged(&line);
    frame.onDisplayNumberChanged(false, false);
    EXPECT_EQ(visibleTexts(bar), T({".cancel", ".divert", "<"}));
    line.status = 2;
    frame.onDisplayNumberChanged(false, false);
    EXPECT_EQ(bar->m_btnTransfer->fullText(), mw::tr(".transfer"));
}

TEST_F(DialPadTest, TypedDigitPressesItsKeyOnceOtherKeysGoToTheDisplayQueued) {
    QKeyEvent five(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
    frame.onKeyboardKeyDown(five);
    FancyButton* key5 = keypad()->keys()[7];
    EXPECT_TRUE(key5->isDown());
    EXPECT_EQ(display.calls, QStringList({"click 5"}));
    frame.onKeyboardKeyUp(QKeyEvent(QEvent::KeyRelease, Qt::Key_5, Qt::NoModifier, "5"));
    EXPECT_FALSE(key5->isDown());
    EXPECT_EQ(display.calls.size(), 1);

    frame.onKeyboardKeyDown(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    frame.onKeyboardKeyDown(QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
    EXPECT_EQ(display.calls.size(), 1) << "handed over only after the present event";
    loop.runPending();
    EXPECT_EQ(display.calls, QStringList({"click 5", "key a", "key \r"}));
}

TEST_F(DialPadTest, DigitsTypedBehindQueuedKeysKeepTheirPlace) {
    // Typed faster than the loop runs: "1@2" must not reach the display as "12@".
    const auto down = [&](Qt::Key key, const char* text) {
        frame.onKeyboardKeyDown(QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        frame.onKeyboardKeyUp(QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    };
    down(Qt::Key_1, "1");
    down(Qt::Key_At, "@");
    down(Qt::Key_2, "2");
    down(Qt::Key_Period, ".");
    down(Qt::Key_3, "3");
    EXPECT_EQ(display.calls, QStringList({"click 1"}));
    loop.runPending();
    EXPECT_EQ(display.calls, QStringList({"click 1", "key @", "click 2", "key .", "click 3"}));
    EXPECT_FALSE(keypad()->keys()[0]->isDown() || keypad()->keys()[1]->isDown() ||
                 keypad()->keys()[2]->isDown());

    // With nothing waiting, a digit goes straight to its key again.
    down(Qt::Key_4, "4");
    EXPECT_EQ(display.calls.last(), QStringLiteral("click 4"));
}

TEST_F(DialPadTest, KeysTypedIntoTheFocusedBoardTakeTheSamePaths) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame, qp::test::msecs(qp::test::kStepBound)));
    keypad()->setFocus();
    QTest::keyClick(frame.windowHandle(), Qt::Key_5, Qt::NoModifier);
    QTest::keyClick(frame.windowHandle(), Qt::Key_Plus, Qt::NoModifier);
    EXPECT_FALSE(keypad()->keys()[7]->isDown()) << "released with the key";
    loop.runPending();
    EXPECT_EQ(display.calls, QStringList({"click 5", "key +"}));
}

TEST_F(DialPadTest, BoardsSlideAndASecondAskChangesNothing) {
    frame.switchToCallKeyboard();
    CallKeyboardView* panel = frame.callKeyboard();
    EXPECT_EQ(frame.currentKeyboard(), panel);
    EXPECT_TRUE(frame.isAnimating());
    EXPECT_EQ(panel->geometry(), QRect(279, 0, 279, 250)) << "enters from the right";
    driver.advance(75);
    EXPECT_NEAR(keypad()->x(), -140, 1);
    driver.finishAll();
    EXPECT_FALSE(frame.isAnimating());
    EXPECT_EQ(panel->geometry(), frame.rect());
    EXPECT_TRUE(keypad()->isHidden());
    EXPECT_EQ(keypad()->x(), -279) << "the keypad leaves to the left";

    frame.switchToCallKeyboard();
    EXPECT_EQ(driver.startedDurations(), QList<int>({150}));

    frame.switchToCallKeypad();
    EXPECT_EQ(keypad()->mode(), IdleKeyboardView::kInCall);
    driver.finishAll();
    EXPECT_EQ(keypad()->geometry(), frame.rect());
    EXPECT_TRUE(panel->isHidden());
    frame.switchToIdleKeypad();
    EXPECT_EQ(keypad()->mode(), IdleKeyboardView::kIdle);
    EXPECT_EQ(driver.startedDurations().size(), 2) << "only the bar changes";
}

TEST_F(DialPadTest, SwitchDuringASlideFinishesItAndKeepsTheCurrentBoard) {
    frame.switchToCallKeyboard();
    frame.switchToIdleKeypad();  // the first slide has not ended
    driver.finishAll();
    EXPECT_EQ(frame.currentKeyboard(), keypad());
    EXPECT_FALSE(keypad()->isHidden());
    EXPECT_EQ(keypad()->geometry(), frame.rect());
    EXPECT_TRUE(frame.callKeyboard()->isHidden());
}

TEST_F(DialPadTest, TransferModeChoosesTheBoard) {
    FakeUiLine line(0);
    line.status = 2;
    struct Case {
        const char* name;
        int mode, attLine, status;
        bool wantPanel;
        int wantBar;
    };
    const Case cases[] = {
        {"transfer mode shows the transfer bar", 1, -1, 2, false, IdleKeyboardView::kTransfer},
        {"attended transfer changes nothing", 1, 2, 2, true, IdleKeyboardView::kIdle},
        {"end of transfer with a call", 0, -1, 2, true, IdleKeyboardView::kIdle},
        {"end of transfer without a call", 0, -1, 1, false, IdleKeyboardView::kIdle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame.switchToCallKeyboard();
        frame.switchToIdleKeypad();
        frame.switchToCallKeyboard();
        driver.finishAll();
        hub.m_nTransferMode = c.mode;
        hub.m_nAttTransferLine = c.attLine;
        line.status = c.status;
        frame.onTransferModeChanged(&line);
        driver.finishAll();
        EXPECT_EQ(frame.currentKeyboard() == frame.callKeyboard(), c.wantPanel);
        if (!c.wantPanel) {
            EXPECT_EQ(keypad()->mode(), c.wantBar);
        }
    }
}

TEST_F(DialPadTest, RequestedTransferShowsTheEndBar) {
    FakeUiLine line(0);
    QStringList lineLog;
    line.log = &lineLog;
    line.transfer = 1;
    frame.onSIPCurrentLineStateChanged(&line);
    EXPECT_EQ(keypad()->mode(), IdleKeyboardView::kEnd);
    keypad()->m_endControlBar->m_btnEndCall->click();
    EXPECT_EQ(lineLog, QStringList({"line.drop"}));
}

}  // namespace
