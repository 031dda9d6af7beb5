// The program started over XML files of every shape that once cost the reader minutes (thousands of
// attributes or namespace declarations on one tag, a DTD's attribute defaults, keys of one hash bucket, long
// names, many comments and processing instructions, deep and wide trees), about 1 MB each: one start per
// shape with it as the settings and as an account profile in the data folder. The main window comes up within
// the start's bound, each file is read or set aside as the rules say (settings kept as ".unreadable", a
// profile renamed ".bad", each with its log line), and the program quits with status 0.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/core/tests/XmlShapes.h"
#include "app/main/tests/E2eHarness.h"
#include "testing/TestTiming.h"

namespace {

constexpr qsizetype kSize = 1'000'000;

struct Row {
    const char* shape;
    bool settingsRead;  // else set aside
    bool profileRead;
};

const xmlshapes::Shape& shapeNamed(const char* name) {
    for (const xmlshapes::Shape& s : xmlshapes::kShapes)
        if (qstrcmp(s.name, name) == 0)
            return s;
    ADD_FAILURE() << "no shape " << name;
    return xmlshapes::kShapes[0];
}

class E2eXmlShapes : public ::testing::TestWithParam<Row> {
protected:
    std::string diagnostics() const { return phone.diagnostics(4000); }

    e2e::XServer x;
    e2e::Phone phone;
};

TEST_P(E2eXmlShapes, TheWindowComesUpWithTheFilesReadOrSetAside) {
    const Row& row = GetParam();
    const xmlshapes::Shape& shape = shapeNamed(row.shape);
    QString error;
    ASSERT_TRUE(x.start(&error)) << error.toStdString();
    const QDir data(phone.dataDir());
    ASSERT_TRUE(data.mkpath(QStringLiteral("Profiles")));
    const QString settings = data.filePath(QStringLiteral("settings.xml"));
    const QString profile = data.filePath(QStringLiteral("Profiles/shape.macprof"));
    ASSERT_TRUE(phone.writeDataFile(QStringLiteral("settings.xml"), shape.make(xmlshapes::kSettings, kSize)));
    ASSERT_TRUE(phone.writeDataFile(QStringLiteral("Profiles/shape.macprof"),
                                    shape.make(xmlshapes::kProfile, kSize)));

    ASSERT_TRUE(phone.start(x.display(), &error)) << error.toStdString();
    // The settings are read before the window shows, the profiles after it.
    ASSERT_FALSE(e2e::visibleWindow(x.display(), phone.pid(), qp::test::kSessionBound).isEmpty())
        << diagnostics();
    ASSERT_TRUE(phone.waitForScreen(QStringLiteral("window PhoneMainWindow"), qp::test::kSessionBound))
        << diagnostics();
    const QString profileAside = QStringLiteral("ACC: profile [%1] is unreadable, set aside").arg(profile);
    if (row.profileRead) {
        // The account it holds is the one the program runs.
        EXPECT_TRUE(e2e::waitForItem(phone, QStringLiteral("displayAccount"), QStringLiteral("Shape"),
                                     qp::test::kSessionBound))
            << diagnostics();
    } else {
        EXPECT_TRUE(phone.waitForLog(profileAside, qp::test::kSessionBound)) << diagnostics();
    }
    const QString log = phone.log();
    EXPECT_EQ(log.contains(profileAside), !row.profileRead) << diagnostics();
    EXPECT_EQ(QFile::exists(profile), row.profileRead);
    EXPECT_EQ(QFile::exists(profile + QStringLiteral(".bad")), !row.profileRead);

    const bool settingsAside = log.contains(
        QRegularExpression(QStringLiteral("SYS: settings file \\[[^]]*settings\\.xml\\] unreadable \\(.+\\), "
                                          "kept as \\[[^]]*settings\\.xml\\.unreadable\\]")));
    EXPECT_EQ(settingsAside, !row.settingsRead) << diagnostics();
    EXPECT_EQ(QFile::exists(settings + QStringLiteral(".unreadable")), !row.settingsRead);

    EXPECT_EQ(phone.stop(), 0) << diagnostics();
}

// What the rules make of each at 1 MB: a tag past its bounds, a DTD's internal subset, a name past its
// length, a tree past its depth, and (wide) more items than a property list may hold are set aside.
INSTANTIATE_TEST_SUITE_P(Shapes, E2eXmlShapes,
                         ::testing::Values(Row{"attributes", false, false}, Row{"namespaces", false, false},
                                           Row{"dtd_defaults", false, false},
                                           Row{"colliding_keys", true, true}, Row{"long_names", false, false},
                                           Row{"comments_pis", true, true}, Row{"deep", false, false},
                                           Row{"wide", false, false}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.shape);
                         });

}  // namespace
