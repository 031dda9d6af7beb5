/*
 * Drives the forwarding rules window with a recording session, a fake clock and two hand-built
 * profiles, id 11 for type 1 and id 12 for type 2. The window edits the shared profile objects in
 * place, so the tests check two results: the fields of those objects and the "fw <id>" lines in
 * the session. User actions are imitated by setting a widget and then calling its handler, or by
 * clicking. PBX news is imitated by calling the view registered in the hub. Opening the window
 * needs the session and the profile provider in place first, and closing it can still send a
 * profile, so both must outlast the window.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "app/core/PhoneEngine.h"
#include "app/kelvo/SysExtension.h"
#include "app/model/FwProfileAvBusy.h"
#include "app/model/FwProfileAvNoAnswer.h"
#include "app/model/FwProfileAvailable.h"
#include "app/model/FwProfileAway.h"
#include "app/model/FwProfileAwaySet.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/ForwardingRulesWindow.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "app/windows/tests/WindowsTestKit.h"
#include "testing/FakeMainLoop.h"

namespace {

// The type is what the profile stores, while the tag is the entry the pop-up selects. They can
// differ: type 1 with the own number 100 appears with tag 1 in one rule and tag 2 in another, and
// type 0 goes with tag 7.
FwProfileDestPtr dest(int type, const QString& number, int tag) {
    auto d = std::make_shared<FwProfileDest>();
    d->m_type = type;
    d->m_number = number;
    d->m_tag = tag;
    return d;
}

// Opens the window on known profiles before each test and closes it afterwards. The tests depend
// on the exact values set here.
class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        registerConfigurationWindows();
        available = std::make_shared<FwProfile>();
        available->m_id = 11;
        available->m_strKey2 = QStringLiteral("Available");
        available->m_strAltName = QStringLiteral("In");
        auto& a = available->m_available = std::make_shared<FwProfileAvailable>();
        a->m_noAnswer = std::make_shared<FwProfileAvNoAnswer>();
        a->m_noAnswer->m_timeout = 20;
        a->m_noAnswer->m_external = dest(3, QStringLiteral("201"), 3);
        a->m_noAnswer->m_internal = dest(1, QStringLiteral("100"), 1);
        // Starts true so that a test can tell an unrelated edit, which must leave it alone, from
        // choosing another destination, which must clear it.
        a->m_noAnswer->m_internal->m_bDoNotForward = true;
        a->m_busy = std::make_shared<FwProfileAvBusy>();
        a->m_busy->m_external = dest(5, QStringLiteral("0301"), 5);
        a->m_busy->m_internal = dest(1, QStringLiteral("100"), 2);
        a->m_bRingMyMobile = true;
        away = std::make_shared<FwProfile>();
        away->m_id = 12;
        away->m_strKey2 = QStringLiteral("Away");
        auto& w = away->m_away = std::make_shared<FwProfileAway>();
        w->m_internal = std::make_shared<FwProfileAwaySet>();
        // Type 0 has no number; the pop-up shows it through tag 7.
        w->m_internal->m_destination = dest(0, QString(), 7);
        w->m_external = std::make_shared<FwProfileAwaySet>();
        w->m_external->m_destination = dest(5, QStringLiteral("0302"), 5);
        w->m_external->m_bSendToVMOO = true;
        manager.m_profiles = {available, away};
        // Must be set before the window opens, because the selector's titles are filled from these
        // profiles.
        WindowsEnv::instance().profiles = [this] { return &manager; };
        auto ext = std::make_shared<SysExtension>();
        ext->name = QStringLiteral("Ann");
        ext->number = QStringLiteral("201");
        // Gives the extension page its entry "Ann 201".
        session.extensions = {ext};
        w_ = openWindow<ForwardingRulesWindow>(QStringLiteral("ForwardingRulesWindow"));
        // Runs the timers that fall due in the window's first 100 ms, so that the tests start from
        // a settled view.
        loop.advance(std::chrono::milliseconds(100));
        rules = w_->rulesView();
        // Drops the requests made while opening, so each test compares only its own.
        session.calls.clear();
    }
    void TearDown() override {
        // The pointer is already null if a test closed the window and it was deleted. Closing
        // comes before the reset because it may still send an edited profile.
        if (w_)
            w_->closeImmediately();
        // The profile provider captures this fixture, so it must not stay behind for the next
        // test.
        WindowsEnv::instance().reset();
    }
    // Setting the index from code does not emit QComboBox's activated signal, so the handler is
    // called by hand.
    void select(int type) {
        rules->m_cbTypes->setCurrentIndex(rules->m_cbTypes->findData(type));
        rules->onSelectorChanged(true);
    }
    // Picks an entry as a user would: sets the index, then calls the drop handler for the matching
    // row. Rows are searched on the current page only, so select() must come first for a combo on
    // another page; otherwise the index changes but nothing handles it.
    void choose(QComboBox* combo, int tag) {
        combo->setCurrentIndex(combo->findData(tag));
        FwBasicView* page = rules->getCurView();
        for (size_t i = 0; i < page->m_dests.size(); ++i)
            if (page->m_dests[i].combo == combo)
                page->onDrop(int(i));
    }
    PopUpWithPrev* combo(const char* name) {
        return w_->findChild<PopUpWithPrev*>(QString::fromLatin1(name));
    }

    // Declared first, so the clock exists before the session, hub and window and is destroyed
    // after them.
    FakeMainLoop loop;
    FakeWindowsSession session;
    PhoneEngine hub;
    FwProfileManager manager;
    FwProfilePtr available, away;
    QPointer<ForwardingRulesWindow> w_;
    ForwardingRulesView* rules = nullptr;
};

}  // namespace

TEST_F(Forwarding, SelectorAndPagesFollowTheProfiles) {
    // Opening the window registers its view with the hub; the later tests send PBX news through
    // this entry.
    EXPECT_EQ(hub.m_forwardingRulesView.object(), rules);
    EXPECT_EQ(rules->m_cbTypes->itemText(0), QStringLiteral("In"));
    EXPECT_EQ(rules->m_cbTypes->itemText(3), QStringLiteral(".pfws.available2"));  // no profile yet
    EXPECT_EQ(rules->getCurView(), rules->m_availableView);
    // isHidden() reports an explicit hide whatever the state of the parents, so it works here
    // without showing the window.
    EXPECT_TRUE(rules->m_availableView->m_boxOverrideProfile->isHidden());
    EXPECT_EQ(rules->m_availableView->m_edUaTimeout->text(), QStringLiteral("20"));
    EXPECT_TRUE(rules->m_availableView->m_ckRing->isChecked());
    EXPECT_EQ(combo("m_cbFwUaTo")->currentData().toInt(), 3);
    EXPECT_EQ(combo("m_cbFwUaIntTo")->currentData().toInt(), 1);
    EXPECT_EQ(combo("m_cbFwByTo")->currentData().toInt(), 5);
    // The remembered index must start at the entry shown, since a refused choice falls back to the
    // earlier entry.
    EXPECT_EQ(combo("m_cbFwUaTo")->prevSelectedItemIndex, combo("m_cbFwUaTo")->currentIndex());
    select(2);
    EXPECT_EQ(rules->getCurView(), rules->m_awayView);
    EXPECT_FALSE(rules->m_awayView->m_boxOverrideProfile->isHidden());
    EXPECT_TRUE(rules->m_awayView->m_ckExtVM->isChecked());
    EXPECT_EQ(combo("m_cbFwIntTo")->currentData().toInt(), 7);
    EXPECT_TRUE(session.calls.isEmpty());  // switching sends nothing
}

TEST_F(Forwarding, ControlsSendTheProfileAtOnce) {
    rules->m_availableView->m_ckMultipleCalls->click();
    // A single line: one click sends the profile once, without waiting for the window to close.
    ASSERT_EQ(session.calls, QStringList{QStringLiteral("fw 11")});
    EXPECT_TRUE(available->m_available->m_bAcceptMultipleCalls.value());
    EXPECT_TRUE(available->m_available->m_noAnswer->m_internal->m_bDoNotForward);

    choose(combo("m_cbFwByTo"), 2);  // my voicemail
    // Type 1 with the own extension, 100 in the fake, is the user's voicemail. The same type with
    // another number is that extension's voicemail.
    EXPECT_EQ(available->m_available->m_busy->m_external->m_type, 1);
    EXPECT_EQ(available->m_available->m_busy->m_external->m_number, QStringLiteral("100"));
    choose(combo("m_cbFwUaIntTo"), 7);  // disconnect
    EXPECT_EQ(available->m_available->m_noAnswer->m_internal->m_type, 0);
    EXPECT_FALSE(available->m_available->m_noAnswer->m_internal->m_bDoNotForward);
    // One request from the check box and one from each of the two choices.
    EXPECT_EQ(session.calls.size(), 3);
}

// The fake's mobile number is empty by default, so tag 4 has nowhere to forward to.
TEST_F(Forwarding, MyMobileWithoutANumberIsRefused) {
    PopUpWithPrev* c = combo("m_cbFwUaTo");
    // Read before choosing, because choose() overwrites the current index.
    const int before = c->currentIndex();
    choose(c, 4);
    EXPECT_EQ(c->currentIndex(), before);
    AlertWindow* alert = shownAlert(w_);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->informativeText(), QStringLiteral(".fwd_external_no_mobile_number_msg"));
    answerAlert(w_, QStringLiteral(".ok"));
    EXPECT_EQ(rules->propPage(), nullptr);
    EXPECT_TRUE(session.calls.isEmpty());
}

// 0 and 601 are refused and 600 is accepted; text that is no number is refused as well.
TEST_F(Forwarding, TimeoutOutOfRangeKeepsTheTypeAndTheWindow) {
    for (const char* bad : {"0", "601", "abc"}) {
        SCOPED_TRACE(bad);
        rules->m_availableView->m_edUaTimeout->setText(QString::fromLatin1(bad));
        select(2);
        // The selector was moved to type 2, but the refusal keeps the view on type 1, where the
        // bad value can be corrected.
        EXPECT_EQ(rules->type(), 1);
        EXPECT_EQ(alertText(w_), QStringLiteral(".no_answer_timeout.msg"));
        answerAlert(w_, QStringLiteral(".ok"));
        // Trying to close checks the field again and raises a second alert, which has to be
        // answered before the next round.
        EXPECT_FALSE(rules->onWindowCanClose());
        answerAlert(w_, QStringLiteral(".ok"));
    }
    rules->m_availableView->m_edUaTimeout->setText(QStringLiteral("600"));
    // Copies the field into the profile directly, without changing type or closing.
    rules->m_availableView->applyFwSettings();
    EXPECT_EQ(available->m_available->m_noAnswer->m_timeout, 600);
    select(2);
    EXPECT_EQ(rules->type(), 2);
}

// The override belongs to profile 12, so the test works on the away page, whose type is 2.
TEST_F(Forwarding, OverrideDurationFollowsThePbx) {
    session.overrideOn = true;
    session.overrideId = 12;
    struct Case {
        int minutes, expected;
    } cases[] = {{120, 120}, {60, 60}, {90, 120}, {10081, 120}};  // above a week: unchanged
    select(2);
    // The order of the cases matters. 90 minutes is not kept as such and selects 120. 10081 is one
    // minute more than 7 x 24 x 60 = 10080 and leaves the selection alone, so its expected 120 is
    // what the case before it left behind.
    for (const Case& c : cases) {
        session.overrideMins = c.minutes;
        hub.m_forwardingRulesView->onQKCurrentProfileOverrideChanged();
        EXPECT_EQ(rules->m_awayView->m_cbProfileOverrideRemainInStatus->currentData().toInt(), c.expected);
    }
    // No profile here has id 99, so the override is not the shown profile's. Index 4 is selected
    // first so that the fall back to 0 can be seen.
    session.overrideId = 99;
    rules->m_awayView->m_cbProfileOverrideRemainInStatus->setCurrentIndex(4);
    hub.m_forwardingRulesView->onQKCurrentProfileOverrideChanged();
    EXPECT_EQ(rules->m_awayView->m_cbProfileOverrideRemainInStatus->currentIndex(), 0);
    rules->m_awayView->onOverrideProfileChanged();
    // The request names the profile on show, 12, not the active override's 99; entry 0 stands for
    // -1 minutes.
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("override 12 -1")});
}

TEST_F(Forwarding, DestinationPagesWriteOnlyWhenLeftAndKeepTheStoredType) {
    // A redirect rule on a rule that offers no redirect box stays a redirect when Back is pressed untouched.
    choose(combo("m_cbFwByTo"), 5);
    ASSERT_EQ(rules->propPage(), rules->m_paneFwToExtNumber);
    // The box is hidden for the busy rule but offered for the away external rule, as the next test
    // shows.
    EXPECT_TRUE(rules->m_paneFwToExtNumber->m_ck302->isHidden());
    EXPECT_EQ(rules->m_paneFwToExtNumber->m_edNumber->text(), QStringLiteral("0301"));
    // Opening a page sends nothing; the write comes with Back.
    EXPECT_TRUE(session.calls.isEmpty());
    rules->m_paneFwToExtNumber->m_btnBack->click();
    EXPECT_EQ(available->m_available->m_busy->m_external->m_type, 5);
    // Back sends the profile even though nothing on the page was touched.
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("fw 11")});
    EXPECT_EQ(rules->propPage(), nullptr);

    // Blanks cannot be left with Back.
    choose(combo("m_cbFwByTo"), 5);
    rules->m_paneFwToExtNumber->m_edNumber->setText(QStringLiteral("   "));
    EXPECT_FALSE(rules->m_paneFwToExtNumber->m_btnBack->isEnabled());
    // Surrounding blanks are trimmed on leaving, so " 0303 " is stored as "0303".
    rules->m_paneFwToExtNumber->m_edNumber->setText(QStringLiteral(" 0303 "));
    // Ticking this box turns the stored type from 5 into 4.
    rules->m_paneFwToExtNumber->m_ckRebound->click();
    rules->m_paneFwToExtNumber->m_btnBack->click();
    EXPECT_EQ(available->m_available->m_busy->m_external->m_type, 4);
    EXPECT_EQ(available->m_available->m_busy->m_external->m_number, QStringLiteral("0303"));

    // The extension page shows the stored extension and its voicemail.
    available->m_available->m_noAnswer->m_external = dest(1, QStringLiteral("201"), 3);
    // The destination was replaced behind the window's back, from type 3 to type 1, both under tag
    // 3. The page reads it when it opens, so it shows the voicemail box ticked.
    choose(combo("m_cbFwUaTo"), 3);
    ASSERT_EQ(rules->propPage(), rules->m_paneFwToExtension);
    EXPECT_EQ(rules->m_paneFwToExtension->m_cbExtensions->currentText(), QStringLiteral("Ann 201"));
    EXPECT_TRUE(rules->m_paneFwToExtension->m_ckVoicemail->isChecked());
    rules->m_paneFwToExtension->m_btnBack->click();
    EXPECT_EQ(available->m_available->m_noAnswer->m_external->m_type, 1);
}

// The two boxes exclude each other: ticking either one clears the other. The page opens with the
// redirect box ticked for type 5, and after one click on each box it is ticked again, so Back
// stores 5 once more.
TEST_F(Forwarding, RedirectOnTheAwayExternalRule) {
    select(2);
    choose(combo("m_cbFwExtTo"), 5);
    FwPropPageFwToExtNumberView* page = rules->m_paneFwToExtNumber;
    ASSERT_EQ(rules->propPage(), page);
    EXPECT_FALSE(page->m_ck302->isHidden());
    EXPECT_TRUE(page->m_ck302->isChecked());
    page->m_ckRebound->click();
    EXPECT_FALSE(page->m_ck302->isChecked());
    page->m_ck302->click();
    EXPECT_FALSE(page->m_ckRebound->isChecked());
    page->m_btnBack->click();
    EXPECT_EQ(away->m_away->m_external->m_destination->m_type, 5);
}

TEST_F(Forwarding, AProfilePushKeepsAnOpenPageAndCloseSendsOnlyChanges) {
    choose(combo("m_cbFwByTo"), 5);
    rules->m_paneFwToExtNumber->m_edNumber->setText(QStringLiteral("0399"));
    // Both kinds of profile news arrive while the number is half edited; neither may close the
    // page or restore the stored 0301.
    hub.m_forwardingRulesView->onQKGotFwProfile(QVariant());
    hub.m_forwardingRulesView->onQKReloadProfiles();
    ASSERT_EQ(rules->propPage(), rules->m_paneFwToExtNumber);
    EXPECT_EQ(rules->m_paneFwToExtNumber->m_edNumber->text(), QStringLiteral("0399"));
    rules->m_paneFwToExtNumber->m_btnBack->click();
    // Back has just sent the profile, so from here on there is nothing left to send and closing
    // must stay silent.
    session.calls.clear();

    w_->closeImmediately();
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(Forwarding, CloseSendsAnUnsentMessage) {
    // Sends real key events, so the text arrives as typing does, and no other control is used
    // before the window closes.
    QTest::keyClicks(rules->m_availableView->m_edMessage, QStringLiteral("Back at 3"));
    w_->closeImmediately();
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("fw 11")});
    EXPECT_EQ(available->m_strMessage, QStringLiteral("Back at 3"));
}

// The selector shows each profile's name beside its image; a profile with no name of its own keeps the
// type's title instead of an image alone.
TEST_F(Forwarding, SelectorNamesEveryProfile) {
    struct Case {
        const char* what;
        QString name, altName;
        QString expected;
    };
    const QString nothing;
    // The order of choice is the alternative name, then the PBX name, then the type's title. A
    // blank alternative name counts as none, so "  " falls through to the title. A fixed PBX name
    // such as "Away" is shown by its translated title.
    const Case cases[] = {
        {"alternative name", nothing, QStringLiteral("Lunch"), QStringLiteral("Lunch")},
        {"fixed PBX name, translated", QStringLiteral("Away"), nothing, QStringLiteral(".pfws.away")},
        {"custom PBX name", QStringLiteral("Gone fishing"), nothing, QStringLiteral("Gone fishing")},
        {"no name at all", nothing, nothing, QStringLiteral(".pfws.away")},
        {"empty alternative name", QStringLiteral("Away"), QStringLiteral(""), QStringLiteral(".pfws.away")},
        {"blank alternative name", nothing, QStringLiteral("  "), QStringLiteral(".pfws.away")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        away->m_strName = c.name;
        away->m_strAltName = c.altName;
        // The names were assigned directly, which tells the window nothing, so the titles are
        // rebuilt by hand.
        rules->updateMenuTitles();
        const int item = rules->m_cbTypes->findData(2);
        EXPECT_EQ(rules->m_cbTypes->itemText(item), c.expected);
        EXPECT_FALSE(rules->m_cbTypes->itemIcon(item).isNull());
    }
}
