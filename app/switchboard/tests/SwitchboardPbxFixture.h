// The switchboard against the fake PBX: a Kelvo session fixture with the recording services and their
// preferences, and builders for the queues push (message 211) the PBX sends.
#pragma once

#include "app/core/Preferences.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "app/switchboard/tests/SwitchboardFakes.h"

class SwitchboardPbxTest : public KelvoTest {
protected:
    void SetUp() override {
        KelvoTest::SetUp();
        svc.preferences = &prefs;
    }
    // Starts the logged-in session that the services hand to the panels.
    void startServedSession() {
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        svc.sessionPtr = session;
    }
    FakeServices svc;
    Preferences prefs;
};

// Makes `push` the queues push with queue 800 in it; the list itself carries `listAction`.
inline Kelvo::Notifications::QueueStat* pushQueue800(Kelvo::Notifications::GenericMessage& push,
                                                     Kelvo::Notifications::ActionType listAction) {
    using namespace Kelvo::Notifications;
    push.set_messageid(211);
    Queues* queues = push.mutable_queuesinfo();
    queues->set_action(listAction);
    QueueStat* q = queues->add_items();
    q->set_action(FullUpdate);
    q->set_id(800);
    q->set_number("800");
    return q;
}

// The queue's waiting call: leg 41 of call 900.
inline Kelvo::Notifications::LocalConnection* addWaitingCall(Kelvo::Notifications::QueueStat* q) {
    using namespace Kelvo::Notifications;
    q->mutable_waitingcalls()->set_action(FullUpdate);
    LocalConnection* waiting = q->mutable_waitingcalls()->add_items();
    waiting->set_action(FullUpdate);
    waiting->set_id(41);
    waiting->set_callid(900);
    return waiting;
}
