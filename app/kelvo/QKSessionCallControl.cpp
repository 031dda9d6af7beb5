// Call-control requests on mirrored legs (pickup, drop, barge-in, transfer, divert, rights), the server time
// and the recording control of the user's own legs.
#include <QDateTime>

#include "app/kelvo/ActiveCall.h"
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKText.h"
#include "app/schema/GenericMessage.pb.h"

using kelvo::klv;
using namespace Kelvo::Notifications;

namespace {

// A refused drop or barge-in is the one failure the switchboard shows, with the PBX's text.
QKSession::Answer failureToView(bool fromActiveCalls, const QString& op) {
    // The lambda is returned to the caller, so both values are captured by copy. References to
    // these parameters would dangle by the time an answer is handled.
    return [fromActiveCalls, op](QKSession&, const GenericMessage& answer, int id) {
        // Only an explicit refusal gets past this test. An acknowledge that lacks the success
        // field is treated like a successful one and nothing is shown, so the presence check must
        // stay next to the value check.
        if (id != 207 || !answer.has_acknowledge() || !answer.acknowledge().has_success() ||
            answer.acknowledge().success()) {
            return;
        }
        const auto& ack = answer.acknowledge();
        const QString error = textOrNull(ack.message(), recordtext::kReason);
        QKHub::instance().onQKActiveCallCmdFailed(fromActiveCalls, error, op);
    };
}

}  // namespace

// No answer handler is passed here, so a refusal of the pickup is not forwarded to the hub the way
// cmdCallDrop forwards one. The result is just what startRequest returns.
bool QKSession::cmdCallPickup(int32_t legId) {
    return startRequest(QStringLiteral("cmdCallPickup"), 117, [legId](QKSession&, GenericMessage& msg) {
        msg.mutable_pickupcall()->set_localconnectionid(legId);
    });
}

bool QKSession::cmdCallDrop(int32_t legId, const QString& op, bool fromActiveCalls) {
    return startRequest(
        QStringLiteral("cmdCallDrop"), 115,
        [legId](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_dropcall();
            req->set_localconnectionid(legId);
            // The flag is fixed to false for drop, transfer and divert, whereas
            // cmdControlCallRecording takes it from its caller.
            req->set_islocal(false);
        },
        failureToView(fromActiveCalls, op));
}

// Maps the caller's number to the protocol's mode: 2 gives whisper and 3 gives listen. Everything
// else, including 0, 1 and negative values, falls back to join, so an unknown type is still sent
// and not refused.
int QKSession::bargeInMode(int bargeType) {
    switch (bargeType) {
        case 2:
            return BargeInWhisper;
        case 3:
            return BargeInListen;
        default:
            return BargeInJoin;
    }
}

bool QKSession::cmdCallBargeIn(int32_t legId, int bargeType, const QString& op, bool fromActiveCalls) {
    const int mode = bargeInMode(bargeType);
    return startRequest(
        QStringLiteral("cmdCallBargeIn"), 123,
        [legId, mode](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_bargeincall();
            req->set_localconnectionid(legId);
            req->set_mode(BargeInMode(mode));
        },
        failureToView(fromActiveCalls, op));
}

bool QKSession::cmdCallTransfer(int32_t legId, const QString& destination) {
    return startRequest(QStringLiteral("cmdCallTransfer"), 118,
                        [legId, destination](QKSession&, GenericMessage& msg) {
                            auto* req = msg.mutable_transfercall();
                            req->set_localconnectionid(legId);
                            req->set_islocal(false);
                            // toStdString() yields UTF-8, the encoding protobuf expects in string
                            // fields.
                            req->set_destination(destination.toStdString());
                        });
}

bool QKSession::cmdCallDivert(int32_t legId, const QString& destination, int toVoicemail) {
    return startRequest(QStringLiteral("cmdCallDivert"), 116,
                        [legId, destination, toVoicemail](QKSession&, GenericMessage& msg) {
                            auto* req = msg.mutable_divertcall();
                            req->set_localconnectionid(legId);
                            req->set_islocal(false);
                            req->set_destination(destination.toStdString());
                            // Any non-zero value, negative ones included, asks for voicemail.
                            req->set_vmail(toVoicemail != 0);
                        });
}

