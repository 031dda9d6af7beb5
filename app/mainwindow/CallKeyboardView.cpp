#include "app/mainwindow/CallKeyboardView.h"

#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/mainwindow/FancyButton.h"
#include "app/mainwindow/MwLines.h"
#include "app/mainwindow/MwShared.h"
#include "app/mainwindow/MwText.h"
#include "app/mainwindow/UiFrames.h"
#include "app/mainwindow/UiNotifications.h"

namespace {

void look(FancyButton* b, int bgStyle, int style) {
    b->setBkgStyle(bgStyle);
    b->setStyle(style);
}

}  // namespace

CallKeyboardView::CallKeyboardView(QWidget* parent) : KeyboardView(parent) {
    struct Spec {
        FancyButton** member;
        const char* text;
        NSImageHolderPtr PhoneEngine::*image;
        const char* action;
        void (CallKeyboardView::*fn)();
    };
    const Spec specs[] = {
        {&m_btnSpeaker, ".lb.audio.speaker", &PhoneEngine::m_imgSpeaker,
         "onBtnSpeaker:", &CallKeyboardView::onBtnSpeaker},
        {&m_btnAttTransfer, ".atttransfer", &PhoneEngine::m_imgAttxfer,
         "onBtnAttTransfer:", &CallKeyboardView::onBtnAttTransfer},
        {&m_btnConference, ".conference", &PhoneEngine::m_imgConference,
         "onBtnConference:", &CallKeyboardView::onBtnConference},
        {&m_btnRecord, ".record", &PhoneEngine::m_imgRecordingRed,
         "onBtnRecord:", &CallKeyboardView::onBtnRecord},
        {&m_btnHold, ".hold", &PhoneEngine::m_imgHold1, "onBtnHold:", &CallKeyboardView::onBtnHold},
        {&m_btnBlindTransfer, ".transfer", &PhoneEngine::m_imgBxfer,
         "onBtnBlindTransfer:", &CallKeyboardView::onBtnBlindTransfer},
        {&m_btnKeypad, ".keypad", &PhoneEngine::m_imgKeypad, "onBtnKeypad:", &CallKeyboardView::onBtnKeypad},
        {&m_btnMute, ".mute", &PhoneEngine::m_imgMuteOn, "onBtnMute:", &CallKeyboardView::onBtnMute},
        {&m_btnEndCall, ".end", nullptr, "onBtnEndCall:", &CallKeyboardView::onBtnEndCall},
    };
    for (const Spec& s : specs) {
        auto* b = new FancyButton(this);
        *s.member = b;
        m_digits << b;
        if (s.image)
            b->setImage2(mw::hubImage(s.image));
        setRole(b, s.text, QString::fromLatin1(s.action), s.fn);
        if (b != m_btnEndCall) {
            b->setFontSize(11, false);
            b->setEnabled(false);
        }
    }
    look(m_btnEndCall, 2, 2);
    m_btnEndCall->setTextStyle(0);
    relayout();
    ui::Notifications::observe(ui::kSessionHasConferenceNumber, this, [this] { onSessionHasConferenceNr(); });
    if (theEngine)
        theEngine->m_recordStateView.set(static_cast<IHubView*>(this), this);
}

void CallKeyboardView::setRole(FancyButton* button, const char* text, const QString& action,
                               void (CallKeyboardView::*fn)()) {
    button->setText(mw::tr(QString::fromLatin1(text)));
    button->setAction(action, [this, fn](FancyButton*) { (this->*fn)(); });
}

int CallKeyboardView::status() const {
    return m_ownerLine ? m_ownerLine->decodeCallState() : 0;
}

