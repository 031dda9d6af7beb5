/*
 * Bridges the windows to the client's logged-in session. A replaceable provider function sits
 * behind windowsSession(); install() sets one that answers a single shared adapter while current()
 * finds a logged-in session, and null otherwise. A window asks windowsSession() for the adapter
 * and calls it, and the adapter looks the session up again and forwards the call. When the session
 * has gone in between, the call ends quietly with a neutral value such as false, an empty string
 * or an empty list.
 */
#include "app/windows/QKWindowsSession.h"

#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/PickedNumber.h"

#include <cmath>

namespace {
// The holder is a function-local static, so it is constructed on first use and can be set even
// while other static objects are still being initialised.
std::function<WindowsSession*()>& provider() {
    static std::function<WindowsSession*()> p;
    return p;
}
}  // namespace

WindowsSession* windowsSession() {
    // The test for an empty function comes first because calling an empty std::function throws.
    // The provider runs again on each call, so two calls in a row can give different answers.
    return provider() ? provider()() : nullptr;
}

void setWindowsSessionProvider(std::function<WindowsSession*()> p) {
    provider() = std::move(p);
}

// Tells only whether a provider is set. After install() this stays true with nobody logged in,
// while windowsSession() returns null.
bool hasWindowsSessionProvider() {
    return bool(provider());
}

QKSession* QKWindowsSession::current() {
    QKSession* s = QKHub::instance().currentSession();
    return s && s->isLogged() ? s : nullptr;
}

void QKWindowsSession::install() {
    // The adapter is static, so a pointer handed out earlier stays valid after its session ends.
    // The lambda can use it without a capture for the same reason.
    static QKWindowsSession adapter;
    setWindowsSessionProvider([]() -> WindowsSession* { return current() ? &adapter : nullptr; });
}

// Every call below runs only while windowsSession() answered this adapter, but the session may have ended
// between the two: each one checks again.
#define QP_SESSION_OR(fallback) \
    QKSession* s = current();   \
    if (!s)                     \
        return fallback;

