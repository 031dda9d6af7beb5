#include <gtest/gtest.h>

#include "app/core/Tools.h"
#include "app/core/tests/QtPrinters.h"

namespace {

// ICU puts a narrow no-break space before AM/PM.
QString ampm(const char* text) {
    return QString::fromUtf8(text)
        .replace(QStringLiteral(" AM"), QStringLiteral("\u202FAM"))
        .replace(QStringLiteral(" PM"), QStringLiteral("\u202FPM"));
}

QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// Berlin time, US English, and a wall clock at 2026-12-14 10:00 local (a Monday).
class ToolsDates : public ::testing::Test {
protected:
    void SetUp() override {
        tools::setLocalTimeZone(QTimeZone("Europe/Berlin"));
        tools::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        setNow("2026-12-14T09:00:00Z");
    }
    void TearDown() override {
        tools::setClock(nullptr);
        tools::setLocalTimeZone(QTimeZone());
        tools::resetUserLocale();
    }
    void setNow(const char* iso) {
        const QDateTime at = utc(iso);
        tools::setClock([at] { return at; });
    }
};

TEST_F(ToolsDates, UtcTextsReadAndWrite) {
    EXPECT_EQ(tools::stringGetUTCFormateDate(utc("2026-07-01T12:00:05Z")), "2026-07-01 12:00:05");
    EXPECT_TRUE(tools::stringGetUTCFormateDate(QDateTime()).isNull());
    // Local text to UTC text, summer and winter offsets.
    EXPECT_EQ(tools::stringGetUTCFormateDate(QStringLiteral("2026-07-01 14:00:00")), "2026-07-01 12:00:00");
    EXPECT_EQ(tools::stringGetUTCFormateDate(QStringLiteral("2026-01-01 00:30:00")), "2025-12-31 23:30:00");
    EXPECT_TRUE(tools::stringGetUTCFormateDate(QStringLiteral("yesterday")).isNull());

    struct Row {
        const char* text;
        bool withSeconds;
        const char* iso;  // null: does not read
    } rows[] = {
        {"2026-07-01 12:00:05", true, "2026-07-01T12:00:05Z"},
        {"2026-07-01 12:00", false, "2026-07-01T12:00:00Z"},
        {"2026-07-01 12:00", true, nullptr},
        {"2026-07-01 12:00:05", false, nullptr},
        {"2026-13-01 00:00:00", true, nullptr},
        {"2026-02-30 00:00:00", true, nullptr},
        {"2026-07-01T12:00:05", true, nullptr},
        {"", true, nullptr},
    };
    for (const auto& r : rows) {
        const QDateTime got = tools::dateGetLocalDateFromUTC(QString::fromLatin1(r.text), r.withSeconds);
        if (r.iso) {
            EXPECT_EQ(got, utc(r.iso)) << r.text;
        } else {
            EXPECT_FALSE(got.isValid()) << r.text;
        }
    }
    EXPECT_EQ(tools::stringGetLocalDateFromUTCAsDate("2026-07-01 12:00:05"), utc("2026-07-01T12:00:05Z"));
    EXPECT_FALSE(tools::dateGetLocalDateFromUTC(QString(), true).isValid());
}

TEST_F(ToolsDates, LocalDisplay) {
    struct Row {
        const char* utcText;
        bool timeOnly, fixed, relative, withSeconds;
        const char* expected;
    } rows[] = {
        // relative, at 10:00 local: earlier today, yesterday evening, 50 hours ago, in the future
        {"2026-12-14 08:40:00", false, false, true, false, "9:40 AM"},
        {"2026-12-13 22:00:00", false, false, true, false, "Yesterday, 11:00 PM"},
        {"2026-12-12 07:00:00", false, false, true, false, "Dec 12, 2026, 8:00 AM"},
        {"2026-12-12 07:00:00", false, true, true, true, "2026-12-12 08:00:00"},
        {"2026-12-14 20:00:00", false, false, true, false, "9:00 PM"},
        {"2026-12-13 00:00:00", false, false, true, false, "Yesterday, 1:00 AM"},
        {"2026-12-12 22:59:59", false, false, true, false, "Dec 12, 2026, 11:59 PM"},
        // not relative
        {"2026-12-14 08:40:00", false, false, false, false, "Dec 14, 2026, 9:40 AM"},
        {"2026-12-14 08:40:00", false, false, false, true, "Dec 14, 2026, 9:40:00 AM"},
        {"2026-07-01 12:00:00", false, true, false, true, "2026-07-01 14:00:00"},
        {"2026-12-14 08:40:00", true, false, true, false, "9:40:00 AM"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tools::stringGetLocalDateFromUTC(r.utcText, r.timeOnly, r.fixed, r.relative, r.withSeconds),
                  ampm(r.expected))
            << r.utcText;
    }
    EXPECT_TRUE(tools::stringGetLocalDateFromUTC("bad", false, false, true, false).isNull());

    EXPECT_EQ(tools::stringGetLocalDateFromUTCV15("2026-12-14 08:40:00"), ampm("Dec 14, 2026, 9:40 AM"));
    const QString bad = tools::stringGetLocalDateFromUTCV15("bad");
    EXPECT_TRUE(bad.isEmpty() && !bad.isNull());

    EXPECT_EQ(tools::stringGetFormattedLocalTimeFromLocalTime("2026-12-14 09:40:00", true),
              ampm("Dec 14, 2026, 9:40:00 AM"));
    EXPECT_EQ(tools::stringGetFormattedLocalTimeFromLocalTime("2026-12-14 09:40:00", false),
              ampm("Dec 14, 2026, 9:40 AM"));
    EXPECT_TRUE(tools::stringGetFormattedLocalTimeFromLocalTime("14.12.2026", true).isNull());

    EXPECT_EQ(tools::stringGetLocalDateAndOffsetFromUTC("2026-07-01 12:00:00"), utc("2026-07-01T12:00:00Z"));
}

TEST_F(ToolsDates, OtherLocaleAndZone) {
    tools::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    tools::setLocalTimeZone(QTimeZone("America/New_York"));
    EXPECT_EQ(tools::stringGetLocalDateFromUTC("2026-12-14 08:40:00", false, false, false, false),
              "14.12.2026, 03:40");
    EXPECT_EQ(tools::stringGetLocalDateFromUTC("2026-12-14 08:40:00", false, true, false, false),
              "2026-12-14 03:40:00");
}

TEST_F(ToolsDates, TicksToLocalText) {
    auto ticks = [](const char* iso) { return (utc(iso).toSecsSinceEpoch() + 62135596800LL) * 10000000LL; };
    EXPECT_TRUE(tools::stringGetLocalTimeFromRawDateUTC(0).isNull());
    EXPECT_EQ(tools::stringGetLocalTimeFromRawDateUTC(ticks("2026-07-01T12:00:00Z") + 9999999),
              ampm("Jul 1, 2026, 2:00:00 PM"));
    // 1975 had no summer time in Germany: the offset of that date applies, not today's rules.
    EXPECT_EQ(tools::stringGetLocalTimeFromRawDateUTC(ticks("1975-07-01T12:00:00Z")),
              ampm("Jul 1, 1975, 1:00:00 PM"));
}

TEST_F(ToolsDates, TodayWeekMonth) {
    struct Row {
        const char* now;
        const char* date;
        bool today, week, month;
    } rows[] = {
        // Monday 2026-12-14 10:00 local; weeks start on Sunday in en_US
        {"2026-12-14T09:00:00Z", "2026-12-14T22:59:59Z", true, true, true},
        {"2026-12-14T09:00:00Z", "2026-12-13T23:00:00Z", true, true, true},    // 00:00 local on the 14th
        {"2026-12-14T09:00:00Z", "2026-12-13T22:59:59Z", false, true, true},   // Sunday, same week
        {"2026-12-14T09:00:00Z", "2026-12-12T12:00:00Z", false, false, true},  // Saturday, week before
        {"2026-12-14T09:00:00Z", "2025-12-14T09:00:00Z", false, false, false},
        // Wednesday 2026-12-02: Monday 2026-11-30 is in the same calendar week but the previous month
        {"2026-12-02T09:00:00Z", "2026-11-30T09:00:00Z", false, false, false},
        {"2026-12-02T09:00:00Z", "2026-12-01T09:00:00Z", false, true, true},
    };
    for (const auto& r : rows) {
        setNow(r.now);
        const QDateTime d = utc(r.date);
        EXPECT_EQ(tools::dateIsToday(d), r.today) << r.now << " " << r.date;
        EXPECT_EQ(tools::dateIsThisWeek(d), r.week) << r.now << " " << r.date;
        EXPECT_EQ(tools::dateIsThisMonth(d), r.month) << r.now << " " << r.date;
    }
    EXPECT_FALSE(tools::dateIsToday(QDateTime()));
    EXPECT_FALSE(tools::dateIsThisWeek(QDateTime()));
    EXPECT_FALSE(tools::dateIsThisMonth(QDateTime()));

    // Monday-first weeks: Sunday the 13th is then the week before Monday the 14th.
    tools::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    setNow("2026-12-14T09:00:00Z");
    EXPECT_FALSE(tools::dateIsThisWeek(utc("2026-12-13T12:00:00Z")));
    EXPECT_TRUE(tools::dateIsThisWeek(utc("2026-12-19T12:00:00Z")));
}

}  // namespace
