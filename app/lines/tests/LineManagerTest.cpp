// The line manager: one current line, lines for incoming calls, release and return to line 0 with the held
// restart, the tweet, opening and selecting lines, transfer modes and the touch-tone mute.
#include <gtest/gtest.h>

#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/PhoneLineManager.h"
#include "testing/FakeMainLoop.h"

using namespace std::chrono_literals;

namespace {

// Surrounds a real line manager with hooks that count or list what it asks for. Tests set line
// fields directly to put a line into a state, call the manager, and read the counters; the fake
// loop drives the delayed steps.
struct ManagerFixture : ::testing::Test {
    ManagerFixture() : account(AccountFacadeEnv{}) {
        // Returning the key itself lets the tests compare status texts by key, whatever the
        // language. The destructor takes the translator out again because it is shared by the
        // process.
        tools::setTranslator([](const QString& k) { return k; });
        env.line.engineStarted = [] { return true; };
        env.line.defaultAccount = [this] { return &account; };
        env.line.transferMode = [this] { return transferMode; };
        env.line.attTransferLine = [] { return -1; };
        env.line.currentLineStateChanged = [this](PhoneLine* l) { shown.push_back(l->m_nLineIdx); };
        env.line.pauseMusic = [this] { music << "pause"; };
        env.resumeMusic = [this] { music << "resume"; };
        env.postKeyboardClick = [this](bool down) { keys << (down ? "down" : "up"); };
        env.commandKeyHeld = [this] { return command; };
        env.pendingRestartMode = [this] { return pendingRestart; };
        env.setPendingRestartMode = [this](int m) { pendingRestart = m; };
        env.delayedRestart = [this] { ++restarts; };
        env.tweet = [this] { ++tweets; };
        env.loudspeakerInUse = [this] { return loud; };
        env.appIsKey = [this] { return key; };
        env.openerPlay = [this] { opener << "play"; };
        env.openerStop = [this] { opener << "stop"; };
        // The manager is built from the finished hooks. A test that needs others changes env and
        // then builds a new manager.
        manager = std::make_unique<PhoneLineManager>(env);
    }
    ~ManagerFixture() override { tools::setTranslator(nullptr); }
    // Counts the lines that carry the current flag. The result should be 1 after any switch or
    // release, as two flagged lines or none would break the manager's rule.
    int currentCount() const {
        int n = 0;
        for (int i = 0; i < PhoneLineManager::kLines; ++i)
            n += manager->line(i)->m_bCurrent2 ? 1 : 0;
        return n;
    }

