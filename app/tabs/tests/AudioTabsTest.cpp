/*
 * Checks how recording names are parsed and how the voicemails and recordings tabs play, mark,
 * delete and sort. The tabs run on fakes: requests to the session are logged as text in
 * session.calls, player actions in player.calls, and questions to the user collect in alerts
 * instead of opening. A test plays the other side itself, by calling the onQK... methods with the
 * answer a request would bring and alertDidEnd with the button chosen.
 */
#include "app/core/Tools.h"
#include "app/tabs/NSRecording.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/StartupRecordingsView.h"
#include "app/tabs/StartupVoicemailsView.h"
#include "app/tabs/tests/TabFixture.h"

#include <QTimeZone>

namespace {

TEST(RecordingName, PartsAreReadFromTheEnd) {
    // Fixes the zone the names are read in, so that 20170412093045 means 09:30 UTC on whatever
    // machine runs the test.
    tools::setLocalTimeZone(QTimeZone::utc());
    struct Case {
        QString name, myself;
        bool from;
        QString number, key;
    };
    // When the first number is one's own (201), the call is outgoing and 1005 is the partner;
    // otherwise, even for the unrelated 300, it counts as coming from the first number. The key
    // drops the seconds: 20170412093045 gives 201704120930. Brackets in the prefix do no harm, but
    // a second group or a doubled bracket at the end leaves number and key empty. %2B decodes to
    // +, while %FF%FE is not valid UTF-8 and stays as written. A name without two numbers can
    // still yield its date.
    const Case cases[] = {
        {"rec_201-1005_20170412093045(1).wav", "201", false, "1005", "201704120930"},
        {"rec_201-1005_20170412093045(1).wav", "1005", true, "201", "201704120930"},
        {"rec_201-1005_20170412093045(1).wav", "300", true, "201", "201704120930"},
        {"rec(x)_201-1005_20170412093045(1)(2).wav", "201", false, "", ""},
        {"rec(a)_201-1005_20170412093045(1).wav", "201", false, "1005", "201704120930"},
        {"rec_201-1005_20170412093045((1).wav", "201", false, "", ""},
        {"rec_%2B3161-201_20170412093045(1).wav", "201", true, "+3161", "201704120930"},
        {"r-1_20170412093045(1).wav", "201", false, "", "201704120930"},
        {"rec_%FF%FE-201_20170412093045(1).wav", "201", true, "%FF%FE", "201704120930"},
        {"unparsable.wav", "201", false, "", ""},
    };
    for (const Case& c : cases) {
        const NSRecording r(c.name, c.myself, 7,
                            [](const QString& n) { return n == "1005" ? QString("Zoe") : QString(); });
        EXPECT_EQ(r.m_bFrom, c.from) << c.name.toStdString() << " " << c.myself.toStdString();
        EXPECT_EQ(r.m_number, c.number) << c.name.toStdString();
        EXPECT_EQ(r.m_datetime2, c.key) << c.name.toStdString();
    }
    // The lookup knows only 1005, the partner here, so the name wins over the number.
    EXPECT_EQ(NSRecording("rec_201-1005_20170412093045(1).wav", "201", 7,
                          [](const QString& n) { return n == "1005" ? QString("Zoe") : QString(); })
                  .getNameOrNumber(),
              "Zoe");
    // The 45 seconds of the name are dropped. toLocalTime() does not change the instant, and
    // QDateTime compares instants.
    EXPECT_EQ(NSRecording("rec_201-1005_20170412093045(1).wav", "201", 7).m_dtLocal,
              QDateTime(QDate(2017, 4, 12), QTime(9, 30), QTimeZone::utc()).toLocalTime());
}

class AudioTab : public TabTest {
protected:
    void SetUp() override {
        TabTest::SetUp();
        // Must be set before a tab is made, because the TabPlayerList constructor hands this
        // pointer to its audio player.
        deps.player = &player;
    }
};

class VoicemailsTab : public AudioTab {
protected:
    void SetUp() override {
        AudioTab::SetUp();
        tab = std::make_unique<StartupVoicemailsView>(deps);
        tab->configure();
        tab->onWindowWillFirstShow();
        tab->onQKGotVoicemails(sampleVoicemails());
    }
    void TearDown() override {
        // The tab goes before the base fixture is torn down, since it holds a reference to `deps`
        // and not a copy.
        tab->onWindowWillClose();
        tab.reset();
        AudioTab::TearDown();
    }
    std::unique_ptr<StartupVoicemailsView> tab;
};

TEST_F(VoicemailsTab, NewestFirstAndTheSelectionSurvivesARefill) {
    EXPECT_EQ(tab->voicemailAt(0)->m_recid, 12);
    EXPECT_EQ(tab->tableGetTextColourForRow(1).value<QColor>(), TabListBase::accentColour());
    tab->m_list->selectRow(1);
    const int id = tab->voicemailAt(1)->m_playerid;
    auto again = sampleVoicemails();
    // Makes the oldest voicemail the newest: the order of record ids turns from 12, 11, 10 into
    // 10, 12, 11. The selected 11 moves from row 1 to row 2, and the selection must follow the
    // record, not the row.
    again[0].m_datecompare = 999;
    tab->onQKGotVoicemails(again);
    EXPECT_EQ(tab->voicemailAt(0)->m_recid, 10);
    ASSERT_EQ(tab->getTableSelection().size(), 1);
    EXPECT_EQ(tab->getTableSelection()[0].toInt(), 11);
    EXPECT_EQ(tab->voicemailAt(2)->m_playerid, id);  // the same voicemail keeps its sound id
}

TEST_F(VoicemailsTab, SearchFindsTheCallerNewestFirstAndPlaysTheRowFound) {
    // Callers: 201 "Ann Lee" (oldest), 0612345678 without a name, 305 "Carla Diaz" (newest).
    const struct {
        const char* text;
        QStringList shown;
    } cases[] = {
        {"a", {"Carla Diaz", "Ann Lee"}},
        {"0612", {"0612345678"}},
        {"201", {}},  // a named caller is found by the name only
    };
    for (const auto& k : cases) {
        tab->onSearchBarSearchFor(k.text);
        EXPECT_EQ(shownTexts(*tab, 1), k.shown) << k.text;
    }
    // Ann Lee is last in the full list but row 0 of the result, so the request has to name
    // vm_0.wav. This shows that rows are resolved through the search.
    tab->onSearchBarSearchFor("ann");
    tab->m_list->selectRow(0);
    ASSERT_TRUE(tab->doPlay());
    EXPECT_TRUE(session.calls.contains("cmdGetVoicemailFile(0,vm_0.wav," +
                                       QString::number(tab->voicemailAt(0)->m_playerid) + ")"))
        << session.calls.join(",").toStdString();
    // An invalid QVariant stands for no list at all, and it ends the running search too.
    tab->onQKGotFullVoicemails(QVariant());
    EXPECT_FALSE(tab->isSearching());
}

TEST_F(VoicemailsTab, PlayDownloadsMarksHeardThenPlaysAndTheStateColumnFollows) {
    tab->m_list->selectRow(1);  // the new one
    const NSVoicemail* vm = tab->voicemailAt(1);
    ASSERT_TRUE(tab->doPlay());
    EXPECT_EQ(session.calls.mid(session.calls.size() - 2),
              QStringList({QStringLiteral("cmdGetVoicemailFile(0,vm_1.wav,%1)").arg(vm->m_playerid),
                           "cmdSetVoicemailRead(11)"}));
    // The request alone does not change the image; the row shows as playing only once the file has
    // arrived.
    EXPECT_EQ(tab->cellImageName("state", 1), "resume2");
    tab->onQKGotVoicemailFile({"/tmp/x.wav", vm->m_playerid});
    EXPECT_EQ(tab->cellImageName("state", 1), "pause2");
    EXPECT_EQ(tab->tableGetTooltipForColumn("state", 1, nullptr), ".vm.tip.stop");
    EXPECT_TRUE(tab->validatedMenuItem(StartupVoicemailsView::Pause)->isEnabled());
    EXPECT_FALSE(tab->validatedMenuItem(StartupVoicemailsView::Play)->isEnabled());
    tab->doPause();
    EXPECT_EQ(tab->cellImageName("state", 1), "resume2");
    // Emptied so that any request made by resuming would show up below.
    session.calls.clear();
    tab->doPlay();  // resumes without a request
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_EQ(player.state, 2);
    // A new device re-creates the player and keeps it playing.
    tab->onAudioDeviceChanged();
    // The order matters: the old player is released before one is created for the same file and
    // id, and only then does it play.
    EXPECT_EQ(player.calls.mid(player.calls.size() - 3),
              QStringList({QStringLiteral("release(%1)").arg(vm->m_playerid),
                           QStringLiteral("create(/tmp/x.wav,%1,1)").arg(vm->m_playerid),
                           QStringLiteral("play(%1)").arg(vm->m_playerid)}));
    tab->doStop();
    // Stop unloads the sound, unlike pause; -1 means that none is loaded.
    EXPECT_EQ(tab->audio().loadedId(), -1);
}

TEST_F(VoicemailsTab, MarkAndDeleteActOnEverySelectedVoicemail) {
    tab->m_list->selectAll();
    EXPECT_TRUE(tab->validatedMenuItem(StartupVoicemailsView::MarkRead)->isEnabled());
    EXPECT_TRUE(tab->validatedMenuItem(StartupVoicemailsView::MarkNew)->isEnabled());
    tab->doMarkOld();
    tab->doMarkNew();
    // Each request names only the voicemails whose state would change: 11 is the new one, 12 and
    // 10 are heard. Marking 11 as read does not alter the row by itself, so the second request
    // still leaves it out.
    EXPECT_EQ(session.calls.mid(session.calls.size() - 2),
              QStringList({"cmdSetVoicemailReadBulk(11)", "cmdSetVoicemailNewBulk(12 10)"}));
    ASSERT_TRUE(tab->doDelete());
    ASSERT_EQ(alerts.size(), 1u);
    // A selection changed while the question was open does not change what it deletes.
    tab->m_list->selectRow(0);
    // 1000 is the first button, the confirmation. Only row 0 is selected by now, yet all three ids
    // from the time of the question are sent.
    tab->alertDidEnd(alerts[0], 1000);
    EXPECT_EQ(session.calls.last(), "cmdDeleteVoicemailBulk(12 11 10)");
}

TEST_F(VoicemailsTab, MenuWithoutSelectionOffersOnlyGreetings) {
    tab->m_list->clearSelection();
    for (int tag = 1; tag <= 8; ++tag)
        EXPECT_FALSE(tab->validatedMenuItem(tag)->isEnabled()) << tag;
    EXPECT_TRUE(tab->validatedMenuItem(StartupVoicemailsView::Greetings)->isEnabled());
    tab->m_list->selectRow(0);
    hub.mode = 1;
    EXPECT_EQ(tab->validatedMenuItem(StartupVoicemailsView::Call)->text(), ".vm.transfer Carla Diaz");
    hub.line = 0;
    EXPECT_EQ(tab->validatedMenuItem(StartupVoicemailsView::Call)->text(), ".vm.call Carla Diaz");
}

TEST_F(VoicemailsTab, TheNullListEmptiesTheTabAndReleasesThePlayer) {
    tab->m_list->selectRow(0);
    tab->doPlay();
    // Loads the sound, so that there is something for the emptied list to release.
    tab->onQKGotVoicemailFile({"/tmp/x.wav", tab->voicemailAt(0)->m_playerid});
    tab->onQKGotFullVoicemails(QVariant());
    EXPECT_EQ(tab->tableGetNumberOfRows(), 0);
    EXPECT_EQ(player.current, -1);
}

class RecordingsTab : public AudioTab {
protected:
    void SetUp() override {
        AudioTab::SetUp();
        tab = std::make_unique<StartupRecordingsView>(deps);
        tab->configure();
        tab->onWindowWillFirstShow();
        // 201 is passed as one's own number, which decides direction and partner for each name.
        tab->onQKGotRecordings(sampleRecordingNames(), "201");
    }
    void TearDown() override {
        tab->onWindowWillClose();
        tab.reset();
        AudioTab::TearDown();
    }
    std::unique_ptr<StartupRecordingsView> tab;
};

TEST_F(RecordingsTab, SortedByTheNamedMinuteWithUnparsableNamesLast) {
    // November 2017 comes before April 2017. Here 201 is the second number, so the call is
    // incoming and the partner is the decoded 0612+345. The unparsable name has an empty key and
    // sorts last.
    EXPECT_EQ(tab->recordingAt(0)->m_filename, "rec_0612%2B345-201_20171101120000(2).wav");
    EXPECT_EQ(tab->tableGetObjectValueForColumn("partner", 0).toString(), "0612+345");
    EXPECT_EQ(tab->cellImageName("type", 0), StartupRecentsView::callTypeImage(4, 0));
    EXPECT_EQ(tab->cellToolTip("type", 0), ".ch.tip.in");
    EXPECT_EQ(tab->recordingAt(2)->m_filename, "unparsable.wav");
    EXPECT_EQ(tab->cellImageName("type", 2), StartupRecentsView::callTypeImage(3, 0));
}

TEST_F(RecordingsTab, DeleteConfirmsTheNamedRecordingOnlyAndStopsItFirst) {
    tab->m_list->selectRow(1);
    const NSRecording* r = tab->recordingAt(1);
    tab->doPlay();
    tab->onQKGotRecordingFile({"/tmp/r.wav", r->m_playerid});
    ASSERT_TRUE(tab->doDelete());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].message.contains("rec_201-1005_20170412093045(1).wav"));
    // Moves the selection while the question is open; the delete must still hit the recording
    // named in the alert.
    tab->m_list->selectRow(0);
    tab->alertDidEnd(alerts[0], 1000);
    EXPECT_EQ(player.current, -1);
    EXPECT_EQ(session.calls.last(), "cmdDeleteFile(1,rec_201-1005_20170412093045(1).wav)");
}

