// Queue records and the queues panel: names by sort order, the tree's order and bullets, breaches on every
// update, expanded queues across a reconnection; against the fake PBX, pushed queues and agents show and the
// log-in toggle sends its request.
#include "app/core/Preferences.h"
#include "app/kelvo/QKSession.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/QueueRecords.h"
#include "app/switchboard/tests/ModelSignals.h"
#include "app/switchboard/tests/SwitchboardPbxFixture.h"

#include <QMenu>
#include <QTreeView>

using namespace Kelvo::Notifications;

namespace {

// Builds an agent whose m_queueid is 800 whichever queue a test puts it in, so an agent placed in
// queue 1 or 2 still carries 800. A null first or last name becomes an empty string. Availability,
// call counts and rights keep the record's own defaults until a test sets them.
QueueAgentPtr agent(int id, const char* number, const char* first, const char* last) {
    auto a = std::make_shared<::QueueAgent>();
    a->m_id = id;
    a->m_queueid = 800;
    a->m_number = number;
    a->m_firstName = first ? QString::fromLatin1(first) : QString();
    a->m_lastName = last ? QString::fromLatin1(last) : QString();
    return a;
}

TEST(QueueRecords, DisplayNamesBySortOrder) {
    // A null name stands for a missing part. Orders 0 and 1 both put the first name in front, and
    // only order 2 turns "Ann Berg" into "Berg Ann". A single part comes out without a stray
    // space, and equal parts are shown once: "Ann" and "Ann" give "Ann", not "Ann Ann".
    struct Case {
        const char* first;
        const char* last;
        int sortBy;
        const char* shown;
    } cases[] = {{nullptr, nullptr, 0, ""},      {"Ann", nullptr, 0, "Ann"},
                 {nullptr, "Berg", 2, "Berg"},   {"Ann", "Ann", 2, "Ann"},
                 {"Ann", "Berg", 0, "Ann Berg"}, {"Ann", "Berg", 1, "Ann Berg"},
                 {"Ann", "Berg", 2, "Berg Ann"}};
    for (const Case& k : cases)
        EXPECT_EQ(queues::getDisplayName(*agent(1, "1", k.first, k.last), k.sortBy),
                  QString::fromLatin1(k.shown))
            << k.sortBy;

    // A queue without agents and one whose agents carry no statistics must both give a null time.
    Queue q;
    EXPECT_TRUE(queues::getLastLogTime(q).isNull());
    q.m_agents = {agent(1, "99", "Zed", "A"), agent(2, "100", "Amy", "Z")};
    EXPECT_TRUE(queues::getLastLogTime(q).isNull());
    EXPECT_TRUE(queues::getCallsServicing(*q.m_agents[0]).isNull());  // no statistics yet
    // Sorting reorders q.m_agents in place, and each of the two sorts has to move something: 99,
    // 100 becomes 100, 99 under order 0 and returns to 99, 100 under order 2. A sort that did
    // nothing would fail the first check.
    queues::sortAgents(q, 0);
    EXPECT_EQ(q.m_agents[0]->m_number, "100");  // text order: "100" before "99"
    queues::sortAgents(q, 2);
    EXPECT_EQ(q.m_agents[0]->m_number, "99");  // "A Zed" before "Z Amy"
}

// The view is declared last because members are built in order and destroyed in reverse: the
// services are registered before the view exists and stay registered until it is gone. SetUp runs
// after construction, so prefs() still returns null while the view's constructor runs.
class QueuesPanelTest : public ::testing::Test {
protected:
    void SetUp() override { svc.preferences = &prefs; }
    FakeMainLoop loop;
    FakeServices svc;
    Preferences prefs;
    QueueCallsView view;
};

TEST_F(QueuesPanelTest, OrderBulletsAndExpandedQueuesAcrossReconnection) {
    auto q1 = std::make_shared<Queue>();
    q1->m_id = 1;
    q1->m_number = "99";
    auto q2 = std::make_shared<Queue>();
    q2->m_id = 2;
    q2->m_number = "100";
    // This queue has neither number nor name. Three queues go in and two rows are expected, so it
    // must get no row.
    auto hidden = std::make_shared<Queue>();
    hidden->m_id = 3;
    // One agent for each bullet: available and idle, available with a call waiting, and not
    // available. The last one has two calls in service and is still expected to show as
    // disconnected, so availability outranks the call counts.
    auto on = agent(5, "201", "Al", "B");
    on->m_bAvailable = true;
    auto busy = agent(6, "202", "Bo", "C");
    busy->m_bAvailable = true;
    busy->m_nCallsWaiting = 1;
    auto off = agent(7, "203", "Cy", "D");
    off->m_nCallsServicing = 2;
    // The agents go in as 202, 203, 201, while the bullets are expected in the order 201, 202,
    // 203. The tree's own sorting is therefore checked too.
    q2->m_agents = {busy, off, on};
    std::vector<QueuePtr> list = {q1, q2, hidden};
    // The stored ids have to be in place before setQueues, which is the call that opens queue 2
    // below.
    svc.queueIds = {2};
    view.setQueues(&list);

    // Numbers compare as text here too, so "100" takes row 0 and "99" row 1.
    ASSERT_EQ(view.model()->rowCount(), 2);
    EXPECT_EQ(view.model()->queueAt(view.model()->index(0, 0))->m_number, "100");
    EXPECT_TRUE(view.isExpanded(2));  // restored from the account
    const QModelIndex parent = view.model()->index(0, 0);
    QStringList bullets;
    for (int r = 0; r < 3; ++r)
        bullets << view.model()->index(r, 0, parent).data(QueueCallsModel::ImageNameRole).toString();
    EXPECT_EQ(bullets, (QStringList{"Available24x24@2x", "Away24x24@2x", "Disconected24x24@2x"}));

    // The connection drops: expanded queues are saved, every bullet greys, rows stay.
    view.tree()->collapse(parent);
    // Row 1 is queue 1, so the ids to save differ from the {2} stored at the start, and a save
    // that never ran would be noticed.
    view.tree()->expand(view.model()->index(1, 0));
    view.onConnectionLost();
    // The fake hands these saved ids back through storedQueues(), so the next setQueues has {1} to
    // restore from.
    EXPECT_EQ(svc.queueIds, std::vector<int>{1});
    // The agent's record has not changed since this row showed "Available24x24@2x"; the lost
    // connection alone greys it. The old parent index can still be used because the rows were
    // kept.
    EXPECT_EQ(view.model()->index(0, 0, parent).data(QueueCallsModel::ImageNameRole).toString(),
              "Disconected24x24@2x");
    view.setQueues(&list);
    EXPECT_TRUE(view.isExpanded(1));
    EXPECT_FALSE(view.isExpanded(2));

    // A null list is valid input and empties the tree.
    view.setQueues(nullptr);
    EXPECT_EQ(view.model()->rowCount(), 0);
}

TEST_F(QueuesPanelTest, MenusFollowTheAgentAndFailuresAreShown) {
    auto q = std::make_shared<Queue>();
    q->m_id = 800;
    q->m_number = "800";
    q->m_name = "Sales";
    auto a = agent(5, "201", "Al", "B");
    a->pbitem = ContactPhonebookItem::create();
    q->m_agents = {a};
    std::vector<QueuePtr> list = {q};
    view.setQueues(&list);
    const QModelIndex agentRow = view.model()->index(0, 0, view.model()->index(0, 0));
    QMenu* menu = view.buildContextMenu(agentRow);
    ASSERT_TRUE(menu);
    // The expected texts begin with the lookup key itself, since this fixture loads no
    // translation. The queue's name follows the key.
    EXPECT_EQ(menu->actions().front()->text(), ".qcall.mnu.toggleqon Sales");
    EXPECT_FALSE(menu->actions().front()->isEnabled());  // no statistics: the agent cannot be managed
    // The two flags act separately: m_bCanManage enables the entry, and m_bAvailable turns its
    // text from logging in to logging out. The menu is built again to pick them up.
    a->m_bCanManage = true;
    a->m_bAvailable = true;
    menu = view.buildContextMenu(agentRow);
    EXPECT_EQ(menu->actions().front()->text(), ".qcall.mnu.toggleqoff Sales");
    EXPECT_TRUE(menu->actions().front()->isEnabled());

    svc.mode = 2;
    QMenu* queueMenu = view.buildContextMenu(view.model()->index(0, 0));
    EXPECT_EQ(queueMenu->actions().front()->text(), ".cnt.divertto Sales");
    EXPECT_FALSE(queueMenu->actions().front()->isEnabled());  // the queue has no contact

    // The alert joins the key, the name passed as second argument, a colon with a line break, and
    // the PBX's text. The umlaut checks that this text arrives undamaged.
    view.onQKToggleQueueStatusFailed(QString::fromUtf8("Agent gesperrt ü"), "op");
    EXPECT_EQ(view.lastAlertText(), QString::fromUtf8(".qcall.err.canttogle op:\r\nAgent gesperrt ü"));
}

using QueuesPbxTest = SwitchboardPbxTest;

TEST_F(QueuesPbxTest, PushedQueuesShowBreachesAtOnceAndTheToggleSendsItsRequest) {
    // A failed ASSERT inside the helper only leaves the helper, so this wrapper is needed to stop
    // the test before it uses a session that did not start.
    ASSERT_NO_FATAL_FAILURE(startServedSession());

    GenericMessage push;
    QueueStat* q = pushQueue800(push, FullUpdate);
    q->set_name("Support");
    q->mutable_stat()->set_action(FullUpdate);
    q->mutable_stat()->set_curcallswaiting("1");
    LocalConnection* waiting = addWaitingCall(q);
    waiting->set_state(LegRinging);
    // The breach is set on the waiting call, not on the queue, yet it is the queue's row that must
    // turn red.
    waiting->set_slabreach(true);
    q->mutable_agents()->set_action(FullUpdate);
    auto* a = q->mutable_agents()->add_items();
    a->set_action(FullUpdate);
    a->set_id(7);
    a->set_number("555");
    a->set_firstname("Dora");
    a->set_queuestatus(true);
    a->mutable_stat()->set_action(FullUpdate);
    // The push is handled while the loop runs, so the test pumps until the session holds a queue.
    // A view filled earlier would find an empty list.
    pbx.pushMessage(push);
    ASSERT_TRUE(pump([this] { return !session->queues().empty(); }));

    QueueCallsView view;
    view.setQueues(&session->queues());
    ASSERT_EQ(view.model()->rowCount(), 1);
    const QModelIndex row = view.model()->index(0, 0);
    EXPECT_EQ(row.data().toString(), "Support");
    // The alarm red, lightened for the dark list; no click needed.
    EXPECT_EQ(row.data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0x6B, 0x6B));
    const QModelIndex agentRow = view.model()->index(0, 0, row);
    EXPECT_EQ(agentRow.data().toString(), " Dora");  // the PBX's name: no phonebook entry

