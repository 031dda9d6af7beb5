/*
 * Presents one API session through the hub's session interface, mostly by handing calls straight
 * to it. The remaining methods translate: capabilities are derived from session state, and session
 * structures and shared pointers are packed into QVariant values so that the hub side needs no
 * session types. The session is held by reference, so it must outlive this adapter.
 */
#include "app/main/ApiSessionAdapter.h"

#include <QAction>
#include <QVariantMap>

#include "app/kelvo/QKSession.h"
#include "app/model/PresenceItem.h"

// presenceItem wraps this pointer type in a QVariant, which needs the declaration. It stands in
// this source file, so code elsewhere that unpacks the value needs the declaration too.
Q_DECLARE_METATYPE(std::shared_ptr<PresenceItem>)

bool ApiSessionAdapter::isLogged() const {
    return m_s.isLogged();
}
bool ApiSessionAdapter::isClosing() const {
    return m_s.isClosing();
}
void ApiSessionAdapter::incRefCount() {
    m_s.incRefCount();
}
void ApiSessionAdapter::decRefCount() {
    m_s.decRefCount();
}
void ApiSessionAdapter::release2(bool full) {
    m_s.release2(full);
}
void ApiSessionAdapter::onTimer() {
    m_s.onTimer();
}
void ApiSessionAdapter::onSIPRegistered() {
    m_s.onSIPRegistered();
}

bool ApiSessionAdapter::canManageRecordings() const {
    return m_s.allowControlOwnRecordings();
}
bool ApiSessionAdapter::canCallRecording() const {
    // The API's recording control came with protocol 1.10; an older PBX records on the call's own request.
    return m_s.protocol110();
}
// There is no separate flag for this right: a session with an empty web meeting address counts as
// unable to hold web-client conferences.
bool ApiSessionAdapter::canWebclientConferences() const {
    return !m_s.webMeetingUri().isEmpty();
}
bool ApiSessionAdapter::chatEnabled() const {
    return m_s.chatAllowed();
}
bool ApiSessionAdapter::hasUpdates() const {
    return m_s.hasUpdates();
}
bool ApiSessionAdapter::queueIsLoggedIn() const {
    return m_s.queueLoggedIn();
}
void ApiSessionAdapter::cmdSetQueueLoggedIn(bool in) {
    m_s.cmdSetQueueLoggedIn(in);
}
// The session turns the given state into the check mark, so the menu item may end up different
// from state. A null item is ignored.
void ApiSessionAdapter::setMenuQueueState(QAction* item, bool state) {
    if (item)
        item->setChecked(m_s.menuQueueState(state));
}
int ApiSessionAdapter::newVoicemailsCount() const {
    return m_s.getNewVoicemailsCount();
}
void ApiSessionAdapter::cmdGetFolder(int folder) {
    m_s.cmdGetFolder(folder);
}
void ApiSessionAdapter::getActiveCalls(bool flag) {
    m_s.getActiveCalls(flag);
}
void ApiSessionAdapter::getQueueCalls(bool flag) {
    m_s.getQueueCalls(flag);
}
void ApiSessionAdapter::getPresence(bool flag) {
    m_s.getPresence(flag);
}
void ApiSessionAdapter::cmdGetCallHistory(bool full) {
    m_s.cmdGetCallHistory(full);
}
void ApiSessionAdapter::cmdGetChatMessages2(const QString& a, const QString& b, bool flag) {
    m_s.cmdGetChatMessages2(a, b, flag);
}
void ApiSessionAdapter::cmdDownloadUpdate() {
    m_s.cmdDownloadUpdate();
}
void ApiSessionAdapter::cmdResetMissedCalls() {
    m_s.cmdResetMissedCalls();
}
QString ApiSessionAdapter::webMeetingParams() const {
    // The session keeps no meeting parameters of its own beyond the links below.
    return QString();
}
QString ApiSessionAdapter::getWebMeetingQuickLink(bool open) const {
    return open ? m_s.quickMeetingOpenLink() : m_s.quickMeetingLink();
}
QString ApiSessionAdapter::webMeetingOpenLink() const {
    return m_s.quickMeetingOpenLink();
}
// Entries are appended to links; what the caller's list already holds stays in place.
void ApiSessionAdapter::getWebclientLinks(QVariantList& links) const {
    std::vector<WebclientLink> list;
    m_s.getWebclientLinks(list);
    for (const WebclientLink& l : list)
        links << QVariantMap{{QStringLiteral("link"), l.m_link}, {QStringLiteral("tag"), l.m_tag}};
}
QString ApiSessionAdapter::privateConferenceNumber() const {
    return m_s.privateConferenceNumber();
}
QString ApiSessionAdapter::conferenceExtension() const {
    return m_s.conferenceExtension();
}
void ApiSessionAdapter::initFwProfileDest(QVariant&) {
    // Forwarding destinations come from the profile manager's own list (onQKGotExtensions).
}
int ApiSessionAdapter::idleTimeout() const {
    return m_s.getIdleTimeout();
}
bool ApiSessionAdapter::getIdleParams(int* a, int* b) const {
    return m_s.getIdleParams(a, b);
}
// A missing contact becomes an invalid QVariant, not a valid one holding a null pointer, so
// callers can test isValid().
QVariant ApiSessionAdapter::lookupNumber(const QString& number, bool noCache) const {
    std::shared_ptr<ContactPhonebookItem> contact = m_s.lookupNumber(number, noCache);
    return contact ? QVariant::fromValue(contact) : QVariant();
}
// Appends to matches without clearing it, one SearchMatch per variant and in the session's order.
void ApiSessionAdapter::getSearchMatches(QVariantList& matches, const QString& text) const {
    std::vector<SearchMatch> list;
    m_s.lookupGetSearchMatches(list, text);
    for (const SearchMatch& m : list)
        matches << QVariant::fromValue(m);
}
// A variant that holds no contact pointer unpacks to a null shared_ptr, which is what the
// session's lookup then receives. No item found gives an invalid QVariant, as in lookupNumber.
QVariant ApiSessionAdapter::presenceItem(const QVariant& contact) const {
    const auto item = m_s.lookupPresenceItem(contact.value<std::shared_ptr<ContactPhonebookItem>>());
    return item ? QVariant::fromValue(item) : QVariant();
}
void ApiSessionAdapter::cmdRequestWelcomeEmail(bool tellMainView) {
    m_s.cmdRequestWelcomeEmail(tellMainView);
}
