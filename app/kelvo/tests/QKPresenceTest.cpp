// Bridge and presence records into the bridges map and the contacts store: full and incremental updates,
// deletions, the once-per-session local-bridge follow-up and the extension-changed event.
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/PresenceGroup.h"
#include "app/model/PresenceItem.h"
#include "app/model/RecordText.h"
#include "testing/TestTiming.h"

using namespace Kelvo::Notifications;

namespace {

// One row of a group's member list for addGroup. A null ext or first leaves that field unset in
// the record, which differs from an empty string: member 104 in fullLocal() is sent with the
// extension "".
struct M {
    int id;
    const char* ext;  // nullptr: not sent
    const char* first = nullptr;
    int action = FullUpdate;
};

// Appends one group to rec. A null name leaves the name field unset, as an incremental record does
// for a group known by its id. The action argument goes to the group itself, while its member list
// is marked FullUpdate whatever the group's action is, so a single member's removal or partial
// change is expressed by M::action.
void addGroup(Groups& rec, int id, const char* name, std::initializer_list<M> members,
              int action = FullUpdate) {
    auto* g = rec.add_items();
    g->set_action(ActionType(action));
    g->set_id(id);
    if (name) {
        g->set_name(name);
    }
    auto* ms = g->mutable_members();
    ms->set_action(FullUpdate);
    for (const M& m : members) {
        auto* gm = ms->add_items();
        gm->set_action(ActionType(m.action));
        gm->set_id(m.id);
        if (m.ext) {
            gm->set_extensionnumber(m.ext);
        }
        if (m.first) {
            gm->set_firstname(m.first);
        }
    }
}

// Builds the record's head without groups; addGroup fills in the rest. With vex "9000" the record
// gets bridge number 9000, remote PBX "PBX 9000" and prefix "8"; without it these three stay
// unset, as in the local records here.
Groups bridgeRecord(bool local, int action, const char* vex = nullptr) {
    Groups rec;
    rec.set_action(ActionType(action));
    rec.set_fromlocalpbx(local);
    if (vex) {
        rec.set_bridgenumber(vex);
        rec.set_remotepbx(std::string("PBX ") + vex);
        rec.set_prefix("8");
    }
    return rec;
}

// Counts the local-bridge follow-ups, so a test can tell one run from several.
class PostRecorder : public RecordingHandlers {
public:
    int posted = 0;
    void onLocalBridgePosted(QKSession&) override { ++posted; }
};

}  // namespace

// Most tests here feed hand-made records straight into the session own, without any connection.
// The ones that call startSession() use the session of the base fixture and the fake PBX instead.
class KelvoPresenceTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        own = std::make_unique<QKSession>(-1);
        // The session gets a plain pointer to posts. The member posts is declared before own, so
        // it is still there when own is destroyed.
        own->setHandlers(&posts);
    }
    void TearDown() override {
        // The session goes before the base fixture is torn down, so it does not outlive what
        // KelvoTest set up for it.
        own.reset();
        KelvoTest::TearDown();
    }

    // The local bridge: favourites {101}, DEFAULT {101, 102, a member without extension}, Sales {103}.
    void fullLocal() {
        Groups rec = bridgeRecord(true, FullUpdate);
        // The groups are sent as favourites, Sales, DEFAULT. The tests expect favourites, DEFAULT,
        // Sales, so the stored order cannot simply be the order of arrival.
        addGroup(rec, 7, "___FAVORITES___", {{101, "101", "Anna"}});
        addGroup(rec, 3, "Sales", {{103, "103", "Cleo"}});
        addGroup(rec, 5, "DEFAULT", {{101, "101", "Anna"}, {102, "102", "Bert"}, {104, "", "Nobody"}});
        own->onGotBridge(rec);
    }

    BridgePtr local() const { return own->bridgesMap().getLocalBridge(); }
    // Looks a contact up by id together with its bridge, so the caller has to pass the bridge the
    // member was sent for.
    ContactPtr contact(int id, const NSBridge* b) const {
        return own->contactsMap().lookupNumberById(id, b, false);
    }

    // Keeps the stored order, so comparing the result checks the sorting of the groups as well as
    // their names.
    std::vector<QString> groupNames(const BridgePtr& b) const {
        std::vector<QString> out;
        for (const auto& g : b->m_groups) {
            out.push_back(g->name);
        }
        return out;
    }

    PostRecorder posts;
    std::unique_ptr<QKSession> own;
};

