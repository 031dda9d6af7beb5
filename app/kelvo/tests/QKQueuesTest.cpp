// Queues, parkings and IVRs into the queue list and the active-call list; membership and the queue log-in.
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/tests/KelvoFixture.h"

using namespace Kelvo::Notifications;
using fakepbx::CommandFault;

namespace {

// Keeps every membership report in order, repeats included, and each refused queue operation as a
// pair of error text and operation name.
class QueuesHub : public FakeHub {
public:
    std::vector<bool> member;
    std::vector<std::pair<QString, QString>> failures;
    void setIsQueueMember(bool m) override { member.push_back(m); }
    void onQKToggleQueueStatusFailed(const QString& error, const QString& op) override {
        failures.push_back({error, op});
    }
};

// A record with one queue. The action argument applies to the record as a whole; the queue and its
// agents are marked FullUpdate. With no agents given, the agent list is left out altogether, which
// is not the same as sending an empty one.
Queues queueRecord(int id, const char* number, std::initializer_list<std::pair<int, const char*>> agents,
                   int action = FullUpdate) {
    Queues rec;
    rec.set_action(ActionType(action));
    auto* q = rec.add_items();
    q->set_action(FullUpdate);
    q->set_id(id);
    if (number)
        q->set_number(number);
    if (agents.size() > 0) {
        auto* list = q->mutable_agents();
        list->set_action(FullUpdate);
        for (const auto& [aid, ext] : agents) {
            auto* a = list->add_items();
            a->set_action(FullUpdate);
            a->set_id(aid);
            a->set_number(ext);
        }
    }
    return rec;
}

}  // namespace

// Puts a QueuesHub in place of the base fixture's hub. Several tests use a bare QKSession fed by
// hand, the others a session logged in to the fake PBX.
class KelvoQueuesTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        QKHub::setInstance(&qh);
    }
    QueuesHub qh;
};

TEST_F(KelvoQueuesTest, StatisticsAreReadLikeAtoi) {
    QKSession s(-1);
    // Leading spaces and a sign are accepted and reading stops at the first character that is no
    // digit: " -3" gives -3 and "7abc" gives 7. Text that does not start with a number gives 0.
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"12", 12}, {"", 0}, {"x", 0}, {" -3", -3}, {"7abc", 7}, {"+5", 5}};
    for (const Case& k : cases) {
        Queues rec = queueRecord(1, nullptr, {});
        rec.mutable_items(0)->mutable_stat()->set_action(FullUpdate);
        rec.mutable_items(0)->mutable_stat()->set_curcallswaiting(k.text);
        rec.mutable_items(0)->mutable_stat()->set_totalcallsabandoned(k.text);
        s.onGotQueuesInfo(rec);
        // Each case sends the same queue id, so the queue is replaced or updated and the list does
        // not grow.
        ASSERT_EQ(s.queues().size(), 1u);
        EXPECT_EQ(s.queues()[0]->m_nCallsWaiting, k.value) << k.text;
        // This value is kept as the text that was sent, even "x", while the number of waiting
        // calls is converted.
        EXPECT_EQ(s.queues()[0]->m_callsAbandoned, QString::fromLatin1(k.text));
    }
}

TEST_F(KelvoQueuesTest, AgentsMembershipAndStatistics) {
    QKSession s(-1);  // own extension empty: nobody is me
    Queues rec = queueRecord(800, "800", {{1, "101"}, {2, "102"}});
    auto* stat = rec.mutable_items(0)->mutable_agents()->mutable_items(0)->mutable_stat();
    stat->set_action(FullUpdate);
    // A login time with a fraction; the seconds are cut, not rounded, so .75 still gives
    // 1700000000.
    stat->set_lastloginutc("1700000000.75");
    // Statistics with nothing but an action. The checks below show that m_bCanManage is true for
    // an agent whose record does not mention it.
    auto* bare = rec.mutable_items(0)->mutable_agents()->mutable_items(1)->mutable_stat();
    bare->set_action(FullUpdate);
    s.onGotQueuesInfo(rec);
    ASSERT_EQ(s.queues()[0]->m_agents.size(), 2u);
    const auto& a = s.queues()[0]->m_agents;
    EXPECT_EQ(a[0]->m_tLastLogIn, 1700000000);
    EXPECT_TRUE(a[1]->m_bCanManage);
    EXPECT_EQ(a[0]->m_queueid, 800);
    EXPECT_EQ(qh.member, std::vector<bool>{false});

    // A full agent list replaces the old one; an agent deletion of an unknown id changes nothing.
    Queues next = queueRecord(800, nullptr, {{3, "103"}});
    s.onGotQueuesInfo(next);
    ASSERT_EQ(s.queues()[0]->m_agents.size(), 1u);
    EXPECT_EQ(s.queues()[0]->m_agents[0]->m_id, 3);

    // A container deletion keeps the queues but still tells the membership.
    Queues del = queueRecord(800, nullptr, {}, Deleted);
    s.onGotQueuesInfo(del);
    EXPECT_EQ(s.queues().size(), 1u);
    // One report for each of the three records so far, although the answer was the same each time.
    EXPECT_EQ(qh.member.size(), 3u);

    Queues gone;
    // Here the record is an update and the item inside it is the deletion, which removes the
    // queue. Above it was the other way round, and the queue stayed.
    gone.set_action(Updated);
    auto* item = gone.add_items();
    item->set_action(Deleted);
    item->set_id(800);
    s.onGotQueuesInfo(gone);
    EXPECT_TRUE(s.queues().empty());
}

