// One HTTP/1.1 exchange of the API client with the PBX, over QNetworkAccessManager: a command (a POST whose
// answer ends, QKHttpCmdChannel) or the notification stream (a GET that never ends, QKHttpDataChannel).
//
// A channel belongs to one session, which it finds by number through the hub at every step, never by a kept
// pointer; when the session is gone the channel stops and deletes itself. It takes one reference on its
// session when created and gives it back once, on release; the session then deletes it 0.1 s later.
// TLS is verified (chain and host name) against the system CAs plus the account's certificates.
//
// Main thread only.
#pragma once

#include "app/core/InputCaps.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QKSession;
class QNetworkAccessManager;
class QNetworkReply;

// Why a connection failed, in the classes the reconnection cares about.
struct QKChannelError {
    enum class Kind { HostNotFound, ConnectionRefused, Tls, Timeout, TooLarge, Other };
    Kind kind = Kind::Other;
    int code = 0;  // QNetworkReply::NetworkError
    QString description;
    QSslCertificate presented;  // a TLS failure: the server's own certificate, when it showed one

    // Failures after which the next attempt may come soon: nothing reached the PBX's API.
    bool asksShortReconnect() const {
        return kind == Kind::HostNotFound || kind == Kind::ConnectionRefused || kind == Kind::Tls;
    }
};

class QKHttpChannel : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // What is being read, as the log lines name it.
    enum Tag { TagHeader = 10, TagStream = 20, TagLength = 30 };

    ~QKHttpChannel() override;

    // Starts the exchange; an empty url means the session's command endpoint. Always true.
    bool connect2(const QString& url = {});
    // Closes the connection at once; no callback follows.
    void disconnect2();
    // Hands the channel back to its session (once); the session schedules the deletion.
    virtual void release2();
    // Deletes the channel 0.1 s from now.
    void destroySelf();

    QKSession* getQKSession() const;
    // The session to hand the channel back to: the one its number names, else (a session the connector
    // detached, which its number no longer names) the one this channel holds a reference on.
    QKSession* sessionToReleaseTo() const;
    // No session, or it is closing (unless this channel works on while it closes).
    bool isSessionClosing() const;
    int sessionNumber() const { return m_nSession; }
    Tag tag() const { return m_tag; }
    const QUrl& url() const { return m_url; }

    // Ends the command managers the channels share, with Qt's HTTP thread each runs: called at the program's
    // end, after the sessions, so that no thread of Qt's still delivers events while the application ends.
    // A channel still waiting for its reply loses it.
    static void releaseCommandManagers();

    // Every live channel of the process closes ("kSessionWantShutdown").
    static void postWantShutdown();
    static int liveChannels();

    // Bodies of commands are bounded; a longer answer fails the command.
    static constexpr qint64 kMaxBodyBytes = caps::kApiBody;
    // The bound in force: kMaxBodyBytes unless set otherwise (tests set a lower one, reached with fewer
    // bytes).
    static qint64 maxBodyBytes();
    static void setMaxBodyBytes(qint64 bytes);
    // A body is copied out of Qt's reply at most this much per pass of the main loop.
    static constexpr qint64 kReadSliceBytes = qint64{256} << 10;
    // What Qt may read ahead of us (its HTTP thread stops reading the socket beyond it): without a bound a
    // fast server fills memory while the main thread is busy, long before the body bound above is checked.
    static constexpr qint64 kReadAheadBytes = qint64{1} << 20;

protected:
    explicit QKHttpChannel(int session);

    virtual bool isCritical() const { return false; }
    virtual void onHttpHeaderComplete(QKSession& session, const QNetworkReply& reply) = 0;
    // Stream mode hands on each piece with complete false and ends with an empty complete call; length mode
    // hands on the whole body once with complete true. The bytes come by value: a channel that keeps them
    // takes the buffer over instead of sharing it with a caller that lets go of it later.
    virtual void onReceivedData(QByteArray bytes, bool complete) = 0;
    virtual void onServerConnecting() = 0;
    // The moment to send: the subclass calls sendRequest (or releases itself).
    virtual void onServerConnected() = 0;
    virtual void onServerConnectionClosed() = 0;
    virtual void onServerConnectionFailed(const QKChannelError& error) = 0;
    virtual void onServerHttpError(int status) = 0;

    void sendRequest(const QByteArray& verb, const Headers& headers, const QByteArray& body);
    int timeoutMs() const;

    QString m_strHostPort;
    QUrl m_url;
    int m_nSession;
    QKSession* m_referenced = nullptr;  // alive until this channel gives its reference back
    bool m_bCloseSessionOnRelease = false;
    bool m_bIgnoreClosing = false;
    bool m_bDisconnected = false;
    bool m_bRequestSent = false;
    bool m_bStreamMode = false;
    bool m_bDestroyPending = false;
    bool m_bReleased = false;

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    // Copies one slice of the body out of the reply: megabytes that arrived at once (a whole phonebook)
    // would take one long pass, mostly faulting in fresh memory. True when the reply holds no more; else
    // the next slice is posted (false also after a failure).
    bool readBodySlice();
    void onNextSlice();
    // The reply ended and its body is read: hands it on and closes.
    void finishReply();
    void destroyChannel();
    static QNetworkAccessManager& commandManager(const QList<QSslCertificate>& trusted);

    Tag m_tag = TagHeader;
    bool m_bHeaderDone = false;
    bool m_bReplyFinished = false;  // Qt's reply ended; slices of its body may still be unread
    bool m_bSlicePosted = false;
    QByteArray m_lengthBody;
    QSslCertificate m_presented;  // the server's certificate, kept from a refused handshake
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager* m_ownManager = nullptr;  // the stream's own manager
};
