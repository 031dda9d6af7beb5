#include "app/core/PListXml.h"

#include "app/core/PListCheck.h"
#include "app/core/XmlReader.h"
#include "app/core/XmlReaderPlain.h"

#include <locale.h>
#include <QRegularExpression>
#include <QStringView>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace plist::xml {
namespace {

const QDateTime kPlistEpoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
constexpr qint64 kEpochFrom1970 = 978307200;
constexpr int kMinYear = 1, kMaxYear = 9999;

// XML refuses the C0 controls (but tab, line feed and carriage return) and U+FFFE/U+FFFF, and turns carriage
// returns into line feeds; libplist writes them all as they are, in strings. A text holding any of them is
// read with each of them, and each line feed, spelled with a line feed first: a line feed as two, a carriage
// return as a line feed and a space (white space wherever it was), any other as a line feed, a '0' and a
// letter. In markup a digit after white space is never well-formed, so the pair keeps a tag as broken as the
// character did; in text, comments, CDATA sections and attribute values it is harmless and can end nothing.
// A value's text is spelled back when its element ends. A character reference to a line feed becomes the
// pair for a line feed, so that no pair is made up by one; inside a CDATA section it is text and stays.
constexpr char16_t kLead = u'\n';
constexpr char16_t kCarriageReturn = u' ';
constexpr char16_t kOther = u'0';
// The letter for C0 control c (1 to 31) at c - 1, then for U+FFFE and U+FFFF.
constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg";
constexpr int kNonCharacters = 31;

// What XML refuses or changes: the C0 controls but tab and line feed, U+FFFE and U+FFFF.
// A NUL is left as it is: no letter stands for it, and XML refuses it where it stays.
bool needsSpelling(char16_t c) {
    return (c != 0 && c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF;
}

// The length of the character reference to a line feed at `at` ("&#10;", "&#x0a;", ...), or 0.
qsizetype lineFeedReference(QStringView s, qsizetype at) {
    qsizetype i = at + 1;
    if (i >= s.size() || s[i] != u'#')
        return 0;
    const bool hex = ++i < s.size() && s[i] == u'x';
    if (hex)
        ++i;
    const qsizetype first = i;
    quint32 value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d < 0)
            break;
        value = value * (hex ? 16 : 10) + quint32(d);
        if (value > 10)
            return 0;
    }
    return i > first && i < s.size() && s[i] == u';' && value == 10 ? i + 1 - at : 0;
}

// Where a character stands: a reference is one only in markup and text, not in a CDATA section, a comment
// or a processing instruction.
enum class Section : quint8 { Markup, Cdata, Comment, Instruction };

// The section that starts or ends at `at`, or `section` when none does.
Section sectionAt(QStringView s, qsizetype at, Section section) {
    const QStringView rest = s.mid(at);
    switch (section) {
        case Section::Markup:
            if (rest.startsWith(u"<![CDATA["))
                return Section::Cdata;
            if (rest.startsWith(u"<!--"))
                return Section::Comment;
            if (rest.startsWith(u"<?"))
                return Section::Instruction;
            return section;
        case Section::Cdata:
            return rest.startsWith(u"]]>") ? Section::Markup : section;
        case Section::Comment:
            return rest.startsWith(u"-->") ? Section::Markup : section;
        case Section::Instruction:
            return rest.startsWith(u"?>") ? Section::Markup : section;
    }
    return section;
}

QString spell(QStringView s) {
    QString out;
    out.reserve(s.size() + s.size() / 8);
    Section section = Section::Markup;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'<' || c == u']' || c == u'-' || c == u'?')
            section = sectionAt(s, i, section);
        if (c == u'\n') {
            out += QChar(kLead);
            out += QChar(kLead);
        } else if (c == u'\r') {
            out += QChar(kLead);
            out += QChar(kCarriageReturn);
        } else if (needsSpelling(c)) {
            out += QChar(kLead);
            out += QChar(kOther);
            out += QChar(kLetters[c < 0x20 ? c - 1 : kNonCharacters + (c - 0xFFFE)]);
        } else if (const qsizetype reference =
                       c == u'&' && section == Section::Markup ? lineFeedReference(s, i) : 0) {
            out += QChar(kLead);
            out += QChar(kLead);
            i += reference - 1;
        } else {
            out += QChar(c);
        }
    }
    return out;
}

