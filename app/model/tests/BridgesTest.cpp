// Bridges, their groups and the bridge map, with presence items.
#include "app/model/BridgesMap.h"
#include "app/model/ContactsMap.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/SwitchboardBridge.h"
#include "app/model/tests/FakeModelServices.h"

#include <gtest/gtest.h>

namespace {

// Sets only the identifying fields. Groups and m_nDigits stay unset, so a test that needs them
// must supply them itself.
BridgePtr makeBridge(bool local, const char* vex, const char* prefix = nullptr, const char* name = "Branch") {
    auto b = std::make_shared<NSBridge>();
    b->m_bLocal = local;
    b->m_vex = S(vex);
    b->m_name = S(name);
    b->setPrefix(S(prefix));
    return b;
}

// Without a contact the item carries just its id, which is how the tests build sparse updates and
// members that lookups must pass over.
PresenceItemPtr member(int32_t id, const ContactPtr& c = nullptr) {
    auto it = std::make_shared<PresenceItem>();
    it->contactid = id;
    it->pbitem = c;
    return it;
}

// Links each item back to its group as well as adding it to the list. Items pushed by hand later
// in the tests need their group set separately.
PresenceGroupPtr group(int32_t id, const char* name, std::initializer_list<PresenceItemPtr> items = {}) {
    auto g = PresenceGroup::create();
    g->groupid = id;
    g->name = S(name);
    for (const auto& it : items) {
        it->group = g;
        g->items.push_back(it);
    }
    return g;
}

QStringList names(const NSBridge& b) {
    QStringList out;
    for (const auto& g : b.m_groups)
        out << g->name;
    return out;
}

// GoogleTest builds a new fixture for each test, so settings changed on svc do not reach the next
// one.
class BridgesTest : public ::testing::Test {
protected:
    FakeModelServices svc;
};

// The second argument is the id of the user's own group: 3 puts "zeta" right after the favourites
// and shows it in upper case. The others follow by name. The remaining tests pass -1, which
// matches none of their groups.
TEST_F(BridgesTest, GroupOrderFavouritesOwnThenByName) {
    auto b = makeBridge(true, nullptr);
    auto fav = group(9, "___FAVORITES___x");
    fav->bIsFavorites = true;
    b->onQKGotFullGroups({group(1, "sales"), group(2, "Accounts"), fav, group(3, "zeta")}, 3);
    EXPECT_EQ(names(*b), (QStringList{S("___FAVORITES___x"), S("ZETA"), S("Accounts"), S("sales")}));
    EXPECT_TRUE(b->m_bGotFullBridges);
}

TEST_F(BridgesTest, DigitCountFromFirstItemWithExtension) {
    auto b = makeBridge(false, "800", "8");
    auto c = ContactPhonebookItem::create();
    c->setExtension(S("1234"));
    // Group A's member has no contact and is passed over, so the count comes from "1234" in group
    // B. The later change to "12" would give 2 if the count were derived again.
    b->onQKGotFullGroups({group(1, "A", {member(1)}), group(2, "B", {member(2, c)})}, -1);
    EXPECT_EQ(b->m_nDigits, 4);
    c->setExtension(S("12"));
    b->onQKGotFullGroups(b->m_groups, -1);
    EXPECT_EQ(b->m_nDigits, 4);  // derived once
}

TEST_F(BridgesTest, IncrementalUpdatesApplyOnlyAfterFullList) {
    auto b = makeBridge(true, nullptr);
    // Before the first full list an update is dropped entirely: the answer is false and no group
    // is created.
    EXPECT_FALSE(b->onQKGotUpdatedGroups({group(1, "A")}, -1));
    EXPECT_TRUE(b->m_groups.empty());

    auto c = ContactPhonebookItem::create();
    // This item has the same id as the listed member but no contact, so the merge must set bBusy
    // and leave pbitem alone.
    auto busyOnly = member(10);
    b->onQKGotFullGroups({group(1, "Sales", {member(10, c)}), group(2, "Dev")}, -1);
    busyOnly->bBusy = true;
    busyOnly->group = b->getGroupById(1);
    // A null name means the update does not carry one; the group is still called "Sales" in the
    // name check further down.
    auto upd = group(1, nullptr);
    upd->items.push_back(busyOnly);
    EXPECT_FALSE(b->onQKGotUpdatedGroups({upd}, -1));
    const auto& item = b->getGroupById(1)->items.front();
    EXPECT_EQ(item->bBusy, std::optional<bool>(true));
    EXPECT_EQ(item->pbitem, c);  // a merge copies only what the update carries

    // A rename re-sorts, but the answer stays false (same number of groups).
    auto rename = group(2, "Alpha");
    EXPECT_FALSE(b->onQKGotUpdatedGroups({rename}, -1));
    EXPECT_EQ(names(*b), (QStringList{S("Alpha"), S("Sales")}));

    // A new group is appended with its members.
    auto fresh = group(5, "Ops", {member(30)});
    // The answer is true here because the number of groups grew from two to three.
    EXPECT_TRUE(b->onQKGotUpdatedGroups({fresh}, -1));
    EXPECT_EQ(b->getGroupById(5)->items.size(), 1u);
}

// Two separate flags are involved: deleteit removes a whole group, deleteit2 a single member.
// Either one aimed at an id that is not held must leave the lists as they were.
TEST_F(BridgesTest, DeletionsOfUnknownGroupsOrMembersCreateNothing) {
    auto b = makeBridge(true, nullptr);
    b->onQKGotFullGroups({group(1, "Sales", {member(10)})}, -1);
    auto gone = group(7, "Ghost");
    gone->deleteit = true;
    EXPECT_FALSE(b->onQKGotUpdatedGroups({gone}, -1));
    EXPECT_EQ(b->m_groups.size(), 1u);
    EXPECT_FALSE(b->getGroupById(7));

    // Id 99 is not in the group. Merging it like a normal update would add it, so both the size
    // and the remaining id 10 are checked.
    auto absent = member(99);
    absent->deleteit2 = true;
    absent->group = b->getGroupById(1);
    auto upd = group(1, nullptr);
    upd->items.push_back(absent);
    b->onQKGotUpdatedGroups({upd}, -1);
    ASSERT_EQ(b->getGroupById(1)->items.size(), 1u);
    EXPECT_EQ(b->getGroupById(1)->items.front()->contactid, 10);

    // A new group whose update also lists a deleted member does not bring that member in.
    auto newGroup = group(8, "New", {member(40)});
    auto deleted = member(41);
    deleted->deleteit2 = true;
    deleted->group = newGroup;
    newGroup->items.push_back(deleted);
    // The group itself is new, so the answer is true, but only member 40 is taken over and 41 is
    // left out.
    EXPECT_TRUE(b->onQKGotUpdatedGroups({newGroup}, -1));
    EXPECT_EQ(b->getGroupById(8)->items.size(), 1u);
}

// One contact is listed through two separate member items, in Sales and in Favs. It may leave the
// store only when no group of the bridge lists it any more, and releaseMemberContact() reports
// whether that happened.
TEST_F(BridgesTest, MemberLeavingOneGroupKeepsContactOfOtherGroups) {
    BridgesMap map;
    ContactsMap store;
    auto b = map.mergeBridge(makeBridge(true, nullptr));
    auto c = ContactPhonebookItem::create();
    c->contactid = 10;
    c->kelvoid = 10;
    c->setExtension(S("110"));
    c->setBridge(b);
    std::vector<ContactPtr> list{c};
    // The contact must be in the store first, since the lookups by "110" show whether it was
    // released.
    store.addContacts(list, false);
    b->onQKGotFullGroups({group(1, "Sales", {member(10, c)}), group(2, "Favs", {member(10, c)})}, -1);

    // The leaving item carries only the id, so the held member has to be found by contactid and
    // not by its contact.
    auto leave = member(10);
    leave->deleteit2 = true;
    leave->group = b->getGroupById(1);
    auto upd = group(1, nullptr);
    upd->items.push_back(leave);
    b->onQKGotUpdatedGroups({upd}, -1);
    EXPECT_TRUE(b->getGroupById(1)->items.empty());
    // The refusal must also leave the store alone, which the next lookup confirms.
    EXPECT_FALSE(map.releaseMemberContact(b, 10, store));  // still listed in Favs
    EXPECT_EQ(store.lookupNumber2(S("110")), c);

    // Deleting the group that lists it last leaves the contact without a group; then it may go.
    auto delFavs = group(2, nullptr);
    delFavs->deleteit = true;
    b->onQKGotUpdatedGroups({delFavs}, -1);
    // The group name on the contact has to be cleared together with its last group; the release
    // that follows then succeeds and "110" is no longer found.
    EXPECT_TRUE(c->group.isNull());
    EXPECT_TRUE(map.releaseMemberContact(b, 10, store));
    EXPECT_FALSE(store.lookupNumber2(S("110")));
}

// Both groups share the contact, but it holds a single group name. When Sales goes, that name must
// be one of a group that still lists the contact, here Favs.
TEST_F(BridgesTest, DeletedGroupLeavesContactTheNameOfAnotherGroup) {
    auto b = makeBridge(true, nullptr);
    auto c = ContactPhonebookItem::create();
    b->onQKGotFullGroups({group(1, "Sales", {member(10, c)}), group(2, "Favs", {member(10, c)})}, -1);
    auto del = group(1, nullptr);
    del->deleteit = true;
    EXPECT_TRUE(b->onQKGotUpdatedGroups({del}, -1));
    EXPECT_EQ(c->group, S("Favs"));
}

// A number belongs to a bridge when it is the prefix followed by exactly m_nDigits digits. With
// prefix "8" and three digits, "8101" fits, "101" lacks the prefix and "81011" is one digit too
// long.
TEST_F(BridgesTest, NumberToBridge) {
    BridgesMap map;
    // The local bridge has the same prefix "8" as the branch, yet "8101" must resolve to the
    // branch.
    map.mergeBridge(makeBridge(true, nullptr, "8"));
    auto branch = makeBridge(false, "800", "8");
    branch->m_nDigits = 3;
    map.mergeBridge(branch);
    // "9101" fits this bridge's prefix and length, but a bridge without a name is not offered as a
    // match.
    auto nameless = makeBridge(false, "900", "9", nullptr);
    nameless->m_nDigits = 3;
    map.mergeBridge(nameless);
    struct Case {
        const char* number;
        BridgePtr want;
    } const cases[] = {
        {"8101", branch}, {"101", nullptr}, {"81011", nullptr}, {"9101", nullptr}, {"", nullptr},
    };
    // The shared pointers are compared, so the lookup must return the very bridge that was merged.
    for (const Case& k : cases)
        EXPECT_EQ(map.lookupBridgeForNumber(S(k.number)), k.want) << k.number;
    auto fresh = makeBridge(false, "700", "7");  // digit count never derived: only the prefix itself
    map.mergeBridge(fresh);
    EXPECT_EQ(map.lookupBridgeForNumber(S("7")), fresh);
    EXPECT_FALSE(map.lookupBridgeForNumber(S("7101")));
}

// mergeBridge() returns the object the map holds, which is the earlier one if the bridge is
// already known. Callers have to go on with the returned pointer and not with the one they passed
// in.
TEST_F(BridgesTest, MergeMovesLocalFrontAndDeleteSparesLocal) {
    BridgesMap map;
    ContactsMap store;
    // Two remote bridges go in first so that the position of the local one, last and later first,
    // can be told apart.
    map.mergeBridge(makeBridge(false, "800", "8"));
    map.mergeBridge(makeBridge(false, "900", "9"));
    auto local = map.mergeBridge(makeBridge(true, "555", nullptr, "Office"));
    std::vector<BridgePtr> copy;
    map.getCopy(copy);
    EXPECT_EQ(copy.back(), local);  // a new local bridge is appended...
    auto again = makeBridge(true, "555", nullptr, nullptr);
    EXPECT_EQ(map.mergeBridge(again), local);
    map.getCopy(copy);
    EXPECT_EQ(copy.front(), local);         // ...and moves to the front at its next merge
    EXPECT_EQ(local->m_name, S("Office"));  // a null name does not overwrite
    // "555" is the local bridge and is refused, and so is an empty vex; only the remote "800" is
    // really removed.
    EXPECT_FALSE(map.deleteBridge(S("555"), store));
    EXPECT_FALSE(map.deleteBridge(S(""), store));
    EXPECT_TRUE(map.deleteBridge(S("800"), store));
    EXPECT_FALSE(map.lookupBridge(S("800")));
}

// Switchboard entries are kept in step with the bridges by bridgeUpdated(). Names follow the
// bridge, while the user's m_bShow choice must survive each update.
TEST_F(BridgesTest, SwitchboardEntriesFollowBridgesAndKeepChoices) {
    BridgesMap map;
    svc.swSettingsOpen = true;
    auto b = map.mergeBridge(makeBridge(false, "800", "8"));
    EXPECT_TRUE(svc.sw.m_swBridges.empty());  // a bridge that never had groups gets no entry
    b->onQKGotFullGroups({group(1, "A"), group(2, "B")}, -1);
    map.bridgeUpdated();
    ASSERT_EQ(svc.sw.m_swBridges.size(), 1u);
    // The pointer is kept across the later updates, so the checks also show that the entry is
    // changed in place and not replaced.
    auto entry = svc.sw.m_swBridges.front();
    // The first group is hidden and then renamed on the bridge; the update must bring in "A2"
    // without showing the group again.
    entry->m_groups[0]->m_bShow = false;
    b->m_groups[0]->name = S("A2");
    map.bridgeUpdated();
    EXPECT_FALSE(entry->m_groups[0]->m_bShow);
    EXPECT_EQ(entry->m_groups[0]->m_name, S("A2"));
    b->m_groups.clear();  // lost all groups: keeps its entry and stays active
    map.bridgeUpdated();
    // The two groups remembered earlier stay in the entry, and with them the user's choices,
    // although the bridge now lists none.
    EXPECT_EQ(entry->m_groups.size(), 2u);
    EXPECT_EQ(svc.sw.m_swBridgesActive.size(), 1u);
    EXPECT_GT(svc.swChanged, 0);
}

// Two contacts share the extension "101" and, apart from case, the address, so each lookup has to
// decide by bridge: "101@800" names the remote one, a bare "101" means the local one.
TEST_F(BridgesTest, LookupsThroughGroupsAndItems) {
    BridgesMap map;
    auto local = map.mergeBridge(makeBridge(true, nullptr));
    auto remote = map.mergeBridge(makeBridge(false, "800", "8"));
    auto a = ContactPhonebookItem::create();
    a->setExtension(S("101"));
    a->setBridge(remote);
    // The addresses are stored in different fields, def_email here and opt_email below, and the
    // lookup has to consider both.
    a->setDef_email(S("X@Y.com"));
    auto b = ContactPhonebookItem::create();
    b->setExtension(S("101"));
    b->setBridge(local);
    b->setOpt_email(S("x@y.com"));
    remote->onQKGotFullGroups({group(1, "R", {member(1, a)})}, -1);
    // Member 2 has no contact, and the lookups must step over it to reach member 3.
    local->onQKGotFullGroups({group(1, "L", {member(2), member(3, b)})}, -1);
    EXPECT_EQ(map.lookupExtension(S("101@800")), a);
    EXPECT_EQ(map.lookupExtension(S("101")), b);
    EXPECT_EQ(map.lookupEmail(S("X@y.COM")), b);  // the local bridge first
    EXPECT_EQ(map.lookupPresenceItem(a), remote->m_groups[0]->items[0]);
    // A copy has the same data but is another object, so no item refers to it.
    EXPECT_FALSE(map.lookupPresenceItem(a->copy()));  // identity, not equality
    EXPECT_EQ(map.getBridgePrefix(S("800")), S("800"));
    EXPECT_EQ(map.getBridgePrefix(S("999")), S(""));
    EXPECT_EQ(map.getLocalBridge(), local);
    EXPECT_EQ(remote->getDisplayGroups(), S("R"));
    // getBridgedName() needs the group's link to its bridge, set by hand here. It adds "@Branch"
    // for the remote bridge and nothing for the local one.
    remote->m_groups[0]->bridge = remote;
    local->m_groups[0]->bridge = local;
    EXPECT_EQ(remote->m_groups[0]->getBridgedName(), S("R@Branch"));
    EXPECT_EQ(local->m_groups[0]->getBridgedName(), S("L"));
}

// The objects refer to each other in a ring. If all of these links were owning, the reference
// counts would never reach zero and a dropped bridge would stay in memory.
TEST_F(BridgesTest, ADroppedBridgeIsFreedWithItsGroupsAndMembers) {
    // bridge -> group -> member -> contact -> bridge, and group -> bridge: neither may keep the bridge alive.
    std::weak_ptr<NSBridge> gone;
    std::weak_ptr<ContactPhonebookItem> contactGone;
    {
        // The map and the local pointers all end with this block, so after it only a cycle could
        // keep the objects alive.
        BridgesMap map;
        auto bridge = map.mergeBridge(makeBridge(false, "800", "8"));
        auto c = ContactPhonebookItem::create();
        c->setExtension(S("101"));
        c->setBridge(bridge);
        bridge->onQKGotFullGroups({group(1, "R", {member(1, c)})}, -1);
        bridge->m_groups[0]->bridge = bridge;
        EXPECT_EQ(c->bridge(), bridge);
        // Weak pointers watch the two objects without adding to their lifetime.
        gone = bridge;
        contactGone = c;
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(contactGone.expired());
}

}  // namespace
