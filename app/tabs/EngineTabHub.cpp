/*
 * Answers the tabs' questions from theEngine and passes their actions on to it, keeping no state
 * here. The engine may be absent: queries then return a fixed fallback and actions do nothing. The
 * switchboard lists and the clipboard are reached without the engine.
 */
#include "app/tabs/EngineTabHub.h"

#include "app/core/PhoneEngine.h"
#include "app/core/Preferences.h"
#include "app/core/Tools.h"
#include "app/core/ToolsUi.h"
#include "app/model/PickedNumber.h"

#include <QUrl>

int EngineTabHub::transferMode() const {
    return theEngine ? theEngine->m_nTransferMode : 0;
}

// Without an engine the answer is -1, since 0 could be read as a line.
int EngineTabHub::transferLine() const {
    return theEngine ? theEngine->m_nAttTransferLine : -1;
}

bool EngineTabHub::keypadShown() const {
    return theEngine && theEngine->m_bKeyboardShown;
}

bool EngineTabHub::canPerformSIP() const {
    return theEngine && theEngine->canPerformSIP();
}

bool EngineTabHub::canPlayOnPhone() const {
    return theEngine && theEngine->canPlayOnPhone();
}

// Needs the line manager as well as the engine; without either, no line counts as available.
bool EngineTabHub::isAvailableLines(bool countInUse) const {
    return theEngine && theEngine->m_lineManager && theEngine->m_lineManager->isAvailableLines(countInUse);
}

bool EngineTabHub::canAddToPhonebook(const QString& number) const {
    return theEngine && theEngine->ABCanAddToPhonebook(number);
}

int EngineTabHub::missedCalls() const {
    return theEngine ? theEngine->m_nMissedCalls : 0;
}

// Falls back to -1, unlike missedCalls(), which falls back to 0.
int EngineTabHub::abandonedCalls() const {
    return theEngine ? theEngine->m_nAbandonedCalls : -1;
}

bool EngineTabHub::abandonedSeen() const {
    return theEngine && theEngine->m_bAbandonedSeen;
}

// The && binds tighter than the ?:, so the fallback 0 covers both a missing engine and missing
// preferences.
int EngineTabHub::presenceSortBy() const {
    return theEngine && theEngine->m_prefs ? theEngine->m_prefs->m_nswSortPresenceBy() : 0;
}

bool EngineTabHub::showUnregistered() const {
    return theEngine && theEngine->m_prefs && theEngine->m_prefs->m_bswShowUnregisteredExtensions();
}

// The test is inverted compared with showUnregistered(): without an engine or preferences the
// headers are shown.
bool EngineTabHub::showGroupHeaders() const {
    return !theEngine || !theEngine->m_prefs || theEngine->m_prefs->m_bswShowGroupHeaders();
}

SwitchboardLists* EngineTabHub::switchboardLists() const {
    return ModelServices::instance().switchboardLists();
}

void EngineTabHub::dial(const QString& number, const ContactPtr& contact) {
    if (!theEngine)
        return;
    // The pick only supplies the bridged number and the UI flag; the number itself goes to the
    // engine as the caller gave it.
    const auto pick = PickedNumber::create(number, contact);
    DialPick dp;
    dp.number = number;
    dp.bridgedNumber = pick->getBridgedNumber();
    dp.bActivateUI = pick->bActivateUI;
    theEngine->UISendNumberAndMakeCall(dp);
}

void EngineTabHub::switchToPhoneView() {
    if (theEngine)
        theEngine->switchToPhoneView();
}

void EngineTabHub::switchToGreetingsWindow() {
    if (theEngine)
        theEngine->switchToGreetingsWindow();
}

void EngineTabHub::onSIPMissedCall(int n) {
    if (theEngine)
        theEngine->onSIPMissedCall(n);
}

void EngineTabHub::onAbandonedQueueCall(int n) {
    if (theEngine)
        theEngine->onAbandonedQueueCall(n);
}

void EngineTabHub::clearAbandonedQueueCallsFlag() {
    if (theEngine)
        theEngine->clearAbandonedQueueCallsFlag();
}

void EngineTabHub::openUrl(const QString& url) {
    if (theEngine)
        theEngine->openChromeURL(url);
}

void EngineTabHub::setClipboard(const QString& text) {
    tools::stringCopyToClipboard(text, false);
}

void EngineTabHub::lockUse(bool lock) {
    if (theEngine)
        theEngine->qkLockUse(lock);
}

// A missing engine counts as closing, so callers that stop on true also stop when it is gone.
bool EngineTabHub::isClosing() const {
    return !theEngine || theEngine->qkIsClosing();
}
