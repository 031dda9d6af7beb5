// Pausing and resuming music players over MPRIS, against fake players on a private bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QThread>

#include "app/platform/MprisMusicPlayers.h"
#include "testing/TestTiming.h"

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");

// A music player as MPRIS shows it.
class FakeMprisPlayer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)

public:
    explicit FakeMprisPlayer(const QString& status) : m_status(status) {}
    QString playbackStatus() const { return m_status; }
    QStringList calls() const { return m_calls; }
    void setStatus(const QString& s) { m_status = s; }

public slots:
    void Pause() {
        m_calls << QStringLiteral("Pause");
        m_status = QStringLiteral("Paused");
    }
    void Play() {
        m_calls << QStringLiteral("Play");
        m_status = QStringLiteral("Playing");
    }

private:
    QString m_status;
    QStringList m_calls;
};

class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon.waitForReadyRead(qp::test::msecs(qp::test::kStepBound)))
            << "dbus-daemon did not start";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // The players answer from a thread of their own, as another program would.
        serviceThread.start();
    }
    void TearDown() override {
        // A player leaves its connection before it is deleted, and the connection goes last: a connection
        // closed first unhooks its objects later, in Qt's D-Bus thread, while the service thread may already
        // be deleting them (a crash seen once under load).
        for (auto& [name, player] : players) {
            QDBusConnection(name).unregisterObject(kPath);
            QMetaObject::invokeMethod(
                player, [p = player] { delete p; }, Qt::BlockingQueuedConnection);
            QDBusConnection::disconnectFromBus(name);
        }
        serviceThread.quit();
        serviceThread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        daemon.terminate();
        daemon.waitForFinished(qp::test::msecs(qp::test::kStepBound));
    }
    FakeMprisPlayer* addPlayer(const QString& name, const QString& status) {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        auto* player = new FakeMprisPlayer(status);
        player->moveToThread(&serviceThread);
        bus.registerObject(kPath, player,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name);
        players.push_back({name, player});
        return player;
    }

    QProcess daemon;
    QString address;
    QThread serviceThread;
    std::vector<std::pair<QString, FakeMprisPlayer*>> players;
};

TEST_F(PrivateBus, PausesWhatPlaysAndResumesOnlyWhatItPausedAndIsStillPaused) {
    FakeMprisPlayer* playing = addPlayer(QStringLiteral("one"), QStringLiteral("Playing"));
    FakeMprisPlayer* stopped = addPlayer(QStringLiteral("two"), QStringLiteral("Stopped"));
    FakeMprisPlayer* restarted = addPlayer(QStringLiteral("three"), QStringLiteral("Playing"));
    MprisMusicPlayers music(QDBusConnection::connectToBus(address, QStringLiteral("client")));

    EXPECT_TRUE(music.pausePlaying());
    EXPECT_EQ(playing->playbackStatus(), QStringLiteral("Paused"));
    EXPECT_EQ(restarted->playbackStatus(), QStringLiteral("Paused"));
    restarted->setStatus(QStringLiteral("Playing"));  // the user started it again during the call
    music.resumePaused();
    EXPECT_EQ(playing->calls(), (QStringList{"Pause", "Play"}));
    EXPECT_EQ(restarted->calls(), QStringList{"Pause"});
    EXPECT_TRUE(stopped->calls().isEmpty());

    // Nothing playing: nothing paused, nothing to resume.
    playing->setStatus(QStringLiteral("Stopped"));
    restarted->setStatus(QStringLiteral("Stopped"));
    EXPECT_FALSE(music.pausePlaying());
    music.resumePaused();
    EXPECT_EQ(playing->calls().size(), 2);
}

TEST(MprisMusicPlayers, WithoutABusNothingHappens) {
    MprisMusicPlayers music(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus")));
    EXPECT_FALSE(music.pausePlaying());
    music.resumePaused();
}

}  // namespace

#include "MprisMusicPlayersTest.moc"
