// The lists' dates (recents, voicemails, chats, recordings): a compact text that leaves the names their room
// (the time alone for today, the locale's short date otherwise; the whole date is the cell's tooltip), and
// the widths of the date and duration columns, so that no date or duration is cut. Main thread only.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

class QFont;

namespace mw {

// The date column's text of `local`: its time when it falls on `today`, else its date in the locale's
// short form; empty for an invalid moment.
QString compactDateText(const QDateTime& local, const QDate& today = QDate::currentDate());

int dateColumnWidth(const QFont& font);
int durationColumnWidth(const QFont& font);

}  // namespace mw
