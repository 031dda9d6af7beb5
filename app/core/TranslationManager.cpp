/*
 * Finds the language folders when constructed, but reads texts later, on init() or at the first
 * translate(). A load runs from onTranslationChanged() through loadDefaults() to
 * loadTranslation(), which fills m_table with English and then overwrites the values the chosen
 * language has. m_strCurrent keeps the preference as given, not the system language it may resolve
 * to. An unset m_table means that English could not be read or nothing was loaded yet, and the
 * next lookup tries again.
 */
#include "app/core/TranslationManager.h"

#include <unicode/uldnames.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>

#include "app/core/CoreLog.h"
#include "app/core/StringsFile.h"
#include "app/core/Tools.h"

namespace {

const QString kStringsFile = QStringLiteral("Localizable.strings");
const QString kExtension = QStringLiteral(".lproj");

// ICU's display name of `code` in `displayLocale`; empty when it has none.
QString icuLanguageName(const QString& code, const QString& displayLocale) {
    UErrorCode status = U_ZERO_ERROR;
    ULocaleDisplayNames* names = uldn_open(displayLocale.toUtf8().constData(), ULDN_STANDARD_NAMES, &status);
    if (U_FAILURE(status) || !names) {
        return QString();
    }
    UChar buffer[128];
    // A name longer than the buffer sets an overflow error and counts as no name. One that fills
    // it exactly lacks the terminating zero, which does no harm because the length n is passed on.
    const int32_t n = uldn_localeDisplayName(names, code.toUtf8().constData(), buffer,
                                             sizeof buffer / sizeof buffer[0], &status);
    // Closed before the result is judged, so that both the failing and the successful path release
    // the handle.
    uldn_close(names);
    if (U_FAILURE(status) || n <= 0) {
        return QString();
    }
    return QString(reinterpret_cast<const QChar*>(buffer), n);
}

bool isKnownLocale(const QString& code) {
    // QLocale falls back to the C locale for a code it does not recognise, which is what the test
    // below detects.
    const QLocale locale(code);
    return locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage;
}

}  // namespace

QString TranslationManager::resourceFolder() {
    const QByteArray env = qgetenv("QORPHONE_RESOURCES");
    if (!env.isEmpty()) {
        return QString::fromLocal8Bit(env);
    }
    // applicationDirPath() needs an application object, so without one the installed folder is not
    // tried.
    if (QCoreApplication::instance()) {
        const QString installed =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/qorphone");
        if (QFileInfo::exists(installed)) {
            // Resolves the "..": a program in /usr/bin gives /usr/share/qorphone.
            return QDir::cleanPath(installed);
        }
    }
#ifdef QP_SOURCE_RESOURCES
    return QStringLiteral(QP_SOURCE_RESOURCES);
#else
    return QString();
#endif
}

TranslationManager::TranslationManager(const QString& folder) : m_strCurrent(tools::emptyString()) {
    const QString root = folder.isEmpty() ? resourceFolder() : folder;
    if (!root.isEmpty()) {
        const QDir base(root);
        // The search covers subfolders and hidden entries, in no guaranteed order. m_files, and
        // with it the language menu and its tags, keeps the order found here.
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = base.relativeFilePath(it.next());
            if (!entry.endsWith(kExtension)) {
                continue;
            }
            const QString file = root + QLatin1Char('/') + entry + QLatin1Char('/') + kStringsFile;
            if (!QFileInfo(file).isFile()) {
                corelog::write(
                    QStringLiteral("TRANSLATION: %1 exists but no Localizable.strings inside").arg(entry));
                continue;
            }
            // The entry is a path relative to the root, so an "en.lproj" in a deeper folder is
            // listed as a language but does not become the default.
            if (entry == QStringLiteral("en.lproj")) {
                m_strDefaultFile = file;
            }
            translationFile tf;
            // "de.lproj" loses its 6-character ending and gives "de"; a nested "x/de.lproj" gives
            // "x/de".
            tf.m_key = entry.left(entry.size() - kExtension.size());
            tf.m_name = getLanguageName(tf.m_key, true);
            tf.m_filename = file;
            m_files.append(tf);
        }
    }
    if (m_strDefaultFile.isNull()) {
        corelog::write(QStringLiteral("TRANSLATION: No default translation file!"));
    }
}

QString TranslationManager::getLanguageName(const QString& code, bool inOwnLanguage) {
    // A code unknown to QLocale cannot name its own display language, so the user's locale serves
    // instead.
    const QString displayLocale =
        inOwnLanguage && isKnownLocale(code) ? QLocale(code).name() : tools::userLocale().name();
    QString name = icuLanguageName(code, displayLocale);
    if (name.isEmpty()) {
        name = code;
    }
    if (name.isEmpty()) {
        return name;
    }
    // Capitalising follows the same choice of locale as the name, because case rules differ by
    // language (Turkish has a dotted capital I). "deutsch" becomes "Deutsch".
    const QLocale caseLocale(inOwnLanguage && isKnownLocale(code) ? QLocale(code) : tools::userLocale());
    return caseLocale.toUpper(name.left(1)) + name.mid(1);
}

