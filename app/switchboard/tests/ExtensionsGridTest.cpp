// The extensions grid: the column order, which cells a bridge list gives under the switchboard choices, and
// the selection rules of the grid's menu and keys.
#include "app/core/Preferences.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/ModelServices.h"
#include "app/model/SwitchboardBridge.h"
#include "app/switchboard/SwUserView.h"
#include "app/switchboard/tests/ModelSignals.h"
#include "app/switchboard/tests/SwitchboardFakes.h"
#include "testing/FakeMainLoop.h"

#include <gtest/gtest.h>
#include <QMenu>

namespace {

TEST(GridOrder, ReadsDownTheColumns) {
    struct Case {
        int items;
        size_t columns;
        std::vector<int> grid;
    } cases[] = {
        {7, 3, {1, 4, 6, 2, 5, 7, 3}},
        {10, 4, {1, 4, 7, 9, 2, 5, 8, 10, 3, 6}},
        {4, 0, {1, 2, 3, 4}},
        {3, 5, {1, 2, 3}},
        {0, 3, {}},
    };
    for (const Case& k : cases) {
        std::vector<int> items;
        for (int i = 1; i <= k.items; ++i)
            items.push_back(i);
        EXPECT_EQ(swgrid::reorderGrid(items, k.columns), k.grid) << k.items << " in " << k.columns;
    }
}

// Two bridges: the local one (groups 1 "Sales" with 101, 102 unregistered, 103; group 2 "All" with 101 again)
// and a remote one "B" whose entry the test varies.
class GridFixture : public ::testing::Test {
protected:
    void SetUp() override {
        svc.preferences = &prefs;
        svc.lists = &lists;
        local = makeBridge(QString(), "Local");
        local->m_bLocal = true;
        remote = makeBridge("900", "B");
        sales = addGroup(local, 1, "Sales");
        all = addGroup(local, 2, "All");
        c101 = addMember(sales, local, 1, "101", "Cleo", true);
        addMember(sales, local, 2, "102", "Ben", false);
        addMember(sales, local, 3, "103", "Abe", true);
        addMember(all, local, 1, "101", "Cleo", true);
        auto far = addGroup(remote, 7, "Far");
        addMember(far, remote, 9, "201", "Zoe", true);
        lists.m_swBridgesActive = {entryFor(QString()), entryFor("900")};
        bridges = {remote, local};
    }
    static BridgePtr makeBridge(const QString& vex, const char* name) {
        auto b = std::make_shared<NSBridge>();
        b->m_vex = vex;
        b->m_name = name;
        return b;
    }
    static PresenceGroupPtr addGroup(const BridgePtr& b, int id, const char* name) {
        auto g = PresenceGroup::create();
        g->groupid = id;
        g->name = name;
        g->bridge = b;
        b->m_groups.push_back(g);
        return g;
    }
    static PresenceItemPtr addMember(const PresenceGroupPtr& g, const BridgePtr& b, int id, const char* ext,
                                     const char* first, bool registered) {
        auto c = ContactPhonebookItem::create();
        c->contactid = id;
        c->firstname = first;
        c->setExtension(ext);
        c->setBridge(b);
        auto item = std::make_shared<PresenceItem>();
        item->pbitem = c;
        item->contactid = id;
        item->bRegistered = registered;
        item->group = g;
        g->items.push_back(item);
        return item;
    }
    std::shared_ptr<SwitchboardBridge> entryFor(const QString& vex) {
        auto e = std::make_shared<SwitchboardBridge>();
        e->m_vex = vex;
        return e;
    }
    QStringList texts(const std::vector<PresenceItemPtr>& cells) {
        QStringList out;
        for (const auto& c : cells)
            out << (c->bIsGroupHeader ? "[" + c->group.lock()->name + "]" : c->pbitem->firstname);
        return out;
    }
    swgrid::Options options;
    FakeMainLoop loop;
    FakeServices svc;
    Preferences prefs;
    SwitchboardLists lists;
    BridgePtr local, remote;
    PresenceGroupPtr sales, all;
    PresenceItemPtr c101;
    std::vector<BridgePtr> bridges;
};

TEST_F(GridFixture, VisibilityHeadersAndDuplicates) {
    EXPECT_EQ(texts(swgrid::buildCells(bridges, &lists, options)),
              (QStringList{"[Sales]", "Cleo", "Abe", "[All]", "Cleo", "[Far]", "Zoe"}));
    options.groupHeaders = false;
    EXPECT_EQ(texts(swgrid::buildCells(bridges, &lists, options)), (QStringList{"Cleo", "Abe", "Zoe"}));
    options.showUnregistered = true;
    options.sortBy = 1;
    EXPECT_EQ(texts(swgrid::buildCells(bridges, &lists, options)),
              (QStringList{"Abe", "Ben", "Cleo", "Zoe"}));

    // A hidden group, a hidden bridge, a bridge without an entry.
    options = {};
    auto hidden = std::make_shared<SwitchboardGroup>();
    hidden->m_groupid = 1;
    hidden->m_bShow = false;
    lists.m_swBridgesActive[0]->m_groups = {hidden};
    lists.m_swBridgesActive[1]->m_bShow = false;
    EXPECT_EQ(texts(swgrid::buildCells(bridges, &lists, options)), (QStringList{"[All]", "Cleo"}));
    lists.m_swBridgesActive.pop_back();
    lists.m_swBridgesActive[0]->m_groups.clear();
    EXPECT_EQ(texts(swgrid::buildCells(bridges, &lists, options)).size(), 5);
}

TEST_F(GridFixture, SelectionMenusAndKeys) {
    SwUserView view;
    view.setBridges(&bridges);
    EXPECT_FALSE(view.model()->connectionLost());
    ASSERT_EQ(view.model()->rowCount(), 7);

    // A header click selects the extensions of its group only.
    view.onCellClick(0);
    EXPECT_EQ(texts(view.selectedItems()), (QStringList{"Cleo", "Abe"}));

    QMenu* menu = view.buildContextMenu();
    QStringList enabled;
    for (QAction* a : menu->actions())
        if (a->isEnabled())
            enabled << QString::number(a->data().toInt());
    // Several cells: calling, mobile, voicemail, intercom and edit are off; conference and chat follow the
    // contacts (which allow neither without a session here).
    for (int tag : {1, 2, 3, 5, 7})
        EXPECT_FALSE(enabled.contains(QString::number(tag))) << tag;

    view.setBridges(nullptr);
    EXPECT_EQ(view.model()->rowCount(), 0);
    EXPECT_TRUE(view.model()->connectionLost());
}

TEST_F(GridFixture, ColumnsFollowTheWidth) {
    SwUserView view;
    view.setBridges(&bridges);
    view.setVisibleColumns(3);
    EXPECT_EQ(texts(view.model()->cells()),
              (QStringList{"[Sales]", "[All]", "[Far]", "Cleo", "Cleo", "Zoe", "Abe"}));
}

// The model's view of a logged-in session in which 101 (Cleo) has two ringing calls.
class LoggedInModel : public ModelServices {
public:
    LoggedInModel() { ModelServices::setInstance(this); }
    ~LoggedInModel() override { ModelServices::setInstance(nullptr); }
    std::vector<ActiveCallPtr> ringing;
    bool hasSession() const override { return true; }
    bool isLoggedIn() const override { return true; }
    bool chatAllowed() const override { return true; }
    bool canPerformSIP() const override { return true; }
    QString extension() const override { return QStringLiteral("100"); }
    std::vector<PickupLeg> ringingLegsFor(const PresenceItem& item) const override {
        std::vector<PickupLeg> out;
        if (item.contactid == 1)
            for (const auto& l : ringing)
                out.push_back({true, 1, 8, l->m_othernumber, l->m_othername, l});
        return out;
    }
};

TEST_F(GridFixture, RingingCellMenuWaitsForRightsAndGroupActionsTakeTheGridOrder) {
    LoggedInModel model;
    model.ringing = {makeLeg({31, 70, 1, true, "101", "5550001", 128, 8}),
                     makeLeg({32, 71, 1, true, "101", "5550002", 128, 8})};
    SwUserView view;
    view.setBridges(&bridges);

    // Abe (103) rings nothing: his menu opens at once.
    view.onCellRightClick(2, QPoint());
    EXPECT_EQ(view.findChildren<QMenu*>(QStringLiteral("m_ctxMenuItem")).size(), 1);
    // Cleo (101) rings twice: her menu waits half a second, then offers both calls to pick up.
    view.onCellRightClick(1, QPoint());
    EXPECT_EQ(texts(view.selectedItems()), QStringList{"Cleo"});
    EXPECT_EQ(view.findChildren<QMenu*>(QStringLiteral("m_ctxMenuItem")).size(), 1);
    loop.advance(std::chrono::milliseconds(500));
    const auto menus = view.findChildren<QMenu*>(QStringLiteral("m_ctxMenuItem"));
    ASSERT_EQ(menus.size(), 2);
    QAction* pickup = menus.back()->actions().back();
    EXPECT_TRUE(pickup->isEnabled());
    ASSERT_TRUE(pickup->menu());
    EXPECT_EQ(pickup->menu()->actions().size(), 2);

    // The whole group: conference and chat get the contacts in grid order, each once.
    view.onCellClick(0);
    QMenu* menu = view.buildContextMenu();
    for (QAction* a : menu->actions())
        if (a->data().toInt() == SwUserView::TagConference || a->data().toInt() == SwUserView::TagChat) {
            EXPECT_TRUE(a->isEnabled());
            a->trigger();
        }
    EXPECT_EQ(svc.calls, (QStringList{"conference:Cleo,Abe", "chat:Cleo,Abe"}));
}

}  // namespace

namespace {

// An update reports the cells that changed and nothing else; a selected extension stays selected where it
// moves.
TEST_F(GridFixture, UpdatesReportOnlyChangedCellsAndKeepTheSelection) {
    SwUserView view;
    view.setBridges(&bridges);
    ASSERT_EQ(texts(view.model()->cells()),
              (QStringList{"[Sales]", "Cleo", "Abe", "[All]", "Cleo", "[Far]", "Zoe"}));
    view.onCellRightClick(2, QPoint());  // Abe
    ModelSignals s(view.model());

    view.setBridges(&bridges);
    EXPECT_TRUE(s.changed.empty());

    // 102 (Ben) registers: his cell comes after Cleo's, the cells after it move by one.
    sales->items[1]->bRegistered = true;
    view.setBridges(&bridges);
    EXPECT_EQ(s.changedRows(), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(s.inserted, 1);
    EXPECT_EQ(s.resets, 0);
    EXPECT_EQ(texts(view.selectedItems()), QStringList{"Abe"});
    EXPECT_TRUE(view.grid()->selectionModel()->isRowSelected(3, {}));
}

}  // namespace