int letterIndex(char16_t c) {
    for (int k = 0; k < kNonCharacters + 2; ++k)
        if (kLetters[k] == c)
            return k;
    return -1;
}

QString spellBack(const QString& s) {
    if (!s.contains(QChar(kLead)))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t next = i + 1 < s.size() ? s[i + 1].unicode() : 0;
        const int k = next == kOther && i + 2 < s.size() ? letterIndex(s[i + 2].unicode()) : -1;
        if (s[i] != QChar(kLead)) {
            out += s[i];
        } else if (next == kLead || next == kCarriageReturn) {
            out += QChar(next == kLead ? u'\n' : u'\r');
            ++i;
        } else if (k >= 0) {
            out += QChar(char16_t(k < kNonCharacters ? k + 1 : 0xFFFE + (k - kNonCharacters)));
            i += 2;
        } else {
            out += s[i];  // made by no spelling: kept
        }
    }
    return out;
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes of a number's or a date's text past its leading white space, NUL-terminated.
QByteArray numberText(const QString& text) {
    QByteArray b = text.toUtf8();
    qsizetype i = 0;
    while (i < b.size() && isXmlSpace(b[i]))
        ++i;
    return b.mid(i);
}

qlonglong integerOf(const QString& text) {
    const QByteArray b = numberText(text);
    const char* s = b.constData();
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    quint64 v = strtoull(s, nullptr, 0);
    if (negative)
        v = 0 - v;
    return qlonglong(v);  // two's complement, as the library keeps integers
}

double realOf(const QString& text) {
    // The library's atof read a real in the process's locale, so "1.5" as 1 where the decimal sign is a
    // comma, though it writes a point: read as written.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray b = numberText(text);
    return c ? strtod_l(b.constData(), nullptr, c) : strtod(b.constData(), nullptr);
}

// Days from 1970-01-01 to the first of month `m` (1 to 12) of year `y` of the proleptic Gregorian calendar.
qint64 daysTo(qint64 y, qint64 m) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds since 1970 of the broken-down UTC time, with day and time fields past their range carried over.
qint64 secondsOf(const tm& t) {
    qint64 year = qint64(t.tm_year) + 1900 + t.tm_mon / 12;
    qint64 month = t.tm_mon % 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    const qint64 days = daysTo(year, month + 1) + t.tm_mday - 1;
    return days * 86400 + qint64(t.tm_hour) * 3600 + qint64(t.tm_min) * 60 + t.tm_sec;
}

std::optional<QDateTime> dateOf(const QString& text) {
    const QByteArray b = numberText(text);
    qint64 since1970 = 0;
    if (b.size() >= 11 && b.size() < 32) {
        tm t{};
        strptime(b.constData(), "%Y-%m-%dT%H:%M:%SZ", &t);
        since1970 = secondsOf(t);
    }
    return dateFromSeconds(double(since1970 - kEpochFrom1970));
}

int base64Value(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    if (c == u'=')
        return -2;  // padding: ends its group's bytes
    return -1;
}

QByteArray dataOf(const QString& text) {
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    int group[4];
    int count = 0;
    for (QChar ch : text) {
        const int v = base64Value(ch.unicode());
        if (v == -1)
            continue;
        group[count++] = v;
        if (count < 4)
            continue;
        count = 0;
        if (group[0] >= 0 && group[1] >= 0)
            out += char((group[0] << 2) + (group[1] >> 4));
        if (group[1] >= 0 && group[2] >= 0)
            out += char((group[1] << 4) + (group[2] >> 2));
        if (group[2] >= 0 && group[3] >= 0)
            out += char((group[2] << 6) + group[3]);
    }
    return out;
}

// One pass of the shared XML reader over the text, each element as it comes.
class Reader final : public xmlread::Handler {
public:
    // Check takes every decision of Build, the same reasons in the same order, but keeps nothing of the
    // tree: no key, no value, no text but a date's (whose range can refuse the list).
    enum class Mode : quint8 { Build, Check };

