// The API session's view slots that the application itself answers while no window has taken them: the
// line manager's conference refresh, and the voicemail list, whose count the display panel shows. A tab
// that takes the voicemail slot later passes the list on to PhoneEngine::onQKGotVoicemails itself.
// Installed by AppServices; main thread only.
#pragma once

#include <functional>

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
};
