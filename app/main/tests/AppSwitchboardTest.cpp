// The switchboard's services as the program installs them, on a real hub and line manager: pick-up, transfer
// and divert reach the lines, and the active account keeps the expanded queues and the bridge choices in its
// profile file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/accounts/SIPAccountProfile.h"
#include "app/accounts/SIPAccountsManager.h"
#include "app/core/ImageStore.h"
#include "app/core/PhoneEngine.h"
#include "app/lines/PhoneLine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/main/AppServices.h"
#include "app/main/AppSwitchboardServices.h"
#include "app/main/tests/AppHubFixture.h"
#include "app/model/SwitchboardBridge.h"
#include "testing/FakeMainLoop.h"

namespace {

const QString kAccount = QStringLiteral(QP_SOURCE_DIR "/app/accounts/tests/fixtures/alice.qorconfig");

// The services over lists of the test's own (the program's come from the model).
class Services : public AppSwitchboardServices {
public:
    using AppSwitchboardServices::AppSwitchboardServices;
    SwitchboardLists* switchboardLists() const override { return lists; }
    SwitchboardLists* lists = nullptr;
};

struct AppSwitchboard : AppHubFixture {
    AppSwitchboard() {
        services = std::make_unique<Services>([this] { return app->lineManager(); }, app->accounts());
    }
    ~AppSwitchboard() override { services.reset(); }
    SIPAccountProfile* importAccount() { return AppHubFixture::importAccount(kAccount); }

    std::unique_ptr<Services> services;
};

TEST_F(AppSwitchboard, LineCallsWaitForTheLinesAndThenReachThem) {
    // Before the hub's first show there are no lines: nothing to pick up, nothing happens.
    EXPECT_FALSE(services->canPickupIncomingCallFrom(QStringLiteral("300")));
    services->pickupIncomingCallFrom(QStringLiteral("300"));
    services->transferCallFrom(QStringLiteral("300"), 7, QStringLiteral("202"));

    makeLines();
    PhoneLineManager* lines = app->lineManager();
    ASSERT_TRUE(lines);
    PhoneLine* ringing = lines->line(2);
    ringing->m_nVCECallStatus = 4;
    ringing->m_callRemoteExt = QStringLiteral("300");
    EXPECT_TRUE(services->canPickupIncomingCallFrom(QStringLiteral("300")));
    EXPECT_FALSE(services->canPickupIncomingCallFrom(QStringLiteral("301")));
    EXPECT_FALSE(services->canPickupIncomingCallFrom(QString()));

    // No line holds a call from 555: the line manager opens a line for the PBX-side transfer of leg 7, and
    // for the divert of leg 8 once that one is taken.
    services->transferCallFrom(QStringLiteral("555"), 7, QStringLiteral("202"));
    EXPECT_EQ(lines->line(0)->m_callId, 1007);
    lines->line(0)->m_nVCECallStatus = 2;
    services->divertIncomingCallFrom(QStringLiteral("556"), 8, QStringLiteral("202"));
    EXPECT_EQ(lines->line(1)->m_callId, 1008);
}

TEST_F(AppSwitchboard, TheActiveAccountKeepsQueuesAndBridges) {
    // No account: nothing stored, nothing written.
    EXPECT_FALSE(services->hasActiveAccount());
    EXPECT_TRUE(services->storedQueues().empty());
    services->saveQueues({1, 2});

    SIPAccountProfile* account = importAccount();
    ASSERT_TRUE(account);
    EXPECT_TRUE(services->hasActiveAccount());
    services->saveQueues({10, 12});
    EXPECT_EQ(services->storedQueues(), (std::vector<int>{10, 12}));

    SwitchboardLists lists;
    auto bridge = std::make_shared<SwitchboardBridge>();
    bridge->m_vex = QStringLiteral("9001");
    bridge->m_name = QStringLiteral("Branch");
    bridge->m_bShow = false;
    auto group = std::make_shared<SwitchboardGroup>();
    group->m_groupid = 4;
    group->m_name = QStringLiteral("Sales");
    group->m_bExpanded = false;
    bridge->m_groups = {group};
    lists.m_swBridges = {bridge};
    services->saveSwitchboardBridges();  // no lists: nothing written
    services->lists = &lists;
    services->saveSwitchboardBridges();

    // Read back from the file, as the next start reads it.
    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(account->m_path, false));
    QVariantList queues;
    back.getQueues(queues);
    EXPECT_EQ(queues, (QVariantList{10, 12}));
    const QVariantList stored = back.loadSwitchboardBridges();
    ASSERT_EQ(stored.size(), 1);
    const QVariantMap b = stored.front().toMap();
    EXPECT_EQ(b.value(QStringLiteral("vex")).toString(), "9001");
    EXPECT_EQ(b.value(QStringLiteral("name")).toString(), "Branch");
    EXPECT_FALSE(b.value(QStringLiteral("show")).toBool());
    const QVariantList groups = b.value(QStringLiteral("groups")).toList();
    ASSERT_EQ(groups.size(), 1);
    const QVariantMap g = groups.front().toMap();
    EXPECT_EQ(g.value(QStringLiteral("id")).toInt(), 4);
    EXPECT_EQ(g.value(QStringLiteral("name")).toString(), "Sales");
    EXPECT_TRUE(g.value(QStringLiteral("show")).toBool());
    EXPECT_FALSE(g.value(QStringLiteral("expanded")).toBool());
}

}  // namespace