    // Reads `text` from byte `from` on. With `keys`, a dictionary at the root keeps only the items under
    // them: the others' values are read as in Check.
    Reader(QByteArray text, qsizetype from, bool spelled, Mode mode, const QStringList* keys = nullptr)
        : m_text(std::move(text)), m_from(from), m_spelled(spelled), m_build(mode == Mode::Build) {
        if (keys) {
            m_keys.emplace(keys->cbegin(), keys->cend());
            std::sort(m_keys->begin(), m_keys->end(), shorterOrBefore);
        }
    }

    // Reads the text through the plain reader, else through expat; nothing where the plain reader declines
    // it, which leaves this reader spent.
    std::optional<QString> run(QVariant* out, bool plain) {
        xmlread::Options options;
        options.encoding = "UTF-8";  // decoded and encoded again: the declaration no longer holds
        // The reader's own bounds sit just past the list's, whose reasons then come first.
        options.bounds.elements = qint64(check::kMaxNodes) + 1;
        options.bounds.depth = check::kMaxDepth + 4;
        options.bounds.bytes = m_text.size();
        bool malformed = false;
        const QByteArrayView document = QByteArrayView(m_text).sliced(m_from);
        QString why;
        if (plain) {
            std::optional<QString> answer = xmlread::plain::read(document, options, *this);
            if (!answer)
                return std::nullopt;
            why = std::move(*answer);
        } else {
            why = xmlread::read(document, options, *this, &malformed);
        }
        m_text = {};
        if (malformed) {
            // A spelled text has twice the line feeds of the file: its line is no line of the file.
            if (m_spelled)
                why.remove(QRegularExpression(QStringLiteral(" \\(line \\d+\\)$")));
            return QStringLiteral("not a well-formed property list: %1").arg(why);
        }
        if (!why.isEmpty())
            return why == m_why ? why : QStringLiteral("property list refused: %1").arg(why);
        if (!m_root)
            return QStringLiteral("property list holds no value");
        *out = std::move(*m_root);
        return QString();
    }

    // Each step answers whether the list goes on; one that refuses it says why in m_why. Going on is the
    // rule, and costs no string.
    QString startElement(QStringView name, const xmlread::Attributes&) override {
        return start(name) ? QString() : m_why;
    }
    QString endElement() override { return end() ? QString() : m_why; }
    QString characters(QStringView text, bool cdata) override {
        return characters1(text, cdata) ? QString() : m_why;
    }
    // The same steps for the plain reader, which then asks for the reason only where one refuses.
    bool plainStart(QStringView name, const xmlread::Attributes&) { return start(name); }
    bool plainEnd() { return end(); }
    bool plainText(QStringView text) { return characters1(text, false); }
    bool plainInstruction() { return instruction(); }
    QString refusal() const { return m_why; }
    // A value's text is wanted only where it is kept, or where it can refuse the list (a date's range).
    bool wantsText() const override { return !insideValue() || building() || m_open.back() == Kind::Date; }
    QString processingInstruction() override { return instruction() ? QString() : m_why; }

private:
    bool refuse(QString why) {
        m_why = std::move(why);
        return false;
    }

    bool instruction() {
        return !insideValue() ||
               refuse(QStringLiteral("not a property list: a processing instruction inside a value"));
    }

    enum class Kind : quint8 { Wrapper, Array, Dict, Key, String, Integer, Real, True, False, Date, Data };

    static bool isContainer(Kind kind) { return kind == Kind::Array || kind == Kind::Dict; }

    // An open array or dictionary. Values hold no elements, so at most one value is open, innermost: its
    // text is m_value.
    struct Container {
        QVariantList list;                           // an array's items so far
        std::map<QString, QVariant> map;             // a dictionary's items so far: a QVariantMap's own tree
        std::map<QString, QVariant>::iterator last;  // the item put in last, when the map holds any
        QString key;                                 // a dictionary's key waiting for its value, when hasKey
        bool hasKey = false;                         // (a key not kept has none: its value is not either)
    };

    static std::u16string_view units(QStringView s) { return {s.utf16(), size_t(s.size())}; }

    // The order of the kept keys: by length first, so that most comparisons with a key look at no unit.
    static bool shorterOrBefore(QStringView a, QStringView b) {
        if (a.size() != b.size())
            return a.size() < b.size();
        return std::memcmp(a.utf16(), b.utf16(), size_t(a.size()) * sizeof(char16_t)) < 0;
    }

