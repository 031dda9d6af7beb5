#include "app/platform/LogindKeepAwake.h"

#include "app/core/CoreLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

LogindKeepAwake::LogindKeepAwake() {
    m_available = QDBusConnection::systemBus().isConnected();
    if (!m_available)
        corelog::write(QStringLiteral("SYS: keep-awake unavailable (no system bus)"));
}

LogindKeepAwake::~LogindKeepAwake() = default;

void LogindKeepAwake::setKeepAwake(bool on) {
    m_wanted = on;
    if (!on) {
        m_inhibitor = QDBusUnixFileDescriptor();
        return;
    }
    if (!m_available || m_pending || m_inhibitor.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("QorPhone") << QStringLiteral("Call in progress")
         << QStringLiteral("block");
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        m_pending = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            corelog::write(QStringLiteral("SYS: keep-awake refused: %1").arg(reply.error().message()));
            m_available = false;  // one line, not one every 30 s
        } else if (m_wanted) {
            m_inhibitor = reply.value();
        }
        w->deleteLater();
    });
}
