#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/SecretStore.h"
#include "app/accounts/tests/FakeAccountsHost.h"

#include "app/core/CoreLog.h"
#include "app/core/PList.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <mutex>

namespace {

class MemoryKeyring : public ISecretStore {
public:
    bool answers = true;
    QMap<QString, QString> secrets;
    bool store(const QString& account, const QString& kind, const QString& secret) override {
        if (answers)
            secrets[account + u'/' + kind] = secret;
        return answers;
    }
    std::optional<QString> lookup(const QString& account, const QString& kind) override {
        auto it = secrets.constFind(account + u'/' + kind);
        if (!answers || it == secrets.constEnd())
            return std::nullopt;
        return *it;
    }
    void remove(const QString& account, const QString& kind) override {
        secrets.remove(account + u'/' + kind);
    }
};

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SIPAccountProfile::setProfilesFolder(dir.path());
        corelog::setSink([this](const QString& line) {
            std::lock_guard<std::mutex> hold(logLock);
            log << line;
        });
        profile = SIPAccountProfile();  // a path in the folder just set
        profile.m_name = QStringLiteral("A");
        profile.m_user = profile.m_id = QStringLiteral("101");
        profile.m_password = QStringLiteral("sip-secret");
        profile.m_tunnelPass = QStringLiteral("tunnel-secret");
        profile.m_pbxpublicip = QStringLiteral("pbx.example.com");
        profile.m_enabled = true;
    }
    void TearDown() override {
        secrets::setStore(nullptr);
        corelog::setSink(nullptr);
        SIPAccountProfile::setProfilesFolder(QString());
    }
    QByteArray fileText() {
        QFile f(profile.m_path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    SIPAccountProfile profile;
    // What was logged so far; the keyring's own thread logs too.
    QStringList logged() {
        std::lock_guard<std::mutex> hold(logLock);
        return log;
    }
    std::mutex logLock;
    QStringList log;
};

TEST_F(SecretsTest, WithAKeyringTheFileHoldsNoPassword) {
    MemoryKeyring keyring;
    secrets::setStore(&keyring);
    ASSERT_TRUE(profile.save2());
    EXPECT_FALSE(fileText().contains("sip-secret"));
    EXPECT_FALSE(fileText().contains("tunnel-secret"));
    EXPECT_EQ(keyring.secrets.value(profile.m_key + u"/sip"_qs), u"sip-secret");

    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(profile.m_path, false));
    EXPECT_EQ(back.m_password, u"sip-secret");
    EXPECT_EQ(back.m_tunnelPass, u"tunnel-secret");

    // A cleared password leaves the keyring too; targeted writes keep the file's keyring mark.
    back.m_tunnelPass.clear();
    ASSERT_TRUE(back.save2());
    EXPECT_FALSE(keyring.secrets.contains(profile.m_key + u"/tunnel"_qs));
    QVariantList queues{qlonglong(1)};
    back.saveQueues(&queues);
    SIPAccountProfile again;
    ASSERT_TRUE(again.loadFromFile(profile.m_path, false));
    EXPECT_EQ(again.m_password, u"sip-secret");

    // Deleting the account deletes its secrets.
    FakeAccountsHost host;
    SIPAccountsManager manager(&host, dir.path(), QString());
    ASSERT_TRUE(manager.deleteAccount(profile.m_path));
    EXPECT_TRUE(keyring.secrets.isEmpty());
    for (const QString& line : logged())
        EXPECT_FALSE(line.contains(u"-secret"_qs)) << line.toStdString();
}

TEST_F(SecretsTest, WithoutAnAnsweringKeyringThePrivateFileKeepsThem) {
    MemoryKeyring keyring;
    keyring.answers = false;
    secrets::setStore(&keyring);
    ASSERT_TRUE(profile.save2());
    EXPECT_TRUE(fileText().contains("sip-secret"));
    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(profile.m_path, false));
    EXPECT_EQ(back.m_password, u"sip-secret");
    ASSERT_TRUE(profile.save2());
    EXPECT_LE(logged().filter(u"no desktop keyring answers"_qs).size(), 1);

    // A file whose passwords are in a keyring that no longer answers loads without them.
    keyring.answers = true;
    ASSERT_TRUE(profile.save2());
    keyring.answers = false;
    SIPAccountProfile lost;
    EXPECT_FALSE(lost.loadFromFile(profile.m_path, false));
    EXPECT_TRUE(lost.loadFromFile(profile.m_path, true));
    EXPECT_TRUE(lost.m_password.isEmpty());
}

// The keyring took a password, then failed to write it: the file gets the passwords back from the store's
// copy and loads with them once the keyring is gone.
TEST_F(SecretsTest, AWriteTheKeyringRefusedPutsThePasswordsBackInTheFile) {
    MemoryKeyring keyring;
    secrets::setStore(&keyring);
    secrets::setWriteFailedHandler(&SIPAccountProfile::keepSecretsInFile);
    ASSERT_TRUE(profile.save2());
    ASSERT_FALSE(fileText().contains("sip-secret"));

    secrets::reportWriteFailed(QStringLiteral("another-account"));  // leaves this file as it is
    EXPECT_FALSE(fileText().contains("sip-secret"));
    secrets::reportWriteFailed(profile.m_key);
    secrets::setWriteFailedHandler({});
    keyring.answers = false;
    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(profile.m_path, false));
    EXPECT_EQ(back.m_password, u"sip-secret");
    EXPECT_EQ(back.m_tunnelPass, u"tunnel-secret");
    for (const QString& line : logged())
        EXPECT_FALSE(line.contains(u"-secret"_qs)) << line.toStdString();
}

TEST_F(SecretsTest, DesktopKeyringWithoutASessionBusFallsBack) {
    // No session bus here, whatever the machine running the tests has.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorphone-test-bus");
    auto keyring = secrets::makeDesktopKeyring();
    EXPECT_FALSE(keyring->store(u"k"_qs, u"sip"_qs, u"x"_qs));
    EXPECT_FALSE(keyring->lookup(u"k"_qs, u"sip"_qs));
    secrets::setStore(keyring.get());
    ASSERT_TRUE(profile.save2());
    EXPECT_TRUE(fileText().contains("sip-secret"));
}

}  // namespace
