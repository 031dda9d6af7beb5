/*
 * Holds one GET open and turns the bytes that arrive into calls on the session. Received data
 * passes through the frame decoder, and message frames are parsed and routed by id. liveSession()
 * guards the normal work, while the ending paths use the session even if it is closing.
 * cleanOnDisconnect() is the full ending and takes effect once; markLost() only updates the
 * session's stream state.
 */
#include "app/kelvo/QKHttpDataChannel.h"

#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKSession.h"
#include "app/schema/Envelope.h"
#include "app/schema/GenericMessage.pb.h"
#include "app/schema/Wire.h"

using kelvo::klv;
using kelvo::pbb;
using Kelvo::Notifications::GenericMessage;

QKHttpDataChannel::QKHttpDataChannel(int session) : QKHttpChannel(session) {
    m_bCloseSessionOnRelease = true;
    klv(m_nSession, QStringLiteral("HTTP data channel created"));
}

QKHttpDataChannel::~QKHttpDataChannel() {
    klv(m_nSession, QStringLiteral("HTTP data channel released"));
}

QKSession* QKHttpDataChannel::liveSession() const {
    // Null as soon as the stream has ended, even if the session itself is still there, so late
    // events stop at this check.
    QKSession* session = getQKSession();
    return !m_bClosed && session && !session->isClosing() ? session : nullptr;
}

void QKHttpDataChannel::onServerConnecting() {
    if (QKSession* session = liveSession()) {
        klv(m_nSession, QStringLiteral("data server connecting"));
        // Each connection must bring its own full extension info before partial updates are
        // accepted.
        m_bGotFullInfo = false;
        session->onDataConnecting();
    }
}

void QKHttpDataChannel::onServerConnected() {
    QKSession* session = liveSession();
    if (!session) {
        // The session ended while the connection was being made, so the GET is never sent and the
        // channel releases itself.
        disconnect2();
        release2();
        return;
    }
    klv(m_nSession, QStringLiteral("data server connected"));
    session->onDataConnected();
    Headers headers;
    headers.append(qMakePair(QByteArray("Host"), QByteArray(m_strHostPort.toUtf8())));
    headers.append(qMakePair(QByteArray("User-Agent"), QByteArray(session->userAgent().toUtf8())));
    sendRequest("GET", headers, {});
}

void QKHttpDataChannel::onHttpHeaderComplete(QKSession&, const QNetworkReply&) {
    if (liveSession()) {
        kelvo::kld(m_nSession, QStringLiteral("data header complete"));
    }
}

void QKHttpDataChannel::onReceivedData(QByteArray bytes, bool complete) {
    QKSession* session = liveSession();
    if (!session) {
        return;
    }
    if (complete) {
        // The PBX ended the body (a zero-size chunk): nothing more can come on this stream.
        cleanOnDisconnect();
        return;
    }
    // Reported before decoding, so the arrival of bytes counts even when they do not yet complete
    // a frame.
    session->onGotData();
    for (const QKFrameDecoder::Frame& frame : m_frames.feed(bytes)) {
        // One read can hold several frames, and handling one may end the stream. With message,
        // error, message in a single read, the first is dispatched, the error closes the stream
        // and the last is dropped here.
        if (m_bClosed) {
            return;
        }
        switch (frame.kind) {
            case QKFrameDecoder::Kind::Start:
                onStart();
                break;
            // Needs no action of its own: onGotData() has already told the session that the stream
            // delivered something.
            case QKFrameDecoder::Kind::Addp:
                break;
            case QKFrameDecoder::Kind::NotAuth:
                klv(m_nSession, QStringLiteral("NOT AUTH"));
                cleanOnDisconnect();
                break;
            case QKFrameDecoder::Kind::Error:
                klv(m_nSession, QStringLiteral("ERROR"));
                cleanOnDisconnect();
                break;
            case QKFrameDecoder::Kind::Junk:
                pbb(m_nSession, QStringLiteral("!!!!!!!!!!MALFORMED FRAME [%1], ending the stream")
                                    .arg(QString::fromLatin1(frame.bytes.toHex(' '))));
                cleanOnDisconnect();
                break;
            case QKFrameDecoder::Kind::Message:
                dispatch(frame.bytes);
                break;
        }
    }
}

void QKHttpDataChannel::onStart() {
    QKSession* session = liveSession();
    // Repeated start frames are ignored until an ending path clears the started flag.
    if (session && !session->streamStarted()) {
        session->onStreamStart();
    }
}

