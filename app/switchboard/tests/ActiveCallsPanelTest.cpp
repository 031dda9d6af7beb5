// The active-calls panel: rows from the session's legs, the call filters, sort and selection across
// refreshes, the connection-lost forms; against the fake PBX, pushed queue calls reach the table and the
// menu actions send pick-up, drop and barge-in requests.
#include "app/core/Preferences.h"
#include "app/kelvo/QKSession.h"
#include "app/switchboard/ActiveCallOps.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/tests/ModelSignals.h"
#include "app/switchboard/tests/SwitchboardPbxFixture.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableView>

using namespace Kelvo::Notifications;

namespace {

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override { svc.preferences = &prefs; }
    QStringList callers() const {
        QStringList out;
        for (const auto& r : view.model()->rows())
            out << r->m_caller;
        return out;
    }
    FakeMainLoop loop;
    FakeServices svc;
    Preferences prefs;
    ActiveCallsView view;
};

TEST_F(PanelTest, RowsFiltersSortAndSelection) {
    std::vector<ActiveCallPtr> legs = {
        makeLeg({1, 10, 3, false, "203", "204", 1}),     // internal connected
        makeLeg({2, 11, 1, false, "201", "5551", 128}),  // ringing external
        makeLeg({3, 12, 3, false, "202", "700", 64}),    // parked
        makeLeg({4, 0, 3, false, "209", "210", 1}),      // call id 0: never a row
        makeLeg({5, 13, 0, false, "208", "210", 1}),     // state 0: never a row
        makeLeg({6, 10, 3, true, "204", "203", 1}),      // second leg of call 10
    };
    view.setLegs(&legs);
    EXPECT_FALSE(view.model()->connectionLost());
    EXPECT_EQ(callers(), (QStringList{"201", "202", "203"}));  // extension column ascending

    // Selection follows the call id across a refresh in which the call gains a leg.
    view.table()->selectRow(2);
    legs.push_back(makeLeg({7, 10, 1, true, "205", "203", 1}));
    view.setLegs(&legs);
    ASSERT_TRUE(view.selectedRow());
    EXPECT_EQ(view.selectedRow()->m_callid, 10);

    // Descending by the extension column.
    view.table()->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(callers(), (QStringList{"203", "202", "201"}));
    EXPECT_EQ(view.selectedRow()->m_callid, 10);

    // Each filter drops its kind; rows without a kind stay.
    struct Case {
        void (Preferences::*set)(bool);
        QStringList left;
    } cases[] = {{&Preferences::setM_bswShowInternalConnectedCalls, {"202", "201"}},
                 {&Preferences::setM_bswShowRingingExternalCalls, {"203", "202"}},
                 {&Preferences::setM_bswShowParkedCalls, {"203", "201"}}};
    for (const Case& k : cases) {
        (prefs.*k.set)(false);
        view.setLegs(&legs);
        EXPECT_EQ(callers(), k.left);
        (prefs.*k.set)(true);
    }

    // The session ended: empty and drawn as lost.
    view.setLegs(nullptr);
    EXPECT_TRUE(view.model()->rows().empty());
    EXPECT_TRUE(view.model()->connectionLost());
}

// A sort by duration follows one reading of each row's duration, although every reading reads the clock
// again: here the clock moves a second at each reading, so calls answered at the same moment read as
// longer the later they are read, and a comparison that read them again would change its answer mid-sort.
TEST_F(PanelTest, SortingByDurationReadsEachDurationOnce) {
    std::vector<ActiveCallPtr> legs;
    const QDateTime answered = QDateTime::currentDateTime().addSecs(-100);
    for (int i = 0; i < 12; ++i) {
        const std::string owner = std::to_string(201 + i);
        legs.push_back(makeLeg({i + 1, 10 + i, 3, false, owner.c_str(), "300", 1}));
        legs.back()->m_dtAnswered = answered;
        legs.back()->m_datecompareanswered = 1;
    }
    view.setLegs(&legs);
    const QStringList byExtension = callers();
    svc.offsetStep = 1;
    QStringList reversed = byExtension;
    std::reverse(reversed.begin(), reversed.end());
    for (const bool ascending : {true, false}) {
        std::vector<UIActiveCallPtr> rows = view.model()->rows();
        ActiveCallsModel::sortRows(rows, QStringLiteral("duration"), ascending);
        QStringList sorted;
        for (const auto& r : rows)
            sorted << r->m_caller;
        EXPECT_EQ(sorted.join(u' '), (ascending ? byExtension : reversed).join(u' ')) << ascending;
    }
}