    view.onMenuToggleAgentQueueStatus(view.model()->agentAt(agentRow), "op");
    // The request also travels through the loop. Waiting for a count of exactly one means that a
    // second copy, if already recorded, would fail the test.
    ASSERT_TRUE(pump([this] { return pbx.countOf(132) == 1; }));
    const auto sent = std::find_if(pbx.requests().begin(), pbx.requests().end(),
                                   [](const fakepbx::RecordedRequest& r) { return r.messageId == 132; });
    ASSERT_TRUE(sent != pbx.requests().end() && sent->message);
    const GenericMessage& req = *sent->message;
    ASSERT_TRUE(req.has_setqueuestatus());
    EXPECT_EQ(req.setqueuestatus().queueid(), 800);
    EXPECT_EQ(req.setqueuestatus().agentid(), 7);
    // The push had the agent logged in (queue status true), so the toggle must ask for the
    // opposite, false.
    EXPECT_FALSE(req.setqueuestatus().newqueuestatus());
}

}  // namespace

namespace {

// An update of the same queues reports the changed rows only; agents come and go at the end of their queue;
// another set of queues starts the tree over.
TEST_F(QueuesPanelTest, UpdatesReportOnlyWhatChanged) {
    auto q = std::make_shared<Queue>();
    q->m_id = 1;
    q->m_number = "800";
    auto a = agent(5, "201", "Al", "B");
    auto b = agent(6, "202", "Bo", "C");
    a->m_bAvailable = b->m_bAvailable = true;
    q->m_agents = {a, b};
    std::vector<QueuePtr> list = {q};
    view.setQueues(&list);
    // Attached after the first fill, so the signals of that fill are not counted. The counters are
    // not cleared later, which makes every figure below a running total.
    ModelSignals s(view.model());

    view.setQueues(&list);
    EXPECT_TRUE(s.changed.empty());
    // The agent is changed in place and the list holds the same pointer as before. Comparing
    // pointers would show no difference, so the change has to be found in what the row displays.
    b->m_nCallsWaiting = 1;  // 202's bullet turns to away
    view.setQueues(&list);
    ASSERT_EQ(s.changed.size(), 1u);
    EXPECT_EQ(s.changed.front().first.row(), 1);
    EXPECT_EQ(view.model()->queueAt(s.changed.front().first), q);
    EXPECT_EQ(view.model()->agentAt(s.changed.front().first), b);

    // The new agent has the highest number and belongs at the end, so one inserted row is enough
    // and the others stay put.
    q->m_agents.push_back(agent(7, "203", "Cy", "D"));
    view.setQueues(&list);
    EXPECT_EQ(s.inserted, 1);
    q->m_agents.erase(q->m_agents.begin());
    view.setQueues(&list);
    EXPECT_EQ(s.removed, 1);
    EXPECT_EQ(s.resets, 0);
    // With 201 gone, agent 202 has moved up from row 1 to row 0, without a reset.
    EXPECT_EQ(view.model()->agentAt(view.model()->index(0, 0, view.model()->indexOfQueue(1))), b);

    auto other = std::make_shared<Queue>();
    other->m_id = 2;
    other->m_number = "801";
    // The vector keeps its address and only its content is replaced. The different queue id is
    // what makes this another set and causes the single reset.
    list = {other};
    view.setQueues(&list);
    EXPECT_EQ(s.resets, 1);
}

}  // namespace
