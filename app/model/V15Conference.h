// The editable conference of the scheduling window: a scheduled audio conference, a web meeting or the
// user's private audio conference.
#pragma once

#include "app/model/ModelServices.h"
#include "app/model/NSConferenceSchedule.h"
#include "app/model/V15VideoConference.h"
#include "app/model/WebParticipant.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class V15ConferenceStats;

class V15Conference {
public:
    V15Conference() { defaultInit(); }

    bool m_bIsAudio = true;
    bool m_bActive = false;
    bool m_bIsPrivate = false;
    bool m_bStartNow = false;
    int m_id = -1;
    QString m_pin;
    QString m_subject;
    QString m_conferenceNumber;
    QString m_notes;
    int m_nDuration = 60;
    bool m_bAnnouncements = false;
    std::vector<WebParticipantPtr> m_emails;
    std::vector<std::shared_ptr<void>> m_phonebook;  // the window's phone-book rows, held only
    std::vector<WebParticipantPtr> m_removed;
    QDateTime m_dtStart;
    std::shared_ptr<NSConferenceSchedule> m_audioConference;
    V15VideoConferencePtr m_videoConference;

    static std::shared_ptr<V15Conference> initForAudio();
    // From a scheduled conference (the schedule the API client built from the PBX's message).
    static std::shared_ptr<V15Conference> initForAudio(const NSConferenceSchedule& schedule, bool bNew);
    static std::shared_ptr<V15Conference> initForVideo(const V15VideoConferencePtr& meeting);
    static std::shared_ptr<V15Conference> initForPrivate(const V15ConferenceStats* row,
                                                         const std::vector<ContactPtr>* contacts);

    void defaultInit();
    void reset() { defaultInit(); }
    void switchToAudioType(bool audio);
    void setActive(bool active);
    void clone(const V15Conference& source);
    QString canAddDest(const QString& dest) const;
    void deleteParticipant(const WebParticipantPtr& participant);
    std::shared_ptr<NSConferenceSchedule> createAudioConferenceSchedule(bool startNow) const;
    V15VideoConferencePtr createVideoConferenceSchedule(bool startNow) const;

private:
    bool hasEmail(const QString& email) const;
};
using V15ConferencePtr = std::shared_ptr<V15Conference>;