void CallKeyboardView::onSIPCurrentLineStateChanged(IUiLine* line) {
    m_ownerLine = line;
    const int s = status();
    onAudioDeviceChanged();

    PhoneEngine* hub = theEngine;
    const bool B = line && line->isBargeInLine();
    const bool T = line && !B && !line->isConferenceLine() &&
                   tools::stringIsValidQORNumber(line->remoteExt(), false, true);
    const bool A = T && (!hub || hub->m_nAttTransferLine == -1);
    const bool C = line && m_lineManager && m_lineManager->canEnableConferenceButton(line->lineIndex());

    // Enabled state per status: hold, transfer, mute, speaker, attended transfer, conference, record, keypad.
    bool hold = false, transfer = false, mute = false, speaker = false, att = false, conf = false,
         record = false, keypad = false;
    switch (s) {
        case 2:
            hold = mute = speaker = keypad = true;
            transfer = T;
            att = A;
            conf = C;
            record = !B;
            break;
        case 6:
            hold = speaker = true;
            transfer = T;
            att = A;
            conf = C;
            break;
        case 4:
        case 5:
        case 7:
        case 8:
            speaker = true;
            break;
        default:
            break;
    }
    m_btnHold->setEnabled(hold);
    m_btnBlindTransfer->setEnabled(transfer);
    m_btnMute->setEnabled(mute);
    m_btnSpeaker->setEnabled(speaker);
    m_btnAttTransfer->setEnabled(att);
    m_btnConference->setEnabled(conf);
    m_btnRecord->setEnabled(record);
    m_btnKeypad->setEnabled(keypad);
    if (s == 6) {
        m_btnHold->setText(mw::tr(QStringLiteral(".resume")));
        m_btnHold->setImage2(mw::hubImage(&PhoneEngine::m_imgResume1));
    } else if (s == 2 || s <= 1) {
        m_btnHold->setText(mw::tr(QStringLiteral(".hold")));
        m_btnHold->setImage2(mw::hubImage(&PhoneEngine::m_imgHold1));
        look(m_btnHold, 0, 1);
    }

    if (s == 4) {
        m_btnBlindTransfer->setEnabled(true);
        setRole(m_btnBlindTransfer, ".divert", QStringLiteral("onBtnDivertToNumber:"),
                &CallKeyboardView::onBtnDivertToNumber);
        look(m_btnAttTransfer, 0, 1);
        m_btnAttTransfer->setEnabled(true);
        m_btnAttTransfer->setImage2(mw::hubImage(&PhoneEngine::m_imgDivertvoicemail));
        setRole(m_btnAttTransfer, ".voicemail", QStringLiteral("onBtnDivertToVM:"),
                &CallKeyboardView::onBtnDivertToVM);
        m_btnRecord->setEnabled(true);
        m_btnRecord->setImage2(mw::hubImage(&PhoneEngine::m_imgRejectCall));
        setRole(m_btnRecord, ".reject", QStringLiteral("onBtnEndCall:"), &CallKeyboardView::onBtnEndCall);
        look(m_btnEndCall, 6, 6);
        m_btnEndCall->setImage2(nullptr);
        setRole(m_btnEndCall, ".pickup", QStringLiteral("onBtnAnswer:"), &CallKeyboardView::onBtnAnswer);
        return;
    }
    setRole(m_btnBlindTransfer, ".transfer", QStringLiteral("onBtnBlindTransfer:"),
            &CallKeyboardView::onBtnBlindTransfer);
    m_btnAttTransfer->setImage2(mw::hubImage(&PhoneEngine::m_imgAttxfer));
    setRole(m_btnAttTransfer, ".atttransfer", QStringLiteral("onBtnAttTransfer:"),
            &CallKeyboardView::onBtnAttTransfer);
    setRole(m_btnRecord, ".record", QStringLiteral("onBtnRecord:"), &CallKeyboardView::onBtnRecord);
    look(m_btnEndCall, 2, 2);
    m_btnEndCall->setImage2(nullptr);
    setRole(m_btnEndCall, ".end", QStringLiteral("onBtnEndCall:"), &CallKeyboardView::onBtnEndCall);

    onRecordChanged();

    if (line && line->isMuted()) {
        const bool on = m_btnMute->isEnabled();
        m_btnMute->setText(mw::tr(on ? QStringLiteral(".unmute") : QStringLiteral(".mute")));
        m_btnMute->setImage2(on ? mw::hubImage(&PhoneEngine::m_imgMuteOff)
                                : mw::hubImage(&PhoneEngine::m_imgMuteOn));
        look(m_btnMute, 5, 5);
    } else {
        m_btnMute->setText(mw::tr(QStringLiteral(".mute")));
        m_btnMute->setImage2(mw::hubImage(&PhoneEngine::m_imgMuteOn));
        look(m_btnMute, 0, 1);
    }
}

void CallKeyboardView::onRecordChanged() {
    const int s = status();
    const bool allowed = s == 2 && m_ownerLine && !m_ownerLine->isBargeInLine() && theEngine &&
                         theEngine->qkCapCanManageRecordings();
    const bool recording = s == 2 && m_ownerLine && m_ownerLine->isCallRecording();
    m_btnRecord->setEnabled(allowed);
    if (recording) {
        m_btnRecord->setImage2(m_btnRecord->isEnabled() ? mw::hubImage(&PhoneEngine::m_imgRecordingOn)
                                                        : mw::hubImage(&PhoneEngine::m_imgRecordingRed));
        look(m_btnRecord, 5, 5);
    } else {
        m_btnRecord->setImage2(mw::hubImage(&PhoneEngine::m_imgRecordingRed));
        look(m_btnRecord, 0, 1);
    }
}

