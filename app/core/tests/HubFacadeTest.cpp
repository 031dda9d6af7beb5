#include "app/core/tests/HubFixture.h"

namespace {

class FacadeTest : public HubTest {
protected:
    void SetUp() override {
        startAll();
        hub.m_session.set(&session);
    }
    FakeSession session{log};
};

}  // namespace

TEST_F(FacadeTest, NoticeStackHoldsEachKindOnce) {
    // Operations: +k pushes kind k, -k removes it. Expected (newest, previous) after the whole sequence.
    struct Row {
        std::vector<int> ops;
        int newest;
        int previous;
    } rows[] = {
        {{+1}, 1, 0},
        {{+1, +2}, 2, 1},
        {{+1, +1}, 1, 0},
        {{+1, +2, +1}, 1, 2},
        {{+1, +2, -1}, 2, 0},
        {{+1, +2, -2}, 1, 0},  // the previous moves up and its place empties
        {{+2, +1, -1}, 2, 0},
        {{+1, -1}, 0, 0},
        {{+1, +2, -1, -2}, 0, 0},
        {{-1}, 0, 0},
        {{+2, +1, +2, -1}, 2, 0},
    };
    for (const Row& r : rows) {
        hub.m_nLastEvent = hub.m_nPrevEvent = 0;
        std::string ops;
        for (int op : r.ops) {
            ops += (op > 0 ? "+" : "") + std::to_string(op) + " ";
            if (op > 0)
                hub.pushNotice(op);
            else
                hub.removeNotice(-op);
        }
        EXPECT_EQ(hub.m_nLastEvent, r.newest) << ops;
        EXPECT_EQ(hub.m_nPrevEvent, r.previous) << ops;
        EXPECT_TRUE(hub.m_nLastEvent == 0 || hub.m_nLastEvent != hub.m_nPrevEvent) << ops;
    }
}

TEST_F(FacadeTest, MissedAndAbandonedReportsDriveTheNotices) {
    hub.onSIPMissedCall(3);
    hub.onAbandonedQueueCall(1);  // first report after login: counts as seen, no notice kind
    EXPECT_TRUE(hub.m_bAbandonedSeen);
    hub.onAbandonedQueueCall(2);
    EXPECT_FALSE(hub.m_bAbandonedSeen);
    EXPECT_EQ(hub.m_nLastEvent, 2);
    EXPECT_EQ(hub.m_nPrevEvent, 1);

    hub.onSIPMissedCall(-1);  // seen
    EXPECT_EQ(hub.m_nLastEvent, 2);
    EXPECT_EQ(hub.m_nPrevEvent, 0);
    EXPECT_EQ(hub.m_nMissedCalls, 3);
    EXPECT_EQ(log.count("session.cmdResetMissedCalls"), 1);

    hub.onAbandonedQueueCall(2);  // unchanged count: nothing
    EXPECT_FALSE(hub.m_bAbandonedSeen);
    hub.onAbandonedQueueCall(-1);
    EXPECT_TRUE(hub.m_bAbandonedSeen);
    EXPECT_EQ(hub.m_nLastEvent, 0);

    log.clear();
    loop.advance(199ms);
    EXPECT_EQ(log.count("display.gdOnMissedCall"), 0);
    loop.advance(1ms);
    EXPECT_EQ(log.count("display.gdOnMissedCall"), 2);
    EXPECT_EQ(log.count("display.gdOnAbandonedQueueCall"), 3);  // first, new count, seen
}

TEST_F(FacadeTest, MissedCallsFetchHistoryOnlyWithTheRecentsTabOpen) {
    hub.onSIPMissedCall(2);
    EXPECT_EQ(log.count("session.cmdGetCallHistory"), 0);
    FakeView recents(log, "recents");
    hub.m_recentsView.set(&recents);
    hub.onSIPMissedCall(2);
    EXPECT_EQ(log.count("session.cmdGetCallHistory"), 1);
    hub.qkGetCallHistory(false, false);
    EXPECT_EQ(log.count("session.cmdGetCallHistory"), 1);
    loop.advance(1s);
    EXPECT_EQ(log.count("session.cmdGetCallHistory"), 2);
}

TEST_F(FacadeTest, WithoutALoggedSessionEveryOperationAnswersItsDefault) {
    for (bool present : {false, true}) {
        if (present) {
            session.logged = false;
        } else {
            hub.m_session.clear();
        }
        int a = 0, b = 0;
        const std::string when = present ? "not logged" : "no session";
        EXPECT_FALSE(hub.qkHasQKSesssion()) << when;
        EXPECT_EQ(hub.qkGetNewVoicemailsCount(), -1) << when;
        EXPECT_FALSE(hub.qkCapCallRecording()) << when;
        EXPECT_TRUE(hub.getWebMeetingQuickLink(false).isNull()) << when;
        EXPECT_FALSE(hub.qkGetFwProfile(1).isValid()) << when;
        EXPECT_FALSE(hub.ABCanAddToPhonebook("201")) << when;
        QVariantList links{QString("stale")};
        hub.getWebclientLinks(links);
        EXPECT_TRUE(links.isEmpty()) << when;
        if (!present) {
            EXPECT_TRUE(hub.qkIsClosing());
            EXPECT_FALSE(hub.qkGetIdleParams(&a, &b));
            EXPECT_EQ(a, 2);
            EXPECT_EQ(b, 5);
            EXPECT_EQ(hub.qkGetIdleTimeout(), 0);
            EXPECT_FALSE(hub.qkGetWebMeetingParams().isValid());
        }
    }
    EXPECT_TRUE(log.calls.filter("session.").isEmpty());
}

