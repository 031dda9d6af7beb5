/*
 * Fills free entries of the shared QKViewSlots with receivers and takes them back at the end. The
 * object itself serves as line manager and voicemail view, while small adapter objects serve the
 * mail and conference entries and pass each call to the hub or one of its windows. An entry
 * already taken is left as it is, and on destruction an entry is cleared only if it still points
 * here, so another owner's registration survives.
 */
#include "app/main/AppViewSlots.h"

#include "app/accounts/AccountsWindow.h"
#include "app/core/PhoneEngine.h"
#include "app/lines/PhoneLineManager.h"
#include "app/mainwindow/PhoneMainView.h"
#include "app/model/V15Conference.h"

namespace {

// The answer goes to the window of that hub slot, when it is open and of that class.
template <class Window>
class WelcomeMailTo : public QKWelcomeMailView {
public:
    // The window is asked for at each answer and not stored, since the hub slot may be empty or
    // hold another object by then; qobject_cast gives null for both.
    explicit WelcomeMailTo(std::function<QObject*()> window) : m_window(std::move(window)) {}
    void onRequestWelcomeMailOK() override {
        if (auto* w = qobject_cast<Window*>(m_window()))
            w->onRequestWelcomeMailOK();
    }
    void onRequestWelcomeMailFailed(const QString& reason) override {
        if (auto* w = qobject_cast<Window*>(m_window()))
            w->onRequestWelcomeMailFailed(reason);
    }

private:
    std::function<QObject*()> m_window;
};

class HubConferences : public QKConferenceEngine {
public:
    explicit HubConferences(PhoneEngine& hub) : m_hub(hub) {}
    void switchToV15NewConferenceWindow(const std::shared_ptr<V15Conference>& conference) override {
        // The variant holds a copy of the shared pointer, so the conference stays alive at least
        // as long as the variant does.
        m_hub.switchToV15NewConferenceWindow(QVariant::fromValue(conference));
    }
    void UISendNumberAndMakeCall(const QString& number) override {
        DialPick pick;
        pick.number = number;
        pick.bActivateUI = true;
        m_hub.UISendNumberAndMakeCall(pick);
    }

private:
    PhoneEngine& m_hub;
};

template <class T>
void take(T*& slot, T* mine) {
    if (!slot)
        slot = mine;
}

template <class T>
void release(T*& slot, const std::unique_ptr<T>& mine) {
    if (slot == mine.get())
        slot = nullptr;
}

}  // namespace

AppViewSlots::AppViewSlots(PhoneEngine& hub, std::function<PhoneLineManager*()> lineManager)
    : m_hub(hub),
      m_lineManager(std::move(lineManager)),
      m_mainViewMail(
          std::make_unique<WelcomeMailTo<PhoneMainView>>([&hub] { return hub.m_mainView.object(); })),
      m_accountsMail(
          std::make_unique<WelcomeMailTo<AccountsWindow>>([&hub] { return hub.m_accountsWindow.object(); })),
      m_conferences(std::make_unique<HubConferences>(hub)) {
    QKViewSlots& views = QKViewSlots::instance();
    if (!views.lineManager)
        views.lineManager = this;
    if (!views.voicemails)
        views.voicemails = this;
    take(views.mainView, m_mainViewMail.get());
    take(views.accountEditor, m_accountsMail.get());
    take(views.conferenceEngine, m_conferences.get());
}

// This body runs before the adapters' unique_ptrs are destroyed, so no slot is left pointing at an
// adapter that is already freed.
AppViewSlots::~AppViewSlots() {
    QKViewSlots& views = QKViewSlots::instance();
    if (views.lineManager == this)
        views.lineManager = nullptr;
    if (views.voicemails == this)
        views.voicemails = nullptr;
    release(views.mainView, m_mainViewMail);
    release(views.accountEditor, m_accountsMail);
    release(views.conferenceEngine, m_conferences);
}

void AppViewSlots::onConferenceRefresh(bool partnersChanged) {
    // The stored function may be empty or return null; the refresh is dropped in both cases.
    if (PhoneLineManager* lines = m_lineManager ? m_lineManager() : nullptr)
        lines->onConferenceRefresh(partnersChanged);
}

void AppViewSlots::onQKGotVoicemails(const std::vector<NSVoicemail>&) {
    // The display reads the new-message count from the session; the list itself is a tab's business.
    m_hub.onQKGotVoicemails(QVariant());
}
