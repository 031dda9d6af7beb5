// The switchboard end to end: QorPhone logged in to the fake PBX's API (SIPp as its registrar), the user
// opens the switchboard with the toolbar's button, the active-calls table shows the call the PBX reports,
// and the table's context menu drops it: the PBX receives the drop of that leg. Real X input events; the
// assertions read the program's UI probe and the requests the fake PBX recorded.
#include <gtest/gtest.h>

#include <QString>

#include "app/main/tests/E2eAccount.h"
#include "app/main/tests/E2eHarness.h"
#include "app/main/tests/E2ePbxThread.h"
#include "app/schema/GenericMessage.pb.h"
#include "engine/PbxIdentity.h"
#include "stack/tests/SippPeer.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace qp::stack::test;
using namespace std::chrono_literals;
using namespace Kelvo::Notifications;

namespace {

constexpr int kLeg = 41;

// The PBX's groups as it sends them, with an outside call connected at extension 102.
GenericMessage groupsWithCall(const fakepbx::FakePbx& pbx) {
    GenericMessage push = pbx.localBridgeFull();
    for (auto& group : *push.mutable_groupsinfo()->mutable_items())
        for (auto& member : *group.mutable_members()->mutable_items()) {
            if (member.extensionnumber() != "102")
                continue;
            LocalConnections* calls = member.mutable_connections();
            calls->set_action(FullUpdate);
            LocalConnection* leg = calls->add_items();
            leg->set_action(FullUpdate);
            leg->set_id(kLeg);
            leg->set_callid(900);
            leg->set_state(LocalConnectionState(3));
            leg->set_isincoming(true);
            leg->set_ownerdn("102");
            leg->set_ownercallerid("102");
            leg->set_otherpartycallerid("5550100");
            leg->set_otherpartytype(DnType(128));
        }
    return push;
}

TEST(E2eSwitchboard, ShowsThePbxsCallAndDropsItFromTheMenu) {
    e2e::XServer x;
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    SippPeer sip;
    ASSERT_TRUE(sip.start(e2e::registrar()) && sip.waitListening()) << sip.errors();
    e2e::PbxThread api;
    ASSERT_TRUE(api.start(e2e::kPbxFixture, &error)) << error.toStdString();
    // The PBX lets the user drop the leg (and nothing else).
    api.run([&api] {
        api.pbx().setHandler(124, [](const QString&, const GenericMessage&, GenericMessage& answer) {
            answer.set_messageid(214);
            answer.mutable_connectioncapabilitymask()->set_connectioncapabilities(1);
        });
    });

    e2e::Phone phone;
    ASSERT_TRUE(e2e::importAccount(phone, sip.port(), api.baseUrl(), &error)) << error.toStdString();
    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    const auto diagnostics = [&] {
        return "\n--- screen ---\n" + phone.screen().toStdString() + "\n--- log ---\n" +
               phone.log().toStdString();
    };
    ASSERT_TRUE(phone.waitForLog(QStringLiteral("API: logged in"), qp::test::kSessionBound)) << diagnostics();

    // The user opens the switchboard with the toolbar's button.
    ASSERT_TRUE(
        e2e::waitUntil([&] { return e2e::probeItem(phone.screen(), QStringLiteral("tbButton11")).found; },
                       qp::test::kSessionBound))
        << diagnostics();
    const e2e::ProbeItem button = e2e::probeItem(phone.screen(), QStringLiteral("tbButton11"));
    ASSERT_TRUE(e2e::click(x.display(), button.x + button.width / 2, button.y + button.height / 2));
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("window SwitchboardWindow"), qp::test::kSessionBound))
        << diagnostics();

    // The PBX reports a call at 102; the table shows it (pushed again until the stream carries it).
    e2e::ProbeItem row;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            api.run([&api] {
                if (api.pbx().streamOpen())
                    api.pbx().pushMessage(groupsWithCall(api.pbx()));
            });
            row = e2e::probeRow(phone.screen(), QStringLiteral("m_list"), QStringLiteral("5550100"));
            return row.found;
        },
        qp::test::kSessionBound))
        << diagnostics();
    EXPECT_TRUE(row.text.contains(QStringLiteral("102"))) << row.text.toStdString();
    EXPECT_TRUE(x.screenshot(QStringLiteral(QP_SCREENSHOT_DIR "/switchboard.png"), &error))
        << error.toStdString();

    // Right click on the row: the panel asks the PBX for the leg's rights, then opens its menu; the only
    // enabled item is Drop, reached with the keyboard.
    e2e::xdotool(x.display(),
                 {QStringLiteral("mousemove"), QString::number(row.x + row.width / 3),
                  QString::number(row.y + row.height / 2), QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(e2e::waitUntil([&] { return api.countOf(124) >= 1; }, qp::test::kStepBound)) << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("window m_ctxMenuItem"), qp::test::kStepBound))
        << diagnostics();
    e2e::xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(e2e::waitUntil([&] { return api.countOf(115) == 1; }, qp::test::kStepBound)) << diagnostics();
    int dropped = -1;
    api.run([&] {
        for (const auto& r : api.pbx().requests())
            if (r.messageId == 115 && r.message && r.message->has_dropcall())
                dropped = r.message->dropcall().localconnectionid();
    });
    EXPECT_EQ(dropped, kLeg);
    EXPECT_EQ(api.countOf(117), 0);  // nothing was picked up
    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

}  // namespace
