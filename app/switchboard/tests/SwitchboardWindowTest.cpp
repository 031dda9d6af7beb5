// The switchboard window and its settings window: the manager layout and its panels' slots, the stored
// mode, saving once per toggle with one notification, the bridge table.
#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/mainwindow/UiNotifications.h"
#include "app/model/SwitchboardBridge.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwManagerView.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/SwitchboardSettingsWindow.h"
#include "app/switchboard/SwitchboardWindow.h"
#include "app/switchboard/tests/SwitchboardFakes.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>

namespace {

// Windows register themselves in the hub's slots and read the services, so each test closes and
// deletes its windows before these members are destroyed. Delayed work runs on the fake loop: time
// passes only when a test advances it.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { svc.preferences = &prefs; }
    FakeMainLoop loop;
    PhoneEngine hub;
    FakeServices svc;
    Preferences prefs;
};

TEST_F(WindowTest, EveryModeBuildsTheManagerLayoutAndClosingClearsTheSlots) {
    // A user value of -1 or an invalid QVariant means the stored mode is used, and a stored -1
    // falls back to 5. A real user value wins: stored 5 with user value 2 opens mode 2.
    struct Case {
        int stored;
        QVariant userData;
        int mode;
    } cases[] = {{5, QVariant(-1), 5}, {-1, QVariant(-1), 5}, {5, QVariant(2), 2}, {3, QVariant(), 3}};
    for (const Case& k : cases) {
        prefs.setM_nswViewMode(k.stored);
        // The services outlive each case, so the counter starts again. One save is expected per
        // opening, even where the mode stays the same, as with stored 5.
        svc.prefSaves = 0;
        auto* w = new SwitchboardWindow;
        w->onInitDialog(nullptr, k.userData);
        // Has to be an ASSERT: the static_cast further down relies on the view being an
        // SwManagerView.
        ASSERT_TRUE(dynamic_cast<SwManagerView*>(w->m_currentView)) << k.stored;
        EXPECT_EQ(w->m_nViewMode, k.mode);
        EXPECT_EQ(prefs.m_nswViewMode(), k.mode);
        EXPECT_EQ(svc.prefSaves, 1);
        EXPECT_EQ(hub.m_switchboardWindow.object(), w);
        EXPECT_EQ(hub.m_swUserView.object(), static_cast<SwManagerView*>(w->m_currentView)->m_presenceView);

        // Opening again keeps the layout.
        SwitchboardContent* layout = w->m_currentView;
        w->setTab(-1);
        EXPECT_EQ(w->m_currentView, layout);
        // Closing must empty the slots while the window still exists; the delete comes only after
        // both have been checked.
        w->onWindowWillClose();
        EXPECT_FALSE(hub.m_switchboardWindow);
        EXPECT_FALSE(hub.m_swUserView);
        delete w;
    }
}

TEST_F(WindowTest, PanelsTakeTheirSlotsAfterTheirFirstShowing) {
    auto* w = new SwitchboardWindow;
    w->onInitDialog(nullptr, QVariant(-1));
    auto* layout = static_cast<SwManagerView*>(w->m_currentView);
    w->show();
    // Unlike the presence view, which has its slot right after onInitDialog, the two call panels
    // register later. Showing the window is not enough; the loop has to run first.
    EXPECT_FALSE(hub.m_activeCallsView);
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(hub.m_activeCallsView.object(), layout->m_activeCallsView);
    EXPECT_EQ(hub.m_queueCallsView.object(), layout->m_queuesView);
    EXPECT_EQ(layout->m_queuesView->persistSection(), "SwManagerQAgents");
    // One request each: the first showing must not ask the PBX twice for the same list.
    EXPECT_EQ(svc.activeRequests, 1);
    EXPECT_EQ(svc.queueRequests, 1);
    EXPECT_EQ(svc.presenceRequests, 1);
    w->onWindowWillClose();
    EXPECT_FALSE(hub.m_activeCallsView);
    EXPECT_FALSE(hub.m_queueCallsView);
    delete w;
}

