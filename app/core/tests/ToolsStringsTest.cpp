#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "app/core/Tools.h"
#include "app/core/tests/QtPrinters.h"

namespace {

const QString nil;

// A test row's text: null stands for nil.
struct S {
    const char* text;
    QString q() const { return text ? QString::fromUtf8(text) : QString(); }
};

TEST(ToolsStrings, ValidityAndTrim) {
    EXPECT_TRUE(tools::stringIsValid("   ", false));
    EXPECT_FALSE(tools::stringIsValid("   ", true));
    EXPECT_FALSE(tools::stringIsValid(nil, false));
    EXPECT_FALSE(tools::stringIsValid("", false));
    EXPECT_TRUE(tools::stringIsValid(" a\n", true));

    // The empty answer is a real empty string, never nil.
    EXPECT_FALSE(tools::stringTrim(nil).isNull());
    EXPECT_EQ(tools::stringTrim(nil), "");
    EXPECT_FALSE(tools::stringTrim("   ").isNull());
    EXPECT_EQ(tools::stringTrim("  a b\t\n"), "a b");
}

TEST(ToolsStrings, EqualityKeepsNilApartFromEmpty) {
    struct Row {
        S a, b;
        bool trim, equals, equalsCI;
    } rows[] = {
        {{nullptr}, {nullptr}, false, true, true},
        {{nullptr}, {""}, false, false, false},
        {{""}, {nullptr}, true, false, false},
        {{" abc"}, {"abc"}, false, false, false},
        {{" abc"}, {"abc"}, true, true, true},
        {{"abc"}, {"ABC"}, false, false, true},
        {{"abc"}, {"abcd"}, false, false, false},
        {{"straße"}, {"STRASSE"}, false, false, false},  // lengths differ: never equal
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringEquals(r.a.q(), r.b.q(), r.trim), r.equals) << r.a.text << "|" << r.b.text;
        EXPECT_EQ(tools::stringEqualsCI(r.a.q(), r.b.q(), r.trim), r.equalsCI) << r.a.text << "|" << r.b.text;
    }
}

TEST(ToolsStrings, FindCharLooksAtUtf8Bytes) {
    EXPECT_TRUE(tools::stringFindChar("a@b", '@'));
    EXPECT_FALSE(tools::stringFindChar("ab", '@'));
    EXPECT_FALSE(tools::stringFindChar(nil, '@'));
    EXPECT_FALSE(tools::stringFindChar("ab", '\0'));
    EXPECT_TRUE(tools::stringFindChar(QString::fromUtf8("é"), static_cast<char>(0xC3)));
}

TEST(ToolsStrings, FileNames) {
    struct Row {
        S name;
        bool noLeadingDot, valid;
    } rows[] = {
        {{"report.txt"}, true, true}, {{" report "}, true, true},  {{nullptr}, false, false},
        {{"   "}, false, false},      {{"a/b"}, false, false},     {{"a\\b"}, false, false},
        {{"a?b"}, false, false},      {{"50%"}, false, false},     {{"a*"}, false, false},
        {{"c:"}, false, false},       {{"a|b"}, false, false},     {{"\"q\""}, false, false},
        {{"<a>"}, false, false},      {{"it's"}, false, false},    {{".hidden"}, false, true},
        {{".hidden"}, true, false},   {{" .hidden"}, true, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringIsValidFilename(r.name.q(), r.noLeadingDot), r.valid) << r.name.text;
    }
}

TEST(ToolsStrings, EmailAddresses) {
    struct Row {
        S text;
        bool valid;
        S name;  // stringGetNameFromEmail without the nil flag
    } rows[] = {
        {{"anna@example.com"}, true, {"anna"}},
        {{" anna.b@mail.example.org "}, true, {"anna.b"}},
        {{"smith,john@example.com"}, false, {""}},
        {{"info@museum.museum"}, true, {"info"}},  // long top-level domains are real
        {{"a..b@example.com"}, false, {""}},
        {{"anna@example"}, false, {""}},
        {{"anna@@example.com"}, false, {""}},
        {{"a@"}, false, {""}},
        {{""}, false, {""}},
        {{nullptr}, false, {""}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringIsValidEmail(r.text.q()), r.valid) << r.text.text;
        EXPECT_EQ(tools::stringGetNameFromEmail(r.text.q(), false), r.name.q()) << r.text.text;
        EXPECT_EQ(tools::stringGetNameFromEmail(r.text.q(), true).isNull(), !r.valid) << r.text.text;
    }
}

