// Login, commands and the session's life cycle against the fake PBX.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/tests/KelvoFixture.h"
#include "testing/TestTiming.h"

using namespace std::chrono_literals;

// Runs one complete login and then checks the requests the fake PBX recorded, by position: r[0]
// and r[1] are the two login steps, r[2] opens the stream, r[3] is the first command after it. A
// request added before or between these shifts the later checks.
TEST_F(KelvoTest, LoginTranscript) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    // The pushes come over the stream at their own pace; waiting for them here keeps
    // handlers.pushes[0] below from reading an empty list.
    ASSERT_TRUE(pump([&] { return handlers.pushes.size() >= 2; }));

    const auto& r = pbx.requests();
    // The checks below index up to r[3], so a shorter transcript has to stop the test here.
    ASSERT_GE(r.size(), 4u);
    // Step one: no password, no cookie.
    EXPECT_EQ(r[0].messageId, 100);
    EXPECT_FALSE(r[0].http.hasHeader("Cookie"));
    EXPECT_FALSE(r[0].message->loginrequest().has_password());
    EXPECT_EQ(r[0].message->loginrequest().user(), "101");
    EXPECT_EQ(r[0].message->loginrequest().clientversion(), "1.9");
    EXPECT_EQ(r[0].message->loginrequest().protocolversion(), "1.10");
    // Step two: the cookie up to its first ";" and the digest (the fake checked it against the nonce).
    EXPECT_EQ(r[1].messageId, 100);
    // Kept for two later uses: r[3] must send the same cookie, and its value must not turn up in
    // the log.
    const QByteArray cookie = r[1].http.header("Cookie");
    EXPECT_TRUE(cookie.startsWith("ASP.NET_SessionId=")) << cookie.constData();
    EXPECT_FALSE(cookie.contains(';'));
    // The pattern is anchored at both ends, so a digest in lower case or of another length than 32
    // digits fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$"))
                    .match(QString::fromStdString(r[1].message->loginrequest().password()))
                    .hasMatch());
    // The stream: GET with the session id and the pass, no cookie.
    EXPECT_EQ(r[2].http.method, "GET");
    EXPECT_EQ(r[2].http.path, "/Kelvo/a.KelvoAsyncHandler");
    EXPECT_FALSE(r[2].http.hasHeader("Cookie"));
    const QByteArray sessionId = r[2].http.queryValue("sessionId");
    EXPECT_FALSE(sessionId.isEmpty());
    EXPECT_EQ(r[2].http.queryValue("pass").size(), 32);
    EXPECT_EQ(r[3].messageId, 102);
    EXPECT_EQ(r[3].http.header("Cookie"), cookie);

    // Every request names host and port, and the command headers keep their order.
    const QByteArray hostPort = "127.0.0.1:" + QByteArray::number(pbx.port());
    for (const auto& req : r) {
        EXPECT_EQ(req.http.header("Host"), hostPort);
        EXPECT_FALSE(req.http.header("User-Agent").isEmpty());
    }
    // Collects the six listed headers in the order they were sent. Other headers may stand between
    // them unnoticed, but a missing, repeated or moved one makes the list differ.
    QList<QByteArray> order;
    for (const auto& [name, value] : r[1].http.headers) {
        if (QList<QByteArray>{"Host", "User-Agent", "Cookie", "Content-Type", "Content-Length", "SOAPAction"}
                .contains(name)) {
            order << name;
        }
    }
    EXPECT_EQ(order, (QList<QByteArray>{"Host", "User-Agent", "Cookie", "Content-Type", "Content-Length",
                                        "SOAPAction"}));
    // Base64 in 64-column lines joined by CRLF.
    for (const QByteArray& line : r[1].base64.split('\n')) {
        // Splitting at the line feed leaves the carriage return on the line: 64 columns plus that
        // one byte give 65.
        EXPECT_LE(line.size(), 65);
    }
    // The length check alone would also pass lines that end in a bare line feed.
    EXPECT_TRUE(r[1].base64.contains("\r\n"));
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();

    // The own-extension record arrived, the hub heard of the connection, the update check started.
    EXPECT_EQ(handlers.pushes[0].id, 201);
    EXPECT_TRUE(handlers.pushes[0].first);
    EXPECT_EQ(session->state(), QKSession::LoggedIn);
    EXPECT_EQ(hub.serverConnected, 1);
    EXPECT_EQ(hub.loggedIn, 1);
    EXPECT_EQ(hub.updateChecks, QStringList{pbx.baseUrl() + "/Kelvo/QorPhoneforMac.xml"});
    // The offered image is downloaded once a file is known, and only once in the session.
    EXPECT_TRUE(session->cmdDownloadUpdate());
    // The call above returned true although nothing was downloaded, so its result does not tell
    // whether a download began.
    EXPECT_TRUE(hub.updateDownloads.isEmpty());
    session->setHasUpdates(true, QStringLiteral("QorPhone-16.tar.gz"));
    EXPECT_TRUE(session->cmdDownloadUpdate());
    EXPECT_TRUE(session->cmdDownloadUpdate());
    // Two calls were made once the file was known; the list holds a single entry because the
    // second one started nothing.
    EXPECT_EQ(hub.updateDownloads, QStringList{pbx.baseUrl() + "/Kelvo/QorPhone-16.tar.gz"});
    EXPECT_EQ(session->resolvedRoot(), pbx.baseUrl() + "/Kelvo");
    EXPECT_TRUE(session->protocol110());

    // No secret reaches the log.
    const QString password = QString::fromStdString(r[1].message->loginrequest().password());
    for (const QString& line : log) {
        // Takes what follows the first "=", so the cookie's name may appear in a log line but its
        // value may not.
        EXPECT_FALSE(line.contains(QString::fromLatin1(cookie.mid(cookie.indexOf('=') + 1))))
            << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(sessionId))) << line.toStdString();
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
    }
}

