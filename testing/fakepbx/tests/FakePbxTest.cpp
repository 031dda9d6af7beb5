// The fake PBX spoken to by hand-built requests, so that its own side is checked before any client uses it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>

#include "app/core/tests/TestCertificates.h"
#include "app/schema/GenericMessage.pb.h"
#include "testing/QtWait.h"
#include "testing/TestTiming.h"
#include "testing/fakepbx/FakePbx.h"

using namespace fakepbx;
using Kelvo::Notifications::GenericMessage;

namespace {

// Plays the client over real loopback sockets, with the requests written out by hand. soapPost
// wraps a message in Base64 and SOAP, exchange sends it on a fresh connection while waitFor keeps
// Qt's events running, and answerOf and cookieOf take the reply apart. A login goes in two steps
// tied by the cookie: the first answer's nonce goes into the password digest, the second answer's
// nonce into the pass that opens the stream. Besides the replies, the tests check what the server
// noted about the requests.
bool waitFor(const std::function<bool()>& done, int ms = qp::test::msecs(qp::test::kStepBound)) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Asks once more, so a condition met during the last round of events still counts. After a
    // success this is a second call, so `done` must bear being repeated; those that append
    // readAll() to a buffer do.
    return done();
}

// Sends `request` on a new connection; returns what came back until the peer closed (or `until` matched).
QByteArray exchange(quint16 port, const QByteArray& request, const QByteArray& until = {}) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The socket keeps the bytes until the connection is up, so there is no need to wait for it
    // first.
    socket.write(request);
    QByteArray got;
    waitFor([&] {
        got += socket.readAll();
        // connectToHost has already left the unconnected state, so this is true only after a close
        // or a failed connection. If neither this nor `until` comes about, the wait runs out and
        // the caller gets what has arrived so far.
        return socket.state() == QAbstractSocket::UnconnectedState ||
               (!until.isEmpty() && got.contains(until));
    });
    return got + socket.readAll();
}

QByteArray soapPost(const GenericMessage& msg, const QByteArray& cookie = {}) {
    std::string bytes;
    // The partial form serializes a message even when required fields are missing, which the
    // protocol violation test needs in order to send one.
    msg.SerializePartialToString(&bytes);
    const QByteArray body = "<?xml version=\"1.0\"?><soap:Envelope><soap:Body><Call><request>" +
                            QByteArray::fromStdString(bytes).toBase64() +
                            "</request></Call></soap:Body></soap:Envelope>";
    QByteArray head = "POST /Kelvo/QKWebService.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.isEmpty()) {
        head += "Cookie: " + cookie + "\r\n";
    }
    head += "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nSOAPAction: \"http://x.invalid/webservices/Call\"\r\n\r\n";
    return head + body;
}

// A reply without a CallResult, such as an HTTP error, gives an empty message, so a test fails on
// its message id. Parsing is partial too: missing required fields go unnoticed unless the test
// asks IsInitialized().
GenericMessage answerOf(const QByteArray& response) {
    static const QRegularExpression re(QStringLiteral("<CallResult>([^<]*)</CallResult>"));
    GenericMessage msg;
    const auto m = re.match(QString::fromLatin1(response));
    const QByteArray bytes = QByteArray::fromBase64(m.captured(1).toLatin1());
    msg.ParsePartialFromArray(bytes.constData(), int(bytes.size()));
    return msg;
}

// Takes the name=value pair up to the first semicolon, without attributes, ready to be sent back
// as a Cookie header. Without a cookie the result is empty and soapPost leaves the header out.
QByteArray cookieOf(const QByteArray& response) {
    static const QRegularExpression re(QStringLiteral("Set-Cookie: ([^;\\r]*)"));
    return re.match(QString::fromLatin1(response)).captured(1).toLatin1();
}

