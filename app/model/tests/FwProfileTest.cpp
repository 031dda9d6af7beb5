// Forwarding profiles and the profile manager's state changes.
#include "app/model/FwProfileManager.h"
#include "app/model/PresenceItem.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

namespace {

FwProfilePtr profile(int id, const char* key, const char* message = nullptr) {
    auto p = std::make_shared<FwProfile>();
    p->m_id = id;
    p->m_strKey2 = S(key);
    p->m_strName = S(key);
    p->m_strMessage = S(message);
    return p;
}

std::vector<FwProfilePtr> fiveProfiles() {
    return {profile(1, "Available"), profile(2, "Away"), profile(3, "Out of office"), profile(4, "Custom 1"),
            profile(5, "Custom 2")};
}

class FwProfileTest : public ::testing::Test {
protected:
    FakeModelServices svc;
    FwProfileManager mgr;
};

TEST_F(FwProfileTest, ForwardToTags) {
    svc.myExt = S("100");
    svc.myMobile = S("0170");
    svc.sysExtensions = {S("800"), S("100")};
    struct Case {
        const char* number;
        std::optional<int> type;
        bool doNotForward;
        int tag;
    } const cases[] = {
        {"100", 1, false, 2},  // own voicemail even though a system extension has the number
        {"800", 1, false, 6}, {"101", 1, false, 3},  {"800", 2, false, 6},
        {"101", 2, false, 3}, {"0170", 3, false, 4}, {"0171", 5, false, 5},
        {"x", 9, false, -1},  {"x", {}, false, 7},   {"x", 3, true, 1},
    };
    for (const Case& k : cases) {
        auto d = FwProfileDest::create();
        EXPECT_EQ(d->m_number, S("100"));  // a new destination starts at the own extension
        d->m_number = S(k.number);
        d->m_type = k.type;
        d->m_bDoNotForward = k.doNotForward;
        FwProfile p;
        p.setFwBuffers2(d.get());
        EXPECT_EQ(d->m_tag, k.tag) << k.number;
    }
    svc.session = false;
    auto none = FwProfileDest::create();
    EXPECT_TRUE(none->m_number.isNull());
    FwProfile p;
    p.setFwBuffers2(none.get());
    EXPECT_EQ(none->m_tag, -1);
}

TEST_F(FwProfileTest, BuffersCoverOnlyAvailableRulesWhenBothPresent) {
    FwProfile p;
    p.m_available = std::make_shared<FwProfileAvailable>();
    p.m_available->m_noAnswer = std::make_shared<FwProfileAvNoAnswer>();
    p.m_available->m_noAnswer->m_internal = FwProfileDest::create();
    p.m_away = std::make_shared<FwProfileAway>();
    p.m_away->m_internal = std::make_shared<FwProfileAwaySet>();
    p.m_away->m_internal->m_destination = FwProfileDest::create();
    p.setFwBuffers();
    EXPECT_EQ(p.m_available->m_noAnswer->m_internal->m_tag, 7);
    EXPECT_EQ(p.m_away->m_internal->m_destination->m_tag, -1);
}

TEST_F(FwProfileTest, Names) {
    auto c1 = profile(4, "Custom 1");
    EXPECT_EQ(c1->getName(), S("Custom 1"));  // the PBX name, untranslated
    c1->m_strAltName = S("Lunch");
    EXPECT_EQ(c1->getName(), S("Lunch"));
    EXPECT_EQ(profile(3, "Out of office")->getName(), S("T(.pre.dnd)"));
    EXPECT_EQ(profile(1, "Available", "")->getDisplayName(), S("T(.pfws.available)"));
    EXPECT_EQ(profile(1, "Available", "hi")->getDisplayName(), S("hi"));
}

TEST_F(FwProfileTest, FullListThenIdReportsSelectCurrent) {
    mgr.onQKGotProfileId(2, false);  // no list yet: nothing to select, no view told
    EXPECT_FALSE(mgr.m_currentProfile);
    svc.calls.clear();
    mgr.onQKGotProfileList(fiveProfiles(), true);
    EXPECT_TRUE(mgr.m_bGotList);
    EXPECT_FALSE(mgr.m_currentProfile);  // a full list does not consult the recorded id
    EXPECT_EQ(svc.calls, QStringList{S("fwWindow:reload")});
    mgr.onQKGotProfileId(2, false);
    ASSERT_TRUE(mgr.m_currentProfile);
    EXPECT_EQ(mgr.m_currentProfile->m_id, 2);
    EXPECT_EQ(svc.calls.mid(1), (QStringList{S("fwWindow:profile:2"), S("display:profile:2")}));

    svc.calls.clear();
    mgr.onQKGotProfileId(42, false);  // unknown id: no current profile, no view told
    EXPECT_FALSE(mgr.m_currentProfile);
    EXPECT_TRUE(svc.calls.isEmpty());

    // With the override flag set, a plain report changes the id but not the profile in force.
    mgr.onQKGotProfileId(3, true);
    svc.overrideOn = true;
    mgr.onQKGotProfileId(3, true);
    mgr.onQKGotProfileId(1, false);
    EXPECT_EQ(mgr.m_curProfileId, 1);
    EXPECT_EQ(mgr.m_currentProfile->m_id, 3);
    svc.overrideOn = false;
    svc.calls.clear();
    mgr.onQKCurrentProfileOverrideChanged();
    EXPECT_EQ(svc.calls.first(), S("fwWindow:override"));
    EXPECT_EQ(mgr.m_curOverrideProfileId, -1);
    EXPECT_EQ(mgr.m_currentProfile->m_id, 1);
}

TEST_F(FwProfileTest, UpdateMergesOnlyPresentFields) {
    auto list = fiveProfiles();
    auto dest = FwProfileDest::create();
    list[0]->m_strMessage = S("at desk");
    list[0]->m_available = std::make_shared<FwProfileAvailable>();
    list[0]->m_available->m_noAnswer = std::make_shared<FwProfileAvNoAnswer>();
    list[0]->m_available->m_noAnswer->m_timeout = 20;
    list[0]->m_available->m_noAnswer->m_internal = dest;
    mgr.onQKGotProfileList(list, true);
    mgr.onQKGotProfileId(1, false);

    auto upd = profile(1, nullptr);
    upd->m_strName = QString();
    upd->m_available = std::make_shared<FwProfileAvailable>();
    upd->m_available->m_noAnswer = std::make_shared<FwProfileAvNoAnswer>();
    upd->m_available->m_noAnswer->m_timeout = 30;
    auto other = profile(77, "Away");  // an id the list does not hold is ignored
    svc.calls.clear();
    mgr.onQKGotProfileList({upd, other}, false);
    const auto& g = mgr.getFwProfileById(1);
    EXPECT_EQ(g->m_available->m_noAnswer->m_timeout, std::optional<int32_t>(30));
    EXPECT_EQ(g->m_available->m_noAnswer->m_internal, dest);  // kept
    EXPECT_EQ(g->m_strMessage, S("at desk"));                 // an update without a message keeps it
    EXPECT_EQ(g->m_strKey2, S("Available"));
    EXPECT_EQ(mgr.m_profiles.size(), 5u);
    EXPECT_TRUE(svc.calls.contains(S("fwWindow:profile:1")));
    EXPECT_TRUE(svc.calls.contains(S("display:profile:1")));

    svc.calls.clear();
    auto msg = profile(2, nullptr, "gone");
    mgr.onQKGotProfileList({msg}, false);  // not the current one: only the custom-params messages
    EXPECT_EQ(mgr.getFwProfileById(2)->m_strMessage, S("gone"));
    EXPECT_EQ(svc.calls, (QStringList{S("fwWindow:reload"), S("display:custom:1")}));
}

TEST_F(FwProfileTest, CustomNamesAndChatPermissions) {
    mgr.onQKGotProfileList(fiveProfiles(), true);
    mgr.onQKGotCustomParams(QByteArray("Lunch"), QByteArray());
    EXPECT_EQ(mgr.getFwProfileByType(4)->m_strAltName, S("Lunch"));
    EXPECT_TRUE(mgr.getFwProfileByType(5)->m_strAltName.isNull());
    EXPECT_FALSE(mgr.getFwProfileByType(6));
    struct Case {
        int id;
        bool window, sound;
    } const cases[] = {
        {1, true, true}, {2, true, true}, {3, false, false}, {4, true, true}, {5, false, false}};
    for (const Case& k : cases) {
        mgr.onQKGotProfileId(k.id, false);
        EXPECT_EQ(mgr.canShowIncomingChatWindow(), k.window) << k.id;
        EXPECT_EQ(mgr.canPlayChatSound(), k.sound) << k.id;
    }
}

TEST_F(FwProfileTest, IdleSwitching) {
    mgr.onQKGotProfileList(fiveProfiles(), true);
    mgr.onEnterIdle();  // no current profile
    EXPECT_FALSE(mgr.m_bIsInIdle);
    mgr.onQKGotProfileId(3, false);
    mgr.onEnterIdle();  // "Out of office": nothing
    EXPECT_FALSE(mgr.m_bIsInIdle);
    mgr.onQKGotProfileId(1, false);
    svc.calls.clear();
    svc.idleType = 2;
    mgr.onEnterIdle();
    EXPECT_TRUE(mgr.m_bIsInIdle);
    EXPECT_EQ(svc.calls, QStringList{S("select:2")});
    mgr.onQKGotProfileId(2, false);
    mgr.onExitIdle();
    EXPECT_TRUE(svc.calls.contains(S("select:1")));

    // The user switched from the idle profile to another meanwhile: idle ends, the status stays.
    mgr.onQKGotProfileId(1, false);
    mgr.onEnterIdle();
    mgr.onQKGotProfileId(3, false);
    svc.calls.clear();
    mgr.onExitIdle();
    EXPECT_FALSE(mgr.m_bIsInIdle);
    EXPECT_TRUE(svc.calls.isEmpty());

    mgr.onSessionClosed();
    EXPECT_TRUE(mgr.m_profiles.empty());
    EXPECT_FALSE(mgr.m_currentProfile);
    EXPECT_EQ(mgr.m_curProfileId, -1);
    EXPECT_TRUE(mgr.m_bGotList);
}

TEST_F(FwProfileTest, StatusImages) {
    svc.state = 1;
    EXPECT_EQ(mgr.getFwCurrentProfileImage().role, ModelImage::StatusAway);  // logging in
    svc.session = false;
    EXPECT_EQ(mgr.getFwCurrentProfileImage().role, ModelImage::StatusOffline);
    svc.session = true;
    svc.state = 4;
    EXPECT_EQ(mgr.getFwCurrentProfileImage().role, ModelImage::StatusAvailable);  // no current profile
    svc.waking = true;
    EXPECT_EQ(mgr.getFwCurrentProfileImage().role, ModelImage::StatusOffline);

    PresenceItem it;
    EXPECT_EQ(FwProfileManager::getFwProfileImageForPresence(&it, false).role, ModelImage::StatusOffline);
    it.bRegistered = true;
    it.bDND = true;
    it.currentProfileInternalName = S("Custom 2");
    EXPECT_EQ(FwProfileManager::getFwProfileImageForPresence(&it, true).role, ModelImage::PuppetDnd);
    it.bDND = false;
    EXPECT_EQ(FwProfileManager::getFwProfileImageForPresence(&it, false).name, S("Custom224x24@2x"));
    it.currentProfileInternalName = S("Other");
    EXPECT_EQ(FwProfileManager::getFwProfileImageForPresence(&it, false).role, ModelImage::StatusOffline);
}

}  // namespace