TEST_F(PanelTest, ConnectionLostKeepsRowsAndTickRedraws) {
    std::vector<ActiveCallPtr> legs = {makeLeg({1, 10, 3, false, "203", "204", 1})};
    legs[0]->m_dtAnswered = QDateTime::currentDateTime().addSecs(-65);
    legs[0]->m_datecompareanswered = 1;
    view.setLegs(&legs);
    const QModelIndex duration = view.model()->index(0, 6);
    EXPECT_EQ(duration.data().toString(), "01:05");
    EXPECT_EQ(view.model()->index(0, 0).data(Qt::UserRole).toString(), "ActiveCallConnected@2x");
    EXPECT_EQ(view.model()->index(0, 0).data(Qt::ToolTipRole).toString(), ".accall.st.connected");

    // The tick redraws a duration when its text moves on, and not while the rows are being rebuilt.
    int redraws = 0;
    QObject::connect(view.model(), &QAbstractItemModel::dataChanged, [&] { ++redraws; });
    auto& row = *view.model()->rows().front();
    row.m_dtAnswered = row.m_dtAnswered.addSecs(-1);
    view.m_bBusy = true;
    view.onTimer();
    EXPECT_EQ(redraws, 0);
    view.m_bBusy = false;
    view.onTimer();
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(duration.data().toString(), "01:06");
    view.onTimer();
    EXPECT_EQ(redraws, 1);

    view.onConnectionLost();
    EXPECT_EQ(view.model()->rows().size(), 1u);
    EXPECT_EQ(view.model()->index(0, 0).data(Qt::UserRole).toString(), "Disconected24x24@2x");
    EXPECT_FALSE(view.model()->index(0, 0).data(Qt::ToolTipRole).isValid());
}

TEST_F(PanelTest, MenuOpensAfterTheRightsHaveArrivedAndFailuresAreShown) {
    std::vector<ActiveCallPtr> legs = {makeLeg({1, 10, 3, false, "203", "204", 1, 1})};
    view.setLegs(&legs);
    view.rightClickRow(0, QPoint(5, 5));
    EXPECT_EQ(view.findChildren<QMenu*>().size(), 0);
    loop.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(view.findChildren<QMenu*>().size(), 0);
    loop.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(view.findChildren<QMenu*>(QStringLiteral("m_ctxMenuItem")).size(), 1);
    QMenu* menu = view.findChild<QMenu*>(QStringLiteral("m_ctxMenuItem"));
    QStringList enabled;
    for (QAction* a : menu->actions())
        if (a->isEnabled())
            enabled << a->text();
    EXPECT_EQ(enabled, QStringList{".accall.mnu.drop"});
    // Items keep their leg while the menu is up and let it go 0.5 s after it closed.
    auto* drop = qobject_cast<ACMenuItem*>(menu->actions().at(1));
    ASSERT_TRUE(drop && drop->m_call);
    emit menu->aboutToHide();
    loop.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(drop->m_call);
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(drop->m_call);

    // Without session, drop is refused even with the right.
    svc.loggedIn = false;
    QMenu* again = view.buildContextMenu();
    for (QAction* a : again->actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

    view.onQKActiveCallCmdFailed(QString::fromUtf8("Zugriff verweigert: Müller"), ".klv.err.cantdrop");
    EXPECT_EQ(view.lastAlertText(), QString::fromUtf8(".klv.err.cantdrop:\r\nZugriff verweigert: Müller"));
    view.onQKActiveCallCmdFailed(QString(), ".klv.err.cantwhisper");
    EXPECT_EQ(view.lastAlertText(), ".klv.err.cantwhisper.");
}

TEST_F(PanelTest, ContactsRenameRows) {
    std::vector<ActiveCallPtr> legs = {makeLeg({1, 10, 3, false, "203", "204", 1}),
                                       makeLeg({2, 11, 3, false, "202", "205", 1})};
    view.setLegs(&legs);
    EXPECT_EQ(view.model()->rows().front()->m_callerName, "202");
    auto zed = ContactPhonebookItem::create();
    zed->firstname = "Zed";
    zed->setExtension("202");
    svc.contacts["202"] = zed;
    view.onContactsChanged();
    EXPECT_EQ(view.model()->rows().front()->m_callerName, "202 (" + zed->getDisplayNameBridged() + ")");
    EXPECT_EQ(view.model()->rows().back()->m_callerName, "203");  // no contact: unchanged
}

TEST_F(PanelTest, LocalPickupTransferAndDivertGoToTheLines) {
    auto leg = makeLeg({7, 10, 1, true, "202", "300", 128, 2 | 4 | 8});
    svc.ringingLines << "300";
    ACMenuItem item;
    item.m_call = leg;
    view.onMenuPickup(&item);
    EXPECT_FALSE(item.m_call);
    item.m_call = leg;
    view.onMenuTransfer(&item);
    item.m_call = leg;
    view.onMenuDivert(&item);
    view.onMenuDivert(&item);  // unbound: nothing
    EXPECT_EQ(svc.calls, (QStringList{"pickup:300", "transfer:300:7:202", "divert:300:7:202"}));
}

// Against the fake PBX: a queue's waiting call and an agent's call pushed on the stream show in the table,
// and the menu actions send their requests.
using PanelPbxTest = SwitchboardPbxTest;

TEST_F(PanelPbxTest, PushedLegsShowAndActionsSendRequests) {
    ASSERT_NO_FATAL_FAILURE(startServedSession());

    GenericMessage push;
    LocalConnection* waiting = addWaitingCall(pushQueue800(push, Updated));
    waiting->set_state(LocalConnectionState(1));
    waiting->set_isincoming(true);
    waiting->set_ownerdn("800");
    waiting->set_otherpartycallerid("5550100");
    waiting->set_otherpartytype(DnType(128));
    pbx.pushMessage(push);
    ASSERT_TRUE(pump([this] { return !session->activeCalls().empty(); }));

    ActiveCallsView view;
    view.setLegs(&session->activeCalls());
    ASSERT_EQ(view.model()->rows().size(), 1u);
    const auto row = view.model()->rows().front();
    EXPECT_EQ(row->m_callid, 900);
    EXPECT_TRUE(row->m_bIsRingingExternalCall);

    const ActiveCallPtr leg = row->m_calls.front();
    leg->m_rights = 8 | 1 | 16;
    ACMenuItem item;
    item.m_call = leg;
    view.onMenuPickup(&item);
    item.m_call = leg;
    view.onMenuDrop(&item);
    item.m_call = leg;
    item.m_type = 2;
    view.onMenuBargeIn(&item);
    EXPECT_TRUE(leg->m_bBargedIn);
    ASSERT_TRUE(
        pump([this] { return pbx.countOf(117) == 1 && pbx.countOf(115) == 1 && pbx.countOf(123) == 1; }));
    EXPECT_EQ(svc.calls, QStringList{"phoneView"});

    // A right click asks the PBX for the leg's rights 0.1 s later.
    view.rightClickRow(0, QPoint());
    ASSERT_TRUE(pump([this] { return pbx.countOf(124) == 1; }));
}

}  // namespace