TEST_F(RecordingsTab, DeleteAnswers) {
    // Drops the requests made during set-up, so that the exact comparison below sees only the new
    // one.
    session.calls.clear();
    tab->onQKRecordingDeleted();
    // The rows are not patched: the list is emptied, counts as disconnected, and the folder is
    // requested afresh.
    EXPECT_EQ(tab->tableGetNumberOfRows(), 0);
    EXPECT_TRUE(tab->isConnectionLost());
    EXPECT_EQ(session.calls, QStringList({"cmdGetFolder(1)"}));
    // The %s must reach the user unchanged, which shows that the text is not used as a format. The
    // null text after it leaves the title line alone, without a line break.
    tab->onQKDeleteRecordingFailed("no %s here");
    tab->onQKGetRecordingsFailed(QString());
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, ".rec.cantdel\r\nno %s here");
    EXPECT_EQ(alerts[1].message, ".rec.cantget");
}

TEST_F(RecordingsTab, NoMenuOutsideTheRows) {
    int shown = 0;
    // Setting the sink after the tab was built works because the tab reads `deps` by reference. It
    // also keeps a real menu from opening.
    deps.menuSink = [&shown](QMenu*) { ++shown; };
    tab->onListRightClicked(-1, {});
    EXPECT_EQ(shown, 0);
    tab->m_list->selectRow(0);
    tab->onListRightClicked(0, {});
    EXPECT_EQ(shown, 1);
}

}  // namespace
