/*
 * Passes each request of the tabs to the QKSession that is current at that moment. Every call
 * starts at session(), tests the pointer and then forwards its arguments, so a change of session
 * takes effect with the next call. Without a session, void requests do nothing, commands return
 * false, and lookups return an empty result.
 */
#include "app/tabs/QKTabSession.h"

#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/ContactPhonebookItem.h"

// The pointer is meant for the running call only; storing it would defeat the fresh lookup.
QKSession* QKTabSession::session() const {
    return QKHub::instance().currentSession();
}

// False covers both no session and a session that is not logged in.
bool QKTabSession::isLogged() const {
    QKSession* s = session();
    return s && s->isLogged();
}

QString QKTabSession::extension() const {
    QKSession* s = session();
    return s ? s->extension() : QString();
}

// Returns from the calling method on both paths, so nothing after it runs. The expression is
// pasted in after the null check and uses the local `s` declared here; callers depend on that
// name. The do/while makes it one statement that takes a semicolon.
#define QP_WITH_SESSION(expr, otherwise) \
    do {                                 \
        QKSession* s = session();        \
        if (!s)                          \
            return otherwise;            \
        return expr;                     \
    } while (0)

// Void methods test the session themselves, because the macro returns a value.
void QKTabSession::getContacts2(bool changed) {
    if (QKSession* s = session())
        s->getContacts2(changed);
}

void QKTabSession::getBridges() {
    if (QKSession* s = session())
        s->getBridges();
}

// As in the other bool commands, false is either the session's own answer or means there is no
// session; the caller cannot tell which.
bool QKTabSession::cmdCallPickup(int32_t legId) {
    QP_WITH_SESSION(s->cmdCallPickup(legId), false);
}

ContactPtr QKTabSession::lookupNumber(const QString& number) const {
    QP_WITH_SESSION(s->lookupNumber(number, false), nullptr);
}

// The `{}` works as a macro argument because it is pasted behind `return`, where it builds an
// empty WorkerLookup.
ITabSession::WorkerLookup QKTabSession::workerLookup() const {
    QP_WITH_SESSION(s->workerNumberLookup(), {});
}

bool QKTabSession::cmdGetCallHistory(bool forMerge) {
    QP_WITH_SESSION(s->cmdGetCallHistory(forMerge), false);
}

bool QKTabSession::cmdDeleteCallHistory(bool all, const std::vector<int32_t>& ids) {
    QP_WITH_SESSION(s->cmdDeleteCallHistory(all, ids), false);
}

bool QKTabSession::cmdSetQueueCallData(int32_t id, int status, const QString& queueNumber) {
    QP_WITH_SESSION(s->cmdSetQueueCallData(id, status, queueNumber), false);
}

// Nothing is reported back, so a caller cannot see here that the request was skipped for want of a
// session.
void QKTabSession::getVoicemails() {
    if (QKSession* s = session())
        s->getVoicemails();
}

bool QKTabSession::cmdGetVoicemailFile(int folder, const QString& name, int soundId) {
    QP_WITH_SESSION(s->cmdGetVoicemailFile(folder, name, soundId), false);
}

bool QKTabSession::cmdSetVoicemailRead(int id) {
    QP_WITH_SESSION(s->cmdSetVoicemailRead(id), false);
}

bool QKTabSession::cmdSetVoicemailNewBulk(const std::vector<int>& ids) {
    QP_WITH_SESSION(s->cmdSetVoicemailNewBulk(ids), false);
}

bool QKTabSession::cmdSetVoicemailReadBulk(const std::vector<int>& ids) {
    QP_WITH_SESSION(s->cmdSetVoicemailReadBulk(ids), false);
}

bool QKTabSession::cmdDeleteVoicemailBulk(const std::vector<int>& ids) {
    QP_WITH_SESSION(s->cmdDeleteVoicemailBulk(ids), false);
}

bool QKTabSession::cmdPlayVoicemailFile(int id) {
    QP_WITH_SESSION(s->cmdPlayVoicemailFile(id), false);
}

bool QKTabSession::cmdGetFolder(int folder) {
    QP_WITH_SESSION(s->cmdGetFolder(folder), false);
}

bool QKTabSession::cmdGetRecordingFile(const QString& name, int soundId) {
    QP_WITH_SESSION(s->cmdGetRecordingFile(name, soundId), false);
}

bool QKTabSession::cmdPlayRecordFile(const QString& name) {
    QP_WITH_SESSION(s->cmdPlayRecordFile(name), false);
}

bool QKTabSession::cmdDeleteFile(int folder, const QString& name) {
    QP_WITH_SESSION(s->cmdDeleteFile(folder, name), false);
}

// Skipped silently without a session, unlike cmdGetWebMeetings(), which reports false.
void QKTabSession::refillScheduledConferences() {
    if (QKSession* s = session())
        s->refillScheduledConferences();
}

bool QKTabSession::cmdGetWebMeetings() {
    QP_WITH_SESSION(s->cmdGetWebMeetings(), false);
}

bool QKTabSession::cmdCreateScheduleConferenceTemplate() {
    QP_WITH_SESSION(s->cmdCreateScheduleConferenceTemplate(), false);
}

bool QKTabSession::cmdMuteConferencePartner(const QString& id, const QString& pin, bool mute) {
    QP_WITH_SESSION(s->cmdMuteConferencePartner(id, pin, mute), false);
}

bool QKTabSession::cmdDropConferencePartner(const QString& id, const QString& pin) {
    QP_WITH_SESSION(s->cmdDropConferencePartner(id, pin), false);
}

bool QKTabSession::cmdAddConferencePartner(const QString& number, const QString& pin) {
    QP_WITH_SESSION(s->cmdAddConferencePartner(number, pin), false);
}

// Turns the session's link records into the tabs' own item type, in the same order, so the tabs
// need not know the session's type.
std::vector<WebclientLinkItem> QKTabSession::webclientLinks() const {
    std::vector<WebclientLinkItem> out;
    QKSession* s = session();
    if (!s)
        return out;
    std::vector<WebclientLink> links;
    // Fills the list through a reference parameter, hence the separate local vector.
    s->getWebclientLinks(links);
    for (const WebclientLink& l : links)
        out.push_back({l.m_tag, l.m_link});
    return out;
}
