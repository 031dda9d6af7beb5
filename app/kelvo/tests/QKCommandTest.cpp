// A command reaches the PBX at most once, and whatever ends it without an answer reaches the caller.
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "testing/TestTiming.h"

namespace {

int authRequests(const fakepbx::FakePbx& pbx) {
    int n = 0;
    for (const auto& r : pbx.requests()) {
        n += r.messageId == 100 && r.message->loginrequest().has_password();
    }
    return n;
}

}  // namespace

// The PBX reads a command and closes without an answer byte: Qt would send the POST again on a fresh
// connection by itself, which the PBX takes as a second command (a second chat message, a used nonce).
TEST_F(KelvoTest, ACommandClosedWithoutAnswerIsNotSentAgain) {
    fakepbx::CommandFault close;
    close.closeWithoutAnswer = true;

    {
        SCOPED_TRACE("login step");
        pbx.setCommandFault(100, close);
        startSession();
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
        serve(qp::test::kQuietWindow);  // a re-sent copy would come in meanwhile
        EXPECT_EQ(pbx.countOf(100), 1);
        EXPECT_EQ(reconnects.size(), 1u);
    }
    {
        SCOPED_TRACE("authentication step");
        pbx.clearRequests();
        reconnects.clear();
        pbx.login().closeStep2 = true;
        startSession();
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
        serve(qp::test::kQuietWindow);
        EXPECT_EQ(authRequests(pbx), 1);
        EXPECT_EQ(pbx.streamsOpened(), 0);
        pbx.login().closeStep2 = false;
    }
    {
        SCOPED_TRACE("chat message");
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        ASSERT_TRUE(startUpAnswered());
        pbx.setCommandFault(110, close);
        ASSERT_TRUE(session->cmdSendChatMsg(QStringLiteral("once only"), {{QStringLiteral("102"), {}}}));
        ASSERT_TRUE(pump([&] { return !hub.commandFailures.isEmpty(); })) << pbx.countOf(110);
        serve(qp::test::kQuietWindow);
        EXPECT_EQ(pbx.countOf(110), 1);
        EXPECT_EQ(hub.commandFailures, QStringList{"SendChatMsg"});
        // The session goes on and its next command is answered.
        ASSERT_TRUE(pump([&] { return session->refCount() == 1; }));
        handlers.answers.clear();
        ASSERT_TRUE(session->cmdGetServerTime());
        EXPECT_TRUE(pump([&] { return handlers.answers.contains("GetServerTime:218"); }));
    }
}

// An answer without Content-Length (chunked) past the body bound: refused, the command fails and the
// session goes on. However Qt hands the pieces over (as they come or all at the end), the bound decides.
TEST_F(KelvoTest, AChunkedAnswerPastTheBoundIsRefused) {
    QKHttpChannel::setMaxBodyBytes(kBodyBound);
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(startUpAnswered());
    fakepbx::CommandFault endless;
    endless.endlessChunkedBody = true;
    endless.endlessLimit = kBodyBound + (4 << 20);
    pbx.setCommandFault(140, endless);
    handlers.answers.clear();
    ASSERT_TRUE(session->cmdGetMyRights());
    ASSERT_TRUE(pump([&] { return !hub.commandFailures.isEmpty(); }, 2 * qp::test::kSessionBound));
    EXPECT_EQ(hub.commandFailures, QStringList{"GetMyRights"});
    EXPECT_TRUE(logContains(QStringLiteral("answer body too large")));
    ASSERT_TRUE(pump([&] { return session->refCount() == 1; }));
    EXPECT_FALSE(handlers.answers.contains("GetMyRights:221"));
    EXPECT_TRUE(session->streamStarted());
}

// What ends a command is told apart: only a refusal says that nothing was done, with the PBX's reason; no
// answer and a server error leave it open. Each command's failure is told once, and the session goes on.
TEST_F(KelvoTest, EachFailureOfACommandIsToldWithItsKind) {
    startQuiet();
    using Kind = QKCommandFailure::Kind;
    struct Case {
        const char* what;
        fakepbx::CommandFault fault;
        Kind kind;
        QString message;
        int httpStatus;
    };
    fakepbx::CommandFault lost;
    lost.closeWithoutAnswer = true;
    fakepbx::CommandFault error500;
    error500.status = 500;
    error500.notCarriedOut = true;
    fakepbx::CommandFault garbled;
    garbled.malformedXml = true;
    fakepbx::CommandFault refused;
    refused.refusal = " Not allowed now ";
    fakepbx::CommandFault refusedSilently;
    refusedSilently.refusal = "";
    const Case cases[] = {
        {"closed without an answer", lost, Kind::NoAnswer, {}, 0},
        {"HTTP error", error500, Kind::ServerError, {}, 500},
        {"unreadable answer", garbled, Kind::ServerError, {}, 0},
        {"refused with a reason", refused, Kind::Refused, QStringLiteral("Not allowed now"), 0},
        {"refused without one", refusedSilently, Kind::Refused, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hub.commandFailures.clear();
        hub.failures.clear();
        pbx.setCommandFault(103, c.fault);
        ASSERT_TRUE(session->cmdChangeDND(true));
        ASSERT_TRUE(pump([&] { return !hub.failures.empty() && session->refCount() == 1; }));
        EXPECT_EQ(hub.commandFailures, QStringList{"ChangeDND"});
        EXPECT_EQ(hub.failures.front().kind, c.kind);
        EXPECT_EQ(hub.failures.front().message, c.message);
        EXPECT_EQ(hub.failures.front().httpStatus, c.httpStatus);
        EXPECT_TRUE(session->streamStarted());
    }
    // Taken: nothing to tell.
    hub.failures.clear();
    ASSERT_TRUE(session->cmdChangeDND(false));
    ASSERT_TRUE(pump([&] { return pbx.countOf(103) == 6 && session->refCount() == 1; }));
    EXPECT_TRUE(hub.failures.empty());
}
