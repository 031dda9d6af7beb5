// The notification stream and the listener against the fake PBX: framing across chunks, the own-extension
// filter, the first-login requests, the periodic refresh and every way a stream ends.
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/tests/KelvoFixture.h"

using namespace std::chrono_literals;
using Kelvo::Notifications::GenericMessage;

namespace {

GenericMessage systemParameters() {
    GenericMessage msg;
    msg.set_messageid(210);
    msg.mutable_systemparameters()->set_vmaildialcode("*9");
    return msg;
}

GenericMessage chatMessages() {
    GenericMessage msg;
    msg.set_messageid(209);
    msg.mutable_mychatmessages();
    return msg;
}

GenericMessage myInfo(int action, bool withAction = true) {
    GenericMessage msg;
    msg.set_messageid(201);
    auto* info = msg.mutable_myinfo();
    info->set_id(1);
    if (withAction) {
        info->set_action(Kelvo::Notifications::ActionType(action));
    }
    return msg;
}

}  // namespace

class KelvoStreamTest : public KelvoTest {
protected:
    // Logged in with the stream started; the fake pushes nothing by itself.
    void startQuiet() {
        pbx.clearRequests();
        KelvoTest::startQuiet();
    }
};

TEST_F(KelvoStreamTest, FramesSplitAcrossChunksDispatchOnceInOrder) {
    startQuiet();
    const QByteArray bridge = fakepbx::FakePbx::frameOf(pbx.localBridgeFull());
    const QByteArray params = fakepbx::FakePbx::frameOf(systemParameters());
    pbx.pushFrameBytes(bridge, {1});                          // inside the length line
    pbx.pushFrameBytes(params, {2, int(params.size()) - 3});  // three chunks
    pbx.pushFrameBytes("AD", {});                             // a keyword cut in two
    pbx.pushFrameBytes("DP\r\n" + fakepbx::FakePbx::frameOf(chatMessages()) + "START\r\n" + params, {});
    ASSERT_TRUE(pump([&] { return handlers.pushes.size() >= 4; }));
    serve(50);
    EXPECT_EQ(handlers.ids(), (std::vector<int>{208, 210, 209, 210}));
    EXPECT_EQ(log.filter(QStringLiteral("session START")).size(), 1);
    EXPECT_TRUE(session->streamStarted());
}

TEST_F(KelvoStreamTest, OwnExtensionRecordsWaitForAFullOne) {
    startQuiet();
    pbx.pushMessage(myInfo(3));
    pbx.pushMessage(myInfo(0, false));
    pbx.pushMessage(myInfo(0));
    pbx.pushMessage(myInfo(1));
    pbx.pushMessage(myInfo(3));
    ASSERT_TRUE(pump([&] { return handlers.pushes.size() >= 2; }));
    serve(50);
    ASSERT_EQ(handlers.pushes.size(), 2u);
    EXPECT_EQ(handlers.pushes[0].action, 1);
    EXPECT_TRUE(handlers.pushes[0].first);
    EXPECT_EQ(handlers.pushes[1].action, 3);
    EXPECT_FALSE(handlers.pushes[1].first);
    EXPECT_TRUE(logContains(QStringLiteral("INFO rejected, no FULL yet")));
    EXPECT_TRUE(logContains(QStringLiteral("[No action specified]")));
}

