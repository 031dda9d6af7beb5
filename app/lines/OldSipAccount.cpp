#include "app/lines/OldSipAccount.h"

#include <algorithm>

#include "app/core/CoreLog.h"
#include "app/core/MainLoop.h"
#include "app/core/ToolsDurations.h"
#include "app/lines/VCENames.h"

namespace {}  // namespace

OldSipAccount::OldSipAccount(AccountFacadeEnv env)
    : m_env(std::move(env)), m_strRegStatus(tools::translate(".msg.notregistered")) {}

OldSipAccount::~OldSipAccount() {
    *m_alive = false;
}

OldSipCall* OldSipAccount::newRecord() {
    CallRecordEnv env = m_env.recordEnv;
    auto released = env.callReleased;
    std::weak_ptr<bool> alive = m_alive;
    auto self = std::make_shared<OldSipCall*>(nullptr);
    env.callReleased = [this, alive, released, self] {
        if (released)
            released();
        if (auto a = alive.lock(); !a || !*a)
            return;
        --m_nActiveCalls;
        // Dropped once the record's own call stack has unwound.
        OldSipCall* done = *self;
        MainLoop::instance().post([this, alive, done] {
            if (auto a = alive.lock(); a && *a) {
                m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                               [done](const auto& r) { return r.get() == done; }),
                                m_records.end());
            }
        });
    };
    auto record = std::make_unique<OldSipCall>(env);
    *self = record.get();
    m_records.push_back(std::move(record));
    return *self;
}

bool OldSipAccount::isApiLine(PhoneLine* line) const {
    return m_env.lineCallId && m_env.lineCallId(line) > kApiCallBase;
}

bool OldSipAccount::makeCall2(const QString& number, PhoneLine* line, bool forConference) {
    if (line) {
        if (m_env.activate)
            m_env.activate(line);
    } else {
        line = m_env.openCurrentLine ? m_env.openCurrentLine() : nullptr;
        if (!line) {
            corelog::write(QStringLiteral("ACC: no available lines"));
            return false;
        }
    }
    const QString trimmed = number.trimmed();
    if (!forConference && m_env.setLastDial)
        m_env.setLastDial(trimmed);
    ++m_nActiveCalls;
    if (m_env.setLineStatus)
        m_env.setLineStatus(line, 5);
    OldSipCall* record = newRecord();
    record->makeCallVCE(line);
    record->m_remoteExt = trimmed;
    if (!m_vceLine) {
        // The engine line is gone: the call fails on its line instead of reaching nowhere.
        record->onVCERequestFailed(0, 0, true, tools::translate(".msg.callfailed"));
        return true;
    }
    m_vceLine->doMakeCall(trimmed, record, forConference);
    return true;
}

OldSipCall* OldSipAccount::takeLineForEngineCall(bool incoming) {
    PhoneLine* line = m_env.takeIncomingCall ? m_env.takeIncomingCall() : nullptr;
    if (!line)
        return nullptr;
    ++m_nActiveCalls;
    if (m_env.setLineStatus)
        m_env.setLineStatus(line, incoming ? 4 : 5);
    OldSipCall* record = newRecord();
    if (incoming)
        record->incomingCallVCE(line);
    else
        record->makeCallVCE(line);
    return record;
}

IVCECallRecord* OldSipAccount::onIncomingCallVCE() {
    return takeLineForEngineCall(true);
}

IVCECallRecord* OldSipAccount::onPlacedCallVCE() {
    return takeLineForEngineCall(false);
}

void OldSipAccount::onRegistrationComplete(bool registered, int code) {
    m_bRegistered = registered;
    if (registered) {
        m_strRegStatus = tools::translate(".msg.onhook");
        if (m_env.onSIPRegistered)
            m_env.onSIPRegistered();
        return;
    }
    if (code == 407)
        m_strRegStatus = tools::translate(".msg.invalidpbx");
    else if (m_env.hasNetwork && !m_env.hasNetwork())
        m_strRegStatus = tools::translate(".msg.nonetwork");
    else if (m_env.wakingUp && m_env.wakingUp())
        m_strRegStatus = tools::translate(".msg.wakingup");
    else if (code == 200 || code == 0)
        m_strRegStatus = tools::translate(".msg.notregistered");
    else {
        const QString text = vceTranslateSIPErrorCode(code, nullptr);
        m_strRegStatus = text.isEmpty() ? QStringLiteral("SIP error %1").arg(code) : text;
    }
}

