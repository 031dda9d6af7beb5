/*
 * Holds the replaceable clock, zone, locale, version and link opener, and the helpers for strings,
 * numbers, phone numbers, links and versions. The settings sit in one Environment behind one
 * mutex; getters copy a value out, and stored functions are called after the lock is released.
 * Null and empty strings are kept apart throughout, with trimKeepNull and emptyString doing most
 * of that work. Version comparison reads its components with the same lenient integer scan that
 * the public number functions use.
 */
#include <QDesktopServices>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <mutex>

#include "app/core/Tools.h"

namespace tools {

namespace {

// `lock` guards all the other fields. An empty clock or opener and an invalid zone mean that the
// system's own is used.
struct Environment {
    std::mutex lock;
    std::function<QDateTime()> clock;
    QTimeZone zone;
    // A QLocale has no invalid state that could stand for "not set", so this flag says whether
    // `locale` counts.
    bool hasLocale = false;
    QLocale locale;
    QString bundleVersion = QStringLiteral("15.0.37002.0");
    std::function<bool(const QUrl&)> opener;
};

Environment& env() {
    // Made on first use, so a setter that runs during the static initialisation of another source
    // file finds it ready.
    static Environment e;
    return e;
}

// Plain ASCII ranges instead of isalnum(), whose answer depends on the C locale. The bytes of
// non-ASCII characters in UTF-8 are 0x80 or higher and are refused.
bool isDialByte(unsigned char c) {
    return c == '+' || c == '*' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Trimmed copy that keeps nil as nil and never turns a non-null string into a null one.
QString trimKeepNull(const QString& s) {
    if (s.isNull()) {
        return QString();
    }
    QString t = s.trimmed();
    return t.isNull() ? emptyString() : t;
}

// NSString's scan of leading white space, sign and digits.
struct LeadingNumber {
    bool negative = false;
    QString digits;
    int end = 0;
};

LeadingNumber scanLeadingInteger(const QString& s) {
    LeadingNumber n;
    int i = 0;
    while (i < s.size() && s.at(i).isSpace()) {
        ++i;
    }
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        n.negative = s.at(i) == u'-';
        ++i;
    }
    // Compared with '0' to '9' instead of isDigit(), which also accepts digits of other scripts
    // that stringLongLongValue could not convert.
    while (i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9') {
        n.digits.append(s.at(i));
        ++i;
    }
    n.end = i;
    return n;
}

// One pass of the version loop: the text up to the first ".", whether it was the last component, the rest.
// Views, not copies: a version of thousands of dots costs one pass, not one copy of the rest per dot.
struct VersionHead {
    QStringView head;
    QStringView rest;
    bool last = false;
};

// "15.0.2" gives the head "15" and the rest "0.2". After a trailing dot the rest is empty, and the
// next pass reads it as a last component of 0.
VersionHead splitVersion(QStringView s) {
    VersionHead v;
    const qsizetype dot = s.indexOf(u'.');
    if (dot < 0) {
        v.head = s;
        v.last = true;
    } else {
        v.head = s.left(dot);
        v.rest = s.mid(dot + 1);
    }
    return v;
}

// Compares component by component; stops at the first difference or after the last component of either text.
int compareComponents(QStringView a, QStringView b) {
    for (;;) {
        const VersionHead ha = splitVersion(a);
        const VersionHead hb = splitVersion(b);
        // Components compare as numbers, not as text, so 15.2 is older than 15.10. One without
        // leading digits counts as 0.
        const int na = stringIntValue(ha.head.trimmed().toString());
        const int nb = stringIntValue(hb.head.trimmed().toString());
        if (na > nb) {
            return 1;
        }
        if (na < nb) {
            return -1;
        }
        // When either text runs out the two count as equal, so "15.0" and "15.0.3" give 0.
        if (ha.last || hb.last) {
            return 0;
        }
        a = ha.rest;
        b = hb.rest;
    }
}

}  // namespace

// ---- Environment ----

void setClock(std::function<QDateTime()> now) {
    std::lock_guard<std::mutex> g(env().lock);
    env().clock = std::move(now);
}

QDateTime now() {
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> g(env().lock);
        // The function is copied so that it runs without the lock: an injected clock may then call
        // localTimeZone() or another getter, which would deadlock on this non-recursive mutex.
        clock = env().clock;
    }
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void setLocalTimeZone(const QTimeZone& zone) {
    std::lock_guard<std::mutex> g(env().lock);
    env().zone = zone;
}

QTimeZone localTimeZone() {
    {
        std::lock_guard<std::mutex> g(env().lock);
        if (env().zone.isValid()) {
            return env().zone;
        }
    }
    return QTimeZone::systemTimeZone();
}

void setUserLocale(const QLocale& locale) {
    std::lock_guard<std::mutex> g(env().lock);
    env().locale = locale;
    env().hasLocale = true;
}

void resetUserLocale() {
    std::lock_guard<std::mutex> g(env().lock);
    // The stored locale stays in place but is ignored until setUserLocale sets the flag again.
    env().hasLocale = false;
}

QLocale userLocale() {
    std::lock_guard<std::mutex> g(env().lock);
    return env().hasLocale ? env().locale : QLocale::system();
}

void setBundleVersion(const QString& version) {
    std::lock_guard<std::mutex> g(env().lock);
    env().bundleVersion = version;
}

QString bundleVersion() {
    std::lock_guard<std::mutex> g(env().lock);
    return env().bundleVersion;
}

void setUrlOpener(std::function<bool(const QUrl&)> opener) {
    std::lock_guard<std::mutex> g(env().lock);
    env().opener = std::move(opener);
}

bool openUrl(const QUrl& url) {
    std::function<bool(const QUrl&)> opener;
    {
        std::lock_guard<std::mutex> g(env().lock);
        // Copied out for the same reason as the clock in now(): the opener runs unlocked.
        opener = env().opener;
    }
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

QString emptyString() {
    return QString(QStringLiteral(""));
}

// ---- Strings ----

bool stringIsValid(const QString& s, bool trim) {
    if (s.isEmpty()) {
        return false;
    }
    if (!trim) {
        return true;
    }
    for (const QChar c : s) {
        if (!c.isSpace()) {
            return true;
        }
    }
    return false;
}

// Null becomes the empty string here; trimKeepNull is the variant that keeps null.
QString stringTrim(const QString& s) {
    if (!stringIsValid(s)) {
        return emptyString();
    }
    return trimKeepNull(s);
}

bool stringEquals(const QString& a, const QString& b, bool trim) {
    const QString x = trim ? trimKeepNull(a) : a;
    const QString y = trim ? trimKeepNull(b) : b;
    // The null tests must come first, because Qt's == treats a null string and an empty one as
    // equal.
    if (x.isNull() && y.isNull()) {
        return true;
    }
    if (x.isNull() || y.isNull()) {
        return false;
    }
    return x.size() == y.size() && x == y;
}

bool stringEqualsCI(const QString& a, const QString& b, bool trim) {
    const QString x = trim ? trimKeepNull(a) : a;
    const QString y = trim ? trimKeepNull(b) : b;
    if (x.isNull() && y.isNull()) {
        return true;
    }
    if (x.isNull() || y.isNull()) {
        return false;
    }
    return x.size() == y.size() && x.compare(y, Qt::CaseInsensitive) == 0;
}

bool stringFindChar(const QString& s, char c) {
    if (s.isNull() || c == 0) {
        return false;
    }
    // The search runs over UTF-8 bytes, so it finds whole characters just for an ASCII `c`; a
    // higher value matches a byte inside some other character's encoding.
    return s.toUtf8().contains(c);
}

bool stringIsValidFilename(const QString& s, bool noLeadingDot) {
    if (s.isNull()) {
        return false;
    }
    // The checks run on a trimmed copy, so a name with white space around it can pass while the
    // caller still holds the untrimmed text.
    const QString t = s.trimmed();
    if (t.isEmpty()) {
        return false;
    }
    static const QString forbidden = QStringLiteral("/\\?%*:|\"<>'");
    for (const QChar c : forbidden) {
        if (t.contains(c)) {
            return false;
        }
    }
    return !(noLeadingDot && t.startsWith(u'.'));
}

bool stringIsValidEmail(const QString& s) {
    if (s.isEmpty()) {
        return false;
    }
    const QString t = s.trimmed();
    // Two dots in a row need their own test, since the pattern's character class would let them
    // through before the @.
    if (t.size() < 3 || t.contains(QStringLiteral(".."))) {
        return false;
    }
    // Top-level domains may be longer than four letters (.museum, .company).
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z0-9a-z._%+-]+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2,63}")));
    return re.match(t).hasMatch();
}