TEST(ToolsStrings, ScalarReadsLikeNSString) {
    EXPECT_EQ(tools::stringIntValue("42"), 42);
    EXPECT_EQ(tools::stringIntValue("  -17abc"), -17);
    EXPECT_EQ(tools::stringIntValue("abc"), 0);
    EXPECT_EQ(tools::stringIntValue("99999999999"), INT_MAX);
    EXPECT_EQ(tools::stringLongLongValue("99999999999"), 99999999999LL);
    EXPECT_DOUBLE_EQ(tools::stringDoubleValue(" 0.25x"), 0.25);
    EXPECT_DOUBLE_EQ(tools::stringDoubleValue("-1e2"), -100.0);
    EXPECT_DOUBLE_EQ(tools::stringDoubleValue("x1"), 0.0);
    struct Row {
        const char* text;
        bool value;
    } bools[] = {{"YES", true}, {" yes", true}, {"t", true}, {"1", true},  {"007", true},
                 {"0", false},  {"NO", false},  {"", false}, {"-5", true}, {"false", false}};
    for (const auto& r : bools) {
        EXPECT_EQ(tools::stringBoolValue(r.text), r.value) << r.text;
    }
}

TEST(ToolsPhone, PreparseCallURL) {
    struct Row {
        S in, out;
    } rows[] = {
        {{"*123#"}, {"*123"}},      {{"ab-cd"}, {"abcd"}}, {{"+44 (20) 123"}, {"+4420123"}},
        {{"Zürich 5"}, {"Zrich5"}}, {{""}, {""}},          {{nullptr}, {nullptr}},
    };
    for (const Row& r : rows) {
        const QString got = preparseCallURL(r.in.q());
        EXPECT_EQ(got, r.out.q()) << r.in.text;
        EXPECT_EQ(got.isNull(), r.out.text == nullptr) << r.in.text;
    }
}

TEST(ToolsPhone, PreparseForTel) {
    EXPECT_EQ(tools::stringPreparseForTel("+1 (555) 12\t3", 0, false), "+1(555)123");
    EXPECT_EQ(tools::stringPreparseForTel("+1 (555) 123", 0, true), "1(555)123");
    EXPECT_EQ(tools::stringPreparseForTel("1 2 3 4 5", 3, false), "123");
    EXPECT_EQ(tools::stringPreparseForTel("++12", 1, true), "1");
    EXPECT_FALSE(tools::stringPreparseForTel(nil, 0, false).isNull());
}

TEST(ToolsPhone, NumbersCompareByDialDigits) {
    EXPECT_TRUE(tools::stringEqualsPhoneNumbers("+44 (20) 123", "4420123"));
    EXPECT_FALSE(tools::stringEqualsPhoneNumbers("0044123", "+44123"));
    EXPECT_TRUE(tools::stringEqualsPhoneNumbers(nil, nil));
    EXPECT_FALSE(tools::stringEqualsPhoneNumbers(nil, ""));
}

