// Status and forwarding-profile requests: the fields the PBX receives, the queue shortcut and the idle
// settings.
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/FwProfile.h"

using namespace Kelvo::Notifications;

namespace {

class IdleAccounts : public FakeAccounts {
public:
    bool hasProfile = true;
    QKIdleSettings stored{true, 3, 7};
    int saves = 0;
    bool idleSettings(const QString&, QKIdleSettings& out) const override {
        if (hasProfile)
            out = stored;
        return hasProfile;
    }
    bool setIdleSettings(const QString&, const QKIdleSettings& s) override {
        stored = s;
        ++saves;
        return true;
    }
};

FwProfileDestPtr dest(std::optional<int> type, const char* number) {
    auto d = std::make_shared<FwProfileDest>();
    d->m_type = type;
    if (number)
        d->m_number = QString::fromLatin1(number);
    return d;
}

}  // namespace

class KelvoStatusTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        QKAccounts::setInstance(&idle);
    }

    IdleAccounts idle;
};

TEST_F(KelvoStatusTest, ChangeStatusFields) {
    startQuiet();
    auto profile = std::make_shared<FwProfile>();
    profile->m_id = 4;
    struct Case {
        const char* name;
        std::function<bool(QKSession&)> run;
        std::function<void(const RequestChangeStatus&)> check;
    } cases[] = {
        {"end override", [](QKSession& s) { return s.cmdSetProfileOverride(-1, 30); },
         [](const RequestChangeStatus& r) {
             EXPECT_EQ(r.overrideprofileaction(), OverrideEnd);
             EXPECT_FALSE(r.has_profileid() || r.has_overrideexpiresseconds() ||
                          r.has_overrideattacheddata() || r.has_overrideexpiresatutctime());
         }},
        {"override 3 for 90", [](QKSession& s) { return s.cmdSetProfileOverride(3, 90); },
         [](const RequestChangeStatus& r) {
             EXPECT_EQ(r.profileid(), 3);
             EXPECT_EQ(r.overrideprofileaction(), OverrideSet);
             EXPECT_EQ(r.overrideexpiresseconds(), 5400);
             EXPECT_EQ(r.overrideattacheddata(), "90");
         }},
        {"profile without message", [profile](QKSession& s) { return s.cmdSetFwProfile(profile); },
         [](const RequestChangeStatus& r) {
             EXPECT_EQ(r.profileid(), 4);
             EXPECT_TRUE(r.has_custommessage());
             EXPECT_EQ(r.custommessage(), "");
             EXPECT_FALSE(r.has_overrideprofileaction() || r.has_overrideexpiresatutctime());
         }},
        {"profile as override",
         [profile](QKSession& s) { return s.cmdSetFwProfile(profile, "back at 3", true); },
         [](const RequestChangeStatus& r) {
             EXPECT_EQ(r.custommessage(), "back at 3");
             EXPECT_EQ(r.overrideprofileaction(), OverrideSet);
             EXPECT_TRUE(r.has_overrideexpiresatutctime());
         }},
        {"queue log-in", [](QKSession& s) { return s.cmdSetQueueLoggedIn(true); },
         [](const RequestChangeStatus& r) { EXPECT_TRUE(r.has_queuestatus() && r.queuestatus()); }},
        {"do not disturb on", [](QKSession& s) { return s.cmdChangeDND(true); },
         [](const RequestChangeStatus& r) {
             EXPECT_TRUE(r.has_dnd() && r.dnd());
             EXPECT_FALSE(r.has_profileid() || r.has_queuestatus() || r.has_overrideprofileaction());
         }},
        {"do not disturb off", [](QKSession& s) { return s.cmdChangeDND(false); },
         [](const RequestChangeStatus& r) { EXPECT_TRUE(r.has_dnd() && !r.dnd()); }},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(k.run(*session));
        const GenericMessage* m = sent(103, ++n);
        ASSERT_TRUE(m && m->has_changestatus());
        k.check(m->changestatus());
    }
}

TEST_F(KelvoStatusTest, QueueStateAlreadyInForceSendsNothing) {
    QKSession idleSession(-1);
    EXPECT_TRUE(idleSession.cmdSetQueueLoggedIn(false));
    EXPECT_FALSE(idleSession.cmdSetQueueLoggedIn(true));  // refused: not logged in
    EXPECT_FALSE(idleSession.cmdChangeDND(true));
    EXPECT_TRUE(idleSession.menuQueueState(false));
    EXPECT_FALSE(idleSession.menuQueueState(true));
}

