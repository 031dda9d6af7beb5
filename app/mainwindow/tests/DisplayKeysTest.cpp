// The display panel's number entry driven by real key events through the focus chain (display -> main view
// -> dial pad -> display), transfer and divert target entry, key clicks and picks.
#include "app/core/Tools.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/tests/DisplayFixture.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Sends keys, mouse clicks and direct calls to the display and checks what reaches the recorders:
// lineLog for the line, lines.calls for the line manager, audio.calls for tones and log for calls
// made through the hub. The constructor leaves an idle line with empty lines.calls and
// audio.calls. Many checks compare a whole list, so an extra or reordered call fails them too;
// tests with several steps clear the recorders in between. Delays run on the fixture's loop, which
// loop.advance moves on.
class DisplayKeysTest : public DisplayTest {
protected:
    DisplayKeysTest() {
        // This manager reports to log with entries such as "lines.openNewLineAndCall 201", apart
        // from the ones kept in lines.calls.
        hub.m_lineManager.reset(new FakeLineManager(log));
        idleLine();
        // Cleared after idleLine so that nothing recorded during setup can show up in a test's
        // exact list.
        lines.calls.clear();
        audio.calls.clear();
    }
};

TEST_F(DisplayKeysTest, DigitThenBackspaceReturnsToTheLogoLook) {
    type("1");
    EXPECT_EQ(typed(), "1");
    EXPECT_FALSE(display->drawsLogo());
    EXPECT_TRUE(display->m_edUserPlaceholder->isHidden());
    EXPECT_EQ(audio.calls.first(), "touchtone 1");

    key(Qt::Key_Backspace);
    EXPECT_EQ(typed(), "");
    // The whole list is compared, so this also shows that the digit asked for no openCurrentLine,
    // unlike the letter typed in the next test.
    EXPECT_EQ(lines.calls, QStringList({"releaseLine current"}));
    EXPECT_EQ(lineLog.count("line.buttonIdle"), 1);
    EXPECT_TRUE(display->drawsLogo());
    EXPECT_FALSE(display->m_edUserPlaceholder->isHidden());
}

TEST_F(DisplayKeysTest, LettersOpenTheLineAndSpacesOnlyAfterText) {
    type(" ");
    EXPECT_EQ(typed(), "") << "a leading space is dropped";
    EXPECT_TRUE(lines.calls.isEmpty());
    type("a");
    EXPECT_EQ(lines.calls, QStringList({"openCurrentLine"})) << "the first character opens the line";
    // The same space key counts now because the field already holds "a5" when it arrives.
    type("5 b");
    EXPECT_EQ(typed(), "a5 b");
    EXPECT_EQ(lines.calls.size(), 1);
}

TEST_F(DisplayKeysTest, EnterWithAnEmptyNumberTakesTheLastDial) {
    dials.setLastDial("301");
    key(Qt::Key_Return);
    EXPECT_EQ(typed(), "301");
    // The first Enter only fills the field and opens the line. The exact lineLog check after the
    // second Enter proves that nothing was dialled before it.
    EXPECT_EQ(lines.calls, QStringList({"openCurrentLine"}));
    EXPECT_FALSE(audio.calls.contains("dialtoneStart"));
    key(Qt::Key_Return);
    EXPECT_EQ(lineLog, QStringList({"line.call 301"})) << "a second Enter dials it";
}

TEST_F(DisplayKeysTest, EnterWithNothingToRedialStartsTheDialToneThenEscapes) {
    key(Qt::Key_Return);
    EXPECT_EQ(audio.calls, QStringList({"dialtoneStart"})) << "an active account and nothing to redial";
    EXPECT_EQ(lines.calls, QStringList({"openCurrentLine"}));
    EXPECT_FALSE(display->drawsLogo());

    // No logo look now and still nothing to redial: Enter posts an Escape, which releases the line.
    key(Qt::Key_Enter);
    EXPECT_EQ(lines.calls.last(), "releaseLine current");
    EXPECT_TRUE(display->drawsLogo());
}

