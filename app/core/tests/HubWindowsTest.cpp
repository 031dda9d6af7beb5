// The hub's side of the window framework: names to slots and hub operations, and a restore at start that
// goes from the stored order through the real manager to the hub's openers.
#include "app/core/HubWindows.h"
#include "app/core/PersistLayout.h"
#include "app/core/tests/HubFixture.h"

#include <QRegularExpression>
#include <QWidget>

namespace {

class WindowView : public FakeView {
public:
    WindowView(CallLog& log, const QString& name) : FakeView(log, name) {}
    QWidget* hubWindow() override { return &window; }
    QWidget window;
};

class HubWindowsTest : public HubTest {
protected:
    HubWindowsTest() { hub.m_windowOpener = &windows; }
    HubWindows windows{hub};
};

TEST_F(HubWindowsTest, OpeningByNameGoesThroughTheHubOperationWithTheTableArguments) {
    startAll();
    const struct {
        const char* name;
        QStringList opened;
    } rows[] = {
        {"GreetingsWindow", {"open.GreetingsWindow"}},
        {"DRSetWindow", {"open.DRSetWindow false"}},
        {"SwitchboardWindow", {"open.SwitchboardWindow -1"}},
        {"AccountsWindow", {"open.AccountsWindow"}},
        {"ChatSettingsWindow", {"open.ChatSettingsWindow"}},
        {"SettingsWindow", {}},  // the manager never opens these
        {"AboutWindow", {}},
        {"NoSuchWindow", {}},
    };
    hub.m_windowOpener = &opener;
    for (const auto& row : rows) {
        log.clear();
        windows.openWindow(QLatin1String(row.name));
        EXPECT_EQ(log.calls, row.opened) << row.name;
    }
}

TEST_F(HubWindowsTest, SlotWindowsAreTheWindowsOfTheFilledSlots) {
    startAll();
    WindowView greetings(log, "greetings");
    hub.m_greetingsWindow.set(&greetings);
    EXPECT_EQ(windows.slotWindow("GreetingsWindow"), &greetings.window);
    EXPECT_EQ(windows.slotWindow("SwitchboardWindow"), nullptr);
    EXPECT_EQ(windows.slotWindow("Unknown"), nullptr);
    hub.m_greetingsWindow.clear();
    EXPECT_EQ(windows.slotWindow("GreetingsWindow"), nullptr);
}

// A ringing call with steal focus on leaves the switchboard in front while it is shown maximised.
TEST_F(HubWindowsTest, TheSwitchboardIsMaximisedOnlyWhileShownSo) {
    startAll();
    EXPECT_FALSE(windows.switchboardMaximized());
    WindowView board(log, "switchboard");
    hub.m_switchboardWindow.set(&board);
    board.window.show();
    EXPECT_FALSE(windows.switchboardMaximized());
    board.window.showMaximized();
    EXPECT_TRUE(windows.switchboardMaximized());
    board.window.hide();
    EXPECT_FALSE(windows.switchboardMaximized());
    hub.m_switchboardWindow.clear();
}

TEST_F(HubWindowsTest, StoredWindowsReopenAtStartLeastRecentFirst) {
    PersistLayout store(dir.path());
    const QStringList stored{"GreetingsWindow", "SwitchboardWindow", "AboutWindow"};
    store.saveWndOrderData(&stored);
    ASSERT_TRUE(store.save());

    startAll();
    hub.m_windowOpener = &opener;
    OpenedWindowsManager manager(windows, store);
    manager.restoreWindows();
    const auto opened = [this] { return log.calls.filter(QRegularExpression("^open\\.")); };
    loop.advance(699ms);
    EXPECT_TRUE(opened().isEmpty());
    loop.advance(1ms);
    EXPECT_EQ(opened(), (QStringList{"open.SwitchboardWindow -1", "open.GreetingsWindow"}));
}

}  // namespace