namespace {

// An update reports the rows that changed and nothing else; the selection stays with its call.
TEST_F(PanelTest, UpdatesReportOnlyWhatChanged) {
    std::vector<ActiveCallPtr> legs = {makeLeg({1, 10, 3, false, "201", "301", 1}),
                                       makeLeg({2, 11, 1, false, "202", "302", 1}),
                                       makeLeg({3, 12, 3, false, "203", "303", 1})};
    view.setLegs(&legs);
    view.table()->selectRow(2);
    ModelSignals s(view.model());

    view.setLegs(&legs);
    view.onTimer();  // no duration moved: nothing to redraw
    EXPECT_TRUE(s.changed.empty());

    legs[1]->m_state = 3;  // 202 answered
    view.setLegs(&legs);
    EXPECT_EQ(s.changedRows(), std::vector<int>{1});

    // The first call ends: the rows below it move up, the selection with its call.
    s.clear();
    legs.erase(legs.begin());
    view.setLegs(&legs);
    EXPECT_EQ(s.removed, 1);
    EXPECT_EQ(callers(), (QStringList{"202", "203"}));
    ASSERT_TRUE(view.selectedRow());
    EXPECT_EQ(view.selectedRow()->m_callid, 12);

    // A new call comes at the end; the selected call ends.
    legs.pop_back();
    legs.push_back(makeLeg({4, 13, 1, false, "204", "304", 1}));
    view.setLegs(&legs);
    EXPECT_EQ(s.inserted, 0);
    EXPECT_FALSE(view.selectedRow());
    legs.push_back(makeLeg({5, 14, 1, false, "205", "305", 1}));
    view.setLegs(&legs);
    EXPECT_EQ(s.inserted, 1);
    EXPECT_EQ(s.resets + s.layouts, 0);
}

}  // namespace

// A caller's number and name show whole at the panel's default column widths; a width the user chose stays.
TEST_F(PanelTest, CallerAndCalleeColumnsFitTheirNamesUntilTheUserSizesThem) {
    auto leg = makeLeg({1, 10, 3, true, "102", "+4930123456", 128});
    leg->m_othername = QStringLiteral("Carl Dent");
    leg->m_ownername = QStringLiteral("Fiona McAllister-Lindqvist");
    std::vector<ActiveCallPtr> legs = {leg};
    view.resize(1000, 300);
    view.show();
    view.setLegs(&legs);
    QTableView* table = view.table();
    for (int column : {1, 2}) {
        SCOPED_TRACE(column);
        const QModelIndex cell = table->model()->index(0, column);
        const QString text = cell.data().toString();
        ASSERT_FALSE(text.isEmpty());
        // The text and the style's margins either side of it.
        EXPECT_GE(table->columnWidth(column), table->fontMetrics().horizontalAdvance(text) + 6)
            << text.toStdString();
    }
    table->horizontalHeader()->resizeSection(1, 60);
    view.setLegs(&legs);
    EXPECT_EQ(table->columnWidth(1), 60) << "the user's width";
}
