/*
 * Runs a small HTTP server on the loopback address that answers SOAP commands with protobuf
 * messages and keeps a chunked notification stream open for pushes. Bytes pass from
 * onNewConnection through onReadable into the connection's parser, and route sends the finished
 * request on to a command, the stream, a stored file or a 404. handleCommand checks and records a
 * command, lets a fault or answerFor shape the answer, and has afterAnswer push what follows from
 * it. A client must log in in two steps before it opens the stream: the first step fills
 * m_cookies, the second reads it and fills m_sessions, and handleStream looks the session up
 * there.
 */
#include "testing/fakepbx/FakePbx.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "app/schema/GenericMessage.pb.h"

namespace fakepbx {

using namespace Kelvo::Notifications;

// One accepted socket and the single request it serves. The entry stays in m_connections until
// close(), even after its socket is gone, so the raw pointers held by the socket's lambdas stay
// valid; the QPointer turns null once the socket is deleted.
struct FakePbx::Connection {
    int id = 0;
    QPointer<QTcpSocket> socket;
    HttpRequestParser parser;
    // Lets setCertificate tell idle spare connections from those in use.
    bool spoken = false;  // bytes of a request came over it
    // Set once a request is complete or malformed; later bytes on the connection are then ignored
    // instead of being parsed as a second request.
    bool handled = false;
};

namespace {

// The numbers of the envelope's fields other than MessageId (field 1), read from the wire itself: the
// fake shares no table of payloads with the client, so a payload put under the wrong id fails here.
std::optional<std::vector<int>> payloadNumbers(const QByteArray& bytes) {
    using google::protobuf::internal::WireFormatLite;
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                              int(bytes.size()));
    std::vector<int> numbers;
    // ReadTag returns 0 at the end of the input, which ends the loop; field numbers start at 1, so
    // no valid tag is 0.
    while (const uint32_t tag = in.ReadTag()) {
        const int number = WireFormatLite::GetTagFieldNumber(tag);
        if (number != 1) {
            // A field that occurs twice is listed twice, so handleCommand refuses a repeated
            // payload just as it refuses two different ones.
            numbers.push_back(number);
        }
        // Fails when a field's value is cut short or malformed; the caller then treats the payload
        // as a mismatch.
        if (!WireFormatLite::SkipField(&in, tag)) {
            return std::nullopt;
        }
    }
    return numbers;
}

// Hashes the UTF-8 bytes and gives upper-case hex. The login and stream checks compare it
// case-sensitively, so a client that sends lower-case digits is turned away.
QString md5Hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        // Reached for instance by the 400 that onReadable sends for a malformed request.
        default:
            return "Status";
    }
}

// Joins prefix, counter and the low 16 bits of a stack address in hex: "n1-", 3 and 0xe4c give
// "n1-3e4c". The counter is what changes from call to call, so callers pass an incremented one;
// the address part may repeat.
QString randomToken(int counter, const char* prefix) {
    return QStringLiteral("%1%2%3")
        .arg(QLatin1String(prefix))
        .arg(counter)
        .arg(QString::number(quintptr(&counter) & 0xffff, 16));
}

}  // namespace

void noteSecret(const QString& secret) {
    // Read once per process, at the first call: setting the variable later has no effect.
    static const QString path = qEnvironmentVariable("QP_FAKEPBX_SECRETS");
    if (path.isEmpty() || secret.isEmpty()) {
        return;
    }
    // One lock for all callers, so that lines from different threads do not mix. The file is
    // declared after the lock and is therefore flushed and closed before the lock is released.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    QFile file(path);
    if (file.open(QIODevice::Append)) {
        // A chat text may span lines; its line feeds become spaces, since the file holds one
        // secret per line. The copy is needed because replace() works in place.
        file.write(QString(secret).replace(u'\n', u' ').toUtf8() + '\n');
    }
}

FakePbx::FakePbx(QObject* parent) : FakePbx(Options(), parent) {}

FakePbx::FakePbx(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    // Zero point of the atMs of recorded requests: it counts from construction, not from listen().
    m_clock.start();
    installContactHandlers();
    installFileHandlers();
    installConferenceHandlers();
    installHistoryHandlers();
    installScheduleHandlers();
    installChatHandlers();
    installStatusHandlers();
}

FakePbx::~FakePbx() {
    close();
}