    // Whether a value is kept: in Build, but for the value of a key of the root that is not kept.
    bool building() const { return m_build && !m_skipping; }

    // Whether `n` is `name`, of as many units: compared as bytes of a length known here, which the compiler
    // does in a word or two.
    template <size_t N>
    static bool is(std::u16string_view n, const char16_t (&name)[N]) {
        return std::memcmp(n.data(), name, (N - 1) * sizeof(char16_t)) == 0;
    }

    // The kind of element `name` names (the <plist> wrapper included), by its length and a letter first: one
    // comparison at most, since it runs for every element.
    static std::optional<Kind> kindOf(QStringView name) {
        const std::u16string_view n = units(name);
        const auto match = [](bool same, Kind kind) {
            return same ? std::optional<Kind>(kind) : std::nullopt;
        };
        switch (n.size()) {
            case 3:
                return match(is(n, u"key"), Kind::Key);
            case 4:
                if (n[0] == u't')
                    return match(is(n, u"true"), Kind::True);
                if (n[0] == u'r')
                    return match(is(n, u"real"), Kind::Real);
                if (n[1] == u'i')
                    return match(is(n, u"dict"), Kind::Dict);
                if (n[3] == u'e')
                    return match(is(n, u"date"), Kind::Date);
                return match(is(n, u"data"), Kind::Data);
            case 5:
                if (n[0] == u'f')
                    return match(is(n, u"false"), Kind::False);
                if (n[0] == u'a')
                    return match(is(n, u"array"), Kind::Array);
                return match(is(n, u"plist"), Kind::Wrapper);
            case 6:
                return match(is(n, u"string"), Kind::String);
            case 7:
                return match(is(n, u"integer"), Kind::Integer);
            default:
                return std::nullopt;
        }
    }

    bool insideValue() const {
        return !m_open.empty() && m_open.back() != Kind::Wrapper && !isContainer(m_open.back());
    }

    bool start(QStringView name) {
        if (++m_elements > check::kMaxNodes)
            return refuse(QStringLiteral("property list too large"));
        if (insideValue())
            return refuse(QStringLiteral("not a property list: <%1> inside a value").arg(name.left(64)));
        if (m_containers.empty() && m_root)
            return refuse(QStringLiteral("not a property list: more after its value"));
        std::optional<Kind> kind = kindOf(name);
        if (kind == Kind::Wrapper) {
            if (!m_open.empty())
                return refuse(QStringLiteral("not a property list: <plist> inside a value or <plist>"));
            m_open.emplace_back(Kind::Wrapper);
            return true;
        }
        if (!kind)
            return refuse(QStringLiteral("not a property list: unknown element <%1>").arg(name.left(64)));
        if (!m_open.empty() && m_open.back() == Kind::Dict && !m_containers.back().hasKey) {
            if (*kind != Kind::Key)
                return refuse(QStringLiteral("not a property list: a dictionary value without its key"));
        } else if (*kind == Kind::Key) {
            kind = Kind::String;  // where a value stands, a key is one
        }
        if (m_containers.size() > size_t(check::kMaxDepth))
            return refuse(QStringLiteral("property list nested too deeply"));
        if (isContainer(*kind))
            m_containers.emplace_back();
        m_open.push_back(*kind);
        return true;
    }

