// One voicemail of the user's box as the session mirrors it from the own-extension record.
//
// A plain value; the session owns its list (main thread).
#pragma once

#include <QDateTime>
#include <QString>

struct NSVoicemail {
    int m_recid = 0;
    QString m_filename;
    int m_folderid = 0;
    QString m_tReceived;  // local date and time, for display
    QDateTime m_dtLocal;
    qint64 m_datecompare = 0;
    int m_nDuration = 0;  // seconds
    QString m_tDuration;
    QString m_callerId;
    QString m_callerName;
    bool m_bNew = false;
    int m_playerid = -1;  // the tab's
};
