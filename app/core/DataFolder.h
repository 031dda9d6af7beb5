// Where QorPhone keeps its files: $QORPHONE_DATA_DIR, else $XDG_DATA_HOME/QorPhone, else
// ~/.local/share/QorPhone; private to the user (0700), with the subfolders below.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class DataFolder {
public:
    static inline const QString kProfiles = QStringLiteral("Profiles");
    static inline const QString kUpdates = QStringLiteral("Updates");
    static inline const QString kRecordings = QStringLiteral("Recordings");
    static inline const QString kLogs = QStringLiteral("Logs");
    static inline const QString kCertificates = QStringLiteral("Certificates");

    static QStringList subfolders();

    // The root path as the environment gives it (not created).
    static QString root();

    // Creates the root and every subfolder with mode 0700 (tightening an existing root). Answers false and
    // says why when a folder cannot be made.
    static bool ensure(QString* error = nullptr);

    static QString path(const QString& subfolder) { return root() + '/' + subfolder; }

    // A path for a file name that came from outside (the PBX, a download): only a plain name inside `folder`
    // is accepted, never one that could leave it.
    static std::optional<QString> childPath(const QString& folder, const QString& name);
};