TEST_F(KelvoTest, WrongPasswordIsReportedAndNotRetried) {
    startSession(QStringLiteral("wrong"));
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_EQ(accounts.marks, QStringList{"pass:acc1"});
    EXPECT_TRUE(reconnects.empty());
    EXPECT_EQ(hub.statuses.last(), ".qk.err.pass");
    // Both login steps are sent as message 100, so a count of 2 is one full attempt; a retry would
    // raise it.
    EXPECT_EQ(pbx.countOf(100), 2);
}

// Refusals because of the PBX itself must mark the account "pbx", not "user" or "pass", show the
// incompatibility once and ask for no reconnection. A missing version is a case of its own, told
// apart from an unsuitable one by the empty optional.
TEST_F(KelvoTest, UnsupportedPbxIsNotAWrongUserAndIsNotRetried) {
    struct Case {
        const char* what;
        std::optional<QString> version;
        QString validation;
    } cases[] = {
        {"old version", QStringLiteral("1.8"), {}},
        {"between versions", QStringLiteral("1.9.5"), {}},
        {"no version", std::nullopt, {}},
        {"validation phrase", QStringLiteral("1.10"), QStringLiteral("Version of client is NOT supported")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expectations compare whole lists and an exact count, so what the previous case
        // recorded has to go first.
        accounts.marks.clear();
        reconnects.clear();
        hub.incompatibleShown = 0;
        // The fake must be set up before startSession(), since the login under test is answered
        // from these settings.
        pbx.login().serverVersion = c.version;
        pbx.login().validationMessage = c.validation;
        startSession();
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
        EXPECT_EQ(accounts.marks, QStringList{"pbx:acc1"});
        EXPECT_EQ(hub.incompatibleShown, 1);
        EXPECT_TRUE(reconnects.empty());
    }
}

TEST_F(KelvoTest, LoginRefusalsWithoutReconnection) {
    // Authenticated without a password, or no nonce: refused for the user, no reconnection.
    pbx.login().authenticatedOnStep1 = true;
    startSession();
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_EQ(accounts.marks, QStringList{"user:acc1"});
    EXPECT_TRUE(reconnects.empty());
    // One message 100 means the login ended after its first step; the second would have used the
    // same id.
    EXPECT_EQ(pbx.countOf(100), 1);
}

// Each case breaks the login at a different point and must end the session with exactly one
// reconnection request. The flag in that request differs by cause: a refused connection gives
// false, the other failures give true.
TEST_F(KelvoTest, LoginStepFailuresAskForAReconnection) {
    struct Case {
        const char* what;
        std::function<void(fakepbx::FakePbx&)> arrange;
        bool toClosedPort;
        bool longDelay;
    } cases[] = {
        {"HTTP 500",
         [](fakepbx::FakePbx& p) {
             fakepbx::CommandFault f;
             f.status = 500;
             p.setCommandFault(100, f);
         },
         false, true},
        {"redirect is no answer",
         [](fakepbx::FakePbx& p) {
             fakepbx::CommandFault f;
             f.status = 302;
             p.setCommandFault(100, f);
         },
         false, true},
        {"closed without answer",
         [](fakepbx::FakePbx& p) {
             fakepbx::CommandFault f;
             f.closeWithoutAnswer = true;
             p.setCommandFault(100, f, false);
         },
         false, true},
        {"authentication closed without answer", [](fakepbx::FakePbx& p) { p.login().closeStep2 = true; },
         false, true},
        {"connection refused", [](fakepbx::FakePbx&) {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reconnects.clear();
        c.arrange(pbx);
        // The refused case gets an address on a closed port, so the fake PBX plays no part in it.
        startSession(QStringLiteral("secret"),
                     c.toClosedPort ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort()) : QString());
        ASSERT_TRUE(pump([&] { return session == nullptr; }));
        EXPECT_EQ(reconnects, (std::vector<std::pair<int, bool>>{{0, c.longDelay}}));
        // This flag belongs to the login settings and not to the command faults, so both are put
        // back before the next case.
        pbx.login().closeStep2 = false;
        pbx.clearCommandFaults();
    }
}

TEST_F(KelvoTest, RequestsWaitForTheStreamStart) {
    // Holding back START keeps the session in the state under test: logged in, with its stream
    // open, but not yet started.
    pbx.stream().sendStart = false;
    startSession();
    // Waits for the open stream as well as the login, so that the START pushed later has a
    // connection to travel on.
    ASSERT_TRUE(pump([&] { return session->state() == QKSession::LoggedIn && pbx.streamOpen(); }));
    EXPECT_FALSE(session->cmdGetServerTime());
    EXPECT_FALSE(session->cmdGetExtensions());
    EXPECT_FALSE(session->cmdLogin());  // state 4
    // Keeps serving for a while, so that a request sent in spite of the false results would arrive
    // and be counted; without this the zero counts below would prove little.
    serve(qp::test::kQuietWindow);
    EXPECT_EQ(pbx.countOf(131), 0);
    EXPECT_EQ(pbx.countOf(109), 0);
    pbx.pushKeyword("START");
    ASSERT_TRUE(pump([&] { return session->streamStarted(); }));
    // The same call that was turned down above is accepted now; the START keyword is what changed
    // in between.
    EXPECT_TRUE(session->cmdGetServerTime());
    ASSERT_TRUE(pump([&] { return handlers.answers.contains("GetServerTime:218"); }));
}

TEST_F(KelvoTest, ReleaseLogsOutWithoutReconnection) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    session->release2(true);
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    // Message 101 is the logout. It is sent here because the session was logged in; a release
    // during the first login step sends none, as ShutdownBeforeTheStreamClosesEveryChannel checks.
    EXPECT_EQ(pbx.countOf(101), 1);
    EXPECT_TRUE(reconnects.empty());
    EXPECT_EQ(hub.current, nullptr);
    EXPECT_EQ(hub.grayed, 1);  // the session's account is the active one
}

// Calls onTimer() by hand instead of waiting for real time. Thirty ticks without data are
// tolerated and the thirty-first closes the stream, with incoming data setting the count back to
// 0.
TEST_F(KelvoTest, WatchdogClosesASilentStream) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    for (int i = 0; i < 30; ++i) {
        session->onTimer();
    }
    ASSERT_NE(session, nullptr);
    pbx.pushKeyword("ADDP");
    // The keyword arrives through the event loop, so the reset has to be seen before counting
    // again. Without a reset the next loop would bring the count to 60 and the session would not
    // last through it.
    ASSERT_TRUE(pump([&] { return session->dataWatchdog() == 0; }));
    for (int i = 0; i < 30; ++i) {
        session->onTimer();
    }
    EXPECT_TRUE(session->streamStarted());
    // Tick 31 since the reset, one past what the loop above showed to be tolerated.
    session->onTimer();
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_TRUE(logContains(QStringLiteral("WARNING data channel receive timeout")));
    EXPECT_EQ(reconnects, (std::vector<std::pair<int, bool>>{{0, true}}));
}

