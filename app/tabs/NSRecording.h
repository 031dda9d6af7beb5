// One call recording of the user's recordings folder on the PBX. Everything shown about it comes from its
// file name "<prefix>_<caller>-<called>_<YYYYMMDDhhmm><ss>(<suffix>" (numbers percent-encoded UTF-8, the
// time in UTC); a name that does not parse still becomes a row with empty texts. Plain value, main thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class NSRecording {
public:
    // `myself`: the user's own extension; `lookupName` gives a number's contact name (empty when none).
    NSRecording(const QString& filename, const QString& myself, int soundId,
                const std::function<QString(const QString&)>& lookupName = {});

    QString m_filename;
    int m_playerid = -1;
    QString m_partner;
    bool m_bFrom = false;
    QString m_datetime;
    QString m_datetime2;  // YYYYMMDDhhmm as named, the sort key
    QString m_number;
    QDateTime m_dtLocal;

    QString getNameOrNumber() const { return m_partner.isEmpty() ? m_number : m_partner; }
};