TEST_F(DisplayKeysTest, EnterDialsWhatTheFieldShowsOrClearsWhenTheLineRefuses) {
    // A suffix guess found a contact whose stored number is longer: the user never saw that one.
    auto c = contact("Ann", "Lee");
    // The stored number ends in the typed 0170123 but has +493 in front, so dialling the match
    // would call a number that was not on screen.
    c->setStrMatchNumber("+4930170123");
    knowContact(c);
    type("0170123");
    key(Qt::Key_Return);
    EXPECT_EQ(lineLog.last(), "line.call 0170123");
    // Only the last two entries are compared, because typing the digits has already recorded
    // tones.
    EXPECT_EQ(audio.calls.mid(audio.calls.size() - 2), QStringList({"busyStop", "dialtoneStop"}));

    // Without the contact and with a line that refuses to start a call, Enter must empty the field
    // and bring the logo look back.
    session.contact = QVariant();
    line.callStarts = false;
    type("9");
    key(Qt::Key_Return);
    EXPECT_EQ(typed(), "");
    EXPECT_TRUE(display->drawsLogo());
}

TEST_F(DisplayKeysTest, EnterAnswersARingingCall) {
    lineState(4, "201");
    key(Qt::Key_Return);
    EXPECT_EQ(lineLog, QStringList({"line.answer"}));
    EXPECT_TRUE(audio.calls.contains("intercomStop"));
}

// One row sets up the line before Escape and lists the exact calls expected in each of the three
// recorders; an empty list means that recorder must stay silent.
struct EscapeCase {
    const char* what;
    int status;
    int callId;
    bool drops;
    QStringList lineCalls;
    QStringList managerCalls;
    QStringList hubCalls;
};

TEST_F(DisplayKeysTest, Escape) {
    // With status 2, id 1001 leaves transfer mode through the hub and does not touch the line,
    // while id 1000 drops it. With status 0 the drop finds nothing, so the line button goes idle
    // and the line is released.
    const EscapeCase cases[] = {
        {"a call controlled through the API",
         2,
         1001,
         false,
         {},
         {},
         {"lines.UIExitTransferCallMode keep=0"}},
        {"an engine call", 2, 1000, true, {"line.drop"}, {}, {}},
        {"nothing to drop", 0, -1, false, {"line.drop", "line.buttonIdle"}, {"releaseLine current"}, {}},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        line.status = c.status;
        line.typing = c.status == 0;
        line.id = c.callId;
        line.dropsSomething = c.drops;
        // The owner line is set again after its fields change, and the recorders are cleared
        // afterwards so that they hold only what Escape causes.
        display->setOwnerLine(&line);
        lineLog.clear();
        lines.calls.clear();
        log.clear();
        key(Qt::Key_Escape);
        EXPECT_EQ(lineLog, c.lineCalls);
        EXPECT_EQ(lines.calls, c.managerCalls);
        EXPECT_EQ(log.calls, c.hubCalls);
    }
}

TEST_F(DisplayKeysTest, EscapeOnALineOpenedForAnAttendedTransferGoesBackToIt) {
    line.fromAttTransfer = true;
    type("2");
    key(Qt::Key_Escape);
    // The order counts: the opened line is released first, then the manager switches back to the
    // transfer's line.
    EXPECT_EQ(lines.calls, QStringList({"releaseLine current", "switchToAttTransferLine"}));
}

TEST_F(DisplayKeysTest, ArrowsWalkTheRedialList) {
    for (const char* n : {"A1", "B2", "C3"})
        dials.setLastDial(n);
    // The list starts at the newest entry: the first Up gives C3, the second the older B2, and
    // Down returns to C3. Each of these three steps asks for the line to be opened.
    key(Qt::Key_Up);
    EXPECT_EQ(typed(), "C3");
    key(Qt::Key_Up);
    EXPECT_EQ(typed(), "B2");
    key(Qt::Key_Down);
    EXPECT_EQ(typed(), "C3");
    EXPECT_EQ(lines.calls.count("openCurrentLine"), 3);
    key(Qt::Key_Left);
    EXPECT_EQ(typed(), "C3") << "other function keys are ignored";
}

TEST_F(DisplayKeysTest, CutCopyPaste) {
    QClipboard* clip = QGuiApplication::clipboard();
    type("12");
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clip->text(), "12");
    EXPECT_EQ(typed(), "12");

    clip->setText("+1 (555) 01");
    key(Qt::Key_V, Qt::ControlModifier);
    // The expected text comes from the same helper, so this checks that the paste is cleaned and
    // appended to "12", not how the helper cleans it.
    EXPECT_EQ(typed(), "12" + tools::stringPreparseForTel("+1 (555) 01", 128, false));

    clip->clear();
    const QString before = typed();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(typed(), before) << "nothing to paste types no \"v\"";
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(typed(), before) << "other Control keys type nothing";

    lines.calls.clear();
    // Cutting takes the whole entry, and the emptied field releases the line just as Backspace
    // does on the last digit.
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(clip->text(), before);
    EXPECT_EQ(typed(), "");
    EXPECT_EQ(lines.calls, QStringList({"releaseLine current"}));
}

