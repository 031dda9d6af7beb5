#include "app/main/AppViewSlots.h"

#include "app/core/PhoneEngine.h"
#include "app/lines/PhoneLineManager.h"

AppViewSlots::AppViewSlots(PhoneEngine& hub, std::function<PhoneLineManager*()> lineManager)
    : m_hub(hub), m_lineManager(std::move(lineManager)) {
    QKViewSlots& views = QKViewSlots::instance();
    if (!views.lineManager)
        views.lineManager = this;
    if (!views.voicemails)
        views.voicemails = this;
}

AppViewSlots::~AppViewSlots() {
    QKViewSlots& views = QKViewSlots::instance();
    if (views.lineManager == this)
        views.lineManager = nullptr;
    if (views.voicemails == this)
        views.voicemails = nullptr;
}

void AppViewSlots::onConferenceRefresh(bool partnersChanged) {
    if (PhoneLineManager* lines = m_lineManager ? m_lineManager() : nullptr)
        lines->onConferenceRefresh(partnersChanged);
}

void AppViewSlots::onQKGotVoicemails(const std::vector<NSVoicemail>&) {
    // The display reads the new-message count from the session; the list itself is a tab's business.
    m_hub.onQKGotVoicemails(QVariant());
}