TEST_F(KelvoTest, CookieFollowsTheLastSetCookie) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(startUpAnswered());
    // An answer of the same name left from before would end the wait below at once, before the
    // renewed cookie had arrived.
    handlers.answers.clear();
    fakepbx::CommandFault renew;
    renew.setCookie = "ASP.NET_SessionId=renewed; path=/; HttpOnly";
    pbx.setCommandFault(131, renew);
    session->cmdGetServerTime();
    ASSERT_TRUE(pump([&] { return handlers.answers.contains("GetServerTime:218"); }));
    // The attributes after the first ";" are dropped: "ASP.NET_SessionId=renewed; path=/;
    // HttpOnly" is kept as "ASP.NET_SessionId=renewed".
    EXPECT_EQ(session->cookie(), "ASP.NET_SessionId=renewed");
    session->cmdGetMyRights();
    // The start-up already sent one message 140, so the second is the one sent just above.
    ASSERT_TRUE(pump([&] { return pbx.countOf(140) == 2; }));
    const auto& requests = pbx.requests();
    // Searches from the end, because the earlier message 140 from the start-up still carried the
    // old cookie.
    const auto mine =
        std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.messageId == 140; });
    ASSERT_NE(mine, requests.rend());
    EXPECT_EQ(mine->http.header("Cookie"), "ASP.NET_SessionId=renewed");
}

