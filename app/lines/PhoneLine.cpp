/*
 * Keeps one line's state in step with its call and carries out the user's actions on it. State
 * flows in through onVCECallStateChanged, which copies the record's fields, updates the button and
 * tells the main window; actions flow out through the account facade, or through the API hooks for
 * a call id above 1000. Codes of 2 and above mean a live call, and most actions need one on a line
 * in use. An ended or failed call leaves its text on show until a delayed reset, which
 * m_bDoResetStatus can call off.
 */
#include "app/lines/PhoneLine.h"

#include <chrono>
#include <utility>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/lines/OldSipAccount.h"
#include "app/lines/OldSipCall.h"

namespace {

// An empty hook answers with the fallback. Checks that must not block when unset, such as useSip
// and hasActiveAccounts, pass true.
bool ask(const std::function<bool()>& f, bool fallback = false) {
    return f ? f() : fallback;
}

}  // namespace

PhoneLine::PhoneLine(int index, PhoneLineEnv env) : m_nLineIdx(index), m_env(std::move(env)) {}

PhoneLine::~PhoneLine() {
    *m_alive = false;
}

void PhoneLine::notify() {
    if (m_env.currentLineStateChanged)
        m_env.currentLineStateChanged(this);
}

// The timer is never cancelled. A call state arriving within the three seconds clears the flag,
// and the reset then does nothing.
void PhoneLine::scheduleReset() {
    m_bDoResetStatus = true;
    std::weak_ptr<bool> alive = m_alive;
    MainLoop::instance().postDelayed(std::chrono::milliseconds(kResetDelayMs), nullptr, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            resetLineStatusVCE();
    });
}

void PhoneLine::onVCECallStateChanged(OldSipCall* record) {
    if (!record)
        return;
    // Any news of a call overrides a pending reset and an earlier failure; the end branch below
    // sets both again where they apply.
    m_bDoResetStatus = false;
    m_bCallFailed = false;
    const int s = record->m_nVCECallStatus;
    m_nVCECallStatus = s;
    m_callStatusText = record->m_callStatusText;
    if (s >= 2) {
        m_callRemoteExt = record->m_remoteExt;
        m_callRemoteName = record->m_remoteName;
        // Remembered so that the keyboard shown here for a ringing call can be hidden again when
        // that call ends.
        if (s == 4 && ask(m_env.startupMode)) {
            m_bWasIncomingCall = true;
            if (m_env.startupShowKeyboard)
                m_env.startupShowKeyboard(true);
        }
    }
    if (m_button) {
        switch (s) {
            case 2:
            case 6:
            case 7:
                // In the background the button keeps the look that deactivate gave it, so a late
                // connected or hold event does not make it appear opened.
                if (m_bCurrent2)
                    m_button->onEstablished();
                break;
            case 4:
                m_button->onIncoming();
                m_button->setIndent(!m_bCurrent2);
                break;
            case 5:
                if (m_bCurrent2) {
                    m_button->onEstablished();
                } else {
                    m_button->onHold(false);
                    m_button->setIndent(true);
                }
                break;
            case 8:
                m_button->onIncoming();
                if (!m_bCurrent2)
                    m_button->setIndent(true);
                break;
            default:
                break;
        }
    }
    // A live call is reported to one hook, chosen by whether the line is current, and stops here.
    // What follows runs only for codes 0 and 1.
    if (s >= 2) {
        if (m_bCurrent2 && m_env.currentLineStateChanged)
            m_env.currentLineStateChanged(this);
        else if (!m_bCurrent2 && m_env.backgroundLineStateChanged)
            m_env.backgroundLineStateChanged(this);
        return;
    }
    // Comes before the fields are cleared, so the hook can still read the number, name and id of
    // the call that ended.
    if (!m_bCurrent2 && m_env.backgroundLineStateChanged)
        m_env.backgroundLineStateChanged(this);
    // The call ended.
    if (m_env.clearTransferMode)
        m_env.clearTransferMode(m_nLineIdx, true);
    // Drops what belonged to the call. The status text stays for the user to read, and m_bInUse is
    // left alone, since this method does not release the line.
    m_callId = -1;
    m_callRemoteName.clear();
    m_callRemoteExt.clear();
    m_callResolvedName.clear();
    m_bLineIsRecording = m_bCanPlayCalling = m_bOpenedFromAttTransfer = false;
    m_bIsConferenceLine = m_bMuted = m_bIsKelvoActiveConference = false;
    m_nTransferStatus = 0;
    // With a private conference number set, the line goes straight on to call it. The idle button,
    // the refreshes and the delayed reset are skipped, as the line is being used again.
    if (!m_privateConferenceNr.isEmpty()) {
        setLineAccount();
        if (m_account)
            m_account->makeCall2(m_privateConferenceNr, this, true);
        return;
    }
    // The keyboard is hidden only if this line had rung in startup mode and the other lines are
    // idle, so it is not taken away from another call.
    if (m_bWasIncomingCall && ask(m_env.startupMode) && m_env.othersIdle && m_env.othersIdle(m_nLineIdx)) {
        std::weak_ptr<bool> alive = m_alive;
        MainLoop::instance().postDelayed(std::chrono::milliseconds(kHideKeyboardDelayMs), nullptr,
                                         [this, alive] {
                                             if (auto a = alive.lock(); a && *a && m_env.startupShowKeyboard)
                                                 m_env.startupShowKeyboard(false);
                                         });
    }
    // Must be set before onIdle, because the idle button shows the failure.
    m_bCallFailed = record->m_bFailed;
    if (m_button)
        m_button->onIdle();
    m_privateConferenceNr.clear();
    if (m_env.refreshRecordings)
        m_env.refreshRecordings();
    if (record->m_bAnswered && m_env.refreshCallHistory)
        m_env.refreshCallHistory();
    scheduleReset();
}

