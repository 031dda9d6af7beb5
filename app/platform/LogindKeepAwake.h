// Keeps the computer from idle sleep while a call is up (or the preference asks for it) by holding a logind
// "idle" block inhibitor; releasing it lets the system idle again. Without logind it logs one line. Main
// thread; the inhibitor is requested without waiting.
#pragma once

#include "app/core/Desktop.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>

class LogindKeepAwake : public QObject, public ISystemActivity {
public:
    LogindKeepAwake();
    ~LogindKeepAwake() override;

    void setKeepAwake(bool on) override;
    bool isHeld() const { return m_inhibitor.isValid(); }

private:
    bool m_available = false;
    bool m_wanted = false;
    bool m_pending = false;
    QDBusUnixFileDescriptor m_inhibitor;
};
