// Bridges and presence groups pushed by the PBX into the bridges map and the contacts store.
#include "app/kelvo/KelvoLog.h"
#include "app/kelvo/QKDirectory.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/kelvo/QKSessionHandlers.h"
#include "app/schema/GenericMessage.pb.h"

using namespace Kelvo::Notifications;

void QKSession::notifyPostLocalBridge() {
    QKDirectory& dir = *m_directory;
    if (dir.localBridgePosted) {
        return;
    }
    dir.localBridgePosted = true;
    QKHub::instance().notifyView(QKViewEvent::ConferenceWindowBridges, *this);
    dir.contacts.updateNewV15ConferenceWindow();
    if (m_handlers) {
        m_handlers->onLocalBridgePosted(*this);
    }
}