// Gives null for an API call, a stopped engine or a line without a live call, so callers must test
// the result. The cast is needed because the facade takes a non-const line.
OldSipCall* PhoneLine::getCall() const {
    if (!ask(m_env.engineStarted) || !m_account || m_callId > 1000 || m_nVCECallStatus <= 1)
        return nullptr;
    return m_account->getCallVCE(const_cast<PhoneLine*>(this));
}

int64_t PhoneLine::getCallCurrentDuration() const {
    if (!m_account || m_nVCECallStatus <= 1 || m_callId > 1000)
        return -1;
    return m_account->getCallCurrentDurationVCE(const_cast<PhoneLine*>(this));
}

QString PhoneLine::getCallTooltip() const {
    if (m_callRemoteExt.isEmpty())
        return QString();
    // A resolved name wins over the one the call brought. Name Reception with number 204 gives
    // "Reception (204)"; without a name the number stands alone.
    const QString name = m_callResolvedName.isEmpty() ? m_callRemoteName : m_callResolvedName;
    return name.isEmpty() ? m_callRemoteExt : QStringLiteral("%1 (%2)").arg(name, m_callRemoteExt);
}

bool PhoneLine::hasActiveCall(bool onlyHeldOrConnected) const {
    if (onlyHeldOrConnected)
        return m_nVCECallStatus == 2 || m_nVCECallStatus == 6;
    return m_nVCECallStatus > 1;
}

bool PhoneLine::canOpenLine() {
    if (ask(m_env.devicesChanging) || ask(m_env.wakingUp) || !ask(m_env.hasActiveAccounts, true))
        return false;
    // Without SIP a line is of use only for entering a transfer or divert destination, so it opens
    // only while such a mode is on.
    if (!ask(m_env.useSip, true))
        return m_env.transferMode && m_env.transferMode() != 0;
    if (!ask(m_env.engineStarted))
        return false;
    if (!m_account)
        setLineAccount();
    return true;
}

bool PhoneLine::canType() {
    if (ask(m_env.devicesChanging) || ask(m_env.wakingUp) || !ask(m_env.hasActiveAccounts, true))
        return false;
    const int mode = m_env.transferMode ? m_env.transferMode() : 0;
    if (!ask(m_env.useSip, true))
        return mode != 0;
    if (!ask(m_env.engineStarted))
        return false;
    if (!m_bInUse || m_nVCECallStatus <= 1)
        return true;
    // With a call: only to type the destination of a blind transfer or divert not yet started.
    const int att = m_env.attTransferLine ? m_env.attTransferLine() : -1;
    // Here -1 stands for no attended transfer line, which is also the value used when the hook is
    // empty.
    return mode != 0 && att == -1 && !ask(m_env.transferStarted);
}

void PhoneLine::setLineAccount() {
    OldSipAccount* account = m_env.defaultAccount ? m_env.defaultAccount() : nullptr;
    if (account != m_account)
        m_account = account;
}

void PhoneLine::activate() {
    setLineAccount();
    // Forces the reset even when none was pending, so an old text or failure is gone at once. It
    // runs before m_bInUse is set, because dismissFailure returns the button to idle only on a
    // line not in use. The status becomes 0 whatever it was.
    m_bDoResetStatus = true;
    resetLineStatusVCE();
    m_bInUse = true;
    m_bCurrent2 = true;
    if (m_account) {
        if (m_button)
            m_button->onOpened();
        if (m_env.accountRegStateChanged)
            m_env.accountRegStateChanged();
    }
    if (m_env.pauseMusic)
        m_env.pauseMusic();
}

