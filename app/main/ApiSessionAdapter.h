// The current API session (QKSession) behind the hub's IApiSession slot. Lives exactly as long as the
// session is the hub's current one (HubApiFacade makes and drops it), so the hub slot empties with it.
// Contacts cross as QVariant holding std::shared_ptr<ContactPhonebookItem>; search matches as SearchMatch;
// web-client links as maps {"link", "tag"}. Main thread only.
#pragma once

#include <QObject>
#include <memory>

#include "app/core/HubNeighbours.h"
#include "app/model/ContactPhonebookItem.h"
#include "app/model/SearchMatch.h"

class QKSession;

Q_DECLARE_METATYPE(std::shared_ptr<ContactPhonebookItem>)
Q_DECLARE_METATYPE(SearchMatch)

class ApiSessionAdapter : public QObject, public IApiSession {
public:
    explicit ApiSessionAdapter(QKSession& session) : m_s(session) {}

    QKSession& session() const { return m_s; }

    bool isLogged() const override;
    bool isClosing() const override;
    void incRefCount() override;
    void decRefCount() override;
    void release2(bool full) override;
    void onTimer() override;
    void onSIPRegistered() override;

    bool canManageRecordings() const override;
    bool canCallRecording() const override;
    bool canWebclientConferences() const override;
    bool chatEnabled() const override;
    bool hasUpdates() const override;
    bool queueIsLoggedIn() const override;
    void cmdSetQueueLoggedIn(bool in) override;
    void setMenuQueueState(QAction* item, bool state) override;
    int newVoicemailsCount() const override;
    void cmdGetFolder(int folder) override;
    void getActiveCalls(bool flag) override;
    void getQueueCalls(bool flag) override;
    void getPresence(bool flag) override;
    void cmdGetCallHistory(bool full) override;
    void cmdGetChatMessages2(const QString& a, const QString& b, bool flag) override;
    void cmdDownloadUpdate() override;
    void cmdResetMissedCalls() override;
    QString webMeetingParams() const override;
    QString getWebMeetingQuickLink(bool flag) const override;
    QString webMeetingOpenLink() const override;
    void getWebclientLinks(QVariantList& links) const override;
    QString privateConferenceNumber() const override;
    QString conferenceExtension() const override;
    void initFwProfileDest(QVariant& dest) override;
    int idleTimeout() const override;
    bool getIdleParams(int* a, int* b) const override;
    QVariant lookupNumber(const QString& number, bool flag) const override;
    void getSearchMatches(QVariantList& matches, const QString& text) const override;
    QVariant presenceItem(const QVariant& contact) const override;
    void cmdRequestWelcomeEmail(bool tellMainView) override;

private:
    QKSession& m_s;
};
