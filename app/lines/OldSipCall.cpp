/*
 * Turns the engine events of one call into a status code and text and pushes each change to the
 * call's line. The line reads the record's fields back when notified, so a handler sets code and
 * text before notifyLine. An ended call, or a failure that disconnects, goes through doRelease,
 * doRelease2 and releaseCall, so the line learns the final state before it is released. Hooks in
 * the environment may be empty and are tested before use. Queued callbacks hold a weak reference
 * to m_alive and do nothing once the record is gone.
 */
#include "app/lines/OldSipCall.h"

#include <chrono>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/ToolsDurations.h"

namespace {}  // namespace

OldSipCall::OldSipCall(CallRecordEnv env) : m_env(std::move(env)) {}

OldSipCall::~OldSipCall() {
    *m_alive = false;
}

void OldSipCall::notifyLine() {
    if (m_line && m_env.callStateChanged)
        m_env.callStateChanged(m_line, this);
}

bool OldSipCall::isOnCurrentLine() const {
    return m_line && m_env.isCurrentLine && m_env.isCurrentLine(m_line);
}

// Returns -1 until the start time is set, otherwise seconds rounded to the nearest: 1499 ms gives
// 1, 1500 ms gives 2.
int64_t OldSipCall::getCallCurrentDuration() const {
    if (!m_timeStart.isValid())
        return -1;
    return (m_timeStart.msecsTo(QDateTime::currentDateTimeUtc()) + 500) / 1000;
}

// A call to the PBX's conference extension or to the user's private conference number, placed or taken,
// goes to the conference: its line is the one the Conference button returns to.
void OldSipCall::markConferenceCall() {
    if (!m_line || !m_env.hasSession || !m_env.hasSession() || !m_env.markConferenceLine)
        return;
    const QString conference = m_env.conferenceExtension ? m_env.conferenceExtension() : QString();
    const QString privateNumber = m_env.privateConferenceNumber ? m_env.privateConferenceNumber() : QString();
    // Both numbers are tested for empty first; otherwise a call without a remote number would
    // match an unset conference number.
    if ((!conference.isEmpty() && m_remoteExt == conference) ||
        (!privateNumber.isEmpty() && m_remoteExt == privateNumber))
        m_env.markConferenceLine(m_line);
}

void OldSipCall::onVCEDialing() {
    markConferenceCall();
    m_nVCECallStatus = 5;
    m_callStatusText = tools::translate(".msg.dialing");
    notifyLine();
}

void OldSipCall::onVCERinging() {
    m_bIsIncoming = true;
    const bool current = isOnCurrentLine();
    if (!current)
        m_bIntercom = false;
    // The marker is replaced by a readable label, and such a call skips the conference check.
    if (m_remoteExt == QLatin1String("cm_barge_in")) {
        m_bBargedIn = true;
        m_remoteExt = tools::translate(".accall.mnu.bargein");
        m_remoteName.clear();
    } else {
        markConferenceCall();
    }
    // Kept apart because m_bIntercom is overwritten below, while the text depends on whether the
    // caller asked for intercom or auto-answer applied.
    const bool asked = m_bIntercom;
    const bool autoAnswer = m_env.autoAnswer && m_env.autoAnswer();
    // An intercom request off the current line was already cleared above; the test of `current`
    // here keeps auto-answer from acting on a background line, which then rings normally with
    // status 4.
    if ((asked || autoAnswer) && m_env.canProceedIntercom && m_env.canProceedIntercom() && current) {
        m_bIntercom = true;
        m_callStatusText = tools::translate(asked ? ".msg.intercomcall" : ".msg.aacall");
        if (m_env.intercomStart) {
            std::weak_ptr<bool> alive = m_alive;
            m_env.intercomStart([this, alive] {
                if (auto a = alive.lock(); a && *a)
                    autoanswerVCE();
            });
        }
    } else {
        m_bIntercom = false;
    }
    if (!m_bIntercom)
        m_callStatusText = tools::translate(".msg.ringing");
    m_nVCECallStatus = m_bIntercom ? 8 : 4;
    notifyLine();
}

// Goes through the line's own answer action, which ignores a line with status 1 or below, so it
// works only once the ringing state has reached the line.
void OldSipCall::autoanswerVCE() {
    if (m_line && m_env.answer)
        m_env.answer(m_line);
}

