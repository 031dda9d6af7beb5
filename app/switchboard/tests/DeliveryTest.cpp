// The session's view events reach the open switchboard panels through the hub's slots: the fake PBX pushes
// queues with a waiting call and the panels in their slots show them.
#include "app/core/PhoneEngine.h"
#include "app/kelvo/QKSession.h"
#include "app/switchboard/ActiveCallsView.h"
#include "app/switchboard/BLFView.h"
#include "app/switchboard/QueueCallsView.h"
#include "app/switchboard/SwitchboardDelivery.h"
#include "app/switchboard/WallboardView.h"
#include "app/switchboard/tests/SwitchboardPbxFixture.h"

using namespace Kelvo::Notifications;

namespace {

// Each view event first gets the fake's own handling and then goes on to the panels, so the
// fixture's fake hub behaviour stays intact while delivery is tested.
class RoutingHub : public FakeHub {
public:
    void notifyView(QKViewEvent event, QKSession& s) override {
        FakeHub::notifyView(event, s);
        switchboard::deliver(event);
    }
    bool isViewOpen(QKView view) const override { return switchboard::isPanelOpen(view); }
    void onGotBLFs(const QString& text) override { switchboard::deliverBLFs(text); }
};

class RecordingBlf : public BLFView {
public:
    QStringList texts;
    // Overrides the virtual slot without calling the base, so the text is only recorded and the
    // lamp panel does not process it.
    void onGotBLFs(const QVariant& v) override { texts << v.toString(); }
};

class DeliveryTest : public SwitchboardPbxTest {
protected:
    void SetUp() override {
        SwitchboardPbxTest::SetUp();
        // Runs after the base set-up so that this hub is the instance in place when the test body
        // starts.
        QKHub::setInstance(&routing);
    }
    RoutingHub routing;
    PhoneEngine engine;
};

TEST_F(DeliveryTest, PushedQueuesReachThePanelsInTheirSlots) {
    ASSERT_NO_FATAL_FAILURE(startServedSession());
    routing.current = session;
    ActiveCallsView calls;
    QueueCallsView queues;
    WallboardView wallboard;
    RecordingBlf lamps;
    engine.m_activeCallsView.set(&calls);
    engine.m_queueCallsView.set(&queues);
    engine.m_wallboardView.set(&wallboard);
    // Passed as its base type; the virtual onGotBLFs still reaches the recorder.
    engine.m_blfView.set(static_cast<BLFView*>(&lamps));

    GenericMessage push;
    QueueStat* q = pushQueue800(push, FullUpdate);
    // The nested stat carries its own action, set separately from the one given to pushQueue800.
    q->mutable_stat()->set_action(FullUpdate);
    // Deliberately differs from the single leg added below: the wallboard must show this text,
    // "2", while the call panels show one row each.
    q->mutable_stat()->set_curcallswaiting("2");
    LocalConnection* waiting = addWaitingCall(q);
    waiting->set_state(LegRinging);
    waiting->set_isincoming(true);
    waiting->set_otherpartycallerid("5550100");
    waiting->set_otherpartytype(DnExternalLine);
    pbx.pushMessage(push);
    // The push arrives asynchronously, so the refresh waits until the session holds the queue and
    // its full info.
    ASSERT_TRUE(pump([this] { return !session->queues().empty() && session->gotFullInfo(); }));
    session->onTimer();  // the hub's periodic refresh hands the lists to the open views

    ASSERT_TRUE(pump([&] { return queues.model()->rowCount() == 1 && calls.model()->rows().size() == 1; }));
    EXPECT_EQ(wallboard.largeText(wallboard::Waiting), "2");
    EXPECT_FALSE(calls.model()->connectionLost());

    MyExtensionInfo info;
    info.set_action(Updated);
    info.set_id(1);
    info.set_sharedblfs("201");
    // Applied straight to the session, without a push from the PBX.
    session->applyMyExtensionInfo(info);
    ASSERT_TRUE(pump([&] { return !lamps.texts.isEmpty(); }));
    // Compares the whole list, so a second delivery by this point would fail too.
    EXPECT_EQ(lamps.texts, QStringList{"201"});
    // The hub lets go of the session before the fixture is torn down.
    routing.current = nullptr;
}

}  // namespace
