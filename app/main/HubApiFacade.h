// The hub as the API client sees it (QKHub): session lookup through the connector, the current-session slot
// (mirrored into the hub's IApiSession slot through an adapter), the display's status lines, the hub's
// bookkeeping when a session connects, logs in or goes, the session's update check and download, and the SIP
// side's state. Installed with
// QKHub::setInstance by AppServices for the life of the application. Main thread only, except
// currentDirectory() (the model's and the history conversion's workers).
#pragma once

#include <functional>
#include <memory>

#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSessionSlot.h"

class ApiSessionAdapter;
class AppUpdates;
class QKSessionHandlers;
class PhoneEngine;
class QKConnector;
class VCESipEngine;
class PhoneLineManager;

class HubApiFacade : public QKHub {
public:
    HubApiFacade(PhoneEngine& hub, QKConnector& connector, FwProfileManager* fwProfiles);
    ~HubApiFacade() override;

    // The engine bridge and line manager, once the hub made them (nullptr before and after).
    std::function<VCESipEngine*()> engineBridge;
    std::function<PhoneLineManager*()> lineManager;

    QKSession* qkGetSession(int number) override;
    QKSession* currentSession() const override { return m_current.session(); }
    void setCurrentSession(QKSession* session) override;
    std::shared_ptr<QKDirectory> currentDirectory() const override { return m_current.directory(); }
    void onQKServerConnected(const QString& accountKey) override;
    void onQKServerLoggedIn() override;
    void onQKStreamStateChanged(QKSession& session) override;
    void qkGrayListeners() override;
    void qkClearListeners() override;
    void onSessionGone(bool accountChanged) override;
    void startUpdateCheck(const QString& manifestUrl, int session) override;
    void startUpdateDownload(const QString& rootUrl, const QString& fileName, int session) override;

    void statusChanged(const QString& text) override;
    void connectionStatusChanged(const QString& text, bool error, bool active) override;
    void onQKCommandFailed(const QString& command, const QKCommandFailure& failure) override;
    // The display's notice of a failed command: a refusal carries the PBX's reason whole, as far as the
    // session keeps it.
    QString noticeOf(const QKCommandFailure& failure) const;
    void showIncompatibleVersionWindow() override;
    void closeIncompatibleVersionWindow() override;
    void aboutInfoChanged() override;
    void onAppIdleChanged() override;
    void checkScheduledConferencesView() override;

    QString translate(const QString& key) const override;
    QString userAgent() const override;
    bool hasNetwork() const override;
    bool useSIP() const override;
    bool apiStartsBeforeSIP() const override;
    int inOfficeRegisteredMode() const override;
    bool isCriticalStop() const override;

    void onQKGotExtensions() override;
    void onConferenceRefresh(bool post) override;
    void postSessionHasConferenceNumber() override;
    FwProfileManager* fwProfileManager() override { return m_fwProfiles; }
    void onQueueLoggedInChanged() override;
    void onSIPMissedCall(int count) override;
    void extensionInfoChanged() override;
    void setIsQueueMember(bool member) override;
    void onQKToggleQueueStatusFailed(const QString& error, const QString& op) override;
    void onQKCallRecordSet(const QKCallRecordSet& set) override;
    void onQKActiveCallCmdFailed(bool fromActiveCalls, const QString& error, const QString& op) override;

    // Windows outside the hub's slots: the switchboard's panels and the chat windows.
    void notifyView(QKViewEvent event, QKSession& session) override;
    bool isViewOpen(QKView view) const override;
    bool recentsWantQueueHistory() const override;
    void onGotBLFs(const QString& text) override;
    void onAbandonedQueueCall(int count) override;
    // The program's views take the session's news here (unset: dropped).
    std::function<void(QKViewEvent)> viewEvent;

private:
    // The in-call record key asks the hub's session (logged in, own record's recording right): told again
    // once the session or the right changed, not only when the call does.
    void recordRightMayHaveChanged();

    PhoneEngine& m_hub;
    QKConnector& m_connector;
    FwProfileManager* m_fwProfiles;
    QKSessionSlot m_current;
    std::unique_ptr<ApiSessionAdapter> m_adapter;
    std::unique_ptr<AppUpdates> m_updates;
    // What the program takes from a session's pushes beyond the session itself (the voicemail box, the
    // recording right).
    std::unique_ptr<QKSessionHandlers> m_handlers;
};
