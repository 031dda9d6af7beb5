// A tiny HTTPS server on 127.0.0.1 for the download tests: answers GETs from a table with the test
// authority's server certificate; a route may also never answer (time-outs), or answer with a body that
// never ends (caps).
#pragma once

#include "app/core/tests/TestCertificates.h"

#include <QHash>
#include <QSslServer>
#include <QTcpSocket>
#include <memory>

class TestHttpsServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        bool hang = false;
        bool endless = false;  // no length, and the body streams until the client goes
    };

    explicit TestHttpsServer(const TestCertificates& tls) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls.server);
        config.setPrivateKey(tls.serverKey);
        m_server.setSslConfiguration(config);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

    QHash<QString, Response> routes;
    QStringList requested;

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            requested << path;
            const Response r = routes.value(path, Response{404, "missing", false});
            if (r.hang)
                return;
            if (r.endless) {
                socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"));
                // Written as fast as the client reads: what waits, plain or enciphered, stays small.
                auto* tls = static_cast<QSslSocket*>(socket);
                const auto more = [tls] {
                    while (tls->state() == QAbstractSocket::ConnectedState &&
                           tls->bytesToWrite() + tls->encryptedBytesToWrite() < (qint64{256} << 10))
                        tls->write(QByteArray(64 << 10, 'x'));
                };
                QObject::connect(socket, &QIODevice::bytesWritten, socket, more);
                more();
                return;
            }
            socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Length: %2\r\nConnection: close\r\n\r\n")
                              .arg(r.status)
                              .arg(r.body.size())
                              .toLatin1());
            socket->write(r.body);
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
};
