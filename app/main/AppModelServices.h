// The data model's view of the running program (ModelServices): translations through the hub, the hub's
// state, the current account, the current API session's lookups and commands, and the windows the model
// tells about profiles and contacts. Without it every model query answers "no session" and every command is
// dropped (a profile chosen from the menu never reached the PBX). Made by AppViews, installed for the
// process while it lives. Main thread, except isClosing(), lookupBridgeForNumber() and lookupNumber(), which
// the contacts store and the call-history conversion also call from their workers.
#pragma once

#include "app/model/ModelServices.h"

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

    int presenceSortBy() const override;
    bool canPerformSIP() const override;
    int transferMode() const override;
    int attendedTransferLine() const override;
    bool isWakingUp() const override;
    bool isKeypadShown() const override;
    double listRowHeight() const override;
    bool isSwitchboardSettingsOpen() const override;

    bool hasActiveAccount() const override;
    bool isChatBlocked(const QString& bridgedExtension) const override;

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

private:
    // The current API session; null without one.
    static QKSession* session();
    // The current session while it is logged in; null otherwise.
    static QKSession* loggedIn();

    PhoneEngine& m_hub;
    SIPAccountsManager& m_accounts;
};