    // The loop and the account are declared before the manager and so outlive it; the hooks hand
    // out the account's address.
    FakeMainLoop loop;
    OldSipAccount account;
    LineManagerEnv env;
    std::unique_ptr<PhoneLineManager> manager;
    // A pendingRestart of -12345 means that no restart is held. Other values, 0 included, are
    // modes that wait for the lines to become free.
    int transferMode = 0, pendingRestart = -12345, restarts = 0, tweets = 0;
    bool command = false, loud = false, key = false;
    std::vector<int> shown;
    QStringList music, keys, opener;
};

TEST_F(ManagerFixture, IncomingCallsTakeTheIdleCurrentLineThenOthers) {
    EXPECT_EQ(manager->currentIndex(), 0);
    EXPECT_EQ(currentCount(), 1);
    EXPECT_EQ(manager->takeIncomingCall(&account), manager->line(0));
    manager->line(0)->m_nVCECallStatus = 4;
    EXPECT_EQ(manager->takeIncomingCall(&account), manager->line(1));

    // The user dialling on the current line keeps it.
    auto fresh = std::make_unique<PhoneLineManager>(env);
    // The line is open but has no call, as when the user is typing a number. That alone keeps an
    // incoming call off it.
    fresh->line(0)->m_bInUse = true;
    EXPECT_EQ(fresh->takeIncomingCall(&account), fresh->line(1));

    // With all lines taken there is nothing to hand out, and the caller gets null.
    for (int i = 0; i < PhoneLineManager::kLines; ++i) {
        fresh->line(i)->m_bInUse = true;
        fresh->line(i)->m_nVCECallStatus = 2;
    }
    EXPECT_EQ(fresh->takeIncomingCall(&account), nullptr);
    EXPECT_FALSE(fresh->isAvailableLines(false));
    EXPECT_FALSE(fresh->isAvailableLines(true));
    // All lines are still busy. Transfer mode 1 changes the answer for the argument true.
    transferMode = 1;
    EXPECT_TRUE(fresh->isAvailableLines(true));
}

TEST_F(ManagerFixture, ReleasingTheLastBusyLineReturnsToLineZeroAndRunsTheHeldRestart) {
    PhoneLine* two = manager->line(2);
    // The switch moves the current flag as well as the index, so the count stays at 1.
    manager->switchToLine(two, false);
    EXPECT_EQ(manager->currentIndex(), 2);
    EXPECT_EQ(currentCount(), 1);
    // 0 is a real mode and must count as a held restart.
    pendingRestart = 0;
    manager->releaseLine(two);
    EXPECT_EQ(manager->currentIndex(), 0);
    EXPECT_EQ(currentCount(), 1);
    EXPECT_EQ(manager->line(0)->m_callStatusText, QStringLiteral(".msg.notregistered"));
    EXPECT_EQ(music.last(), QStringLiteral("resume"));
    // The held mode is cleared on the release itself, not when the restart runs a second later.
    EXPECT_EQ(pendingRestart, -12345);
    // 999 ms and then 1 ms pin the delay to exactly one second.
    loop.advance(999ms);
    EXPECT_EQ(restarts, 0);
    loop.advance(1ms);
    EXPECT_EQ(restarts, 1);
}

TEST_F(ManagerFixture, ReleaseWhileAnotherLineTalksTweetsUnlessOnTheLoudspeakerInFront) {
    manager->line(1)->m_bInUse = true;
    manager->line(1)->m_nVCECallStatus = 2;
    manager->line(0)->m_bInUse = true;
    manager->releaseLine(manager->line(0));
    EXPECT_EQ(tweets, 1);
    // Both conditions are set here, and the count staying at 1 shows that no second tweet came.
    loud = key = true;
    // The first release freed this line, so it has to be in use again for the second release to
    // mean anything.
    manager->line(0)->m_bInUse = true;
    manager->releaseLine(manager->line(0));
    EXPECT_EQ(tweets, 1);
}

// A line whose own call failed shows the failure once the call freed it, whichever line is current then: its
// button hears it is idle with the line free and failed (it last heard of the line while the call held it,
// and the main window is told only of the current line). One that ended well stays plain.
TEST_F(ManagerFixture, ALineFreedByItsFailedCallShowsTheFailure) {
    // What the line bar draws: a free line of a failed call crossed, else plain.
    struct Button : ILineButton {
        void onEstablished() override {}
        void onIncoming() override {}
        void onHold(bool) override {}
        // Reads the line at the moment it is told. If the manager told the button before clearing
        // m_bInUse, a failed call would be noted as "idle" and the test would catch it.
        void onIdle() override { looks << (line->m_bCallFailed && !line->m_bInUse ? "failed" : "idle"); }
        void onOpened() override {}
        void setIndent(bool) override {}
        PhoneLine* line = nullptr;
        QStringList looks;
    };
    const struct Case {
        const char* what;
        int line;     // the line of the call
        int current;  // the line the user is on when it ends (with a call of its own on line 0 when other)
        bool failed;
        const char* look;
    } cases[] = {
        {"the current line refused", 0, 0, true, "failed"},
        {"a line beside the current one refused", 1, 0, true, "failed"},
        {"a line beside the current one ended", 1, 0, false, "idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fresh = std::make_unique<PhoneLineManager>(env);
        PhoneLine* line = fresh->line(c.line);
        Button button;
        button.line = line;
        line->m_button = &button;
        // When the user is elsewhere, that line gets a connected call of its own, so the line
        // under test ends its call in the background.
        if (c.line != c.current) {
            fresh->line(c.current)->m_bInUse = true;
            fresh->line(c.current)->m_nVCECallStatus = 2;
        }
        line->m_bInUse = true;
        // The ended call, as its record tells the line, then frees it.
        OldSipCall record{CallRecordEnv{}};
        record.m_nVCECallStatus = 1;
        record.m_bFailed = c.failed;
        // The record goes first because it carries the failure to the line; the release after it
        // must free the line without losing that flag.
        line->onVCECallStateChanged(&record);
        fresh->releaseLineFromEndCall(line);
        ASSERT_FALSE(button.looks.isEmpty());
        // The last look counts, since the button may have been told something earlier while the
        // call still held the line.
        EXPECT_EQ(button.looks.last().toStdString(), c.look) << button.looks.join(", ").toStdString();
        // The button is destroyed before the manager, which was declared earlier, so the line must
        // let go of it first.
        line->m_button = nullptr;
    }
}

// A connected call that nobody held (the engine placed it for a peer's transfer) comes to the front once the
// current line is free; a call the user left on hold stays where it is.
TEST_F(ManagerFixture, ReleasedCurrentLineGivesWayToAnUnheldConnectedCall) {
    struct Case {
        int otherStatus;
        int current;
    } cases[] = {{2, 1}, {6, 0}, {5, 0}, {4, 0}};
    for (const Case& c : cases) {
        auto fresh = std::make_unique<PhoneLineManager>(env);
        fresh->line(1)->m_bInUse = true;
        fresh->line(1)->m_nVCECallStatus = c.otherStatus;
        fresh->line(0)->m_bInUse = true;
        // Reports made before the release are thrown away, so the last entry below belongs to the
        // release.
        shown.clear();
        fresh->releaseLine(fresh->line(0));
        EXPECT_EQ(fresh->currentIndex(), c.current) << c.otherStatus;
        EXPECT_TRUE(fresh->line(c.current)->m_bCurrent2) << c.otherStatus;
        EXPECT_FALSE(fresh->line(1 - c.current)->m_bCurrent2) << c.otherStatus;
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), c.current) << c.otherStatus;

        // Answered later, while the current line is free: the same.
        fresh = std::make_unique<PhoneLineManager>(env);
        OldSipCall record{CallRecordEnv{}};
        record.m_nVCECallStatus = c.otherStatus;
        fresh->line(1)->m_bInUse = true;
        fresh->line(1)->onVCECallStateChanged(&record);
        EXPECT_EQ(fresh->currentIndex(), c.current) << c.otherStatus;
    }
}

