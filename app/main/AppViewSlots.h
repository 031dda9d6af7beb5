// The API session's view slots that the application itself answers while no window has taken them: the
// line manager's conference refresh, and the voicemail list, whose count the display panel shows. A tab
// that takes the voicemail slot later passes the list on to PhoneEngine::onQKGotVoicemails itself. Also the
// slots no window takes: the welcome e-mail's answer (to the main view or the accounts window, whichever
// asked) and the conference engine (open the conference window, dial a conference started now).
// Installed by AppServices; main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/kelvo/QKViews.h"

class PhoneEngine;
class PhoneLineManager;

class AppViewSlots : public QKLineManagerView, public QKVoicemailsView {
public:
    AppViewSlots(PhoneEngine& hub, std::function<PhoneLineManager*()> lineManager);
    ~AppViewSlots() override;

    void onConferenceRefresh(bool partnersChanged) override;
    void onQKGotVoicemails(const std::vector<NSVoicemail>& voicemails) override;
    void onQKGotVoicemailFile(const SoundFile&) override {}

private:
    PhoneEngine& m_hub;
    std::function<PhoneLineManager*()> m_lineManager;
    std::unique_ptr<QKWelcomeMailView> m_mainViewMail;
    std::unique_ptr<QKWelcomeMailView> m_accountsMail;
    std::unique_ptr<QKConferenceEngine> m_conferences;
};