TEST_F(WindowTest, SettingsSaveOncePerChangeAndAnnounceIt) {
    SwitchboardLists lists;
    auto bridge = std::make_shared<SwitchboardBridge>();
    bridge->m_name = "Local";
    // The table lists the bridge in row 0 and its groups below it, G1 in row 1 and G2 in row 2,
    // indented by four spaces. That gives the three rows expected and the row numbers passed to
    // onSelectBridge.
    for (int id : {1, 2}) {
        auto g = std::make_shared<SwitchboardGroup>();
        g->m_groupid = id;
        g->m_name = QStringLiteral("G%1").arg(id);
        bridge->m_groups.push_back(g);
    }
    lists.m_swBridgesActive = {bridge};
    svc.lists = &lists;
    // An order the combo box does not offer. It must show no selection and must not overwrite the
    // stored 7 when another setting is saved.
    prefs.setM_nswSortPresenceBy(7);

    SwitchboardSettingsWindow w;
    w.onInitDialog(nullptr, QVariant());
    EXPECT_EQ(w.m_cbSortBy->currentIndex(), -1);  // no item for 7
    EXPECT_EQ(w.m_bridges->rowCount(), 3);
    EXPECT_EQ(w.m_bridges->index(1, 0).data().toString(), "    G1");

    int notes = 0;
    QObject context;
    ui::Notifications::observe(switchboard::kSwitchboardSettingsChanged, &context, [&] { ++notes; });

    // The notification follows 100 ms after the click: none at 99 ms, one at 100.
    w.m_ckShowParkedCalls->click();
    loop.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(notes, 0);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(svc.prefSaves, 1);
    EXPECT_FALSE(prefs.m_bswShowParkedCalls());
    EXPECT_EQ(prefs.m_nswSortPresenceBy(), 7);  // kept until another order is chosen

    // A group toggles alone; the bridge hides its groups and shows them again with their choices.
    w.onSelectBridge(2);
    // Row 2 is m_groups[1]. Its hidden state has to survive the bridge being switched off and on,
    // which takes the table from three rows to one and back.
    EXPECT_FALSE(bridge->m_groups[1]->m_bShow);
    EXPECT_EQ(w.m_bridges->rowCount(), 3);
    w.onSelectBridge(0);
    EXPECT_EQ(w.m_bridges->rowCount(), 1);
    w.onSelectBridge(0);
    EXPECT_EQ(w.m_bridges->rowCount(), 3);
    EXPECT_FALSE(bridge->m_groups[1]->m_bShow);
    EXPECT_EQ(svc.bridgeSaves, 3);
    // The three toggles were made without advancing the clock, and each still gets its own
    // notification: one from the check box plus three makes four. The preferences are saved just
    // as often.
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(notes, 4);
    EXPECT_EQ(svc.prefSaves, 4);
    w.onWindowWillClose();
}

TEST_F(WindowTest, DividersAndTheCallsTableLayoutAreKept) {
    QTemporaryDir dir;
    PersistLayout store(dir.path());
    svc.layoutStore = &store;
    // Both openings use the same window size, since the divider positions compared later depend on
    // it. Events are processed so that the layout is settled before anything is measured.
    auto open = [] {
        auto* w = new SwitchboardWindow;
        w->onInitDialog(nullptr, QVariant(-1));
        w->resize(1000, 700);
        w->show();
        QCoreApplication::processEvents();
        return w;
    };
    SwitchboardWindow* w = open();
    auto* layout = static_cast<SwManagerView*>(w->m_currentView);
    EXPECT_EQ(store.getFloat(SwManagerView::kVSplitterKey, 0), 0);  // nothing stored: the default split
    // A splitter scales the sizes it is given to the room it has, so 200 is a proportion and not a
    // promise. The test therefore reads the resulting height back and compares with that.
    layout->m_splitter->setSizes({200, 440});
    QCoreApplication::processEvents();
    layout->m_activeCallsView->table()->sortByColumn(3, Qt::DescendingOrder);
    // Read before the window closes, as the panel is not available after the delete.
    const int height = layout->m_activeCallsView->height();
    w->onWindowWillClose();
    delete w;
    EXPECT_EQ(store.getFloat(SwManagerView::kVSplitterKey, 0), height);
    EXPECT_GT(store.getFloat(SwManagerView::kHSplitterKey, 0), 0);

    w = open();
    layout = static_cast<SwManagerView*>(w->m_currentView);
    const QHeaderView* header = layout->m_activeCallsView->table()->horizontalHeader();
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The restored size may differ by up to two pixels, which leaves room for rounding when the
    // splitter shares out its height.
    EXPECT_NEAR(layout->m_splitter->sizes().front(), height, 2);
    w->onWindowWillClose();
    delete w;
}

TEST_F(WindowTest, TheListsScrollBarsFollowTheDarkScheme) {
    // The scheme is set before the window is built, so the lists are created under the dark
    // colours.
    hub.m_schemeDark = COLORSCHEME::dark();
    hub.m_schemeLight = COLORSCHEME::light();
    hub.setScheme(0, false);
    auto* w = new SwitchboardWindow;
    w->onInitDialog(nullptr, QVariant(-1));
    auto* layout = static_cast<SwManagerView*>(w->m_currentView);
    const QAbstractScrollArea* lists[] = {layout->m_activeCallsView->table(), layout->m_queuesView->tree()};
    for (const QAbstractScrollArea* list : lists) {
        QScrollBar* bar = list->horizontalScrollBar();
        // The window is not shown, so the bar gets a fixed size; grab() paints it all the same. A
        // page step of 20 over a range of 100 makes the handle about 20/120 of the groove, some 40
        // of 240 pixels, and value 50 centres it, at about 100 to 140.
        bar->resize(240, 16);
        bar->setRange(0, 100);
        bar->setPageStep(20);
        bar->setValue(50);
        // The middle half holds the handle and the groove either side of it, no arrow.
        const QImage image = bar->grab().toImage();
        int lightest = 0;
        // Scans x from 60 to 179 at half the bar's height and keeps the lightest pixel, so a
        // single light part, handle or groove, is enough to fail the check.
        for (int x = 60; x < 180; ++x)
            lightest = std::max(lightest, image.pixelColor(x, 8).lightness());
        // Near the panel colour: a bar in the default light palette is nearly 200 above it.
        EXPECT_LT(lightest - hub.m_clrPanelBackground.lightness(), 96) << list->objectName().toStdString();
    }
    w->onWindowWillClose();
    delete w;
}

}  // namespace