// The answer handler holds the shared pointer, so the ActiveCall stays alive until that handler is
// released, even if its other owners let go of it first. The request itself needs only the id,
// which is read after the null check.
bool QKSession::cmdCallGetRights(const std::shared_ptr<ActiveCall>& call) {
    if (!call) {
        return false;
    }
    const int32_t legId = call->m_id;
    return startRequest(
        QStringLiteral("cmdCallGetRights"), 124,
        [legId](QKSession&, GenericMessage& msg) {
            msg.mutable_getaccessrights()->set_localconnectionid(legId);
        },
        [call](QKSession&, const GenericMessage& answer, int id) {
            if (id != 214 || !answer.has_connectioncapabilitymask()) {
                return;
            }
            const auto& caps = answer.connectioncapabilitymask();
            // A missing mask or the value -1 leaves m_rights as it was. Any other value, 0
            // included, replaces it.
            if (caps.has_connectioncapabilities() && caps.connectioncapabilities() != -1) {
                call->m_rights = caps.connectioncapabilities();
            }
        });
}

bool QKSession::cmdGetServerTime() {
    // Taken before the request starts, because the offset is measured from this moment. It
    // therefore also contains the time that passes until the server takes its own stamp.
    const QDateTime sent = QDateTime::currentDateTimeUtc();
    return startRequest(QStringLiteral("GetServerTime"), 131, {},
                        [sent](QKSession& s, const GenericMessage& answer, int id) {
                            if (id != 218 || !answer.has_servertimeresponse()) {
                                return;
                            }
                            const auto& r = answer.servertimeresponse();
                            if (!r.has_sentatserverlocalutctime()) {
                                return;
                            }
                            const DateTime& t = r.sentatserverlocalutctime();
                            const QDateTime server(QDate(t.year(), t.month(), t.day()),
                                                   QTime(t.hour(), t.minute(), t.second()), Qt::UTC);
                            // Out-of-range parts, such as month 0 from an unset field, make the
                            // date invalid, and the previous offset is then kept.
                            if (server.isValid()) {
                                // The offset is in seconds and positive when the server is ahead.
                                // Sent at 12:00:00.250 with a server time of 12:00:05, msecsTo
                                // gives 4750 and the stored value is 4.75.
                                s.m_directory->serverTimeOffset = double(sent.msecsTo(server)) / 1000.0;
                            }
                        });
}

double QKSession::serverTimeOffset() const {
    return m_directory->serverTimeOffset;
}

int32_t QKSession::getLocalConnectionByTagQor(const QString& tag) const {
    // Without this check an empty tag would match the first leg whose own tag is empty.
    if (tag.isEmpty()) {
        return -1;
    }
    for (const auto& [id, leg] : m_directory->myConnections) {
        if (leg.m_tagQor == tag) {
            return leg.m_id;
        }
    }
    // -1 means no leg was found, and cmdControlCallRecording relies on it to stop before sending.
    return -1;
}

bool QKSession::cmdControlCallRecording(const QString& tag, int action, bool isLocal, const QString& folder) {
    klv(m_nSession, QStringLiteral("requesting cmdControlCallRecording for [%1]").arg(tag));
    // RecAction is required: an action the PBX has no value for is not sent at all.
    static const int kRecAction[] = {RecordingStop, RecordingStart, RecordingPause, RecordingResume};
    // This check also guards the index into kRecAction, whose order fixes the meaning of action: 0
    // stop, 1 start, 2 pause, 3 resume.
    if (action < 0 || action > 3) {
        klv(m_nSession, QStringLiteral("recording action %1 refused").arg(action));
        return false;
    }
    if (m_bClosing || m_nState != LoggedIn || !m_bStreamStarted) {
        return false;
    }
    const int32_t legId = getLocalConnectionByTagQor(tag);
    if (legId == -1) {
        return false;
    }
    const int recAction = kRecAction[action];
    return startRequest(
        QStringLiteral("ControlCallRecording"), 167,
        [legId, isLocal, recAction, folder](QKSession&, GenericMessage& msg) {
            auto* req = msg.mutable_recordingcontrol();
            req->set_localconnectionid(legId);
            req->set_islocal(isLocal);
            req->set_recaction(RecordingAction(recAction));
            req->set_folder(folder.toStdString());
        },
        [](QKSession& s, const GenericMessage& answer, int id) {
            // The outcome is only logged, as 1 or 0. The caller's return value comes from
            // startRequest and does not tell whether the PBX accepted the action.
            if (id == 207 && answer.has_acknowledge() && answer.acknowledge().has_success()) {
                klv(s.number(), QStringLiteral("HTTP ControlCallRecording success:%1")
                                    .arg(int(answer.acknowledge().success())));
            }
        });
}
