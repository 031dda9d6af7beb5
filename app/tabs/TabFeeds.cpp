#include "app/tabs/TabFeeds.h"

#include "app/core/PhoneEngine.h"
#include "app/kelvo/QKSession.h"
#include "app/tabs/StartupContactsView.h"
#include "app/tabs/StartupPresenceView.h"
#include "app/tabs/StartupRecentsView.h"
#include "app/tabs/StartupRecordingsView.h"
#include "app/tabs/StartupScheduledConferencesView.h"
#include "app/tabs/StartupVoicemailsView.h"
#include "app/tabs/StartupWebclientConferencesView.h"

namespace {

template <class T, class Slot>
T* open(const Slot& slot) {
    return qobject_cast<T*>(slot.object());
}

}  // namespace

namespace tabs {

void gotFullContacts(const std::vector<ContactPtr>& contacts) {
    if (!theEngine)
        return;
    if (auto* tab = open<StartupContactsView>(theEngine->m_contactsView))
        tab->onQKGotFullContacts(&contacts);
}

void viewEvent(QKViewEvent event, QKSession* session) {
    if (!theEngine)
        return;
    switch (event) {
        case QKViewEvent::Bridges:
            if (auto* tab = open<StartupPresenceView>(theEngine->m_presenceView))
                tab->onQKGotBridges2(session ? &session->bridgesMap() : nullptr);
            break;
        case QKViewEvent::ContactsChanged:
            if (auto* tab = open<StartupRecentsView>(theEngine->m_recentsView))
                tab->onMTContactsChanged();
            break;
        case QKViewEvent::WebclientLinks:
            if (auto* tab = open<StartupWebclientConferencesView>(theEngine->m_webclientConferencesView))
                tab->onGotWebclientLinks();
            break;
        case QKViewEvent::ConferencesChanged:
            if (auto* tab = open<StartupScheduledConferencesView>(theEngine->m_scheduledConferencesView))
                tab->onConferencesChanged();
            break;
        default:
            break;
    }
}

void audioDeviceChanged() {
    if (!theEngine)
        return;
    if (auto* tab = open<StartupVoicemailsView>(theEngine->m_voicemailsView))
        tab->onAudioDeviceChanged();
    if (auto* tab = open<StartupRecordingsView>(theEngine->m_recordingsView))
        tab->onAudioDeviceChanged();
}

bool isViewOpen(QKView view) {
    if (!theEngine)
        return false;
    switch (view) {
        case QKView::RecentsTab:
            return open<StartupRecentsView>(theEngine->m_recentsView) != nullptr;
        case QKView::ScheduledConferencesTab:
            return open<StartupScheduledConferencesView>(theEngine->m_scheduledConferencesView) != nullptr;
        case QKView::WebclientTab:
            return open<StartupWebclientConferencesView>(theEngine->m_webclientConferencesView) != nullptr;
        case QKView::RecordingsTab:
            return open<StartupRecordingsView>(theEngine->m_recordingsView) != nullptr;
        case QKView::GreetingsWindow:
            return theEngine->m_greetingsWindow.object() != nullptr;
        default:
            return false;
    }
}

bool recentsWantQueueHistory() {
    const StartupRecentsView* tab = theEngine ? open<StartupRecentsView>(theEngine->m_recentsView) : nullptr;
    return tab && tab->engine().wantQueueCallsHistory();
}

}  // namespace tabs
