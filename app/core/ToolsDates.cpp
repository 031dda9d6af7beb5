/*
 * Converts between UTC texts, local texts and instants, and writes dates in the user's style
 * through ICU. Texts come in through readDateText, which answers an invalid QDateTime for
 * malformed input, and go out through writeFixed or formatStyled. The clock, zone and locale are
 * fetched from the settings in Tools.h at the time of the call, so a change shows in the next
 * text. ICU formatters are cached and shared between threads under one lock.
 */
#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <QHash>
#include <memory>
#include <mutex>

#include "app/core/Tools.h"

namespace tools {

namespace {

// Must keep the form that readDateText accepts with seconds, because
// stringGetLocalDateAndOffsetFromUTC reads back what writeFixed wrote.
const QString kFixedFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Reads "yyyy-MM-dd HH:mm:ss" (or "yyyy-MM-dd HH:mm") strictly, in the given zone.
QDateTime readDateText(const QString& text, bool withSeconds, const QTimeZone& zone) {
    if (text.isEmpty()) {
        return QDateTime();
    }
    // Splitting at the first space lets date and time be matched in full on their own; a second
    // space or a trailing letter makes the time part invalid.
    const int space = text.indexOf(u' ');
    if (space < 0) {
        return QDateTime();
    }
    const QDate date = QDate::fromString(text.left(space), QStringLiteral("yyyy-MM-dd"));
    // The text must fit the flag exactly: "10:30" is refused with seconds and "10:30:00" without
    // them.
    const QTime time = QTime::fromString(text.mid(space + 1),
                                         withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    if (!date.isValid() || !time.isValid()) {
        return QDateTime();
    }
    const QDateTime dt(date, time, zone);
    return dt.isValid() ? dt : QDateTime();
}

QString writeFixed(const QDateTime& moment, const QTimeZone& zone) {
    // The C locale keeps plain ASCII digits whatever the user's locale is, so that the text can be
    // parsed again.
    return QLocale::c().toString(moment.toTimeZone(zone), kFixedFormat);
}

// None becomes UDAT_NONE, which leaves that half out of the text.
UDateFormatStyle icuStyle(DateStyle s) {
    switch (s) {
        case DateStyle::Short:
            return UDAT_SHORT;
        case DateStyle::Medium:
            return UDAT_MEDIUM;
        case DateStyle::Long:
            return UDAT_LONG;
        case DateStyle::None:
            break;
    }
    return UDAT_NONE;
}

// Owns one ICU formatter and closes it at the end. A copy would close it a second time, so the
// cache holds it through a shared_ptr.
struct IcuFormat {
    UDateFormat* fmt = nullptr;
    ~IcuFormat() {
        if (fmt) {
            udat_close(fmt);
        }
    }
};

// Styled formatters are made once per style, locale and zone and kept for the life of the process; null
// when ICU has none. The lock is held while the formatter is used.
UDateFormat* styledFormatter(DateStyle date, DateStyle time, const QLocale& locale, const QTimeZone& zone,
                             std::unique_lock<std::mutex>& held) {
    // The lock covers the cache and also the formatters in it, since one UDateFormat must not be
    // used by two threads at once. It passes to the caller through `held`, and the returned
    // pointer may be used just as long as `held` keeps the lock.
    static std::mutex lock;
    static QHash<QString, std::shared_ptr<IcuFormat>> cache;
    QString localeName = locale.name();
    if (locale.language() == QLocale::C) {
        // ICU's counterpart of Qt's C locale.
        localeName = QStringLiteral("en_US_POSIX");
    }
    const QString zoneId = QString::fromUtf8(zone.id());
    // All four inputs are part of the key, so a changed locale or zone gets its own formatter
    // instead of an earlier one.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(date)).arg(int(time)).arg(localeName, zoneId);
    held = std::unique_lock<std::mutex>(lock);
    std::shared_ptr<IcuFormat>& entry = cache[key];
    // A failed open is cached too, as an entry with a null `fmt`, so ICU is asked once per key and
    // later calls fail at once.
    if (!entry) {
        entry = std::make_shared<IcuFormat>();
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray loc = localeName.toUtf8();
        // ICU takes the time style before the date style, the reverse of the order used in this
        // file.
        entry->fmt =
            udat_open(icuStyle(time), icuStyle(date), loc.constData(),
                      reinterpret_cast<const UChar*>(zoneId.utf16()), zoneId.size(), nullptr, 0, &status);
        if (U_FAILURE(status)) {
            if (entry->fmt) {
                udat_close(entry->fmt);
            }
            entry->fmt = nullptr;
        }
    }
    return entry->fmt;
}

QString formatStyled(const QDateTime& moment, DateStyle date, DateStyle time, const QLocale& locale,
                     const QTimeZone& zone) {
    // Lives until the function returns, which keeps the shared formatter locked while it is in
    // use.
    std::unique_lock<std::mutex> held;
    UDateFormat* fmt = styledFormatter(date, time, locale, zone, held);
    if (!fmt) {
        return QString();
    }
    // A text longer than 256 units makes ICU report an overflow, which counts as a failure and
    // gives a null string.
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = udat_format(fmt, static_cast<UDate>(moment.toMSecsSinceEpoch()), buffer,
                                  sizeof buffer / sizeof buffer[0], nullptr, &status);
    if (U_FAILURE(status) || n <= 0) {
        return QString();
    }
    // The length is passed because a text that fills the buffer has no terminating NUL.
    return QString(reinterpret_cast<const QChar*>(buffer), n);
}

// An ICU date pattern as a QDateTime format: the letters that differ (a lone year letter is the full year,
// weekdays and the day period have other letters, stand-alone months are months); quoted text stays quoted.
QString qtFormatOf(const QString& icu) {
    QString out;
    for (qsizetype i = 0; i < icu.size();) {
        const QChar c = icu[i];
        if (c == u'\'') {
            // A quote without a partner takes the rest of the pattern with it. A doubled quote is
            // copied as it is, since it means a literal apostrophe in both notations.
            const qsizetype end = icu.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? icu.size() : end + 1;
            out += icu.mid(i, stop - i);
            i = stop;
            continue;
        }
        // Letters are handled as runs because their number carries the meaning: "EEE, MMM d, y"
        // becomes "ddd, MMM d, yyyy".
        qsizetype run = 1;
        while (i + run < icu.size() && icu[i + run] == c) {
            ++run;
        }
        if (c == u'y') {
            out += run == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        } else if (c == u'E' || c == u'c') {
            out += run >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd");
        } else if (c == u'a' || c == u'b' || c == u'B') {
            // Qt reads h as a 12-hour value only when the format has an AP marker, so losing this
            // letter would also change the hours shown.
            out += QStringLiteral("AP");
        } else if (c == u'L') {
            out += QString(run, u'M');
        } else if (c == u'k' || c == u'K') {
            // In ICU k counts hours on the 24-hour clock and K on the 12-hour clock, hence H and
            // h.
            out += QString(run, c == u'k' ? u'H' : u'h');
        } else if (c.isLetter() && !QStringLiteral("MdHhms").contains(c)) {
            // No counterpart (era, zone, week): left out, with the space before it.
            while (out.endsWith(u' ')) {
                // "h:mm:ss a z" ends up as "h:mm:ss AP": the z goes together with the space before
                // it.
                out.chop(1);
            }
        } else {
            out += icu.mid(i, run);
        }
        i += run;
    }
    return out.trimmed();
}

}  // namespace

QString formatDateStyled(const QDateTime& moment, DateStyle date, DateStyle time) {
    if (!moment.isValid()) {
        return QString();
    }
    return formatStyled(moment, date, time, userLocale(), localTimeZone());
}

QString styledFormatPattern(DateStyle date, DateStyle time) {
    std::unique_lock<std::mutex> held;
    UDateFormat* fmt = styledFormatter(date, time, userLocale(), localTimeZone(), held);
    if (!fmt) {
        return QString();
    }
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    // `false` asks for the standard pattern letters, the ones qtFormatOf knows; localized letters
    // would differ by language.
    const int32_t n = udat_toPattern(fmt, false, buffer, sizeof buffer / sizeof buffer[0], &status);
    if (U_FAILURE(status) || n <= 0) {
        return QString();
    }
    return qtFormatOf(QString(reinterpret_cast<const QChar*>(buffer), n));
}

QString stringGetUTCFormateDate(const QDateTime& date) {
    if (!date.isValid()) {
        return QString();
    }
    return writeFixed(date, QTimeZone::utc());
}

QString stringGetUTCFormateDate(const QString& localText) {
    // The text is taken as local time: in a zone two hours ahead of UTC, 10:30:00 is written as
    // 08:30:00.
    const QDateTime moment = readDateText(localText, true, localTimeZone());
    if (!moment.isValid()) {
        return QString();
    }
    return writeFixed(moment, QTimeZone::utc());
}

// The result is the right instant but still carries UTC as its zone; the conversion to local time
// happens when a text is written from it.
QDateTime dateGetLocalDateFromUTC(const QString& utcText, bool withSeconds) {
    return readDateText(utcText, withSeconds, QTimeZone::utc());
}

QDateTime stringGetLocalDateFromUTCAsDate(const QString& utcText) {
    return readDateText(utcText, true, QTimeZone::utc());
}

// Answers the empty string on failure, where stringGetLocalDateFromUTC answers null.
QString stringGetLocalDateFromUTCV15(const QString& utcText) {
    const QDateTime moment = readDateText(utcText, true, QTimeZone::utc());
    if (!moment.isValid()) {
        return emptyString();
    }
    const QString text = formatDateStyled(moment, DateStyle::Medium, DateStyle::Short);
    return text.isNull() ? emptyString() : text;
}

// The flags have an order: timeOnly wins over relative, and relative over fixedFormat, while
// withSeconds affects just the styled text at the end. A relative moment older than yesterday
// falls through to the fixed or styled form.
QString stringGetLocalDateFromUTC(const QString& utcText, bool timeOnly, bool fixedFormat, bool relative,
                                  bool withSeconds) {
    const QDateTime moment = dateGetLocalDateFromUTC(utcText, true);
    if (!moment.isValid()) {
        return QString();
    }
    if (timeOnly) {
        return formatDateStyled(moment, DateStyle::None, DateStyle::Medium);
    }
    if (relative) {
        const QTimeZone zone = localTimeZone();
        // Read once, so that the age and the time since midnight refer to the same moment.
        const QDateTime current = now();
        const QTime clock = current.toTimeZone(zone).time();
        const qint64 sinceMidnight = clock.hour() * 3600 + clock.minute() * 60 + clock.second();
        // Whole seconds, truncated; future moments have a negative age and count as today.
        const qint64 age = (current.toMSecsSinceEpoch() - moment.toMSecsSinceEpoch()) / 1000;
        // At 09:00 local time sinceMidnight is 32400: an age below 32400 seconds shows the time
        // alone, and one below 118800 is put under Yesterday.
        if (age < sinceMidnight) {
            return formatDateStyled(moment, DateStyle::None, DateStyle::Short);
        }
        if (age < sinceMidnight + 86400) {
            return QStringLiteral("Yesterday, %1")
                .arg(formatDateStyled(moment, DateStyle::None, DateStyle::Short));
        }
    }
    if (fixedFormat) {
        return writeFixed(moment, localTimeZone());
    }
    return formatDateStyled(moment, DateStyle::Medium, withSeconds ? DateStyle::Medium : DateStyle::Short);
}

// Goes out to the fixed local text and back, so the result carries the local zone, unlike
// stringGetLocalDateFromUTCAsDate. Bad input gives a null text first, which readDateText turns
// into an invalid QDateTime.
QDateTime stringGetLocalDateAndOffsetFromUTC(const QString& utcText) {
    const QString local = stringGetLocalDateFromUTC(utcText, false, true, false, true);
    return readDateText(local, true, localTimeZone());
}

QString stringGetFormattedLocalTimeFromLocalTime(const QString& localText, bool withSeconds) {
    // Read and written in the same zone, so the clock time stays and just its form changes.
    const QDateTime moment = readDateText(localText, true, localTimeZone());
    if (!moment.isValid()) {
        return QString();
    }
    return formatDateStyled(moment, DateStyle::Medium, withSeconds ? DateStyle::Medium : DateStyle::Short);
}

QString stringGetLocalTimeFromRawDateUTC(qint64 ticks) {
    // 0 stands for "no date" and gives null, not a text for the year 1.
    if (ticks == 0) {
        return QString();
    }
    // Ticks are 100 ns units since 0001-01-01 00:00:00 UTC. The real instant is converted, so the local
    // offset is that of the actual date (not of the same date 2000 years later).
    constexpr qint64 kTicksPerSecond = 10000000;
    constexpr qint64 kUnixEpochSeconds = 62135596800;  // 0001-01-01 to 1970-01-01
    // The division drops fractions of a second. 621355968000000000 ticks are 62135596800 seconds,
    // which leaves 0, the start of Unix time.
    const qint64 unixSeconds = ticks / kTicksPerSecond - kUnixEpochSeconds;
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc());
    return formatDateStyled(moment, DateStyle::Medium, DateStyle::Medium);
}

namespace {

struct LocalDay {
    QDate date;
};

// Both sides of the day, week and month tests pass through here, so they compare calendar days of
// the local zone, not of UTC.
LocalDay localDay(const QDateTime& moment) {
    return {moment.toTimeZone(localTimeZone()).date()};
}

// Week of the month (1-based) with the user's first day of the week.
int weekOfMonth(const QDate& d) {
    const int firstDow = static_cast<int>(userLocale().firstDayOfWeek());  // 1 Monday .. 7 Sunday
    const QDate first(d.year(), d.month(), 1);
    // Days between the start of the week and the 1st; adding 7 keeps the remainder from going
    // negative. With Monday as first day and the 1st on a Wednesday the offset is 2, so the 5th
    // gives (4 + 2) / 7 + 1 = 1 and the 6th gives (5 + 2) / 7 + 1 = 2.
    const int offset = (first.dayOfWeek() - firstDow + 7) % 7;
    return (d.day() - 1 + offset) / 7 + 1;
}

}  // namespace

bool dateIsToday(const QDateTime& date) {
    if (!date.isValid()) {
        return false;
    }
    return localDay(date).date == localDay(now()).date;
}

bool dateIsThisWeek(const QDateTime& date) {
    if (!date.isValid()) {
        return false;
    }
    const QDate d = localDay(date).date;
    const QDate n = localDay(now()).date;
    // Week numbers start again in every month, so year and month must match too. Days of one
    // calendar week that fall in two months do not count as the same week.
    return d.year() == n.year() && d.month() == n.month() && weekOfMonth(d) == weekOfMonth(n);
}

bool dateIsThisMonth(const QDateTime& date) {
    if (!date.isValid()) {
        return false;
    }
    const QDate d = localDay(date).date;
    const QDate n = localDay(now()).date;
    return d.year() == n.year() && d.month() == n.month();
}

}  // namespace tools
