// Presence items: status texts, override suffix, merge, cells and the pick-up menu.
#include "app/model/ContactPhonebookItem.h"
#include "app/model/NSBridge.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

namespace {

class PresenceTest : public ::testing::Test {
protected:
    FakeModelServices svc;
};

TEST_F(PresenceTest, StatusAndAvailabilityTexts) {
    struct Case {
        const char* profile;
        std::optional<bool> busy, dnd, registered;
        std::optional<int> awayType;
        const char* awayDest;
        const char* status;
        const char* availability;  // nullptr: none
    } const cases[] = {
        {"Away", true, true, true, {}, nullptr, "T(.pre.incall)", "T(.pre.incall)"},
        {"Available", {}, true, true, {}, nullptr, "T(.pre.dnd)", "T(.pre.dnd)"},
        {"Available", {}, {}, false, {}, nullptr, "T(.pre.notreg)", "T(.pre.notreg)"},
        {"Available", {}, {}, {}, {}, nullptr, "T(.pfws.available)", nullptr},
        {"Custom 1", {}, {}, true, {}, nullptr, "Lunch", nullptr},
        {"Away",
         {},
         {},
         false,
         1,
         "100",
         "T(.pfws.away) > T(.pre.vm): 100",
         "T(.pfws.away) > T(.pre.vm): 100"},
        {"Out of office",
         {},
         {},
         {},
         2,
         "200",
         "T(.pre.dnd) > T(.pre.ext): 200",
         "T(.pre.dnd) > T(.pre.ext): 200"},
        {"Away",
         {},
         {},
         {},
         {},
         nullptr,
         "T(.pfws.away) > T(.pre.endcall)",
         "T(.pfws.away) > T(.pre.endcall)"},
        {"Custom 2", {}, {}, {}, 9, "x", "Lunch > x", "Lunch > x"},
        {nullptr, true, {}, {}, {}, nullptr, "", nullptr},
    };
    for (const Case& k : cases) {
        PresenceItem it;
        it.currentProfileInternalName = S(k.profile);
        it.fwcurprofile = S("Lunch");
        it.bBusy = k.busy;
        it.bDND = k.dnd;
        it.bRegistered = k.registered;
        it.awayType = k.awayType;
        it.awayDest = S(k.awayDest);
        QString availability = S("stale");
        EXPECT_EQ(it.getFwStatus(&availability), S(k.status)) << k.status;
        EXPECT_EQ(availability, S(k.availability)) << k.status;
    }
}

TEST_F(PresenceTest, OverrideSuffix) {
    struct Case {
        const char* minutes;
        const char* suffix;
    } const cases[] = {
        {"60", ", T(.override_profile_1hour)"},
        {"45", ", 45 minutes"},
        {"-1", ", T(Never)"},
        {"4294967356", ", 2147483647 minutes"},  // beyond 32 bits: clamped, not wrapped to 60
        {nullptr, ""},
    };
    for (const Case& k : cases) {
        PresenceItem it;
        it.overrideProfileEnabled = true;
        it.writableOverride().attachedData = S(k.minutes);
        EXPECT_EQ(it.getOverrideTimeSuffix(), S(k.suffix)) << k.minutes;
    }
    PresenceItem off;
    off.writableOverride().attachedData = S("60");
    EXPECT_EQ(off.getOverrideTimeSuffix(), S(""));
    off.overrideProfileEnabled = true;
    off.currentProfileInternalName = S("Available");
    off.writableOverride().currentProfileInternalName = S("Away");
    off.writableOverride().currentStatus = S("  back soon ");
    EXPECT_EQ(off.getFwStatusAndMessage(),
              S("T(.pfws.away) > T(.pre.endcall), T(.override_profile_1hour) (  back soon )"));
}

TEST_F(PresenceTest, MergeCopiesOnlyReportedFieldsAndRecomputes) {
    auto c = ContactPhonebookItem::create();
    PresenceItem it;
    it.pbitem = c;
    it.currentProfileInternalName = S("Available");
    it.bRegistered = true;
    it.fwcurstatus = S("msg");
    PresenceItem upd;
    upd.bBusy = true;
    it.merge(&upd);
    EXPECT_EQ(it.fwcurstatus, S("msg"));
    EXPECT_EQ(it.currentProfileInternalName, S("Available"));
    EXPECT_EQ(c->fwstatus2(), S("T(.pre.incall)"));
    EXPECT_EQ(c->availability(), S("T(.pre.incall)"));
    EXPECT_EQ(it.statusimage2.role, ModelImage::StatusBusy);
    EXPECT_EQ(it.statusimage2puppet.role, ModelImage::PuppetBusy);
    upd.bBusy = false;
    it.merge(&upd);
    EXPECT_EQ(it.statusimage2.role, ModelImage::StatusAvailable);
    EXPECT_TRUE(c->availability().isNull());
}

TEST_F(PresenceTest, CellsDescribeWhatIsShown) {
    auto bridge = std::make_shared<NSBridge>();
    bridge->m_name = S("Branch");
    bridge->setPrefix(S("8"));
    auto g = PresenceGroup::create();
    g->name = S("Sales");
    g->bridge = bridge;
    g->bridgeId = S("800");
    g->groupid = 4;
    EXPECT_TRUE(g->header->createCell(false).expanded);
    svc.expandedGroups[{S("800"), 4}] = 0;
    EXPECT_TRUE(g->header->createCell(false).expanded);  // without the account profile
    auto header = g->header->createCell(false, true);
    EXPECT_TRUE(header.header);
    EXPECT_EQ(header.name, S("Sales@Branch"));
    EXPECT_FALSE(header.expanded);
    EXPECT_EQ(header.bullet.name, S("arrow_dn"));

    PresenceItem it;
    it.pbitem = ContactPhonebookItem::create();
    it.pbitem->setExtension(S("101"));
    it.pbitem->firstname = S("Anna");
    it.pbitem->setBridge(bridge);
    it.currentProfileInternalName = S("Available");
    it.bRegistered = true;
    it.computeImage();
    auto cell = it.renderSwUserCell(false);
    EXPECT_EQ(cell.name, S("8101 Anna"));
    EXPECT_EQ(cell.bullet.name, S("Available24x24@2x"));
    EXPECT_EQ(cell.tooltip, S("T(.pfws.available)"));
    auto lost = it.renderSwUserCell(true);
    EXPECT_EQ(lost.bullet.name, S("Disconected24x24@2x"));
    EXPECT_TRUE(lost.tooltip.isEmpty());
}

TEST_F(PresenceTest, PickupMenuOffersRingingLegsOfOthers) {
    PresenceItem it;
    auto leg = [](const char* num, const char* name, int rights = 8) {
        PickupLeg l;
        l.bIncoming = true;
        l.state = 1;
        l.rights = rights;
        l.othernumber = S(num);
        l.othername = S(name);
        return l;
    };
    svc.legs = {leg("200", "Bob"), leg("100", "Me"), leg("300", ""), leg("400", "NoRight", 1)};
    PickupMenu two = it.patchMenuForPickup(true);
    EXPECT_TRUE(two.enabled);
    EXPECT_EQ(two.entryTitles, (QStringList{S("Bob"), S("300")}));  // own extension 100 never offered
    EXPECT_EQ(two.title, S("T(.accall.mnu.pickup)"));

    svc.legs = {leg("200", "Bob")};
    PickupMenu one = it.patchMenuForPickup(true);
    EXPECT_TRUE(one.single.has_value());
    EXPECT_TRUE(one.entries.empty());
    EXPECT_EQ(one.title, S("T(.accall.mnu.pickup) Bob"));
    EXPECT_FALSE(it.patchMenuForPickup(false).enabled);
    svc.loggedIn = false;
    EXPECT_FALSE(it.patchMenuForPickup(true).enabled);
    EXPECT_TRUE(it.refreshRights());
}

TEST_F(PresenceTest, GroupMergeNameRules) {
    auto g = PresenceGroup::create();
    g->name = S("A");
    PresenceGroup u;
    g->merge(u);
    EXPECT_EQ(g->name, S("A"));
    u.name = S("");
    g->merge(u);
    EXPECT_TRUE(g->name.isNull());
    EXPECT_TRUE(g->header->bIsGroupHeader);
    EXPECT_EQ(g->header->group.lock(), g);
}

}  // namespace
