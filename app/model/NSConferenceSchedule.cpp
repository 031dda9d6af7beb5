/*
 * Converts a scheduled conference's people lists between comma-separated text and string lists.
 * The compose methods split text through append, which bounds the list; the getters join it again.
 * Internal and external participants share one list and are told apart by length at each call, so
 * the two participant getters need the same own length to cover everyone exactly once.
 */
#include "app/model/NSConferenceSchedule.h"

#include "app/core/CoreLog.h"
#include "app/model/ModelServices.h"
#include "app/model/RecordText.h"

#include <QStringTokenizer>

namespace {

// The PBX's comma-separated lists: no conference has more entries than this, and a list of megabytes of
// commas makes no list of millions of entries.
constexpr qsizetype kMostEntries = 1000;

// The limit counts entries already in the list: with 990 held, a text of 20 pieces adds 10. Pieces
// are produced one at a time, so stopping early leaves the rest of a huge text unsplit.
void append(QStringList& list, const QString& text) {
    for (QStringView piece : QStringTokenizer{text, u',', Qt::SkipEmptyParts}) {
        if (list.size() >= kMostEntries)
            break;
        list << recordtext::cut(piece.toString());
    }
}

// Zero is a valid length and is used as given. With no extension known the length is 0, and every
// non-empty participant counts as external.
int lengthOrOwn(int ownLength) {
    return ownLength >= 0 ? ownLength : int(ModelServices::instance().extension().length());
}

}  // namespace

// Created at 10:00, a conference runs from 10:15 to 11:15. The end is computed from the start, so
// m_localStartDate must stay declared before m_localEndDate.
NSConferenceSchedule::NSConferenceSchedule()
    : m_localStartDate(QDateTime::currentDateTime().addSecs(900)),
      m_localEndDate(m_localStartDate.addSecs(3600)) {}

void NSConferenceSchedule::composeModeratorsArray(const QString& text) {
    corelog::write(QStringLiteral("SAM: got moderators: [%1]").arg(recordtext::forLog(text)));
    m_moderators.clear();
    append(m_moderators, text);
}

// Does not clear first, so internal and external numbers can come in separate calls; repeating a
// text duplicates its entries.
void NSConferenceSchedule::composeParticipantsArray(const QString& text) {
    corelog::write(QStringLiteral("SAM: ----------- got participants: [%1]").arg(recordtext::forLog(text)));
    append(m_participants, text);
}

void NSConferenceSchedule::composeEmailsArray(const QString& text) {
    corelog::write(QStringLiteral("SAM: got emails: [%1]").arg(recordtext::forLog(text)));
    m_emails.clear();
    append(m_emails, text);
}

QString NSConferenceSchedule::getModeratorsString() const {
    const QString s = m_moderators.join(QLatin1Char(','));
    corelog::write(QStringLiteral("SAM: moderators string: [%1]").arg(recordtext::forLog(s)));
    return s;
}

QString NSConferenceSchedule::getEmailsString() const {
    const QString s = m_emails.join(QLatin1Char(','));
    corelog::write(QStringLiteral("SAM: emails string: [%1]").arg(recordtext::forLog(s)));
    return s;
}

QString NSConferenceSchedule::getParticipantsString(int ownLength) const {
    const int l = lengthOrOwn(ownLength);
    QStringList internal;
    // With an own length of 3, "201" is listed here and "5550100" by getExternalsString.
    for (const QString& p : m_participants)
        if (p.length() <= l)
            internal << p;
    const QString s = internal.join(QLatin1Char(','));
    corelog::write(QStringLiteral("SAM: participants string: [%1]").arg(recordtext::forLog(s)));
    return s;
}

QString NSConferenceSchedule::getExternalsString(int ownLength) const {
    const int l = lengthOrOwn(ownLength);
    QStringList external;
    for (const QString& p : m_participants)
        if (p.length() > l)
            external << p;
    const QString s = external.join(QLatin1Char(','));
    corelog::write(QStringLiteral("SAM: externals string: [%1]").arg(recordtext::forLog(s)));
    return s;
}
