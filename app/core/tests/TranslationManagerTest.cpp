/*
 * Checks how a TranslationManager finds language folders, picks one, lays its strings over the
 * English ones and falls back to English or to the key itself. The fixture writes folders into a
 * temporary directory, then builds a manager whose preference and system language come from
 * lambdas, and collects the log. Folders must be written before the manager is constructed,
 * because the constructor scans them; init then loads the table. Log lines matter as much as
 * texts, since several fallbacks show the same English text. The last test stands apart: it scans
 * the program's sources for keys and looks each up in the real English file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "app/core/CoreLog.h"
#include "app/core/StringsFile.h"
#include "app/core/Tools.h"
#include "app/core/ToolsData.h"
#include "app/core/TranslationManager.h"
#include "app/core/tests/QtPrinters.h"

namespace {

class TranslationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The sink captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        corelog::setSink([this](const QString& l) { log.append(l); });
        // Pins the locale so that results which depend on it do not change with the machine;
        // TearDown undoes it.
        tools::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        corelog::setSink(nullptr);
        tools::resetUserLocale();
    }
    // Null bytes create the folder without a strings file, whereas empty but non-null bytes would
    // write an empty file. The folder may be nested, as in "Other/it.lproj", since mkpath creates
    // the parents too. A failed ASSERT leaves only this helper, not the calling test.
    void addLanguage(const QString& folder, const QByteArray& strings) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
        if (strings.isNull()) {
            return;
        }
        QFile f(dir.filePath(folder + "/Localizable.strings"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(strings);
    }
    // The two tables differ in both directions on purpose: German lacks ".msg.noaccs" and English
    // lacks ".only.de". One pair of files thus covers both a missing translation and a surplus
    // one.
    void addEnglishAndGerman() {
        addLanguage("en.lproj",
                    "\".greetings.mnu.sysdef\" = \"System default\";\n\".msg.noaccs\" = \"No accounts\";\n"
                    "\".version\" = \"Version\";\n");
        addLanguage("de.lproj",
                    "\".greetings.mnu.sysdef\" = \"Systemstandard\";\n\".version\" = \"Version (de)\";\n"
                    "\".only.de\" = \"Nur deutsch\";\n");
    }
    // The lambdas copy the strings because the manager outlives this call, so its preference is
    // fixed for good. A test that changes the preference later has to build its own manager. The
    // constructor logs before the hooks are set, and the test still has to call init.
    std::unique_ptr<TranslationManager> make(const QString& preference, const QString& system) {
        auto tm = std::make_unique<TranslationManager>(dir.path());
        tm->languagePreference = [preference] { return preference; };
        tm->systemLanguage = [system] { return system; };
        tm->onTableChanged = [this] { ++tableChanges; };
        return tm;
    }
    // Compares whole lines, not parts of them, so the expected text must be complete.
    bool logged(const QString& line) const { return log.contains(line); }

    QTemporaryDir dir;
    QStringList log;
    int tableChanges = 0;
};

TEST_F(TranslationTest, SystemLanguageLaidOverEnglish) {
    addEnglishAndGerman();
    auto tm = make("", "de");
    tm->init();
    EXPECT_EQ(tm->translate(".greetings.mnu.sysdef"), "Systemstandard");
    EXPECT_EQ(tm->translate(".msg.noaccs"), "No accounts");  // German lacks it: English
    EXPECT_EQ(tm->translate(".only.de"), ".only.de");        // keys of other files are ignored
    EXPECT_TRUE(logged("TRANSLATION: system default required"));
    // The line break is logged as a backslash and an n, which keeps the message on one line. As
    // the whole line is compared, this also proves that no other key is reported missing.
    EXPECT_TRUE(
        logged("TRANSLATION: following keys are not translated, built-in english will be used "
               "instead:\\n    \".msg.noaccs\""));
    EXPECT_TRUE(logged("TRANSLATION: key not translated \".only.de\""));
    EXPECT_EQ(tableChanges, 1);
    // The stored choice stays empty, meaning the system default, although German was loaded.
    EXPECT_EQ(tm->m_strCurrent, "");
}

// Three rows end in the English text through the same missing-file message. "en-GB" does not match
// the folder "en", and "DE" does not match "de", because the comparison is exact. "fr" with a
// German system gives English, not German: an explicit choice without a file does not fall back to
// the system language.
TEST_F(TranslationTest, ChosenLanguageAndFallbacks) {
    addEnglishAndGerman();
    struct Row {
        const char* preference;
        const char* system;
        const char* version;  // the text of ".version"
        const char* line;     // a log line expected
    } rows[] = {
        {"de", "en", "Version (de)", "TRANSLATION: [de.lproj] required on system language [en]"},
        {"", "en-GB", "Version",
         "TRANSLATION: missing localization file, built-in english will be used instead"},
        {"fr", "de", "Version",
         "TRANSLATION: missing localization file, built-in english will be used instead"},
        {"DE", "en", "Version",
         "TRANSLATION: missing localization file, built-in english will be used instead"},
        {"en", "de", "Version", "TRANSLATION: translation OK"},
    };
    for (const Row& r : rows) {
        // Cleared before the manager is built, so a line from an earlier row cannot satisfy this
        // one.
        log.clear();
        auto tm = make(r.preference, r.system);
        tm->init();
        EXPECT_EQ(tm->translate(".version"), r.version) << r.preference << "/" << r.system;
        EXPECT_TRUE(logged(r.line)) << r.preference << "/" << r.system << "\n"
                                    << log.join("\n").toStdString();
    }
}

TEST_F(TranslationTest, ReloadsOnlyWhenThePreferenceChanges) {
    addEnglishAndGerman();
    QString preference = "de";
    TranslationManager tm(dir.path());
    // Captured by reference, so assigning to the variable acts as a changed setting the next time
    // the manager asks.
    tm.languagePreference = [&] { return preference; };
    tm.systemLanguage = [] { return QStringLiteral("en"); };
    tm.onTableChanged = [this] { ++tableChanges; };
    tm.init();
    tm.onTranslationChanged();
    // The one change comes from init; being notified while the preference is still "de" loads
    // nothing. Switching to "en" brings the count to 2.
    EXPECT_EQ(tableChanges, 1);
    preference = "en";
    tm.onTranslationChanged();
    EXPECT_EQ(tableChanges, 2);
    EXPECT_EQ(tm.translate(".version"), "Version");
}

TEST_F(TranslationTest, LanguageFoldersAndBrokenOnes) {
    addEnglishAndGerman();
    addLanguage("fr.lproj", QByteArray());  // no strings file
    addLanguage("Other/it.lproj", "\".version\" = \"Versione\";\n");
    TranslationManager tm(dir.path());
    EXPECT_TRUE(logged("TRANSLATION: fr.lproj exists but no Localizable.strings inside"));
    QStringList keys;
    for (const auto& f : tm.m_files) {
        keys.append(f.m_key);
    }
    // Sorting makes the check independent of the order in which folders are found. Capitals sort
    // before small letters, so "Other/it" comes first. A key is the path below the root without
    // ".lproj", and "fr" is absent because its folder has no strings file.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"Other/it", "de", "en"}));
    EXPECT_TRUE(tm.m_strDefaultFile.endsWith("/en.lproj/Localizable.strings"));
    for (const auto& f : tm.m_files) {
        if (f.m_key == "de") {
            // The display name is written in the language itself, not in the user's.
            EXPECT_EQ(f.m_name, "Deutsch");
        }
    }
}

TEST_F(TranslationTest, WithoutEnglishEveryLookupReturnsItsKey) {
    addLanguage("de.lproj", "\".version\" = \"Version (de)\";\n");
    auto tm = make("de", "de");
    EXPECT_TRUE(logged("TRANSLATION: No default translation file!"));
    tm->init();
    // A German file exists and is the chosen one, yet no table is built: without English there is
    // nothing to lay it over.
    EXPECT_FALSE(tm->m_table.has_value());
    log.clear();
    EXPECT_EQ(tm->translate(".version"), ".version");
    EXPECT_EQ(tm->translate(".version"), ".version");
    EXPECT_EQ(log.count("TRANSLATION: key not translated \".version\""), 2);
    // One attempt from init and one from each of the two lookups. A failed load is not remembered,
    // and the change callback fires even though no table came of it.
    EXPECT_EQ(tableChanges, 3);  // each lookup tried to load again
}

// The string is never closed, so parsing fails, and the lookup falls back to the key as if the
// file were absent.
TEST_F(TranslationTest, UnreadableEnglishFileDoesNotCrash) {
    addLanguage("en.lproj", "\".a\" = \"unterminated\n");
    auto tm = make("", "en");
    tm->init();
    EXPECT_EQ(tm->translate(".a"), ".a");
}

// Without any file the menu is a lone English entry with tag -2. With files it starts with the
// system default (-2) and a separator (-1), followed by the languages, whose tags count from 0.
TEST_F(TranslationTest, LanguageMenu) {
    {
        TranslationManager none(dir.path());
        int selected = -1;
        const auto items = none.languageMenu(&selected);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].title, "English");
        EXPECT_EQ(items[0].tag, -2);
        EXPECT_EQ(selected, 0);
    }
    addLanguage("en.lproj", "\".greetings.mnu.sysdef\" = \"System default\";\n");
    {
        auto tm = make("", "en");
        tm->init();
        int selected = -1;
        const auto items = tm->languageMenu(&selected);
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0].title, "System default");
        EXPECT_TRUE(items[1].separator);
        EXPECT_EQ(items[1].tag, -1);
        EXPECT_EQ(items[2].title, "English");
        EXPECT_EQ(items[2].tag, 0);
        EXPECT_EQ(selected, 0);
        EXPECT_EQ(tm->getTranslation(-2), "");
        // Checked separately because a null QString compares equal to "". The system default has
        // to be an empty string that is not null.
        EXPECT_FALSE(tm->getTranslation(-2).isNull());
        EXPECT_EQ(tm->getTranslation(0), "en");
        EXPECT_EQ(tm->getTranslation(7), "");
    }
    {
        auto tm = make("en", "de");
        tm->init();
        int selected = -1;
        tm->languageMenu(&selected);
        // The selected value is a row of the menu, not a tag: "en" has tag 0 but stands in row 2,
        // below the default and the separator.
        EXPECT_EQ(selected, 2);
    }
}

// With true the name is given in the language itself; with false "de" reads "German" under the
// fixture's English locale.
TEST_F(TranslationTest, LanguageNames) {
    EXPECT_EQ(TranslationManager::getLanguageName("de", true), "Deutsch");
    EXPECT_EQ(TranslationManager::getLanguageName("de", false), "German");
    EXPECT_EQ(TranslationManager::getLanguageName("fr", true), "Français");
    EXPECT_EQ(TranslationManager::getLanguageName("en", true), "English");
}

// Every translation key the program's sources use has an English text: a key without one shows on the screen
// as itself. A key put together at run time (".sip.%1") would escape the check, so none may be.
TEST(TranslationKeys, EnglishFileHoldsEveryKeyTheCodeUses) {
    // The source path is compiled in, so the source tree must still be there when the test runs.
    const QString source = QStringLiteral(QP_SOURCE_DIR);
    strings::Table english;
    QString error;
    ASSERT_TRUE(strings::readFile(source + "/resources/en.lproj/Localizable.strings", &english, &error))
        << error.toStdString();

    // Literals that look like keys but are file-name suffixes.
    const QSet<QString> notKeys = {
        ".lproj",     ".unreadable", ".strings", ".xml",   ".plist", ".log", ".png", ".json", ".macprof",
        ".qorconfig", ".qorcert",    ".tmp",     ".wav",   ".mp3",   ".zip", ".dmg", ".db",   ".txt",
        ".csv",       ".ini",        ".desktop", ".proto", ".crt",   ".cer", ".svg"};
    // Matches a whole quoted literal that starts with a dot and a small letter, such as
    // ".msg.noaccs"; a space or a capital after the dot rules it out. The percent sign is allowed
    // so that keys built at run time are caught and reported, not overlooked.
    static const QRegularExpression literal(
        QStringLiteral("\"(\\.[a-z][A-Za-z0-9_%]*(?:\\.[A-Za-z0-9_%]+)*)\""));
    QStringList missing;
    int scanned = 0;
    QDirIterator it(source + "/app", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Tests use invented keys such as ".only.de", which would be reported as missing.
        if (path.contains("/tests/")) {
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        ++scanned;
        for (auto m = literal.globalMatch(text); m.hasNext();) {
            const QString key = m.next().captured(1);
            if (key.contains('%')) {
                missing.append(key + "  (put together at run time; " + QDir(source).relativeFilePath(path) +
                               ")");
            } else if (!notKeys.contains(key) && !english.contains(key)) {
                missing.append(key + "  (" + QDir(source).relativeFilePath(path) + ")");
            }
        }
    }
    // Without this, a wrong path would scan nothing and the test would pass.
    EXPECT_GT(scanned, 0);
    for (const auto& entry : tools::getOverrideTimeMap()) {
        // Only values with a leading dot are treated as keys; the others are left alone.
        if (entry.second.startsWith('.') && !english.contains(entry.second)) {
            missing.append(entry.second);
        }
    }
    // The entry includes the path, so a key used twice in one source is listed once, but a key
    // used in two sources is listed for each.
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << "keys without an English text:\n" << missing.join("\n").toStdString();
}

}  // namespace
