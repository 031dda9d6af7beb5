// The own-extension record, the forwarding-profile list and the system parameters into the session and the
// profile manager.
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/FwProfileManager.h"

using namespace Kelvo::Notifications;

namespace {

// A hub with a real FwProfileManager, so the tests can look at the profiles the session stores
// there. The other overrides keep what the session reports, as counters or as lists of the values
// passed.
class ProfilesHub : public FakeHub {
public:
    FwProfileManager manager;
    int queueChanges = 0;
    std::vector<int> missed;
    int linksChanged = 0;
    FwProfileManager* fwProfileManager() override { return &manager; }
    void onQueueLoggedInChanged() override { ++queueChanges; }
    void onSIPMissedCall(int count) override { missed.push_back(count); }
    void extensionInfoChanged() override { ++linksChanged; }
    QStringList blfs;
    void onGotBLFs(const QString& text) override { blfs << text; }
};

// Counts the notifications about changed chat rights, to tell a real change from a repeated value.
class ChatRights : public RecordingHandlers {
public:
    int changes = 0;
    void onChatRightsChanged(QKSession&) override { ++changes; }
};

// Builds a list whose items get the ids 1, 2, 3 and so on in the order of the keys. Each item is
// marked FullUpdate; the action argument applies to the list as a whole.
ForwardingProfiles profileList(std::initializer_list<const char*> keys, int action = FullUpdate) {
    ForwardingProfiles list;
    list.set_action(ActionType(action));
    int id = 1;
    for (const char* key : keys) {
        auto* p = list.add_items();
        p->set_action(FullUpdate);
        p->set_id(id++);
        p->set_name(key);
    }
    return list;
}

std::vector<QString> keysOf(const FwProfileManager& m) {
    std::vector<QString> out;
    for (const auto& p : m.m_profiles) {
        // An empty slot is shown as text, so a hole in the list appears in the failed comparison
        // instead of crashing the test.
        out.push_back(p ? p->m_strKey2 : QStringLiteral("<null>"));
    }
    return out;
}

}  // namespace

class KelvoProfilesTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        // The session's reports have to reach ph and its manager, so ph takes the hub's place
        // before the session is created.
        QKHub::setInstance(&ph);
        own = std::make_unique<QKSession>(-1);
        own->setHandlers(&chat);
    }
    void TearDown() override {
        own.reset();
        KelvoTest::TearDown();
    }
    ProfilesHub ph;
    ChatRights chat;
    std::unique_ptr<QKSession> own;
};

TEST_F(KelvoProfilesTest, FirstRecordFromThePbxSetsListAndCurrentProfile) {
    // The user's data is put into the fake PBX before the session starts, so that the first record
    // already carries the mobile number.
    pbx.state().users[QStringLiteral("101")].mobile = QStringLiteral("0170101");
    QKHub::setInstance(&ph);
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(pump([&] { return ph.manager.m_currentProfile != nullptr; }));
    EXPECT_EQ(ph.manager.m_profiles.size(), 5u);
    EXPECT_EQ(ph.manager.m_currentProfile->m_strKey2, "Available");
    EXPECT_TRUE(session->gotCurrentProfile());
    EXPECT_EQ(session->mobile(), "0170101");
    EXPECT_EQ(session->fullName(), "Anna Berg");
    EXPECT_EQ(ph.queueChanges, 1);
    // The missed calls are reported even when there are none: one call with the count 0.
    EXPECT_EQ(ph.missed, std::vector<int>{0});
    // The system parameters answer of the follow-up requests.
    ASSERT_TRUE(pump([&] { return session->vmailDialCode() == "*9"; }));
    EXPECT_EQ(session->intercomDialCode(), "*8");
    EXPECT_EQ(ph.manager.m_custom1name, "Custom 1");
}