// The hex digits are in upper case, in the digest of the login as well as in the stream's pass.
QString md5(const QString& s) {
    return QString::fromLatin1(
        QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// Without a password this is the first login step, which fetches the nonce; with a digest it is
// the second.
GenericMessage loginRequest(const char* password = nullptr) {
    GenericMessage msg;
    msg.set_messageid(100);
    msg.mutable_loginrequest()->set_user("101");
    if (password) {
        msg.mutable_loginrequest()->set_password(password);
    }
    return msg;
}

}  // namespace

TEST(FakePbx, HandMadeLoginOpensTheStream) {
    FakePbx pbx;
    ASSERT_TRUE(pbx.listen());
    const QByteArray step1 = exchange(pbx.port(), soapPost(loginRequest()));
    ASSERT_TRUE(step1.startsWith("HTTP/1.1 200 OK")) << step1.constData();
    const QByteArray cookie = cookieOf(step1);
    const GenericMessage a1 = answerOf(step1);
    ASSERT_EQ(a1.messageid(), 200);
    EXPECT_EQ(a1.loginresponse().serverversion(), "1.10");
    // The password comes first, then the nonce as text.
    const QString digest = md5(QStringLiteral("secret") + QString::fromStdString(a1.loginresponse().nonce()));

    const GenericMessage a2 =
        answerOf(exchange(pbx.port(), soapPost(loginRequest(qPrintable(digest)), cookie)));
    ASSERT_TRUE(a2.loginresponse().isauthenticated());
    // Built from the nonce of the second answer, not from the one the digest used.
    const QString pass = md5(QStringLiteral("secret") + QString::fromStdString(a2.loginresponse().nonce()));

    // Kept as a local socket instead of going through exchange(), which would drop the connection
    // on return, before streamOpen() is checked.
    QTcpSocket stream;
    stream.connectToHost(QHostAddress::LocalHost, pbx.port());
    // The session id is percent-encoded because characters such as '+', '/' or '=' could be
    // misread inside a query.
    stream.write("GET /Kelvo/a.KelvoAsyncHandler?sessionId=" +
                 QByteArray::fromStdString(a2.loginresponse().sessionid()).toPercentEncoding() +
                 "&pass=" + pass.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
        got += stream.readAll();
        // One whole HTTP chunk: the size 7 covers START and its line end (5 + 2 bytes), and the
        // second line end closes the chunk.
        return got.contains("7\r\nSTART\r\n\r\n");
    }));
    EXPECT_TRUE(got.contains("Transfer-Encoding: chunked"));
    // A chunked response must not state a length as well.
    EXPECT_FALSE(got.contains("Content-Length"));
    EXPECT_TRUE(pbx.streamOpen());
    EXPECT_TRUE(pbx.violations().isEmpty()) << pbx.violations().join('\n').toStdString();
}

TEST(FakePbx, WrongDigestAndWrongStreamPassAreRefused) {
    FakePbx pbx;
    ASSERT_TRUE(pbx.listen());
    const QByteArray cookie = cookieOf(exchange(pbx.port(), soapPost(loginRequest())));
    // A digest has 32 hex digits, so "00" cannot match whatever the nonce is. The cookie ties the
    // attempt to the login begun above.
    EXPECT_FALSE(answerOf(exchange(pbx.port(), soapPost(loginRequest("00"), cookie)))
                     .loginresponse()
                     .isauthenticated());
    // Waiting for the text ends the exchange as soon as the refusal arrives, even if the
    // connection stays open.
    const QByteArray stream = exchange(
        pbx.port(), "GET /Kelvo/a.KelvoAsyncHandler?sessionId=nope&pass=x HTTP/1.1\r\nHost: h\r\n\r\n",
        "NOT AUTH");
    EXPECT_TRUE(stream.contains("NOT AUTH\r\n"));
}

TEST(FakePbx, RecordsProtocolViolations) {
    FakePbx pbx;
    ASSERT_TRUE(pbx.listen());
    GenericMessage noUser;
    noUser.set_messageid(100);
    // Calling the mutable accessor is enough to make the payload present, though empty.
    noUser.mutable_loginrequest();  // User is required
    exchange(pbx.port(), soapPost(noUser));
    QByteArray bad = soapPost(loginRequest());
    // '*' is not in the Base64 alphabet, so the payload cannot be decoded strictly.
    bad.replace("<request>", "<request>*");
    exchange(pbx.port(), bad);
    const QStringList v = pbx.violations();
    // The exchanges run one after the other, so the violations stand in the order of the requests.
    ASSERT_EQ(v.size(), 2);
    EXPECT_TRUE(v[0].contains("required fields in message 100")) << v[0].toStdString();
    EXPECT_TRUE(v[1].contains("Base64")) << v[1].toStdString();
}