QString OldSipAccount::getRegistrationStatusText(bool evenWithCalls) const {
    if (!m_bRegistered)
        return m_strRegStatus;
    if (!evenWithCalls && m_nActiveCalls != 0)
        return QString();
    return tools::translate(".msg.onhook");
}

OldSipCall* OldSipAccount::getCallVCE(PhoneLine* line) const {
    return m_vceLine ? static_cast<OldSipCall*>(m_vceLine->getOldSipCall(line)) : nullptr;
}

int64_t OldSipAccount::getCallCurrentDurationVCE(PhoneLine* line) const {
    if (!m_vceLine || (m_env.lineCallId && m_env.lineCallId(line) >= kApiCallBase))
        return -1;
    return m_vceLine->getCallDuration(line);
}

bool OldSipAccount::hangupVCE(PhoneLine* line) {
    return m_vceLine && m_vceLine->doDropCall(line);
}

bool OldSipAccount::answerVCE(PhoneLine* line) {
    return m_vceLine && m_vceLine->doAnswerCall(line);
}

void OldSipAccount::holdVCE(PhoneLine* line, bool hold) {
    if (m_vceLine)
        m_vceLine->doHoldCall(line, hold);
}

void OldSipAccount::toggleHoldVCE(PhoneLine* line, int status) {
    if (!m_vceLine)
        return;
    if (m_env.currentLineStateChanged)
        m_env.currentLineStateChanged(line);
    m_vceLine->doToggleHoldCall(line, status);
}

bool OldSipAccount::isCallRecordingVCE(PhoneLine* line) const {
    return m_vceLine && m_vceLine->isCallRecording(line);
}

void OldSipAccount::toggleRecordVCE(PhoneLine* line) {
    if (m_vceLine)
        m_vceLine->doToggleRecordCall(line);
}

void OldSipAccount::toggleMuteVCE(PhoneLine* line) {
    if (m_vceLine)
        m_vceLine->doToggleMuteMicrophone(line);
}

void OldSipAccount::muteTouchtoneVCE(PhoneLine* line, bool mute) {
    if (m_vceLine)
        m_vceLine->doMuteTouchtone(line, mute);
}

bool OldSipAccount::dtmfVCE(PhoneLine* line, const QString& digit) {
    return m_vceLine && m_vceLine->doSendDTMF(line, digit, m_settings.m_dtmf);
}

bool OldSipAccount::divertToVoicemailVCE(PhoneLine* line) {
    return m_vceLine && m_vceLine->doDivertToVM(line);
}

bool OldSipAccount::divertToNumberVCE(PhoneLine* line, const QString& number) {
    if (!m_vceLine)
        return false;
    if (m_env.setLastDial)
        m_env.setLastDial(number);
    if (!isApiLine(line))
        return m_vceLine->doDivertCall(line, number);
    const int apiId = m_env.lineCallId(line) - kApiCallBase;
    if (!m_env.apiDivert || !m_env.apiDivert(apiId, number)) {
        corelog::write(QStringLiteral("ACC: divert of API call %1 failed, no session").arg(apiId));
        return false;
    }
    return hangupVCE(line);
}

bool OldSipAccount::transferMuteVCE(PhoneLine* line, const QString& number, bool forConference) {
    if (!m_vceLine)
        return false;
    if (!forConference && m_env.setLastDial)
        m_env.setLastDial(number);
    if (m_env.setTransferStarted)
        m_env.setTransferStarted();
    if (m_env.setTransferStatus)
        m_env.setTransferStatus(line, 1);
    return m_vceLine->doTransferMuteCall(line, number);
}

bool OldSipAccount::transferAttendantVCE(PhoneLine* line, PhoneLine* other) {
    if (!m_vceLine)
        return false;
    if (m_env.setTransferStarted)
        m_env.setTransferStarted();
    if (m_env.setTransferStatus)
        m_env.setTransferStatus(line, 1);
    return m_vceLine->doTransferAttendantCall(line, other);
}