TEST_F(KelvoProfilesTest, ProfileOrder) {
    // The first list holds the five standard keys once each and is put into the fixed order. A
    // repeated key, an unknown key such as "Lunch" or a sixth item leaves the list as received.
    // The same manager serves all the cases, so each full list must also replace the one before
    // it.
    struct Case {
        std::initializer_list<const char*> keys;
        std::vector<QString> want;
    } cases[] = {
        {{"Custom 2", "Away", "Available", "Custom 1", "Out of office"},
         {"Available", "Away", "Out of office", "Custom 1", "Custom 2"}},
        // A key twice: the received order, no hole.
        {{"Away", "Away", "Available", "Custom 1", "Out of office"},
         {"Away", "Away", "Available", "Custom 1", "Out of office"}},
        {{"Away", "Lunch", "Available", "Custom 1", "Out of office"},
         {"Away", "Lunch", "Available", "Custom 1", "Out of office"}},
        {{"Away", "Available", "Custom 1", "Out of office", "Custom 2", "Sixth"},
         {"Away", "Available", "Custom 1", "Out of office", "Custom 2", "Sixth"}},
    };
    for (const Case& k : cases) {
        own->onGotProfileList(profileList(k.keys), int(k.keys.size()));
        EXPECT_EQ(keysOf(ph.manager), k.want);
    }
}

TEST_F(KelvoProfilesTest, ProfileItemsBuildRules) {
    ForwardingProfiles list = profileList({"Available", "Away"});
    list.set_action(Updated);
    // Only the external half of the busy rule is sent. The internal half and the whole no-answer
    // rule must stay null instead of being filled with defaults.
    auto* av = list.mutable_items(0)->mutable_available();
    av->mutable_busyexternal()->set_fwdtype(FwdNumber);
    av->mutable_busyexternal()->set_number("0301");
    // A third item that carries office hours. The list has three items, but two profiles must come
    // out of it.
    auto* hours = list.add_items();
    hours->set_action(FullUpdate);
    hours->set_id(9);
    hours->set_name("Office");
    hours->mutable_defaulthours();
    auto* away = list.mutable_items(1)->mutable_away();
    away->set_allhoursinternal(true);
    // The two away rules cover opposite cases. The empty internal rule ends up without a
    // destination and with m_bSendToVMOO set to false; the external rule, which has a type, gets a
    // destination and leaves m_bSendToVMOO without a value.
    away->mutable_internalrule();  // neither type nor number
    away->mutable_externalrule()->set_fwdtype(FwdVoiceMail);

    std::vector<FwProfilePtr> got;
    ph.manager.m_profiles = {};
    own->onGotProfileList(list, list.items_size());
    // An update merges into the manager's list; build a full one to look at the records.
    list.set_action(FullUpdate);
    own->onGotProfileList(list, list.items_size());
    got = ph.manager.m_profiles;
    ASSERT_EQ(got.size(), 2u);  // the office-hours item is not a profile
    const auto& busy = got[0]->m_available->m_busy;
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->m_internal);
    ASSERT_TRUE(busy->m_external);
    EXPECT_EQ(busy->m_external->m_type, int(FwdNumber));
    EXPECT_EQ(busy->m_external->m_number, "0301");
    EXPECT_FALSE(got[0]->m_available->m_noAnswer);
    const auto& set = got[1]->m_away;
    ASSERT_TRUE(set && set->m_internal && set->m_external);
    EXPECT_EQ(set->m_internal->m_bSendToVMOO, false);
    EXPECT_FALSE(set->m_internal->m_destination);
    ASSERT_TRUE(set->m_external->m_destination);
    EXPECT_FALSE(set->m_external->m_bSendToVMOO.has_value());

    // Without an action the list is dropped.
    ForwardingProfiles none = profileList({"Available"});
    // The two profiles stored before must remain: a list without an action neither replaces them
    // nor adds to them.
    none.clear_action();
    own->onGotProfileList(none, 1);
    EXPECT_EQ(ph.manager.m_profiles.size(), 2u);
}

TEST_F(KelvoProfilesTest, OverrideFields) {
    MyExtensionInfo info;
    info.set_action(Updated);
    info.set_id(1);
    // A status text alone does not start an override: the flag is not sent, so the session stays
    // inactive with 0 minutes.
    info.set_overridecurrentstatus("lunch");
    own->applyMyExtensionInfo(info);
    EXPECT_EQ(own->overrideMinutes(), 0);
    EXPECT_FALSE(own->overrideActive());

    // The minutes are the leading number of the attached text, so "90 min" gives 90. Text without
    // a number and empty text give 0, which also shows that the 90 of the case before is not kept.
    struct Case {
        const char* attached;
        int minutes;
    } cases[] = {{"45", 45}, {"90 min", 90}, {"x", 0}, {"", 0}};
    for (const Case& k : cases) {
        // Clears the record so that each case sends exactly the fields set below; the session
        // itself keeps its state from case to case.
        info.Clear();
        info.set_action(Updated);
        info.set_id(1);
        info.set_hascurrentprofileoverride(true);
        info.set_currentprofileoverride(3);
        info.set_overrideattacheddata(k.attached);
        own->applyMyExtensionInfo(info);
        EXPECT_EQ(own->overrideMinutes(), k.minutes) << k.attached;
    }
    // The last case left 0 minutes, yet the override counts as active: that depends on the flag,
    // not on the duration.
    EXPECT_TRUE(own->overrideActive());
    EXPECT_EQ(own->overrideProfileId(), 3);
}

