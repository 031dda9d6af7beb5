// The tabs on a real API session against the fake PBX: what the PBX lists reaches the rows, and the tabs'
// requests reach the PBX.
#include "app/core/PhoneEngine.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/BridgesMap.h"
#include "app/tabs/QKTabSession.h"
#include "app/tabs/StartupContactsView.h"
#include "app/tabs/StartupPresenceView.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/StartupRecordingsView.h"
#include "app/tabs/StartupScheduledConferencesView.h"
#include "app/tabs/StartupVoicemailsView.h"
#include "app/tabs/TabFeeds.h"
#include "app/tabs/tests/TabFakes.h"
#include "testing/TestTiming.h"

#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

// Hands the voicemail box of own-extension records to the session, as the application's handler does.
class VoicemailHandlers : public RecordingHandlers {
public:
    void onPushed(QKSession& s, const Kelvo::Notifications::GenericMessage& msg, bool first) override {
        RecordingHandlers::onPushed(s, msg, first);
        if (msg.has_myinfo() && msg.myinfo().has_voicemailbox())
            s.onGotVoicemails(msg.myinfo().voicemailbox(), msg.myinfo().voicemailbox().action());
    }
};

class TabsOnPbx : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        qputenv("QORPHONE_DATA_DIR", dataDir.path().toUtf8());
        ModelServices::setInstance(&services);
        deps.session = &tabSession;
        deps.hub = &tabHub;
        deps.player = &player;
        deps.alertSink = [this](const TabAlert& a) { alerts.push_back(a); };
        pbx.state().recordings = {"rec_201-1005_20170412093045(1).wav", "rec_101-300_20180101101010(1).wav"};
        pbx.state().voicemails = {{7, "vm7.wav", "102", 4000, true, {}}, {8, "vm8.wav", "103", 0, false, {}}};
        pbx.state().files[{0, "vm7.wav"}] = "RIFF-seven";
        startSession();
        session->setHandlers(&vmHandlers);
        hub.current = session;
        ASSERT_TRUE(loggedInAndStarted());
        ASSERT_TRUE(pump([&] { return session->refCount() == 1; }));
    }
    void TearDown() override {
        qp::test::pollUntil(
            [&] {
                loop.advance(std::chrono::milliseconds(10));
                return kelvo::historyWorker().waitForDone(10);
            },
            qp::test::kStepBound, std::chrono::milliseconds(0));
        QKViewSlots::instance() = QKViewSlots();
        KelvoTest::TearDown();
        ModelServices::setInstance(nullptr);
        qunsetenv("QORPHONE_DATA_DIR");
    }

    QTemporaryDir dataDir;
    VoicemailHandlers vmHandlers;
    FakeTabModelServices services;
    QKTabSession tabSession;
    FakeTabHub tabHub;
    FakePlayer player;
    TabDeps deps;
    std::vector<TabAlert> alerts;
};

TEST_F(TabsOnPbx, RecordingsAreListedPlayedAndDeleted) {
    StartupRecordingsView tab(deps);
    tab.configure();
    tab.onWindowWillFirstShow();
    ASSERT_TRUE(pump([&] { return tab.tableGetNumberOfRows() == 2 && session->refCount() == 1; }));
    // Newest first; the user 101 called 300.
    EXPECT_EQ(tab.recordingAt(0)->m_number, "300");
    EXPECT_FALSE(tab.recordingAt(0)->m_bFrom);
    EXPECT_EQ(tab.recordingAt(1)->m_number, "201");

    pbx.state().files[{1, tab.recordingAt(0)->m_filename}] = "RIFF-rec";
    tab.m_list->selectRow(0);
    const int id = tab.recordingAt(0)->m_playerid;
    ASSERT_TRUE(tab.doPlay());
    ASSERT_TRUE(pump([&] { return player.current == id; }));
    QFile saved(player.path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "RIFF-rec");

    // A listing the session sends meanwhile makes new rows: pick the recording again by name.
    ASSERT_TRUE(pump([&] { return session->refCount() == 1; }));
    for (int r = 0; r < tab.tableGetNumberOfRows(); ++r)
        if (tab.recordingAt(r)->m_number == "300")
            tab.m_list->selectRow(r);
    ASSERT_TRUE(tab.doDelete());
    ASSERT_EQ(alerts.size(), 1u);
    tab.alertDidEnd(alerts[0], 1000);
    ASSERT_TRUE(pump([&] { return pbx.countOf(129) == 1 && tab.tableGetNumberOfRows() == 1; }));
    EXPECT_EQ(tab.recordingAt(0)->m_number, "201");
    tab.onWindowWillClose();
}

