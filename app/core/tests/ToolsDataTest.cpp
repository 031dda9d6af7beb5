#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/ToolsData.h"
#include "app/core/tests/QtPrinters.h"

namespace {

class LogCapture {
public:
    LogCapture() {
        corelog::setSink([this](const QString& l) { lines.append(l); });
    }
    ~LogCapture() { corelog::setSink(nullptr); }
    QStringList lines;
};

const QVariantMap kDict = {
    {"int", qlonglong(42)},
    {"real", 2.75},
    {"true", true},
    {"false", false},
    {"str42", "42"},
    {"strReal", " 0.5"},
    {"strYes", "YES"},
    {"strNo", "no"},
    {"text", "hello"},
    {"dict", QVariantMap{}},
    {"array", QVariantList{1}},
    {"data", QByteArray("x")},
    {"big", qlonglong(1) << 40},
    {"negReal", -3.9},
    // What a damaged or hostile file can hold: no number, and numbers past int's and float's ends.
    {"nan", qQNaN()},
    {"inf", qInf()},
    {"negInf", -qInf()},
    {"huge", 1e300},
    {"negHuge", -1e300},
    {"hugeUnsigned", qulonglong(~0ULL)},
    {"negBig", -(qlonglong(1) << 40)},
};

TEST(ToolsDataTest, TypedGettersReadScalarsAndStrings) {
    LogCapture log;
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    struct IntRow {
        const char* key;
        int value;
    } ints[] = {{"int", 42},         {"real", 2},       {"negReal", -3},      {"true", 1},
                {"str42", 42},       {"text", 0},       {"big", INT_MAX},     {"missing", -7},
                {"dict", -7},        {"array", -7},     {"nan", -7},          {"inf", INT_MAX},
                {"negInf", INT_MIN}, {"huge", INT_MAX}, {"negHuge", INT_MIN}, {"hugeUnsigned", INT_MAX},
                {"negBig", INT_MIN}};
    for (const auto& r : ints) {
        EXPECT_EQ(intFromDictionary(kDict, r.key, -7), r.value) << r.key;
    }
    struct FloatRow {
        const char* key;
        float value;
    } floats[] = {{"real", 2.75f}, {"int", 42.0f}, {"strReal", 0.5f}, {"missing", 9.0f},
                  {"data", 9.0f},  {"nan", 9.0f},  {"huge", kInfF},   {"negHuge", -kInfF}};
    for (const auto& r : floats) {
        EXPECT_FLOAT_EQ(floatFromDictionary(kDict, r.key, 9.0f), r.value) << r.key;
    }
    struct BoolRow {
        const char* key;
        bool def, value;
    } bools[] = {{"true", false, true},   {"false", true, false}, {"int", false, true},
                 {"strYes", false, true}, {"strNo", true, false}, {"missing", true, true},
                 {"dict", true, true},    {"array", false, false}};
    for (const auto& r : bools) {
        EXPECT_EQ(boolFromDictionary(kDict, r.key, r.def), r.value) << r.key;
    }
    EXPECT_EQ(stringFromDictionary(kDict, "text", "d"), "hello");
    EXPECT_EQ(stringFromDictionary(kDict, "missing", "d"), "d");
    // A wrong type reads as missing, and says so.
    log.lines.clear();
    EXPECT_EQ(stringFromDictionary(kDict, "int", "d"), "d");
    EXPECT_EQ(stringFromDictionary(kDict, "dict", "d"), "d");
    EXPECT_EQ(log.lines.size(), 2);
}

TEST(ToolsDataTest, WriteDictionaryFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.macprof");
    const QVariantMap dict = {{"a", "b"}, {"n", qlonglong(3)}};
    ASSERT_TRUE(tools::writeMutableDictionary(dict, path));
    QVariant back;
    ASSERT_TRUE(plist::readFile(path, &back));
    EXPECT_EQ(back.toMap(), dict);

    LogCapture log;
    EXPECT_FALSE(tools::writeMutableDictionary(dict, dir.filePath("no/such/folder/x.plist")));
    EXPECT_EQ(log.lines.size(), 1);
}

TEST(ToolsDataTest, Json) {
    LogCapture log;
    const QVariant obj = tools::dictionaryWithJSONString(R"({"a": 1, "b": [true, "x"]})");
    ASSERT_EQ(obj.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(obj.toMap().value("b").toList().value(1), QVariant("x"));
    EXPECT_EQ(tools::dictionaryWithJSONString("[1,2]").toList().size(), 2);
    EXPECT_TRUE(log.lines.isEmpty());

    for (const char* bad : {"42", "\"text\"", "{\"a\":", "nonsense"}) {
        log.lines.clear();
        EXPECT_FALSE(tools::dictionaryWithJSONString(bad).isValid()) << bad;
        ASSERT_EQ(log.lines.size(), 1) << bad;
        EXPECT_TRUE(log.lines[0].startsWith("Error parsing JSON: ")) << bad;
    }
    log.lines.clear();
    EXPECT_FALSE(tools::dictionaryWithJSONString(QString()).isValid());
    EXPECT_FALSE(tools::dictionaryWithJSONString("").isValid());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(ToolsDataTest, ColorFromHex) {
    const QColor expected = QColor::fromRgbF(0x25 / 255.0f, 0xA0 / 255.0f, 0xDA / 255.0f, 0.5f);
    for (const char* text : {"25A0DA", "0x25a0da", " 25a0da \n", "0X25A0DA"}) {
        const QColor c = tools::colorFromHex(text, 0.5);
        ASSERT_TRUE(c.isValid()) << text;
        EXPECT_EQ(c.rgba(), expected.rgba()) << text;
    }
    for (const char* text : {"#25A0DA", "25A0D", "25A0DA0", "0x25A0D", "GGA0DA", "+FA0DA", ""}) {
        EXPECT_FALSE(tools::colorFromHex(text, 1.0).isValid()) << text;
    }
    EXPECT_FALSE(tools::colorFromHex(QString(), 1.0).isValid());
    EXPECT_NEAR(tools::colorFromHex("000000", 0.25).alphaF(), 0.25, 1e-3);
}

TEST(ToolsDataTest, OverrideTimeMap) {
    const auto& map = tools::getOverrideTimeMap();
    EXPECT_EQ(&map, &tools::getOverrideTimeMap());
    ASSERT_EQ(map.size(), 9u);
    EXPECT_EQ(map.begin()->first, -1);
    EXPECT_EQ(map.begin()->second, "Never");
    EXPECT_EQ(map.rbegin()->first, 10080);
    EXPECT_EQ(map.at(15), "15 min");
    EXPECT_EQ(map.at(720), ".override_profile_12hours");
}

}  // namespace