TEST_F(DisplayKeysTest, ControlFFocusesTheSearchBarInTheTabLayout) {
    hub.m_bStartupLayout = true;
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(host.calls.contains("focusSearchBar"));
    EXPECT_EQ(typed(), "");
}

TEST_F(DisplayKeysTest, KeyClicksPlayTonesAndSendDigitsIntoACall) {
    display->gdOnClickKey("*");
    display->gdOnClickKey("#");
    display->gdOnClickKey("A");
    // Star and hash sound as 10 and 11. "A" has no tone, yet it still lands in the field.
    EXPECT_EQ(audio.calls, QStringList({"touchtone 10", "touchtone 11"}));
    EXPECT_EQ(typed(), "*#A");

    lineState(2, "201");
    audio.calls.clear();
    // Emptied so that the check for "5" below sees only lines logged from here on; filter matches
    // the character anywhere in a line.
    logLines.clear();
    type("5");
    EXPECT_EQ(lineLog, QStringList({"line.dtmf 5"}));
    EXPECT_EQ(audio.calls, QStringList({"touchtone 5"}));
    EXPECT_TRUE(logLines.contains("USR: User sent DTMF"));
    EXPECT_TRUE(logLines.filter("5").isEmpty()) << "digits sent into a call stay out of the log";

    // Keys the dial pad has no button for go to the call too while it is connected.
    lineLog.clear();
    key(Qt::Key_A);
    EXPECT_EQ(lineLog, QStringList({"line.dtmf a"}));
}

TEST_F(DisplayKeysTest, TransferAndDivertTargetEntry) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // Left over from the first pass, transfer mode would affect how the call is shown, so it
        // is reset before the call is set up again.
        hub.m_nTransferMode = 0;
        lineState(2, "201");
        // Another form of the typed number matches a contact: the transfer still uses what was typed.
        auto c = contact("Ann", "Lee");
        // Ends in the 305 typed below, so a transfer that used the match would go to +4930305.
        c->setStrMatchNumber("+4930305");
        knowContact(c);

        hub.m_nTransferMode = mode;
        line.status = 6;
        line.typing = true;
        audio.calls.clear();
        display->gdOnTransferModeChanged();
        EXPECT_EQ(typed(), "");
        EXPECT_FALSE(display->drawsLogo());
        EXPECT_EQ(display->m_lbLineStatus->text(),
                  mw::tr(mode == 1 ? ".msg.transferdial" : ".msg.divertdial"));
        EXPECT_EQ(audio.calls, QStringList({"dialtoneStart"}));

        lineLog.clear();
        lines.calls.clear();
        type("305");
        EXPECT_EQ(typed(), "305");
        EXPECT_TRUE(lines.calls.isEmpty()) << "target entry opens no line";
        key(Qt::Key_Return);
        // The mode alone picks the command for the same typed target: 1 gives a blind transfer, 2
        // a divert.
        EXPECT_EQ(lineLog, QStringList({mode == 1 ? "line.blindTransfer 305" : "line.divert 305"}));

        hub.m_nTransferMode = 0;
        audio.calls.clear();
        display->gdOnTransferModeChanged();
        EXPECT_EQ(typed(), "201") << "the call's number comes back";
        EXPECT_EQ(audio.calls, QStringList({"dialtoneStop"}));
        // Forgets the contact so that the next pass sets up its call to 201 without a match.
        session.contact = QVariant();
    }
}

TEST_F(DisplayKeysTest, EnterDropsATransferThatWasRequested) {
    lineState(2, "201");
    hub.m_nTransferMode = 1;
    line.typing = true;
    display->gdOnTransferModeChanged();
    // Set once target entry has begun: with a transfer already requested, Enter drops the line
    // instead of sending a second blindTransfer, and the typed 305 is not used.
    line.transfer = 1;
    type("305");
    lineLog.clear();
    key(Qt::Key_Return);
    EXPECT_EQ(lineLog, QStringList({"line.drop"}));
}