// Sends the same command against differently shaped answers. Chunk borders must not matter
// wherever they fall, while an empty or unusable body gives no answer but still has to end the
// command.
TEST_F(KelvoTest, CommandAnswerShapes) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(startUpAnswered());
    struct Case {
        const char* what;
        fakepbx::CommandFault fault;
        bool answered;
    };
    // The splits are offsets into the body where a new chunk begins: {3, 41, 42, 43} cuts it into
    // five chunks, two of them a single byte long, and an empty list leaves it whole.
    auto chunkedAt = [](std::vector<int> splits) {
        fakepbx::CommandFault f;
        f.chunkedBody = true;
        f.splits = std::move(splits);
        return f;
    };
    fakepbx::CommandFault empty;
    empty.emptyBody = true;
    fakepbx::CommandFault malformed;
    malformed.malformedXml = true;
    fakepbx::CommandFault noResult;
    noResult.noCallResult = true;
    const Case cases[] = {
        {"chunked in one piece", chunkedAt({}), true},
        {"chunked inside a tag", chunkedAt({3, 41, 42, 43}), true},
        {"chunked inside the Base64 text", chunkedAt({330, 331, 333}), true},
        {"chunked at every 7th byte", chunkedAt({7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 300, 307, 314, 321}),
         true},
        {"Content-Length 0", empty, false},
        {"malformed XML", malformed, false},
        {"no CallResult", noResult, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handlers.answers.clear();
        // Counts from here, since the start-up and the earlier cases have sent message 140 too.
        const int before = pbx.countOf(140);
        pbx.setCommandFault(140, c.fault);
        ASSERT_TRUE(session->cmdGetMyRights());
        ASSERT_TRUE(pump([&] { return pbx.countOf(140) == before + 1; }));
        // Answered or not, the command ends and gives its reference back.
        ASSERT_TRUE(pump([&] { return session->refCount() == 1; })) << session->refCount();
        // Checked once the reference is back, because a case without an answer offers nothing else
        // to wait for.
        EXPECT_EQ(handlers.answers.contains("GetMyRights:221"), c.answered);
    }
    EXPECT_TRUE(logContains(QStringLiteral("invalid command response, invalid XML")));
}

TEST_F(KelvoTest, SilentServerTimesTheCommandOut) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    ASSERT_TRUE(startUpAnswered());
    // Short only for the silent command: the start-up's own commands must not time out on a slow run.
    QKTimings t;
    // With 300 ms against the fake's delay of 3000 ms, the timeout comes long before the answer
    // could.
    t.commandTimeoutStarted = 300ms;
    QKTimings::setCurrent(t);
    fakepbx::CommandFault slow;
    slow.delayMs = 3000;
    pbx.setCommandFault(131, slow);
    handlers.answers.clear();
    ASSERT_TRUE(session->cmdGetServerTime());
    // The reference count falling back to 1 marks the end of the command; it works as a signal
    // here because no answer will come.
    ASSERT_TRUE(pump([&] { return session->refCount() == 1; }));
    EXPECT_FALSE(handlers.answers.contains("GetServerTime:218"));
    EXPECT_EQ(hub.commandFailures, QStringList{"GetServerTime"});
}