// Can be called again: it closes the old server first. Secrets are noted from the state as it
// stands now, so the state should be filled before this call; a password or PIN put in later is
// not noted here. The result is false when the port cannot be bound.
bool FakePbx::listen(quint16 port) {
    close();
    for (const auto& [number, user] : m_state.users) {
        noteSecret(user.password);
    }
    for (const Conference& c : m_state.conferences) {
        noteSecret(c.pin);
    }
    for (const WebMeeting& w : m_state.webMeetings) {
        noteSecret(w.pin);
    }
    for (const ChatEntry& c : m_state.chat) {
        noteSecret(c.text);
    }
    if (!m_options.certificate.isNull() && !m_options.key.isNull()) {
        auto* ssl = new QSslServer(this);
        // Must be set before setCertificate, which finds the server to configure through m_server.
        m_server = ssl;
        setCertificate(m_options.certificate, m_options.key);
        connect(ssl, &QSslServer::sslErrors, ssl, [](QSslSocket*, const QList<QSslError>&) {});
        // Counted at the start of the handshake, because pendingConnectionAvailable comes only
        // after a completed one and a client that rejects the certificate would go uncounted.
        connect(ssl, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connectionsBegun; });
        connect(ssl, &QSslServer::pendingConnectionAvailable, this, &FakePbx::onNewConnection);
    } else {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakePbx::onNewConnection);
    }
    return m_server->listen(QHostAddress::LocalHost, port);
}

// Also stores the pair in the options, so a later listen() uses it. On a plain server the cast
// gives null and no TLS configuration is set. When listen() calls this, close() has already
// emptied m_connections and the loop does nothing.
void FakePbx::setCertificate(const QSslCertificate& certificate, const QSslKey& key) {
    m_options.certificate = certificate;
    m_options.key = key;
    if (auto* ssl = qobject_cast<QSslServer*>(m_server)) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(key);
        // The server asks the client for no certificate.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(config);
    }
    for (auto& c : m_connections) {
        // Bytes may have arrived whose readyRead has not been handled yet, so spoken alone is not
        // enough: a request already in the socket's buffer must not be cut off.
        if (c->socket && !c->spoken && c->socket->bytesAvailable() == 0) {
            c->socket->abort();
        }
    }
}

// Counts only the connected state, so a socket that is still flushing its answer before closing is
// already left out.
int FakePbx::connectionsOpen() const {
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
        return c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
    }));
}

quint16 FakePbx::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QString FakePbx::baseUrl() const {
    const bool tls = !m_options.certificate.isNull();
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(port());
}

// Drops the server and its sockets but keeps cookies, sessions, faults and recorded requests, so a
// login made before close() still holds after the next listen(). The keep-alive timer is only
// stopped; the next stream starts it again.
void FakePbx::close() {
    if (m_addp) {
        m_addp->stop();
    }
    for (auto& c : m_connections) {
        if (c->socket) {
            // On a connected socket abort() emits disconnected at once, so streamClosed can be
            // emitted from within this loop. Deletion is deferred because close() may itself be
            // running in a slot of this socket.
            c->socket->abort();
            c->socket->deleteLater();
        }
    }
    // Only after the aborts, as the sockets' readyRead lambdas hold raw pointers to these entries.
    m_connections.clear();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void FakePbx::setCommandFault(int messageId, CommandFault fault, bool once) {
    // Replaces an earlier fault for the same id, so two one-time faults do not queue up. The id -1
    // matches commands that did not decode.
    m_faults[messageId] = {std::move(fault), once};
}

std::vector<int> FakePbx::commandIds() const {
    std::vector<int> ids;
    for (const auto& r : m_requests) {
        if (r.http.method == "POST") {
            // A command that did not decode appears as -1.
            ids.push_back(r.messageId);
        }
    }
    return ids;
}

// Counting -1 takes in more than undecodable commands: GET requests and malformed HTTP requests
// keep that default id too.
int FakePbx::countOf(int messageId) const {
    int n = 0;
    for (const auto& r : m_requests) {
        n += r.messageId == messageId ? 1 : 0;
    }
    return n;
}

QStringList FakePbx::violations() const {
    QStringList out;
    for (const auto& r : m_requests) {
        if (!r.violation.isEmpty()) {
            out << r.violation;
        }
    }
    return out;
}

void FakePbx::onNewConnection() {
    // Drains the queue, since several connections may be pending when the signal arrives.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->id = m_nextConnection++;
        // TLS connections were already counted when their handshake began.
        if (!qobject_cast<QSslServer*>(m_server)) {
            ++m_connectionsBegun;
        }
        c->socket = socket;
        // Stays valid when the vector grows, because the vector moves the unique_ptr and not the
        // Connection itself.
        Connection* raw = c.get();
        m_connections.push_back(std::move(c));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadable(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Only the current stream reports its end; a stream moved to m_otherStreams closes
            // without a signal.
            if (socket == m_streamSocket) {
                m_streamSocket = nullptr;
                emit streamClosed();
            }
            socket->deleteLater();
        });
        // The first bytes may have come in before readyRead was connected. No signal would follow
        // for them alone, so they are read here.
        if (socket->bytesAvailable() > 0) {
            onReadable(raw);
        }
    }
}

