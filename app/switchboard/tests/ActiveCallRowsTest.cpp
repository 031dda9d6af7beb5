// Active-call rows: what a row shows for each leg state and party kind, its menus on typical calls, and the
// rights gathering.
#include "app/switchboard/UIActiveCall.h"
#include "app/switchboard/tests/SwitchboardFakes.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>

namespace {

class RowsTest : public ::testing::Test {
protected:
    FakeMainLoop loop;
    FakeServices svc;
};

TEST_F(RowsTest, StateAndPartyKindTable) {
    struct Case {
        int state, dnOther;
        const char* status;
        const char* image;
        const char* details;  // "" none
        const char* flag;     // which kind flag, "" none
    } cases[] = {
        {1, 1, ".accall.st.calling", "ActiveCallConnecting@2x", "", ""},
        {2, 1, ".accall.st.calling", "ActiveCallDialing@2x", "", ""},
        {3, 1, ".accall.st.connected", "ActiveCallConnected@2x", "", "internal"},
        {4, 1, ".accall.st.waiting", "ActiveCallConnected@2x", "", ""},
        {5, 1, ".accall.st.transfer", "ActiveCallConnected@2x", "", ""},
        {3, 64, ".accall.st.connected", "ActiveCallConnected@2x", ".etype.parking", "parked"},
        {3, 8, ".accall.st.connected", "ActiveCallConnected@2x", ".etype.ivr", "ivr"},
        {1, 128, ".accall.st.calling", "ActiveCallConnecting@2x", ".etype.external", "ringingExternal"},
        {3, 128, ".accall.st.connected", "ActiveCallConnected@2x", ".etype.external", "externalConnected"},
        {1, 2, ".accall.st.calling", "ActiveCallRinging@2x", ".etype.queueconn", "queue"},
        {3, 2, ".accall.st.connected", "queuewaitingcall@2x", ".etype.queuewait", "queue"},
        {9, 77, "", "", "", ""},
    };
    for (const Case& k : cases) {
        UIActiveCall row;
        ASSERT_TRUE(row.merge(makeLeg({1, 10, k.state, false, "201", "300", k.dnOther})));
        const QString where = QStringLiteral("state %1 kind %2").arg(k.state).arg(k.dnOther);
        EXPECT_EQ(row.m_status, QString::fromLatin1(k.status)) << where.toStdString();
        EXPECT_EQ(row.m_image, QString::fromLatin1(k.image)) << where.toStdString();
        EXPECT_EQ(row.m_details, QString::fromLatin1(k.details)) << where.toStdString();
        const QString flag = QString::fromLatin1(k.flag);
        EXPECT_EQ(row.m_bIsInternalConnectedCall, flag == "internal") << where.toStdString();
        EXPECT_EQ(row.m_bIsParkedCall, flag == "parked") << where.toStdString();
        EXPECT_EQ(row.m_bIsIVRCall, flag == "ivr") << where.toStdString();
        EXPECT_EQ(row.m_bIsRingingExternalCall, flag == "ringingExternal") << where.toStdString();
        EXPECT_EQ(row.m_bIsExternalConnectedCall, flag == "externalConnected") << where.toStdString();
        EXPECT_EQ(row.m_bIsQueueCall, flag == "queue") << where.toStdString();
    }
}

TEST_F(RowsTest, MergeTextsAndRefusal) {
    UIActiveCall row;
    auto in = makeLeg({1, 10, 3, true, "201", "300"});
    in->m_ownername = "Bob";
    in->m_othername = "Ann";
    ASSERT_TRUE(row.merge(in));
    EXPECT_EQ(row.m_callerName, "300 (Ann)");
    EXPECT_EQ(row.m_calleeName, "201 (Bob)");
    EXPECT_EQ(row.duration(), -1);
    EXPECT_TRUE(row.durationString().isNull());

    // Another call's leg is refused and the row stays as it was.
    EXPECT_FALSE(row.merge(makeLeg({2, 11, 1, false, "400", "500"})));
    EXPECT_EQ(row.m_calls.size(), 1u);
    EXPECT_EQ(row.m_callerName, "300 (Ann)");

    // A second outgoing dialing leg makes the single dialing image the connecting one.
    UIActiveCall dial;
    dial.merge(makeLeg({3, 12, 2, false, "201", "300"}));
    EXPECT_EQ(dial.m_image, "ActiveCallDialing@2x");
    dial.merge(makeLeg({4, 12, 1, true, "300", "201"}));
    EXPECT_EQ(dial.m_image, "ActiveCallConnecting@2x");

    // A contact found for the callee names it through the phonebook.
    auto bob = ContactPhonebookItem::create();
    bob->firstname = "Robert";
    svc.contacts["201"] = bob;
    UIActiveCall named;
    named.merge(in);
    EXPECT_TRUE(named.m_calleeName.startsWith("201 (")) << named.m_calleeName.toStdString();
}

TEST_F(RowsTest, MenusOnTypicalCalls) {
    // A (201) dials B (202), B rings.
    UIActiveCall ringing;
    auto a = makeLeg({1, 10, 2, false, "201", "202", 1, 1 | 8});
    auto b = makeLeg({2, 10, 1, true, "202", "201", 1, 1 | 8});
    a->m_othername = "Bea";
    b->m_othername = "Al";
    ringing.merge(a);
    ringing.merge(b);
    MenuPlan drop = ringing.patchMenuForDrop();
    EXPECT_TRUE(drop.enabled);
    EXPECT_EQ(drop.call, b);
    EXPECT_EQ(drop.title, ".accall.mnu.drop Al");
    MenuPlan pickup = ringing.patchMenuForPickup();
    EXPECT_EQ(pickup.call, b);
    EXPECT_EQ(pickup.title, ".accall.mnu.pickup Al");

    // A and B connected: every party is offered under the plain titles.
    UIActiveCall connected;
    auto a2 = makeLeg({3, 11, 3, false, "201", "202", 1, 1 | 4 | 16});
    auto b2 = makeLeg({4, 11, 3, true, "202", "201", 1, 1 | 4 | 16});
    connected.merge(a2);
    connected.merge(b2);
    drop = connected.patchMenuForDrop();
    EXPECT_TRUE(drop.enabled);
    EXPECT_EQ(drop.entries.size(), 2u);  // both parties offered
    EXPECT_EQ(drop.title, ".accall.mnu.drop");
    MenuPlan transfer = connected.patchMenuForTransfer();
    EXPECT_EQ(transfer.entries.size(), 2u);
    MenuPlan barge = connected.patchMenuForBargeIn(1);
    EXPECT_EQ(barge.call, a2);  // barge in stops at the first connected owner
    EXPECT_EQ(barge.title, ".accall.mnu.bargein");

    // Two connected legs of one owner: whisper offers that owner once, named in the title.
    UIActiveCall twoOfOne;
    twoOfOne.merge(makeLeg({5, 12, 3, false, "203", "300", 1, 16}));
    twoOfOne.merge(makeLeg({6, 12, 3, false, "203", "301", 1, 16}));
    MenuPlan whisper = twoOfOne.patchMenuForBargeIn(2);
    EXPECT_TRUE(whisper.enabled);
    EXPECT_TRUE(whisper.entries.empty());
    EXPECT_EQ(whisper.title, ".accall.mnu.whisper 203");
    EXPECT_EQ(whisper.type, 2);

    // Without SIP nothing of the barge-in family; a call with the user in it offers none either.
    svc.sip = false;
    EXPECT_FALSE(connected.patchMenuForBargeIn(3).enabled);
    svc.sip = true;
    UIActiveCall mine;
    mine.merge(makeLeg({7, 13, 3, false, "100", "202", 1, 16}));
    EXPECT_FALSE(mine.patchMenuForBargeIn(1).enabled);
}

TEST_F(RowsTest, RightsGatheringAndBargedInLegs) {
    // The user barged in on a call between 201 and 202 (an own leg 100 joined it).
    UIActiveCall row;
    auto a = makeLeg({1, 10, 3, false, "201", "202", 1, 1});
    auto b = makeLeg({2, 10, 3, true, "202", "201", 1, 4});
    auto me = makeLeg({3, 10, 3, false, "100", "201", 1, 1});
    a->m_bBargedIn = true;
    row.merge(a);
    row.merge(b);
    row.merge(me);
    row.getRights();
    EXPECT_EQ(row.m_rights, 1 | 4);
    EXPECT_TRUE(a->m_bBargedIn);  // a leg of the user: flags kept
    // The drop walk skips the user's own leg while a leg is barged in.
    for (const auto& e : row.patchMenuForDrop().entries)
        EXPECT_NE(e.call, me);

    UIActiveCall other;
    other.merge(a);
    other.merge(b);
    other.getRights();
    EXPECT_FALSE(a->m_bBargedIn);  // no leg of the user: cleared

    svc.loggedIn = false;
    other.getRights();
    EXPECT_EQ(other.m_rights, 0);
    EXPECT_FALSE(other.patchMenuForDrop().enabled);
}

TEST_F(RowsTest, PickupPrefersTheLocalLine) {
    UIActiveCall row;
    row.merge(makeLeg({1, 10, 1, true, "202", "300", 128, 8}));
    EXPECT_EQ(row.isEnabledForPickup(), 2);
    svc.ringingLines << "300";
    EXPECT_EQ(row.isEnabledForPickup(), 1);
    svc.sip = false;
    EXPECT_EQ(row.isEnabledForPickup(), 0);
}

}  // namespace
