/*
 * Turns a command template and the caller's details into an argument list, splitting before
 * substituting so that a name with spaces stays one argument.
 */
#include "app/core/LaunchCommand.h"

#include <QProcess>

namespace launchcommand {

QStringList arguments(const QString& templ, const QString& number, const QString& name) {
    static const QString kNumber = QStringLiteral("%CallerNumber%");
    static const QString kName = QStringLiteral("%CallerDisplayName%");
    QStringList parts = QProcess::splitCommand(templ);
    if (parts.size() >= 2 && parts[0] == QLatin1String("-n") && parts[1] == QLatin1String("--args"))
        parts.remove(0, 2);
    QStringList args;
    for (const QString& part : parts) {
        QString arg = part;
        arg.replace(kNumber, number).replace(kName, name);
        const bool onlyPlaceholders = QString(part).remove(kNumber).remove(kName).isEmpty();
        // With an empty number, "%CallerNumber%" disappears while "tel:%CallerNumber%" stays as
        // "tel:".
        if (arg.isEmpty() && onlyPlaceholders)
            continue;
        args << arg;
    }
    return args;
}

}  // namespace launchcommand
