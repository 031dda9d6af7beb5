/*
 * Runs the start of the phone engine against a temporary data folder and checks what it leaves
 * behind: folders, log files, settings and version strings. All tests but the last call hub.init()
 * after putting files, the environment or hooks in place, because init() is where those are read.
 * Results are read from disk, from the engine's fields, from logLines, or from log, which records
 * calls such as "activity.keepAwake 0". Timed work is driven by advancing the fixture's loop by
 * hand.
 */
#include "app/core/Tools.h"
#include "app/core/tests/HubFixture.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A file that cannot be opened and an empty file both give empty bytes, so tests that care about
// absence ask QFileInfo::exists instead.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder must exist already. A failed assertion leaves this helper but not the calling test,
// which runs on with the failure recorded.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Runs one "start" in a child process: the redirect, then a line on standard error.
void childStart(const QString& sysLog, const char* line) {
    // The redirect changes standard error for a whole process, so it happens in a child and the
    // test runner keeps its own.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        PhoneEngine::redirectStandardError(sysLog);
        fputs(line, stderr);
        // _exit() does not flush stdio buffers, so the line has to be pushed out first.
        fflush(stderr);
        // Skips exit handlers and the flush of buffers copied from the parent, which could print
        // the runner's pending output twice.
        _exit(0);
    }
    int status = 0;
    // The caller reads the log right after this returns, so the child must have finished writing.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
}

}  // namespace

TEST_F(HubTest, FirstStartCreatesThePrivateDataFolderAndDefaultSettings) {
    hub.init();
    const QString root = dir.path() + "/data";
    EXPECT_EQ(hub.m_strDataFolder, root);
    for (const char* sub : {"Profiles", "Updates", "Recordings", "Logs", "Certificates"}) {
        QFileInfo info(root + '/' + sub);
        EXPECT_TRUE(info.isDir()) << sub;
        // The masked bits must all be clear: a folder with mode 0700 passes, one with 0755 fails
        // on group read.
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0) << sub;
    }
    EXPECT_EQ(hub.m_strLogsFolder, root + "/Logs");
    EXPECT_EQ(hub.m_strRecordingsFolder, root + "/Recordings");
    EXPECT_TRUE(QFileInfo::exists(root + "/settings.xml"));
    EXPECT_EQ(hub.m_nScheme, 0);
    EXPECT_EQ(hub.m_nPendingRestartMode, PhoneEngine::kNoPendingRestart);
    // Saving the settings notifies 200 ms later on the loop, so the sound hears of the defaults
    // only now.
    loop.advance(200ms);
    EXPECT_EQ(log.count("sound.onPreferencesChanged"), 1)
        << "the defaults written at first start reach the sound";
}

TEST_F(HubTest, ASecondStartKeepsFilesAndSettings) {
    hub.init();
    writeAll(dir.path() + "/data/Profiles/office.macprof", "kept");
    // The default is 5, so a second start that wrote the defaults again would show up as a 5
    // below.
    hub.m_prefs->setM_nswViewMode(3);
    ASSERT_TRUE(hub.m_prefs->saveToFile());

    PhoneEngine second;
    second.m_loop = &loop;
    second.redirectStderr = nullptr;
    second.init();
    EXPECT_EQ(readAll(dir.path() + "/data/Profiles/office.macprof"), "kept");
    EXPECT_EQ(second.m_prefs->m_nswViewMode(), 3);
}

TEST_F(HubTest, UnwritableDataFolderIsLoggedAndStartGoesOn) {
    // A plain file stands where a parent folder is needed, so creating the folder fails even for
    // root, which permission bits would not ensure.
    writeAll(dir.path() + "/blocker", "");
    qputenv("QORPHONE_DATA_DIR", QFile::encodeName(dir.path() + "/blocker/data"));
    hub.init();
    EXPECT_TRUE(logLines.filter("SYS: cannot create the data folder").size() == 1)
        << logLines.join('\n').toStdString();
    // The paths are set even though the folder could not be made.
    EXPECT_EQ(hub.m_strProfilesFolder, dir.path() + "/blocker/data/Profiles");
}

TEST_F(HubTest, VersionAndUserAgentStrings) {
    hub.init();
    EXPECT_EQ(hub.m_strVersion, "15.0.37002.0");
    EXPECT_EQ(hub.getUserAgent(), "QorPhone for MAC 15.0.37002.0");
    EXPECT_TRUE(hub.getMacUserAgent().startsWith("QorPhone for MAC "));
    EXPECT_TRUE(hub.getMacUserAgent().endsWith(tools::bundleVersion()));
    EXPECT_TRUE(hub.m_strAboutVersion.endsWith(" " + tools::bundleVersion()));
}