TEST_F(KelvoStatusTest, UpdateFwProfileSendsOnlyWhatTheRecordHolds) {
    startQuiet();
    auto p = std::make_shared<FwProfile>();
    p->m_id = 2;
    p->m_available = std::make_shared<FwProfileAvailable>();
    p->m_available->m_busy = std::make_shared<FwProfileAvBusy>();
    p->m_available->m_busy->m_external = dest(3, "0301");
    p->m_away = std::make_shared<FwProfileAway>();
    p->m_away->m_internal = std::make_shared<FwProfileAwaySet>();
    p->m_away->m_internal->m_destination = dest(std::nullopt, "105");
    ASSERT_TRUE(session->cmdUpdateFwProfile(p));
    const GenericMessage* m = sent(108, 1);
    ASSERT_TRUE(m);
    const auto& list = m->updatefwdprofiles().update();
    EXPECT_EQ(list.action(), Updated);
    ASSERT_EQ(list.items_size(), 1);
    const ForwardingProfile& item = list.items(0);
    EXPECT_EQ(item.action(), Updated);
    EXPECT_EQ(item.id(), 2);
    EXPECT_FALSE(item.has_name() || item.has_customname() || item.has_custommessage());
    const AvailableFPType& a = item.available();
    EXPECT_EQ(a.busyexternal().number(), "0301");
    EXPECT_EQ(a.notregisteredexternal().number(), "0301");
    EXPECT_EQ(a.busyexternal().fwdtype(), FwdNumber);
    EXPECT_FALSE(a.has_busyinternal() || a.has_notregisteredinternal() || a.has_busyallcalls() ||
                 a.has_notregisteredallcalls() || a.has_noanswertimeout() || a.has_ringmymobile());
    const AwayFPType& w = item.away();
    EXPECT_TRUE(w.has_allhoursinternal() && w.allhoursinternal());
    EXPECT_TRUE(w.internalrule().has_fwdtype());  // required: 0 for a destination without a type
    EXPECT_EQ(int(w.internalrule().fwdtype()), 0);
    EXPECT_FALSE(w.has_allhoursexternal() || w.has_externalrule());
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join("\n").toStdString();
}

TEST_F(KelvoStatusTest, IdleSettings) {
    QKSession s(-1);
    EXPECT_EQ(s.getIdleTimeout(), 0);  // no current profile yet
    MyExtensionInfo info;
    info.set_action(FullUpdate);
    info.set_id(1);
    info.set_currentprofile(1);
    s.applyMyExtensionInfo(info);
    EXPECT_EQ(s.getIdleTimeout(), 7);
    int type = 0, timeout = 0;
    EXPECT_TRUE(s.getIdleParams(&type, &timeout));
    EXPECT_EQ(type, 3);
    EXPECT_TRUE(s.idleSetTimeout(-4));
    EXPECT_EQ(s.getIdleTimeout(), 0);
    EXPECT_TRUE(s.idleSetUse(false));
    EXPECT_TRUE(s.idleSetProfile(5));
    EXPECT_EQ(idle.stored.profileType, 5);
    EXPECT_EQ(idle.saves, 3);
    idle.hasProfile = false;
    EXPECT_FALSE(s.idleSetUse(true));
    EXPECT_EQ(idle.saves, 3);
}

// The fake PBX reports each status change back on the stream, and the session takes it in.
TEST_F(KelvoStatusTest, ThePbxReportsTheChangedStatusBack) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    const QKDirectory& dir = session->directory();
    ASSERT_TRUE(pump([&] { return dir.gotCurrentProfile && session->refCount() == 1; }));
    struct Case {
        const char* what;
        std::function<bool(QKSession&)> run;
        std::function<bool()> landed;
    } const cases[] = {
        {"queue log-in", [](QKSession& s) { return s.cmdSetQueueLoggedIn(true); },
         [&] { return session->queueLoggedIn(); }},
        {"override 3 for 30 minutes", [](QKSession& s) { return s.cmdSetProfileOverride(3, 30); },
         [&] {
             return dir.overrideActive && dir.overrideProfileId == 3 && dir.overrideMinutes == 30 &&
                    dir.overrideExpiry > QDateTime::currentDateTimeUtc().addSecs(29 * 60);
         }},
        {"override ended", [](QKSession& s) { return s.cmdSetProfileOverride(-1, 0); },
         [&] { return !dir.overrideActive; }},
        {"queue log-out", [](QKSession& s) { return s.cmdSetQueueLoggedIn(false); },
         [&] { return !session->queueLoggedIn(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.run(*session));
        EXPECT_TRUE(pump([&] { return c.landed() && session->refCount() == 1; }));
    }
    auto profile = std::make_shared<FwProfile>();
    profile->m_id = 2;
    ASSERT_TRUE(session->cmdSetFwProfile(profile));
    ASSERT_TRUE(pump([&] { return pbx.state().user("101")->currentProfile == 2; }));
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}
