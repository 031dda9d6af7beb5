// The conference window's actions: adding and importing participants, the picker's ticks, the checks before
// a command, the commands, and the messages that close the window.
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include "app/core/CoreLog.h"
#include "app/core/InputCaps.h"
#include "app/core/MainLoop.h"
#include "app/core/PhoneEngine.h"
#include "app/core/Tools.h"
#include "app/core/ToolsDurations.h"
#include "app/model/PickedNumber.h"
#include "app/windows/ConferenceParticipants.h"
#include "app/windows/V15NewConferenceWindow.h"
#include "app/windows/WindowsEnv.h"
#include "app/windows/WindowsSession.h"

using tools::translate;

// ---- Participants ----

bool V15NewConferenceWindow::addExternal(const QString& name, const QString& entry, bool showError,
                                         bool reload) {
    const participants::Outcome out = participants::addExternal(*m_conferenceData, name, entry);
    if (out.result == participants::Result::Added) {
        if (reload)
            reloadParticipants();
        return true;
    }
    // The result depends on showError. With it, anything but an added entry is reported and
    // returns false, a skipped one included; without it, a skip returns true and only the other
    // results return false.
    if (showError) {
        onWMError(out.error);
        return false;
    }
    return out.result == participants::Result::Skipped;
}

void V15NewConferenceWindow::onBtnExtAdd() {
    // The field is emptied only after a successful add, so a refused entry stays there to be
    // corrected.
    if (addExternal(QString(), m_edExtMail->text(), true, true))
        m_edExtMail->clear();
}

void V15NewConferenceWindow::onEntryReturn() {
    if (m_edExtMail->text().isEmpty())
        onBtnGotoTab0();
    else
        onBtnExtAdd();
}

void V15NewConferenceWindow::onBtnImportCSV() {
    PhoneEngine* hub = theEngine;
    const QString start = hub ? hub->m_strLastImportFolder : QString();
    const QString path = WindowsEnv::instance().chooseFile(
        this,
        FileChoice{translate(QStringLiteral(".newwebrtccnf.csv.title")), start, {QStringLiteral("csv")}});
    if (path.isEmpty())
        return;
    // Remembered as soon as a file is chosen, whether or not the import then succeeds; the next
    // file dialog starts in this folder.
    if (hub)
        hub->m_strLastImportFolder = QFileInfo(path).absolutePath();
    QPointer<V15NewConferenceWindow> self(this);
    // The import runs 100 ms later instead of straight after the file dialog. The guarded pointer
    // turns the task into a no-op if the window has been destroyed by then.
    MainLoop::instance().postDelayed(std::chrono::milliseconds(100), this, [self, path] {
        if (self)
            self->onImportFiles({path});
    });
}

void V15NewConferenceWindow::onImportFiles(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    // Read and parsed on the pool: a slow disk or a large file never holds the window.
    QPointer<V15NewConferenceWindow> self(this);
    // The reading lambda captures only its own copy of the paths and touches nothing of the
    // window. The second lambda does use the window, so it checks the guard first, as the window
    // may be gone when the reading ends.
    caps::readAsync([paths] { return participants::readCsv(paths); },
                    [self](const participants::CsvFile& file) {
                        if (self)
                            self->onCsvRead(file);
                    });
}

void V15NewConferenceWindow::onCsvRead(const participants::CsvFile& file) {
    const participants::ImportResult r = participants::importCsv(*m_conferenceData, file);
    // The outcomes are tested in order: an error is shown, a result with nothing read ends
    // silently, and zero additions give the no-records message even if entries were skipped. With
    // 3 added and 2 skipped, both lists are rebuilt and the message receives 3 and then 2.
    if (!r.error.isEmpty()) {
        onWMError(r.error);
        return;
    }
    if (!r.read)
        return;
    if (r.added == 0) {
        onWMError(translate(QStringLiteral(".csv.msg.err.norecs")));
        return;
    }
    reloadParticipants();
    reloadPicker();
    if (r.skipped > 0)
        onWMError(translate(QStringLiteral(".csv.msg.skipped")).arg(r.added).arg(r.skipped));
}

