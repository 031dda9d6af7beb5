// Sleep and wake from logind (system bus): PrepareForSleep(true) is "will sleep", (false) "did wake". A delay
// inhibitor is held while awake so the hub can drop its calls first; it is released once that is done and
// taken again after the wake. The screens going to sleep come from the session's screen saver
// (ActiveChanged). Without a bus it logs one line and never reports. Main thread.
#pragma once

#include "app/core/Desktop.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>

class LogindSleepWake : public QObject, public ISleepWakeSource {
    Q_OBJECT
public:
    LogindSleepWake();
    ~LogindSleepWake() override;

    bool isAvailable() const { return m_available; }
    void sleepHandled() override;

private slots:
    void onPrepareForSleep(bool sleeping);
    void onScreenSaverActive(bool active);

private:
    void takeInhibitor();

    bool m_available = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