TEST_F(TabsOnPbx, VoicemailsComeFromTheSessionsMirror) {
    StartupVoicemailsView tab(deps);
    tab.configure();
    tab.onWindowWillFirstShow();
    const int expected = int(pbx.state().voicemails.size());
    ASSERT_GT(expected, 0);
    ASSERT_TRUE(pump([&] { return tab.tableGetNumberOfRows() == expected; }));
    // The new voicemail (the newer one by id here) plays after its download and is marked heard.
    int row = tab.voicemailAt(0)->m_recid == 7 ? 0 : 1;
    tab.m_list->selectRow(row);
    ASSERT_TRUE(tab.doPlay());
    ASSERT_TRUE(pump([&] { return player.state == 2; }));
    EXPECT_EQ(player.current, tab.voicemailAt(row)->m_playerid);
    ASSERT_TRUE(pump([&] { return pbx.countOf(114) == 1; }));
    tab.onWindowWillClose();
}

TEST_F(TabsOnPbx, RecentsShowTheHistoryInChunks) {
    // 450 parties: the session hands them over in chunks of 20, 180, 200 and 50.
    fakepbx::CommandFault history;
    history.editAnswer = [](Kelvo::Notifications::GenericMessage& a) {
        a.Clear();
        a.set_messageid(204);
        auto* h = a.mutable_callhistory();
        int id = 0;
        for (int r = 0; r < 150; ++r) {
            auto* rec = h->add_records();
            rec->set_dnowner("101");
            rec->set_id(r);
            for (int p = 0; p < 3; ++p) {
                auto* party = rec->mutable_connections()->add_parties();
                party->set_id(id++);
                party->set_partydn(QString::number(200 + p).toStdString());
                auto* t = party->mutable_starttime();
                t->set_year(2026);
                t->set_month(12);
                t->set_day(14);
                t->set_hour(10);
                t->set_minute(r % 60);
                t->set_second(p);
            }
        }
    };
    hub.open.insert(QKView::RecentsTab);
    StartupRecentsView tab(deps);
    tab.configure();
    tab.onWindowWillFirstShow();
    // Let the login's own history requests be answered first.
    ASSERT_TRUE(pump([&] {
        return pbx.countOf(106) >= 2 && log.filter("GetCallHistory got").size() == pbx.countOf(106) &&
               session->refCount() == 1;
    }));
    qp::test::pollUntil(
        [&] {
            loop.advance(std::chrono::milliseconds(10));
            return kelvo::historyWorker().waitForDone(10);
        },
        qp::test::kStepBound, std::chrono::milliseconds(0));
    // The session may still send a request of its own after the login; a newer request makes the older
    // answer stale, so ask again until the answered request is the newest.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        pbx.setCommandFault(106, history);
        tab.doRefresh(false);
        shown = pump([&] { return !tab.engine().chunkInProgress() && tab.tableGetNumberOfRows() == 450; });
    }
    ASSERT_TRUE(shown) << tab.tableGetNumberOfRows() << " rows";
    EXPECT_FALSE(tab.engine().connectionLost());
    for (int r = 1; r < tab.tableGetNumberOfRows(); ++r)
        ASSERT_GE(tab.recordAt(r - 1)->m_datecompare, tab.recordAt(r)->m_datecompare);
    tab.onWindowWillClose();
}

}  // namespace