void OldSipCall::onVCEEstablished(bool remoteChanged) {
    m_bAnswered = true;
    // Coming back from hold keeps the first start time, so the duration covers the whole call; a
    // changed remote party restarts it.
    if (remoteChanged || !m_timeStart.isValid())
        m_timeStart = QDateTime::currentDateTimeUtc();
    m_nVCECallStatus = 2;
    const bool mic = !m_env.microphonePresent || m_env.microphonePresent();
    m_callStatusText = mic ? tools::translate(".msg.connected")
                           : QStringLiteral("%1, no microphone").arg(tools::translate(".msg.connected"));
    notifyLine();
    if (!m_bAppLaunched && m_bIsIncoming && m_env.requireUserAttention) {
        std::weak_ptr<bool> alive = m_alive;
        // Posted so that the hook runs from the main loop, not inside the engine's event; the
        // record may be gone by then.
        MainLoop::instance().post([this, alive] {
            if (auto a = alive.lock(); a && *a && m_env.requireUserAttention)
                m_env.requireUserAttention(this);
        });
    }
}

void OldSipCall::onVCEHold() {
    if (!m_timeStart.isValid())
        m_timeStart = QDateTime::currentDateTimeUtc();
    m_nVCECallStatus = 6;
    m_callStatusText = tools::translate(".msg.hold");
    notifyLine();
}

void OldSipCall::onVCEHeld() {
    m_nVCECallStatus = 7;
    m_callStatusText = tools::translate(".msg.held");
    notifyLine();
}

void OldSipCall::onVCEEnded() {
    m_nVCECallStatus = 1;
    m_callStatusText = tools::translate(".msg.callended");
    // A call that never got a start time yields -1, and one of 400 ms rounds to 0; both keep the
    // plain text without a duration.
    const int64_t seconds = getCallCurrentDuration();
    if (seconds > 0)
        m_callStatusText =
            QStringLiteral("%1, %2").arg(m_callStatusText, tools::stringFormatDuration(seconds, false));
    doRelease(false);
}

void OldSipCall::onVCERefreshContact() {
    if (m_line && m_env.hasSession && m_env.hasSession() &&
        !(m_env.isConferenceLine && m_env.isConferenceLine(m_line))) {
        const QString conference = m_env.conferenceExtension ? m_env.conferenceExtension() : QString();
        // With conference extension 600, a remote number such as 600**12 marks the line; a line
        // already marked is skipped by the outer test.
        if (!conference.isEmpty() && m_remoteExt.startsWith(conference + QStringLiteral("**"))) {
            if (m_env.markConferenceLine)
                m_env.markConferenceLine(m_line);
            const int index = m_env.lineIndex ? m_env.lineIndex(m_line) : 0;
            corelog::write(
                QStringLiteral("CAL: Call on line %1 remotely elevated to conference").arg(index + 1));
        }
    }
    notifyLine();
}

// The text comes from the message if there is one, then from the code (486 gives "error 486"), and
// for codes 0 and 12345 from whether a microphone is present.
void OldSipCall::onVCERequestFailed(int type, int code, bool disconnect, const QString& message) {
    if (!message.isEmpty()) {
        m_callStatusText = message;
    } else if (code != 0 && code != 12345) {
        m_callStatusText = QStringLiteral("%1, error %2").arg(tools::translate(".msg.callfailed")).arg(code);
    } else {
        const bool mic = !m_env.microphonePresent || m_env.microphonePresent();
        m_callStatusText = QStringLiteral("%1, %2").arg(
            tools::translate(".msg.callfailed"),
            mic ? QStringLiteral("internal error") : QStringLiteral("no microphone"));
    }
    if (disconnect) {
        m_nVCECallStatus = 1;
        // Set before the release because the line copies the flag when it is told of the end, here
        // only after the busy delay.
        m_bFailed = true;
        doRelease(true);
        return;
    }
    // The call goes on: only the line's transfer status and the text change, not the call status
    // code.
    if (type == 3 && m_line && m_env.setTransferStatus)
        m_env.setTransferStatus(m_line, 3);
    notifyLine();
}

void OldSipCall::doRelease(bool busy) {
    if (!busy) {
        doRelease2(false);
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    MainLoop::instance().postDelayed(std::chrono::milliseconds(kBusyDelayMs), nullptr, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            doRelease2(true);
    });
}

void OldSipCall::doRelease2(bool busy) {
    if (busy && m_env.busyStart)
        m_env.busyStart();
    // The line must take over the final code and text before releaseLine runs. The record has to
    // outlive that hook, since releaseCall still reads callReleased from it.
    notifyLine();
    releaseCall();
}

void OldSipCall::releaseCall() {
    // A record releases its line once, whichever end came first.
    if (m_released)
        return;
    // Set before the hooks run, so a second end event or a nested call cannot lower the active
    // call count twice.
    m_released = true;
    if (m_line && m_env.releaseLine)
        m_env.releaseLine(m_line);
    if (m_env.callReleased)
        m_env.callReleased();
}