TEST_F(KelvoPresenceTest, FullUpdateBuildsGroupsAndContacts) {
    fullLocal();
    const BridgePtr b = local();
    ASSERT_TRUE(b);
    // The record carries no bridge name, so this is the name the session gives the local bridge by
    // itself. The favourites group is likewise stored as ".FAVORITES", not under the name that was
    // sent.
    EXPECT_EQ(b->m_name, ".myoffice");
    EXPECT_EQ(groupNames(b), (std::vector<QString>{".FAVORITES", "DEFAULT", "Sales"}));
    // 5 is the id sent with the group DEFAULT, which is therefore taken as the user's own group.
    EXPECT_EQ(own->myGroupId(), 5);
    EXPECT_TRUE(b->m_groups[0]->bIsFavorites);
    EXPECT_EQ(b->m_groups[1]->items.size(), 2u);  // the member without extension is not shown
    // 101 is in two groups but makes one contact; with 102 and 103 that gives three. Member 104
    // has no extension and gets no contact either.
    EXPECT_EQ(own->contactsMap().count(), 3u);
    const ContactPtr anna = contact(101, b.get());
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->extension(), "101");
    EXPECT_EQ(anna->bridge(), b);
    EXPECT_EQ(contact(104, b.get()), nullptr);
    // One record with three groups raises the follow-up and each of the two view events once, not
    // once per group.
    EXPECT_EQ(posts.posted, 1);
    EXPECT_EQ(hub.count(QKViewEvent::ConferenceWindowBridges), 1);
    EXPECT_EQ(hub.count(QKViewEvent::ChatStatusChanged), 1);
}

TEST_F(KelvoPresenceTest, FullUpdateWithoutGroupsOnlyMergesTheBridge) {
    fullLocal();
    // The record has no group items at all. Though it is marked FullUpdate, the three known groups
    // must survive, and only the connection state it carries is taken over.
    Groups rec = bridgeRecord(true, FullUpdate);
    rec.set_isconnected(false);
    own->onGotBridge(rec);
    EXPECT_EQ(local()->m_groups.size(), 3u);
    EXPECT_EQ(local()->m_bConnected, false);
}

TEST_F(KelvoPresenceTest, IncrementalUpdates) {
    fullLocal();
    // The same pointer is used to the end of the test: incremental records change the existing
    // bridge object rather than put a new one in the map.
    const BridgePtr b = local();

    // A new member of Sales.
    Groups insert = bridgeRecord(true, Updated);
    // The group is named by its id alone. The new member itself is marked FullUpdate and brings
    // its extension, and Sales grows from one member to two.
    addGroup(insert, 3, nullptr, {{105, "105", "Dora", FullUpdate}}, Updated);
    own->onGotBridge(insert);
    ASSERT_TRUE(contact(105, b.get()));
    EXPECT_EQ(b->getGroupById(3)->items.size(), 2u);

    // 101 leaves the favourites: DEFAULT still lists it, so its contact stays.
    Groups leave = bridgeRecord(true, Updated);
    // A deletion needs no more than the member's id; extension and first name stay unset.
    addGroup(leave, 7, nullptr, {{101, nullptr, nullptr, Deleted}}, Updated);
    own->onGotBridge(leave);
    EXPECT_TRUE(b->getGroupById(7)->items.empty());
    EXPECT_TRUE(contact(101, b.get()));

    // 103 leaves its only group: its contact goes.
    Groups gone = bridgeRecord(true, Updated);
    addGroup(gone, 3, nullptr, {{103, nullptr, nullptr, Deleted}}, Updated);
    own->onGotBridge(gone);
    // A contact lives as long as some group of the bridge lists it. 103 was listed by Sales alone,
    // unlike 101 above.
    EXPECT_EQ(contact(103, b.get()), nullptr);

    // Rename, then deletion of the own group.
    Groups rename = bridgeRecord(true, Updated);
    addGroup(rename, 3, "Marketing", {}, Updated);
    own->onGotBridge(rename);
    EXPECT_EQ(b->getGroupById(3)->name, "Marketing");
    Groups drop = bridgeRecord(true, Updated);
    addGroup(drop, 5, nullptr, {}, Deleted);
    own->onGotBridge(drop);
    EXPECT_EQ(b->getGroupById(5), nullptr);
    // With the own group gone its id falls back to 0, so it does not go on pointing at a group
    // that no longer exists.
    EXPECT_EQ(own->myGroupId(), 0);
}

