// A fake PBX API server for tests and manual runs: the SOAP command endpoint and the notification stream of
// one small PBX (FakePbxState), on 127.0.0.1 only, plain or TLS. It runs in the caller's Qt event loop,
// records every request and lets a test inject faults per request id, per login step and per stream.
//
// Main thread only; owns its sockets. Shares nothing with the client but the generated protobuf classes.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "testing/fakepbx/FakePbxHttp.h"
#include "testing/fakepbx/FakePbxState.h"

namespace Kelvo::Notifications {
class ConferenceState;
class DateTime;
class GenericMessage;
}  // namespace Kelvo::Notifications

class QTcpSocket;
class QTimer;

namespace fakepbx {

// A protocol time of day from a date and time, field by field.
void setDateTime(Kelvo::Notifications::DateTime* out, const QDateTime& t);

// Appends a secret (password, PIN, cookie, nonce, session id, chat text) as one line to the file that the
// environment variable QP_FAKEPBX_SECRETS names, when it does: the end-to-end runs check that none of them
// reaches a log of the program. Any thread.
void noteSecret(const QString& secret);

using Kelvo::Notifications::GenericMessage;

struct Options {
    Options() {}
    QByteArray root = "/Kelvo";
    // TLS when both are set.
    QSslCertificate certificate;
    QSslKey key;
    int addpIntervalMs = 10000;  // 0: no keep-alives
};

// What to do to the answer of one command.
struct CommandFault {
    int status = 200;
    int delayMs = 0;                  // answer later (past the client's timeout to test it)
    bool closeWithoutAnswer = false;  // read the command, then close without an answer byte
    // Carry the command out (its answer built, its pushes sent), then close without an answer byte: the
    // answer lost on its way back.
    bool closeAfterCarryingOut = false;
    // The PBX does not carry the command out: no handler runs and nothing is pushed. With `refusal` set it
    // answers an unsuccessful acknowledgement with that text; else (with an error `status`) it only fails.
    bool notCarriedOut = false;
    std::optional<QByteArray> refusal;  // implies notCarriedOut
    // A 200 answer whose chunked body never ends: 256 KiB chunks at a steady pace, until the
    // client closes (or `endlessLimit` bytes went out, so that a client without a bound cannot hang the
    // test).
    bool endlessChunkedBody = false;
    qint64 endlessLimit = qint64{512} << 20;
    bool chunkedBody = false;  // chunked instead of Content-Length, cut at `splits` of the body
    std::vector<int> splits;
    bool emptyBody = false;  // Content-Length: 0
    bool malformedXml = false;
    bool noCallResult = false;
    QByteArray setCookie;  // a Set-Cookie value to send (login step 1 sends its own when empty)
    std::function<void(GenericMessage&)> editAnswer;  // change the answer before it is sent
    // Sent as the body instead of an answer of the PBX's own (no answer is built): a body made ahead with
    // answerBody, so that a benchmark times the client alone.
    QByteArray body;
};

struct LoginBehaviour {
    std::optional<QString> serverVersion = QStringLiteral("1.10");  // nullopt: field absent
    QString validationMessage;
    bool authenticatedOnStep1 = false;
    bool emptyNonce = false;
    bool closeStep2 = false;  // close the authentication's connection without an answer
    QString sessionId;        // empty: generated
};

struct StreamBehaviour {
    bool sendStart = true;
    int startDelayMs = 0;
    bool pushMyInfoOnRequest = true;  // 102 → a full 201 on the stream
    bool pushBridgeAfterMyInfo = true;
    int status = 200;
};

struct RecordedRequest {
    int connection = 0;
    qint64 atMs = 0;
    HttpRequest http;
    QByteArray base64;   // the request element's text as sent
    int messageId = -1;  // -1 when the body did not decode
    std::shared_ptr<GenericMessage> message;
    QString violation;  // protocol violation found in this request, empty when none
};

class FakePbx : public QObject {
    Q_OBJECT
public:
    explicit FakePbx(QObject* parent = nullptr);
    explicit FakePbx(Options options, QObject* parent = nullptr);
    ~FakePbx() override;

    // Listens on 127.0.0.1 (port 0: any free port).
    bool listen(quint16 port = 0);
    // A TLS server presents this certificate from the next connection on. Like a server restarted with it,
    // it closes the open connections no request has come over yet (a client keeps spare ones, already
    // verified): the client's next request meets the new certificate. A request being answered and a
    // stream keep theirs.
    void setCertificate(const QSslCertificate& certificate, const QSslKey& key);
    // TLS handshakes begun so far (whether or not the client went on), or plain connections accepted.
    int connectionsBegun() const { return m_connectionsBegun; }
    // Connections accepted (TLS: with the handshake done) and not closed yet.
    int connectionsOpen() const;
    quint16 port() const;
    QString baseUrl() const;  // "http[s]://127.0.0.1:PORT"
    void close();

    PbxState& state() { return m_state; }
    LoginBehaviour& login() { return m_login; }
    StreamBehaviour& stream() { return m_stream; }

