// The stream's pushed messages that the session mirrors itself, by message id.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKSession.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

void QKSession::onPushedOwn(const GenericMessage& msg) {
    switch (msg.messageid()) {
        case 217:
            if (msg.has_phonebookchangedevent()) {
                onGotPhonebookChanged(msg.phonebookchangedevent());
            }
            break;
        default:
            break;
    }
}
