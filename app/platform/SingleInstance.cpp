#include "app/platform/SingleInstance.h"

#include "app/core/CoreLog.h"
#include "app/core/DataFolder.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QtEndian>

namespace {
constexpr int kConnectMs = 500;
constexpr int kWriteMs = 2000;
}  // namespace

SingleInstance::SingleInstance(QString name) : m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    const QByteArray folder = QDir::cleanPath(DataFolder::root()).toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("qorphone-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::claim(const QStringList& args) {
    {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(kConnectMs)) {
            const QByteArray message = writeMessage(args);
            QDataStream frame(&socket);
            frame << quint32(message.size());
            socket.write(message);
            bool sent = socket.waitForBytesWritten(kWriteMs);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                sent = socket.waitForDisconnected(kWriteMs) && sent;
            if (sent)
                return false;
            corelog::write(QStringLiteral("APP: running QorPhone did not take the launch, starting anyway"));
        }
    }
    // Nobody answers: a socket file left by a crashed run is removed before listening.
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
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            quint32 size = 0;
            socket->peek(reinterpret_cast<char*>(&size), sizeof size);
            size = qFromBigEndian(size);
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
    if (in.status() != QDataStream::Ok || count > quint32(message.size() / 4))
        return std::nullopt;
    QStringList args;
    args.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        QString arg;
        in >> arg;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        args << arg;
    }
    return args;
}
