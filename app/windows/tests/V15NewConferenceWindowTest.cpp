/*
 * Tests the conference window for audio conferences and web meetings, from opening through
 * validation to the request sent and the answer that closes it. The fixture fixes the clock and
 * the time zone, so start times can be compared exactly, and feeds the meeting parameters and the
 * chosen import file through hooks. Requests end up in the fake session, while the test plays the
 * server's events through the shared view slots, the hub or the window itself. Fake time drives
 * the delayed steps; the file import also uses a real worker thread and needs the real event loop.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/kelvo/QKDates.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/windows/V15NewConferenceWindow.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "app/windows/tests/WindowsTestKit.h"
#include "testing/FakeMainLoop.h"
#include "testing/QtWait.h"

namespace {

// With the fixture's zone of UTC+1 this is 10:30:20 local time. The 20 seconds matter, because
// they put the start of the current minute in the past.
const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 30, 20), QTimeZone::utc());

class ConferenceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        registerConfigurationWindows();
        tools::setClock([] { return kNow; });
        tools::setLocalTimeZone(QTimeZone(3600));  // UTC+1: the pickers show local time
        // The hooks read the members when they are called, so a test can change params or chosen
        // between two openings or imports.
        WindowsEnv::instance().webMeetingParams = [this] { return params; };
        WindowsEnv::instance().chooseFile = [this](QWidget*, const FileChoice&) { return chosen; };
        hub.m_strLastImportFolder = dir.path();
    }
    void TearDown() override {
        if (w)
            w->closeImmediately();
        // Clock, zone and hooks are shared by the whole process and would otherwise leak into the
        // next test.
        tools::setClock(nullptr);
        tools::setLocalTimeZone(QTimeZone());
        WindowsEnv::instance().reset();
    }
    V15NewConferenceWindow* open(const V15ConferencePtr& c = nullptr) {
        w = openWindow<V15NewConferenceWindow>(QStringLiteral("V15NewConferenceWindow"),
                                               c ? QVariant::fromValue(c) : QVariant());
        return w.data();
    }
    // A web meeting already known to the server under id 12. Its options differ from what a new
    // window selects, for instance 512 against a default of 1024, so a test can tell kept values
    // from defaults.
    static V15ConferencePtr existingMeeting() {
        auto c = std::make_shared<V15Conference>();
        c->m_bIsAudio = false;
        c->m_id = 12;
        c->m_videoConference->m_id = 12;
        c->m_videoConference->m_bPartHasAudio = false;
        c->m_videoConference->m_bHideNames = true;
        c->m_videoConference->m_preferredMCU = QStringLiteral("b.example");
        c->m_videoConference->m_nVideoBitrate = 512;
        return c;
    }
    // Fills in everything the window's checks ask for, so that a refusal afterwards is due to the
    // duration or the start time under test.
    void fillDetails(const QString& duration = QStringLiteral("30")) {
        w->m_edSubject->setText(QStringLiteral("Plan"));
        w->m_edNotes->setPlainText(QStringLiteral("Agenda"));
        w->m_edDuration->setText(duration);
        w->addExternal(QString(), QStringLiteral("1234"), true, true);
    }

    // Runs the import 0.1 s after the choice; the file is read on the pool, so nothing of it shows until
    // the event loop hands the reading back. Waits for its alert or its rows.
    void importChosen() {
        // The count is taken before the import starts, so a change in it can serve as a sign of
        // completion next to an alert.
        const int rows = w->m_listExternals->rowCount();
        loop.advance(std::chrono::milliseconds(100));
        // Fake time starts the import but must not show its result. An alert at this point would
        // mean the file was read here and had blocked the window.
        EXPECT_EQ(alertText(w), QString()) << "read on the window's thread";
        EXPECT_TRUE(qp::test::processUntil(
            [&] { return !alertText(w).isEmpty() || w->m_listExternals->rowCount() != rows; }));
    }

    FakeMainLoop loop;
    FakeWindowsSession session;
    PhoneEngine hub;
    QTemporaryDir dir;
    QPointer<V15NewConferenceWindow> w;
    // Deliberately uneven: two locations claim to be the default, one has no host, and the
    // bitrates contain a zero.
    QVariant params = QVariantMap{
        {"mcus", QVariantList{QVariantMap{{"friendlyname", "A"}, {"fqdn", "a.example"}, {"default", true}},
                              QVariantMap{{"friendlyname", "X"}},
                              QVariantMap{{"friendlyname", "B"}, {"fqdn", "b.example"}, {"default", true}}}},
        {"bitrate", QVariantList{256, 0, 512, 1024}},
        {"bitrate_default", 1024}};
    QString chosen;
};

}  // namespace

TEST_F(ConferenceWindow, NewConferenceOpensOnTheParticipants) {
    open();
    EXPECT_EQ(w->currentPage(), V15NewConferenceWindow::Participants);
    EXPECT_EQ(w->windowTitle(), QStringLiteral(".conf.schedconf"));
    EXPECT_TRUE(w->m_ckTypeAudio->isChecked());
    EXPECT_TRUE(w->m_ckTypeVideo->isEnabled());
    EXPECT_EQ(w->m_edDuration->text(), QStringLiteral("60"));
    // 10:30:20 local plus 15 minutes; the seconds are carried along.
    EXPECT_EQ(w->m_edTime->time(), QTime(10, 45, 20));  // 15 minutes ahead, local time
    EXPECT_EQ(w->m_lbExternalInfo->text(), QStringLiteral(".entermailnumbercontact"));
    EXPECT_EQ(session.calls, QStringList{QStringLiteral("getWebBridges")});
    EXPECT_EQ(hub.m_conferenceWindow.object(), w.data());
}

// The start fields write the date and time as the lists do (medium date, short time) in the user's locale;
// the date field used the locale's short date ("9/28/26" beside the lists' "Sep 28, 2026").
TEST_F(ConferenceWindow, TheStartFieldsWriteTheDateAndTimeAsTheListsDo) {
    tools::setLocalTimeZone(QTimeZone("Europe/Berlin"));  // a zone the date formatter knows by name
    for (const char* name : {"en_US", "de_DE", "fr_FR", "ja_JP"}) {
        SCOPED_TRACE(name);
        tools::setUserLocale(QLocale(QString::fromLatin1(name)));
        open();
        const QDateTime start(QDate(2026, 9, 28), QTime(22, 58), tools::localTimeZone());
        w->m_edDate->setDate(start.date());
        w->m_edTime->setTime(start.time());
        // The expected text comes from the same formatter the lists use, so the test holds for
        // each locale without spelling out its date format.
        EXPECT_EQ(w->m_edDate->text(),
                  tools::formatDateStyled(start, tools::DateStyle::Medium, tools::DateStyle::None));
        EXPECT_EQ(w->m_edTime->text(),
                  tools::formatDateStyled(start, tools::DateStyle::None, tools::DateStyle::Short));
        w->closeImmediately();
    }
    // The locale is shared by the process and TearDown does not restore it, so it is reset here.
    tools::resetUserLocale();
}

TEST_F(ConferenceWindow, ExistingMeetingKeepsItsOptionsAndLocation) {
    open(existingMeeting());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Update Conference"));
    // The type is fixed once a meeting exists, so both choices are disabled.
    EXPECT_FALSE(w->m_ckTypeAudio->isEnabled());
    EXPECT_FALSE(w->m_ckTypeVideo->isEnabled());
    EXPECT_FALSE(w->m_ckPSOAudio->isChecked());
    EXPECT_TRUE(w->m_ckWmHideNamers->isChecked());
    EXPECT_EQ(w->m_cbWmLocation->count(), 2);  // the entry without a host takes no place
    EXPECT_EQ(w->m_cbWmLocation->currentText(), QStringLiteral("B"));
    EXPECT_EQ(w->m_cbWmVideoBandwidth->currentText(), QStringLiteral("512 Kbps"));
    EXPECT_FALSE(w->m_btnStartNow->isEnabled());  // the PBX named no web-meeting host yet

    // Webinar preset, then back to the web-meeting preset.
    w->m_cbWmType->setCurrentIndex(1);
    // The handler is called directly, because changing the index in code does not count as a
    // user's choice.
    w->onCbWmType();
    EXPECT_FALSE(w->m_ckWmParticipantControl->isChecked());
    EXPECT_TRUE(w->m_ckWmOrganizerFirst->isChecked());
    w->m_cbWmType->setCurrentIndex(0);
    w->onCbWmType();
    // Going back applies the preset's values and not the meeting's own: audio was off and names
    // were hidden when the window opened, and both are now the other way round.
    EXPECT_TRUE(w->m_ckPSOAudio->isChecked());
    EXPECT_FALSE(w->m_ckWmHideNamers->isChecked());
}

TEST_F(ConferenceWindow, NewMeetingSelectsTheLastDefaultLocation) {
    open();
    // Both A and B are marked as default, and the later one wins.
    EXPECT_EQ(w->m_cbWmLocation->currentText(), QStringLiteral("B"));
    // The hosts line up with the rows of the location list, so the entry without a host has to be
    // left out of both.
    EXPECT_EQ(w->fqdns(), (QStringList{"a.example", "b.example"}));
    EXPECT_EQ(w->m_cbWmVideoBandwidth->currentText(), QStringLiteral("1024 Kbps"));
    w->closeImmediately();
    params = QVariant();
    open();
    // Without parameters from the server there is no place to hold a web meeting, so the video
    // type cannot be chosen.
    EXPECT_FALSE(w->m_ckTypeVideo->isEnabled());
    EXPECT_EQ(w->m_cbWmLocation->count(), 0);
}

TEST_F(ConferenceWindow, DurationAndStartChecks) {
    open();
    // The duration is valid from 1 to 1440 minutes, the length of a day, both ends included. Text
    // after a leading number is ignored, so "90 minutes" counts as 90, while "abc" has no number
    // and is refused.
    struct Case {
        const char* duration;
        bool ok;
    } cases[] = {{"0", false},    {"1", true},    {"1440", true},
                 {"1441", false}, {"abc", false}, {"90 minutes", true}};
    fillDetails();
    // 11:00 is half an hour ahead of the fixed local time, so the start check passes and the
    // duration alone decides.
    w->m_edTime->setTime(QTime(11, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        w->m_edDuration->setText(QString::fromLatin1(c.duration));
        EXPECT_EQ(w->checkConsistence(false), c.ok);
        if (!c.ok) {
            EXPECT_EQ(alertText(w), QStringLiteral(".newwebrtccnf.msg.nodurat"));
            // A refusal also turns to the page holding the faulty field.
            EXPECT_EQ(w->currentPage(), V15NewConferenceWindow::Details);
            // The alert is answered before the next row, so that row cannot be judged by an old
            // message.
            answerAlert(w, QStringLiteral(".ok"));
        }
    }
    EXPECT_EQ(w->conference().m_nDuration, 90);

    // The current minute is not in the future for a new conference; starting now skips the test.
    w->m_edTime->setTime(QTime(10, 30));
    // 10:30:00 local lies 20 seconds before the fixed clock.
    EXPECT_FALSE(w->checkConsistence(false));
    EXPECT_EQ(alertText(w), QStringLiteral(".newwebrtccnf.msg.nodate"));
    answerAlert(w, QStringLiteral(".ok"));
    session.offset = 7;
    EXPECT_TRUE(w->checkConsistence(true));
    // Starting now ignores the time field and takes the clock corrected by the session's offset:
    // 09:30:20 plus 7 seconds.
    EXPECT_EQ(w->conference().m_dtStart, kNow.addSecs(7));
}

TEST_F(ConferenceWindow, ScheduleSendsUtcTimesAndWaitsForTheAnswer) {
    open();
    fillDetails();
    w->m_edDate->setDate(QDate(2026, 3, 3));
    w->m_edTime->setTime(QTime(8, 15));
    w->doWebMeeting(false);
    ASSERT_TRUE(session.lastSchedule);
    // 08:15 at UTC+1 is 07:15 UTC, and the 30 minutes from fillDetails put the end at 07:45.
    EXPECT_EQ(kelvo::utcText(session.lastSchedule->m_localStartDate), QStringLiteral("2026-03-03 07:15:00"));
    EXPECT_EQ(kelvo::utcText(session.lastSchedule->m_localEndDate), QStringLiteral("2026-03-03 07:45:00"));
    EXPECT_EQ(session.lastSchedule->m_name, QStringLiteral("Plan"));
    EXPECT_TRUE(w->waitingForAnswer());
    // The pages are locked while the request is pending, so what is shown stays the same as what
    // was sent.
    EXPECT_FALSE(w->m_tab->isEnabled());
    loop.advance(std::chrono::seconds(1));
    // Time alone does not close the window; it waits for the answer.
    ASSERT_FALSE(isClosed(w));

    QKViewSlots::instance().conferenceWindow->onConferenceSaved(false, QStringLiteral("PIN in use"));
    EXPECT_EQ(alertText(w), QStringLiteral(".newwebrtccnf.msg.savefailed\r\n\r\nPIN in use"));
    answerAlert(w, QStringLiteral(".ok"));
    // A refusal unlocks the pages with the input intact, and the request can be sent again.
    EXPECT_TRUE(w->m_tab->isEnabled());
    EXPECT_EQ(w->m_edSubject->text(), QStringLiteral("Plan"));

    w->doWebMeeting(false);
    QKViewSlots::instance().conferenceWindow->onConferenceSaved(true, QString());
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}

TEST_F(ConferenceWindow, UnrelatedEventsKeepANewMeetingOpen) {
    open();
    w->m_ckTypeVideo->click();
    ASSERT_FALSE(w->conference().m_bIsAudio);
    w->m_edSubject->setText(QStringLiteral("Draft"));
    // A new meeting is not in the server's list yet. Its absence there must not be read as its
    // end, or the user's draft would be lost.
    QKViewSlots::instance().conferenceWindow->onWebMeetingEnded();
    // Losing the connection locks the pages but leaves the window and its text in place.
    hub.qkGrayListeners();
    loop.advance(std::chrono::milliseconds(200));
    ASSERT_FALSE(isClosed(w));
    EXPECT_TRUE(w->connectionLost());
    EXPECT_FALSE(w->m_tab->isEnabled());
    EXPECT_EQ(w->m_edSubject->text(), QStringLiteral("Draft"));
    w->closeImmediately();

    // An existing meeting the PBX no longer lists is gone.
    open(existingMeeting());
    // The event names no meeting, so the window looks up its own id in the session's list: while
    // 12 is listed it stays open, and once the list is empty it closes.
    session.webMeetings = {12};
    QKViewSlots::instance().conferenceWindow->onWebMeetingEnded();
    loop.advance(std::chrono::milliseconds(200));
    ASSERT_FALSE(isClosed(w));
    session.webMeetings.clear();
    QKViewSlots::instance().conferenceWindow->onWebMeetingEnded();
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}

TEST_F(ConferenceWindow, ActivePrivateConferenceAddsOnlyNewParticipants) {
    auto c = std::make_shared<V15Conference>();
    c->m_bIsPrivate = true;
    c->m_bActive = true;
    c->m_id = 0;
    // This participant is already in the running conference, so the window must neither offer to
    // remove it nor invite it again.
    auto known = std::make_shared<WebParticipant>();
    known->m_extension = QStringLiteral("201");
    known->m_id2 = 1;
    known->m_bIsInActive = true;
    c->m_emails.push_back(known);
    open(c);
    EXPECT_EQ(w->m_btnGotoTab0->text(), QStringLiteral(".done"));
    EXPECT_EQ(w->m_lbPrivateCaption->isHidden(), false);
    EXPECT_EQ(w->m_listExternals->cellWidget(0, 1), nullptr);  // locked: no delete button
    w->addExternal(QString(), QStringLiteral("202"), true, true);
    // Forgets the calls made while opening, so the comparison below covers the button alone.
    session.calls.clear();
    w->m_btnGotoTab0->click();
    // Just the added 202 is sent, followed by the start; 201 is not repeated.
    EXPECT_EQ(session.calls, (QStringList{"partner2 202", "startConference"}));
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(isClosed(w));
}

TEST_F(ConferenceWindow, EntryFieldAndDeleteButtons) {
    open();
    // Return in an empty field means the list is finished and moves on to the details. With text
    // in the field it adds a participant instead.
    QTest::keyClick(w->m_edExtMail, Qt::Key_Return);
    EXPECT_EQ(w->currentPage(), V15NewConferenceWindow::Details);
    w->m_edExtMail->setText(QStringLiteral("1234"));
    QTest::keyClick(w->m_edExtMail, Qt::Key_Return);
    EXPECT_TRUE(w->m_edExtMail->text().isEmpty());
    w->m_edExtMail->setText(QStringLiteral("5678"));
    w->m_btnExtAdd->click();
    ASSERT_EQ(w->m_listExternals->rowCount(), 2);
    w->m_edExtMail->setText(QStringLiteral("1234"));
    w->m_btnExtAdd->click();
    // A number already in the list is refused, and the text stays in the field to be corrected.
    EXPECT_TRUE(alertText(w).startsWith(QStringLiteral("1234\nA participant")));
    answerAlert(w, QStringLiteral(".ok"));
    EXPECT_EQ(w->m_edExtMail->text(), QStringLiteral("1234"));

    // The button removes the participant of its own row.
    qobject_cast<QPushButton*>(w->m_listExternals->cellWidget(1, 1))->click();
    // Row 1 held 5678, so 1234 must be the one left.
    ASSERT_EQ(w->conference().m_emails.size(), 1u);
    EXPECT_EQ(w->conference().m_emails[0]->m_extension, QStringLiteral("1234"));

    // Longer than the limit, so the text is cut to kMaxNotes and not refused.
    w->m_edNotes->setPlainText(QString(2100, u'n'));
    EXPECT_EQ(w->m_edNotes->toPlainText().size(), V15NewConferenceWindow::kMaxNotes);
}

TEST_F(ConferenceWindow, CsvImportReportsWhatWasNotAdded) {
    open();
    // The file's first record repeats this participant, so the first import finds nothing new to
    // add.
    w->addExternal(QString(), QStringLiteral("1234"), true, true);
    chosen = dir.filePath(QStringLiteral("p.csv"));
    QFile f(chosen);
    f.open(QIODevice::WriteOnly);
    f.write("Ann,1234\n");
    f.close();
    w->m_btnImportCSV->click();
    EXPECT_EQ(alertText(w), QString());  // the import runs 0.1 s after the choice
    importChosen();
    EXPECT_EQ(alertText(w), QStringLiteral(".csv.msg.err.norecs"));
    answerAlert(w, QStringLiteral(".ok"));

    // Opening with WriteOnly alone empties the file first, so the second import sees just these
    // two records.
    f.open(QIODevice::WriteOnly);
    f.write("Ann,1234\nBo,5678\n");
    f.close();
    w->m_btnImportCSV->click();
    importChosen();
    EXPECT_EQ(w->m_listExternals->rowCount(), 2);
    // The new participant is added, yet an alert still appears, because 1234 was skipped as a
    // duplicate.
    EXPECT_FALSE(alertText(w).isEmpty());
    EXPECT_EQ(hub.m_strLastImportFolder, dir.path());
}

// A file past the cap or one that cannot be read is refused with its reason, read while the window goes on.
TEST_F(ConferenceWindow, CsvImportRefusesAnOversizeOrUnreadableFile) {
    open();
    const QString big = dir.filePath(QStringLiteral("big.csv"));
    QFile sparse(big);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64{1} << 30));  // no disk used
    sparse.close();
    // A directory with a matching name passes a look at the extension and has to be caught when it
    // is read.
    const QString folder = dir.filePath(QStringLiteral("folder.csv"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    const std::pair<QString, QString> cases[] = {
        {big, QStringLiteral(".csv.msg.err:\n.csv.msg.toolarge")},
        {folder, QStringLiteral(".csv.msg.err:\nnot a regular file")},
    };
    for (const auto& [file, shown] : cases) {
        SCOPED_TRACE(file.toStdString());
        chosen = file;
        w->m_btnImportCSV->click();
        // Neither file adds a row, so the wait ends with the alert; a file refused in silence
        // would fail here.
        importChosen();
        EXPECT_EQ(alertText(w), shown);
        answerAlert(w, QStringLiteral(".ok"));
        EXPECT_EQ(w->m_listExternals->rowCount(), 0);
    }
}

TEST_F(ConferenceWindow, TickingAPickerRowAddsItsContact) {
    open();
    auto bridge = std::make_shared<NSBridge>();
    auto group = PresenceGroup::create();
    auto item = std::make_shared<PresenceItem>();
    item->pbitem = ContactPhonebookItem::create();
    item->pbitem->contactid = 4;
    item->pbitem->firstname = QStringLiteral("Ann");
    item->pbitem->setExtension(QStringLiteral("201"));
    group->items.push_back(item);
    bridge->m_groups.push_back(group);
    // Delivers the directory as the server's answer would: one bridge, one group and one contact
    // give a single picker row.
    static_cast<IHubView*>(w.data())->onQKGotBridges2(QVariant::fromValue(bridge));
    ASSERT_EQ(w->m_listPhonebook->rowCount(), 1);
    EXPECT_EQ(w->m_listPhonebook->item(0, 1)->text(), QStringLiteral("201"));
    // Changing the check state in code makes the table report a changed item, so this runs the
    // same path as a user's tick.
    w->m_listPhonebook->item(0, 2)->setCheckState(Qt::Checked);
    ASSERT_EQ(w->conference().m_emails.size(), 1u);
    EXPECT_EQ(w->conference().m_emails[0]->m_name, QStringLiteral("Ann"));
    EXPECT_EQ(w->m_listExternals->rowCount(), 1);
    // Adding the contact must not clear the tick that caused it.
    EXPECT_EQ(w->m_listPhonebook->item(0, 2)->checkState(), Qt::Checked);

    // The search narrows the rows; the session's end empties participants and keeps the picker.
    w->m_searchPhonebook->setText(QStringLiteral("zz"));
    EXPECT_EQ(w->m_listPhonebook->rowCount(), 0);
    w->m_searchPhonebook->clear();
    // An invalid value here stands for the end of the session.
    static_cast<IHubView*>(w.data())->onQKGotBridges2(QVariant());
    EXPECT_TRUE(w->conference().m_emails.empty());
    EXPECT_EQ(w->m_listPhonebook->rowCount(), 1);
}

TEST_F(ConferenceWindow, StartingAWebMeetingNowSendsTheChosenOptions) {
    // A known host is what makes starting now possible; the existing meeting above has none and
    // finds the button disabled.
    session.wmUri = QStringLiteral("meet.example");
    session.offset = -30;
    open();
    w->m_ckTypeVideo->click();
    ASSERT_TRUE(w->m_btnStartNow->isEnabled());
    w->m_edSubject->setText(QStringLiteral("Launch"));
    w->m_edNotes->setPlainText(QStringLiteral("Demo"));
    w->m_edDuration->setText(QStringLiteral("45"));
    w->addExternal(QString(), QStringLiteral("ann@example.com"), true, true);
    // The webinar preset is what turns participants' audio off and hides their names in the
    // options checked below.
    w->m_cbWmType->setCurrentIndex(1);  // webinar
    w->onCbWmType();
    w->m_cbWmLocation->setCurrentIndex(0);
    w->m_cbWmVideoBandwidth->setCurrentIndex(0);
    w->m_btnStartNow->click();
    ASSERT_TRUE(session.lastMeeting);
    const V15VideoConference& m = *session.lastMeeting;
    EXPECT_TRUE(m.m_bStartNow);
    EXPECT_EQ(m.m_id, -1);
    // The offset also works backwards: 09:30:20 less 30 seconds is 09:29:50, a past start that is
    // accepted because the meeting starts now.
    EXPECT_EQ(m.m_dtStart, kNow.addSecs(-30));
    EXPECT_EQ(m.m_nDuration, 45);
    EXPECT_EQ(m.m_preferredMCU, QStringLiteral("a.example"));
    EXPECT_EQ(m.m_nVideoBitrate, 256);
    EXPECT_FALSE(m.m_bPartHasAudio);
    EXPECT_TRUE(m.m_bHideNames);
    ASSERT_EQ(m.m_participants.size(), 1u);
    // An entry with a mail address is stored as m_email, whereas the plain numbers in the other
    // tests end up in m_extension.
    EXPECT_EQ(m.m_participants[0]->m_email, QStringLiteral("ann@example.com"));
    EXPECT_TRUE(w->waitingForAnswer());
}