QString TranslationManager::currentSystemLanguage() const {
    if (systemLanguage) {
        return systemLanguage();
    }
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QStringLiteral("en") : languages.first();
}

void TranslationManager::init() {
    onTranslationChanged();
}

void TranslationManager::onTranslationChanged() {
    QString preference = languagePreference ? languagePreference() : QString();
    if (preference.isNull()) {
        preference = tools::emptyString();
    }
    // An unchanged preference is not enough to skip the work: after a failed load m_table is unset
    // and the load is repeated.
    if (m_table && tools::stringEquals(preference, m_strCurrent)) {
        return;
    }
    // Must be stored before loadDefaults(), which takes the language to load from it.
    m_strCurrent = preference;
    loadDefaults();
    if (onTableChanged) {
        onTableChanged();
    }
}

void TranslationManager::loadDefaults() {
    if (!m_table) {
        // Just a placeholder: loadTranslation() either replaces it by the English table or resets
        // it.
        m_table.emplace();
    }
    loadTranslation(m_strCurrent);
}

void TranslationManager::loadTranslation(const QString& requested) {
    strings::Table english;
    QString error;
    if (m_strDefaultFile.isNull() || !strings::readFile(m_strDefaultFile, &english, &error)) {
        if (!m_strDefaultFile.isNull()) {
            corelog::write(QStringLiteral("TRANSLATION: cannot read [%1]: %2").arg(m_strDefaultFile, error));
        }
        m_table.reset();
        return;
    }
    // From here on, each early return leaves a complete English table in use.
    m_table = english;

    const QString system = currentSystemLanguage();
    QString code = requested;
    if (tools::stringIsValid(code)) {
        corelog::write(
            QStringLiteral("TRANSLATION: [%1.lproj] required on system language [%2]").arg(code, system));
    } else {
        corelog::write(QStringLiteral("TRANSLATION: system default required"));
        code = system;
    }
    const translationFile* found = nullptr;
    for (const translationFile& f : m_files) {
        if (f.m_key == code) {
            found = &f;
            break;
        }
    }
    if (!found) {
        corelog::write(
            QStringLiteral("TRANSLATION: missing localization file, built-in english will be used instead"));
        return;
    }
    strings::Table language;
    // The constructor saw this file, but it may have gone since, so it is checked again before
    // reading.
    if (!QFileInfo(found->m_filename).isFile() || !strings::readFile(found->m_filename, &language, &error)) {
        corelog::write(QStringLiteral(
            "TRANSLATION: missing default localization file, built-in english will be used instead"));
        return;
    }
    QStringList missing;
    // Walks the English keys, so a key present just in the chosen language is dropped. Values are
    // changed in place, which keeps the iterator valid.
    for (auto it = m_table->begin(); it != m_table->end(); ++it) {
        const auto text = language.constFind(it.key());
        if (text != language.constEnd()) {
            it.value() = text.value();
        } else {
            missing.append(it.key());
        }
    }
    if (missing.isEmpty()) {
        corelog::write(QStringLiteral("TRANSLATION: translation OK"));
        return;
    }
    // Hash order is arbitrary; sorting gives the log a stable list.
    missing.sort();
    QString line = QStringLiteral(
        "TRANSLATION: following keys are not translated, built-in english will be used instead:");
    for (const QString& key : missing) {
        line += QStringLiteral("\n    \"%1\"").arg(key);
    }
    corelog::write(line);
}

QString TranslationManager::translate(const QString& key) {
    if (!m_table) {
        onTranslationChanged();
    }
    if (m_table) {
        const auto it = m_table->constFind(key);
        if (it != m_table->constEnd()) {
            return it.value();
        }
    }
    corelog::write(QStringLiteral("TRANSLATION: key not translated \"%1\"").arg(key));
    return key;
}

QVector<TranslationManager::MenuItem> TranslationManager::languageMenu(int* selected) {
    QVector<MenuItem> items;
    const bool any = !m_files.isEmpty();
    // Without language files the menu is this one entry, titled with the name of English but still
    // tagged as the system default.
    items.append({any ? translate(QStringLiteral(".greetings.mnu.sysdef"))
                      : getLanguageName(QStringLiteral("en"), true),
                  -2, false});
    int chosen = 0;
    if (any) {
        items.append({QString(), -1, true});
        for (int i = 0; i < m_files.size(); ++i) {
            if (m_files[i].m_key == m_strCurrent && chosen == 0) {
                // Taken before the append, so it is the index the item is about to get, separator
                // included. With "en" and "de" found in that order, the items are 0 default, 1
                // separator, 2 "en", 3 "de", and a preference of "de" selects 3.
                chosen = items.size();
            }
            items.append({m_files[i].m_name, i, false});
        }
    }
    if (selected) {
        *selected = chosen;
    }
    return items;
}

QString TranslationManager::getTranslation(long tag) const {
    // The menu's tags -2 and -1 fall outside the range and so give no language code.
    if (tag >= 0 && tag < m_files.size()) {
        return m_files[tag].m_key;
    }
    return tools::emptyString();
}
