// A command reaches the PBX at most once, and whatever ends it without an answer reaches the caller.
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/tests/KelvoFixture.h"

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
        serve(300);  // a re-sent copy would come in meanwhile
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
        serve(300);
        EXPECT_EQ(authRequests(pbx), 1);
        EXPECT_EQ(pbx.streamsOpened(), 0);
        pbx.login().closeStep2 = false;
    }
    {
        SCOPED_TRACE("chat message");
        startSession();
        ASSERT_TRUE(loggedInAndStarted());
        ASSERT_TRUE(pump([&] { return handlers.answers.contains("GetFolder:216"); }));
        pbx.setCommandFault(110, close);
        ASSERT_TRUE(session->cmdSendChatMsg(QStringLiteral("once only"), {{QStringLiteral("102"), {}}}));
        ASSERT_TRUE(pump([&] { return !hub.commandFailures.isEmpty(); })) << pbx.countOf(110);
        serve(300);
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
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    // The start-up's own commands (GetMyRights among them) all answered: the one below is the only one.
    ASSERT_TRUE(pump([&] {
        return handlers.answers.contains("GetFolder:216") && handlers.answers.contains("GetMyRights:221") &&
               session->refCount() == 1;
    }));
    fakepbx::CommandFault endless;
    endless.endlessChunkedBody = true;
    endless.endlessLimit = QKHttpChannel::kMaxBodyBytes + (4 << 20);
    pbx.setCommandFault(140, endless);
    handlers.answers.clear();
    ASSERT_TRUE(session->cmdGetMyRights());
    ASSERT_TRUE(pump([&] { return !hub.commandFailures.isEmpty(); }, 60000));
    EXPECT_EQ(hub.commandFailures, QStringList{"GetMyRights"});
    EXPECT_TRUE(logContains(QStringLiteral("answer body too large")));
    ASSERT_TRUE(pump([&] { return session->refCount() == 1; }));
    EXPECT_FALSE(handlers.answers.contains("GetMyRights:221"));
    EXPECT_TRUE(session->streamStarted());
}
