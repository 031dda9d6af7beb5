// The stream's pushed messages that the session mirrors itself, by message id.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKSession.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

// Routes a pushed message by its id to the handler that updates the session's copy of that data.
// An id alone is not enough. The matching sub-message must be present too, because the protobuf
// getter of an absent one returns an empty default record, which the handler would take for real
// data. So a 211 without queuesinfo is dropped, and ids not listed here are ignored.
void QKSession::onPushedOwn(const GenericMessage& msg) {
    switch (msg.messageid()) {
        case 208:
            if (msg.has_groupsinfo()) {
                onGotBridge(msg.groupsinfo());
            }
            break;
        case 210:
            if (msg.has_systemparameters()) {
                onGotSystemParams(msg.systemparameters());
            }
            break;
        case 211:
            if (msg.has_queuesinfo()) {
                onGotQueuesInfo(msg.queuesinfo());
            }
            break;
        case 212:
            if (msg.has_parkingsinfo()) {
                onGotParkingsInfo(msg.parkingsinfo());
            }
            break;
        case 213:
            if (msg.has_ivrsinfo()) {
                onGotIVRsInfo(msg.ivrsinfo());
            }
            break;
        case 215:
            if (msg.has_extensionschangedevent()) {
                onGotExtensionChanged(msg.extensionschangedevent());
            }
            break;
        case 217:
            if (msg.has_phonebookchangedevent()) {
                onGotPhonebookChanged(msg.phonebookchangedevent());
            }
            break;
        default:
            break;
    }
}