void QKHttpDataChannel::dispatch(const QByteArray& bytes) {
    QKSession* session = liveSession();
    if (!session) {
        return;
    }
    GenericMessage msg;
    const schema::ParseStatus status =
        schema::parse(std::string_view(bytes.constData(), size_t(bytes.size())), msg);
    // Only a parse that is not Malformed and still yielded an id goes on, because without the id
    // there is nothing to route by.
    if (status != schema::ParseStatus::Ok) {
        pbb(m_nSession, QStringLiteral("!!!!!!!!!!!FAILED TO DECODE PROTOBUF, len %1").arg(bytes.size()));
        // A message that only lacks a required field deeper down still carries what its handler reads.
        if (status == schema::ParseStatus::Malformed || !msg.has_messageid()) {
            return;
        }
    }
    const int id = msg.messageid();
    switch (id) {
        case 201: {
            if (!msg.has_myinfo()) {
                return;
            }
            const auto& info = msg.myinfo();
            if (!info.has_action()) {
                klv(m_nSession, QStringLiteral("REQ MyExtensionInfo: action     [No action specified]"));
                return;
            }
            const int action = info.action();
            // Action 1 is the full info and is always accepted; 2 to 4 need an earlier 1 on this
            // connection. For the sequence 3, 1, 3, 1 the first 3 is rejected, the first 1 is
            // passed on with first = true, and the last two with first = false. Other actions,
            // such as 0 or 5, are dropped without a log line.
            if (action == 1 || (action >= 2 && action <= 4 && m_bGotFullInfo)) {
                const bool first = !m_bGotFullInfo;
                m_bGotFullInfo = true;
                session->onGotMyExtensionInfo(msg, first);
            } else if (action >= 2 && action <= 4) {
                klv(m_nSession, QStringLiteral("INFO rejected, no FULL yet"));
            }
            return;
        }
        case 209:
            klv(m_nSession, QStringLiteral("got chat messages by notification"));
            [[fallthrough]];
        case 208:
        case 210:
        case 211:
        case 212:
        case 213:
        case 215:
        case 217:
        case 219:
            // The id alone is not enough: a message for which payloadOf() finds no payload never
            // reaches the session.
            if (schema::payloadOf(msg)) {
                session->onPushed(msg);
            }
            return;
        default:
            break;
    }
    // Known ids that this stream does not act on: they are logged by field name, or by number if
    // the schema has no field for them. Ids outside the ranges and the cases above, such as 123 or
    // 214, are logged as unknown.
    if ((id >= 100 && id <= 122) || id == 200 || (id >= 202 && id <= 207)) {
        const schema::PayloadField* field = schema::payloadFieldForId(id);
        klv(m_nSession,
            QStringLiteral("------ REQ %1")
                .arg(field ? QString::fromLatin1(field->field.data(), qsizetype(field->field.size()))
                           : QString::number(id)));
        return;
    }
    klv(m_nSession, QStringLiteral("REQ UNKNOWN %1").arg(id));
}

// Leaves m_bClosed unset, so a later cleanOnDisconnect() still reports the timeout and releases
// the channel. After a full ending it does nothing.
void QKHttpDataChannel::markLost() {
    if (m_bClosed) {
        return;
    }
    if (QKSession* session = getQKSession()) {
        session->setStreamStarted(false);
        session->setStreamLost();
    }
}

void QKHttpDataChannel::cleanOnDisconnect() {
    if (m_bClosed) {
        return;
    }
    klv(m_nSession, QStringLiteral("data server connection closed"));
    // Set before the session is called, so that a call coming back through closeStream() or a
    // connection event returns at the top instead of ending the stream twice.
    m_bClosed = true;
    if (QKSession* session = getQKSession()) {
        session->setStreamStarted(false);
        session->setStreamLost();
        // The long delay is always asked for here, whatever ended the stream.
        session->onReqLoginTimeout(true);
    }
    disconnect2();
    release2();
}

void QKHttpDataChannel::onServerConnectionClosed() {
    cleanOnDisconnect();
}

void QKHttpDataChannel::onServerConnectionFailed(const QKChannelError& error) {
    if (!m_bClosed) {
        klv(m_nSession, QStringLiteral("data server connection failed [%1]").arg(error.description));
        // The certificate changed since the login: as for a command, the session stops until the user
        // trusts it, with no logout or reconnection meeting it again.
        QKSession* session = getQKSession();
        // A session already closing is not told about the certificate, since it is ending anyway.
        if (error.kind == QKChannelError::Kind::Tls && session && !isSessionClosing()) {
            session->onCommandTrustRefused(error.description, error.presented);
        }
    }
    markLost();
}

void QKHttpDataChannel::onServerHttpError(int status) {
    if (!m_bClosed) {
        klv(m_nSession, QStringLiteral("data server HTTP error %1").arg(status));
    }
    markLost();
}

// The flag makes a second release harmless. The channel goes back to its session when one is
// found, and destroys itself only when there is none to take it.
void QKHttpDataChannel::release2() {
    if (m_bReleased) {
        return;
    }
    m_bReleased = true;
    if (QKSession* session = sessionToReleaseTo()) {
        session->onReleaseDataChannel(this);
        return;
    }
    klv(m_nSession, QStringLiteral("WARNING session not found, HTTP data channel will delete itself"));
    destroySelf();
}
