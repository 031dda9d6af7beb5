/*
 * Gives the switchboard one object to ask for session state, list requests, dialling, preferences
 * and layout. Calls are forwarded to theEngine, ModelServices, QKHub or PersistLayout at the
 * moment they are made, and no answers are cached, so a result can change between two calls.
 * Without an engine or a session, the queries that depend on one return a neutral value, and the
 * engine requests do nothing.
 */
#include "app/switchboard/SwitchboardServices.h"

#include "app/core/PersistLayout.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/kelvo/QKHub.h"
#include "app/kelvo/QKSession.h"
#include "app/model/ModelServices.h"

namespace {
SwitchboardServices g_defaults;
// Not owned: whoever installs an object must keep it alive until another one, or null, is set.
SwitchboardServices* g_current = nullptr;
}  // namespace

SwitchboardServices& SwitchboardServices::instance() {
    return g_current ? *g_current : g_defaults;
}

// Null brings back g_defaults, so instance() always has an object to return. References obtained
// earlier still point to the previous object.
void SwitchboardServices::setInstance(SwitchboardServices* services) {
    g_current = services;
}

QKSession* SwitchboardServices::session() const {
    return QKHub::instance().currentSession();
}

// Stricter than session() being non-null: a session that is still logging in, or already closing,
// is returned by session() but counts as none here.
bool SwitchboardServices::hasSession() const {
    const QKSession* s = session();
    return s && s->isLogged() && !s->isClosing();
}

QString SwitchboardServices::extension() const {
    return ModelServices::instance().extension();
}

// Zero without a session, so times corrected by it stay on the local clock. The login state is not
// checked, unlike in hasSession().
double SwitchboardServices::clockOffset() const {
    const QKSession* s = session();
    return s ? s->serverTimeOffset() : 0.0;
}

QString SwitchboardServices::accountKey() const {
    return ModelServices::instance().accountKey();
}

void SwitchboardServices::requestActiveCalls() {
    if (theEngine)
        theEngine->qkGetActiveCalls(true);
}

void SwitchboardServices::requestQueueCalls() {
    if (theEngine)
        theEngine->qkGetQueueCalls(true);
}

void SwitchboardServices::requestPresence() {
    if (theEngine)
        theEngine->qkGetPresence(true);
}

bool SwitchboardServices::canPerformSIP() const {
    return theEngine && theEngine->canPerformSIP();
}

int SwitchboardServices::transferMode() const {
    return theEngine ? theEngine->m_nTransferMode : 0;
}

// Without an engine the line is -1 while transferMode() is 0, so a plain truth test on the line
// would take a missing engine for a set line.
int SwitchboardServices::transferLine() const {
    return theEngine ? theEngine->m_nAttTransferLine : -1;
}

bool SwitchboardServices::canPickupIncomingCallFrom(const QString&) const {
    return false;
}

void SwitchboardServices::pickupIncomingCallFrom(const QString&) {}

void SwitchboardServices::transferCallFrom(const QString&, int32_t, const QString&) {}

void SwitchboardServices::divertIncomingCallFrom(const QString&, int32_t, const QString&) {}

void SwitchboardServices::switchToPhoneView() {
    if (theEngine)
        theEngine->switchToPhoneView();
}

void SwitchboardServices::switchToSwitchboardSettingsWindow() {
    if (theEngine)
        theEngine->switchToSwitchboardSettingsWindow();
}

// An empty number gives null without a lookup, so callers need not test for it first.
std::shared_ptr<ContactPhonebookItem> SwitchboardServices::lookupNumber(const QString& number) const {
    return number.isEmpty() ? nullptr : ModelServices::instance().lookupNumber(number, false);
}

void SwitchboardServices::dial(const std::shared_ptr<PickedNumber>& pick) {
    ModelServices::instance().dial(pick);
}

// The chat is opened under the account that is current at the time of the call, read through
// accountKey().
void SwitchboardServices::openChat(const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts) {
    ModelServices::instance().openChatWindow(contacts, accountKey(), true);
}

void SwitchboardServices::openPrivateConference(
    const std::vector<std::shared_ptr<ContactPhonebookItem>>& contacts) {
    ModelServices::instance().openPrivateConferenceWindow(contacts);
}

// Borrowed from the engine, which keeps ownership through m_prefs; fetch it anew for each use and
// expect null when there is no engine.
Preferences* SwitchboardServices::prefs() const {
    return theEngine ? theEngine->m_prefs.get() : nullptr;
}

// Goes through prefs(), so without an engine or preferences nothing is written.
void SwitchboardServices::savePrefs() {
    if (Preferences* p = prefs())
        p->saveToFile();
}

// Callers must allow for null, as the list panels do before loading or saving columns.
PersistLayout* SwitchboardServices::layout() const {
    return PersistLayout::current();
}

int SwitchboardServices::scheme() const {
    // Reduces the engine's value to two cases: 1 stays 1, and anything else, such as 2 or a
    // missing engine, gives 0. The comparison binds tighter than &&, and both bind tighter than
    // the conditional, so no brackets are needed.
    return theEngine && theEngine->m_nScheme == 1 ? 1 : 0;
}

SwitchboardLists* SwitchboardServices::switchboardLists() const {
    return ModelServices::instance().switchboardLists();
}

bool SwitchboardServices::hasActiveAccount() const {
    return ModelServices::instance().hasActiveAccount();
}

void SwitchboardServices::saveSwitchboardBridges() {}

std::vector<int> SwitchboardServices::storedQueues() const {
    return {};
}

void SwitchboardServices::saveQueues(const std::vector<int>&) {}