TEST_F(KelvoPresenceTest, PartialMemberWithChatStatusOnly) {
    fullLocal();
    // fullLocal() has already raised this event once, so the test compares against the count taken
    // here and not against a fixed number.
    const int before = hub.count(QKViewEvent::ChatStatusChanged);
    Groups rec = bridgeRecord(true, Updated);
    addGroup(rec, 5, nullptr, {{102, nullptr, nullptr, Updated}}, Updated);
    // addGroup has no parameter for the chat status, so the field is set afterwards on the member
    // already in the record. It is the one thing this member carries besides action and id.
    rec.mutable_items(0)->mutable_members()->mutable_items(0)->set_chatstatus(ChatAway);
    own->onGotBridge(rec);
    EXPECT_EQ(contact(102, local().get())->chatStatus, int(ChatAway));
    EXPECT_EQ(hub.count(QKViewEvent::ChatStatusChanged), before + 1);
}

// The partial record has no extension, so the contact has to be found by its id; the changed first
// name and mobile number then land in the existing contact.
TEST_F(KelvoPresenceTest, PartialMemberChangesContactFields) {
    fullLocal();
    Groups rec = bridgeRecord(true, Updated);
    addGroup(rec, 5, nullptr, {{102, nullptr, "Bertram", Updated}}, Updated);
    rec.mutable_items(0)->mutable_members()->mutable_items(0)->set_mobilenumber("0170102");
    own->onGotBridge(rec);
    const ContactPtr c = contact(102, local().get());
    EXPECT_EQ(c->firstname, "Bertram");
    EXPECT_EQ(c->def_mobile(), "0170102");
    // A partial member nobody knows is dropped.
    Groups ghost = bridgeRecord(true, Updated);
    addGroup(ghost, 5, nullptr, {{999, nullptr, "Ghost", Updated}}, Updated);
    own->onGotBridge(ghost);
    EXPECT_EQ(contact(999, local().get()), nullptr);
    // The group still holds 101 and 102: the unknown member 999 leaves no empty entry behind,
    // neither in the group nor among the contacts.
    EXPECT_EQ(local()->getGroupById(5)->items.size(), 2u);
}

// A member's name of a megabyte, new or changed, is kept cut to a record's length; so is a status text.
TEST_F(KelvoPresenceTest, HugeMemberTextsAreCut) {
    const std::string huge(1 << 20, 'N');
    // A cut text is exactly kField characters long: kField - 1 characters of the original followed
    // by an ellipsis (U+2026). Checking all three parts also catches a text cut to the right
    // length but without the mark.
    const auto isCut = [](const QString& text) {
        return text.size() == recordtext::kField && text.endsWith(QChar(0x2026)) &&
               text.chopped(1) == QString(recordtext::kField - 1, QLatin1Char('N'));
    };
    Groups rec = bridgeRecord(true, FullUpdate);
    addGroup(rec, 5, "DEFAULT", {{101, "101", huge.c_str()}, {102, "102", "Bert"}});
    // The status text is kept in the member's item in the group, while the names are kept in the
    // contact, so the two are looked up in different places below.
    rec.mutable_items(0)->mutable_members()->mutable_items(0)->set_currentstatus(huge);
    own->onGotBridge(rec);
    EXPECT_TRUE(isCut(contact(101, local().get())->firstname));
    EXPECT_TRUE(isCut(local()->getGroupById(5)->items.at(0)->fwcurstatus));

    // Bert is already known with a short name, so this takes the path of a change to an existing
    // contact, which has to cut the texts just as the path for a new member does.
    Groups change = bridgeRecord(true, Updated);
    addGroup(change, 5, nullptr, {{102, nullptr, huge.c_str(), Updated}}, Updated);
    change.mutable_items(0)->mutable_members()->mutable_items(0)->set_lastname(huge);
    own->onGotBridge(change);
    EXPECT_TRUE(isCut(contact(102, local().get())->firstname));
    EXPECT_TRUE(isCut(contact(102, local().get())->lastname));
}

