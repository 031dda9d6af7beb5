/*
 * Checks the contracts that the engine's interfaces carry themselves, using the small fakes from
 * EngineFakes.h: the default bodies of listener methods, the call-state helpers, and the object
 * counters kept by the factory that CF() returns. That factory is shared by the whole process and
 * created on demand, so the counter tests compare snapshots taken before and after instead of
 * absolute numbers. The last tests destroy it with CFDestroy and look at how the next one starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/IBizCallFactory.h"
#include "engine/ICall.h"
#include "engine/ICallListener.h"
#include "engine/ILine.h"
#include "engine/ILineListener.h"
#include "engine/ILineSetListener.h"
#include "engine/ISMS.h"
#include "engine/tests/EngineFakes.h"

namespace {

using MTObjects::THolder;

// A line-set listener that implements only what is pure.
using MinimalLineSetListener = enginetest::QuietLineSetListener;

// A line that is also its own listener: one object, one count, two counted kinds.
class SelfListeningLine : public enginetest::FakeLine, public enginetest::QuietLineListener {
public:
    // The counter is borrowed, not owned, and must outlive the object, since the destructor writes
    // to it.
    explicit SelfListeningLine(std::atomic<int>* deaths) : m_deaths(deaths) {}
    ~SelfListeningLine() override { ++*m_deaths; }
    bool MTRefIsValid() override { return true; }

private:
    std::atomic<int>* m_deaths;
};

TEST(ListenerDefaultsTest, LineSetListenerIgnoresRemoteControlAndAttachedData) {
    THolder<MinimalLineSetListener> listener(new MinimalLineSetListener);
    // The remote-control calls go in through the base class with empty holders and null strings.
    // They return nothing to check; the defaults only have to cope with such arguments.
    VCE::LineController& controller = *listener;
    controller.MakeCall(nullptr, "201", nullptr, false);
    controller.Answer({}, false);
    controller.Drop({});
    controller.Activate({});
    controller.Divert({}, "202");
    THolder<IAttachedData> data;
    EXPECT_FALSE(listener->notify_make_call(data));
    THolder<ISMS> sms(new enginetest::FakeSms);
    listener->message_arrived({}, sms);
    listener->message_failed({}, sms, 500);
    listener->message_delivered({}, sms, 200);
    listener->deskphone_registered({}, true);
    EXPECT_TRUE(listener->MTRefIsValid());
}

TEST(ListenerDefaultsTest, CallListenerDefaults) {
    THolder<enginetest::QuietCallListener> listener(new enginetest::QuietCallListener);
    // Unless overridden, early media is accepted and no additional media handler is supplied.
    EXPECT_TRUE(listener->start_early_media({}));
    EXPECT_TRUE(listener->getAdditionalMediaHandler().isNull());
    THolder<ISMS> sms(new enginetest::FakeSms);
    listener->RemoteAttachedDataChanged({});
    listener->message_arrived({}, sms);
    listener->message_failed({}, sms, 488);
    listener->message_delivered({}, sms, 200);
    EXPECT_TRUE(listener->MTRefIsValid());
}

TEST(ICallTest, RecordingRequestTypes) {
    // The raw numbers are pinned, so renumbering the request types fails here.
    EXPECT_EQ(ICall::RecordRequest(true), 7);
    EXPECT_EQ(ICall::RecordRequest(false), 8);
    // Ended and Failed both count as finished; a call with a hold request pending does not.
    EXPECT_FALSE(ICall::IsFinished(ICall::HoldRequested));
    EXPECT_TRUE(ICall::IsFinished(ICall::Ended));
    EXPECT_TRUE(ICall::IsFinished(ICall::Failed));
}

TEST(ObjectCountersTest, InterfaceConstructorsRaiseAndLowerTheirPairs) {
    const auto before = CF()->getStatistics();
    {
        THolder<ISMS> sms(new enginetest::FakeSms);
        THolder<ICallListener> listener(new enginetest::QuietCallListener);
        THolder<ILine> line(new enginetest::FakeLine);
        const auto during = CF()->getStatistics();
        EXPECT_EQ(during.smsCreated, before.smsCreated + 1);
        EXPECT_EQ(during.smsAlive, before.smsAlive + 1);
        EXPECT_EQ(during.callListenersCreated, before.callListenersCreated + 1);
        EXPECT_EQ(during.callListenersAlive, before.callListenersAlive + 1);
        EXPECT_EQ(during.linesCreated, before.linesCreated + 1);
        EXPECT_EQ(during.linesAlive, before.linesAlive + 1);
        // No call was made, so this counter must stay put while the other three kinds move.
        EXPECT_EQ(during.callsCreated, before.callsCreated);
    }
    const auto after = CF()->getStatistics();
    // Created counts are running totals and keep their increase after the holders are gone; alive
    // counts fall back to where they began.
    EXPECT_EQ(after.smsCreated, before.smsCreated + 1);
    EXPECT_EQ(after.smsAlive, before.smsAlive);
    EXPECT_EQ(after.callListenersAlive, before.callListenersAlive);
    EXPECT_EQ(after.linesAlive, before.linesAlive);
}

TEST(ObjectCountersTest, PairsWhoseLiveCountComesFirst) {
    const auto before = CF()->getStatistics();
    // Has no matching destroy call, so its alive count stays one up, while the ADS pair next to it
    // returns to its old alive value. Checking both fields of each pair would expose a swap of the
    // two.
    CF()->regADSCreated();
    CF()->ADSCreated();
    CF()->ADSDestroyed();
    const auto after = CF()->getStatistics();
    EXPECT_EQ(after.regADSAlive, before.regADSAlive + 1);
    EXPECT_EQ(after.regADSCreated, before.regADSCreated + 1);
    EXPECT_EQ(after.ADSAlive, before.ADSAlive);
    EXPECT_EQ(after.ADSCreated, before.ADSCreated + 1);
}

TEST(ObjectCountersTest, AnObjectWithTwoInterfacesHasOneCount) {
    std::atomic<int> deaths{0};
    const auto before = CF()->getStatistics();
    {
        THolder<ILine> asLine(new SelfListeningLine(&deaths));
        // A cross-cast from one interface to the other within the same object. The new holder must
        // add to the count the first holder uses, or the object would die when either one lets go.
        THolder<ILineListener> asListener(dynamic_cast<ILineListener*>(asLine.get()));
        asLine = THolder<ILine>();
        EXPECT_EQ(deaths.load(), 0);  // the listener holder keeps the one object alive
        const auto during = CF()->getStatistics();
        // One object, yet it counts once as a line and once as a line listener, and both stay
        // raised while either holder remains.
        EXPECT_EQ(during.linesAlive, before.linesAlive + 1);
        EXPECT_EQ(during.lineListenersAlive, before.lineListenersAlive + 1);
    }
    // Exactly one: zero would be a leak, two a double destruction.
    EXPECT_EQ(deaths.load(), 1);
}

TEST(CallFactoryTest, ConcurrentFirstUseYieldsOneFactory) {
    // Removes any factory left by earlier tests, so the threads really compete to create the first
    // one.
    CFDestroy();
    std::vector<IBizCallFactory*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot in a vector sized beforehand, and the joins come before
    // the reads, so no lock is needed.
    for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot = CF().get(); });
    }
    for (auto& t : threads)
        t.join();
    for (IBizCallFactory* f : seen) {
        EXPECT_EQ(f, seen[0]);
    }
}

TEST(CallFactoryTest, DestroyDropsHoldersAndANewFactoryStartsAtZero) {
    MTObjects::THolder<enginetest::RecordingLogger> logger(new enginetest::RecordingLogger);
    CF()->setLogger(logger);
    CF()->setVideoEnabled(true);
    CF()->setDebugMode(true);
    // Asking for video still reads back false, whereas debug mode takes the value it was given.
    EXPECT_FALSE(CF()->isVideoEnabled());
    EXPECT_TRUE(CF()->isDebugMode());
    THolder<ISMS> sms(new enginetest::FakeSms);
    // Includes the reference held by the factory as well as the test's own, so destroying the
    // factory must lower it by exactly one.
    const int64_t refsWithFactory = logger->RefCount();

    CFDestroy();
    EXPECT_EQ(logger->RefCount(), refsWithFactory - 1);
    // This CF() call is the first since the destroy and creates a new factory, which has inherited
    // neither logger nor debug mode.
    EXPECT_TRUE(CF()->getLogger().isNull());
    EXPECT_FALSE(CF()->isDebugMode());
    // The message created above is still held, but it was counted by the old factory; the new one
    // starts from zero.
    EXPECT_EQ(CF()->getStatistics().smsCreated, 0);
}

}  // namespace