QString stringGetNameFromEmail(const QString& s, bool nilIfInvalid) {
    if (!stringIsValidEmail(s)) {
        return nilIfInvalid ? QString() : emptyString();
    }
    const QString t = s.trimmed();
    // The validity check has made sure that an @ follows at least one character, so indexOf cannot
    // answer -1 and the name is not empty.
    QString name = t.left(t.indexOf(u'@'));
    name.replace(u',', u' ');
    return name.isNull() ? emptyString() : name;
}

// Saturates in two steps: the 64-bit read stops at its own ends, and the result is then cut to the
// int range, so a long digit string gives INT_MAX or INT_MIN and not a wrapped value.
int stringIntValue(const QString& s) {
    const qint64 v = stringLongLongValue(s);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

qint64 stringLongLongValue(const QString& s) {
    const LeadingNumber n = scanLeadingInteger(s);
    qint64 v = 0;
    for (const QChar c : n.digits) {
        const int d = c.unicode() - u'0';
        // Tested before the multiplication, because signed overflow is undefined behaviour. After
        // the digits 922337203685477580, a 7 passes and gives exactly LLONG_MAX, while an 8 lowers
        // the limit to 922337203685477579 and saturates; with a minus sign that answer, LLONG_MIN,
        // is the exact value.
        if (v > (LLONG_MAX - d) / 10) {
            return n.negative ? LLONG_MIN : LLONG_MAX;
        }
        v = v * 10 + d;
    }
    return n.negative ? -v : v;
}

double stringDoubleValue(const QString& s) {
    int i = 0;
    while (i < s.size() && s.at(i).isSpace()) {
        ++i;
    }
    // The longest prefix that reads as a C-locale number.
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    // "3.5 MB" gives 3.5 and ".5" gives 0.5. The exponent needs digits to count, so "2e" reads as
    // 2; a lone sign does not match and gives 0.
    const QRegularExpressionMatch m = re.match(QStringView(s).mid(i));
    if (!m.hasMatch()) {
        return 0.0;
    }
    bool ok = false;
    const double v = QLocale::c().toDouble(m.captured(0), &ok);
    return ok ? v : 0.0;
}

bool stringBoolValue(const QString& s) {
    int i = 0;
    while (i < s.size() && s.at(i).isSpace()) {
        ++i;
    }
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        ++i;
    }
    // Leading zeros are skipped, so "007" is true and "000" is false. "0.5" is false as well,
    // because the dot that follows the zero is not among the accepted characters.
    while (i < s.size() && s.at(i) == u'0') {
        ++i;
    }
    if (i >= s.size()) {
        return false;
    }
    const QChar c = s.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

// ---- Phone numbers ----

QString stringPreparseForTel(const QString& s, int maxCount, bool dropPlus) {
    QString out = emptyString();
    if (s.isEmpty()) {
        return out;
    }
    // Counts kept characters, and just when maxCount is positive; 0 or less means no limit.
    int kept = 0;
    for (const QChar c : s) {
        // Code 32 is the space, so this drops control characters too, while a no-break space (160)
        // is kept.
        if (c.unicode() <= 32 || (dropPlus && c == u'+')) {
            continue;
        }
        out.append(c);
        if (maxCount > 0 && ++kept >= maxCount) {
            break;
        }
    }
    return out;
}

bool stringEqualsPhoneNumbers(const QString& a, const QString& b) {
    // Reduces a number to its dial characters without a leading plus: "+1 (23) 4" and "1234" both
    // become "1234". Null stays null, so it equals just another null.
    auto reduce = [](const QString& s) {
        QString r = preparseCallURL(s);
        if (r.startsWith(u'+')) {
            r.remove(0, 1);
        }
        return r;
    };
    return stringEquals(reduce(a), reduce(b), false);
}

bool stringIsValidQORNumber(const QString& s, bool numeric, bool lenient) {
    if (s.isEmpty() || s.trimmed().isEmpty()) {
        return false;
    }
    // These words are refused in both modes, and the comparison is exact: another letter case or
    // white space around the word gets past it.
    if (s == QStringLiteral("PlayFile") || s == QStringLiteral("RecordFile") ||
        s == QStringLiteral("Barge In")) {
        return false;
    }
    if (!lenient && (s == QStringLiteral("WebRTC") || s == QStringLiteral("anonymous"))) {
        return false;
    }
    if (!numeric) {
        return true;
    }
    // One leading plus or star goes here; stringPreparseForTel then drops spaces, control
    // characters and further plus signs.
    QString rest = s;
    if (rest.startsWith(u'+') || rest.startsWith(u'*')) {
        rest.remove(0, 1);
    }
    rest = stringPreparseForTel(rest, 0, true);
    if (lenient) {
        return true;
    }
    // Reads as a plain number of the user's locale: optional minus, digits, an optional decimal part.
    // Digit strings of any length count (long international numbers).
    const QLocale loc = userLocale();
    const QString point = QRegularExpression::escape(loc.decimalPoint());
    // Built on every call, not kept static, because the decimal point follows the user's locale,
    // which can change. It is escaped since a bare dot would match any character. With a decimal
    // comma "12,5" matches and "12.5" does not.
    const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("-?(\\d+(%1\\d*)?|%1\\d+)").arg(point)));
    return re.match(rest).hasMatch();
}

