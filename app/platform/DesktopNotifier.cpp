#include "app/platform/DesktopNotifier.h"

#include "app/core/CoreLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

DesktopNotifier::DesktopNotifier() {
    QDBusConnection session = QDBusConnection::sessionBus();
    m_available = session.isConnected() && session.interface() &&
                  (session.interface()->isServiceRegistered(kService).value() ||
                   session.interface()->activatableServiceNames().value().contains(kService));
    if (!m_available)
        corelog::write(QStringLiteral("SYS: desktop notifications unavailable (no notification service)"));
}

bool DesktopNotifier::notify(const QString& title, const QString& body) {
    if (!m_available)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/Notifications"), kService, QStringLiteral("Notify"));
    call << QStringLiteral("QorPhone") << uint(0) << QStringLiteral("qorphone") << title << body
         << QStringList() << QVariantMap() << int(-1);
    return QDBusConnection::sessionBus().send(call);
}
