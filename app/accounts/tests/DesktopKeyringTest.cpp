// The account passwords against a real Secret Service: a private D-Bus session bus and a keyring daemon
// with its own empty home, started for each test and stopped after it, so the user's own keyring is never
// touched. Skipped where no Secret Service provider is installed.
#include "app/accounts/SIPAccountsManager.h"
#include "app/accounts/SecretStore.h"
#include "app/accounts/tests/FakeAccountsHost.h"

#include "app/core/CoreLog.h"

#include "app/accounts/tests/PrivateSecretService.h"
#include "testing/TestTiming.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

namespace {

using keyringtest::Attributes;
using keyringtest::PrivateSecretService;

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
        keyring->drain();
        ASSERT_TRUE(keyring->answered());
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
    std::unique_ptr<DesktopKeyring> keyring;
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
    keyring->drain();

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
    another->drain();
    secrets::setStore(another.get());
    SIPAccountProfile back;
    ASSERT_TRUE(back.loadFromFile(profile.m_path, false));
    EXPECT_EQ(back.m_password, u"sip-Pa55word");
    EXPECT_EQ(back.m_tunnelPass, u"tunnel-Pa55word");

    // Saving again replaces the item instead of adding one.
    back.m_password = QStringLiteral("sip-Pa55word-2");
    ASSERT_TRUE(back.save2());
    another->drain();
    EXPECT_EQ(itemsOf(profile.m_key, "sip"), 1);
    EXPECT_EQ(another->lookup(profile.m_key, QStringLiteral("sip")), u"sip-Pa55word-2");

    // Deleted with the account.
    FakeAccountsHost host;
    SIPAccountsManager manager(&host, profiles.path(), QString());
    ASSERT_TRUE(manager.deleteAccount(profile.m_path));
    another->drain();
    EXPECT_EQ(itemsOf(profile.m_key, "sip"), 0);
    EXPECT_EQ(itemsOf(profile.m_key, "tunnel"), 0);
    EXPECT_FALSE(another->lookup(profile.m_key, QStringLiteral("sip")));

    for (const QString& line : log)
        EXPECT_FALSE(line.contains(u"Pa55word"_qs)) << line.toStdString();
    EXPECT_TRUE(log.filter(u"no desktop keyring answers"_qs).isEmpty());
}

// A keyring that is not there when the accounts are read: the password is missing, not lost, and the store
// reads the keyring again once its name appears on the bus, then asks for the accounts to be read again.
TEST_F(DesktopKeyringTest, AKeyringThatAppearsLateBringsThePasswordsBack) {
    SIPAccountProfile profile;
    profile.initNew();
    profile.m_name = QStringLiteral("Home");
    profile.m_user = profile.m_id = QStringLiteral("102");
    profile.m_password = QStringLiteral("sip-Late55");
    profile.m_pbxpublicip = QStringLiteral("pbx.example.com");
    profile.m_enabled = true;
    ASSERT_TRUE(profile.save2());
    keyring->drain();
    secrets::setStore(nullptr);
    keyring.reset();
    service.stopKeyring();

    int arrived = 0;
    auto late = secrets::makeDesktopKeyring([&arrived] { ++arrived; });
    late->drain();
    EXPECT_FALSE(late->answered());
    secrets::setStore(late.get());
    SIPAccountProfile before;
    ASSERT_TRUE(before.loadFromFile(profile.m_path, true));  // read leniently: it has no password
    EXPECT_TRUE(before.m_password.isEmpty());
    // Without an answer a new password stays in its file rather than nowhere.
    EXPECT_FALSE(late->store(u"other"_qs, u"sip"_qs, u"x"_qs));

    ASSERT_EQ(service.startKeyring(), QString());
    for (QDeadlineTimer deadline(qp::test::msecs(qp::test::kSessionBound));
         arrived == 0 && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(arrived, 1);
    EXPECT_TRUE(late->answered());
    SIPAccountProfile after;
    ASSERT_TRUE(after.loadFromFile(profile.m_path, false));
    EXPECT_EQ(after.m_password, u"sip-Late55");
    secrets::setStore(nullptr);
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(u"Late55"_qs)) << line.toStdString();
}

}  // namespace
