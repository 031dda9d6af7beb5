// One web meeting.
#pragma once

#include "app/model/V15ConfParticipant.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

class V15VideoConference {
public:
    bool m_bStartNow = false;
    int m_id = -1;
    QString m_pin = QStringLiteral("");
    QString m_subject = QStringLiteral("");
    QString m_notes = QStringLiteral("");
    QDateTime m_dtStart;
    int m_nDuration = 0;
    int m_nVideoBitrate = 1024;
    int m_nScreenBitrate = 512;
    QString m_preferredMCU = QStringLiteral("");
    bool m_bPartHasAudio = true;
    bool m_bPartHasVideo = true;
    bool m_bPartHasChat = true;
    bool m_bParticipantControl = true;
    bool m_bAllOrganizers = true;
    bool m_bOrganizerFirst = true;
    bool m_bHideNames = false;
    QString m_startDate = QStringLiteral("");
    QString m_startDateForSorting = QStringLiteral("");
    V15ConfParticipantPtr m_moderator;
    std::vector<V15ConfParticipantPtr> m_participants;
    std::vector<V15ConfParticipantPtr> m_removed;

    void clone(const V15VideoConference& source);
    void setParticipantsRights(const QString& rights);
    // The user's join link "https://host/join/key", or null. The key is percent-encoded and the host must be
    // a plain host name or address with an optional port.
    QString composeWebMeetingURL() const;
    void openWebMeeting() const;
};
using V15VideoConferencePtr = std::shared_ptr<V15VideoConference>;
