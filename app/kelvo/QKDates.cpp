#include "app/kelvo/QKDates.h"

#include "app/core/Tools.h"

#include "app/schema/GenericMessage.pb.h"

namespace kelvo {

qint64 datetime2int(const Kelvo::Notifications::DateTime& t) {
    return qint64(t.year()) * 31536000 + qint64(t.month()) * 2678400 + qint64(t.day()) * 86400 +
           qint64(t.hour()) * 3600 + qint64(t.minute()) * 60 + qint64(t.second());
}

QDateTime localFromUtc(const Kelvo::Notifications::DateTime& t) {
    const QDate date(t.year(), t.month(), t.day());
    const QTime time(t.hour(), t.minute(), t.second());
    if (!date.isValid() || !time.isValid()) {
        return {};
    }
    return QDateTime(date, time, Qt::UTC).toLocalTime();
}

QString localDateTimeText(const QDateTime& local) {
    if (!local.isValid()) {
        return {};
    }
    // The whole date of a list row (recordings, recents, voicemails, chats), which the lists give as the
    // date cell's tooltip beside their compact form: the user's locale, medium date and short time.
    return tools::formatDateStyled(local, tools::DateStyle::Medium, tools::DateStyle::Short);
}

QString utcText(const QDateTime& utc) {
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace kelvo