void FakePbx::onReadable(Connection* c) {
    if (!c->socket || c->handled) {
        return;
    }
    c->spoken = true;
    // The parser keeps what it has between calls, so a request may arrive in pieces of any size;
    // NeedMore simply waits for the next readyRead.
    switch (c->parser.feed(c->socket->readAll())) {
        case HttpRequestParser::State::NeedMore:
            return;
        case HttpRequestParser::State::Bad: {
            c->handled = true;
            RecordedRequest rec;
            rec.connection = c->id;
            rec.atMs = m_clock.elapsed();
            rec.violation =
                QStringLiteral("bad HTTP request: %1").arg(QString::fromLatin1(c->parser.error()));
            // Recorded so that violations() shows it, but without a requestRecorded signal.
            m_requests.push_back(rec);
            sendPlain(c, 400, {});
            return;
        }
        case HttpRequestParser::State::Done:
            c->handled = true;
            route(c);
            return;
    }
}

void FakePbx::route(Connection* c) {
    const HttpRequest& req = c->parser.request();
    const QByteArray& root = m_options.root;
    if (req.method == "POST" && req.path == root + "/QKWebService.asmx") {
        // Not stored yet, unlike below: handleCommand first fills in the message id and the
        // violation and then records it.
        RecordedRequest rec;
        rec.connection = c->id;
        rec.atMs = m_clock.elapsed();
        rec.http = req;
        handleCommand(c, rec);
        return;
    }
    RecordedRequest rec;
    rec.connection = c->id;
    rec.atMs = m_clock.elapsed();
    rec.http = req;
    m_requests.push_back(rec);
    emit requestRecorded(int(m_requests.size()) - 1);
    // With the root "/Kelvo" (6 characters), "/Kelvo/a.txt" gives "a.txt". The result means
    // something only for a path below the root, which the condition of the file branch checks.
    const QString name = QString::fromUtf8(req.path.mid(root.size() + 1));
    if (req.method == "GET" && req.path == root + "/a.KelvoAsyncHandler") {
        handleStream(c, req);
    } else if (const auto file = m_state.rootFiles.find(name);
               req.method == "GET" && req.path.startsWith(root + "/") && file != m_state.rootFiles.end()) {
        sendPlain(c, 200, file->second);
    } else {
        sendPlain(c, 404, {});
    }
}