    bool end() {
        const Kind kind = m_open.back();
        m_open.pop_back();
        const auto text = [&] {
            QString t(reinterpret_cast<const QChar*>(m_value.data()), qsizetype(m_value.size()));
            m_value.clear();  // keeps its buffer for the next value
            return m_spelled ? spellBack(t) : t;
        };
        if (isContainer(kind) && m_containers.size() == 1)
            m_skipping = false;  // the root's last key not kept, left without its value, takes no value
        // A value not kept is neither converted nor built: only its place counts.
        if (!building() && kind != Kind::Wrapper && kind != Kind::Key && kind != Kind::Date) {
            if (isContainer(kind))
                m_containers.pop_back();
            return drop();
        }
        switch (kind) {
            case Kind::Wrapper:
                return m_root || refuse(QStringLiteral("property list holds no value"));
            case Kind::Array: {
                QVariant value(std::move(m_containers.back().list));
                m_containers.pop_back();
                return attach(std::move(value));
            }
            case Kind::Dict: {
                // A key still waiting for its value is dropped.
                QVariant value(QVariantMap(std::move(m_containers.back().map)));
                m_containers.pop_back();
                return attach(std::move(value));
            }
            case Kind::Key:
                // Containers are opened outermost first: the first is the root's.
                if (m_keys && building() && m_containers.size() == 1 && !keptKey()) {
                    m_skipping = true;
                    m_containers.back().hasKey = true;  // its text is no matter: its value is not kept
                    m_value.clear();
                    return true;
                }
                m_containers.back().key = text();
                m_containers.back().hasKey = true;
                return true;
            case Kind::String:
                return attach(QVariant(text()));
            case Kind::Integer:
                return attach(QVariant(integerOf(text())));
            case Kind::Real:
                return attach(QVariant(realOf(text())));
            case Kind::True:
            case Kind::False:
                return attach(QVariant(kind == Kind::True));
            case Kind::Date:
                if (const std::optional<QDateTime> date = dateOf(text()))
                    return attach(QVariant(*date));
                return refuse(QStringLiteral("property list holds a date out of range"));
            case Kind::Data:
                return attach(QVariant(dataOf(text())));
        }
        return true;
    }

    // Whether the key in m_value is one of the root's kept.
    bool keptKey() const {
        const QStringView value(m_value.data(), qsizetype(m_value.size()));
        if (!m_spelled)
            return std::binary_search(m_keys->begin(), m_keys->end(), value, shorterOrBefore);
        const QString spelledBack = spellBack(value.toString());
        return std::binary_search(m_keys->begin(), m_keys->end(), QStringView(spelledBack), shorterOrBefore);
    }

    // The end of a value not kept: as attach(), with nothing to attach.
    bool drop() {
        if (m_open.empty() || m_open.back() == Kind::Wrapper) {
            m_root.emplace();  // what matters in a pass without a tree is that there is one
            return true;
        }
        m_containers.back().hasKey = false;
        if (m_containers.size() == 1)
            m_skipping = false;  // the value of a key of the root not kept has ended
        return true;
    }

    bool attach(QVariant&& value) {
        if (m_open.empty() || m_open.back() == Kind::Wrapper) {
            m_root = std::move(value);
            return true;
        }
        if (!building())
            return drop();  // a date, read for its range alone
        Container& parent = m_containers.back();
        if (m_open.back() == Kind::Array) {
            parent.list.append(std::move(value));
        } else {
            // A key that follows the one before it in order (every key of a QVariantMap our writer wrote,
            // runs of numbered keys) goes in beside it with two comparisons; any other finds its place as
            // in any map. A later duplicate replaces the value.
            const auto hint = parent.map.empty() ? parent.map.end() : std::next(parent.last);
            const size_t before = parent.map.size();
            parent.last = parent.map.try_emplace(hint, std::move(parent.key), std::move(value));
            if (parent.map.size() == before)
                parent.last->second = std::move(value);  // untouched by try_emplace when the key is there
            parent.hasKey = false;
        }
        return true;
    }

    bool characters1(QStringView text, bool cdata) {
        if (insideValue()) {
            if (!building() && m_open.back() != Kind::Date)
                return true;
            // Into one buffer for every value: most are keys and short strings, which then cost no allocation
            // until they are kept.
            m_value.append(text.utf16(), size_t(text.size()));
            return true;
        }
        if (cdata)
            return refuse(QStringLiteral("not a property list: a CDATA section outside a value"));
        const auto white = [](QStringView t) {
            return std::all_of(t.begin(), t.end(),
                               [](QChar c) { return c.unicode() <= 0x7F && isXmlSpace(char(c.unicode())); });
        };
        if (!(m_spelled ? white(spellBack(text.toString())) : white(text)))
            return refuse(m_root ? QStringLiteral("not a property list: more after its value")
                                 : QStringLiteral("not a property list: text outside a value"));
        return true;
    }

