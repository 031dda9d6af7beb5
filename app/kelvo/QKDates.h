// Date conversions of the PBX's records: its `DateTime` fields are UTC; lists sort by a 64-bit key and show
// local texts. Safe on any thread.
#pragma once

#include <QDateTime>
#include <QString>

#include "app/schema/SchemaFwd.h"

namespace kelvo {

// Y·31536000 + M·2678400 + D·86400 + h·3600 + m·60 + s: a sort key, not an epoch.
qint64 datetime2int(const Kelvo::Notifications::DateTime& t);

// The local date and time of a UTC record; invalid when the record has no valid date.
QDateTime localFromUtc(const Kelvo::Notifications::DateTime& t);

// Local "medium date, short time" text (the seconds left out); empty for an invalid date.
QString localDateTimeText(const QDateTime& local);

// A UTC "yyyy-MM-dd HH:mm:ss" text of a record (conference times).
QString utcText(const QDateTime& utc);

}  // namespace kelvo