TEST_F(ManagerFixture, ClickOnTheOpenCurrentLineMovesInTheList) {
    // The first click opens the idle line and sends no key. Later clicks on the open line move the
    // selection, up by default and down while the command key is held, hence two keys for three
    // clicks.
    manager->switchToLine(manager->line(0), false);
    EXPECT_TRUE(manager->line(0)->m_bInUse);
    manager->switchToLine(manager->line(0), false);
    command = true;
    manager->switchToLine(manager->line(0), false);
    EXPECT_EQ(keys, (QStringList{"up", "down"}));
}

TEST_F(ManagerFixture, SwitchingToARingingLineAnswersAfterAMoment) {
    PhoneLine* zero = manager->line(0);
    zero->m_bInUse = true;
    zero->m_nVCECallStatus = 2;
    PhoneLine* three = manager->line(3);
    three->m_bInUse = true;
    three->m_nVCECallStatus = 4;
    three->m_account = &account;
    manager->switchToLine(three, true);
    EXPECT_EQ(manager->currentIndex(), 3);
    EXPECT_EQ(currentCount(), 1);
    EXPECT_TRUE(zero->m_bInUse);  // the left call stays, on hold
}

TEST_F(ManagerFixture, TouchToneMuteLastsHalfASecondAfterTheLastKey) {
    manager->muteForTouchtone();
    loop.advance(400ms);
    // The second key starts the half second anew. The first would have run out at 500 ms, but at
    // 800 ms the mute still holds, and it ends at 900 ms.
    manager->muteForTouchtone();
    loop.advance(400ms);
    EXPECT_TRUE(manager->touchtoneMuted());
    loop.advance(100ms);
    EXPECT_FALSE(manager->touchtoneMuted());
    // The opener plays for each key and stops once.
    EXPECT_EQ(opener, (QStringList{"play", "play", "stop"}));
}