// Collects protocol problems without stopping at the first. Wrong headers or missing required
// fields only mark the record and the command is still answered; a payload that does not match its
// id is refused, and a body that does not decode ends in status 500, unless a fault changes that.
void FakePbx::handleCommand(Connection* c, RecordedRequest& rec) {
    const HttpRequest& req = rec.http;
    QStringList problems;
    if (req.header("Content-Type") != "text/xml; charset=utf-8") {
        problems << QStringLiteral("Content-Type [%1]").arg(QString::fromLatin1(req.header("Content-Type")));
    }
    if (!req.header("SOAPAction").startsWith('"') || !req.header("SOAPAction").endsWith("/Call\"")) {
        problems << QStringLiteral("SOAPAction [%1]").arg(QString::fromLatin1(req.header("SOAPAction")));
    }
    const auto text = soapRequestText(req.body);
    std::optional<QByteArray> bytes;
    bool refused = false;
    if (!text) {
        problems << QStringLiteral("no request element");
    } else {
        rec.base64 = *text;
        bytes = base64DecodeStrict(*text);
        if (!bytes) {
            problems << QStringLiteral("request is not strict Base64");
        }
    }
    if (bytes) {
        // Shared, because the record that keeps the message is copied into m_requests.
        auto msg = std::make_shared<GenericMessage>();
        // A partial parse accepts missing required fields, so such a message can still be reported
        // and answered under its id.
        if (!msg->ParsePartialFromArray(bytes->constData(), int(bytes->size()))) {
            problems << QStringLiteral("protobuf does not parse");
        } else {
            if (!msg->IsInitialized()) {
                problems << QStringLiteral("missing required fields in message %1").arg(msg->messageid());
            }
            rec.messageId = msg->has_messageid() ? msg->messageid() : -1;
            rec.message = msg;
            // A request carries its payload, if any, in the one field numbered like its MessageId.
            const auto numbers = payloadNumbers(*bytes);
            // For MessageId 110, no payload or a single field 110 passes; field 111, or two
            // fields, is refused. The null check must come first, as the others read the vector.
            if (!numbers || numbers->size() > 1 ||
                (numbers->size() == 1 && numbers->front() != rec.messageId)) {
                QStringList found;
                for (int n : numbers.value_or(std::vector<int>{})) {
                    found << QString::number(n);
                }
                problems << QStringLiteral("payload field [%1] does not match MessageId %2")
                                .arg(found.join(u','))
                                .arg(rec.messageId);
                refused = true;
            }
        }
    }
    rec.violation = problems.join(QStringLiteral("; "));
    m_requests.push_back(rec);
    // From here on the record is reached by index, not through rec or a reference, as the vector
    // may grow and move its elements. A slot of requestRecorded must not clear the requests, since
    // the code below still reads this entry.
    const int index = int(m_requests.size()) - 1;
    emit requestRecorded(index);

    CommandFault fault;
    // Looked up after the signal, so a fault set in a slot of requestRecorded still hits this
    // command. It is copied out first because erase destroys the map's own.
    if (auto it = m_faults.find(m_requests[index].messageId); it != m_faults.end()) {
        fault = it->second.first;
        if (it->second.second) {
            m_faults.erase(it);
        }
    }
    // Returns before answerFor, so the command is recorded but changes nothing and pushes nothing.
    if (fault.closeWithoutAnswer) {
        c->socket->disconnectFromHost();
        return;
    }
    if (fault.endlessChunkedBody) {
        sendEndless(c, fault.endlessLimit);
        return;
    }
    // Shared, because a delayed send outlives this function.
    auto answer = std::make_shared<GenericMessage>();
    QByteArray setCookie;
    bool ok = true;
    // The first match wins: a mismatched payload beats every fault below, and a refusal beats
    // notCarriedOut. Neither of the three reaches answerFor.
    if (refused) {
        answer->set_messageid(207);
        answer->mutable_acknowledge()->set_success(false);
        answer->mutable_acknowledge()->set_message("payload does not match MessageId");
    } else if (fault.refusal) {
        refuse(*answer, fault.refusal->constData());
    } else if (fault.notCarriedOut) {
        answer->set_messageid(207);
        // With an error status sendAnswer writes no body, so the client sees the status alone and
        // not this acknowledgement.
        answer->mutable_acknowledge()->set_success(true);
    } else {
        // A ready-made body skips answerFor, so no handler runs; the message must have parsed all
        // the same, or the status becomes 500.
        ok = m_requests[index].message &&
             (!fault.body.isEmpty() || answerFor(c, m_requests[index], *answer, setCookie));
    }
    if (!fault.setCookie.isEmpty()) {
        // A renewed cookie names the same login.
        setCookie = fault.setCookie;
        // The client sends back only the part before the first semicolon, so that is the key:
        // "sid=x; path=/" is stored as "sid=x".
        const qsizetype semicolon = setCookie.indexOf(';');
        m_cookies.insert(semicolon < 0 ? setCookie : setCookie.left(semicolon),
                         m_cookies.value(req.header("Cookie")));
    }
    // Runs last, so it can change a refusal or acknowledgement too; it has no effect when the
    // fault brings its own body.
    if (fault.editAnswer) {
        fault.editAnswer(*answer);
    }
    // An error status chosen by the test is kept; only the default 200 is turned into 500.
    if (!ok && fault.status == 200) {
        fault.status = 500;
    }
    // An id of 100 implies that the message is set, so it can be dereferenced. answerFor has
    // already run here, so a correct password has created its session although the client never
    // hears of it.
    if (m_login.closeStep2 && m_requests[index].messageId == 100 &&
        m_requests[index].message->has_loginrequest() &&
        m_requests[index].message->loginrequest().has_password()) {
        c->socket->disconnectFromHost();
        return;
    }
    // Copied now, as a delayed send may run after the test has cleared m_requests.
    const int requestId = m_requests[index].messageId;
    const QString user = m_cookies.value(req.header("Cookie")).user;
    const bool carriedOut = !fault.refusal && !fault.notCarriedOut;
    // The socket is held as a QPointer: if the client hangs up during the delay and the socket is
    // deleted, nothing is sent or pushed.
    auto send = [this, c, fault, answer, setCookie, requestId, user, carriedOut, socket = c->socket] {
        if (!socket) {
            return;
        }
        if (fault.closeAfterCarryingOut) {
            socket->disconnectFromHost();
        } else {
            sendAnswer(c, fault.status, answer.get(), setCookie, fault);
        }
        // After the answer is written, so that a push never goes out ahead of it;
        // closeAfterCarryingOut reaches this as well.
        if (carriedOut) {
            afterAnswer(requestId, user);
        }
    };
    if (fault.delayMs > 0) {
        QTimer::singleShot(fault.delayMs, this, send);
    } else {
        send();
    }
}