void V15NewConferenceWindow::onWMError(const QString& text) {
    auto* alert = new AlertWindow;
    alert->setText(text);
    alert->addButtonWithTitle(translate(QStringLiteral(".ok")));
    alert->showInWindow(this, this);
}

// ---- Picker ----

void V15NewConferenceWindow::onQKGotBridges2(const QVariant& bridges) {
    // A variant that holds no bridge yields a null pointer, which onLocalBridge handles as having
    // no bridge.
    onLocalBridge(bridges.value<std::shared_ptr<NSBridge>>());
}

void V15NewConferenceWindow::onQKGotFullContacts(const QVariant& contacts) {
    // Keeps an empty list apart from no list: an empty vector is passed on as a list, while
    // anything else becomes null, which onContacts treats as a lost connection.
    if (contacts.canConvert<std::vector<ContactPtr>>()) {
        const auto list = contacts.value<std::vector<ContactPtr>>();
        onContacts(&list);
    } else {
        onContacts(nullptr);
    }
}

void V15NewConferenceWindow::onLocalBridge(const std::shared_ptr<NSBridge>& local) {
    // A bridge together with a session shows that the connection is back. Passing the current
    // m_bWaiting to setWaiting recomputes the enabled state, so the pages open again unless a save
    // is still pending.
    if (local && windowsSession()) {
        m_bConnectionLost = false;
        setWaiting(m_bWaiting);
    }
    m_picker->fillFromLocalBridge(windowsSession() ? local : nullptr);
    reloadParticipants();
    reloadPicker();
}

void V15NewConferenceWindow::onContacts(const std::vector<ContactPtr>* contacts) {
    const bool lost = !contacts || !windowsSession();
    m_picker->fillFromContacts(lost ? nullptr : contacts);
    if (lost) {
        m_edSubject->clear();
        m_edNotes->clear();
    }
    reloadParticipants();
    reloadPicker();
}

void V15NewConferenceWindow::onSearchChanged(const QString& text) {
    if (text.isEmpty())
        m_picker->endSearch();
    else
        m_picker->search(text);
    reloadPicker();
}

void V15NewConferenceWindow::onPickerRowActivated(int row) {
    // reloadPicker fills the table from this same list in the same order, so the table row serves
    // directly as the index. The range check covers a row that the list no longer has.
    const auto rows = m_picker->visibleRows();
    if (row < 0 || row >= int(rows.size()))
        return;
    const QString refusal = m_picker->toggle(rows[size_t(row)]);
    // Redrawn even after a refusal: the click has already changed the tick in the table, and only
    // a rebuild from the picker's own state puts it back.
    reloadPicker();
    reloadParticipants();
    if (!refusal.isEmpty())
        onWMError(refusal);
}

// ---- Type and pages ----

void V15NewConferenceWindow::onCkType(bool audio) {
    // The type of an existing conference is fixed. The click has already flipped the check box, so
    // updateTypeUI sets both boxes back to the real type.
    if (m_bForUpdate) {
        updateTypeUI();
        return;
    }
    // The model changes type first, since updateTypeUI and both reloads read it. The picker is
    // then cleaned and redrawn before a new fill is requested.
    m_conferenceData->switchToAudioType(audio);
    updateTypeUI();
    reloadParticipants();
    m_picker->cleanData();
    reloadPicker();
    askForPickerFill();
}

void V15NewConferenceWindow::onBtnGotoTab0() {
    // On a running conference this button finishes the work instead of moving on: a private one
    // gets only its new partners, any other is checked and saved as a whole.
    if (m_bForUpdate && m_conferenceData->m_bActive) {
        if (m_conferenceData->m_bIsPrivate)
            updatePrivate();
        else
            doWebMeeting(false);
        return;
    }
    gotoTab(Details);
}

// ---- Checks and commands ----

