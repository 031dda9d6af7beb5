// Shared string, number, link and date tools.
//
// A null QString stands for "nil": every function accepts it and it is never an error. Functions that answer
// "the empty string" return an empty but non-null QString, so callers can still tell the two apart.
// Dates are QDateTime; an invalid QDateTime stands for "nil".
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <functional>

namespace tools {

// ---- Environment of the date and link functions (injectable for tests) ----

// Wall clock used by relative dates and the today/week/month tests; nullptr restores the system clock.
void setClock(std::function<QDateTime()> now);
QDateTime now();

// Time zone of "local" texts; an invalid zone restores the system zone.
void setLocalTimeZone(const QTimeZone& zone);
QTimeZone localTimeZone();

// The user's locale for styled dates and number reading; resetUserLocale() restores the system locale.
void setUserLocale(const QLocale& locale);
void resetUserLocale();
QLocale userLocale();

// The application's own version, compared by stringIsNewVersion.
void setBundleVersion(const QString& version);
QString bundleVersion();

// Opens a link with the desktop's default handler (mailto:); replaceable for tests.
void setUrlOpener(std::function<bool(const QUrl&)> opener);
bool openUrl(const QUrl& url);

// An empty, non-null string.
QString emptyString();

// ---- Strings ----

bool stringIsValid(const QString& s, bool trim = false);
QString stringTrim(const QString& s);
bool stringEquals(const QString& a, const QString& b, bool trim = false);
bool stringEqualsCI(const QString& a, const QString& b, bool trim = false);
bool stringFindChar(const QString& s, char c);
bool stringIsValidFilename(const QString& s, bool noLeadingDot);
bool stringIsValidEmail(const QString& s);
QString stringGetNameFromEmail(const QString& s, bool nilIfInvalid);

// NSString-style scalar reads: leading white space, optional sign, leading digits; 0 when none.
int stringIntValue(const QString& s);
qint64 stringLongLongValue(const QString& s);
double stringDoubleValue(const QString& s);
// true for a leading Y, y, T, t or a non-zero digit (after white space and an optional sign and zeros).
bool stringBoolValue(const QString& s);

// ---- Phone numbers ----

QString stringPreparseForTel(const QString& s, int maxCount, bool dropPlus);
bool stringEqualsPhoneNumbers(const QString& a, const QString& b);
bool stringIsValidQORNumber(const QString& s, bool numeric, bool lenient);
QString stringGetDisplayNumberName(const QString& number, const QString& name);

// ---- Links, versions and other text ----

QString stringFromLink(const QString& s);
// A launch argument that is a link to dial (tel:, sip:, dial:, call:, any letter case), not a file.
bool isDialLink(const QString& arg);
// The file a launch argument names: a file: link's local path, else the argument itself.
QString launchArgumentPath(const QString& arg);
QString stringForLink(const QString& s);
// The mailto: link sendEmail opens; null for an address that is not a valid e-mail address.
QString mailtoLink(const QString& address, const QString& subject, const QString& body);
void sendEmail(const QString& address, const QString& subject, const QString& body);
int stringCompareVersions(const QString& a, const QString& b);
bool stringIsNewVersion(const QString& v);
QString stringFixIP(const QString& s);
QString stringCreateUUID();
QString randomDigitString(int count);
QString stringFormatClockDuration(long seconds, bool forceHours);
QString stringFormatSize(quint64 bytes);

// ---- Dates; a "UTC text" is "yyyy-MM-dd HH:mm:ss" in UTC ----

QString stringGetUTCFormateDate(const QDateTime& date);
QString stringGetUTCFormateDate(const QString& localText);
QDateTime dateGetLocalDateFromUTC(const QString& utcText, bool withSeconds);
QDateTime stringGetLocalDateFromUTCAsDate(const QString& utcText);
QString stringGetLocalDateFromUTCV15(const QString& utcText);
QString stringGetLocalDateFromUTC(const QString& utcText, bool timeOnly, bool fixedFormat, bool relative,
                                  bool withSeconds);
QDateTime stringGetLocalDateAndOffsetFromUTC(const QString& utcText);
QString stringGetFormattedLocalTimeFromLocalTime(const QString& localText, bool withSeconds);
QString stringGetLocalTimeFromRawDateUTC(qint64 ticks);
bool dateIsToday(const QDateTime& date);
bool dateIsThisWeek(const QDateTime& date);
bool dateIsThisMonth(const QDateTime& date);

// Styled date and time in the user's locale and the local zone. Styles: 0 none, 1 short, 2 medium, 3 long.
enum class DateStyle { None = 0, Short = 1, Medium = 2, Long = 3 };
QString formatDateStyled(const QDateTime& moment, DateStyle date, DateStyle time);
// The same style as a QDateTime format (for date and time fields): a field shows what the lists show.
QString styledFormatPattern(DateStyle date, DateStyle time);

// A control character (C0, DEL, C1) anywhere in the string.
bool hasControlCharacter(const QString& s);

}  // namespace tools

// Global helpers beside the namespace.

// UTF-8 of the trimmed string (double quotes first escaped as %22 when asked); null for a null string.
QByteArray trimmedUtfString(const QString& s, bool escapeQuotes);
// Keeps only the dial characters "+*0-9a-zA-Z" of the string's UTF-8 form; null for null.
QString preparseCallURL(const QString& s);
// False for a string holding a control character (C0, DEL, C1): a decoded link's CR, LF or NUL is never
// dialled.
bool isValidDialNumber(const QString& s);