// Builds the answer of a command that is carried out. Installed handlers come first, so setHandler
// can replace a built-in case; an id with neither gets an acknowledgement of success.
bool FakePbx::answerFor(Connection* c, const RecordedRequest& rec, GenericMessage& answer,
                        QByteArray& setCookie) {
    const GenericMessage& req = *rec.message;
    const QByteArray cookie = rec.http.header("Cookie");
    const QString user = m_cookies.value(cookie).user;
    auto ack = [&answer](bool success) {
        answer.set_messageid(207);
        answer.mutable_acknowledge()->set_success(success);
    };
    if (auto it = m_handlers.find(rec.messageId); it != m_handlers.end()) {
        it->second(user, req, answer);
        // A handler that leaves the message id unset has nothing of its own to say.
        if (!answer.has_messageid()) {
            ack(true);
        }
        return true;
    }
    switch (rec.messageId) {
        case 100:
            answerLogin(c, req, answer, setCookie);
            return true;
        case 101:
            // The stream is not touched here; afterAnswer ends it once the acknowledgement is
            // written.
            ack(true);
            return true;
        case 122: {
            answer.set_messageid(210);
            auto* p = answer.mutable_systemparameters();
            p->set_vmaildialcode(m_state.sysParams.vmailDialCode.toStdString());
            p->set_intercomdialcode(m_state.sysParams.intercomDialCode.toStdString());
            p->set_custom1name(m_state.sysParams.custom1Name.toStdString());
            p->set_custom2name(m_state.sysParams.custom2Name.toStdString());
            p->set_chatisenabled(m_state.sysParams.chatEnabled);
            return true;
        }
        case 131: {
            answer.set_messageid(218);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            auto* t = answer.mutable_servertimeresponse()->mutable_sentatserverlocalutctime();
            t->set_year(now.date().year());
            t->set_month(now.date().month());
            t->set_day(now.date().day());
            t->set_hour(now.time().hour());
            t->set_minute(now.time().minute());
            t->set_second(now.time().second());
            return true;
        }
        case 140:
            answer.set_messageid(221);
            answer.mutable_myrights()->set_canmodifycompanybook(true);
            return true;
        case 124:
            answer.set_messageid(214);
            answer.mutable_connectioncapabilitymask()->set_connectioncapabilities(m_state.connectionRights);
            return true;
        case 109:
            extensionsAnswer(answer);
            return true;
        case 104:
            phonebookAnswer(answer);
            return true;
        case 128: {
            answer.set_messageid(216);
            auto* folder = answer.mutable_getfolderresponse();
            // The requested folder is echoed, while the list is the same for whichever folder was
            // asked.
            folder->set_folder(req.getfolderrequest().folder());
            for (const QString& name : m_state.recordings) {
                folder->add_files(name.toStdString());
            }
            return true;
        }
        case 146:
            answer.set_messageid(205);
            answer.mutable_callhistorycount()->set_count(m_state.abandonedQueueCalls);
            return true;
        case 141: {
            answer.set_messageid(222);
            auto* g = answer.mutable_greetings();
            const QStringList& s = m_state.greetings;
            // value() gives an empty string past the end, so a list of fewer than six greetings is
            // fine.
            g->set_default_(s.value(0).toStdString());
            g->set_available(s.value(1).toStdString());
            g->set_away(s.value(2).toStdString());
            g->set_outofoffice(s.value(3).toStdString());
            g->set_custom1(s.value(4).toStdString());
            g->set_custom2(s.value(5).toStdString());
            return true;
        }
        default:
            ack(true);
            return true;
    }
}