    QByteArray m_text;
    const qsizetype m_from;
    const bool m_spelled;
    const bool m_build;
    std::optional<std::vector<QString>> m_keys;  // the keys of the root kept, in order, when not all
    bool m_skipping = false;                     // inside the value of a key of the root not kept
    QString m_why;                               // the last reason of ours
    std::vector<Kind> m_open;                    // the elements open, outermost first
    std::vector<Container> m_containers;         // the arrays and dictionaries among them
    std::u16string m_value;                      // the text of the open value so far
    quint64 m_elements = 0;
    std::optional<QVariant> m_root;
};

// Whether the UTF-8 bytes hold a character XML refuses or changes (needsSpelling).
bool bytesNeedSpelling(QByteArrayView b) {
    for (qsizetype i = 0; i < b.size(); ++i) {
        const uchar c = uchar(b[i]);
        if (c < 0x20 && c != '\t' && c != '\n')
            return true;
        if (c == 0xEF && i + 2 < b.size() && uchar(b[i + 1]) == 0xBF && (uchar(b[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

// Whether the text holds more than `bound` places where a start tag can be: a '<' that opens no end tag,
// comment, CDATA section, declaration or processing instruction. Every element has one such '<' of its own.
bool startTagsPast(QByteArrayView b, quint64 bound) {
    if (b.isEmpty())
        return false;
    quint64 count = 0;
    const char* end = b.data() + b.size();
    for (const char* p = b.data(); (p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p))));) {
        if (++p == end || (*p != '/' && *p != '!' && *p != '?')) {
            if (++count > bound)
                return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QDateTime> dateFromSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 4e11)
        return std::nullopt;
    const QDateTime date = kPlistEpoch.addMSecs(std::llround(seconds * 1000));
    if (date.date().year() < kMinYear || date.date().year() > kMaxYear)
        return std::nullopt;
    return date;
}

namespace {

// read(): with `checkFirst`, through the check pass whatever the text; with `plainFirst`, through the plain
// reader where it takes the text.
bool readText(const QByteArray& text, QVariant* out, QString* error, bool checkFirst, const QStringList* keys,
              bool plainFirst = true) {
    // White space before the XML declaration, where XML refuses it, was no matter to the library.
    qsizetype lead = 0;
    while (lead < text.size() && isXmlSpace(text[lead]))
        ++lead;
    if (lead == text.size() || text[lead] != '<')
        lead = 0;
    QByteArray bytes = text;  // the bytes as they are: no copy
    bool spelled = false;
    if (!QByteArrayView(text).isValidUtf8() || bytesNeedSpelling(QByteArrayView(text).sliced(lead))) {
        // Invalid bytes become U+FFFD, as they did in the strings of the library's tree.
        const QString decoded = QString::fromUtf8(QByteArrayView(text).sliced(lead));
        spelled =
            std::any_of(decoded.cbegin(), decoded.cend(), [](QChar c) { return needsSpelling(c.unicode()); });
        bytes = (spelled ? spell(decoded) : decoded).toUtf8();
        lead = 0;
    }
    QVariant tree;
    // Expat reads, from the start, what the plain reader declines.
    const auto pass = [&](Reader::Mode mode, const QStringList* kept) {
        if (plainFirst)
            if (std::optional<QString> why = Reader(bytes, lead, spelled, mode, kept).run(&tree, true))
                return *why;
        return *Reader(bytes, lead, spelled, mode, kept).run(&tree, false);
    };
    QString why;
    // Where the text may hold more elements than a list may, it is read once without its tree first: a list
    // past the bound is then refused before a tree is built for it and thrown away.
    if (checkFirst || startTagsPast(QByteArrayView(bytes).sliced(lead), check::kMaxNodes))
        why = pass(Reader::Mode::Check, nullptr);
    if (why.isEmpty())
        why = pass(Reader::Mode::Build, keys);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    *out = tree;
    return true;
}

}  // namespace

bool read(const QByteArray& text, QVariant* out, QString* error, const QStringList* keys) {
    return readText(text, out, error, false, keys);
}

bool readCheckingFirst(const QByteArray& text, QVariant* out, QString* error) {
    return readText(text, out, error, true, nullptr);
}

bool readThroughExpat(const QByteArray& text, QVariant* out, QString* error) {
    return readText(text, out, error, false, nullptr, false);
}

}  // namespace plist::xml