TEST_F(ManagerFixture, AttendedTransferOpensAnotherFreeLine) {
    manager->line(0)->m_bInUse = true;
    manager->line(0)->m_nVCECallStatus = 2;
    const int opened = manager->openNewLineForAttendedTransfer(0);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(manager->line(1)->m_bOpenedFromAttTransfer);
    EXPECT_EQ(manager->currentIndex(), 1);
}

TEST_F(ManagerFixture, SwitchboardTransferAndDivert) {
    QStringList entered;
    env.enterTransferMode = [&](PhoneLine* l) {
        entered << QStringLiteral("transfer:%1").arg(l->m_nLineIdx);
    };
    env.enterDivertMode = [&](PhoneLine* l) { entered << QStringLiteral("divert:%1").arg(l->m_nLineIdx); };
    // The two hooks above were added after the fixture built its manager, so a new one is made
    // from the changed env.
    manager = std::make_unique<PhoneLineManager>(env);
    PhoneLine* zero = manager->line(0);
    zero->m_bInUse = true;
    zero->m_nVCECallStatus = 2;
    zero->m_callRemoteExt = QStringLiteral("200");
    PhoneLine* two = manager->line(2);
    two->m_bInUse = true;
    two->m_nVCECallStatus = 4;
    two->m_callRemoteExt = QStringLiteral("300");
    two->m_account = &account;

    transferMode = 1;
    EXPECT_FALSE(manager->transferCallFrom(QStringLiteral("200"), 7, QString()));
    EXPECT_TRUE(entered.isEmpty());
    transferMode = 0;

    EXPECT_TRUE(manager->transferCallFrom(QStringLiteral("200"), 7, QString()));  // the current line, at once
    EXPECT_EQ(entered, QStringList{"transfer:0"});
    EXPECT_TRUE(manager->divertIncomingCallFrom(QStringLiteral("300"), 8, QString()));
    EXPECT_EQ(manager->currentIndex(), 2);
    loop.advance(749ms);
    EXPECT_EQ(entered.size(), 1);
    loop.advance(1ms);
    EXPECT_EQ(entered.last(), QStringLiteral("divert:2"));

    // A leg no line shows gets a line of its own for the API.
    EXPECT_FALSE(manager->transferCallFrom(QStringLiteral("999"), 9, QString()));
    PhoneLine* api = manager->line(1);
    EXPECT_EQ(api->m_callId, 1009);
    loop.advance(100ms);
    EXPECT_EQ(entered.last(), QStringLiteral("transfer:1"));
}