void PhoneLine::deactivate() {
    // Cleared first, so that state changes caused by the hold below are reported as those of a
    // background line.
    m_bCurrent2 = false;
    if (m_env.clearTransferMode)
        m_env.clearTransferMode(m_nLineIdx, false);
    if (m_env.currentLineDeactivated)
        m_env.currentLineDeactivated(this);
    // With no live call, or with a call id above 999, the line is given up instead of being put on
    // hold.
    if (m_nVCECallStatus < 2 || m_callId > 999) {
        m_bInUse = false;
        if (m_button)
            m_button->onIdle();
    } else if (m_nVCECallStatus != 4) {
        // A call the user leaves goes on hold; a ringing one keeps ringing, and one the user already holds
        // is not held again (the engine refuses that, and the line would show the refusal as a failure).
        if (m_button)
            m_button->onHold(true);
        if (m_account && m_nVCECallStatus != 6)
            m_account->holdVCE(this, true);
    }
    if (m_button)
        m_button->setIndent(true);
}

// Does nothing unless a reset is pending, which protects a newer call from the timer of an earlier
// one.
void PhoneLine::resetLineStatusVCE() {
    if (!m_bDoResetStatus)
        return;
    m_bDoResetStatus = false;
    m_callStatusText.clear();
    m_bWasIncomingCall = false;
    m_nVCECallStatus = 0;
    dismissFailure();
}

void PhoneLine::dismissFailure() {
    // Reads and clears the flag in one step, so calling this again does not touch the button.
    if (!std::exchange(m_bCallFailed, false))
        return;
    // A line in use shows its own state already; a free one drops the failure's look.
    if (m_button && !m_bInUse)
        m_button->onIdle();
}

bool PhoneLine::onKeyClickCall(const QString& number) {
    resetLineStatusVCE();
    setLineAccount();
    // Code 1 means placed, 0 that the account did not place it, -2 not registered, -3 a live call
    // on the line, -4 an invalid number and -5 no account. The first failing check decides: a bad
    // number on an unregistered account gives -2.
    int code = 1;
    if (!m_account)
        code = -5;
    else if (!m_account->isRegistered())
        code = -2;
    else if (m_nVCECallStatus > 1)
        code = -3;
    else if (!isValidDialNumber(number))
        code = -4;
    else if (!m_account->makeCall2(number, this, false))
        code = 0;
    if (code == 1) {
        m_bInUse = true;
        return true;
    }
    corelog::write(QStringLiteral("LIN: make call failed code %1").arg(code));
    // The line still carries a live call, so its text, button and ownership must stay as they are;
    // the other failures release the line below.
    if (code == -3)
        return false;
    m_callStatusText = code == -4 ? QStringLiteral("Invalid number")
                                  : (code == -2 ? tools::translate(".msg.notregistered")
                                                : tools::translate(".msg.callfailed"));
    // Set before the line is released and the button goes idle, so that the idle look already
    // shows the failure.
    m_bCallFailed = true;
    if (m_env.releaseLine)
        m_env.releaseLine(this);
    if (m_button)
        m_button->onIdle();
    notify();
    scheduleReset();
    return false;
}

// The ringing sound stops only if the engine took the answer and the line is current; after a
// refused answer it goes on.
void PhoneLine::onKeyClickAnswer() {
    if (!m_bInUse || m_nVCECallStatus <= 1 || !m_account)
        return;
    // The ring ends as the answer leaves: the call shows connected only after the caller's ACK and the
    // media's settling, a good part of a second later.
    if (m_account->answerVCE(this) && m_bCurrent2 && m_env.ringingStop)
        m_env.ringingStop();
}

bool PhoneLine::onKeyClickDrop() {
    if (!m_account || !m_bInUse) {
        corelog::write(QStringLiteral("VCE: Cannot drop line, acc:%1 inuse:%2 current:%3")
                           .arg(m_account ? 1 : 0)
                           .arg(m_bInUse ? 1 : 0)
                           .arg(m_bCurrent2 ? 1 : 0));
        return false;
    }
    // Tested before the status, so an API call is dropped whatever the status code says. This hook
    // gets the full id, for instance 1007, while the API's divert and transfer get it less 1000,
    // here 7.
    if (isApiCall()) {
        if (m_env.apiCallTerminated)
            m_env.apiCallTerminated(m_callId);
        return true;
    }
    if (m_nVCECallStatus <= 1) {
        corelog::write(QStringLiteral("VCE: Cannot drop SIP call, acc:1 inuse:1 current:%1 status:%2")
                           .arg(m_bCurrent2 ? 1 : 0)
                           .arg(m_nVCECallStatus));
        return false;
    }
    return m_account->hangupVCE(this);
}