bool V15NewConferenceWindow::checkConsistence(bool startNow) {
    // Fields are copied into the model as they are checked, and the first failure stops the run,
    // so a false return can leave the earlier fields already stored. The order of the checks
    // decides which message the user sees first.
    V15Conference& c = *m_conferenceData;
    c.m_subject = m_edSubject->text();
    if (c.m_subject.isEmpty()) {
        gotoTab(Details);
        m_edSubject->setFocus();
        onWMError(translate(QStringLiteral(".newwebrtccnf.msg.nosubj")));
        return false;
    }
    c.m_notes = m_edNotes->toPlainText();
    if (c.m_notes.isEmpty()) {
        gotoTab(Details);
        m_edNotes->setFocus();
        onWMError(translate(QStringLiteral(".newwebrtccnf.msg.nonotes")));
        return false;
    }
    const QString durationText = m_edDuration->text();
    const int duration = durationText.isEmpty() ? 0 : tools::stringIntValue(durationText);
    // -1 marks an unusable duration. 90 is kept and 1440 is the last value accepted, while an
    // empty field, 0 or 1441 becomes -1 and is refused just below.
    c.m_nDuration = duration >= 1 && duration <= 1440 ? duration : -1;
    if (c.m_nDuration == -1) {
        gotoTab(Details);
        m_edDuration->setFocus();
        onWMError(translate(QStringLiteral(".newwebrtccnf.msg.nodurat")));
        return false;
    }
    if (!startNow) {
        const QTime t = m_edTime->time();
        // Seconds are dropped, so the start falls on a full minute: at 10:15:30 a new conference
        // set to 10:15 is refused and one set to 10:16 passes. An existing conference may keep a
        // start in the past.
        c.m_dtStart = QDateTime(m_edDate->date(), QTime(t.hour(), t.minute(), 0), tools::localTimeZone());
        if (!m_bForUpdate && c.m_dtStart <= tools::now()) {
            onWMError(translate(QStringLiteral(".newwebrtccnf.msg.nodate")));
            return false;
        }
    }
    if (c.m_emails.empty()) {
        gotoTab(Participants);
        m_listExternals->setFocus();
        onWMError(translate(QStringLiteral(".newconf.msg.noparts")));
        return false;
    }
    if (c.m_videoConference) {
        V15VideoConference& m = *c.m_videoConference;
        m.m_bPartHasAudio = m_ckPSOAudio->isChecked();
        m.m_bPartHasVideo = m_ckPSOVideo->isChecked();
        m.m_bPartHasChat = m_ckPSOChat->isChecked();
        m.m_bParticipantControl = m_ckWmParticipantControl->isChecked();
        m.m_bAllOrganizers = m_ckWmAllOrganizers->isChecked();
        m.m_bOrganizerFirst = m_ckWmOrganizerFirst->isChecked();
        m.m_bHideNames = m_ckWmHideNamers->isChecked();
        if (m_cbWmVideoBandwidth->currentIndex() >= 0)
            m.m_nVideoBitrate = m_cbWmVideoBandwidth->currentData().toInt();
        // The item's data is an index into m_fqdns, not a host name. With nothing selected, or an
        // index outside the list, the preferred server already in the model stays as it is.
        const int location = m_cbWmLocation->currentIndex() >= 0 ? m_cbWmLocation->currentData().toInt() : -1;
        if (location >= 0 && location < m_fqdns.size())
            m.m_preferredMCU = m_fqdns[location];
    }
    c.m_bStartNow = startNow;
    if (startNow) {
        WindowsSession* session = windowsSession();
        // An immediate start is the local time moved by the session's clock offset: 12:00:00 with
        // an offset of 30 becomes 12:00:30. Without a session the offset is 0.
        c.m_dtStart = tools::now().addSecs(session ? session->clockOffsetSeconds() : 0);
    }
    return true;
}

