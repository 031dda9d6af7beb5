#include "app/platform/LogindSleepWake.h"

#include "app/core/CoreLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
}  // namespace

LogindSleepWake::LogindSleepWake() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected() ||
        !system.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)))) {
        corelog::write(QStringLiteral("SYS: sleep and wake notices unavailable (no system bus or logind)"));
    } else {
        m_available = true;
        takeInhibitor();
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected())
        session.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                        SLOT(onScreenSaverActive(bool)));
}

LogindSleepWake::~LogindSleepWake() = default;

void LogindSleepWake::takeInhibitor() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("QorPhone")
         << QStringLiteral("Ending calls before sleep") << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError())
            corelog::write(QStringLiteral("SYS: no sleep delay: %1").arg(reply.error().message()));
        else
            m_inhibitor = reply.value();
        w->deleteLater();
    });
}

void LogindSleepWake::sleepHandled() {
    m_inhibitor = QDBusUnixFileDescriptor();  // closing our copy lets the system go to sleep
}

void LogindSleepWake::onPrepareForSleep(bool sleeping) {
    if (sleeping) {
        if (onWillSleep)
            onWillSleep();
        else
            sleepHandled();
    } else {
        takeInhibitor();
        if (onDidWake)
            onDidWake();
    }
}

void LogindSleepWake::onScreenSaverActive(bool active) {
    if (onScreensSleep)
        onScreensSleep(active);
}
