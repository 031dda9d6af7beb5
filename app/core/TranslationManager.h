// Looks up every text the application shows by its key. The texts live in the resources, one folder per
// language ("en.lproj", "de.lproj", ...) holding "Localizable.strings". English defines the keys; the chosen
// (or the system's) language is laid over it key by key, and a key no file has shows as itself.
#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

class QComboBox;

struct translationFile {
    QString m_key;       // the folder's relative path without ".lproj" ("en")
    QString m_name;      // the language's own name, capitalised
    QString m_filename;  // full path of its Localizable.strings
};

class TranslationManager {
public:
    // Finds the available languages below `resourceFolder` (empty: resourceFolder()).
    explicit TranslationManager(const QString& resourceFolder = QString());

    void init();
    // (Re)loads the table unless it is loaded for the current preference already.
    void onTranslationChanged();
    void loadDefaults();
    // English, overlaid with the language `code` (empty: the system language).
    void loadTranslation(const QString& code);
    QString translate(const QString& key);

    // One entry of the language menu: tag -2 the system default, -1 a separator, 0... an index of m_files.
    struct MenuItem {
        QString title;
        long tag = 0;
        bool separator = false;
    };
    // The menu's items and the index of the item to select.
    QVector<MenuItem> languageMenu(int* selected);
    void fillLanguageCombo(QComboBox* combo);  // in the widgets library
    QString getTranslation(long tag) const;

    // The name of a language, in that language (flag) or in the user's locale.
    static QString getLanguageName(const QString& code, bool inOwnLanguage);

    // $QORPHONE_RESOURCES, else <program folder>/../share/qorphone, else the source tree's resources folder.
    static QString resourceFolder();

    // The language preference (empty: the system language); unset means empty.
    std::function<QString()> languagePreference;
    // Told after every (re)load: the opened-windows manager's onTranslationChanged.
    std::function<void()> onTableChanged;
    // The system's first preferred language; replaceable for tests.
    std::function<QString()> systemLanguage;

    QString m_strCurrent;
    QString m_strDefaultFile;  // null until an English file is found
    QVector<translationFile> m_files;
    std::optional<QHash<QString, QString>> m_table;

private:
    QString currentSystemLanguage() const;
};