TEST_F(KelvoStreamTest, FirstFullRecordStartsTheFollowUpRequestsInOrder) {
    struct Case {
        const char* what;
        std::set<QKView> open;
        bool queueHistory;
        QStringList requests;
    } cases[] = {
        {"no views",
         {},
         false,
         {"GetServerTime", "GetSysParams", "GetMyRights", "GetExtensions", "GetContacts", "GetFolder"}},
        {"greetings and recents open",
         {QKView::GreetingsWindow, QKView::RecentsTab},
         false,
         {"GetGreetings", "GetServerTime", "GetSysParams", "GetMyRights", "GetExtensions", "GetContacts",
          "GetFolder", "GetCallHistory"}},
        {"recents with the queue history",
         {QKView::RecentsTab},
         true,
         {"GetServerTime", "GetSysParams", "GetMyRights", "GetExtensions", "GetContacts", "GetFolder",
          "GetAbandonedQueueCalls"}},
    };
    const std::map<QString, int> ids{
        {"GetGreetings", 141}, {"GetServerTime", 131},  {"GetSysParams", 122},
        {"GetMyRights", 140},  {"GetExtensions", 109},  {"GetContacts", 104},
        {"GetFolder", 128},    {"GetCallHistory", 106}, {"GetAbandonedQueueCalls", 145}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hub.open = c.open;
        hub.queueHistory = c.queueHistory;
        log.clear();
        pbx.clearRequests();
        startQuiet();
        pbx.pushMessage(myInfo(1));
        ASSERT_TRUE(pump([&] { return requested().size() >= c.requests.size() + 2; }));
        EXPECT_EQ(requested().join(' '), (QStringList{"Login", "GetMyExtensionInfo"} + c.requests).join(' '));
        // The PBX sees them on separate connections, in any order, each well formed.
        ASSERT_TRUE(pump([&] {
            for (const QString& r : c.requests) {
                if (pbx.countOf(ids.at(r)) != 1) {
                    return false;
                }
            }
            return true;
        }));
        EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
        session->release2(true);
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
    }
}

TEST_F(KelvoStreamTest, ListsReachTheViewsOnlyAfterTheFullRecord) {
    startQuiet();
    session->onTimer();
    loop.advance(200ms);
    EXPECT_EQ(hub.count(QKViewEvent::ActiveCalls), 0);
    pbx.pushMessage(myInfo(1));
    ASSERT_TRUE(pump([&] { return session->gotFullInfo(); }));
    session->onTimer();
    loop.advance(200ms);
    EXPECT_EQ(hub.count(QKViewEvent::ActiveCalls), 1);
    EXPECT_EQ(hub.count(QKViewEvent::QueueCalls), 1);
    EXPECT_EQ(hub.count(QKViewEvent::Bridges), 1);
}

TEST_F(KelvoStreamTest, OnlyKnownIdsAreDispatched) {
    startQuiet();
    GenericMessage unknown;
    unknown.set_messageid(218);
    unknown.mutable_servertimeresponse();
    GenericMessage ack;
    ack.set_messageid(207);
    ack.mutable_acknowledge()->set_success(true);
    pbx.pushMessage(unknown);
    pbx.pushMessage(ack);
    pbx.pushFrameBytes("3\r\n\xff\xff\xff");  // does not parse: logged, the stream goes on
    pbx.pushMessage(systemParameters());
    ASSERT_TRUE(pump([&] { return !handlers.pushes.empty(); }));
    EXPECT_EQ(handlers.ids(), std::vector<int>{210});
    EXPECT_TRUE(logContains(QStringLiteral("REQ UNKNOWN 218")));
    EXPECT_TRUE(logContains(QStringLiteral("FAILED TO DECODE PROTOBUF, len 3")));
    EXPECT_TRUE(session->streamStarted());
}

TEST_F(KelvoStreamTest, EveryEndOfTheStreamEndsTheSessionAndReconnects) {
    struct Case {
        const char* what;
        std::function<void(fakepbx::FakePbx&)> end;
    } cases[] = {
        {"NOT AUTH", [](fakepbx::FakePbx& p) { p.pushKeyword("NOT AUTH"); }},
        {"ERROR", [](fakepbx::FakePbx& p) { p.pushKeyword("ERROR"); }},
        {"junk frame", [](fakepbx::FakePbx& p) { p.pushFrameBytes("HELLO\r\n"); }},
        {"oversized length", [](fakepbx::FakePbx& p) { p.pushFrameBytes("999999999\r\nabc"); }},
        {"zero-size chunk", [](fakepbx::FakePbx& p) { p.endStream(); }},
        {"connection dropped", [](fakepbx::FakePbx& p) { p.dropStream(); }},
        {"shutdown notification", [](fakepbx::FakePbx&) { QKHttpChannel::postWantShutdown(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reconnects.clear();
        startQuiet();
        c.end(pbx);
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
        EXPECT_EQ(reconnects, (std::vector<std::pair<int, bool>>{{0, true}}));
    }
}

TEST_F(KelvoStreamTest, RefusedStreamEndsTheSession) {
    pbx.stream().status = 500;
    startSession();
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_TRUE(logContains(QStringLiteral("data server HTTP error 500")));
    EXPECT_EQ(reconnects, (std::vector<std::pair<int, bool>>{{0, true}}));
}
