#include "app/platform/MprisMusicPlayers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include "app/core/CoreLog.h"

namespace {

const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

}  // namespace

MprisMusicPlayers::MprisMusicPlayers(const QDBusConnection& bus) : m_bus(bus) {}

QString MprisMusicPlayers::playbackStatus(const QString& service) const {
    QDBusMessage m = QDBusMessage::createMethodCall(
        service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    m << kPlayer << QStringLiteral("PlaybackStatus");
    return statusOf(m_bus.call(m, QDBus::Block, kTimeoutMs));
}

QString MprisMusicPlayers::statusOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return QString();
    const QVariant outer = reply.arguments().first();
    if (outer.metaType() != QMetaType::fromType<QDBusVariant>())
        return QString();
    const QVariant status = outer.value<QDBusVariant>().variant();
    if (status.metaType() != QMetaType::fromType<QString>())
        return QString();
    for (const char* known : {"Playing", "Paused", "Stopped"}) {
        if (status.toString() == QLatin1String(known))
            return QLatin1String(known);
    }
    return QString();
}

void MprisMusicPlayers::call(const QString& service, const QString& method) const {
    const QDBusMessage m = QDBusMessage::createMethodCall(service, kPath, kPlayer, method);
    m_bus.call(m, QDBus::Block, kTimeoutMs);
}

bool MprisMusicPlayers::pausePlaying() {
    if (!m_bus.isConnected() || !m_bus.interface()) {
        if (!m_warned)
            corelog::write(QStringLiteral("SYS: no session bus, music players are left alone"));
        m_warned = true;
        return false;
    }
    bool paused = false;
    const QStringList names = m_bus.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        if (!name.startsWith(kPrefix) || playbackStatus(name) != QLatin1String("Playing"))
            continue;
        call(name, QStringLiteral("Pause"));
        if (!m_paused.contains(name))
            m_paused << name;
        paused = true;
    }
    return paused;
}

void MprisMusicPlayers::resumePaused() {
    const QStringList names = std::exchange(m_paused, {});
    for (const QString& name : names) {
        // The user may have started or closed it meanwhile: only what is still paused resumes.
        if (playbackStatus(name) == QLatin1String("Paused"))
            call(name, QStringLiteral("Play"));
    }
}
