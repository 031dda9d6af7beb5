// The account passwords against a real Secret Service: a private D-Bus session bus and a keyring daemon
// with its own empty home, started for each test and stopped after it, so the user's own keyring is never
// touched. Skipped where no Secret Service provider is installed.
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/SecretStore.h"
#include "app/accounts/tests/FakeAccountsHost.h"

#include "app/core/CoreLog.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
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

namespace {

using Attributes = QMap<QString, QString>;

class PrivateSecretService {
public:
    ~PrivateSecretService() {
        for (QProcess* p : {&m_keyring, &m_bus}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(kConnection);
    }

    // Empty when it runs; otherwise why not.
    QString start() {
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

        m_bus.setProcessEnvironment(env);
        m_bus.start(busProgram, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1"),
                                 QStringLiteral("--address=unix:path=%1/bus").arg(m_home.path())});
        if (!m_bus.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start");
        QByteArray line;
        for (QDeadlineTimer deadline(10000); !line.contains('\n') && !deadline.hasExpired();)
            if (m_bus.waitForReadyRead(100))
                line += m_bus.readAllStandardOutput();
        m_address = QString::fromUtf8(line).trimmed();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon printed no address");

        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(keyringProgram, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                         QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(5000))
            return QStringLiteral("gnome-keyring-daemon did not start");
        // An empty login password: the daemon creates the login keyring, unlocked, as the default one.
        m_keyring.write("\n");
        m_keyring.waitForBytesWritten(5000);  // no event loop runs below to flush it
        m_keyring.closeWriteChannel();

        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(50))
            if (defaultCollectionReady())
                return QString();
        return QStringLiteral("the keyring never offered a default collection");
    }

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

    bool defaultCollectionReady() {
        // Asking the service before our daemon owns its name would have the bus start another one, without
        // the unlocked login keyring.
        const QDBusMessage owner =
            connection().call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "NameHasOwner")
                                  << QString::fromLatin1(kService),
                              QDBus::Block, 2000);
        if (owner.arguments().isEmpty() || !owner.arguments().at(0).toBool())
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
    QString m_address;
};

class DesktopKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        qDBusRegisterMetaType<Attributes>();
        const QString why = service.start();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // libsecret finds the session bus here at its first use, which is below.
        qputenv("DBUS_SESSION_BUS_ADDRESS", service.address().toUtf8());
        keyring = secrets::makeDesktopKeyring();
        secrets::setStore(keyring.get());
        ASSERT_TRUE(profiles.isValid());
        SIPAccountProfile::setProfilesFolder(profiles.path());
        corelog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        secrets::setStore(nullptr);
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    int itemsOf(const QString& key, const char* kind) {
        return service.itemsWith(
            {{QStringLiteral("account"), key}, {QStringLiteral("kind"), QString::fromLatin1(kind)}});
    }

    PrivateSecretService service;
    std::unique_ptr<ISecretStore> keyring;
    QTemporaryDir profiles;
    QStringList log;
};

TEST_F(DesktopKeyringTest, PasswordsLiveInTheKeyringAndLeaveWithTheAccount) {
    SIPAccountProfile profile;
    profile.initNew();
    profile.m_name = QStringLiteral("Office");
    profile.m_user = profile.m_id = QStringLiteral("101");
    profile.m_password = QStringLiteral("sip-Pa55word");
    profile.m_tunnelPass = QStringLiteral("tunnel-Pa55word");
    profile.m_pbxpublicip = QStringLiteral("pbx.example.com");
    profile.m_enabled = true;
    ASSERT_TRUE(profile.save2());

    // Stored: one item per password in the keyring, none in the file.
    EXPECT_EQ(itemsOf(profile.m_key, "sip"), 1);
    EXPECT_EQ(itemsOf(profile.m_key, "tunnel"), 1);
    QFile file(profile.m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("Pa55word"));
    EXPECT_TRUE(text.contains("account.secretsInKeyring"));

    // Read back by a profile loaded from the file, through a keyring connection of its own.
    auto another = secrets::makeDesktopKeyring();
    secrets::setStore(another.get());
    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(profile.m_path, false));
    EXPECT_EQ(back.m_password, u"sip-Pa55word");
    EXPECT_EQ(back.m_tunnelPass, u"tunnel-Pa55word");

    // Saving again replaces the item instead of adding one.
    back.m_password = QStringLiteral("sip-Pa55word-2");
    ASSERT_TRUE(back.save2());
    EXPECT_EQ(itemsOf(profile.m_key, "sip"), 1);
    EXPECT_EQ(another->lookup(profile.m_key, QStringLiteral("sip")), u"sip-Pa55word-2");

    // Deleted with the account.
    FakeAccountsHost host;
    SIPAccountsManager manager(&host, profiles.path(), QString());
    ASSERT_TRUE(manager.deleteAccount(profile.m_path));
    EXPECT_EQ(itemsOf(profile.m_key, "sip"), 0);
    EXPECT_EQ(itemsOf(profile.m_key, "tunnel"), 0);
    EXPECT_FALSE(another->lookup(profile.m_key, QStringLiteral("sip")));

    for (const QString& line : log)
        EXPECT_FALSE(line.contains(u"Pa55word"_qs)) << line.toStdString();
    EXPECT_TRUE(log.filter(u"no desktop keyring answers"_qs).isEmpty());
}

}  // namespace