// The cases build on one another in the same session. First and last name are taken as a pair:
// "Bea" sent alone also drops the earlier "Berg". When neither is sent the name stays "Bea", and
// an empty first name gives "Cole" without a leading space.
TEST_F(KelvoProfilesTest, NamesAndLinks) {
    struct Case {
        const char* first;  // nullptr: not sent
        const char* last;
        QString name;
    } cases[] = {{"Anna", "Berg", "Anna Berg"},
                 {"Bea", nullptr, "Bea"},
                 {nullptr, nullptr, "Bea"},
                 {"", "Cole", "Cole"}};
    for (const Case& k : cases) {
        MyExtensionInfo info;
        info.set_action(Updated);
        info.set_id(1);
        if (k.first)
            info.set_firstname(k.first);
        if (k.last)
            info.set_lastname(k.last);
        own->applyMyExtensionInfo(info);
        EXPECT_EQ(own->fullName(), k.name);
    }
    MyExtensionInfo link;
    link.set_action(Updated);
    link.set_id(1);
    link.set_quickmeetinglink("https://m/1");
    own->applyMyExtensionInfo(link);
    // The same link a second time is no change, so the hub is told once.
    own->applyMyExtensionInfo(link);
    EXPECT_EQ(ph.linksChanged, 1);
    EXPECT_EQ(own->quickMeetingLink(), "https://m/1");
}

TEST_F(KelvoProfilesTest, SystemParameters) {
    ResponseSystemParameters p;
    p.set_vmaildialcode("*7");
    p.set_custom1name("Lunch");
    own->onGotSystemParams(p);
    EXPECT_EQ(own->vmailDialCode(), "*7");
    // The answer says nothing about chat. That leaves chat allowed and raises no notification.
    EXPECT_TRUE(own->chatAllowed());
    EXPECT_EQ(chat.changes, 0);
    EXPECT_EQ(ph.manager.m_custom1name, "Lunch");

    ResponseSystemParameters off;
    off.set_chatisenabled(false);
    own->onGotSystemParams(off);
    EXPECT_FALSE(own->chatAllowed());
    EXPECT_EQ(chat.changes, 1);
    // The second answer carries no dial code, so the one from the first answer stays.
    EXPECT_EQ(own->vmailDialCode(), "*7");
    EXPECT_EQ(ph.manager.m_custom1name, "Lunch");  // an empty name keeps the previous one
    // Chat is already off, so the same answer again must not notify a second time.
    own->onGotSystemParams(off);
    EXPECT_EQ(chat.changes, 1);
}

TEST_F(KelvoProfilesTest, BusyLampTextReachesAnOpenPanelLater) {
    // Makes own the hub's current session for this test; the last line takes it back before
    // TearDown destroys the session.
    ph.current = own.get();
    MyExtensionInfo info;
    info.set_action(Updated);
    info.set_id(1);
    info.set_sharedblfs("201,202");

    own->applyMyExtensionInfo(info);  // no panel open: dropped
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(ph.blfs.isEmpty());

    ph.open.insert(QKView::BusyLampPanel);
    own->applyMyExtensionInfo(info);
    loop.advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(ph.blfs.isEmpty());
    // Nothing has arrived after 50 ms and the text is there after 110 ms, so the delay lies
    // between the two. The test moves the loop's clock itself and does not really wait.
    loop.advance(std::chrono::milliseconds(60));
    EXPECT_EQ(ph.blfs, QStringList{QStringLiteral("201,202")});

    // The panel closes within the delay: nothing arrives.
    own->applyMyExtensionInfo(info);
    // The panel was open when the record came in and is closed when the delay ends. The text is
    // dropped, so the panel's state counts at delivery too.
    ph.open.clear();
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(ph.blfs.size(), 1);
    ph.current = nullptr;
}