namespace {

// The program's routing: the session's view events and the contacts store's list go to the tabs in the hub's
// slots (TabFeeds), as the application's hub and model services send them.
class FeedingHub : public FakeHub {
public:
    void notifyView(QKViewEvent event, QKSession& s) override {
        FakeHub::notifyView(event, s);
        // As the program does: the account's switchboard entries follow the map first.
        if (event == QKViewEvent::Bridges)
            s.bridgesMap().updateSwitchboardBridges();
        tabs::viewEvent(event, &s);
    }
};

class FeedingServices : public FakeTabModelServices {
public:
    SwitchboardLists* lists = nullptr;
    SwitchboardLists* switchboardLists() override { return lists; }
    void contactsTabGotFullContacts(const std::vector<ContactPtr>& contacts) override {
        tabs::gotFullContacts(contacts);
    }
};

TEST_F(TabsOnPbx, TheOpenTabsGetWhatTheSessionTellsThem) {
    PhoneEngine engine;  // the tabs' slots
    FeedingHub feeding;
    feeding.current = session;
    QKHub::setInstance(&feeding);
    FeedingServices feedingServices;
    feedingServices.lists = &tabHub.sw;
    ModelServices::setInstance(&feedingServices);
    const auto restore = qScopeGuard([this] {
        QKHub::setInstance(&hub);
        ModelServices::setInstance(&services);
    });

    // Contacts: the store's list arrives when the tab asks, and again when the phonebook changes.
    StartupContactsView contacts(deps);
    contacts.configure();
    contacts.onWindowWillFirstShow();
    ASSERT_TRUE(pump([&] { return contacts.tableGetNumberOfRows() > 0; }));
    EXPECT_FALSE(contacts.isConnectionLost());

    // Presence: the bridges map, with the fake PBX's group and its two extensions.
    StartupPresenceView presence(deps);
    presence.configure();
    presence.onWindowWillFirstShow();
    ASSERT_TRUE(pump([&] { return presence.tableGetNumberOfRows() == 3; }))
        << presence.tableGetNumberOfRows();
    QStringList names;
    for (int r = 0; r < presence.tableGetNumberOfRows(); ++r)
        names << presence.cellAt(r).name;
    EXPECT_EQ(names.size(), 3);
    EXPECT_TRUE(names.filter("101").size() == 1 && names.filter("102").size() == 1)
        << names.join(",").toStdString();

    // The tabs that act on a change: conferences refill, recents look unnamed numbers up again, the
    // voicemail player is made anew for the new speaker.
    FakeTabSession fakeSession;
    TabDeps fakeDeps = deps;
    fakeDeps.session = &fakeSession;
    StartupScheduledConferencesView conferences(fakeDeps);
    conferences.configure();
    conferences.onWindowWillFirstShow();
    fakeSession.calls.clear();
    session->getContacts2(true);  // ContactsChanged
    feeding.notifyView(QKViewEvent::ConferencesChanged, *session);
    EXPECT_TRUE(fakeSession.calls.contains("refillScheduledConferences"))
        << fakeSession.calls.join(",").toStdString();

    StartupRecentsView recents(fakeDeps);
    fakeSession.cookieSink = [&recents](int32_t c) { recents.assignMTCookie(c); };
    recents.configure();
    recents.onWindowWillFirstShow();
    auto unnamed = std::make_shared<CallHistoryItem>();
    unnamed->m_idqk = 1;
    unnamed->m_type = 2;
    unnamed->m_number = "5550100";
    auto chunk = std::make_shared<UICallHistoryChunk>();
    chunk->m_mtCookie = recents.engine().getMTCookie();
    chunk->m_bLast = true;
    chunk->m_records = {unnamed};
    recents.onCallHistoryChanged(chunk);
    fakeSession.directory["5550100"] = makeContact(-2, "Nora", "Ng");
    session->getContacts2(true);
    ASSERT_TRUE(pump([&] { return !unnamed->m_name.isEmpty(); }));
    EXPECT_TRUE(unnamed->m_name.contains("Nora"));

    // The container reaches the recents tab's missed-event choice through its tab interface.
    auto* startupTab = dynamic_cast<IStartupTab*>(static_cast<StartupView*>(&recents));
    ASSERT_NE(startupTab, nullptr);
    startupTab->setMissedEvent(1);
    EXPECT_EQ(recents.engine().filter(), 2);

    StartupVoicemailsView voicemails(fakeDeps);
    voicemails.configure();
    voicemails.onWindowWillFirstShow();
    voicemails.onQKGotVoicemails(sampleVoicemails());
    voicemails.m_list->selectRow(0);
    ASSERT_TRUE(voicemails.doPlay());
    voicemails.onQKGotVoicemailFile({"/tmp/vm.wav", voicemails.voicemailAt(0)->m_playerid});
    ASSERT_EQ(player.state, 2);
    tabs::audioDeviceChanged();
    EXPECT_EQ(player.calls.filter("create(").size(), 2) << player.calls.join(",").toStdString();
    EXPECT_EQ(player.state, 2);

    for (StartupView* tab :
         std::initializer_list<StartupView*>{&contacts, &presence, &conferences, &recents, &voicemails})
        tab->onWindowWillClose();
    EXPECT_EQ(engine.m_contactsView.object(), nullptr);
    EXPECT_EQ(engine.m_presenceView.object(), nullptr);
}

}  // namespace