TEST_F(HubTest, LogsRotateAtStart) {
    const QString logs = dir.path() + "/data/Logs";
    QDir().mkpath(logs);
    for (const char* name : {"sip", "sys", "tnl", "app"})
        writeAll(logs + '/' + name + ".log", QByteArray("old ") + name);
    // Backups from an earlier start: the one for sip must be replaced, the one for app removed
    // together with app.log.
    writeAll(logs + "/app.backup.log", "older app");
    writeAll(logs + "/sip.backup.log", "older sip");

    hub.init();
    EXPECT_EQ(readAll(logs + "/sip.backup.log"), "old sip");
    EXPECT_EQ(readAll(logs + "/sys.backup.log"), "old sys");
    EXPECT_EQ(readAll(logs + "/tnl.backup.log"), "old tnl");
    EXPECT_FALSE(QFileInfo::exists(logs + "/app.log"));
    EXPECT_FALSE(QFileInfo::exists(logs + "/app.backup.log"));
    EXPECT_FALSE(QFileInfo::exists(logs + "/sip.log"));
}

TEST_F(HubTest, StandardErrorOfEachStartLandsInTheSystemLog) {
    hub.init();
    const QString sysLog = hub.m_prefs->getSysLogfile();
    childStart(sysLog, "first start\n");
    // Does what the next start does to the logs: sys.log moves to the backup, so the second child
    // begins a new file.
    hub.initLogfiles();
    childStart(sysLog, "second start\n");
    EXPECT_EQ(readAll(hub.m_prefs->getSysLogfileBk()), "first start\n");
    EXPECT_EQ(readAll(sysLog), "second start\n");
    EXPECT_EQ(QFileInfo(sysLog).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// A damaged settings file is refused in the system log: standard error goes there before the file is read.
TEST_F(HubTest, ARefusedSettingsFileIsToldInTheSystemLog) {
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/data"));
    writeAll(dir.path() + "/data/settings.xml", "<?xml version=\"1.0\"?><plist><dict><key>x");
    // Stays -1 if init() never calls the hook, which the last expectation catches.
    qsizetype redirectedAt = -1;
    // Notes how many lines were logged before the redirect. With two lines logged by then, the
    // refusal must have index 2 or higher.
    hub.redirectStderr = [&](const QString&) { redirectedAt = logLines.size(); };
    hub.init();
    // indexOf() with a regular expression matches whole strings, hence the ".*" at the end.
    const qsizetype refusedAt = logLines.indexOf(QRegularExpression("SYS: settings file .* unreadable .*"));
    ASSERT_GE(refusedAt, 0) << logLines.join('\n').toStdString();
    EXPECT_GE(refusedAt, redirectedAt) << "told before standard error went to the system log";
    EXPECT_GE(redirectedAt, 0);
}

TEST_F(HubTest, KeepAwakeFollowsLinesAndPreferenceEvery30Seconds) {
    hub.init();
    EXPECT_EQ(log.calls.filter("activity"), QStringList{"activity.keepAwake 0"});  // at once, no lines yet

    hub.onApplicationFirstShown();
    log.clear();
    // A busy line asks for keep-awake, but this is noticed at the next 30-second check: nothing at
    // 29 s, one call at 30 s.
    lines->idle = false;
    loop.advance(29s);
    EXPECT_TRUE(log.calls.filter("activity").isEmpty());
    loop.advance(1s);
    EXPECT_EQ(log.calls.filter("activity"), QStringList{"activity.keepAwake 1"});

    lines->idle = true;
    // The lines are idle again, so the preference alone must keep the answer at 1. With both off
    // it drops to 0.
    hub.m_prefs->setM_bKeepAlive(true);
    loop.advance(30s);
    EXPECT_EQ(log.calls.filter("activity").last(), "activity.keepAwake 1");
    hub.m_prefs->setM_bKeepAlive(false);
    loop.advance(30s);
    EXPECT_EQ(log.calls.filter("activity").last(), "activity.keepAwake 0");
}

// init() is left out here because it records an activity call, and the last line compares the
// whole call list.
TEST_F(HubTest, SlotsClearThemselvesWhenTheWindowGoes) {
    auto window = std::make_unique<FakeView>(log, "about");
    hub.m_aboutWindow.set(window.get());
    EXPECT_TRUE(hub.m_aboutWindow);
    // Destroying the window empties the slot with no call to the hub, so no dangling pointer is
    // left for switchToAboutWindow() to use.
    window.reset();
    EXPECT_FALSE(hub.m_aboutWindow);
    hub.switchToAboutWindow();  // an empty slot opens a new window
    EXPECT_EQ(log.calls, QStringList{"open.AboutWindowVCE"});
}