TEST(ToolsPhone, DialableNumbers) {
    struct Row {
        S text;
        bool dialable;
    } rows[] = {{{"user@host"}, true}, {{"---"}, false},      {{"  "}, false},   {{nullptr}, false},
                {{" 101 "}, true},     {{"#"}, false},        {{"@"}, true},     {{"1\r\n2"}, false},
                {{"12\x7f"}, false},   {{"1\u00852"}, false}, {{"1\t2"}, false}, {{"+1 (2) 3"}, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(isValidDialNumber(r.text.q()), r.dialable) << r.text.text;
    }
}

TEST(ToolsPhone, QorNumbers) {
    tools::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Row {
        S text;
        bool numeric, lenient, valid;
    } rows[] = {
        {{"anonymous"}, false, false, false},
        {{"anonymous"}, false, true, true},
        {{"WebRTC"}, true, false, false},
        {{"RecordFile"}, false, true, false},
        {{"RecordFile"}, true, true, false},
        {{"PlayFile"}, false, false, false},
        {{"Barge In"}, false, true, false},
        {{"barge in"}, false, false, true},
        {{"+12a"}, true, false, false},
        {{"+12a"}, true, true, true},
        {{"+1 234 567"}, true, false, true},
        {{"*78"}, true, false, true},
        {{"123456789012345678901234"}, true, false, true},  // longer than any machine integer
        {{"12-34"}, true, false, false},
        {{"Sales"}, false, false, true},
        {{"   "}, false, true, false},
        {{nullptr}, false, true, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringIsValidQORNumber(r.text.q(), r.numeric, r.lenient), r.valid)
            << r.text.text << " numeric=" << r.numeric << " lenient=" << r.lenient;
    }
    tools::resetUserLocale();
}

TEST(ToolsPhone, DisplayNumberName) {
    EXPECT_EQ(tools::stringGetDisplayNumberName("101", ":101"), "101");
    EXPECT_EQ(tools::stringGetDisplayNumberName("101", "Anna"), "101 (Anna)");
    EXPECT_EQ(tools::stringGetDisplayNumberName("101", ":Anna"), "101 (Anna)");
    EXPECT_EQ(tools::stringGetDisplayNumberName("101", ""), "101");
    EXPECT_EQ(tools::stringGetDisplayNumberName("101", nil), "101");
}

TEST(ToolsLinks, StripSchemes) {
    struct Row {
        S in, out;
    } rows[] = {
        {{"tel%3A%2B4420"}, {"+4420"}},
        {{"tel://123"}, {"123"}},
        {{"tel:123"}, {"123"}},
        {{"dial://55"}, {"55"}},
        {{"dial:55"}, {"55"}},
        {{"sip:100@pbx"}, {"100@pbx"}},
        {{"sip://100@pbx"}, {"100@pbx"}},
        {{"call://7"}, {"7"}},
        {{"call:7"}, {"7"}},
        {{"file:///tmp/x"}, {"/tmp/x"}},
        {{"file:/tmp/x"}, {"/tmp/x"}},
        {{"callto:5"}, {"callto:5"}},
        {{"TEL:5"}, {"TEL:5"}},  // schemes are case-sensitive
        {{"sip:J%C3%BCrgen"}, {"Jürgen"}},
        {{"tel:50%"}, {nullptr}},     // malformed escape
        {{"tel:%zz"}, {nullptr}},     // malformed escape
        {{"tel:%C3%28"}, {nullptr}},  // escape that is not UTF-8
        {{"  "}, {"  "}},             // not valid: unchanged
        {{nullptr}, {nullptr}},
    };
    for (const Row& r : rows) {
        const QString got = tools::stringFromLink(r.in.q());
        EXPECT_EQ(got, r.out.q()) << r.in.text;
        EXPECT_EQ(got.isNull(), r.out.text == nullptr) << r.in.text;
    }
}

TEST(ToolsLinks, EscapeForLinks) {
    EXPECT_EQ(tools::stringForLink(" a b "), "a%20b");
    EXPECT_EQ(tools::stringForLink("!*'();:@&=+$,/?%#[]\" "),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%22");
    EXPECT_EQ(tools::stringForLink("Jürgen-x_y.z~"), "J%C3%BCrgen-x_y.z~");
    EXPECT_EQ(tools::stringForLink("   "), "");
    EXPECT_TRUE(tools::stringForLink(nil).isNull());
}

TEST(ToolsLinks, SendEmailOpensMailto) {
    QList<QUrl> opened;
    tools::setUrlOpener([&](const QUrl& u) {
        opened.append(u);
        return true;
    });
    EXPECT_EQ(tools::mailtoLink("anna@example.com", "Hi there", nil),
              "mailto:anna@example.com?Subject=Hi%20there&body=");
    tools::sendEmail("anna@example.com", "a&b", "x=1");
    tools::sendEmail("not an address", "s", "b");
    tools::setUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), "mailto");
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), "mailto:anna@example.com?Subject=a%26b&body=x%3D1");
}

