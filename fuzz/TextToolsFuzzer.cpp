// The text tools that read what the PBX sends (app/core/Tools.h, ToolsData.h): the web-meeting parameters as
// JSON, colours, numbers, versions, e-mail addresses and their mailto: links, UTC date texts, phone numbers
// and addresses. The first byte picks the tool; the rest is its UTF-8 text (two texts split at the first
// zero byte), or for JSON a recipe (Script.h's expand) of a text of up to 2 MiB, past the longest read.
//
// Besides no crash: a version compares equal to itself and opposite to another both ways; a number reads the
// same as an int, clamped; an address taken as an e-mail address makes a mailto: link without a control
// character; a colour is the hexadecimal it was read from; a UTC date text read is written back unchanged;
// a prepared phone number keeps no white space and no more characters than asked.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <algorithm>
#include <climits>

#include "app/core/CoreLog.h"
#include "app/core/Tools.h"
#include "app/core/ToolsData.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/QtSupport.h"
#include "fuzz/Script.h"

namespace {

constexpr size_t kLargestJson = size_t(2) << 20;

QString utf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

bool hexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

void versions(const QString& a, const QString& b) {
    const int ab = tools::stringCompareVersions(a, b);
    const int ba = tools::stringCompareVersions(b, a);
    if (ab != -ba || ab < -1 || ab > 1 || tools::stringCompareVersions(a, a) != 0) {
        fuzz::fail("versions of %lld and %lld characters compare %d one way and %d the other",
                   static_cast<long long>(a.size()), static_cast<long long>(b.size()), ab, ba);
    }
    (void)tools::stringIsNewVersion(a);
}

void numbers(const QString& s) {
    const qint64 wide = tools::stringLongLongValue(s);
    const int narrow = tools::stringIntValue(s);
    if (narrow != int(std::clamp<qint64>(wide, INT_MIN, INT_MAX))) {
        fuzz::fail("%d as an int, %lld as a long long", narrow, static_cast<long long>(wide));
    }
    bool plain = !s.isEmpty() && s.size() <= 18;
    for (QChar c : s) {
        plain = plain && c >= u'0' && c <= u'9';
    }
    if (plain && wide != s.toLongLong()) {
        fuzz::fail("%s read as %lld", qPrintable(s), static_cast<long long>(wide));
    }
    (void)tools::stringDoubleValue(s);
    (void)tools::stringBoolValue(s);
}

void email(const QString& address, const QString& text) {
    const bool valid = tools::stringIsValidEmail(address);
    const QString link = tools::mailtoLink(address, text, text);
    if (valid == link.isNull() || tools::hasControlCharacter(link)) {
        fuzz::fail("an address %s valid makes a link of %lld characters", valid ? "taken as" : "not",
                   static_cast<long long>(link.size()));
    }
    if (valid == tools::stringGetNameFromEmail(address, true).isNull()) {
        fuzz::fail("a name read from an address that is %s", valid ? "valid" : "not valid");
    }
}

void colour(const QString& s) {
    const QColor c = tools::colorFromHex(s, 1.0);
    if (!c.isValid()) {
        return;
    }
    QString hex = s.trimmed();
    if (hex.startsWith(u"0x", Qt::CaseInsensitive)) {
        hex.remove(0, 2);
    }
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), hexDigit) ||
        c.name() != u'#' + hex.toLower()) {
        fuzz::fail("%s read as the colour %s", qPrintable(s.left(40)), qPrintable(c.name()));
    }
}

void dates(const QString& s) {
    const QDateTime moment = tools::dateGetLocalDateFromUTC(s, true);
    if (moment.isValid() && tools::stringGetUTCFormateDate(moment) != s) {
        fuzz::fail("the UTC text %s written back as %s", qPrintable(s.left(40)),
                   qPrintable(tools::stringGetUTCFormateDate(moment)));
    }
    (void)tools::stringGetLocalDateFromUTC(s, false, false, true, false);
    (void)tools::stringGetLocalDateFromUTCV15(s);
    (void)tools::stringGetLocalDateAndOffsetFromUTC(s);
    (void)tools::stringGetFormattedLocalTimeFromLocalTime(s, true);
    (void)tools::stringGetUTCFormateDate(s);
    (void)tools::dateGetLocalDateFromUTC(s, false);
}

void phones(const QString& a, const QString& b, int most) {
    const QString kept = tools::stringPreparseForTel(a, most, true);
    if ((most > 0 && kept.size() > most) ||
        std::any_of(kept.begin(), kept.end(), [](QChar c) { return c.unicode() <= 32 || c == u'+'; })) {
        fuzz::fail("a number prepared to %lld characters, at most %d", static_cast<long long>(kept.size()),
                   most);
    }
    if (tools::stringEqualsPhoneNumbers(a, b) != tools::stringEqualsPhoneNumbers(b, a)) {
        fuzz::fail("numbers equal one way only");
    }
    (void)tools::stringIsValidQORNumber(a, true, false);
    (void)tools::stringIsValidQORNumber(a, true, true);
    (void)tools::stringGetDisplayNumberName(a, b);
    if (tools::stringFixIP(a).contains(u' ')) {
        fuzz::fail("an address with a space");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::startQt(argc, argv);
    corelog::setSink([](const QString&) {});
    tools::setLocalTimeZone(QTimeZone("Europe/Berlin"));
    tools::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    tools::setBundleVersion(QStringLiteral("15.0.37002.0"));
    tools::setClock([] { return QDateTime(QDate(2026, 3, 29), QTime(1, 30), QTimeZone::utc()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = fuzz::takeByte(data, size);
    const std::string_view rest = fuzz::text(data, size);
    const size_t zero = rest.find('\0');
    const QString a = utf8(rest.substr(0, zero));
    const QString b = zero == std::string_view::npos ? QString() : utf8(rest.substr(zero + 1));
    switch (which % 7) {
        case 0: {
            fuzz::Script recipe(data, size);
            const std::string json = fuzz::expand(recipe, kLargestJson);
            const QVariant v = tools::dictionaryWithJSONString(utf8(json));
            if (v.isValid() && v.typeId() != QMetaType::QVariantMap &&
                v.typeId() != QMetaType::QVariantList) {
                fuzz::fail("JSON read as a %s", v.typeName());
            }
            if (v.isValid() && json.size() > size_t(tools::kMaxJsonBytes)) {
                fuzz::fail("a JSON text of %zu bytes read", json.size());
            }
            break;
        }
        case 1:
            colour(utf8(rest));
            break;
        case 2:
            numbers(utf8(rest));
            break;
        case 3:
            versions(a, b);
            break;
        case 4:
            email(a, b);
            break;
        case 5:
            dates(utf8(rest));
            break;
        default:
            phones(a, b, which / 7);
            break;
    }
    return 0;
}
