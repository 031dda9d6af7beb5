// The notification stream: one long GET whose body (chunk decoding is Qt's) is cut into frames by
// QKFrameDecoder and dispatched by MessageId to the session. Its end, for whatever reason, ends the session,
// which the connector then replaces.
//
// Main thread only. Owned by itself like every channel; the session keeps a plain pointer until release.
#pragma once

#include "app/kelvo/QKFrameDecoder.h"
#include "app/kelvo/QKHttpChannel.h"

class QKHttpDataChannel : public QKHttpChannel {
    Q_OBJECT
public:
    explicit QKHttpDataChannel(int session);
    ~QKHttpDataChannel() override;

    void release2() override;  // releaseDataChannel2
    bool closed() const { return m_bClosed; }
    // Ends the stream as a closed connection would (the session's watchdog).
    void closeStream() { cleanOnDisconnect(); }

protected:
    bool isCritical() const override { return true; }
    void onHttpHeaderComplete(QKSession& session, const QNetworkReply& reply) override;
    void onReceivedData(QByteArray bytes, bool complete) override;
    void onServerConnecting() override;
    void onServerConnected() override;
    void onServerConnectionClosed() override;
    void onServerConnectionFailed(const QKChannelError& error) override;
    void onServerHttpError(int status) override;

private:
    QKSession* liveSession() const;  // the session while the stream and the session go on, else null
    void onStart();
    void dispatch(const QByteArray& bytes);
    void markLost();
    void cleanOnDisconnect();

    QKFrameDecoder m_frames;
    bool m_bGotFullInfo = false;
    bool m_bClosed = false;
};