TEST_F(ManagerFixture, ActiveLineStatusTexts) {
    bool known = false, network = true, useSip = true;
    env.networkKnown = [&] { return known; };
    env.hasNetwork = [&] { return network; };
    env.line.useSip = [&] { return useSip; };
    manager = std::make_unique<PhoneLineManager>(env);
    EXPECT_EQ(manager->getActiveLineStatus(false), QStringLiteral(".msg.readcfg"));
    // The network state is still unknown at this point, and without SIP the status no longer
    // speaks of reading the configuration.
    useSip = false;
    EXPECT_EQ(manager->getActiveLineStatus(true), QStringLiteral(".msg.kelvoonly"));
    useSip = known = true;
    EXPECT_EQ(manager->getActiveLineStatus(false), QStringLiteral(".msg.notregistered"));
    // The registration alone changes the text from not registered to on hook; the line itself is
    // untouched.
    account.onRegistrationComplete(true, 0);
    EXPECT_EQ(manager->getActiveLineStatus(false), QStringLiteral(".msg.onhook"));
    // A line opened for typing says what its account says, also beside a call on hold elsewhere.
    manager->line(0)->m_bInUse = true;
    EXPECT_EQ(manager->getActiveLineStatus(false), QStringLiteral(".msg.onhook"));
    manager->line(1)->m_nVCECallStatus = 6;
    manager->line(1)->m_callStatusText = QStringLiteral("on hold");
    EXPECT_EQ(manager->getActiveLineStatus(false), QStringLiteral(".msg.onhook"));
    manager->line(0)->m_nVCECallStatus = 2;
    manager->line(0)->m_callStatusText = QStringLiteral("talking");
    manager->line(1)->m_nVCECallStatus = 6;
    EXPECT_EQ(manager->getActiveLineStatus(false), QStringLiteral("talking"));
}

TEST_F(ManagerFixture, RecordingNewsReachEveryLineByTheLegsTag) {
    std::vector<std::pair<int, QString>> changed;
    int panel = 0;
    env.hasSession = [] { return true; };
    // Leg 4 is the one leg with a tag here. For others the empty text stands for a leg that cannot
    // be matched to a line.
    env.localConnectionTag = [](int id) { return id == 4 ? QStringLiteral("tag-4") : QString(); };
    env.line.recordStateChanged = [&](PhoneLine* l, int op, const QString& tag) {
        changed.push_back({l->m_nLineIdx * 10 + op, tag});
        return l->m_nLineIdx == 1;
    };
    env.line.recordChanged = [&] { ++panel; };
    manager = std::make_unique<PhoneLineManager>(env);
    manager->onQKCallRecordResult(1, true, 4, QString());
    ASSERT_EQ(changed.size(), 5u);
    EXPECT_EQ(changed[1], std::make_pair(11, QStringLiteral("tag-4")));
    // The panel is refreshed once for the whole round, not once for each line asked.
    EXPECT_EQ(panel, 1);
    manager->onQKCallRecordResult(1, false, 4, QStringLiteral("no"));
    manager->onQKCallRecordResult(1, true, 5, QString());  // no tag for that leg
    // A failed result and a leg without a tag both stop before the lines are asked, so the count
    // stays at 5.
    EXPECT_EQ(changed.size(), 5u);
}

TEST_F(ManagerFixture, ActiveConferenceMarking) {
    int refreshed = 0, posted = 0;
    // This local text hides the fixture's list of the same name. The hook reads it by reference,
    // so a later assignment changes what the manager sees.
    QString shown = QStringLiteral("800**1");
    env.conferenceExtension = [] { return QStringLiteral("800"); };
    env.displayedNumber = [&](int) { return shown; };
    env.iamInActiveConference = [] { return false; };
    env.conferenceRefreshed = [&] { ++refreshed; };
    env.sessionHasConferenceNumber = [&] { ++posted; };
    manager = std::make_unique<PhoneLineManager>(env);
    manager->onConferenceRefresh(true);  // no call on the line
    EXPECT_EQ(refreshed, 0);
    manager->line(0)->m_nVCECallStatus = 2;
    // 8001 begins with the conference extension 800 but lacks the two stars, so it is an ordinary
    // number and must not mark the line.
    shown = QStringLiteral("8001");
    manager->onConferenceRefresh(true);
    EXPECT_FALSE(manager->line(0)->m_bIsKelvoActiveConference);
    shown = QStringLiteral("800**1");
    manager->onConferenceRefresh(false);
    EXPECT_TRUE(manager->line(0)->m_bIsKelvoActiveConference);
    // One refresh in total means that the pass with 8001 caused none.
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(posted, 0);
}

}  // namespace