    // Faults for the next command with this MessageId (once), or for every one.
    void setCommandFault(int messageId, CommandFault fault, bool once = true);
    void clearCommandFaults() { m_faults.clear(); }

    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    // Body bytes sent by endless answers so far, and whether one of them ran into its limit.
    qint64 endlessBytesSent() const { return m_endlessBytes; }
    bool endlessLimitReached() const { return m_endlessLimitReached; }
    std::vector<int> commandIds() const;  // MessageIds of the SOAP requests, in arrival order
    int countOf(int messageId) const;
    QStringList violations() const;
    void clearRequests() { m_requests.clear(); }

    // The open notification stream (the last one opened).
    bool streamOpen() const;
    int streamsOpened() const { return m_streamsOpened; }
    // Frame-layer bytes sent as chunks cut at `splits`.
    void pushFrameBytes(const QByteArray& bytes, const std::vector<int>& splits = {});
    // One message frame ("{len}\r\n{bytes}").
    void pushMessage(const GenericMessage& msg, const std::vector<int>& splits = {});
    // Onto the stream of this user, the last one opened or an earlier one of another user still open.
    void pushToUser(const QString& user, const GenericMessage& msg);
    static QByteArray frameOf(const GenericMessage& msg);
    // The SOAP body of a command's answer `msg`, as the fake sends it.
    static QByteArray answerBody(const GenericMessage& msg);
    // Makes `answer` the refusal (an unsuccessful acknowledgement) the PBX sends with the reason `why`.
    static void refuse(GenericMessage& answer, const char* why);
    void pushKeyword(const QByteArray& keyword);  // "START", "ADDP", "NOT AUTH", "ERROR"
    void pushRaw(const QByteArray& raw);          // straight onto the socket
    void endStream();                             // zero-size chunk, then close
    void dropStream();                            // close at once

    // Request handlers by MessageId, tried before the built-in answers: `user` sent `req`; fill `answer`
    // (an acknowledge of success when left empty) and push what the request changed.
    using Handler =
        std::function<void(const QString& user, const GenericMessage& req, GenericMessage& answer)>;
    void setHandler(int messageId, Handler handler) { m_handlers[messageId] = std::move(handler); }

    // Message builders of the small PBX (also used for pushes).
    GenericMessage myInfoFull(const QString& extension) const;
    GenericMessage localBridgeFull() const;
    GenericMessage queuesFull() const;
    GenericMessage conferencesFull() const;
    // The chat messages of an extension; with a party only those with that party, with newOnly the new ones.
    GenericMessage chatFor(const QString& extension, const QString& party = {}, bool newOnly = false) const;
    // Answers of the directory requests (FakePbxDirectory.cpp).
    void extensionsAnswer(GenericMessage& answer) const;  // 109 → 206
    void phonebookAnswer(GenericMessage& answer) const;   // 104 → 202

signals:
    void requestRecorded(int index);
    void streamOpened();
    void streamClosed();

private:
    struct Connection;
    struct LoginRecord {
        QString user;
        QString nonce1;
    };
    struct SessionRecord {
        QString user;
        QString nonce2;
    };

    void onNewConnection();
    void onReadable(Connection* c);
    void route(Connection* c);
    void handleCommand(Connection* c, RecordedRequest& rec);
    void handleStream(Connection* c, const HttpRequest& req);
    bool answerFor(Connection* c, const RecordedRequest& rec, GenericMessage& answer, QByteArray& setCookie);
    void answerLogin(Connection* c, const GenericMessage& req, GenericMessage& answer, QByteArray& setCookie);
    void sendAnswer(Connection* c, int status, GenericMessage* answer, const QByteArray& setCookie,
                    const CommandFault& fault);
    void sendPlain(Connection* c, int status, const QByteArray& body);
    void sendEndless(Connection* c, qint64 limit);
    void afterAnswer(int requestId, const QString& user);
    Connection* streamConnection() const;
    void sendOnStream(const QByteArray& raw);
    void startAddp();
    // The second version's handlers, one family per file.
    void installContactHandlers();
    void installFileHandlers();
    void installConferenceHandlers();
    void installHistoryHandlers();
    void installScheduleHandlers();
    void installChatHandlers();
    void installStatusHandlers();
    // Scheduled conferences (FakePbxSchedules.cpp): a PIN no conference or meeting uses, the 219 push of
    // one change (`action` an ActionType), and the deletion by PIN (false when none has it).
    static void fillConferenceState(const Conference& c, Kelvo::Notifications::ConferenceState& out);
    QString freePin();
    void pushConference(const Conference& c, int action);
    bool deleteSchedule(const QString& pin);

    Options m_options;
    QTcpServer* m_server = nullptr;
    PbxState m_state;
    LoginBehaviour m_login;
    StreamBehaviour m_stream;
    std::map<int, std::pair<CommandFault, bool>> m_faults;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QHash<QByteArray, LoginRecord> m_cookies;
    QHash<QString, SessionRecord> m_sessions;
    QPointer<QTcpSocket> m_streamSocket;
    QString m_streamUser;
    // Streams of other users that were open when a later user's stream opened (two clients on one PBX).
    QHash<QString, QPointer<QTcpSocket>> m_otherStreams;
    QTimer* m_addp = nullptr;
    QElapsedTimer m_clock;
    int m_nextConnection = 1;
    int m_counter = 0;
    int m_streamsOpened = 0;
    int m_connectionsBegun = 0;
    qint64 m_endlessBytes = 0;
    bool m_endlessLimitReached = false;
    std::map<int, Handler> m_handlers;
};

}  // namespace fakepbx