// A temporarily changed status reaches the member's item whole, a later partial record changes only the
// fields it carries, and members without one show their own profile.
TEST_F(KelvoPresenceTest, TemporaryStatusOfAMember) {
    Groups rec = bridgeRecord(true, FullUpdate);
    addGroup(rec, 5, "DEFAULT", {{101, "101", "Anna"}, {102, "102", "Bert"}});
    GroupMember* anna = rec.mutable_items(0)->mutable_members()->mutable_items(0);
    anna->set_currentprofile("Office");
    // Anna is sent with this flag and a full set of override fields next to her normal profile
    // "Office"; Bert has a normal profile and status only. The override must win for her and leave
    // him untouched.
    anna->set_statustemporarilychanged(true);
    anna->set_overridecurrentprofile("Lunch");
    anna->set_overridecurrentstatus("back at two");
    anna->set_overridenumber("555");
    anna->set_overridefwdtype(ForwardDestinationType(3));
    anna->set_overrideattacheddata("30");
    GroupMember* bert = rec.mutable_items(0)->mutable_members()->mutable_items(1);
    bert->set_currentprofile("Office");
    bert->set_currentstatus("in");
    own->onGotBridge(rec);
    const PresenceGroupPtr group = local()->getGroupById(5);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->items.size(), 2u);
    // References to the stored items, kept across the second record. The later checks on a hold
    // only because the update changes that item in place.
    const PresenceItem& a = *group->items[0];
    const PresenceItem& b = *group->items[1];
    EXPECT_EQ(a.getRealProfileName(), "Lunch");
    EXPECT_EQ(a.getProfileStatusMessage(), "back at two");
    EXPECT_EQ(a.getAwayDest(), ".pre.dst: 555");
    EXPECT_EQ(a.overrideData().attachedData, "30");
    EXPECT_EQ(b.getRealProfileName(), "Office");
    EXPECT_EQ(b.getProfileStatusMessage(), "in");
    // The override fields of a member that was sent none are null, not just empty.
    EXPECT_TRUE(b.overrideData().currentProfile.isNull());

    Groups change = bridgeRecord(true, Updated);
    addGroup(change, 5, nullptr, {{101, nullptr, nullptr, Updated}}, Updated);
    // Only the override text is sent, without the flag or the other override fields. The profile
    // "Lunch" and the number 555 must therefore still be there afterwards.
    change.mutable_items(0)->mutable_members()->mutable_items(0)->set_overridecurrentstatus("back at three");
    own->onGotBridge(change);
    EXPECT_EQ(a.getProfileStatusMessage(), "back at three");
    EXPECT_EQ(a.getRealProfileName(), "Lunch");
    EXPECT_EQ(a.getAwayDest(), ".pre.dst: 555");
}

