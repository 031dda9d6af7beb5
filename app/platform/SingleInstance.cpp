/*
 * Decides at start whether this process serves or hands its arguments to one already running.
 * claim() checks the socket's folder, then tries to connect as a client, and only when no process
 * of this user takes the arguments does it clear the name and listen. In the serving process
 * accept() collects each launch message and passes it to onArguments. Both sides share one frame:
 * a 32-bit big-endian length, then the bytes writeMessage() makes and readMessage() parses.
 */
#include "app/platform/SingleInstance.h"

#include "app/core/CoreLog.h"
#include "app/core/DataFolder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtEndian>
#include <cerrno>
#include <cstring>

namespace {
// With the write limit below, which applies once to sending and once to closing, the waits in
// claim() add up to about 4.5 seconds at most.
constexpr int kConnectMs = 500;
constexpr int kWriteMs = 2000;
}  // namespace

SingleInstance::SingleInstance(QString name) : m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

namespace {

// The user a connected local socket's other end ran as (when it listened or connected).
std::optional<uid_t> peerUser(const QLocalSocket& socket) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return cred.uid;
}

// The result is a candidate, not a verdict: the fallback folder is returned even if it could not
// be made or closed, and claim() checks it again before using it.
QString folderForSocket() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && SingleInstance::folderProblem(runtime).isEmpty())
        return runtime;
    // Ours alone once made: a folder of that name made first by someone else fails the check in claim().
    const QString own = QStringLiteral("%1/qorphone-%2").arg(QDir::tempPath()).arg(::geteuid());
    const QByteArray path = QFile::encodeName(own);
    if (::mkdir(path.constData(), 0700) != 0 && errno == EEXIST) {
        // lstat does not follow links, so a link under this name is not taken for our folder and
        // the mode of its target is not touched.
        struct stat st {};
        // Our own folder whose mode was widened is closed again; anyone else's is left alone.
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0)
            ::chmod(path.constData(), 0700);
    }
    return own;
}

}  // namespace

QString SingleInstance::folderProblem(const QString& folder) {
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2").arg(folder).arg(st.st_uid);
    // Any permission bit for group or others is refused: 0700 passes, while 0750 leaves 050 and is
    // reported as "mode 0750".
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(folder)
            .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return QString();
}

// The data folder's path is cleaned first, so that "/a/b/" and "/a//b" lead to the same socket.
// The hash is cut to 12 hex digits because the path of a Unix socket may only be about a hundred
// bytes long.
QString SingleInstance::defaultName() {
    const QByteArray folder = QDir::cleanPath(DataFolder::root()).toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("%1/qorphone-%2").arg(folderForSocket(), QString::fromLatin1(hash));
}

bool SingleInstance::claim(const QStringList& args) {
    // A relative name would land in the shared temporary folder.
    const QString folder = QFileInfo(m_name).isAbsolute() ? QFileInfo(m_name).path() : QString();
    if (const QString problem =
            folder.isEmpty() ? QStringLiteral("no folder for the socket") : folderProblem(folder);
        !problem.isEmpty()) {
        corelog::write(QStringLiteral("APP: single instance unavailable, %1: starting alone").arg(problem));
        // Without a server nothing can be handed over to this process later, but the program still
        // starts.
        return true;
    }
    {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(kConnectMs)) {
            const std::optional<uid_t> peer = peerUser(socket);
            // An empty optional differs from every user id, so a peer the kernel could not name is
            // treated as a stranger too. The test comes before the first byte is written.
            if (peer != ::geteuid()) {
                // Only root could have put it there; it gets nothing, and this start goes on.
                corelog::write(
                    QStringLiteral("APP: the hand-over socket is held by %1, not this user: nothing "
                                   "handed over, starting anyway")
                        .arg(peer ? QStringLiteral("user %1").arg(*peer)
                                  : QStringLiteral("an unknown user")));
                socket.abort();
            } else {
                const QByteArray message = writeMessage(args);
                QDataStream frame(&socket);
                // QDataStream writes the length big-endian, as accept() expects it. The message
                // itself goes through the socket directly, since the stream operator would put a
                // second length before it.
                frame << quint32(message.size());
                socket.write(message);
                bool sent = socket.waitForBytesWritten(kWriteMs);
                socket.disconnectFromServer();
                // Closing may still have bytes to flush. The launch counts as handed over only if
                // both the write and the close finish in time; otherwise this process starts
                // itself.
                if (socket.state() != QLocalSocket::UnconnectedState)
                    sent = socket.waitForDisconnected(kWriteMs) && sent;
                if (sent)
                    return false;
                corelog::write(
                    QStringLiteral("APP: running QorPhone did not take the launch, starting anyway"));
            }
        }
    }
    // Nobody of ours answers: a socket file left by a crashed run is removed before listening.
    QLocalServer::removeServer(m_name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        corelog::write(QStringLiteral("APP: single instance unavailable: %1").arg(m_server->errorString()));
        m_server.reset();
        return true;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    // One signal may stand for several connections, so the queue is emptied each time.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (const std::optional<uid_t> peer = peerUser(*socket); peer != ::geteuid()) {
            corelog::write(
                QStringLiteral("APP: launch from %1 refused, not this user")
                    .arg(peer ? QStringLiteral("user %1").arg(*peer) : QStringLiteral("an unknown user")));
            socket->abort();
            continue;
        }
        // Runs for each piece that arrives and consumes nothing until the frame is whole. For a
        // message of 18 bytes it returns until 22 are available. The length is only peeked at, so
        // the next call finds it again.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            quint32 size = 0;
            socket->peek(reinterpret_cast<char*>(&size), sizeof size);
            size = qFromBigEndian(size);
            // Checked before waiting for the rest, so that a huge claimed length cannot make the
            // socket buffer that much. Exactly 65536 bytes is still accepted.
            if (size > kMaxMessage) {
                corelog::write(QStringLiteral("APP: launch message too large, ignored"));
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + size))
                return;
            socket->read(sizeof(quint32));
            const std::optional<QStringList> args = readMessage(socket->read(size));
            if (!args) {
                corelog::write(QStringLiteral("APP: unreadable launch message, ignored"));
                return;
            }
            if (onArguments)
                onArguments(*args);
        });
    }
}

// The stream holds a 32-bit count, then for each argument its length in bytes and its UTF-16 text:
// a single "tel:1" takes 4 + 4 + 10 = 18 bytes.
QByteArray SingleInstance::writeMessage(const QStringList& args) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << args;
    return message;
}

std::optional<QStringList> SingleInstance::readMessage(const QByteArray& message) {
    // Read as QDataStream reads a QStringList, but without reserving room for the count the message claims
    // (a gigabyte for a few bytes): every entry takes at least its 4-byte length.
    QDataStream in(message);
    quint32 count = 0;
    in >> count;
    // An 18-byte message can claim at most 4 entries, which bounds the reserve below. A count of 0
    // is valid and gives an empty list, not nullopt.
    if (in.status() != QDataStream::Ok || count > quint32(message.size() / 4))
        return std::nullopt;
    QStringList args;
    args.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QString arg;
        in >> arg;
        // A text cut short sets the stream's status, and the whole message is refused rather than
        // returned in part.
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        args << arg;
    }
    return args;
}
