#include "app/core/HubWindows.h"

#include <QApplication>
#include <QWidget>

#include "app/core/ModalWindowController.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"

namespace {

// The slot of each name the manager knows; the main window is its main view's window.
IHubView* slotView(PhoneEngine& hub, const QString& name) {
    const std::pair<const char*, HubSlot<IHubView> PhoneEngine::*> table[] = {
        {"ForwardingRulesWindow", &PhoneEngine::m_forwardingRulesView},
        {"GreetingsWindow", &PhoneEngine::m_greetingsWindow},
        {"ChatSettingsWindow", &PhoneEngine::m_chatSettingsWindow},
        {"DRSetWindow", &PhoneEngine::m_drSetWindow},
        {"SwitchboardSettingsWindow", &PhoneEngine::m_switchboardSettingsWindow},
        {"SwitchboardWindow", &PhoneEngine::m_switchboardWindow},
        {"AccountsWindow", &PhoneEngine::m_accountsWindow},
        {"V15NewConferenceWindow", &PhoneEngine::m_conferenceWindow},
        {"NewContactWindow", &PhoneEngine::m_newContactWindow},
        {"ChatComposerWindow", &PhoneEngine::m_chatComposerWindow},
        {"SettingsWindow", &PhoneEngine::m_settingsWindow},
        {"AboutWindow", &PhoneEngine::m_aboutWindow},
        {"UpdatesWindow", &PhoneEngine::m_updatesWindow},
        {"Update14Window", &PhoneEngine::m_update14Window},
    };
    if (name == QLatin1String("PhoneWindow"))
        return hub.m_mainView.get();
    for (const auto& [slotName, member] : table) {
        if (name == QLatin1String(slotName))
            return (hub.*member).get();
    }
    return nullptr;
}

}  // namespace

QWidget* HubWindows::slotWindow(const QString& name) {
    IHubView* view = slotView(m_hub, name);
    return view ? view->hubWindow() : nullptr;
}

void HubWindows::openWindow(const QString& name) {
    if (name == QLatin1String("PhoneWindow"))
        m_hub.switchToPhoneView();
    else if (name == QLatin1String("ForwardingRulesWindow"))
        m_hub.switchToForwardingRulesView();
    else if (name == QLatin1String("GreetingsWindow"))
        m_hub.switchToGreetingsWindow();
    else if (name == QLatin1String("ChatSettingsWindow"))
        m_hub.switchToChatSettingsWindow();
    else if (name == QLatin1String("DRSetWindow"))
        m_hub.switchToDRSetWindow(false);
    else if (name == QLatin1String("SwitchboardSettingsWindow"))
        m_hub.switchToSwitchboardSettingsWindow();
    else if (name == QLatin1String("SwitchboardWindow"))
        m_hub.switchToSwitchboardWindow(-1);
    else if (name == QLatin1String("AccountsWindow"))
        m_hub.switchToAccountsWindow();
    else if (name == QLatin1String("V15NewConferenceWindow"))
        m_hub.switchToV15NewConferenceWindow(QVariant());
    else if (name == QLatin1String("NewContactWindow"))
        m_hub.switchToNewContactWindow(QVariant());
    else if (name == QLatin1String("ChatComposerWindow"))
        m_hub.switchToChatComposerWindow();
}

bool HubWindows::startupLayout() const {
    return m_hub.m_bStartupLayout;
}

bool HubWindows::stealFocus() const {
    return m_hub.m_prefs && m_hub.m_prefs->m_bStealFocus();
}

bool HubWindows::isIdle() const {
    return m_hub.m_bIdle;
}

bool HubWindows::switchboardMaximized() const {
    IHubView* view = m_hub.m_switchboardWindow.get();
    const QWidget* window = view ? view->hubWindow() : nullptr;
    return window && window->isVisible() && window->isMaximized();
}

void HubWindows::onRequireUserAttentionForIncomingCall(IncomingCallInfo& call) {
    m_hub.onRequireUserAttentionForIncomingCall(call);
}

void HubWindows::switchToPhoneView() {
    m_hub.switchToPhoneView();
}

void HubWindows::requestCriticalAttention() {
    if (QWidget* window = slotWindow(QStringLiteral("PhoneWindow")))
        QApplication::alert(window, 0);
}

void HubWindows::doModeless(const QString& name, const QVariant& userData) {
    ModalWindowController::doModeless(name, userData);
}

bool HubWindows::canOpen(const QString& name) const {
    return ModalWindowController::isRegistered(name);
}
