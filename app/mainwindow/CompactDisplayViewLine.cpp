// The display panel's owner line and its call states, the line status text, the call timer and the reports
// of the SIP engine, the API connection and the account.
#include "app/core/CoreLog.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/mainwindow/CompactDisplayView.h"
#include "app/mainwindow/FancyLabel.h"
#include "app/mainwindow/MwText.h"

void CompactDisplayView::setOwnerLine(IUiLine* line) {
    m_ownerLine = line;
    // Off for no line, for states 0 and 1, and while a transfer mode is on without an attended
    // line: a call in state 2 with transfer mode 1 and no attended line leaves the display
    // disabled.
    m_bDisplayEnabled = line && line->decodeCallState() >= 2 && (attendedLineSet() || transferMode() == 0);
    if (m_host)
        m_host->enableDisplay(m_bDisplayEnabled);
}

void CompactDisplayView::onSIPCurrentLineStateChanged(IUiLine* line) {
    setOwnerLine(line);
    if (!line)
        return;
    const QString statusText = line->callStatusText();
    // States 0 and 1 keep the notice, so a call's closing text stays readable once its line has
    // ended.
    if (line->decodeCallState() >= 2)
        endNotice();
    // Resetting the status first lets the line's next report take the normal path below instead of
    // starting the busy tone and another 2 s wait.
    if (line->transferStatus() == 3) {
        // The transfer failed: busy tone, then back to the call after 2 s.
        line->setTransferStatus(0);
        if (!statusText.isEmpty())
            setLineStatusText(statusText);
        if (m_audio) {
            m_audio->callingStop();
            m_audio->busyStart();
        }
        // The delayed task keeps the index, not the line pointer, so it doesn't depend on the line
        // object still existing 2 s later.
        const int index = line->lineIndex();
        later(2000, [this, index] { doExitTransferAfterFail(index); });
        return;
    }
    const int status = line->decodeCallState();
    if (status == 0 || status == 1) {
        // An ended call's closing text (how it ended, why it failed) is a notice; the field says what the
        // line shown is now, not what the line before it was. An idle line's text is its status.
        setUserNumber(QString(), false);
        // An empty closing text shows nothing, since showNotice drops it.
        if (status == 1)
            showNotice(statusText);
        renderLineStatus();
        return;
    }
    const QString remote = line->remoteExt();
    switch (status) {
        case 6:
            // During a transfer, state 6 leaves the number and the timer as they are and goes
            // straight to the status text below the switch.
            if (transferMode() != 0)
                break;
            [[fallthrough]];
        case 2:
        case 7:
            // Refreshes the label's text before showCallDuration reveals it, so an earlier call's
            // time doesn't flash up.
            onTimer();
            if (!remote.isEmpty())
                setUserNumber(remote, true);
            showCallDuration();
            renderLineStatus();
            break;
        case 4:
        case 8:
            // Unlike the other states, 4 and 8 pass on an empty remote number too, replacing what
            // was shown.
            setUserNumber(remote, true);
            break;
        case 5:
            if (!remote.isEmpty())
                setUserNumber(remote, true);
            break;
        default:
            break;
    }
    // Comes after the switch, so the line's own text replaces what renderLineStatus has just set.
    // In a transfer without an attended line that text is held back, and the field changes only if
    // the owner line's transfer status is 1.
    if (!statusText.isEmpty()) {
        if (transferMode() == 0 || attendedLineSet())
            setLineStatusText(statusText);
        else if (m_ownerLine && m_ownerLine->transferStatus() == 1)
            setLineStatusText(mw::tr(".msg.dialing"));
    }
}

void CompactDisplayView::doExitTransferAfterFail(int lineIndex) {
    if (theEngine)
        theEngine->UIExitTransferCallMode(lineIndex, false);
}