// Serves both login steps, told apart by whether a password is present. The first accepts whatever
// user name it is given and hands out a cookie and nonce; an unknown user fails only at the
// second.
void FakePbx::answerLogin(Connection*, const GenericMessage& req, GenericMessage& answer,
                          QByteArray& setCookie) {
    answer.set_messageid(200);
    auto* info = answer.mutable_loginresponse();
    const Login& login = req.loginrequest();
    const QString user = QString::fromStdString(login.user());
    if (!login.has_password()) {
        // With an empty nonce the second step cannot succeed, since it requires a non-empty one.
        const QString nonce1 = m_login.emptyNonce ? QString() : randomToken(++m_counter, "n1-");
        const QByteArray cookie = "ASP.NET_SessionId=" + randomToken(++m_counter, "k").toLatin1();
        // Keyed by the bare name=value pair, the form in which the client returns it; the
        // attributes are added only to the header below.
        m_cookies.insert(cookie, {user, nonce1});
        noteSecret(nonce1);
        noteSecret(QString::fromLatin1(cookie.mid(cookie.indexOf('=') + 1)));
        setCookie = cookie + "; path=/; HttpOnly";
        info->set_isauthenticated(m_login.authenticatedOnStep1);
        info->set_nonce(nonce1.toStdString());
        if (m_login.serverVersion) {
            info->set_serverversion(m_login.serverVersion->toStdString());
        }
        if (!m_login.validationMessage.isEmpty()) {
            info->set_validationmessage(m_login.validationMessage.toStdString());
        }
        return;
    }
    // Authentication: the cookie names the login step, whose nonce the digest must cover.
    const LoginRecord step1 = m_cookies.value(m_requests.back().http.header("Cookie"));
    const User* u = m_state.user(user);
    // The cookie must have been issued to this same user, and the password field must be the MD5
    // of password plus first nonce. The null check of u comes first because the digest reads its
    // password.
    const bool ok = u && step1.user == user && !step1.nonce1.isEmpty() &&
                    QString::fromStdString(login.password()) == md5Hex(u->password + step1.nonce1);
    info->set_isauthenticated(ok);
    if (!ok) {
        info->set_validationmessage("Invalid user or password");
        return;
    }
    const QString nonce2 = randomToken(++m_counter, "n2-");
    const QString sessionId = m_login.sessionId.isEmpty() ? randomToken(++m_counter, "S") : m_login.sessionId;
    // handleStream checks the stream's pass against this second nonce. With a fixed session id set
    // by the test, a later login replaces the earlier record.
    m_sessions.insert(sessionId, {user, nonce2});
    noteSecret(nonce2);
    noteSecret(sessionId);
    info->set_nonce(nonce2.toStdString());
    info->set_sessionid(sessionId.toStdString());
    info->set_addptimeout(30);
}