TEST_F(DisplayKeysTest, PickedContactNowOrAfterTheDelay) {
    DialPick pick;
    pick.number = "201";
    // When a pick carries a bridged number, that one is dialled and not the plain 201.
    pick.bridgedNumber = "7201";
    display->gdOnABPickedContact(pick, 0);
    EXPECT_EQ(lineLog, QStringList({"line.call 7201"}));

    lineLog.clear();
    display->gdOnABPickedContact(pick, 0.4);
    EXPECT_TRUE(lineLog.isEmpty());
    // 390 ms is just short of the 0.4 s delay; the 20 ms that follow bring it to 410 ms and the
    // call goes out.
    loop.advance(std::chrono::milliseconds(390));
    EXPECT_TRUE(lineLog.isEmpty());
    loop.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(lineLog, QStringList({"line.call 7201"}));

    // In divert mode a pick is the target itself: it is sent at once and the field stays empty.
    hub.m_nTransferMode = 2;
    lineLog.clear();
    display->gdOnABPickedContact(pick, 0);
    EXPECT_EQ(lineLog, QStringList({"line.divert 7201"}));
    EXPECT_EQ(typed(), "");
}

TEST_F(DisplayKeysTest, LineOpenedByAClick) {
    FakeUiLine other(3, &lineLog);
    other.typing = true;
    display->gdOnLineOpenedByClick("", &other);
    EXPECT_EQ(display->gdGetOwnerLine(), &other);
    EXPECT_EQ(audio.calls, QStringList({"busyStop", "dialtoneStart"}));
    EXPECT_FALSE(display->drawsLogo());
    // An empty string means the line is shown with no number yet; nullopt means this display is
    // not showing that line.
    EXPECT_EQ(display->gdGetLineDisplayedNumber(3), std::optional<QString>(""));
    EXPECT_EQ(display->gdGetLineDisplayedNumber(0), std::nullopt);
}

TEST_F(DisplayKeysTest, ClickOnTheNumberFrameLeavesTheLogoLookAfterATenthOfASecond) {
    QTest::mouseClick(display->m_compactNumberFrame, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(display->drawsLogo());
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(display->drawsLogo());
    EXPECT_TRUE(display->m_edUserPlaceholder->isHidden());
}

TEST_F(DisplayKeysTest, DelayedWorkDiesWithTheDisplay) {
    DialPick pick;
    pick.number = "201";
    // Two pieces of work are now waiting, the call after 0.4 s and the status after 3 s. Advancing
    // 4 s passes both, so either would run on a deleted display if it outlived it.
    display->gdOnABPickedContact(pick, 0.4);
    line.statusText = "Call ended";
    lineState(1);  // re-renders the status 3 s later
    delete display;
    // The fixture's pointer must not go on naming the deleted object.
    display = nullptr;
    loop.advance(std::chrono::milliseconds(4000));
    EXPECT_TRUE(lineLog.isEmpty());
    EXPECT_FALSE(hub.m_display);
}

TEST_F(DisplayKeysTest, WithoutAMainViewTheDisplayTakesKeysItself) {
    display->setDisplayHost(nullptr);
    type("2a");
    EXPECT_EQ(typed(), "2a");
    EXPECT_EQ(audio.calls.first(), "touchtone 2") << "dial-pad keys still go as clicks";
    key(Qt::Key_Return);
    // The digit went in as a click and the letter as plain text, yet both end up in one number in
    // the order typed.
    EXPECT_EQ(lineLog, QStringList({"line.call 2a"}));
}

TEST_F(DisplayKeysTest, NumbersFromOutsideAreShownNotDialled) {
    display->gdOnOutsideNumber("+49 30 1234");
    EXPECT_EQ(typed(), tools::stringPreparseForTel("+49 30 1234", 128, false));
    EXPECT_EQ(lines.calls, QStringList({"openCurrentLine"}));
    EXPECT_TRUE(lineLog.isEmpty());

    // The global hot key's paste dials through the hub.
    QGuiApplication::clipboard()->setText("tel:201");
    log.clear();
    display->gdOnPasteFromHotkey();
    // The "tel:" prefix is gone from the number, and the call is asked for on a new line.
    EXPECT_EQ(log.calls, QStringList({"lines.openNewLineAndCall 201"}));
}

}  // namespace
