// The program's answers to the data model (ModelServices): the hub's state (SIP, lines, transfer mode,
// keypad, preferences), the current API session's (logged in, own extension, dial codes, lookups), the active
// account's switchboard entries (loaded from its "account.swbridges", saved back on a change), the commands
// the records send (dial, chat, conference, contact editor, mail, links), and the contacts store's lists,
// which go to the open tab and chat dialogs. Installed by AppViews for the life of the windows; main thread,
// except isClosing() and lookups, which the contacts store also asks from its workers.
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/SwitchboardBridge.h"

#include <QString>

class AppServices;
class ChatWndManager;
class QKSession;

class AppModelServices : public ModelServices {
public:
    AppModelServices(AppServices& services, ChatWndManager* chats);
    ~AppModelServices() override;
    AppModelServices(const AppModelServices&) = delete;
    AppModelServices& operator=(const AppModelServices&) = delete;

    QString translate(const QString& key) const override;

    int presenceSortBy() const override;
    bool canPerformSIP() const override;
    bool isAvailableLines() const override;
    int transferMode() const override;
    int attendedTransferLine() const override;
    bool isKeypadShown() const override;
    SwitchboardLists* switchboardLists() override;

    bool hasActiveAccount() const override;
    bool isChatBlocked(const QString& bridgedExtension) const override;
    int switchboardGroupExpanded(const QString& vex, int groupId) const override;
    // Writes the active account's switchboard entries back to its profile.
    void saveSwitchboardBridges();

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
    BridgePtr lookupBridgeForNumber(const QString& number) const override;
    ContactPtr lookupNumber(const QString& number, bool noCache) const override;
    PresenceItemPtr presenceItemFor(const ContactPtr& contact) const override;

    void dial(const std::shared_ptr<PickedNumber>& pick) override;
    void openPrivateConferenceWindow(const std::vector<ContactPtr>& contacts) override;
    void openChatWindow(const std::vector<ContactPtr>& partners, const QString& account,
                        bool manual) override;
    void sendGetMyRights() override;
    void openContactEditor(const ContactPtr& contact) override;
    void sendEmail(const QString& address) override;
    void openUrl(const QString& link) override;
    void notifyContactsChanged() override;

    void contactsTabGotFullContacts(const std::vector<ContactPtr>& contacts) override;
    void chatSettingsGotFullContacts(const std::vector<ContactPtr>& contacts) override;
    void chatComposerGotFullContacts(const std::vector<ContactPtr>& contacts) override;

private:
    QKSession* session() const;
    // Loads the entries again when the active account changed since the last call.
    void syncSwitchboardLists();

    AppServices& m_services;
    ChatWndManager* m_chats;
    SwitchboardLists m_switchboard;
    QString m_switchboardAccount;
    bool m_switchboardLoaded = false;
};