// The payload is read by its field number on the wire: one under another number than the MessageId, or a
// second payload, is refused whatever the client meant.
TEST(FakePbx, RefusesAPayloadNotNumberedLikeItsMessageId) {
    FakePbx pbx;
    ASSERT_TRUE(pbx.listen());
    struct Case {
        const char* what;
        std::function<void(GenericMessage&)> fill;
        bool refused;
    } const cases[] = {
        {"id alone", [](GenericMessage& m) { m.set_messageid(140); }, false},
        {"its own payload",
         [](GenericMessage& m) {
             m.set_messageid(128);
             m.mutable_getfolderrequest()->set_folder(Kelvo::Notifications::FolderGreetings);
         },
         false},
        {"another id's payload",
         [](GenericMessage& m) {
             // The same payload as in the case before, which belongs to 128, now sent under 141.
             m.set_messageid(141);
             m.mutable_getfolderrequest()->set_folder(Kelvo::Notifications::FolderGreetings);
         },
         true},
        {"a second payload",
         [](GenericMessage& m) {
             m.set_messageid(128);
             // Both payloads are empty but present, so both field numbers go out on the wire. The
             // first fits the id; the second alone causes the refusal.
             m.mutable_getfolderrequest();
             m.mutable_getgreetings();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the requests of the earlier cases, so that entry 0 below is this case's own.
        pbx.clearRequests();
        GenericMessage msg;
        c.fill(msg);
        const GenericMessage answer = answerOf(exchange(pbx.port(), soapPost(msg)));
        ASSERT_EQ(pbx.requests().size(), 1u);
        // Comparing with `refused` checks both directions: a bad request must carry the violation
        // and a good one must not.
        EXPECT_EQ(pbx.requests()[0].violation.contains("does not match MessageId"), c.refused)
            << pbx.requests()[0].violation.toStdString();
        // A refusal is a 207 with success false; the violation noted by the server has to reach
        // the client in this form as well.
        EXPECT_EQ(answer.messageid() == 207 && !answer.acknowledge().success(), c.refused)
            << answer.messageid();
    }
}

TEST(FakePbx, CommandFaultsShapeTheAnswer) {
    FakePbx pbx;
    ASSERT_TRUE(pbx.listen());
    GenericMessage rights;
    rights.set_messageid(140);
    CommandFault serverError;
    serverError.status = 500;
    // The fault is set for one message id and used up by the next request with that id.
    pbx.setCommandFault(140, serverError);
    EXPECT_TRUE(exchange(pbx.port(), soapPost(rights)).startsWith("HTTP/1.1 500"));
    // Once only: the next one is answered.
    EXPECT_EQ(answerOf(exchange(pbx.port(), soapPost(rights))).messageid(), 221);
    CommandFault split;
    split.chunkedBody = true;
    split.splits = {10, 200, 201};
    pbx.setCommandFault(140, split);
    const QByteArray chunkedAnswer = exchange(pbx.port(), soapPost(rights));
    EXPECT_TRUE(chunkedAnswer.contains("Transfer-Encoding: chunked"));
    // The body ends with the zero-length chunk; the line end before the 0 closes the last chunk of
    // data.
    EXPECT_TRUE(chunkedAnswer.endsWith("\r\n0\r\n\r\n"));
    // The path lies outside the API root, so no command or stream handling applies.
    EXPECT_TRUE(exchange(pbx.port(), "GET /other HTTP/1.1\r\nHost: h\r\n\r\n").startsWith("HTTP/1.1 404"));
}

TEST(FakePbx, LoadsAFixtureAndRejectsABadOne) {
    PbxState state;
    QString error;
    // FAKEPBX_FIXTURES has to be a quoted string literal, as the compiler joins it with the file
    // name.
    ASSERT_TRUE(state.load(QStringLiteral(FAKEPBX_FIXTURES "/basic.json"), &error)) << error.toStdString();
    EXPECT_EQ(state.localBridgeName, "Head office");
    ASSERT_NE(state.user("102"), nullptr);
    EXPECT_EQ(state.user("102")->password, "other");
    EXPECT_EQ(state.groups.size(), 2u);
    EXPECT_EQ(state.voicemails.size(), 2u);
    EXPECT_EQ(state.greetings.value(2), "away.wav");
    ASSERT_EQ(state.chat.size(), 1u);
    EXPECT_EQ(state.chat[0].text, "Hello");
    ASSERT_EQ(state.queues.size(), 1u);
    EXPECT_EQ(state.queues[0].agents, (QStringList{"101", "102"}));
    ASSERT_EQ(state.conferences.size(), 1u);
    EXPECT_EQ(state.conferences[0].pin, "4711");
    ASSERT_EQ(state.callHistory.size(), 2u);
    ASSERT_EQ(state.callHistory[1].parties.size(), 1u);
    EXPECT_EQ(state.callHistory[1].parties[0].numberType, 128);
    // A party that never got connected keeps an invalid time, which is not the same as a time of
    // zero.
    EXPECT_FALSE(state.callHistory[1].parties[0].connected.isValid());
    // The history runs newest first, so index 0 is the later call.
    EXPECT_EQ(state.callHistory[0].parties[0].ended.toString(Qt::ISODate), "2026-12-14T10:02:04Z");
    ASSERT_EQ(state.queueCalls.size(), 1u);
    EXPECT_TRUE(state.queueCalls[0].isManager);
    ASSERT_EQ(state.webMeetings.size(), 1u);
    ASSERT_EQ(state.webMeetings[0].participants.size(), 1u);
    EXPECT_EQ(state.webMeetings[0].participants[0].key, "k1");
    // A failed load must return false and also leave a text in `error`, which main prints for the
    // user.
    EXPECT_FALSE(state.load(QStringLiteral(FAKEPBX_FIXTURES "/missing.json"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FakePbx, PbxStateShowsInAnswersAndPushes) {
    FakePbx pbx;
    // The state is filled before listening, so every answer comes from the fixture.
    ASSERT_TRUE(pbx.state().load(QStringLiteral(FAKEPBX_FIXTURES "/basic.json")));
    ASSERT_TRUE(pbx.listen());
    // Only the first login step is made here; its cookie is enough for the requests below.
    const QByteArray cookie = cookieOf(exchange(pbx.port(), soapPost(loginRequest())));
    GenericMessage greetings;
    greetings.set_messageid(141);
    const GenericMessage g = answerOf(exchange(pbx.port(), soapPost(greetings, cookie)));
    EXPECT_EQ(g.messageid(), 222);
    // The trailing underscore comes from protobuf, since `default` is a C++ keyword.
    EXPECT_EQ(g.greetings().default_(), "default.wav");
    GenericMessage chat;
    chat.set_messageid(111);
    chat.mutable_getmymessages()->set_onlynew(false);
    const GenericMessage c = answerOf(exchange(pbx.port(), soapPost(chat, cookie)));
    ASSERT_EQ(c.mychatmessages().messages_size(), 1);
    EXPECT_EQ(c.mychatmessages().messages(0).sendernumber(), "102");
    // One page of the user's history: the newest record only.
    GenericMessage history;
    history.set_messageid(106);
    auto* h = history.mutable_getcallhistory();
    h->set_calltype(Kelvo::Notifications::HistoryAllCalls);
    h->set_dnowner("101");
    // The fixture holds two records, so a limit of 1 at offset 0 must cut the answer down to the
    // newest, the one with id 2.
    h->set_recordlimit(1);
    h->set_recordoffset(0);
    const GenericMessage page = answerOf(exchange(pbx.port(), soapPost(history, cookie)));
    // answerOf would accept an incomplete message, so the required fields are checked explicitly.
    EXPECT_TRUE(page.IsInitialized());
    ASSERT_EQ(page.callhistory().records_size(), 1);
    EXPECT_EQ(page.callhistory().records(0).id(), 2);
    // The full messages are built by direct calls, with no stream open, and must have their
    // required fields set too.
    const GenericMessage info = pbx.myInfoFull(QStringLiteral("101"));
    EXPECT_EQ(info.myinfo().voicemailbox().items_size(), 2);
    EXPECT_TRUE(info.IsInitialized());
    EXPECT_TRUE(pbx.queuesFull().IsInitialized());
    EXPECT_TRUE(pbx.conferencesFull().IsInitialized());
    EXPECT_TRUE(pbx.localBridgeFull().IsInitialized());
}

// A certificate switched while a client holds a verified connection it has sent nothing over: the PBX closes
// it, so the client's next request meets the new certificate (a kept connection would take it under the old
// one).
TEST(FakePbxCertificate, ASwitchClosesTheConnectionsNoRequestCameOver) {
    // Two separate certificates with their own keys, so the one a client was shown tells which was
    // in use.
    const TestCertificates first = TestCertificates::make();
    const TestCertificates second = TestCertificates::make();
    Options options;
    options.certificate = first.server;
    options.key = first.serverKey;
    FakePbx pbx(options);
    ASSERT_TRUE(pbx.listen());
    const auto connect = [&](QSslSocket& s) {
        // Verification is off so that the handshake succeeds with a certificate the system does
        // not know; the tests compare the peer certificate instead.
        s.setPeerVerifyMode(QSslSocket::VerifyNone);
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), pbx.port());
    };
    QSslSocket kept;
    connect(kept);
    // Waits for both sides: the client has finished its handshake and the server counts the
    // connection. Switching earlier could miss the case under test.
    ASSERT_TRUE(qp::test::processUntil([&] { return kept.isEncrypted() && pbx.connectionsOpen() == 1; }));
    EXPECT_EQ(kept.peerCertificate(), first.server);
    // Taken after the first connection has been counted, so the final comparison sees only what
    // came later.
    const int before = pbx.connectionsBegun();

    pbx.setCertificate(second.server, second.serverKey);
    // `kept` never wrote a request, so the close can only come from the server's side of the
    // switch.
    EXPECT_TRUE(qp::test::processUntil([&] { return kept.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pbx.connectionsOpen(), 0);
    QSslSocket next;
    connect(next);
    ASSERT_TRUE(qp::test::processUntil([&] { return next.isEncrypted(); }));
    EXPECT_EQ(next.peerCertificate(), second.server);
    // Exactly one more connection has begun: the one `next` made.
    EXPECT_EQ(pbx.connectionsBegun(), before + 1);
}
