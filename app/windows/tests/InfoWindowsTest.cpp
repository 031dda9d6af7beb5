/*
 * Opens the updates, about, notice and voicemail windows by name and checks their texts and what
 * their buttons cause. A fake session supplies the state the windows read and records what they
 * ask of it, and a fake main loop lets a test move time forward by hand. Windows are reached both
 * directly and through the pointers the hub keeps, so the link between hub and window is tested
 * along with the contents.
 */
#include <gtest/gtest.h>

#include "app/core/PhoneEngine.h"
#include "app/windows/AboutWindow.h"
#include "app/windows/DRSetWindow.h"
#include "app/windows/Update14Window.h"
#include "app/windows/UpdatesWindow.h"
#include "app/windows/WindowsRegistry.h"
#include "app/windows/tests/FakeWindowsSession.h"
#include "app/windows/tests/WindowsTestKit.h"
#include "testing/FakeMainLoop.h"

namespace {
class InfoWindows : public ::testing::Test {
protected:
    void SetUp() override { registerConfigurationWindows(); }
    FakeMainLoop loop;
    FakeWindowsSession session;
    PhoneEngine hub;
};
}  // namespace

TEST_F(InfoWindows, UpdatesWindowStatesAndInstallOnlyDownloads) {
    // A missing session outranks a waiting update: the first row has updates set, yet expects the
    // no-connection text and tag 0.
    struct Case {
        bool logged, updates;
        const char *message, *button;
        int tag;
    } cases[] = {
        {false, true, ".msg.update.noconn", ".ok", 0},
        {true, false, ".msg.update.ok", ".ok", 0},
        {true, true, ".msg.update.new", ".btn.update.install", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        session.logged = c.logged;
        session.updates = c.updates;
        // The hub outlives the loop's rows, so the flag is cleared to make the check below speak
        // for this opening alone.
        hub.m_bUpdateDialogShown = false;
        // A QPointer turns null when its object is destroyed, so the window can still be asked
        // about after the click that closes it.
        QPointer<UpdatesWindow> w = openWindow<UpdatesWindow>(QStringLiteral("UpdatesWindow"));
        ASSERT_TRUE(w);
        EXPECT_EQ(hub.m_updatesWindow.object(), w.data());
        EXPECT_EQ(w->m_lbMessage->text(), QLatin1String(c.message));
        EXPECT_EQ(w->m_btnOK->text(), QLatin1String(c.button));
        EXPECT_EQ(w->buttonTag(), c.tag);
        EXPECT_EQ(hub.m_bUpdateDialogShown, c.tag == 1);
        // Drops whatever opening the window recorded, leaving just the calls the click makes.
        session.calls.clear();
        w->m_btnOK->click();
        loop.advance(std::chrono::milliseconds(200));
        EXPECT_TRUE(isClosed(w));
        EXPECT_EQ(session.calls, c.tag == 1 ? QStringList{QStringLiteral("download")} : QStringList());
        EXPECT_FALSE(hub.m_updatesWindow);
    }
}

TEST_F(InfoWindows, UpdatesWindowReevaluatesWhenTold) {
    session.logged = false;
    auto* w = openWindow<UpdatesWindow>(QStringLiteral("UpdatesWindow"));
    session.logged = true;
    session.updates = true;
    // The session changed behind an open window; this call makes it work out its tag again, from 0
    // to 1.
    hub.m_updatesWindow->onUpdates();
    EXPECT_EQ(w->buttonTag(), 1);
    w->closeImmediately();
}

TEST_F(InfoWindows, AboutShowsWhatTheHubReports) {
    hub.m_strAboutVersion = QStringLiteral("1.0.0");
    auto* w = openWindow<AboutWindow>(QStringLiteral("AboutWindowVCE"));
    EXPECT_EQ(w->m_edVersion->text(), QStringLiteral("1.0.0"));
    EXPECT_TRUE(w->m_edPBXVersion->text().isEmpty());
    hub.m_aboutWindow->onAboutInfo(
        QVariantMap{{"version", "1.0.1"}, {"pbxVersion", "20.1"}, {"protocol", "1.1"}});
    EXPECT_EQ(w->m_edPBXVersion->text(), QStringLiteral("20.1"));
    EXPECT_EQ(w->m_edPBXProtocol->text(), QStringLiteral("1.1"));
    w->closeImmediately();
    EXPECT_FALSE(hub.m_aboutWindow);
}

TEST_F(InfoWindows, NoticeAndVoicemailDialogTexts) {
    auto* n = openWindow<Update14Window>(QStringLiteral("Update14Window"));
    EXPECT_EQ(n->windowTitle(), QStringLiteral("Qor client"));
    EXPECT_EQ(n->m_lbMessage->text(), QStringLiteral(".not_compatible_pbx"));
    n->closeImmediately();
    auto* d = openWindow<DRSetWindow>(QStringLiteral("DRSetWindow"), false);
    EXPECT_EQ(d->m_lbNumber->text(), QStringLiteral(".srv.voicemail:"));
    EXPECT_FALSE(d->m_bCallOnClose);
    hub.m_drSetWindow->setCallOnClose(true);
    // A later false must not take back an earlier true, so the flag stays set.
    hub.m_drSetWindow->setCallOnClose(false);
    EXPECT_TRUE(d->m_bCallOnClose);
    d->closeImmediately();
}
