#include "app/platform/ProcessLauncher.h"

#include "app/core/CoreLog.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

bool ProcessLauncher::startDetached(const QString& program, const QStringList& args) {
    if (QProcess::startDetached(program, args))
        return true;
    corelog::write(QStringLiteral("APP: cannot start [%1]").arg(program));
    return false;
}

bool ProcessLauncher::openUrl(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url));
}

QString ProcessLauncher::findExecutable(const QString& name) {
    return QStandardPaths::findExecutable(name);
}