TEST_F(KelvoTest, ShutdownBeforeTheStreamClosesEveryChannel) {
    fakepbx::CommandFault slow;
    slow.delayMs = 2000;
    pbx.setCommandFault(100, slow);
    startSession();
    // Waits until the PBX holds the login request, so that the release meets a channel with an
    // answer still outstanding.
    ASSERT_TRUE(pump([&] { return pbx.countOf(100) == 1; }));
    session->release2(true);
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_TRUE(reconnects.empty());
    EXPECT_EQ(pbx.countOf(101), 0);
}

TEST_F(KelvoTest, ASessionGoneBeforeItsCallbacksLeavesNoStatus) {
    startSession();
    session->release2(true);
    // Checked without pumping: released before the event loop has run, the session is gone by the
    // time release2() returns.
    ASSERT_EQ(session, nullptr);
    // Gives callbacks still queued for the deleted session time to run; the missing status means
    // something only after that.
    loop.advance(200ms);
    EXPECT_FALSE(hub.statuses.contains(".qk.connecting")) << hub.statuses.join(',').toStdString();
}

TEST_F(KelvoTest, CreationNeedsUsableSettings) {
    struct Case {
        QString base;
        QString extension;
        QString password;
        bool ok;
        QString root;
    } cases[] = {
        {"https://h", "101", "pw", true, "https://h/Kelvo"},
        {"http:/", "101", "pw", false, {}},
        {"https://h", "", "pw", false, {}},
        {"https://h", "101", "", false, {}},
    };
    for (const Case& c : cases) {
        QKSession* s = new QKSession(-1);
        // The settings are judged at once, without any traffic: an incomplete address, an empty
        // extension or an empty password makes the call return false and leaves the root URL
        // empty.
        EXPECT_EQ(s->createSession2(nullptr, c.base, c.base, c.extension, c.password, "k"), c.ok)
            << c.base.toStdString();
        EXPECT_EQ(s->rootUrl(), c.root);
        // The pointer must not be used after this call. A session whose creation was refused is
        // given up in the same way.
        s->release2(true);
    }
    QKSession* s = new QKSession(-1);
    ASSERT_TRUE(
        s->createSession2(nullptr, "https://pbx:5001", "https://pbx:5001/Kelvo/more/x", "101", "pw", "k"));
    EXPECT_EQ(s->rootUrl(), "https://pbx:5001/Kelvo");
    EXPECT_TRUE(s->isHttps());
    // Both query values of the stream are percent-encoded.
    EXPECT_EQ(s->streamUrl("a&b c\r\n#", "P"),
              "https://pbx:5001/Kelvo/a.KelvoAsyncHandler?sessionId=a%26b%20c%0D%0A%23&pass=P");
    s->release2(true);
}

TEST_F(KelvoTest, SessionIdWithControlCharactersIsRefused) {
    pbx.login().sessionId = QStringLiteral("S1\r\nX-Injected: 1");
    startSession();
    ASSERT_TRUE(pump([&] { return session == nullptr; }));
    EXPECT_EQ(accounts.marks, QStringList{"pass:acc1"});
    // The refusal comes before the id is put to use: no stream was opened with it.
    EXPECT_EQ(pbx.streamsOpened(), 0);
}

namespace {
// Threads of Qt's HTTP access in this process, by the name Qt gives them (cut to the kernel's 15 bytes).
int httpThreads() {
    int count = 0;
    // Linux lists one directory per thread of the process here, named by thread id.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread that ends between the listing and this open is simply not counted. The prefix
        // is compared because the kernel ends the name with a line feed.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM")) {
            ++count;
        }
    }
    return count;
}
}  // namespace

// The program ends the shared command managers before its application: their HTTP threads go with them.
TEST_F(KelvoTest, ReleasedCommandManagersTakeTheirHttpThreadsAlong) {
    startSession();
    ASSERT_TRUE(loggedInAndStarted());
    session->release2(true);
    ASSERT_TRUE(pump([this] { return session == nullptr; }));
    // Shows that there are threads to lose; otherwise the final wait for zero would pass without
    // testing anything.
    ASSERT_GT(httpThreads(), 0);  // the command manager's, shared past the session
    QKHttpChannel::releaseCommandManagers();
    // Polls while the event loop runs, so the threads may take a moment to finish after the
    // release.
    EXPECT_TRUE(pump([] { return httpThreads() == 0; }));
}
