// One scheduled audio conference as the scheduling request carries it (shared with the conference tabs).
// Building it from the PBX's schedule message is the API client's part; the model fills and reads the fields.
// Lists travel as comma-joined text; participants no longer than the user's own extension are internal, the
// longer ones external numbers. Plain value, main thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

class NSConferenceSchedule {
public:
    NSConferenceSchedule();

    int32_t m_confid = -1;
    QString m_name = QStringLiteral("");
    QString m_description = QStringLiteral("");
    QString m_pin = QStringLiteral("");
    QString m_conferenceNumber = QStringLiteral("");
    QString m_emailBody = QStringLiteral("");
    QDateTime m_localStartDate;  // now + 900 s at creation
    QDateTime m_localEndDate;    // start + 3,600 s at creation
    bool m_bEnableAnnouncements = false;
    bool m_bStartNow = false;
    bool m_bIsActive = false;
    bool m_bIsNew = true;
    int32_t m_calendarType = 5;
    QStringList m_participants;
    QStringList m_emails;
    QStringList m_moderators;
    QStringList m_addedParticipants;

    // Comma-separated text; empty pieces are skipped. Moderators and e-mails replace their list, participants
    // add to theirs.
    void composeModeratorsArray(const QString& text);
    void composeParticipantsArray(const QString& text);
    void composeEmailsArray(const QString& text);

    QString getModeratorsString() const;
    QString getEmailsString() const;
    // ownLength: the length of the user's own extension; -1 asks the model's services (0 without a session).
    QString getParticipantsString(int ownLength = -1) const;
    QString getExternalsString(int ownLength = -1) const;
};
