// One API command: a SOAP POST with the Base64 text of one envelope message, on a connection of its own; the
// answer's envelope goes to onResponse. No queue, no retry: the PBX gets a command at most once (Qt's own
// re-send is refused, see QKHttpChannel.cpp), and a command that ends without a usable answer goes to
// onCommandFailed, which tells the hub what kind of failure it was (QKCommandFailure). A refused certificate
// ends the whole session as a refused login does: every new connection would meet the same certificate.
// Each request is a subclass (QKHttpCmdLogin …) or a QKHttpCmdRequest.
//
// Main thread only, except that a large answer is decoded on a worker (see QKSoap.h) and handed back through
// the main loop in arrival order; the session is looked up again by number then, so an answer whose session
// ended meanwhile is dropped. Created with new by a session operation, then connect2(); it deletes itself
// after release.
#pragma once

#include "app/kelvo/QKCommandFailure.h"
#include "app/kelvo/QKHttpChannel.h"
#include "app/kelvo/QKSoap.h"
#include "app/schema/SchemaFwd.h"

class QKHttpCmdChannel : public QKHttpChannel {
    Q_OBJECT
public:
    ~QKHttpCmdChannel() override;
    const QString& name() const { return m_name; }

protected:
    // `name` is the command's log name ("Login", "GetServerTime" …).
    QKHttpCmdChannel(int session, const QString& name);

    // Fills MessageId and the payload; may clear useCookie (true on entry).
    virtual void composeRequest(QKSession& session, Kelvo::Notifications::GenericMessage& msg,
                                bool& useCookie) = 0;
    virtual void onResponse(QKSession& session, const Kelvo::Notifications::GenericMessage& answer,
                            int messageId);
    // What the command makes of its answer besides decoding it; run on the decoding worker for a large
    // answer and inline for a small one. The result reaches onResponse through prepared().
    virtual kelvo::PrepareAnswer preparer() const { return {}; }
    // The prepared data of the answer being handled (null outside onResponse or when there is none).
    const kelvo::Prepared& prepared() const { return m_prepared; }
    virtual void onResponseEmpty(QKSession& session);
    // The command ended without a usable answer (connection, certificate, HTTP status, size or decoding):
    // called once, while the session is not closing.
    virtual void onCommandFailed(QKSession& session, const QKCommandFailure& failure);

    void onHttpHeaderComplete(QKSession& session, const QNetworkReply& reply) override;
    void onReceivedData(QByteArray bytes, bool complete) override;
    void onServerConnecting() override {}
    void onServerConnected() override;
    void onServerConnectionClosed() override;
    void onServerConnectionFailed(const QKChannelError& error) override;
    void onServerHttpError(int status) override;

    void sendCmdRequest(const Kelvo::Notifications::GenericMessage& msg, const QString& cookie);
    void onDataComplete();

private:
    void fail(const QKCommandFailure& failure);
    void decodeOffThread();
    void onDecoded(kelvo::SoapAnswer status, const Kelvo::Notifications::GenericMessage& answer,
                   const kelvo::Prepared& prepared);

    QString m_name;
    QByteArray m_body;
    kelvo::Prepared m_prepared;
    bool m_bOutcome = false;  // the answer was handled or the failure reported
};
