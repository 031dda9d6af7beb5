// Window switching: each window exists at most once; a set slot is brought to the front, an empty one opened
// through the window framework.
#include "app/core/PhoneEngine.h"
#include "app/core/ToolsUi.h"

namespace {

void activate(IHubView* view) {
    if (QWidget* w = view->hubWindow())
        tools::activateWindow(w);
}

}  // namespace

void PhoneEngine::switchToPhoneView() {
    if (!m_mainView)
        return;
    activate(m_mainView.get());
    if (m_display)
        m_display->gdMakeFirstResponder(false);
}

namespace {
template <class Slot, class Before>
void switchTo(Slot& slot, IWindowOpener* opener, const QString& name, const QVariant& userData,
              Before before) {
    if (slot) {
        before(slot.get());
        activate(slot.get());
    } else if (opener) {
        opener->doModeless(name, userData);
    }
}
template <class Slot>
void switchTo(Slot& slot, IWindowOpener* opener, const QString& name) {
    switchTo(slot, opener, name, QVariant(), [](IHubView*) {});
}
}  // namespace

void PhoneEngine::switchToAccountsWindow() {
    switchTo(m_accountsWindow, m_windowOpener, QStringLiteral("AccountsWindow"));
}

void PhoneEngine::switchToSettingsWindow(int tab) {
    switchTo(m_settingsWindow, m_windowOpener, QStringLiteral("SettingsWindowVCE"),
             tab == -1 ? QVariant() : tab, [tab](IHubView* w) {
                 if (tab != -1)
                     w->switchToTab(tab);
             });
}

void PhoneEngine::switchToForwardingRulesView() {
    switchTo(m_forwardingRulesView, m_windowOpener, QStringLiteral("ForwardingRulesWindow"));
}

void PhoneEngine::switchToGreetingsWindow() {
    switchTo(m_greetingsWindow, m_windowOpener, QStringLiteral("GreetingsWindow"));
}

void PhoneEngine::switchToAboutWindow() {
    switchTo(m_aboutWindow, m_windowOpener, QStringLiteral("AboutWindowVCE"));
}

void PhoneEngine::switchToUpdatesWindow() {
    switchTo(m_updatesWindow, m_windowOpener, QStringLiteral("UpdatesWindow"));
}

void PhoneEngine::switchToUpdate14Window() {
    switchTo(m_update14Window, m_windowOpener, QStringLiteral("Update14Window"));
}

void PhoneEngine::switchToChatComposerWindow() {
    if (m_session && m_session->chatEnabled())
        switchTo(m_chatComposerWindow, m_windowOpener, QStringLiteral("ChatComposerWindow"));
}

void PhoneEngine::switchToChatSettingsWindow() {
    switchTo(m_chatSettingsWindow, m_windowOpener, QStringLiteral("ChatSettingsWindow"));
}

void PhoneEngine::switchToSwitchboardSettingsWindow() {
    switchTo(m_switchboardSettingsWindow, m_windowOpener, QStringLiteral("SwitchboardSettingsWindow"));
}

void PhoneEngine::switchToSwitchboardWindow(int tab) {
    switchTo(m_switchboardWindow, m_windowOpener, QStringLiteral("SwitchboardWindow"), tab,
             [tab](IHubView* w) { w->setTab(tab); });
}

void PhoneEngine::switchToV15NewConferenceWindow(const QVariant& conference) {
    switchTo(m_conferenceWindow, m_windowOpener, QStringLiteral("V15NewConferenceWindow"), conference,
             [&conference](IHubView* w) { w->updateWM(conference); });
}

void PhoneEngine::switchToNewContactWindow(const QVariant& contact) {
    switchTo(m_newContactWindow, m_windowOpener, QStringLiteral("NewContact"), contact,
             [&contact](IHubView* w) { w->setContact(contact); });
}

void PhoneEngine::switchToDRSetWindow(bool callOnClose) {
    switchTo(m_drSetWindow, m_windowOpener, QStringLiteral("DRSetWindow"), callOnClose,
             [callOnClose](IHubView* w) { w->setCallOnClose(callOnClose); });
}

void PhoneEngine::switchToV15PrivateConferenceWindow(const QVariantList& participants) {
    if (!qkHasQKSesssion() || !makePrivateConference)
        return;
    switchToV15NewConferenceWindow(makePrivateConference(participants));
}

void PhoneEngine::showNewContact(const QString& number) {
    if (editNewContact)
        editNewContact(number);
}

void PhoneEngine::switchToPresenceView() {
    if (m_mainView)
        m_mainView->startupCreatePresenceView();
}

void PhoneEngine::switchToContactsView() {
    if (m_mainView)
        m_mainView->startupCreateContactsView();
}

void PhoneEngine::switchToCallHistoryView(int which) {
    if (m_mainView)
        m_mainView->startupCreateRecentsView(which);
}

void PhoneEngine::switchToVoicemailsView() {
    if (m_mainView)
        m_mainView->startupCreateVoicemailsView();
}

void PhoneEngine::onVoicemailClick() {
    switchToVoicemailsView();
}

void PhoneEngine::switchToChatBriefView() {
    if (m_mainView)
        m_mainView->startupCreateChatsView();
}

void PhoneEngine::switchToRecordingsView() {
    if (m_mainView)
        m_mainView->startupCreateRecordingsView();
}

void PhoneEngine::switchToScheduledConferencesView(bool flag) {
    if (m_mainView)
        m_mainView->startupCreateScheduledConferencesView(flag);
}

void PhoneEngine::checkScheduledConferencesView() {
    if (m_mainView)
        m_mainView->startupCheckScheduledConferencesView();
}

void PhoneEngine::showCompactStatus() {
    if (m_mainView)
        m_mainView->showCompactStatus();
}

void PhoneEngine::switchToStartupKeypad() {
    if (m_bStartupLayout && m_mainView)
        m_mainView->startupToggleKeyboard();
}

bool PhoneEngine::shouldShowUpdateDialog() const {
    return qkHasQKSesssion() && !m_bUpdateDialogShown && m_session->hasUpdates();
}

void PhoneEngine::onAltTab() {
    UIPostDelayedEvent(
        [this] {
            if (m_openedWindows)
                m_openedWindows->onAltTab();
        },
        0.1);
}

void PhoneEngine::onCloseWindow() {
    UIPostDelayedEvent(
        [this] {
            if (m_openedWindows)
                m_openedWindows->onCloseWindow();
        },
        0.1);
}

void PhoneEngine::getAboutInfo() {
    if (!m_aboutWindow)
        return;
    QVariantMap info{{QStringLiteral("version"), m_strAboutVersion}};
    if (m_sipEngine && !m_sipEngine->pbxVersion().isEmpty())
        info.insert(QStringLiteral("pbxVersion"), m_sipEngine->pbxVersion());
    m_aboutWindow->onAboutInfo(info);
}
