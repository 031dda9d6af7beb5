// A private Secret Service for the keyring tests and benchmarks: a D-Bus session bus and a keyring daemon
// with their own empty home, so the user's own keyring is never touched. The daemon can be stopped, started
// again with what it saved, and paused (it then answers nothing until resumed). Header-only; main thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "testing/TestTiming.h"

namespace keyringtest {

using Attributes = QMap<QString, QString>;

class PrivateSecretService {
public:
    PrivateSecretService() = default;
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;
    ~PrivateSecretService() {
        if (m_keyring.state() != QProcess::NotRunning)
            resumeKeyring();
        for (QProcess* p : {&m_keyring, &m_bus}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(qp::test::msecs(qp::test::kStepBound)))
                p->kill();
            p->waitForFinished(qp::test::msecs(qp::test::kStepBound));
        }
        QDBusConnection::disconnectFromBus(kConnection);
    }

    // Empty when the bus and the keyring run; otherwise why not.
    QString start() {
        const QString why = startBus();
        return why.isEmpty() ? startKeyring() : why;
    }

    // The bus alone: empty when it runs; otherwise why not.
    QString startBus() {
        const QString busProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyringProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (busProgram.isEmpty() || keyringProgram.isEmpty())
            return QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed");
        if (!m_home.isValid())
            return QStringLiteral("no temporary folder");
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        for (const char* dir : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = m_home.filePath(QString::fromLatin1(dir));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QString::fromLatin1(dir), path);
        }

        // A session bus that starts no service on demand: a keyring that is not running stays away (the
        // standard session configuration would start the system's keyring daemon at the first call).
        const QString config = m_home.filePath(QStringLiteral("bus.conf"));
        QFile conf(config);
        if (!conf.open(QIODevice::WriteOnly) ||
            conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</"
                       "auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n") < 0)
            return QStringLiteral("cannot write the bus configuration");
        conf.close();
        m_bus.setProcessEnvironment(env);
        m_bus.start(busProgram, {QStringLiteral("--config-file=%1").arg(config), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1"),
                                 QStringLiteral("--address=unix:path=%1/bus").arg(m_home.path())});
        if (!m_bus.waitForStarted(qp::test::msecs(qp::test::kStepBound)))
            return QStringLiteral("dbus-daemon did not start");
        QByteArray line;
        for (QDeadlineTimer deadline(qp::test::msecs(qp::test::kStepBound));
             !line.contains('\n') && !deadline.hasExpired();)
            if (m_bus.waitForReadyRead(qp::test::msecs(qp::test::kPollStep)))
                line += m_bus.readAllStandardOutput();
        m_address = QString::fromUtf8(line).trimmed();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon printed no address");

        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_env = env;
        return QString();
    }

    // The keyring daemon on the bus (again, with the keyrings it saved before): empty when it answers.
    QString startKeyring() {
        const QString keyringProgram = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        m_keyring.setProcessEnvironment(m_env);
        m_keyring.start(keyringProgram, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                         QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(qp::test::msecs(qp::test::kStepBound)))
            return QStringLiteral("gnome-keyring-daemon did not start");
        // An empty login password: the daemon creates the login keyring, unlocked, as the default one.
        m_keyring.write("\n");
        m_keyring.waitForBytesWritten(
            qp::test::msecs(qp::test::kStepBound));  // no event loop runs below to flush it
        m_keyring.closeWriteChannel();

        for (QDeadlineTimer deadline(qp::test::msecs(qp::test::kSessionBound)); !deadline.hasExpired();
             QThread::msleep(50))
            if (defaultCollectionReady())
                return QString();
        return QStringLiteral("the keyring never offered a default collection");
    }

    void stopKeyring() {
        m_keyring.terminate();
        if (!m_keyring.waitForFinished(qp::test::msecs(qp::test::kStepBound)))
            m_keyring.kill();
        m_keyring.waitForFinished(qp::test::msecs(qp::test::kStepBound));
        // Until the bus has seen the name go, a new daemon would not get it.
        for (QDeadlineTimer deadline(qp::test::msecs(qp::test::kStepBound));
             !deadline.hasExpired() && nameHasOwner(); QThread::msleep(20)) {
        }
    }

    // The daemon stops answering (as a keyring waiting for its unlock) until resumed.
    void pauseKeyring() { ::kill(pid_t(m_keyring.processId()), SIGSTOP); }
    void resumeKeyring() { ::kill(pid_t(m_keyring.processId()), SIGCONT); }

    QString address() const { return m_address; }

    // The keyring's own answer, apart from the code under test: the unlocked items with these attributes.
    int itemsWith(const Attributes& attributes) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "SearchItems");
        call << QVariant::fromValue(attributes);
        const QDBusMessage reply = connection().call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return -1;
        return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size());
    }

private:
    static constexpr const char* kService = "org.freedesktop.secrets";
    static constexpr const char* kPath = "/org/freedesktop/secrets";
    static constexpr const char* kInterface = "org.freedesktop.Secret.Service";
    static inline const QString kConnection = QStringLiteral("qorphone-test-keyring");

    QDBusConnection connection() { return QDBusConnection::connectToBus(m_address, kConnection); }

    bool nameHasOwner() {
        const QDBusMessage owner =
            connection().call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "NameHasOwner")
                                  << QString::fromLatin1(kService),
                              QDBus::Block, 2000);
        return !owner.arguments().isEmpty() && owner.arguments().at(0).toBool();
    }

    bool defaultCollectionReady() {
        // Asking the service before our daemon owns its name would have the bus start another one, without
        // the unlocked login keyring.
        if (!nameHasOwner())
            return false;
        const QDBusMessage reply =
            connection().call(QDBusMessage::createMethodCall(kService, kPath, kInterface, "ReadAlias")
                                  << QStringLiteral("default"),
                              QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().at(0).value<QDBusObjectPath>().path() != u"/";
    }

    QTemporaryDir m_home;
    QProcess m_bus, m_keyring;
    QProcessEnvironment m_env;
    QString m_address;
};

}  // namespace keyringtest