TEST_F(FacadeTest, LoggedSessionAnswers) {
    int a = 0, b = 0;
    EXPECT_TRUE(hub.qkGetIdleParams(&a, &b));
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(hub.qkGetNewVoicemailsCount(), 7);
    EXPECT_EQ(hub.qkGetWebMeetingParams().toMap().value("bitrate_default").toInt(), 512);
    EXPECT_TRUE(hub.getWebMeetingOpenLink().isNull());  // empty link is no link
    EXPECT_EQ(hub.getWebMeetingQuickLink(false), "https://pbx/quick");
    EXPECT_TRUE(hub.ABCanAddToPhonebook("201"));  // unknown number
    session.contact = QVariantMap{{"bExtensionDeleted", false}};
    EXPECT_FALSE(hub.ABCanAddToPhonebook("201"));
    session.contact = QVariantMap{{"bExtensionDeleted", true}};
    EXPECT_TRUE(hub.ABCanAddToPhonebook("201"));
    QVariantList matches;
    hub.ABGetSearchMatches(matches, "   ");
    EXPECT_TRUE(matches.isEmpty());
    hub.ABGetSearchMatches(matches, "ann");
    EXPECT_EQ(matches.size(), 1);
}

TEST_F(FacadeTest, ConnectionLostGreysEveryOpenViewInOrder) {
    FakeView toolbar(log, "toolbar"), presence(log, "presence"), conference(log, "conference"),
        recents(log, "recents"), wallboard(log, "wallboard"), composer(log, "composer"),
        settings(log, "settings"), greetings(log, "greetings");
    hub.m_toolbarView.set(&toolbar);
    hub.m_presenceView.set(&presence);
    hub.m_conferenceWindow.set(&conference);
    hub.m_recentsView.set(&recents);
    hub.m_wallboardView.set(&wallboard);
    hub.m_chatComposerWindow.set(&composer);
    hub.m_settingsWindow.set(&settings);
    hub.m_greetingsWindow.set(&greetings);
    hub.qkGrayListeners();
    EXPECT_EQ(log.calls, (QStringList{
                             "toolbar.onMissedCall",
                             "toolbar.onNewChatsChanged",
                             "presence.onConnectionLost",
                             "conference.onConnectionLost",
                             "recents.onConnectionLost",
                             "wallboard.onConnectionLost",
                             "composer.onQKGotFullContacts nil",
                             "settings.onConnectionLost",
                             "greetings.onGotGreetings nil",
                             "chats.grayChatContent",
                             "display.gdOnQKQueueStatusChanged",
                             "display.gdOnQKVoicemailsChanged",
                         }));
}

TEST_F(FacadeTest, SessionClosedClearsEveryOpenViewInOrder) {
    FakeView newContact(log, "newContact"), blf(log, "blf"), recents(log, "recents"),
        voicemails(log, "voicemails"), chatsTab(log, "chatsTab");
    hub.m_newContactWindow.set(&newContact);
    hub.m_blfView.set(&blf);
    hub.m_recentsView.set(&recents);
    hub.m_voicemailsView.set(&voicemails);
    hub.m_chatsView.set(&chatsTab);
    hub.m_bQueueMember = true;
    accounts.changed = true;
    hub.qkClearListeners();
    EXPECT_EQ(log.calls, (QStringList{
                             "newContact.closeWindow",
                             "blf.onGotBLFs nil",
                             "recents.onCallHistoryChanged nil",
                             "recents.onQueueCallHistoryChanged nil",
                             "voicemails.onQKGotFullVoicemails nil",
                             "display.gdOnQKVoicemailsChanged",
                             "chatsTab.onQKGotChats nil",
                             "chats.closeAll",
                             "fw.onSessionClosed",
                             "display.gdOnQKQueueStatusChanged",
                             "display.gdOnQKVoicemailsChanged",
                             "display.gdOnQueueMemberStatusChanged",
                         }));
    EXPECT_FALSE(hub.m_bQueueMember);
    EXPECT_EQ(hub.m_nMissedCalls, 0);
}

TEST_F(FacadeTest, QueueMemberChangeIsAnnouncedOnce) {
    hub.setIsQueueMember(true);
    hub.setIsQueueMember(true);
    hub.setIsQueueMember(false);
    EXPECT_EQ(log.count("display.gdOnQueueMemberStatusChanged"), 2);
}