TEST(ToolsVersions, Compare) {
    struct Row {
        S a, b;
        int result;
    } rows[] = {
        {{"1.2.10"}, {"1.2.9"}, 1}, {{"2"}, {"10"}, -1},       {{"1.2"}, {"1.2.5"}, 0},
        {{"1.10"}, {"1.9"}, 1},     {{"1.10"}, {"1.10.2"}, 0}, {{" 1.2 "}, {"1.2"}, 0},
        {{"1. 3"}, {"1.2"}, 1},     {{"1.x"}, {"1.0"}, 0},     {{nullptr}, {nullptr}, 0},
        {{nullptr}, {"1"}, -1},     {{"1"}, {nullptr}, 1},     {{"15.0.37002.0"}, {"15.0.37003"}, -1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringCompareVersions(r.a.q(), r.b.q()), r.result) << r.a.text << " vs " << r.b.text;
    }
}

TEST(ToolsVersions, NewerThanOwn) {
    tools::setBundleVersion("15.1");
    struct Row {
        S offered;
        bool newer;
    } rows[] = {{{"15.2"}, true},    {{" 16 "}, true}, {{"15.1"}, false},  {{"15.0.9"}, false},
                {{"15.1.2"}, false}, {{"   "}, false}, {{nullptr}, false}, {{"15.10"}, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringIsNewVersion(r.offered.q()), r.newer) << r.offered.text;
    }
    tools::setBundleVersion("15.0.37002.0");
}

TEST(ToolsText, FixIP) {
    struct Row {
        S in, out;
    } rows[] = {
        {{" fe80::1 "}, {"[fe80::1]"}},
        {{"[fe80::1]:5060"}, {"[fe80::1]:5060"}},
        {{"1.2.3.4:5060"}, {"1.2.3.4:5060"}},
        {{"fe80::1]"}, {"[fe80::1]"}},
        {{"1.2. 3.4"}, {"1.2.3.4"}},
        {{"pbx.example.com"}, {"pbx.example.com"}},
        {{""}, {""}},
        {{nullptr}, {""}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(tools::stringFixIP(r.in.q()), r.out.q()) << r.in.text;
    }
}

TEST(ToolsText, UuidAndRandomDigits) {
    const QString uuid = tools::stringCreateUUID();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(uuid)
                    .hasMatch())
        << uuid.toStdString();
    EXPECT_NE(uuid, tools::stringCreateUUID());

    EXPECT_EQ(tools::randomDigitString(0), "");
    EXPECT_EQ(tools::randomDigitString(-3), "");
    QSet<QChar> seen;
    for (int i = 0; i < 200; ++i) {
        const QString d = tools::randomDigitString(6);
        ASSERT_EQ(d.size(), 6);
        for (QChar c : d) {
            ASSERT_TRUE(c >= u'0' && c <= u'9') << d.toStdString();
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 10);  // every digit turns up over 1200 draws
}

TEST(ToolsText, ClockDurationAndSize) {
    struct Duration {
        long seconds;
        bool force;
        const char* text;
    } durations[] = {{3599, false, "59:59"}, {3600, false, "01:00:00"},  {59, true, "00:00:59"},
                     {0, false, "00:00"},    {90061, false, "25:01:01"}, {-3600, false, "-1:00:00"},
                     {-61, false, "-1:-1"}};
    for (const auto& d : durations) {
        EXPECT_EQ(tools::stringFormatClockDuration(d.seconds, d.force), d.text) << d.seconds;
    }
    struct Size {
        quint64 bytes;
        const char* text;
    } sizes[] = {{0, "0 bytes"},        {1, "0.0 KB"},       {999, "1.0 KB"},
                 {999999, "1000.0 KB"}, {1000000, "1.0 MB"}, {2500000000ULL, "2500.0 MB"}};
    for (const auto& s : sizes) {
        EXPECT_EQ(tools::stringFormatSize(s.bytes), s.text) << s.bytes;
    }
}

TEST(ToolsText, TrimmedUtfString) {
    EXPECT_TRUE(trimmedUtfString(nil, false).isNull());
    EXPECT_EQ(trimmedUtfString("  a\"b ", false), QByteArray("a\"b"));
    EXPECT_EQ(trimmedUtfString("  a\"b ", true), QByteArray("a%22b"));
    EXPECT_EQ(trimmedUtfString(QString::fromUtf8(" é "), false), QByteArray("\xC3\xA9"));
    EXPECT_FALSE(trimmedUtfString("   ", false).isNull());
}

}  // namespace