void PhoneLine::onKeyClickHold(bool hold) {
    if (m_account && m_bInUse && m_nVCECallStatus > 1)
        m_account->holdVCE(this, hold);
}

void PhoneLine::onKeyClickToggleHold() {
    if (m_account && m_bInUse && m_nVCECallStatus > 1)
        m_account->toggleHoldVCE(this, m_nVCECallStatus);
}

void PhoneLine::onKeyClickBlindTransfer(const QString& number) {
    if (!isValidDialNumber(number)) {
        m_callStatusText = QStringLiteral("Invalid number");
        notify();
        return;
    }
    bool ok = false;
    if (m_account && m_bInUse) {
        if (isApiCall()) {
            ok = m_env.apiTransfer && m_env.apiTransfer(m_callId - 1000, number);
            // Once the API has accepted the transfer, this line's side of the call is dropped; an
            // engine call is left to the account.
            if (ok)
                onKeyClickDrop();
        } else if (m_nVCECallStatus > 1) {
            ok = m_account->transferMuteVCE(this, number, !m_privateConferenceNr.isEmpty());
        }
    }
    if (!ok)
        m_callStatusText = tools::translate(".msg.transferfailed");
    notify();
}

// Both lines need an account, must be in use and must have a live call; otherwise nothing happens
// and no text is shown.
void PhoneLine::onKeyClickAttendedTransfer(PhoneLine* other) {
    if (!m_account || !m_bInUse || m_nVCECallStatus <= 1)
        return;
    if (!other || !other->m_account || !other->m_bInUse || other->m_nVCECallStatus <= 1)
        return;
    m_account->transferAttendantVCE(this, other);
    // The result of the transfer call is not used; the main window is told only if the line has a
    // transfer status to show.
    if (m_nTransferStatus != 0)
        notify();
}

void PhoneLine::onKeyClickToggleRecord() {
    if (!m_account || !m_bInUse || m_nVCECallStatus <= 1)
        return;
    m_account->toggleRecordVCE(this);
    // The state is read back from the call instead of being flipped here, so the line shows what
    // the record holds after the request. Without a record it stays unchanged.
    if (OldSipCall* call = getCall()) {
        m_bLineIsRecording = call->m_bRecording;
        notify();
    }
}

void PhoneLine::onKeyClickDivertToNumber(const QString& number) {
    if (!m_account || !m_bInUse || !isValidDialNumber(number))
        return;
    // An engine call can be diverted only while it rings with status 4, not as an intercom call
    // with status 8. An API call is passed on without a status check and dropped once the divert
    // is accepted.
    if (m_callId < 1001) {
        if (m_nVCECallStatus == 4)
            m_account->divertToNumberVCE(this, number);
        return;
    }
    if (m_env.apiDivert && m_env.apiDivert(m_callId - 1000, number)) {
        onKeyClickDrop();
    } else {
        m_callStatusText = tools::translate(".msg.transferfailed");
        notify();
    }
}

void PhoneLine::onKeyClickDivertToVoicemail() {
    if (m_account && m_bInUse && m_nVCECallStatus == 4)
        m_account->divertToVoicemailVCE(this);
}

void PhoneLine::onKeyClickToggleMute() {
    if (!m_account || !m_bInUse || m_nVCECallStatus <= 1)
        return;
    m_account->toggleMuteVCE(this);
    // Read back from the record, as with recording, so a request that changed nothing does not
    // leave the line showing a wrong mute state.
    if (OldSipCall* call = getCall()) {
        m_bMuted = call->m_bMuted;
        notify();
    }
}

void PhoneLine::onKeyClickDtmf(const QString& digit) {
    if (m_account && m_bInUse && m_nVCECallStatus > 1)
        m_account->dtmfVCE(this, digit);
}

// Unlike onKeyClickDrop, this tries the hangup without looking at the status or whether the line
// is in use, and clears the text even if the hangup fails.
bool PhoneLine::willDestroy() {
    const bool ok = m_account && m_account->hangupVCE(this);
    m_callStatusText.clear();
    return ok;
}

void PhoneLine::onRecordStateChanged(int op, const QString& tag) {
    // The in-call panel is refreshed only when the first hook returns true; if that hook is empty,
    // nothing happens.
    if (m_env.recordStateChanged && m_env.recordStateChanged(this, op, tag) && m_env.recordChanged)
        m_env.recordChanged();
}

void PhoneLine::onRecordStateSet(bool recording, bool paused, const QString& tag) {
    if (m_env.recordStateSet && m_env.recordStateSet(this, recording, paused, tag) && m_env.recordChanged)
        m_env.recordChanged();
}