TEST_F(KelvoQueuesTest, WaitingAndServedCallsGoToTheActiveCalls) {
    QKSession s(-1);
    Queues rec = queueRecord(800, nullptr, {{1, "101"}});
    auto* waiting = rec.mutable_items(0)->mutable_waitingcalls();
    waiting->set_action(FullUpdate);
    auto* w = waiting->add_items();
    w->set_action(FullUpdate);
    w->set_id(50);
    w->set_state(LegWaiting);
    w->set_slabreach(true);
    // Leg 50 appears a second time, now as connected to the agent, while the queue still lists it
    // as waiting. Leg 51 is ringing at the same agent.
    auto* served = rec.mutable_items(0)->mutable_agents()->mutable_items(0)->mutable_activecalls();
    served->set_action(FullUpdate);
    for (int id : {50, 51}) {
        auto* c = served->add_items();
        c->set_action(FullUpdate);
        c->set_id(id);
        c->set_state(id == 50 ? LegConnected : LegRinging);
    }
    s.onGotQueuesInfo(rec);
    EXPECT_EQ(s.activeCalls().size(), 3u);  // leg 50 once waiting, once with its agent
    const auto& agent = s.queues()[0]->m_agents[0];
    // The connected leg 50 counts as being served and the ringing leg 51 as waiting, so the agent
    // has one of each.
    EXPECT_EQ(agent->m_nCallsServicing, 1);
    EXPECT_EQ(agent->m_nCallsWaiting, 1);
    std::vector<ActiveCallPtr> legs;
    // Starts as false, so a true afterwards can only come from the call below, which finds the
    // breach set on the waiting leg.
    bool breach = false;
    s.copyQueueCallsForQueue(800, legs, &breach);
    EXPECT_EQ(legs.size(), 3u);
    EXPECT_TRUE(breach);

    // Parkings and IVRs: only items with waiting calls count.
    Parkings parkings;
    parkings.set_action(FullUpdate);
    auto* p = parkings.add_items();
    p->set_action(FullUpdate);
    p->set_id(1);
    // The parking has no waiting calls yet, so the count stays at 3. The same record is sent again
    // below with one leg, and the count goes to 4.
    s.onGotParkingsInfo(parkings);
    EXPECT_EQ(s.activeCalls().size(), 3u);
    auto* pc = p->mutable_waitingcalls();
    pc->set_action(FullUpdate);
    auto* leg = pc->add_items();
    leg->set_action(FullUpdate);
    leg->set_id(70);
    s.onGotParkingsInfo(parkings);
    EXPECT_EQ(s.activeCalls().size(), 4u);
    // The leg of a parking is added at the end and carries -2 in m_queue.
    EXPECT_EQ(s.activeCalls().back()->m_queue, -2);
}

TEST_F(KelvoQueuesTest, PushedQueuesMakeTheUserAMember) {
    pbx.state().queues = {{10, "800", "Sales", {"101", "102"}}};
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    pbx.pushMessage(pbx.queuesFull());
    ASSERT_TRUE(pump([&] { return !session->queues().empty(); }));
    EXPECT_EQ(session->queues()[0]->m_agents.size(), 2u);
    EXPECT_TRUE(session->queues()[0]->m_agents[0]->m_bIsMe);
    ASSERT_FALSE(qh.member.empty());
    // The hub may have been told more than once by now; the latest report is the one that has to
    // be true.
    EXPECT_TRUE(qh.member.back());
}

