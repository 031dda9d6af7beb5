/*
 * Joins the main window's controls to the phone lines, the sound side and the API session.
 * UiLine::setButton puts a Button bridge into the PhoneLine, which reports call events through it
 * to the widget. UiLineManager works the other way: it turns the window's line back into a UiLine,
 * takes its PhoneLine and hands that to the line manager. Manager and session are asked for on
 * each call, since either may be absent, and then the call does nothing or returns an empty, false
 * or null answer.
 */
#include "app/main/UiLines.h"

#include "app/kelvo/QKSession.h"
#include "app/lines/OldSipCall.h"
#include "app/lines/PhoneLineManager.h"
#include "app/lines/SIPSoundManager.h"
#include "app/lines/SIPSoundTones.h"

UiLine::~UiLine() {
    // The button may outlive this adapter (a row kept past its line manager): it must not reach it.
    if (m_button && m_button->button() && m_button->button()->line() == this)
        m_button->button()->setLine(nullptr);
}

void UiLine::setButton(LineButton* button) {
    // Clears the line's pointer only if it is this adapter's own bridge, and does so before the
    // assignment below destroys that bridge; otherwise the line would keep a dangling pointer.
    if (m_button && m_line.m_button == m_button.get())
        m_line.m_button = nullptr;
    m_button = button ? std::make_unique<Button>(button) : nullptr;
    if (m_button)
        m_line.m_button = m_button.get();
}

void bindLineRow(PhoneLineView& row, const std::vector<std::unique_ptr<UiLine>>& lines,
                 IUiLineManager* manager) {
    row.setLineManager(manager);
    // With two lines, indexes 0 and 1 are bound and those from 2 on get nullptr, which drops any
    // earlier binding.
    for (int i = 0; i < PhoneLineView::kLines; ++i)
        row.initWithLine(i, i < int(lines.size()) ? lines[i].get() : nullptr);
}

// The failure is dismissed on the line even when no button is bound to it.
void UiLine::showButtonIdle() {
    m_line.dismissFailure();
    if (m_button && m_button->button())
        m_button->button()->onIdle();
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
// The QPointer turns null when the widget is destroyed, so the line may go on reporting through
// this bridge.
void UiLine::Button::onIdle() {
    if (m_button)
        m_button->onIdle();
}
void UiLine::Button::onOpened() {
    if (m_button)
        m_button->onOpened();
}

void UiLineManager::switchToLine(IUiLine* line, bool answer) {
    PhoneLineManager* m = m_manager();
    if (UiLine* l = m_find(line); l && m)
        m->switchToLine(&l->line(), answer);
}

bool UiLineManager::canEnableConferenceButton(int lineIndex) const {
    PhoneLineManager* m = m_manager();
    return m && m->canEnableConferenceButton(lineIndex);
}

void UiLineManager::transferAttendedTo(IUiLine* line) {
    PhoneLineManager* m = m_manager();
    UiLine* target = m_find(line);
    PhoneLine* current = m ? m->currentLine() : nullptr;
    // Needs two different lines: a call cannot be transferred to itself.
    if (target && current && current != &target->line())
        current->onKeyClickAttendedTransfer(&target->line());
}

void UiLineManager::switchToConferenceLine() {
    PhoneLineManager* m = m_manager();
    // Relies on line(i) answering nullptr past the last line to end the search. The first
    // conference line found wins, and it is switched to without answering.
    for (int i = 0; m && m->line(i); ++i) {
        if (m->line(i)->m_bIsConferenceLine) {
            m->switchToLine(m->line(i), false);
            return;
        }
    }
}

void UiLineManager::releaseLine(IUiLine* line) {
    PhoneLineManager* m = m_manager();
    if (!m)
        return;
    // A null line stands for the current one; if there is no current line either, nothing is
    // released.
    UiLine* l = line ? m_find(line) : nullptr;
    if (PhoneLine* target = l ? &l->line() : m->currentLine())
        m->releaseLine(target);
}

void UiLineManager::openCurrentLine() {
    if (PhoneLineManager* m = m_manager())
        m->openCurrentLine();
}

void UiLineManager::switchToAttTransferLine() {
    PhoneLineManager* m = m_manager();
    const int index = m_attTransferLine ? m_attTransferLine() : -1;
    // The condition covers both the manager and the index, so line() is never asked for -1; an
    // index without a line is ignored too.
    if (PhoneLine* l = m && index != -1 ? m->line(index) : nullptr)
        m->switchToLine(l, false);
}

QString UiLineManager::getActiveLineStatus(bool engineStarted) const {
    PhoneLineManager* m = m_manager();
    return m ? m->getActiveLineStatus(engineStarted) : QString();
}

bool UiLineManager::isActiveLineConference(int which) const {
    PhoneLineManager* m = m_manager();
    const PhoneLine* c = m ? m->currentLine() : nullptr;
    if (!c)
        return false;
    // Only 1 selects the first flag; 0, 2 or any other value reads m_bIsConferenceLine.
    return which == 1 ? c->m_bIsKelvoActiveConference : c->m_bIsConferenceLine;
}

SpeakerMode UiAudio::getSpeakerMode() const {
    SpeakerMode mode;
    // One call fills both fields: the text is returned and the loudspeaker flag is written through
    // the pointer.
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

void UiAudio::playTouchtone(int tone) {
    m_tones.playTouchtone(tone);
}
void UiAudio::dialtoneStart() {
    m_tones.dialtoneStart();
}
void UiAudio::dialtoneStop() {
    m_tones.dialtoneStop();
}
void UiAudio::busyStart() {
    m_tones.busyStart();
}
void UiAudio::busyStop() {
    m_tones.busyStop();
}
void UiAudio::callingStop() {
    m_tones.callingStop();
}
void UiAudio::intercomStop() {
    m_tones.intercomStop();
}
bool UiAudio::devicesChanging() const {
    return m_sound.devicesChanging();
}
