// One scheduled audio conference as the scheduling request carries it (shared with the conference tabs).
// Building it from the PBX's schedule message is the API client's part; the model fills and reads the fields.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

class NSConferenceSchedule {
public:
    int32_t m_confid = -1;
    QString m_name = QStringLiteral("");
    QString m_description = QStringLiteral("");
    QString m_pin = QStringLiteral("");
    QString m_conferenceNumber = QStringLiteral("");
    QString m_emailBody = QStringLiteral("");
    QDateTime m_localStartDate;
    QDateTime m_localEndDate;
    bool m_bEnableAnnouncements = false;
    bool m_bStartNow = false;
    bool m_bIsActive = false;
    int32_t m_calendarType = 0;
    QStringList m_participants;
    QStringList m_emails;
    QStringList m_moderators;
    QStringList m_addedParticipants;

    QString getModeratorsString() const { return m_moderators.join(QLatin1Char(',')); }
    QString getParticipantsString() const { return m_participants.join(QLatin1Char(',')); }
    QString getEmailsString() const { return m_emails.join(QLatin1Char(',')); }
};