// The first source with something to say wins: a change of audio devices, then the line manager,
// then the owner line. If all are empty, the field keeps its old text.
void CompactDisplayView::renderLineStatus() {
    QString text;
    if (m_audio && m_audio->devicesChanging()) {
        text = mw::tr(".audio.changing");
    } else {
        if (m_lines)
            text = m_lines->getActiveLineStatus(m_bSIPEngineStarted);
        if (text.isEmpty() && m_ownerLine)
            text = m_ownerLine->callStatusText();
        if (text.isEmpty())
            return;
    }
    // A stored connection error follows in brackets: "Idle" with the error "Timeout" gives "Idle
    // (Timeout)".
    setLineStatusText(m_strFatalError.isEmpty() ? text
                                                : QStringLiteral("%1 (%2)").arg(text, m_strFatalError));
}

void CompactDisplayView::onTimer() {
    if (!m_ownerLine)
        return;
    const qint64 seconds = m_ownerLine->getCallCurrentDuration();
    // A negative duration blanks the label, while 0 is still formatted as a time.
    const QString text = seconds < 0 ? QString() : tools::stringFormatClockDuration(long(seconds), false);
    // The tick runs every second, also without a call: the same text again would fit and draw the label anew.
    if (text != m_lbCallDuration->text())
        m_lbCallDuration->setText(text);
}

void CompactDisplayView::showCallDuration() {
    if (m_bDisplayEnabled)
        m_lbCallDuration->show();
}

// No value means the line is not the one on display; an empty string means it is, with nothing
// typed.
std::optional<QString> CompactDisplayView::getLineDisplayedNumber(int lineIndex) const {
    if (m_ownerLine && m_ownerLine->lineIndex() == lineIndex)
        return typedText();
    return std::nullopt;
}

void CompactDisplayView::onConferenceRefresh() {
    corelog::write(QStringLiteral("DSP: got Conference Refresh"));
    hideBarIcons();
}

void CompactDisplayView::onQKConnectionStatusChanged(const QString& text, bool error, bool) {
    hideIcons();
    // Once the SIP engine runs or has reported an error, the field belongs to the line and engine
    // texts, and connection reports only refresh the icons.
    if (m_bSIPEngineStarted || m_bSIPError)
        return;
    setLineStatusText(text);
    if (error) {
        m_strFatalError = text;
        // The bare error shows for 3 s, then the line status returns with the error in brackets,
        // or without it if a good report has cleared it meanwhile.
        later(3000, [this] { renderLineStatus(); });
    } else {
        m_strFatalError.clear();
    }
}

void CompactDisplayView::onQKAccountNameChanged() {
    m_strLastProfileStatus = theEngine ? theEngine->getCurrentAccountName(true) : QString();
    hideIcons();
    // A missing engine or network manager counts as connected; only a reported kind of 0 gives the
    // no-network text.
    const bool network =
        !theEngine || !theEngine->m_networkManager || theEngine->m_networkManager->current().kind != 0;
    if (!network) {
        setLineStatusText(mw::tr(".msg.nonetwork"));
    } else {
        const bool reprovisioning =
            theEngine && theEngine->m_accountsManager && theEngine->m_accountsManager->isReprovisioning();
        setLineStatusText(mw::tr(reprovisioning ? ".reprovisioning" : ".msg.readcfg"));
    }
    // Here a missing engine or accounts manager counts as no active account, so the current line
    // is released and the number cleared.
    const bool active =
        theEngine && theEngine->m_accountsManager && theEngine->m_accountsManager->hasActiveAccounts();
    if (!active) {
        releaseCurrentLine();
        setUserNumber(QString(), false);
    }
}

void CompactDisplayView::onSIPEngineStarted() {
    m_bSIPEngineStarted = true;
    m_bSIPError = false;
}

void CompactDisplayView::onSIPEngineStopped(const QString& text) {
    m_bSIPEngineStarted = false;
    // A null text is a plain stop; an empty but non-null one still counts as an error, which mutes
    // connection reports until onSIPEngineStarted clears the flag.
    if (!text.isNull()) {
        m_bSIPError = true;
        setLineStatusText(text);
    }
}
