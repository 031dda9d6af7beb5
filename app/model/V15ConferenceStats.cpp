/*
 * Turns one conference record into what its list row shows, and the row's buttons into calls on
 * ModelServices. The getters use m_bIsPrivate, where it matters, and m_bIsAudio to choose between
 * a fixed text, the audio record and the web record; a text getter gives a null string if the
 * chosen record is missing. createCell() builds a whole cell from them, while redrawCell() and
 * setTooltips() renew parts of an existing one. The three action methods do nothing without a
 * session.
 */
#include "app/model/V15ConferenceStats.h"

#include "app/model/V15Conference.h"

// The audio record is created empty for the caller to fill, and the web record stays null.
std::shared_ptr<V15ConferenceStats> V15ConferenceStats::initForAudio() {
    auto row = std::make_shared<V15ConferenceStats>();
    row->m_bIsAudio = true;
    row->m_audioConference = std::make_shared<NSConferenceStats>();
    return row;
}

std::shared_ptr<V15ConferenceStats> V15ConferenceStats::initForVideo() {
    auto row = std::make_shared<V15ConferenceStats>();
    row->m_bIsAudio = false;
    row->m_videoConference = std::make_shared<V15VideoConference>();
    return row;
}

// A private row is not excluded, so its pictures and tips also follow m_bActive of its audio
// record.
bool V15ConferenceStats::isRunningAudio() const {
    return m_bIsAudio && m_audioConference && m_audioConference->m_bActive;
}

QString V15ConferenceStats::name() const {
    if (m_bIsPrivate)
        return QStringLiteral("");
    if (m_bIsAudio)
        return m_audioConference ? m_audioConference->m_name : QString();
    return m_videoConference ? m_videoConference->m_subject : QString();
}

QString V15ConferenceStats::startDate() const {
    if (m_bIsPrivate)
        return ModelServices::translated(".myprivateconf");
    if (m_bIsAudio)
        return m_audioConference ? m_audioConference->m_startDate : QString();
    return m_videoConference ? m_videoConference->m_startDate : QString();
}

QString V15ConferenceStats::pin() const {
    if (m_bIsAudio)
        return m_audioConference ? m_audioConference->m_pin : QString();
    return m_videoConference ? m_videoConference->m_pin : QString();
}

QString V15ConferenceStats::tooltip() const {
    if (m_bIsPrivate)
        return ModelServices::translated(".myprivateconf");
    return m_bIsAudio ? QStringLiteral("Audio Conference") : QStringLiteral("Video Conference");
}

QString V15ConferenceStats::sortingDate() const {
    // The letter X compares greater than a digit, so this key comes after a date such as
    // "2026-12-14 10:00:00" and keeps the private row at one end of the list.
    if (m_bIsPrivate)
        return QStringLiteral("XXXXXXXXXXXXX");
    if (m_bIsAudio)
        return m_audioConference ? m_audioConference->m_startDateForSorting : QString();
    return m_videoConference ? m_videoConference->m_startDateForSorting : QString();
}

ImageRef V15ConferenceStats::image() const {
    if (!m_bIsAudio)
        return ImageRef::ofRole(ModelImage::ConfVideo);
    return ImageRef::ofRole(isRunningAudio() ? ModelImage::ConfAudioRunning : ModelImage::ConfAudio);
}

// Adds 36 to the base row height for each participant that is not marked m_bNew. With a base of 20
// and three participants, one of them new, the result is 20 + 2 * 36 = 92.
double V15ConferenceStats::height() const {
    double h = ModelServices::instance().listRowHeight();
    if (m_audioConference) {
        for (const V15AudioConfParticipantPtr& p : m_audioConference->m_participants) {
            if (!p->m_bNew)
                h += 36;
        }
    }
    return h;
}

ConferenceCellContent V15ConferenceStats::createCell() const {
    ConferenceCellContent cell;
    // The extended layout depends on the audio record having participants, whatever their m_bNew
    // says.
    const bool withParticipants = m_audioConference && !m_audioConference->m_participants.empty();
    cell.interfaceFile =
        withParticipants ? QStringLiteral("V15ConferenceCellEx") : QStringLiteral("V15ConferenceCell");
    if (m_audioConference)
        cell.participants = m_audioConference->m_participants;
    cell.pin = pin();
    redrawCell(cell);
    // Only a web meeting has a link to open, which matches the test in doJoin().
    cell.joinHidden = m_bIsAudio || m_bIsPrivate;
    setTooltips(cell, ModelServices::instance().isKeypadShown());
    return cell;
}

// Leaves the layout name, PIN, participants, join visibility and tips as they are; a change to
// those needs createCell() or setTooltips().
void V15ConferenceStats::redrawCell(ConferenceCellContent& cell) const {
    cell.bullet = image();
    cell.date = startDate();
    cell.subject = name();
    const bool running = isRunningAudio();
    cell.editImage = ImageRef::ofRole(running ? ModelImage::ConfAddPeople : ModelImage::ConfEdit);
    cell.deleteImage = ImageRef::ofRole(running ? ModelImage::ConfEnd : ModelImage::ConfDelete);
    cell.joinImage = ImageRef::ofRole(ModelImage::ConfJoin);
}

void V15ConferenceStats::setTooltips(ConferenceCellContent& cell, bool keypadShown) const {
    if (keypadShown) {
        cell.bulletTip = cell.editTip = cell.deleteTip = cell.joinTip = QString();
        return;
    }
    const bool running = isRunningAudio();
    cell.bulletTip = tooltip();
    cell.editTip = running ? ModelServices::translated(".addmorepeople")
                           : ModelServices::translated(".schconfs.mnu.edit");
    cell.deleteTip =
        running ? ModelServices::translated(".confend") : ModelServices::translated(".schconfs.mnu.del");
    cell.joinTip = ModelServices::translated(".confjoin");
}

// An audio row only sends a request with the conference's id and PIN, whereas a web row opens the
// window at once from the record it already holds.
void V15ConferenceStats::doEdit() const {
    if (!ModelServices::instance().hasSession())
        return;
    if (m_bIsPrivate) {
        ModelServices::instance().openPrivateConferenceWindow({});
    } else if (m_bIsAudio) {
        if (m_audioConference)
            ModelServices::instance().cmdGetScheduledConference(m_audioConference->m_confid,
                                                                m_audioConference->m_pin);
    } else {
        ModelServices::instance().openConferenceWindow(V15Conference::initForVideo(m_videoConference));
    }
}

void V15ConferenceStats::doDelete() const {
    if (!ModelServices::instance().hasSession())
        return;
    // The private test must come first: a private row normally has m_bIsAudio set too and would
    // otherwise be deleted as a scheduled conference instead of being ended.
    if (m_bIsPrivate) {
        ModelServices::instance().endPrivateConference();
    } else if (m_bIsAudio) {
        if (m_audioConference) {
            ModelServices::instance().cmdDeleteScheduledConference(m_audioConference->m_confid,
                                                                   m_audioConference->m_pin);
        }
    } else if (m_videoConference) {
        ModelServices::instance().cmdDeleteWebMeeting(m_videoConference->m_id);
    }
}

void V15ConferenceStats::doJoin() const {
    if (!ModelServices::instance().hasSession())
        return;
    if (!m_bIsAudio && m_videoConference)
        m_videoConference->openWebMeeting();
}