TEST_F(KelvoPresenceTest, RemoteBridgeDeletion) {
    fullLocal();
    Groups remote = bridgeRecord(false, FullUpdate, "9000");
    addGroup(remote, 1, "DEFAULT", {{201, "201", "Remote"}});
    own->onGotBridge(remote);
    const BridgePtr r = own->lookupBridge(QStringLiteral("9000"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->m_prefix(), "8");
    ASSERT_TRUE(contact(201, r.get()));
    // Three contacts of the local bridge and one of the remote bridge, so 4. Removing the remote
    // bridge has to bring the count to 3, which shows that its contacts go with it.
    const size_t contacts = own->contactsMap().count();

    // The local bridge is never deleted this way.
    Groups localDelete = bridgeRecord(true, Deleted);
    own->onGotBridge(localDelete);
    EXPECT_TRUE(local());
    EXPECT_EQ(own->contactsMap().count(), contacts);

    // Two records end a remote bridge: one with the action Deleted, and one that is a mere update
    // but says the bridge is not allowed.
    struct Case {
        const char* name;
        int action;
        bool allowed;
    } cases[] = {{"deleted", Deleted, true}, {"not allowed", Updated, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Brings back the bridge that the previous case removed. In the first case it is still
        // there, and the repeated full record must not add its contact twice, or the count below
        // would be off.
        own->onGotBridge(remote);
        Groups del = bridgeRecord(false, k.action, "9000");
        if (!k.allowed) {
            del.set_isallowed(false);
        }
        own->onGotBridge(del);
        EXPECT_EQ(own->lookupBridge(QStringLiteral("9000")), nullptr);
        EXPECT_EQ(own->contactsMap().count(), contacts - 1);
    }
}

// After the first fullLocal() the follow-up has run. An empty extension list, a direct call and a
// second full record all try to trigger it again, and the count must stay at 1.
TEST_F(KelvoPresenceTest, LocalBridgeFollowUpRunsOnce) {
    fullLocal();
    own->onGotExtensions(nullptr, 0);
    own->notifyPostLocalBridge();
    fullLocal();
    EXPECT_EQ(posts.posted, 1);
}

// The links are built from the PBX's base URL. Their order matters as well: the link for a new
// meeting (tag 2) comes before the list of meetings (tag 1).
TEST_F(KelvoPresenceTest, WebclientLinks) {
    QKSession* s = startSession();
    ASSERT_TRUE(s);
    std::vector<WebclientLink> links;
    s->getWebclientLinks(links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].m_tag, 2);
    EXPECT_EQ(links[0].m_link, pbx.baseUrl() + "/webclient/#/schedulemeeting/conferences/editor/new/1");
    EXPECT_EQ(links[1].m_tag, 1);
    EXPECT_EQ(links[1].m_link, pbx.baseUrl() + "/webclient/#/schedulemeeting/conferences/list");
}

// Against the fake PBX: the pushed records reach the map, and an extension change asks for the list again.
TEST_F(KelvoPresenceTest, PushedRecordsFromThePbx) {
    pbx.state().groups = {{1, "DEFAULT", {"101", "102"}}, {2, "Support", {"102"}}};
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(pump([&] { return session->bridgesMap().getLocalBridge() != nullptr; }));
    const BridgePtr b = session->bridgesMap().getLocalBridge();
    EXPECT_EQ(b->m_name, pbx.state().localBridgeName);
    EXPECT_EQ(session->myGroupId(), 1);
    EXPECT_EQ(groupNames(b), (std::vector<QString>{"DEFAULT", "Support"}));

    // The first request for the list has to be in before the count is taken. Serving a little
    // longer lets a late one arrive too, so that it is not blamed on the events pushed below.
    ASSERT_TRUE(pump([&] { return pbx.countOf(109) >= 1; }));
    serve(50);
    const int lists = pbx.countOf(109);
    // IVR and conference changes lead to a new request; extension and queue changes do not.
    // Counted from lists, the expected totals are +0, +1, +1, +2.
    struct Case {
        int type;
        bool asks;
    } cases[] = {{DnExtension, false}, {DnIvr, true}, {DnQueue, false}, {DnConference, true}};
    int expected = lists;
    for (const Case& k : cases) {
        GenericMessage msg;
        msg.set_messageid(215);
        msg.mutable_extensionschangedevent()->set_type(DnType(k.type));
        pbx.pushMessage(msg);
        expected += k.asks ? 1 : 0;
        pump([&] { return pbx.countOf(109) == expected; });
        // For a type that must not ask, the wait above ends at once because the count already
        // fits. This extra time is what gives an unwanted request the chance to show up.
        serve(30);
        EXPECT_EQ(pbx.countOf(109), expected) << k.type;
    }
}

// A full bridge update while the lists are open asks for them again: the recordings (folder 1) and the
// greeting files (folder 3); the greeting selection is not asked for again.
TEST_F(KelvoPresenceTest, AFullBridgeUpdateRefreshesTheOpenFileLists) {
    pbx.state().groups = {{1, "DEFAULT", {"101", "102"}}};
    // Both views are marked open before the session starts, so that their lists are requested in
    // the first place.
    hub.open.insert(QKView::GreetingsWindow);
    hub.open.insert(QKView::RecordingsTab);
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(pump([&] { return session->bridgesMap().getLocalBridge() != nullptr; }));
    // The folder numbers of the requests the PBX has received, in order of arrival, so both the
    // number and the order of new requests can be checked.
    auto folders = [&] {
        std::vector<int> out;
        for (const auto& r : pbx.requests()) {
            if (r.messageId == 128 && r.message) {
                out.push_back(r.message->getfolderrequest().folder());
            }
        }
        return out;
    };
    // The open lists' first requests are all in and answered before the update (the commands in flight
    // hold the session).
    ASSERT_TRUE(pump([&] {
        const std::vector<int> f = folders();
        return pbx.countOf(141) > 0 && std::count(f.begin(), f.end(), int(FolderRecordings)) > 0 &&
               std::count(f.begin(), f.end(), int(FolderGreetings)) > 0 && session->refCount() == 1;
    }));
    serve(qp::test::kQuietWindow);
    const int selections = pbx.countOf(141);
    const size_t before = folders().size();
    pbx.pushMessage(pbx.localBridgeFull());
    // Waits for at least two new requests; the quiet time that follows would let a third one
    // arrive, and the exact comparison would then fail.
    ASSERT_TRUE(pump([&] { return folders().size() >= before + 2; }));
    serve(qp::test::kQuietWindow);
    const std::vector<int> all = folders();
    EXPECT_EQ(std::vector<int>(all.begin() + before, all.end()),
              (std::vector<int>{FolderRecordings, FolderGreetings}));
    EXPECT_EQ(pbx.countOf(141), selections);
}