// Writes one answer and closes. Only status 200 carries a body; a body given by the fault wins
// over the other body faults.
void FakePbx::sendAnswer(Connection* c, int status, GenericMessage* answer, const QByteArray& setCookie,
                         const CommandFault& fault) {
    QByteArray body;
    if (status == 200 && !fault.body.isEmpty()) {
        body = fault.body;
    } else if (status == 200 && !fault.emptyBody) {
        body = fault.noCallResult ? soapAnswer({}).replace("<CallResult></CallResult>", "")
                                  : answerBody(*answer);
        if (fault.malformedXml) {
            body.chop(20);
            body += "<unclosed>";
        }
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
    head += "Content-Type: text/xml; charset=utf-8\r\n";
    if (status == 302) {
        head += "Location: /elsewhere\r\n";
    }
    if (!setCookie.isEmpty()) {
        head += "Set-Cookie: " + setCookie + "\r\n";
    }
    if (fault.chunkedBody) {
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        c->socket->write(head + chunked(body, fault.splits) + "0\r\n\r\n");
    } else {
        // Taken from the body as finally sent, so a malformed body still has correct HTTP framing
        // and the client meets the XML error alone.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        c->socket->write(head);
        c->socket->write(body);
    }
    // Closes only after the pending bytes are written, unlike abort().
    c->socket->disconnectFromHost();
}

void FakePbx::sendEndless(Connection* c, qint64 limit) {
    constexpr int kEndlessChunk = 256 << 10;
    // Built once and reused. The size line is in hex as chunked coding requires: 262144 bytes give
    // "40000".
    static const QByteArray chunk =
        QByteArray::number(kEndlessChunk, 16) + "\r\n" + QByteArray(kEndlessChunk, 'A') + "\r\n";
    QPointer<QTcpSocket> socket = c->socket;
    socket->write(
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\n");
    // A chunk every 2 ms once the last one left: a steady stream that leaves the client's own events their
    // turn in this thread; the client alone ends the answer.
    auto more = std::make_shared<std::function<void()>>();
    *more = [this, socket, limit, more] {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        // The count runs over all endless answers of this object, so the limit holds for their
        // sum. From zero, 512 MiB is reached after 2048 chunks.
        if (m_endlessBytes >= limit) {
            // A well-formed end: what the client makes of the answer depends on its size alone.
            m_endlessLimitReached = true;
            socket->write("0\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        // Nothing is queued while a whole chunk still waits in the socket, so a slow reader is not
        // buried in data. Only body bytes are counted, not the chunk framing.
        if (socket->bytesToWrite() < chunk.size()) {
            socket->write(chunk);
            m_endlessBytes += kEndlessChunk;
        }
        QTimer::singleShot(2, this, [more] { (*more)(); });
    };
    (*more)();
}

void FakePbx::sendPlain(Connection* c, int status, const QByteArray& body) {
    c->socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
    c->socket->disconnectFromHost();
}

void FakePbx::afterAnswer(int requestId, const QString& user) {
    // A logout ends the stream of the user who sent it: the current one here, or one set aside in
    // m_otherStreams below, where take() also forgets the entry.
    if (requestId == 101 && m_streamUser == user) {
        endStream();
    } else if (requestId == 101) {
        // A logout of the other client ends its stream too.
        if (QPointer<QTcpSocket> other = m_otherStreams.take(user);
            other && other->state() == QAbstractSocket::ConnectedState) {
            other->write("0\r\n\r\n");
            other->disconnectFromHost();
        }
    }
    // The pushes go out in a fixed order: own info, local bridge, then queues and conferences,
    // each of these two only if the PBX has some.
    if (requestId == 102 && m_stream.pushMyInfoOnRequest && streamOpen()) {
        pushMessage(myInfoFull(m_streamUser));
        if (m_stream.pushBridgeAfterMyInfo) {
            pushMessage(localBridgeFull());
            if (!m_state.queues.empty()) {
                pushMessage(queuesFull());
            }
            if (!m_state.conferences.empty()) {
                pushMessage(conferencesFull());
            }
        }
    }
    if (requestId == 110) {
        // Goes by user rather than to the current stream, so with two clients the chat reaches the
        // one that asked.
        pushToUser(user, chatFor(user));
    }
}

void FakePbx::handleStream(Connection* c, const HttpRequest& req) {
    const QString sessionId = QString::fromUtf8(req.queryValue("sessionId"));
    const QString pass = QString::fromLatin1(req.queryValue("pass"));
    // Tested before the success header, as the status cannot change once that is written.
    if (m_stream.status != 200) {
        sendPlain(c, m_stream.status, {});
        return;
    }
    c->socket->write(
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
        "Cache-Control: no-cache\r\n\r\n");
    const auto it = m_sessions.constFind(sessionId);
    const User* u = it == m_sessions.cend() ? nullptr : m_state.user(it->user);
    // The header with 200 is already out, so a bad session or digest is reported as a keyword
    // inside the stream. The connection stays open and does not become the current stream.
    if (!u || pass != md5Hex(u->password + it->nonce2)) {
        c->socket->write(chunk("NOT AUTH\r\n"));
        return;
    }
    // Another user's live stream is set aside and keeps receiving through pushToUser; a reconnect
    // of the same user replaces the old stream.
    if (m_streamSocket && m_streamUser != it->user &&
        m_streamSocket->state() == QAbstractSocket::ConnectedState) {
        m_otherStreams.insert(m_streamUser, m_streamSocket);
    } else if (m_streamSocket) {
        m_streamSocket->abort();
    }
    // Needed when users alternate: A opens, B opens and A is set aside, then A opens again, which
    // sets B aside and must end A's first stream.
    if (QPointer<QTcpSocket> old = m_otherStreams.take(it->user)) {
        old->abort();
    }
    // Assigned only after the aborts: the old socket's disconnected lambda must still find itself
    // in m_streamSocket to emit streamClosed.
    m_streamSocket = c->socket;
    m_streamUser = it->user;
    ++m_streamsOpened;
    emit streamOpened();
    if (m_stream.sendStart) {
        if (m_stream.startDelayMs > 0) {
            QTimer::singleShot(m_stream.startDelayMs, this, [this] { pushKeyword("START"); });
        } else {
            pushKeyword("START");
        }
    }
    startAddp();
}

void FakePbx::startAddp() {
    if (m_options.addpIntervalMs <= 0) {
        return;
    }
    if (!m_addp) {
        m_addp = new QTimer(this);
        connect(m_addp, &QTimer::timeout, this, [this] {
            if (streamOpen()) {
                pushKeyword("ADDP");
            }
        });
    }
    // Starting a running timer restarts its interval, so a new stream gets its first keep-alive
    // one full interval after opening. Ticks without an open stream do nothing.
    m_addp->start(m_options.addpIntervalMs);
}

bool FakePbx::streamOpen() const {
    return m_streamSocket && m_streamSocket->state() == QAbstractSocket::ConnectedState;
}

// Without an open stream the bytes are dropped silently, not kept for the next one. The flush
// hands them to the system now instead of waiting for the event loop.
void FakePbx::sendOnStream(const QByteArray& raw) {
    if (streamOpen()) {
        m_streamSocket->write(raw);
        m_streamSocket->flush();
    }
}

// Adds no chunk framing, so a test can send bytes that break the HTTP layer itself.
void FakePbx::pushRaw(const QByteArray& raw) {
    sendOnStream(raw);
}

void FakePbx::pushFrameBytes(const QByteArray& bytes, const std::vector<int>& splits) {
    // One write per chunk, so that the client sees the cuts when it reads quickly enough; the frame layer
    // must cope either way.
    int from = 0;
    for (int at : splits) {
        // Cuts must rise and lie inside the data; others are skipped. Ten bytes with cuts 3, 3, 7,
        // 12 go out as bytes 0-2, 3-6 and 7-9.
        if (at <= from || at >= bytes.size()) {
            continue;
        }
        sendOnStream(chunk(bytes.mid(from, at - from)));
        from = at;
    }
    // Every accepted cut lies before the end, so for non-empty data this piece has at least one
    // byte; a zero-size chunk would end the stream.
    sendOnStream(chunk(bytes.mid(from)));
}

QByteArray FakePbx::answerBody(const GenericMessage& msg) {
    // Must live until base64Encode has returned, since fromRawData only points into it. The
    // partial serialization tolerates missing required fields, which an edited answer may have.
    std::string bytes;
    msg.SerializePartialToString(&bytes);
    // Read in place: an answer may carry megabytes, and each copy of them costs.
    return soapAnswer(base64Encode(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))));
}

QByteArray FakePbx::frameOf(const GenericMessage& msg) {
    std::string bytes;
    msg.SerializePartialToString(&bytes);
    // The decimal length counts the protobuf bytes alone: a 5-byte message becomes "5", CR LF and
    // those 5 bytes.
    return QByteArray::number(qsizetype(bytes.size())) + "\r\n" + QByteArray::fromStdString(bytes);
}

void FakePbx::pushMessage(const GenericMessage& msg, const std::vector<int>& splits) {
    pushFrameBytes(frameOf(msg), splits);
}

void FakePbx::pushToUser(const QString& user, const GenericMessage& msg) {
    // m_streamUser keeps its value after the stream closes, in which case pushMessage drops the
    // message.
    if (user == m_streamUser) {
        pushMessage(msg);
        return;
    }
    const QPointer<QTcpSocket> other = m_otherStreams.value(user);
    if (other && other->state() == QAbstractSocket::ConnectedState) {
        other->write(chunk(frameOf(msg)));
        other->flush();
    }
}

// A keyword is a bare line without a length in front, unlike a message frame, whose first line is
// a number.
void FakePbx::pushKeyword(const QByteArray& keyword) {
    pushFrameBytes(keyword + "\r\n");
}

// Ends the chunked body properly before closing, so the client sees a complete response.
void FakePbx::endStream() {
    if (streamOpen()) {
        m_streamSocket->write("0\r\n\r\n");
        m_streamSocket->disconnectFromHost();
    }
}

// Sends no final chunk, so the client sees the connection break in the middle of the body.
void FakePbx::dropStream() {
    if (m_streamSocket) {
        m_streamSocket->abort();
    }
}

}  // namespace fakepbx