QString stringGetDisplayNumberName(const QString& number, const QString& name) {
    if (stringIsValid(name)) {
        QString n = name;
        // One leading colon is dropped before the comparison, so the number "100" with the name
        // ":100" shows as "100" and not twice.
        if (n.startsWith(u':')) {
            n.remove(0, 1);
        }
        if (!stringEquals(n, number, false)) {
            // Both texts go into a single arg() call, so a "%2" inside the number is not replaced
            // by the name.
            return QStringLiteral("%1 (%2)").arg(number, n);
        }
    }
    return number;
}

// ---- Links, versions and other text ----

QString stringFromLink(const QString& s) {
    if (!stringIsValid(s)) {
        return s;
    }
    // Escapes are decoded to bytes first and the whole is read as UTF-8 afterwards, because one
    // character can span several escapes, as in %C3%A9.
    const QByteArray in = s.toUtf8();
    QByteArray bytes;
    bytes.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            bytes.append(in[i]);
            continue;
        }
        // An escape that is cut off or not hexadecimal makes the whole text fail with null;
        // nothing is passed through half decoded. The bounds test comes first, so the digits are
        // read inside the array.
        if (i + 2 >= in.size() || !isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            return QString();
        }
        bytes.append(static_cast<char>(QByteArray(in.constData() + i + 1, 2).toInt(nullptr, 16)));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // Bytes that are not valid UTF-8 end in null too, the same answer as for a bad escape.
    if (decoder.hasError()) {
        return QString();
    }
    if (decoded.isNull()) {
        decoded = emptyString();
    }
    static const struct {
        const char16_t* prefix;
        int length;
    } schemes[] = {{u"tel://", 6}, {u"tel:", 4},    {u"dial://", 7}, {u"dial:", 5},   {u"sip://", 6},
                   {u"sip:", 4},   {u"call://", 7}, {u"call:", 5},   {u"file://", 7}, {u"file:", 5}};
    for (const auto& scheme : schemes) {
        if (decoded.startsWith(QStringView(scheme.prefix))) {
            return decoded.mid(scheme.length);
        }
    }
    return decoded;
}