void V15NewConferenceWindow::doWebMeeting(bool startNow) {
    // The waiting test comes first, so a repeated call during a pending save neither sends again
    // nor changes the model.
    if (m_bWaiting || !checkConsistence(startNow))
        return;
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    // Stays false when no schedule could be created or the session reports that nothing was sent;
    // the pages then remain editable and no answer is awaited.
    bool sent = false;
    if (isWebMeeting()) {
        if (auto meeting = m_conferenceData->createVideoConferenceSchedule(startNow))
            sent = session->cmdUpdateWebMeeting(*meeting);
    } else if (auto schedule = m_conferenceData->createAudioConferenceSchedule(startNow)) {
        sent = session->cmdCreateScheduledConference(*schedule);
    }
    // The window keeps what the user typed until the PBX has answered.
    if (sent)
        setWaiting(true);
}

void V15NewConferenceWindow::updatePrivate() {
    WindowsSession* session = windowsSession();
    if (!session)
        return;
    std::vector<WebParticipantPtr> fresh;
    // Only entries with a negative m_id2 and an extension are sent; all others are left out of
    // both branches below.
    for (const WebParticipantPtr& p : m_conferenceData->m_emails)
        if (p->m_id2 < 0 && !p->m_extension.isEmpty())
            fresh.push_back(p);
    const auto& schedule = m_conferenceData->m_audioConference;
    // Partners are added by PIN only when the schedule has id 0 and a PIN. Every other private
    // conference hands them to the session one by one.
    if (schedule && schedule->m_confid == 0 && !schedule->m_pin.isEmpty()) {
        for (const WebParticipantPtr& p : fresh)
            session->cmdAddConferencePartner(p->m_extension, schedule->m_pin);
    } else {
        corelog::write(QStringLiteral("SAM: updating ad-hoc private conference"));
        for (const WebParticipantPtr& p : fresh) {
            PickedNumber pick;
            pick.number = p->m_extension;
            pick.pbitem = p->m_pbitem;
            session->addConferencePartner2(pick);
        }
        // Called once, after all the partners have been handed over, and not at all when there was
        // nobody to add.
        if (!fresh.empty())
            session->startConference();
    }
    // Unlike doWebMeeting, this path does not wait for an answer before closing.
    close();
}

void V15NewConferenceWindow::setWaiting(bool waiting) {
    // The pages are enabled only when no save is pending and the connection is there. Code that
    // changes m_bConnectionLost therefore calls this again with the current m_bWaiting to apply
    // it.
    m_bWaiting = waiting;
    m_tab->setEnabled(!waiting && !m_bConnectionLost);
}

void V15NewConferenceWindow::onConferenceSaved(bool ok, const QString& message) {
    // An answer is accepted only while this window waits for one. After setWM has loaded another
    // conference the flag is false, so a late answer cannot close the window.
    if (!m_bWaiting)
        return;
    setWaiting(false);
    if (ok) {
        close();
        return;
    }
    const QString heading = translate(QStringLiteral(".newwebrtccnf.msg.savefailed"));
    onWMError(message.isEmpty() ? heading : heading + QStringLiteral("\r\n\r\n") + message);
}

// ---- Messages of the API client ----

void V15NewConferenceWindow::onConnectionLost() {
    m_bConnectionLost = true;
    setWaiting(m_bWaiting);
}

void V15NewConferenceWindow::onPrivateConferenceEnded() {
    if (m_conferenceData->m_bIsPrivate)
        close();
}

void V15NewConferenceWindow::onAudioConferenceEnded(int32_t scheduleId) {
    const auto& schedule = m_conferenceData->m_audioConference;
    if (schedule && schedule->m_confid == scheduleId)
        close();
}

void V15NewConferenceWindow::onWebMeetingEnded() {
    // Only a meeting the PBX had and no longer lists is gone; a new one is never listed.
    const V15Conference& c = *m_conferenceData;
    if (!isWebMeeting() || !c.m_videoConference || c.m_videoConference->m_id == -1)
        return;
    // Without a session there is no list to consult, so the window stays open.
    WindowsSession* session = windowsSession();
    if (session && !session->isWebMeetingPresent(c.m_videoConference->m_id))
        close();
}
