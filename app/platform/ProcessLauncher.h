// Starts programs and opens links for the hub: always a program with its own argument list, never a shell.
#pragma once

#include "app/core/Desktop.h"

class ProcessLauncher : public IProcessLauncher {
public:
    bool startDetached(const QString& program, const QStringList& args) override;
    bool openUrl(const QString& url) override;
    QString findExecutable(const QString& name) override;
};
