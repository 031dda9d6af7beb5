// Other programs' music players over MPRIS on the session bus: those that play are paused during calls and
// resumed afterwards. Without a session bus nothing happens (one log line). Main thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include "app/platform/ITonePlayer.h"

class MprisMusicPlayers : public IMusicPlayers {
public:
    explicit MprisMusicPlayers(const QDBusConnection& bus = QDBusConnection::sessionBus());

    bool pausePlaying() override;
    void resumePaused() override;

    static constexpr int kTimeoutMs = 500;

    // A player's answer to Get(PlaybackStatus): "Playing", "Paused" or "Stopped", or empty for an error or
    // anything else (any program on the session bus may answer under a player's name).
    static QString statusOf(const QDBusMessage& reply);

private:
    QString playbackStatus(const QString& service) const;
    void call(const QString& service, const QString& method) const;

    QDBusConnection m_bus;
    QStringList m_paused;
    bool m_warned = false;
};
