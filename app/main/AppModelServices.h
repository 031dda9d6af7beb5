// The data model's view of the running program (ModelServices): translations through the hub, the hub's
// state, the current account (with its switchboard entries, loaded from its "account.swbridges"), the
// current API session's lookups and commands, and the windows and tabs the model tells about profiles and
// contacts (the contacts store's shared list goes to the open contacts tab and chat dialogs). Without it
// every model query answers "no session" and every command is dropped. Made by AppServices, installed for
// the process while it lives. Main thread, except isClosing(), lookupBridgeForNumber() and lookupNumber(),
// which the contacts store and the call-history conversion also call from their workers.
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/SwitchboardBridge.h"

#include <QString>

class PhoneEngine;
class QKSession;
class SIPAccountsManager;

class AppModelServices : public ModelServices {
public:
    AppModelServices(PhoneEngine& hub, SIPAccountsManager& accounts);
    ~AppModelServices() override;
    AppModelServices(const AppModelServices&) = delete;
    AppModelServices& operator=(const AppModelServices&) = delete;

    QString translate(const QString& key) const override;
    // The hub's current scheme names the lists' pictures (the "_white" forms in the light scheme).
    QString imageName(ModelImage role) const override;

    int presenceSortBy() const override;
    bool canPerformSIP() const override;
    bool isAvailableLines() const override;
    int transferMode() const override;
    int attendedTransferLine() const override;
    bool isWakingUp() const override;
    bool isKeypadShown() const override;
    double listRowHeight() const override;
    bool isSwitchboardSettingsOpen() const override;
    SwitchboardLists* switchboardLists() override;

    bool hasActiveAccount() const override;
    bool isChatBlocked(const QString& bridgedExtension) const override;
    int switchboardGroupExpanded(const QString& vex, int groupId) const override;

    bool hasSession() const override;
    bool isLoggedIn() const override;
    bool isClosing() const override;
    int sessionState() const override;
    QString extension() const override;
    QString mail() const override;
    QString mobileNumber() const override;
    QString vmailDialCode() const override;
    QString intercomDialCode() const override;
    bool chatAllowed() const override;
    QString accountKey() const override;
    QString webMeetingUri() const override;
    bool overrideActive() const override;
    int overrideProfileId() const override;
    int idleProfileType() const override;
    BridgePtr lookupBridgeForNumber(const QString& number) const override;
    ContactPtr lookupNumber(const QString& number, bool noCache) const override;
    PresenceItemPtr presenceItemFor(const ContactPtr& contact) const override;

    void dial(const std::shared_ptr<PickedNumber>& pick) override;
    void openPrivateConferenceWindow(const std::vector<ContactPtr>& contacts) override;
    void openConferenceWindow(const std::shared_ptr<V15Conference>& conf) override;
    void openChatWindow(const std::vector<ContactPtr>& partners, const QString& account,
                        bool manual) override;
    void sendGetMyRights() override;
    void openContactEditor(const ContactPtr& contact) override;
    void sendEmail(const QString& address) override;
    void openUrl(const QString& link) override;
    void notifyContactsChanged() override;
    void selectFwProfile(int type) override;
    void cmdSetFwProfile(const std::shared_ptr<FwProfile>& profile, const QString& msg, bool isOverride,
                         bool withOverride) override;
    void initFwProfileDest(FwProfileDest& dest) override;
    void cmdGetScheduledConference(int confid, const QString& pin) override;
    void cmdDeleteScheduledConference(int confid, const QString& pin) override;
    void cmdDeleteWebMeeting(int id) override;
    void endPrivateConference() override;

    void displayGotFwProfile(const std::shared_ptr<FwProfile>& profile) override;
    void displayGotFwCustomParams(const std::shared_ptr<FwProfile>& profile) override;
    void fwWindowGotFwProfile(const std::shared_ptr<FwProfile>& profile) override;
    void fwWindowReloadProfiles() override;
    void fwWindowOverrideChanged() override;

    void contactsTabGotFullContacts(const std::vector<ContactPtr>& contacts) override;
    void chatSettingsGotFullContacts(const std::vector<ContactPtr>& contacts) override;
    void chatComposerGotFullContacts(const std::vector<ContactPtr>& contacts) override;

private:
    // The current API session; null without one.
    static QKSession* session();
    // The current session while it is logged in; null otherwise.
    static QKSession* loggedIn();
    // Loads the switchboard entries again when the active account changed since the last call.
    void syncSwitchboardLists();

    PhoneEngine& m_hub;
    SIPAccountsManager& m_accounts;
    SwitchboardLists m_switchboard;
    QString m_switchboardAccount;
    bool m_switchboardLoaded = false;
};