TEST_F(KelvoQueuesTest, QueueLogInRequest) {
    pbx.stream().pushMyInfoOnRequest = false;
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    // The fake PBX answers the queue command (message 132) with a failed acknowledgement, whose
    // text must reach the hub.
    pbx.setCommandFault(132, ackInstead(false, "not allowed"));
    // True here means that the command was sent. The refusal arrives later through the hub,
    // together with the operation name passed in.
    ASSERT_TRUE(session->cmdSetQueueStatus(10, 2, true, QStringLiteral("Log in")));
    ASSERT_TRUE(pump([&] { return !qh.failures.empty(); }));
    EXPECT_EQ(qh.failures[0].first, "not allowed");
    EXPECT_EQ(qh.failures[0].second, "Log in");
    const GenericMessage* req = nullptr;
    for (const auto& r : pbx.requests()) {
        if (r.messageId == 132)
            req = r.message.get();
    }
    ASSERT_TRUE(req);
    EXPECT_EQ(req->setqueuestatus().queueid(), 10);
    EXPECT_EQ(req->setqueuestatus().agentid(), 2);
    EXPECT_TRUE(req->setqueuestatus().newqueuestatus());
}

TEST_F(KelvoQueuesTest, FullQueueListReplacesTheSetAndAgentsKeepThePbxNames) {
    QKSession s(-1);
    Queues two = queueRecord(800, "800", {});
    // A second queue with no more than an id, added by hand because queueRecord makes one queue.
    auto* second = two.add_items();
    second->set_action(FullUpdate);
    second->set_id(801);
    s.onGotQueuesInfo(two);
    ASSERT_EQ(s.queues().size(), 2u);

    // Queue 801 was deleted while the stream was down: the next full list leaves it out.
    Queues one = queueRecord(800, nullptr, {{1, "555"}});
    auto* pushed = one.mutable_items(0)->mutable_agents()->mutable_items(0);
    pushed->set_firstname("Dora");
    pushed->set_lastname("Lind");
    s.onGotQueuesInfo(one);
    ASSERT_EQ(s.queues().size(), 1u);
    EXPECT_EQ(s.queues()[0]->m_id, 800);
    // No phonebook entry for 555: the agent shows what the PBX sent.
    const auto& agent = s.queues()[0]->m_agents.at(0);
    EXPECT_EQ(agent->m_firstName, "Dora");
    EXPECT_EQ(agent->m_lastName, "Lind");

    // An update (not a full list) only touches the queues it names.
    Queues update = queueRecord(802, "802", {}, Updated);
    s.onGotQueuesInfo(update);
    EXPECT_EQ(s.queues().size(), 2u);
}

// The fake PBX reports a queue log-in back as the agent's new status; a queue the user is no agent of is
// refused, and the refusal reaches the hub with the operation.
TEST_F(KelvoQueuesTest, TheQueueLogInComesBackAsTheAgentsStatus) {
    pbx.state().queues = {{10, "800", "Sales", {"101", "102"}}};
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    // A reference count of 1 means that no command still holds the session, so the start-up
    // requests are finished before the agent is examined.
    ASSERT_TRUE(pump([&] { return !session->queues().empty() && session->refCount() == 1; }));
    // The agent object is kept across the log-out. The wait below sees the new status only because
    // the update changes this same object.
    QueueAgentPtr me;
    for (const auto& a : session->queues()[0]->m_agents) {
        if (a->m_bIsMe)
            me = a;
    }
    ASSERT_TRUE(me);
    ASSERT_TRUE(me->m_bAvailable);
    ASSERT_TRUE(session->cmdSetQueueStatus(10, 1, false, QStringLiteral("Log out")));
    ASSERT_TRUE(pump([&] { return !me->m_bAvailable && session->refCount() == 1; }));
    // The fake PBX was given queue 10 only, so a log-in to 11 is refused. The command itself is
    // still sent and returns true.
    ASSERT_TRUE(session->cmdSetQueueStatus(11, 1, true, QStringLiteral("Log in")));
    ASSERT_TRUE(pump([&] { return !qh.failures.empty(); }));
    EXPECT_EQ(qh.failures[0],
              std::make_pair(QStringLiteral("Not an agent of this queue"), QStringLiteral("Log in")));
    // Prints the violations the fake PBX has recorded when there are any, so a failure shows what
    // they were.
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}
