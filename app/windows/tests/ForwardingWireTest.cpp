// The forwarding window against the fake PBX through the real API client: what the user changes reaches the
// PBX as one profile update.
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/model/FwProfileAvNoAnswer.h"
#include "app/model/FwProfileAvailable.h"
#include "app/model/FwProfileManager.h"
#include "app/windows/ForwardingRulesWindow.h"
#include "app/windows/QKWindowsSession.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/WindowsTestKit.h"

using namespace Kelvo::Notifications;

// Puts the window on top of the API client fixture, which supplies the fake PBX, the session and
// the loop.
class ForwardingWire : public KelvoTest {
protected:
    void TearDown() override {
        if (window)
            window->closeImmediately();
        // The provider must go before the base fixture takes down the session behind it.
        setWindowsSessionProvider({});
        WindowsEnv::instance().reset();
        KelvoTest::TearDown();
    }
    QPointer<ForwardingRulesWindow> window;
};

TEST_F(ForwardingWire, ACheckBoxSendsTheProfileToThePbx) {
    pbx.stream().pushMyInfoOnRequest = false;
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    // The hub's current session is set before installing, and the assertion below confirms that
    // the windows then find a session.
    hub.current = session;
    QKWindowsSession::install();
    ASSERT_NE(windowsSession(), nullptr);

    FwProfileManager manager;
    // Only the timeout is filled in; the busy rule and the destinations are not assigned.
    auto profile = std::make_shared<FwProfile>();
    profile->m_id = 7;
    profile->m_strKey2 = QStringLiteral("Available");
    profile->m_available = std::make_shared<FwProfileAvailable>();
    profile->m_available->m_noAnswer = std::make_shared<FwProfileAvNoAnswer>();
    profile->m_available->m_noAnswer->m_timeout = 25;
    manager.m_profiles = {profile};
    WindowsEnv::instance().profiles = [&manager] { return &manager; };

    registerConfigurationWindows();
    window = openWindow<ForwardingRulesWindow>(QStringLiteral("ForwardingRulesWindow"));
    ASSERT_TRUE(window);
    loop.advance(std::chrono::milliseconds(100));
    window->rulesView()->m_availableView->m_ckMultipleCalls->click();

    // The request passes through the client, so the loop is pumped until the PBX has counted it.
    // 108 is the id of the message that carries the profile update.
    ASSERT_TRUE(pump([&] { return pbx.countOf(108) == 1; }));
    const GenericMessage* sent = nullptr;
    for (const auto& r : pbx.requests())
        if (r.messageId == 108)
            sent = r.message.get();
    ASSERT_TRUE(sent);
    const auto& list = sent->updatefwdprofiles().update();
    // One click must give one update with one profile in it.
    ASSERT_EQ(list.items_size(), 1);
    const ForwardingProfile& item = list.items(0);
    EXPECT_EQ(item.id(), 7);
    EXPECT_TRUE(item.available().usephonebusystatus());
    // Never set in the profile, so it arrives as false: the click changed only its own flag.
    EXPECT_FALSE(item.available().ringmymobile());
    // The untouched timeout travels too, because the whole profile is sent and not just the
    // change.
    EXPECT_EQ(item.available().noanswertimeout(), 25);
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join("\n").toStdString();
}
