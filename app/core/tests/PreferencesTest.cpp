/*
 * Checks how Preferences loads, corrects, saves and announces settings. A test writes a dictionary
 * or raw bytes to settings.xml in a temporary folder, loads it with loadFromFile2() and compares
 * the getters, or it sets values, saves and reads the file back. Values out of range are corrected
 * on load, while a file that cannot be read as a whole is set aside as settings.xml.unreadable and
 * leaves the object as it was. A successful save notifies 200 ms later on the fake loop. The log
 * sink and the import state belong to the process, not to one object, so the fixture resets both
 * before each test.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/CoreLog.h"
#include "app/core/PList.h"
#include "app/core/Preferences.h"
#include "app/core/tests/PListShapes.h"
#include "app/core/tests/QtPrinters.h"
#include "app/core/tests/XmlShapes.h"
#include "testing/FakeMainLoop.h"

using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the loop and the folder outlive prefs. The sink and
// the callbacks capture the fixture, so objects attached to it must not outlive it.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Whether the import key has been looked at is remembered for the whole process; without
        // this reset a test would depend on the ones run before it.
        Preferences::resetProcessStateForTest();
        corelog::setSink([this](const QString& l) { log.append(l); });
        attach(prefs);
    }
    // The sink holds a pointer to this fixture and must be gone before the fixture is.
    void TearDown() override { corelog::setSink(nullptr); }

    // Tests also use this for a second Preferences object, which then shares the settings file
    // with prefs and reports into the same notified list.
    void attach(Preferences& p) {
        p.setDataFolder(dir.path());
        p.setLogsFolder(dir.filePath("Logs"));
        p.onPreferencesChanged = [this](bool b) {
            EXPECT_TRUE(b);
            notified.push_back(loop.now());
        };
    }
    QString settings() const { return dir.filePath("settings.xml"); }
    void writeSettings(const QVariantMap& dict) { ASSERT_TRUE(plist::saveFile(settings(), dict)); }
    // Bypasses the plist writer, so a test can store bytes that are no valid list. Any earlier
    // content is cut off first.
    void writeRaw(const QByteArray& bytes) {
        QFile f(settings());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A failed read marks the test as failed and gives an empty map, so the comparisons that
    // follow fail as well instead of crashing.
    QVariantMap readSettings() const {
        QVariant v;
        EXPECT_TRUE(plist::readFile(settings(), &v));
        return v.toMap();
    }

    FakeMainLoop loop;
    QTemporaryDir dir;
    Preferences prefs;
    // Holds the loop time of each notification, so tests can check the delay as well as the
    // number.
    std::vector<std::chrono::milliseconds> notified;
    QStringList log;
};

TEST_F(PreferencesTest, FirstStartWritesTheDefaults) {
    // There is no file yet, so the load reports false and the defaults stay in place to be saved.
    EXPECT_FALSE(prefs.loadFromFile2(true));
    ASSERT_TRUE(prefs.saveToFile());
    const QVariantMap file = readSettings();
    // The 40 settings that are written whatever their value. The two password keys are left out
    // while empty, and the import key is not written.
    EXPECT_EQ(file.size(), 40);
    EXPECT_EQ(file.value("pref.firstRTP"), QVariant(qlonglong(40000)));
    EXPECT_EQ(file.value("pref.ringLevel2").toDouble(), 0.25);
    EXPECT_EQ(file.value("pref.useVideo"), QVariant(true));
    EXPECT_EQ(file.value("pref.sndIncChat"), QVariant("Default"));
    EXPECT_EQ(file.value("pref.appParams2"), QVariant("-n --args %CallerNumber% %CallerDisplayName%"));
    EXPECT_EQ(file.value("pref.HotKeyCmd"), QVariant("3"));
    EXPECT_EQ(file.value("pref.nswViewMode"), QVariant(qlonglong(5)));
    EXPECT_EQ(file.value("pref.microphoneuid"), QVariant(""));
    EXPECT_FALSE(file.contains("pref.v12import"));

    EXPECT_TRUE(notified.empty());
    // One millisecond short of the delay, to show that the notification comes neither at once nor
    // early.
    loop.advance(199ms);
    EXPECT_TRUE(notified.empty());
    loop.advance(1ms);
    EXPECT_EQ(notified, std::vector<std::chrono::milliseconds>{200ms});
    EXPECT_TRUE(prefs.m_bNeedV12Import());  // the file read back lacks the import key
}

TEST_F(PreferencesTest, ValidationOnLoad) {
    // Each row is tried in two ways: loaded from a file, and set directly and then validated. The
    // getter that is not null tells whether the setting is a number or a string.
    struct Row {
        const char* key;
        QVariant value;
        int (Preferences::*intGetter)() const;
        QString (Preferences::*stringGetter)() const;
        QVariant expected;
        // What validateParams() returns for the directly set value. It can be false although the
        // value changes: theme 2 becomes 0 without being reported, while local port 1023 becomes
        // 5072 and is.
        bool corrected;
    } rows[] = {
        {"pref.firstRTP", qlonglong(39999), &Preferences::m_firstRTP, nullptr, 40000, true},
        {"pref.firstRTP", qlonglong(65401), &Preferences::m_firstRTP, nullptr, 40000, true},
        {"pref.firstRTP", qlonglong(40000), &Preferences::m_firstRTP, nullptr, 40000, false},
        {"pref.firstRTP", qlonglong(65400), &Preferences::m_firstRTP, nullptr, 65400, false},
        {"pref.localPort", qlonglong(0), &Preferences::m_localPort, nullptr, 0, false},
        {"pref.localPort", qlonglong(1024), &Preferences::m_localPort, nullptr, 1024, false},
        {"pref.localPort", qlonglong(65530), &Preferences::m_localPort, nullptr, 65530, false},
        {"pref.localPort", qlonglong(1023), &Preferences::m_localPort, nullptr, 5072, true},
        {"pref.localPort", qlonglong(65531), &Preferences::m_localPort, nullptr, 5072, true},
        {"pref.localPort", qlonglong(-1), &Preferences::m_localPort, nullptr, 5072, true},
        {"pref.theme", qlonglong(2), &Preferences::m_nTheme, nullptr, 0, false},
        {"pref.theme", qlonglong(-1), &Preferences::m_nTheme, nullptr, 0, false},
        {"pref.theme", qlonglong(1), &Preferences::m_nTheme, nullptr, 1, false},
        {"pref.appWhen", qlonglong(5), &Preferences::m_nLaunchAppWhen, nullptr, 0, false},
        {"pref.sndIncChat", "Swish", nullptr, &Preferences::m_strSndIncomingChat, "Swish", false},
        {"pref.sndIncChat", "swish", nullptr, &Preferences::m_strSndIncomingChat, "", true},
        {"pref.sndIncChat", "Klaxon", nullptr, &Preferences::m_strSndIncomingChat, "", true},
        {"pref.sndIncChat", "", nullptr, &Preferences::m_strSndIncomingChat, "", false},
    };
    for (const Row& r : rows) {
        // A new object for each row, so a missing key cannot keep a value from the row before.
        Preferences p;
        attach(p);
        writeSettings({{r.key, r.value}});
        ASSERT_TRUE(p.loadFromFile2(false)) << r.key;
        if (r.intGetter) {
            EXPECT_EQ((p.*r.intGetter)(), r.expected.toInt())
                << r.key << " " << r.value.toString().toStdString();
        } else {
            EXPECT_EQ((p.*r.stringGetter)(), r.expected.toString())
                << r.key << " " << r.value.toString().toStdString();
        }
        // Loading validated already; a second pass finds nothing more to correct.
        EXPECT_FALSE(p.validateParams());
        // Loading has already corrected p, so the return value has to be observed on an object
        // that took the raw value through its setter. For port 1023, q returns true where p
        // returned false.
        Preferences q;
        if (r.intGetter == &Preferences::m_firstRTP) {
            q.setM_firstRTP(r.value.toInt());
        } else if (r.intGetter == &Preferences::m_localPort) {
            q.setM_localPort(r.value.toInt());
        } else if (r.intGetter == &Preferences::m_nTheme) {
            q.setM_nTheme(r.value.toInt());
        } else if (r.intGetter == &Preferences::m_nLaunchAppWhen) {
            q.setM_nLaunchAppWhen(r.value.toInt());
        } else {
            q.setM_strSndIncomingChat(r.value.toString());
        }
        EXPECT_EQ(q.validateParams(), r.corrected) << r.key << " " << r.value.toString().toStdString();
    }
    EXPECT_TRUE(notified.empty());
}

TEST_F(PreferencesTest, MissingKeys) {
    // Values other than the defaults, so that a cleared setting, a kept one and one reset to its
    // default can be told apart below.
    prefs.setM_strMicAudioDriverUID("mic-1");
    prefs.setM_strVideoCapture("cam");
    prefs.setM_strLanguage("de");
    prefs.setM_strSndIncomingChat("Harp");
    prefs.setM_nRingLevel(0.5f);
    // Only the speaker is in the file: the microphone and the camera must be cleared, the
    // language, sound and ring level kept.
    writeSettings({{"pref.speakeruid", "spk-2"}});
    ASSERT_TRUE(prefs.loadFromFile2(false));
    EXPECT_EQ(prefs.m_strMicAudioDriverUID(), "");  // device keys empty when missing
    EXPECT_EQ(prefs.m_strVideoCapture(), "");
    EXPECT_EQ(prefs.m_strSpeakerAudioDriverUID(), "spk-2");
    EXPECT_EQ(prefs.m_strLanguage(), "de");  // other keys keep their value
    EXPECT_EQ(prefs.m_strSndIncomingChat(), "Harp");
    EXPECT_FLOAT_EQ(prefs.m_nRingLevel(), 0.5f);
    EXPECT_EQ(prefs.getMicDeviceVCE(), QByteArray(""));
    // A null QByteArray compares equal to an empty one, so the line above would not notice the
    // difference.
    EXPECT_FALSE(prefs.getMicDeviceVCE().isNull());
    EXPECT_EQ(prefs.getPlaybackDeviceVCE(), QByteArray("spk-2"));
}

TEST_F(PreferencesTest, PasswordKeysAreStoredOnlyWhenSet) {
    const QString sipKey(64, u'5');
    writeSettings({{"pref.sipPasswordKey", sipKey}});
    ASSERT_TRUE(prefs.loadFromFile2(false));
    EXPECT_EQ(prefs.m_strSipPasswordKey(), sipKey);
    EXPECT_EQ(prefs.m_strTunnelPasswordKey(), "");
    ASSERT_TRUE(prefs.saveToFile());
    QVariantMap file = readSettings();
    EXPECT_EQ(file.value("pref.sipPasswordKey"), QVariant(sipKey));
    EXPECT_FALSE(file.contains("pref.tunnelPasswordKey"));
    // The 40 settings written every time plus the one password key that is set.
    EXPECT_EQ(file.size(), 41);

    prefs.setM_strSipPasswordKey(QString());  // back to the built-in key: the key leaves the file
    ASSERT_TRUE(prefs.saveToFile());
    file = readSettings();
    EXPECT_FALSE(file.contains("pref.sipPasswordKey"));
    EXPECT_EQ(file.size(), 40);
}

TEST_F(PreferencesTest, ImportKeyIsLookedAtOncePerProcess) {
    writeSettings({{"pref.v12import", true}});
    ASSERT_TRUE(prefs.loadFromFile2(false));
    EXPECT_FALSE(prefs.m_bNeedV12Import());
    // Saving reads the file back. If that reload looked for the key again, it would find it
    // missing and wrongly ask for an import.
    ASSERT_TRUE(prefs.saveToFile());  // never writes the key, and the reload leaves the flag alone
    EXPECT_FALSE(readSettings().contains("pref.v12import"));
    EXPECT_FALSE(prefs.m_bNeedV12Import());

    // Stands for a new process: the next load looks for the key again, and this file lacks it.
    Preferences::resetProcessStateForTest();
    writeSettings({{"pref.firstRTP", qlonglong(41000)}});
    ASSERT_TRUE(prefs.loadFromFile2(false));
    EXPECT_TRUE(prefs.m_bNeedV12Import());
}

TEST_F(PreferencesTest, WrongTypesNeverCrashNorLoseOtherSettings) {
    // Mixes values that convert (the strings "41000", "YES" and "0.5") with three that do not, to
    // show that a bad value costs only its own setting.
    writeSettings({
        {"pref.HotKeyCmd", qlonglong(5)},          // number under a string key: ignored
        {"pref.firstRTP", "41000"},                // string under a number key: read as a number
        {"pref.useVideo", QVariantMap{{"x", 1}}},  // container under a flag key: ignored
        {"pref.keepAlive", "YES"},
        {"pref.language", QVariantList{"de"}},
        {"pref.theme", qlonglong(1)},
        {"pref.micLevel2", "0.5"},
    });
    ASSERT_TRUE(prefs.loadFromFile2(false));
    // The ignored values leave the defaults: "3" here, true for video and an empty language.
    EXPECT_EQ(prefs.m_strHotKey(), "3");
    EXPECT_EQ(prefs.m_firstRTP(), 41000);
    EXPECT_TRUE(prefs.m_bUseVideo());
    EXPECT_TRUE(prefs.m_bKeepAlive());
    EXPECT_EQ(prefs.m_strLanguage(), "");
    EXPECT_EQ(prefs.m_nTheme(), 1);
    EXPECT_FLOAT_EQ(prefs.m_nMicLevel(), 0.5f);
    EXPECT_EQ(log.size(), 3);  // one line per ignored value
}

// Every numeric setting comes back within its range whatever the file says: the settings window turns a
// level into a slider position with an int conversion.
TEST_F(PreferencesTest, NumbersOutOfRangeAreBoundedOnLoad) {
    using Getter = double (*)(const Preferences&);
    const Getter mic = [](const Preferences& p) { return double(p.m_nMicLevel()); };
    const Getter ring = [](const Preferences& p) { return double(p.m_nRingLevel()); };
    const Getter sounds = [](const Preferences& p) { return double(p.m_nSoundsLevel()); };
    const Getter voice = [](const Preferences& p) { return double(p.m_nVoiceLevel()); };
    const Getter sortBy = [](const Preferences& p) { return double(p.m_nswSortPresenceBy()); };
    const Getter viewMode = [](const Preferences& p) { return double(p.m_nswViewMode()); };
    // Levels are bounded to the nearer end of 0 to 1, so 1.5 gives 1.0 and -0.25 gives 0.0. The
    // two modes fall back to their default instead: view mode -7 gives 5 and sort order 3 gives 0.
    // The levels expected here are exact in binary, so they can be compared with ==.
    struct Row {
        const char* key;
        QVariant value;
        Getter get;
        double expected;
    } rows[] = {
        {"pref.micLevel2", 1e300, mic, 1.0},
        {"pref.micLevel2", 1e10, mic, 1.0},
        {"pref.micLevel2", -1e300, mic, 0.0},
        {"pref.micLevel2", 0.5, mic, 0.5},
        {"pref.ringLevel2", QString("1e300"), ring, 1.0},
        {"pref.ringLevel2", qlonglong(1) << 62, ring, 1.0},
        {"pref.ringLevel2", -0.25, ring, 0.0},
        {"pref.sndLevel", 1.5, sounds, 1.0},
        {"pref.sndLevel", 0.0, sounds, 0.0},
        {"pref.voiceLevel2", 1e10, voice, 1.0},
        {"pref.voiceLevel2", 1.0, voice, 1.0},
        {"pref.nswSortPresenceBy", qlonglong(3), sortBy, 0},
        {"pref.nswSortPresenceBy", qlonglong(-1), sortBy, 0},
        {"pref.nswSortPresenceBy", qlonglong(2), sortBy, 2},
        {"pref.nswViewMode", qlonglong(-7), viewMode, 5},
        {"pref.nswViewMode", qlonglong(3), viewMode, 3},
    };
    for (const Row& r : rows) {
        Preferences p;
        attach(p);
        writeSettings({{r.key, r.value}});
        ASSERT_TRUE(p.loadFromFile2(false)) << r.key;
        EXPECT_EQ(r.get(p), r.expected) << r.key << " " << r.value.toString().toStdString();
        // A corrected value must itself be valid, or each validation would report a change again.
        EXPECT_FALSE(p.validateParams()) << r.key;
    }
}

TEST_F(PreferencesTest, UnreadableFileIsKeptBeforeDefaultsAreWritten) {
    using namespace plistshapes;
    struct Row {
        const char* name;
        // Rows with NUL bytes pass their length explicitly, because a QByteArray made from a char
        // pointer alone ends at the first NUL. For the key row that is 5 + 1 + 6 = 12 bytes.
        QByteArray bytes;
        const char* why;  // in the log line
    } rows[] = {
        {"garbage", "<?xml version=\"1.0\"?><plist><dict><key>pref.firstRTP", "not a well-formed"},
        {"array root",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
         "version=\"1.0\"><array><string>x</string></array></plist>",
         "root is not a dictionary"},
        {"NUL byte in a key", QByteArray("<key>\0</key>", 12), "NUL byte"},
        // A binary list whose root is the UTF-16 string "a\0b".
        {"NUL in a binary string",
         QByteArray("bplist00\x63\x00\x61\x00\x00\x00\x62\x08"
                    "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0f",
                    48),
         "NUL byte"},
        {"nested 200,000 levels deep", "<plist>" + QByteArray("<array>").repeated(200000),
         "nested too deeply"},
        // Once a crash at every start: 200,000 arrays behind a comment or CDATA section that starts in a
        // quoted attribute value; and a tree 65,000 deep behind attribute values that look like empty tags.
        {"arrays behind a quoted comment", hiddenArrays(200000), "not a well-formed"},
        {"arrays behind a quoted CDATA section", hiddenArrays(200000, true), "not a well-formed"},
        {"arrays behind quoted slashes", slashQuotedArrays(65000), "nested too deeply"},
    };
    // Each row's file replaces the one the row before kept. Its date is the user's last write of it.
    const QDateTime written = QDateTime::fromSecsSinceEpoch(1'600'000'000);
    for (const Row& r : rows) {
        // Exactly one line is expected from each row, so those of the row before have to go.
        log.clear();
        writeRaw(r.bytes);
        {
            // Setting a file time needs an open file. ReadWrite keeps the content, where WriteOnly
            // alone would cut it off, and the block closes the file before it is loaded.
            QFile f(settings());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
        }
        // Differs from the default of 40000, so the test sees whether a refused load resets
        // settings as well as whether it takes any from the file.
        prefs.setM_firstRTP(45000);
        EXPECT_FALSE(prefs.loadFromFile2(true)) << r.name;
        EXPECT_EQ(prefs.m_firstRTP(), 45000) << r.name;
        ASSERT_EQ(log.size(), 1) << r.name;
        EXPECT_TRUE(log.first().contains(QLatin1String(r.why)))
            << r.name << ": " << log.first().toStdString();
        // The save must create a new settings.xml without touching the file that was set aside.
        ASSERT_TRUE(prefs.saveToFile()) << r.name;
        QFile kept(settings() + ".unreadable");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << r.name;
        EXPECT_EQ(kept.readAll(), r.bytes) << r.name;
        // Moved aside, not copied (up to the size cap, again): the user's own file, down to its date.
        EXPECT_EQ(QFileInfo(kept).lastModified().toSecsSinceEpoch(), written.toSecsSinceEpoch()) << r.name;
        // What was in memory is saved, not the defaults, since the refused load left it alone.
        EXPECT_EQ(readSettings().value("pref.firstRTP"), QVariant(qlonglong(45000))) << r.name;
    }
}

// Keys of 478 bytes that share one bucket of the library's key table and all but their last 4 bytes: once
// seconds of CPU at every start (the benchmark measures them), now a dictionary like any other.
// Settings of every shape that cost the XML reader minutes at each start (thousands of attributes or
// namespace declarations on one tag, a DTD's attribute defaults) or might (the others), at 8 MB, near the
// size cap: each is read, or set aside as unreadable with its reason in the log, in about the time of a plain
// file.
TEST_F(PreferencesTest, SettingsOfEveryCostlyXmlShapeAreReadOrSetAside) {
    for (const xmlshapes::Shape& shape : xmlshapes::kShapes) {
        // A file left by an earlier shape would be taken for the outcome of this one.
        QFile::remove(settings() + ".unreadable");
        log.clear();
        writeRaw(shape.make(xmlshapes::kSettings, 8'000'000));
        // Either outcome is accepted, but it has to be consistent: a file that was read is not set
        // aside, and one that was refused is set aside with exactly one log line.
        if (prefs.loadFromFile2(false)) {
            EXPECT_FALSE(QFile::exists(settings() + ".unreadable")) << shape.name;
            continue;
        }
        EXPECT_TRUE(QFile::exists(settings() + ".unreadable")) << shape.name;
        ASSERT_EQ(log.size(), 1) << shape.name;
        EXPECT_TRUE(log.first().contains(QLatin1String("unreadable"))) << log.first().toStdString();
    }
}

TEST_F(PreferencesTest, KeysOfOneHashBucketAreReadLikeAnyOthers) {
    // Makes 1536 such keys. They are no settings, so they only have to get through the reader.
    QByteArray text = plistshapes::xmlList(plistshapes::collidingKeysDict(1536, 478));
    // A real setting in the same dictionary proves that it was read to a usable result and not
    // merely skipped.
    text.replace("<dict>", "<dict><key>pref.firstRTP</key><integer>41000</integer>");
    writeRaw(text);
    ASSERT_TRUE(prefs.loadFromFile2(false));
    EXPECT_EQ(prefs.m_firstRTP(), 41000);
    // Unknown keys are passed over without a log line, unlike settings whose value has the wrong
    // type.
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

// Only the settings' own keys are kept of a file: thousands of others are read, and may make it unreadable,
// but change nothing.
TEST_F(PreferencesTest, OtherKeysAreReadButChangeNothing) {
    // Values other than the defaults, so that equal dictionaries at the end mean that the file was
    // really applied.
    prefs.setM_firstRTP(41000);
    prefs.setM_strLanguage("fr");
    prefs.setM_strSipPasswordKey(QString(64, u'a'));
    QVariantMap dict = prefs.toDictionary();
    dict.insert("pref.v12import", true);
    // Even numbers store an array. Odd ones store a dictionary with its own "pref.language", which
    // must not be taken for the setting at the top level: the language has to stay "fr".
    for (int i = 0; i < 5000; ++i)
        dict.insert(QStringLiteral("other%1").arg(i),
                    i % 2 ? QVariant(QVariantMap{{"pref.language", "de"}}) : QVariant(QVariantList{i}));
    writeSettings(dict);
    Preferences other;
    attach(other);
    ASSERT_TRUE(other.loadFromFile2(false));
    EXPECT_EQ(other.toDictionary(), prefs.toDictionary());
    // The import key was found among the thousands of others.
    EXPECT_FALSE(other.m_bNeedV12Import());

    // The date with year 0000 sits under a key that no setting uses, yet it makes the whole file
    // unreadable. The language "de" comes before it in the file and still must not be applied, so
    // a refused file changes nothing, not even in part.
    QByteArray text = plistshapes::xmlList(
        "<dict><key>pref.language</key><string>de</string><key>other</key>"
        "<array><date>0000-01-01T00:00:00Z</date></array></dict>");
    writeRaw(text);
    EXPECT_FALSE(other.loadFromFile2(false));
    EXPECT_EQ(other.m_strLanguage(), "fr");
    EXPECT_TRUE(QFile::exists(settings() + ".unreadable"));
}

TEST_F(PreferencesTest, FailedSaveReportsFailure) {
    // A data folder below a plain file can never be created, whoever runs the test.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaces the working folder set by the fixture, so the save fails where the file's folder is
    // needed.
    prefs.setDataFolder(dir.filePath("blocker/data"));
    prefs.setM_nswViewMode(2);
    EXPECT_FALSE(prefs.saveToFile());
    // The failed save does not undo the change in memory.
    EXPECT_EQ(prefs.m_nswViewMode(), 2);
    // Well beyond the 200 ms delay, so a notification that was scheduled after all would have
    // arrived.
    loop.advance(1s);
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(log.size(), 1);
}

TEST_F(PreferencesTest, SavingTwiceNotifiesTwice) {
    ASSERT_TRUE(prefs.saveToFile());
    QFile first(settings());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // Read before the second save so that both results can be compared: unchanged settings must
    // give the same bytes.
    const QByteArray bytes = first.readAll();
    loop.advance(100ms);
    ASSERT_TRUE(prefs.saveToFile());
    QFile second(settings());
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), bytes);
    loop.advance(1s);
    // Saves at 0 ms and 100 ms notify at 200 ms and 300 ms. Each save has its own delay; a second
    // one neither replaces nor postpones the first.
    EXPECT_EQ(notified, (std::vector<std::chrono::milliseconds>{200ms, 300ms}));
}

TEST_F(PreferencesTest, EverySettingRoundTrips) {
    // Sets each of the 40 settings that are saved whatever their value, all within their valid
    // range, because loading would correct the others and the comparison would fail. The password
    // keys have their own test.
    prefs.setM_firstRTP(50000);
    prefs.setM_localPort(5080);
    prefs.setM_strMicAudioDriverUID("alsa_input.usb");
    prefs.setM_strRingingAudioDriverUID("ring");
    prefs.setM_strSpeakerAudioDriverUID("spk");
    prefs.setM_strVideoCapture("cam");
    prefs.setM_nMicLevel(0.5f);
    prefs.setM_nSoundsLevel(0.75f);
    prefs.setM_nVoiceLevel(0.125f);
    prefs.setM_nRingLevel(1.0f);
    prefs.setM_bKeepAlive(true);
    prefs.setM_bUseVideo(false);
    prefs.setM_bAutoSendVideo(false);
    prefs.setM_bAcceptVideoReinviteAnyway(false);
    prefs.setM_strSndIncomingChat("Twinkle");
    prefs.setM_strLanguage("de");
    prefs.setM_bChatShowDate(false);
    prefs.setM_bChatShowHistory(true);
    prefs.setM_nTheme(1);
    prefs.setM_strChromePath("/usr/bin/chromium");
    prefs.setM_bStealFocus(true);
    prefs.setM_bLaunchApp(true);
    prefs.setM_strLaunchAppPath("/usr/bin/crm");
    prefs.setM_strLaunchAppParams("%CallerNumber%");
    prefs.setM_nLaunchAppWhen(1);
    prefs.setM_bOpenChatWindow(true);
    prefs.setM_strBackgroundImage("/tmp/bg.png");
    prefs.setM_bUseHotKey(false);
    prefs.setM_strHotKey("7");
    prefs.setM_bswShowRingingExternalCalls(false);
    prefs.setM_bswShowParkedCalls(false);
    prefs.setM_bswShowExternalConnectedCalls(false);
    prefs.setM_bswShowInternalConnectedCalls(false);
    prefs.setM_bswShowIVRCalls(false);
    prefs.setM_bswShowQueueCalls(false);
    prefs.setM_bswShowUnregisteredExtensions(true);
    prefs.setM_bswShowGroupHeaders(false);
    prefs.setM_nswSortPresenceBy(2);
    prefs.setM_nswViewMode(3);
    prefs.setM_bwpShowMaxTime(true);
    // Taken before saving, so it shows what was set and not what a reload made of it.
    const QVariantMap saved = prefs.toDictionary();
    ASSERT_TRUE(prefs.saveToFile());

    // Starts from the defaults, so a value can only match if it came through the file.
    Preferences other;
    attach(other);
    ASSERT_TRUE(other.loadFromFile2(false));
    EXPECT_EQ(other.toDictionary(), saved);
    // Guards the list above: a setting added to the class but not changed here still equals its
    // default and fails, since its round trip would prove nothing.
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        EXPECT_NE(it.value(), Preferences().toDictionary().value(it.key())) << it.key().toStdString();
    }
}

TEST_F(PreferencesTest, ThemeAndBackgroundImage) {
    std::vector<std::pair<int, bool>> schemes;
    int backgrounds = 0;
    prefs.setScheme = [&](int t, bool b) { schemes.emplace_back(t, b); };
    prefs.gdOnBackgroundImageChanged = [&] { ++backgrounds; };

    // 0 is the theme already set. As nothing has been saved in this folder yet, the missing file
    // shows that no save took place.
    prefs.setTheme(0);  // unchanged: nothing saved nor applied
    EXPECT_FALSE(QFile::exists(settings()));
    EXPECT_TRUE(schemes.empty());
    // A real change is saved at once and handed to setScheme exactly once, as (1, true).
    prefs.setTheme(1);
    EXPECT_EQ(readSettings().value("pref.theme"), QVariant(qlonglong(1)));
    EXPECT_EQ(schemes, (std::vector<std::pair<int, bool>>{{1, true}}));
    EXPECT_EQ(prefs.getTheme(), 1);

    prefs.setBackgroundImage("/tmp/a.png", true);
    // Clearing the image also counts as a change, and the null string is kept as an empty one, so
    // the file holds "" for the key.
    prefs.setBackgroundImage(QString(), false);
    EXPECT_EQ(backgrounds, 2);
    EXPECT_FALSE(prefs.m_strBackgroundImage().isNull());
    EXPECT_EQ(readSettings().value("pref.bkgImage"), QVariant(""));
}

TEST_F(PreferencesTest, SoundNamesAndLogFiles) {
    EXPECT_EQ(prefsValidateSndFile("Default"), "Default");
    // Names must match in case as well; anything else becomes empty.
    EXPECT_EQ(prefsValidateSndFile("DEFAULT"), "");
    EXPECT_EQ(prefsValidateSndFile(QString()), "");
    // A null QString compares equal to "", so whether the result is null has to be asked
    // separately.
    EXPECT_FALSE(prefsValidateSndFile(QString()).isNull());
    int count = 0;
    // The table of sound names ends with a null pointer, which is not counted among the 11. A new
    // name must go before it.
    while (sndfiles[count]) {
        ++count;
    }
    EXPECT_EQ(count, 11);
    const QString logs = dir.filePath("Logs");
    EXPECT_EQ(prefs.getSipLogfile(), logs + "/sip.log");
    EXPECT_EQ(prefs.getTnlLogfileBk(), logs + "/tnl.backup.log");
    EXPECT_EQ(prefs.getSysLogfileBk(), logs + "/sys.backup.log");
}

}  // namespace