QString QKWindowsSession::extension() const {
    // The macro declares s in the function's own scope and may return from it, so it has to stand
    // before the first use of s and can appear only once per function.
    QP_SESSION_OR(QString())
    return s->extension();
}
QString QKWindowsSession::mobile() const {
    QP_SESSION_OR(QString())
    return s->mobile();
}
bool QKWindowsSession::canModifyCompanyBook() const {
    QP_SESSION_OR(false)
    return s->canModifyCompanyBook();
}
bool QKWindowsSession::hasUpdates() const {
    QP_SESSION_OR(false)
    return s->hasUpdates();
}
bool QKWindowsSession::cmdDownloadUpdate() {
    // For the bool commands false has two meanings the caller cannot tell apart: no session was
    // there, or the session itself answered false.
    QP_SESSION_OR(false)
    return s->cmdDownloadUpdate();
}
bool QKWindowsSession::cmdAddContact(const ContactPhonebookItem& contact) {
    QP_SESSION_OR(false)
    return s->cmdAddContact(contact);
}
bool QKWindowsSession::cmdUpdateContact(const ContactPhonebookItem& contact) {
    QP_SESSION_OR(false)
    return s->cmdUpdateContact(contact);
}
bool QKWindowsSession::cmdDeleteContact(int id, bool company) {
    QP_SESSION_OR(false)
    return s->cmdDeleteContact(id, company);
}
bool QKWindowsSession::cmdGetGreetings() {
    QP_SESSION_OR(false)
    return s->cmdGetGreetings();
}
bool QKWindowsSession::cmdSetGreeting(const QString& fileName, int kind) {
    QP_SESSION_OR(false)
    return s->cmdSetGreeting(fileName, kind);
}
bool QKWindowsSession::cmdPlayGreeting(const QString& fileName) {
    QP_SESSION_OR(false)
    return s->cmdPlayGreeting(fileName);
}
bool QKWindowsSession::cmdRecordGreeting(const QString& fileName, int kind) {
    QP_SESSION_OR(false)
    return s->cmdRecordGreeting(fileName, kind);
}
bool QKWindowsSession::cmdUploadGreeting(const QString& fileName, const QByteArray& data, int kind) {
    QP_SESSION_OR(false)
    return s->cmdUploadGreeting(fileName, data, kind);
}
ContactPtr QKWindowsSession::lookupEmail(const QString& address) const {
    QP_SESSION_OR(nullptr)
    return s->lookupEmail(address);
}
ContactPtr QKWindowsSession::lookupNumber(const QString& number) const {
    // The windows' interface has no counterpart for the second argument, so each lookup from a
    // window passes false.
    QP_SESSION_OR(nullptr)
    return s->lookupNumber(number, false);
}
QString QKWindowsSession::webMeetingUri() const {
    QP_SESSION_OR(QString())
    return s->webMeetingUri();
}
qint64 QKWindowsSession::clockOffsetSeconds() const {
    // Rounds to the nearest whole second, where a plain cast would cut towards zero: 1.6 gives 2
    // and -1.6 gives -2. Without a session the offset is 0, which leaves the local clock
    // uncorrected.
    QP_SESSION_OR(0)
    return qint64(std::llround(s->serverTimeOffset()));
}
void QKWindowsSession::getWebBridges() {
    // The empty macro argument expands to a bare return, which a void function needs.
    QP_SESSION_OR()
    s->getWebBridges();
}
bool QKWindowsSession::cmdCreateScheduledConference(const NSConferenceSchedule& schedule) {
    QP_SESSION_OR(false)
    return s->cmdCreateScheduledConference(schedule);
}
bool QKWindowsSession::cmdUpdateWebMeeting(const V15VideoConference& meeting) {
    QP_SESSION_OR(false)
    return s->cmdUpdateWebMeeting(meeting);
}
bool QKWindowsSession::cmdAddConferencePartner(const QString& number, const QString& pin) {
    QP_SESSION_OR(false)
    return s->cmdAddConferencePartner(number, pin);
}
void QKWindowsSession::addConferencePartner2(const PickedNumber& pick) {
    // The session takes a pointer where this interface takes a reference, so the pointer is never
    // null, but it refers to the caller's object.
    QP_SESSION_OR()
    s->addConferencePartner2(&pick);
}
void QKWindowsSession::startConference() {
    QP_SESSION_OR()
    s->startConference();
}
bool QKWindowsSession::isWebMeetingPresent(int id) const {
    QP_SESSION_OR(false)
    return s->isWebMeetingPresent(id);
}
bool QKWindowsSession::cmdUpdateFwProfile(const std::shared_ptr<FwProfile>& profile) {
    QP_SESSION_OR(false)
    return s->cmdUpdateFwProfile(profile);
}
bool QKWindowsSession::cmdSetProfileOverride(int profileId, int minutes) {
    QP_SESSION_OR(false)
    return s->cmdSetProfileOverride(profileId, minutes);
}
bool QKWindowsSession::overrideActive() const {
    QP_SESSION_OR(false)
    return s->overrideActive();
}
int QKWindowsSession::overrideProfileId() const {
    // The fallback is -1 here and 0 in overrideMinutes().
    QP_SESSION_OR(-1)
    return s->overrideProfileId();
}
int QKWindowsSession::overrideMinutes() const {
    QP_SESSION_OR(0)
    return s->overrideMinutes();
}
std::vector<std::shared_ptr<const SysExtension>> QKWindowsSession::getExtensions() const {
    // The braces pass through the macro because they hold no comma; the preprocessor would split a
    // list with commas into several arguments. They return an empty vector.
    QP_SESSION_OR({})
    return s->getExtensions();
}
std::vector<std::shared_ptr<const SysExtension>> QKWindowsSession::getSysExtensions() const {
    QP_SESSION_OR({})
    return s->getSysExtensions();
}
bool QKWindowsSession::getIdleParams(int* profileType, int* minutes) const {
    // Without a session neither output is written, so callers must give both variables a value
    // beforehand, as SettingsWindow::fillIdleParams does with 2 and 5.
    QP_SESSION_OR(false)
    return s->getIdleParams(profileType, minutes);
}
bool QKWindowsSession::idleSetUse(bool use) {
    QP_SESSION_OR(false)
    return s->idleSetUse(use);
}
bool QKWindowsSession::idleSetProfile(int type) {
    QP_SESSION_OR(false)
    return s->idleSetProfile(type);
}
bool QKWindowsSession::idleSetTimeout(int minutes) {
    QP_SESSION_OR(false)
    return s->idleSetTimeout(minutes);
}