void CallKeyboardView::onAudioDeviceChanged() {
    const SpeakerMode mode = m_audio ? m_audio->getSpeakerMode() : SpeakerMode{};
    if (mode.loudspeaker) {
        look(m_btnSpeaker, 0, 1);
        m_btnSpeaker->setImage2(mw::hubImage(&PhoneEngine::m_imgSpeaker));
    } else {
        look(m_btnSpeaker, 5, 5);
        m_btnSpeaker->setImage2(mw::hubImage(&PhoneEngine::m_imgSpeaker2));
    }
    m_btnSpeaker->setText(mode.text.isEmpty() ? mw::tr(QStringLiteral(".lb.audio.speaker")) : mode.text);
}

void CallKeyboardView::setBoardEnabled(bool enabled) {
    for (FancyButton* b : m_digits)
        b->setEnabled(enabled);
}

void CallKeyboardView::onBtnEndCall() {
    mw::logUser(QStringLiteral("User clicked End Call button"));
    if (m_ownerLine)
        m_ownerLine->onKeyClickDrop();
}

void CallKeyboardView::onBtnAnswer() {
    mw::logUser(QStringLiteral("User clicked Answer Call button"));
    if (m_ownerLine)
        m_ownerLine->onKeyClickAnswer();
}

void CallKeyboardView::onBtnSpeaker() {
    mw::logUser(QStringLiteral("User clicked Speaker button"));
    if (m_host)
        m_host->onDisplaySpeakerSettings();
}

void CallKeyboardView::onBtnAttTransfer() {
    mw::logUser(QStringLiteral("User clicked Attended Transfer button"));
    if (m_ownerLine && theEngine)
        theEngine->UIEnterTransferCallMode(m_ownerLine->lineIndex(), false);
}

void CallKeyboardView::onBtnDivertToVM() {
    mw::logUser(QStringLiteral("User clicked Divert to VM button"));
    if (m_ownerLine)
        m_ownerLine->onKeyClickDivertToVoicemail();
}

void CallKeyboardView::onBtnDivertToNumber() {
    mw::logUser(QStringLiteral("User clicked Divert to Number button"));
    if (m_ownerLine && theEngine)
        theEngine->UIEnterDivertCallMode(m_ownerLine->lineIndex());
}

void CallKeyboardView::onBtnConference() {
    mw::logUser(QStringLiteral("User clicked Conference button"));
    PhoneEngine* hub = theEngine;
    IUiLine* owner = m_ownerLine;
    if (owner && hub && hub->qkHasQKSesssion() && m_conference && !owner->isConferenceLine() &&
        !owner->isBargeInLine() && !m_conference->isNumberInPrivateConference(owner->remoteExt())) {
        const QString n = m_conference->getPrivateConferenceNumber();
        if (!n.isEmpty()) {
            const bool had = m_conference->hasPrivateConference();
            if (!had)
                owner->setPrivateConferenceNr(n);
            owner->onKeyClickBlindTransfer(n);
            if (had && m_lineManager)
                m_lineManager->switchToConferenceLine();
        }
    }
    if (hub)
        hub->switchToScheduledConferencesView(true);
}

void CallKeyboardView::onBtnRecord() {
    mw::logUser(QStringLiteral("User clicked Record button"));
    if (m_ownerLine)
        m_ownerLine->onKeyClickToggleRecord();
}

void CallKeyboardView::onBtnHold() {
    mw::logUser(QStringLiteral("User clicked Hold button"));
    if (m_ownerLine)
        m_ownerLine->onKeyClickToggleHold();
}

void CallKeyboardView::onBtnBlindTransfer() {
    mw::logUser(QStringLiteral("User clicked Blind button"));
    if (!theEngine || theEngine->m_nAttTransferLine == -1) {
        if (m_ownerLine && theEngine)
            theEngine->UIEnterTransferCallMode(m_ownerLine->lineIndex(), true);
    } else if (m_lineManager && m_ownerLine) {
        m_lineManager->transferAttendedTo(m_ownerLine);
    }
}

void CallKeyboardView::onBtnKeypad() {
    mw::logUser(QStringLiteral("User clicked Keypad button"));
    if (m_host)
        m_host->switchToCallKeypad();
}

void CallKeyboardView::onBtnMute() {
    mw::logUser(QStringLiteral("User clicked Mute button"));
    if (m_ownerLine)
        m_ownerLine->onKeyClickToggleMute();
}

void CallKeyboardView::relayout() {
    const double W = width(), H = height();
    const double e = H / 5, r = (H - e) / 2, c = W / 4;
    for (int i = 0; i < 8; ++i)
        ui::setFrameBL(m_digits[i], QRectF(c * (i % 4) + 1, e + r * (i / 4), c, r));
    ui::setFrameBL(m_btnEndCall, QRectF(1, 0, W, e));
}

void CallKeyboardView::resizeEvent(QResizeEvent* event) {
    KeyboardView::resizeEvent(event);
    relayout();
}
