#include "app/core/DataFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

struct EnvGuard {
    explicit EnvGuard(const char* name)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {}
    ~EnvGuard() {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    const char* name;
    bool had;
    QByteArray old;
};

}  // namespace

TEST(DataFolder, RootFollowsEnvironment) {
    EnvGuard a("QORPHONE_DATA_DIR"), b("XDG_DATA_HOME");
    qputenv("QORPHONE_DATA_DIR", "/tmp/qp-explicit/");
    qputenv("XDG_DATA_HOME", "/tmp/xdg");
    EXPECT_EQ(DataFolder::root(), "/tmp/qp-explicit");
    qunsetenv("QORPHONE_DATA_DIR");
    EXPECT_EQ(DataFolder::root(), "/tmp/xdg/QorPhone");
    qputenv("XDG_DATA_HOME", "relative/path");  // not absolute: ignored, as XDG says
    EXPECT_EQ(DataFolder::root(), QDir::cleanPath(QDir::homePath() + "/.local/share/QorPhone"));
}

TEST(DataFolder, EnsureCreatesPrivateFolders) {
    EnvGuard a("QORPHONE_DATA_DIR");
    QTemporaryDir tmp;
    qputenv("QORPHONE_DATA_DIR", (tmp.path() + "/data").toUtf8());
    QString error;
    ASSERT_TRUE(DataFolder::ensure(&error)) << error.toStdString();
    for (const QString& sub :
         QStringList{"", "/Profiles", "/Updates", "/Recordings", "/Logs", "/Certificates"}) {
        QFileInfo info(tmp.path() + "/data" + sub);
        EXPECT_TRUE(info.isDir()) << sub.toStdString();
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0)
            << sub.toStdString();
    }
    EXPECT_TRUE(DataFolder::ensure(&error));  // again: nothing to do, still fine
}

TEST(DataFolder, EnsureReportsAFolderItCannotMake) {
    EnvGuard a("QORPHONE_DATA_DIR");
    QTemporaryDir tmp;
    QFile blocker(tmp.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("QORPHONE_DATA_DIR", (tmp.path() + "/file/data").toUtf8());
    QString error;
    EXPECT_FALSE(DataFolder::ensure(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DataFolder, ChildPathKeepsOutsideNamesInTheirFolder) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {{"voicemail-12.wav", true}, {"..", false},  {".", false},     {"", false},
                          {"../settings.xml", false}, {"a/b", false}, {"..\\x", false}, {"..hidden", true}};
    for (const Case& c : cases) {
        auto path = DataFolder::childPath("/data/Recordings", QString::fromUtf8(c.name));
        EXPECT_EQ(path.has_value(), c.accepted) << c.name;
        if (path) {
            EXPECT_EQ(*path, QString("/data/Recordings/") + c.name);
        }
    }
}