bool isDialLink(const QString& arg) {
    for (const char* scheme : {"tel:", "sip:", "dial:", "call:"}) {
        if (arg.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString launchArgumentPath(const QString& arg) {
    // The desktop hands files as paths or as file: links.
    return arg.startsWith(QLatin1String("file:")) ? QUrl(arg).toLocalFile() : arg;
}

QString stringForLink(const QString& s) {
    if (!stringIsValid(s)) {
        return s;
    }
    // White space around the text is dropped, not escaped, and the rest is escaped as UTF-8 bytes:
    // " a b&c " gives "a%20b%26c". stringFromLink undoes the escapes.
    const QString t = trimKeepNull(s);
    if (!stringIsValid(t)) {
        return t;
    }
    // Everything but the unreserved characters is escaped, which covers the extra set as well.
    return QString::fromLatin1(QUrl::toPercentEncoding(t));
}

QString mailtoLink(const QString& address, const QString& subject, const QString& body) {
    if (!stringIsValidEmail(address)) {
        return QString();
    }
    // Escaping keeps an & or = in the subject or body from starting another field of the link.
    // Null becomes empty, so both fields are present in either case.
    const QString sub = stringForLink(stringIsValid(subject) ? subject : emptyString());
    const QString bod = stringForLink(stringIsValid(body) ? body : emptyString());
    // One arg() call for all three parts: in a chain, an escaped comma (%2C) in text already
    // inserted would be taken for the place marker %2.
    return QStringLiteral("mailto:%1?Subject=%2&body=%3").arg(address, sub, bod);
}

void sendEmail(const QString& address, const QString& subject, const QString& body) {
    const QString link = mailtoLink(address, subject, body);
    // A null link means an invalid address, and then nothing is opened. The opener's answer is not
    // passed on.
    if (!link.isNull()) {
        openUrl(QUrl(link, QUrl::TolerantMode));
    }
}

int stringCompareVersions(const QString& a, const QString& b) {
    if (a.isNull() && b.isNull()) {
        return 0;
    }
    // Null sorts before any non-null text, the empty string included.
    if (a.isNull()) {
        return -1;
    }
    if (b.isNull()) {
        return 1;
    }
    const QString x = trimKeepNull(a);
    const QString y = trimKeepNull(b);
    if (stringEquals(x, y)) {
        return 0;
    }
    return compareComponents(x, y);
}

bool stringIsNewVersion(const QString& v) {
    if (!stringIsValid(v, true)) {
        return false;
    }
    // compareComponents works on views into these two temporaries. They live to the end of the
    // full expression, so the call must stay in one statement with them. A blank version has
    // already been answered with false.
    return compareComponents(v.trimmed(), bundleVersion()) > 0;
}

QString stringFixIP(const QString& s) {
    if (!stringIsValid(s)) {
        return emptyString();
    }
    QString t = s.trimmed();
    t.remove(u' ');
    // An address that already has its brackets is kept, with whatever follows them, such as a
    // port.
    if (t.startsWith(u'[') && t.contains(u']')) {
        return t;
    }
    t.remove(u']');
    t.remove(u'[');
    // Two or more colons mark an IPv6 address, since a host with a port has just one: "a::b"
    // becomes "[a::b]" and "host:5060" stays. Stray brackets were removed above, so they cannot be
    // doubled.
    if (t.count(u':') >= 2) {
        return QStringLiteral("[%1]").arg(t);
    }
    return t.isNull() ? emptyString() : t;
}

QString stringCreateUUID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString randomDigitString(int count) {
    QString out = emptyString();
    if (count <= 0) {
        return out;
    }
    // Identifiers (conference numbers, SIP tags) must not repeat across starts: use the system's CSPRNG.
    QRandomGenerator* rng = QRandomGenerator::system();
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        // bounded(10) gives 0 to 9, so the text may start with zeros and has to be kept as text to
        // hold its length.
        out.append(QChar(u'0' + static_cast<char16_t>(rng->bounded(10))));
    }
    return out;
}

QString stringFormatClockDuration(long seconds, bool forceHours) {
    // 3725 gives 01:02:05. 65 gives 01:05, or 00:01:05 with forceHours.
    if (seconds >= 3600 || seconds <= -3600 || forceHours) {
        return QString::asprintf("%02ld:%02ld:%02ld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    }
    return QString::asprintf("%02ld:%02ld", seconds / 60, seconds % 60);
}

QString stringFormatSize(quint64 bytes) {
    if (bytes == 0) {
        return QStringLiteral("0 bytes");
    }
    // Units are decimal, with 1000 bytes to the KB: 1500 gives 1.5 KB and 2500000 gives 2.5 MB.
    if (bytes < 1000000) {
        return QString::asprintf("%.1f KB", static_cast<double>(bytes) / 1000.0);
    }
    return QString::asprintf("%.1f MB", static_cast<double>(bytes) / 1000000.0);
}

bool hasControlCharacter(const QString& s) {
    // Tabs and line breaks are in this category as well, so a text of several lines answers true.
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

}  // namespace tools

QByteArray trimmedUtfString(const QString& s, bool escapeQuotes) {
    if (s.isNull()) {
        return QByteArray();
    }
    QString t = s;
    if (escapeQuotes) {
        t.replace(u'"', QStringLiteral("%22"));
    }
    QByteArray out = t.trimmed().toUtf8();
    // Text that is empty after trimming must come back as a non-null array, because null is the
    // answer for a null input.
    if (out.isNull()) {
        out = QByteArray("");
    }
    return out;
}

QString preparseCallURL(const QString& s) {
    if (s.isNull()) {
        return QString();
    }
    QString out = tools::emptyString();
    // Works byte by byte: a non-ASCII character disappears whole, since none of its UTF-8 bytes
    // passes isDialByte. "+1 (23)-4" gives "+1234".
    for (const char c : s.toUtf8()) {
        if (tools::isDialByte(static_cast<unsigned char>(c))) {
            out.append(QLatin1Char(c));
        }
    }
    return out;
}

bool isValidDialNumber(const QString& s) {
    if (s.isNull() || !tools::stringIsValid(s.trimmed())) {
        return false;
    }
    // Tested on the untrimmed text, because trimming would hide a line break at either end.
    if (tools::hasControlCharacter(s)) {
        return false;
    }
    // An @ is enough to accept the text as an address; the test for dial characters below is then
    // skipped.
    if (s.contains(u'@')) {
        return true;
    }
    // Without an @ at least one dial character must remain, so "()" is refused.
    return !preparseCallURL(s).isEmpty();
}
