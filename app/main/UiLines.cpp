#include "app/main/UiLines.h"

#include "app/kelvo/QKSession.h"
#include "app/lines/OldSipCall.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"

UiLine::~UiLine() = default;

void UiLine::setButton(LineButton* button) {
    if (m_button && m_line.m_button == m_button.get())
        m_line.m_button = nullptr;
    m_button = button ? std::make_unique<Button>(button) : nullptr;
    if (m_button)
        m_line.m_button = m_button.get();
}

bool UiLine::isBargeInLine() const {
    const OldSipCall* call = m_line.getCall();
    return call && call->m_bBargedIn;
}

void UiLine::Button::onEstablished() {
    if (m_button)
        m_button->onEstablished();
}
void UiLine::Button::onIncoming() {
    if (m_button)
        m_button->onIncoming();
}
void UiLine::Button::onHold(bool active) {
    if (m_button)
        m_button->onHold(active);
}
void UiLine::Button::onIdle() {
    if (m_button)
        m_button->onIdle();
}
void UiLine::Button::onOpened() {
    if (m_button)
        m_button->onOpened();
}

void UiLineManager::switchToLine(IUiLine* line, bool answer) {
    if (UiLine* l = m_find(line))
        m_manager.switchToLine(&l->line(), answer);
}

bool UiLineManager::canEnableConferenceButton(int lineIndex) const {
    return m_manager.canEnableConferenceButton(lineIndex);
}

void UiLineManager::transferAttendedTo(IUiLine* line) {
    UiLine* target = m_find(line);
    PhoneLine* current = m_manager.currentLine();
    if (target && current && current != &target->line())
        current->onKeyClickAttendedTransfer(&target->line());
}

void UiLineManager::switchToConferenceLine() {
    for (int i = 0; i < PhoneLineManager::kLines; ++i) {
        PhoneLine* l = m_manager.line(i);
        if (l && l->m_bIsConferenceLine) {
            m_manager.switchToLine(l, false);
            return;
        }
    }
}

SpeakerMode UiAudio::getSpeakerMode() const {
    SpeakerMode mode;
    mode.text = m_sound.getSpeakerMode(&mode.loudspeaker);
    return mode;
}

bool UiConferenceSession::isNumberInPrivateConference(const QString& number) const {
    QKSession* s = m_session();
    return s && s->isNumberInPrivateConference(number);
}

QString UiConferenceSession::getPrivateConferenceNumber() const {
    QKSession* s = m_session();
    return s ? s->getPrivateConferenceNumber() : QString();
}

bool UiConferenceSession::hasPrivateConference() const {
    QKSession* s = m_session();
    return s && s->hasPrivateConference();
}
